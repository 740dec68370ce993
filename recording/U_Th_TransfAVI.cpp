#include "U_Th_TransfAVI.h"

#include "U_EtatEnregistreur.h"
#include "platform/Clock.h"

Th_TransfAVI::Th_TransfAVI(bool CreeSuspendu, int32_t Indice) : plat::Thread(CreeSuspendu), IndiceCamera(Indice) {}

Th_TransfAVI::~Th_TransfAVI() {
    Terminate();
    WaitFor(5000);
}

void Th_TransfAVI::Execute() {
    // The films come with the recording store; until then the thread only
    // waits for its stop.
    AttendFinOuArret(*this);
}
