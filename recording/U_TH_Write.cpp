#include "U_TH_Write.h"

#include "U_Arret.h"
#include "platform/Clock.h"

TH_Write::TH_Write(bool CreeSuspendu, int32_t Indice, uint8_t Desact)
    : plat::Thread(CreeSuspendu), IndiceCamera(Indice), Desactive(Desact),
      SocketEnvoi(std::make_unique<plat::UdpSocket>()) {}

TH_Write::~TH_Write() {
    Terminate();
    WaitFor(5000);
}

void TH_Write::Execute() {
    // The minute files come with the recording store; until then the thread
    // only waits for its stop.
    while (!Terminated() && !ArretDemande.load()) plat::Sleep(10);
}
