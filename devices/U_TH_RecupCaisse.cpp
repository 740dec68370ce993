#include "U_TH_RecupCaisse.h"

#include "U_EtatEnregistreur.h"
#include "platform/Clock.h"

TH_RecupCaisse::TH_RecupCaisse(bool CreeSuspendu) : plat::Thread(CreeSuspendu) {}

TH_RecupCaisse::~TH_RecupCaisse() {
    Terminate();
    WaitFor(5000);
}

void TH_RecupCaisse::Execute() {
    // The feed comes with the point-of-sale links; until then the listener
    // only waits for its stop.
    AttendFinOuArret(*this);
}
