#include "U_TH_Distrib.h"

#include "U_Arret.h"
#include "U_Configuration.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "platform/Clock.h"
#include "platform/Files.h"

#include <cstring>

TH_Distrib::TH_Distrib(bool CreeSuspendu, int32_t Indice, uint8_t Second)
    : plat::Thread(CreeSuspendu), IndiceCamera(Indice), Secondaire(Second) {}

TH_Distrib::~TH_Distrib() {
    Terminate();
    WaitFor(5000);
    if (IndiceCamera < 0 || IndiceCamera >= NbMaxFlux) return;
    TH_RecupVideo* flux = TableCameras[IndiceCamera];
    if (!flux) return;
    char chemin[sizeof flux->CheminVideo];
    {
        PriseVerrouCamera verrou(IndiceCamera);
        if (!verrou.Tenu()) return;
        std::memcpy(chemin, flux->CheminVideo, sizeof chemin);
    }
    chemin[sizeof chemin - 1] = 0;
    const size_t lg = std::strlen(chemin);
    if (lg < 3) return;
    // Side files share the minute's path with their own last three letters.
    for (const char* extension : {"axc", "cai", "omc"}) {
        std::memcpy(chemin + lg - 3, extension, 3);
        plat::DeleteNoFollow(chemin);
    }
}

void TH_Distrib::Execute() {
    // The fan-out comes with the frame road; until then the thread only
    // waits for its stop.
    while (!Terminated() && !ArretDemande.load()) plat::Sleep(40);
}
