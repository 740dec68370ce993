#include "U_TH_WebMjpeg.h"

#include "U_EtatEnregistreur.h"
#include "platform/Clock.h"

TH_WebMjpeg::TH_WebMjpeg(bool CreeSuspendu) : plat::Thread(CreeSuspendu) {}

TH_WebMjpeg::~TH_WebMjpeg() {
    Terminate();
    WaitFor(5000);
}

void TH_WebMjpeg::Execute() {
    // The streaming server comes with the web access; until then the thread
    // only waits for its stop.
    AttendFinOuArret(*this);
}
