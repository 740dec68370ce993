#include "U_TH_QOR_CAR.h"

#include "U_EtatEnregistreur.h"
#include "U_Logs.h"
#include "platform/Clock.h"
#include "platform/Text.h"

TH_QOR_CAR::TH_QOR_CAR(bool CreeSuspendu, int32_t PortMoteur, const char* AdresseMoteur)
    : plat::Thread(CreeSuspendu), Port(PortMoteur) {
    plat::FormatInto(Adresse, "%.50s", AdresseMoteur ? AdresseMoteur : "");
    EcritLogNom("Construction Thread", "Plaque_CAR");
}

TH_QOR_CAR::~TH_QOR_CAR() {
    Terminate();
    WaitFor(5000);
    EcritLogNom("Destruction Thread", "Plaque_CAR");
}

void TH_QOR_CAR::Execute() {
    // The shared engine's exchanges come with the plate reading; until then
    // the thread only waits for its stop.
    AttendFinOuArret(*this);
}
