#include "U_Principale.h"

#include "U_Demarrage.h"

TPrincipale* Principale = nullptr;

TPrincipale::TPrincipale() : plat::Form(TitreFenetrePrincipale) {}

TPrincipale::~TPrincipale() = default;
