#include "U_TH_Web.h"

#include "U_EtatEnregistreur.h"
#include "platform/Clock.h"

TH_Web::TH_Web(bool CreeSuspendu) : plat::Thread(CreeSuspendu) {}

TH_Web::~TH_Web() {
    Terminate();
    WaitFor(5000);
}

void TH_Web::Execute() {
    // The HTML server comes with the web access; until then the thread only
    // waits for its stop.
    AttendFinOuArret(*this);
}
