#include "U_TH_RecupOMC.h"

#include "U_EtatEnregistreur.h"
#include "platform/Clock.h"

TH_RecupOMC::TH_RecupOMC(bool CreeSuspendu) : plat::Thread(CreeSuspendu) {}

TH_RecupOMC::~TH_RecupOMC() {
    Terminate();
    WaitFor(5000);
}

void TH_RecupOMC::Execute() {
    // The feed comes with the point-of-sale links; until then the listener
    // only waits for its stop.
    AttendFinOuArret(*this);
}
