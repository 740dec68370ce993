#include "U_TH_Slat.h"

#include "U_EtatEnregistreur.h"
#include "platform/Clock.h"
#include "platform/Text.h"

TH_Slat::TH_Slat(bool CreeSuspendu) : plat::Thread(CreeSuspendu) {}

TH_Slat::~TH_Slat() {
    Terminate();
    WaitFor(5000);
}

void TH_Slat::Execute() {
    AttendFinOuArret(*this);
}
