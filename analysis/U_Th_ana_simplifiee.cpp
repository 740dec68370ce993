#include "U_Th_ana_simplifiee.h"

#include "U_Arret.h"
#include "platform/Clock.h"

#include <cstring>

Th_ana_simplifiee::Th_ana_simplifiee(bool CreeSuspendu, uint8_t Flag, int32_t Numero, int32_t Indice)
    : plat::Thread(CreeSuspendu), Drapeau(Flag), NumeroCamera(Numero), IndiceCamera(Indice),
      BufferDepot(std::make_unique_for_overwrite<uint8_t[]>(TailleDepotSimplifie)),
      BufferTravail(std::make_unique_for_overwrite<uint8_t[]>(TailleDepotSimplifie)),
      BufferReponse(std::make_unique_for_overwrite<uint8_t[]>(TailleReponseGrille)),
      SocketClients(std::make_unique<plat::UdpSocket>()), SocketAlarmes(std::make_unique<plat::UdpSocket>()) {}

Th_ana_simplifiee::~Th_ana_simplifiee() {
    Terminate();
    WaitFor(5000);
}

void Th_ana_simplifiee::Execute() {
    // The grid exchanges come with their own work; until then the thread only
    // waits for its stop.
    while (!Terminated() && !ArretDemande.load()) plat::Sleep(10);
}

bool Th_ana_simplifiee::DeposeBloc(const uint8_t* Donnees, int32_t Longueur) {
    if (!BufferDepot || !Donnees || Longueur <= 0 || LgDepot < 0) return false;
    if (static_cast<int64_t>(LgDepot) + Longueur >= TailleDepotSimplifie) return false;
    std::memcpy(BufferDepot.get() + LgDepot, Donnees, static_cast<size_t>(Longueur));
    LgDepot += Longueur;
    return true;
}
