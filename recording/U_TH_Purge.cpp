#include "U_TH_Purge.h"

#include "U_EtatEnregistreur.h"
#include "platform/Clock.h"

TH_Purge::TH_Purge(bool CreeSuspendu) : plat::Thread(CreeSuspendu) {}

TH_Purge::~TH_Purge() {
    Terminate();
    WaitFor(5000);
}

void TH_Purge::Execute() {
    // The purges come with the recording store; until then the thread only
    // waits for its stop.
    AttendFinOuArret(*this);
}
