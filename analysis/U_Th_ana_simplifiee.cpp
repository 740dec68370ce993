#include "U_Th_ana_simplifiee.h"

#include "U_EtatEnregistreur.h"
#include "U_Verrous.h"
#include "platform/Clock.h"

#include <cstring>
#include <new>

Th_ana_simplifiee::Th_ana_simplifiee(bool CreeSuspendu, uint8_t Flag, int32_t Numero, int32_t Indice)
    : plat::Thread(CreeSuspendu), Drapeau(Flag), NumeroCamera(Numero), IndiceCamera(Indice), SocketClients(std::make_unique<plat::UdpSocket>()), SocketAlarmes(std::make_unique<plat::UdpSocket>()) {
    Inscrit(this);
}

Th_ana_simplifiee::~Th_ana_simplifiee() {
    Terminate();
    WaitFor(5000);
    ArreteProcessusGrille();
    Inscrit(nullptr);
}

void Th_ana_simplifiee::Inscrit(DepotFlux* Depot) {
    if (IndiceCamera < 0 || IndiceCamera >= NbMaxFlux) return;
    TH_RecupVideo* flux = TableCameras[IndiceCamera];
    if (!flux || flux->NumeroCamera != NumeroCamera) return;
    PriseVerrouCamera verrou(IndiceCamera);
    // A withdrawal happens even without the lock: the analyser is going away.
    if (Depot && !verrou.Tenu()) return;
    DepotFlux* attendu = this;
    if (Depot) flux->DepotSimplifie = Depot;
    else flux->DepotSimplifie.compare_exchange_strong(attendu, nullptr);
}

void Th_ana_simplifiee::Execute() {
    // The grid exchanges come with their own work; until then the thread only
    // waits for its stop.
    AttendFinOuArret(*this);
}

bool Th_ana_simplifiee::DeposeBloc(const uint8_t* Donnees, int32_t Longueur) {
    if (!Donnees || Longueur <= 0 || LgDepot < 0) return false;
    if (static_cast<int64_t>(LgDepot) + Longueur >= TailleDepotSimplifie) return false;
    // The deposit exists from the first block on: a camera whose extra
    // stream never comes costs no memory. Without memory the block is dropped.
    if (!BufferDepot) BufferDepot.reset(new (std::nothrow) uint8_t[TailleDepotSimplifie]);
    if (!BufferDepot) return false;
    if (static_cast<int64_t>(LgDepot) + Longueur >= TailleDepotSimplifie) return false;
    std::memcpy(BufferDepot.get() + LgDepot, Donnees, static_cast<size_t>(Longueur));
    LgDepot += Longueur;
    return true;
}
