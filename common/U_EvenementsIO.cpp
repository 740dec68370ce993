#include "U_EvenementsIO.h"

#include "U_Verrous.h"
#include "platform/Mutex.h"
#include "platform/Text.h"

#include <algorithm>
#include <vector>

FileIO FileEvenementsIO;
uint8_t EtatsEntrees[NbMaxEtatsIO] = {};
uint8_t EtatsSorties[NbMaxEtatsIO] = {};

std::atomic<uint8_t> DemandeSortieBoitier{0};
char AdresseSortieBoitier[21] = {};
int32_t PortSortieBoitier = 0;
int32_t NumSortieBoitier = 0;
int32_t EtatSortieBoitier = 0;

namespace {

plat::Mutex MutexAttente;
std::vector<plat::Thread*>& EnAttente() REQUIRES(MutexAttente) {
    static std::vector<plat::Thread*> fils;
    return fils;
}

} // namespace

bool AjouteEvenementIO(int32_t IdPeripherique, int32_t Point, int32_t EtatFile, int32_t IndexEntree,
                       uint8_t EtatEntree) {
    PriseVerrou verrou(VerrouilleGeneral, DeverrouilleGeneral);
    if (!verrou.Tenu() || FileEvenementsIO.Nombre >= NbMaxEvenementsIO || FileEvenementsIO.Nombre < 0) return false;
    FileEvenementsIO.Evenements[FileEvenementsIO.Nombre] = {IdPeripherique, Point, EtatFile};
    ++FileEvenementsIO.Nombre;
    if (IndexEntree >= 0 && IndexEntree < NbMaxEtatsIO) EtatsEntrees[IndexEntree] = EtatEntree ? 1 : 0;
    return true;
}

void MarqueSortieActive(int32_t IndexSortie) {
    if (IndexSortie < 0 || IndexSortie >= NbMaxEtatsIO) return;
    PriseVerrou verrou(VerrouilleGeneral, DeverrouilleGeneral);
    if (verrou.Tenu()) EtatsSorties[IndexSortie] = 1;
}

void PoseOrdreBoitier(const char* Adresse, int32_t Port, int32_t Numero, int32_t Etat) {
    {
        PriseVerrou verrou(VerrouilleGeneral, DeverrouilleGeneral);
        if (!verrou.Tenu()) return;
        plat::FormatInto(AdresseSortieBoitier, "%.20s", Adresse ? Adresse : "");
        PortSortieBoitier = Port;
        NumSortieBoitier = Numero;
        EtatSortieBoitier = Etat;
        DemandeSortieBoitier = 1;
    }
    SignaleOrdreSortie();
}

void InscritAttenteOrdres(plat::Thread* Fil) {
    plat::MutexLock l(MutexAttente);
    EnAttente().push_back(Fil);
}

void RetireAttenteOrdres(plat::Thread* Fil) {
    plat::MutexLock l(MutexAttente);
    auto& fils = EnAttente();
    fils.erase(std::remove(fils.begin(), fils.end(), Fil), fils.end());
}

void SignaleOrdreSortie() {
    plat::MutexLock l(MutexAttente);
    for (plat::Thread* f : EnAttente()) f->Wake();
}
