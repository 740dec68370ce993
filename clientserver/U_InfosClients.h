#pragma once
// The information requests of the mobile clients and the viewer control:
// small answers before a view is opened. Each handler has the shape of the
// dispatcher's one-shot rows: true when it served the request.
#include "U_SessionClient.h"

// "NB_CAMS;": the number of cameras (main streams) as decimal text.
bool TraiteNbCams(SessionClient& Session, ConnexionClient& Connexion, const char* Requete, const char* Adresse);
// "CANPLAY?;", "CANPTZ?;", "OCX_I;", "OCX_TICKET;", "APPLELIVE;": not
// served yet by this recorder (the dispatcher goes on with its next rows).
bool TraiteCanPlay(SessionClient& Session, ConnexionClient& Connexion, const char* Requete, const char* Adresse);
bool TraiteCanPtz(SessionClient& Session, ConnexionClient& Connexion, const char* Requete, const char* Adresse);
bool TraiteListeCameras(SessionClient& Session, ConnexionClient& Connexion, const char* Requete,
                        const char* Adresse);
bool TraiteTicket(SessionClient& Session, ConnexionClient& Connexion, const char* Requete, const char* Adresse);
bool TraiteAppleLive(SessionClient& Session, ConnexionClient& Connexion, const char* Requete, const char* Adresse);
