#include "U_TH_IO_Portier.h"

#include "U_EtatEnregistreur.h"
#include "platform/Clock.h"
#include "platform/Text.h"

TH_IO_Portier::TH_IO_Portier(bool CreeSuspendu, int32_t Port_, const char* Adresse_, int32_t IdPeripherique_)
    : plat::Thread(CreeSuspendu), Port(Port_), IdPeripherique(IdPeripherique_) {
    plat::FormatInto(Adresse, "%.20s", Adresse_ ? Adresse_ : "");
}

TH_IO_Portier::~TH_IO_Portier() {
    Terminate();
    WaitFor(5000);
}

void TH_IO_Portier::Execute() {
    AttendFinOuArret(*this);
}
