#pragma once
// What the web pages show of the core's own tables: the names and states of
// the I/O points, the site table and the address start-up found.
#include "U_PageWeb.h"

void RemplitEtatPagesCoeur(EtatPageWeb& Etat);
