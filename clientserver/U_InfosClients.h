#pragma once
// The information requests of the mobile clients and the viewer control:
// small answers before a view is opened, and the mobile live push. Each
// handler has the shape of the dispatcher's one-shot rows: true when it
// served the request.
#include "U_SessionClient.h"

class TH_RecupVideo;

// The stream of each camera that carries JPEG pictures: its viewing stream,
// or a motion-JPEG main stream without one.
bool FluxAffichage(const TH_RecupVideo& f);

// "NB_CAMS;": the number of cameras (main streams) as decimal text.
bool TraiteNbCams(SessionClient& Session, ConnexionClient& Connexion, const char* Requete, const char* Adresse);
// "CANPLAY?;" and "CANPTZ?;": one byte, whether the minute can be played
// (its file holds more than 5,000 bytes) and whether the camera can be
// steered, for the n-th camera the user holds the right on.
bool TraiteCanPlay(SessionClient& Session, ConnexionClient& Connexion, const char* Requete, const char* Adresse);
bool TraiteCanPtz(SessionClient& Session, ConnexionClient& Connexion, const char* Requete, const char* Adresse);
// "OCX_I;": the names of the cameras a web account may watch.
bool TraiteListeCameras(SessionClient& Session, ConnexionClient& Connexion, const char* Requete,
                        const char* Adresse);
// "OCX_TICKET;": pushes the ticket text of the register that shows on the
// n-th display stream's camera each time it changes.
bool TraiteTicket(SessionClient& Session, ConnexionClient& Connexion, const char* Requete, const char* Adresse);
// "APPLELIVE;": pushes the display pictures of the n-th camera the user
// may watch, at the pictures per second asked (one when not given), the
// fault picture of the web folder while the camera is in fault.
bool TraiteAppleLive(SessionClient& Session, ConnexionClient& Connexion, const char* Requete, const char* Adresse);
