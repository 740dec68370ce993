#include "U_TH_Sick.h"

#include "U_EtatEnregistreur.h"
#include "platform/Clock.h"
#include "platform/Text.h"

TH_Sick::TH_Sick(bool CreeSuspendu, int32_t IdPeripherique_, int32_t Port_, const char* Adresse_)
    : plat::Thread(CreeSuspendu), IdPeripherique(IdPeripherique_), Port(Port_) {
    plat::FormatInto(Adresse, "%.20s", Adresse_ ? Adresse_ : "");
}

TH_Sick::~TH_Sick() {
    Terminate();
    WaitFor(5000);
}

void TH_Sick::Execute() {
    AttendFinOuArret(*this);
}
