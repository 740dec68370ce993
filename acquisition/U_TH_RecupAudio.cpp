#include "U_TH_RecupAudio.h"

#include "U_EtatEnregistreur.h"
#include "platform/Clock.h"

TH_RecupAudio::TH_RecupAudio(bool CreeSuspendu, int32_t Indice)
    : plat::Thread(CreeSuspendu), IndiceCamera(Indice), tamponLecture_(4096), tamponTravail_(56000) {}

TH_RecupAudio::~TH_RecupAudio() {
    Terminate();
    WaitFor(5000);
}

void TH_RecupAudio::Execute() {
    AttendFinOuArret(*this);
}
