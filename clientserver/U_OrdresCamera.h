#pragma once
// The one-shot orders of the viewing stations: pan-tilt-zoom moves, presets
// and tours, forced recording, the analysis reference and display mode, and
// the outputs of cameras, stand-alone boxes and network I/O modules. None is
// answered. Apart from the network modules, which are switched at once, an
// order is only left in the stream object (or the box slot) for the thread
// that owns the device; a later order replaces one not yet taken.
#include "U_SessionClient.h"

#include <cstdint>

// Each handler: true when it served the request (the session then ends),
// false when the request is not its own or cannot be served (unknown camera,
// missing ";", unknown code, refused credentials), and then nothing was
// written. A camera lock not had in time drops the order but still serves
// the request.
using TraitementPonctuel = bool (*)(SessionClient& Session, ConnexionClient& Connexion, const char* Requete,
                                    const char* Adresse);
struct RequetePonctuelle {
    const char* Cle;
    TraitementPonctuel Traite;
};

// The orders and the information requests, in the order the dispatcher
// offers a request to them (the first that serves it wins).
extern const RequetePonctuelle RequetesPonctuelles[];
extern const size_t NbRequetesPonctuelles;
// Offers the request to them in that order; true when one served it.
bool TraiteRequetePonctuelle(SessionClient& Session, ConnexionClient& Connexion, const char* Requete,
                             const char* Adresse);

// The UDP port the network I/O modules take their output commands on.
inline constexpr int PortModulesNetio = 51;
// Where "CMD_NETIO;" sends (the tests move it off the privileged port).
extern int32_t PortCommandeModulesNetio;

// The stream (0-based slot) that takes a camera's orders: the first stream
// of the camera in table order with RoleFlux 3, or, for a camera without an
// extra H.264 stream, its viewing stream when it has one, else its main
// stream. Premier is one stream of the camera; -1 when none fits.
int32_t FluxDeCommande(int32_t Premier);
// The Ordinal-th main stream (RoleFlux 1), counted from 1; -1 when none.
int32_t FluxPrincipalOrdinal(int32_t Ordinal);
