#include "U_TH_RecupStrator.h"

#include "U_EtatEnregistreur.h"
#include "platform/Clock.h"

TH_RecupStrator::TH_RecupStrator(bool CreeSuspendu) : plat::Thread(CreeSuspendu) {}

TH_RecupStrator::~TH_RecupStrator() {
    Terminate();
    WaitFor(5000);
}

void TH_RecupStrator::Execute() {
    // The feed comes with the point-of-sale links; until then the listener
    // only waits for its stop.
    AttendFinOuArret(*this);
}
