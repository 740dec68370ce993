#include "U_InfosClients.h"

#include "U_EtatEnregistreur.h"
#include "U_TH_RecupVideo.h"
#include "platform/Clock.h"

#include <cstdio>
#include <string>

bool TraiteNbCams(SessionClient&, ConnexionClient& Connexion, const char*, const char*) {
    int32_t n = 0;
    for (int32_t i = 0; i < NbCameras.load() && i < NbMaxFlux; ++i)
        if (TableCameras[i] && TableCameras[i]->RoleFlux == 1) ++n;
    Connexion.Envoie(std::to_string(n).c_str());
    plat::Sleep(500);
    return true;
}

bool TraiteCanPlay(SessionClient&, ConnexionClient&, const char*, const char*) { return false; }
bool TraiteCanPtz(SessionClient&, ConnexionClient&, const char*, const char*) { return false; }
bool TraiteListeCameras(SessionClient&, ConnexionClient&, const char*, const char*) { return false; }
bool TraiteTicket(SessionClient&, ConnexionClient&, const char*, const char*) { return false; }
bool TraiteAppleLive(SessionClient&, ConnexionClient&, const char*, const char*) { return false; }
