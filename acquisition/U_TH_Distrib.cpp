#include "U_TH_Distrib.h"

#include "U_EtatEnregistreur.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "platform/Clock.h"
#include "platform/Files.h"

#include <cstring>

namespace {

constexpr int64_t AttenteDemarrageMs = 1500;
constexpr int64_t PeriodeMs = 40;
// Capacity of the audio buffer that the camera's audio reader fills.
constexpr int32_t TailleBufferSon = 16000;

// First end marker FF D9 starting at or after debut, the pair starting
// before the last byte; -1 when there is none.
int32_t ChercheFin(const uint8_t* d, int32_t n, int32_t debut) {
    for (int32_t i = debut; i + 1 < n; ++i)
        if (d[i] == 0xFF && d[i + 1] == 0xD9) return i;
    return -1;
}

} // namespace

TH_Distrib::TH_Distrib(bool CreeSuspendu, int32_t Indice, uint8_t Second)
    : plat::Thread(CreeSuspendu), IndiceCamera(Indice), Secondaire(Second) {}

TH_Distrib::~TH_Distrib() {
    Terminate();
    WaitFor(5000);
    if (IndiceCamera < 0 || IndiceCamera >= NbMaxFlux) return;
    TH_RecupVideo* flux = TableCameras[IndiceCamera];
    if (!flux) return;
    char chemin[sizeof flux->CheminVideo];
    {
        PriseVerrouCamera verrou(IndiceCamera);
        if (!verrou.Tenu()) return;
        std::memcpy(chemin, flux->CheminVideo, sizeof chemin);
    }
    chemin[sizeof chemin - 1] = 0;
    const size_t lg = std::strlen(chemin);
    if (lg < 3) return;
    // Side files share the minute's path with their own last three letters.
    for (const char* extension : {"axc", "cai", "omc"}) {
        std::memcpy(chemin + lg - 3, extension, 3);
        plat::DeleteNoFollow(chemin);
    }
}

bool TH_Distrib::DemandeDecodageClient(int32_t Indice) {
    if (Indice < 0 || Indice >= NbMaxFlux) return false;
    const TH_RecupVideo* flux = TableCameras[Indice];
    if (!flux) return false;
    for (int i = 0; i < NbSlotsClients; ++i) {
        if (flux->SlotClientLibre[i].load()) continue;
        const int32_t entree = flux->IndexSlotClient[i];
        // An entry outside the slot table designates no viewer.
        if (entree < 0 || entree >= NbSlotsClients) continue;
        if (flux->SlotClientDecode[entree].load()) return true;
    }
    return false;
}

void TH_Distrib::Execute() {
    // The streams and their consumers settle first; a stop still ends the
    // wait at once.
    for (int64_t attendu = 0; attendu < AttenteDemarrageMs && !Terminated(); attendu += PeriodeMs)
        plat::Sleep(PeriodeMs);
    while (!Terminated()) {
        try {
            plat::Sleep(PeriodeMs);
            if (!Cycle()) break;
        } catch (...) {
            // The next turn tries again.
        }
    }
}

bool TH_Distrib::Cycle() {
    uint8_t arret = 0;
    {
        // Read even when the general lock cannot be had.
        PriseVerrou general(VerrouilleGeneral, DeverrouilleGeneral);
        arret = ArretDemande.load();
    }
    if (arret) return false;
    if (IndiceCamera < 0 || IndiceCamera >= NbMaxFlux || IndiceCamera >= NbCameras.load()) return false;
    TH_RecupVideo* flux = TableCameras[IndiceCamera];
    if (!flux) return false;

    PriseVerrouCamera verrou(IndiceCamera);
    // Without the lock the bytes wait in BufferRecu for the next turn.
    if (!verrou.Tenu()) return true;
    // A camera in fault keeps its bytes until the fault clears.
    if (flux->CameraEnDefaut.load()) return true;
    try {
        Distribue(*flux);
        if (flux->LgAnalyse < 0) flux->LgAnalyse = 0;
        flux->LgRecu = 0;
    } catch (...) {
        // The turn is given up; the lock is released on the way out.
    }
    return true;
}

void TH_Distrib::Distribue(TH_RecupVideo& f) {
    int32_t lg = f.LgRecu;
    // The store keeps LgRecu below the capacity; anything else moves nothing.
    if (lg < 0 || lg >= f.TailleBufferFlux) lg = 0;

    if (f.RoleFlux == 1 || (f.RoleFlux == 3 && f.EnregistreFluxH264)) {
        if (lg > 0 && f.LgEnreg >= 0 && static_cast<int64_t>(f.LgEnreg) + lg < f.TailleBufferFlux)
            AlimenteEnreg(f, lg);
        // Only the main stream carries the camera's audio.
        if (f.RoleFlux == 1) EcritSon(f);
    }

    // With a separate viewing stream only that stream publishes and feeds
    // the analysis; otherwise every stream of the camera publishes its own.
    if (!f.AvecFluxVisu || f.RoleFlux == 2) {
        if (lg > 0) {
            std::memcpy(f.BufferImage, f.BufferRecu, static_cast<size_t>(lg));
            f.LgImage = lg;
            const int32_t compteur = f.CompteurImage.load();
            f.CompteurImage = compteur >= 1000 ? 0 : compteur + 1;
        }
        // The analysers decode JPEG only.
        if ((f.RoleFlux == 1 && f.Codec == 1) || f.RoleFlux == 2) AlimenteAnalyse(f, lg);
    }

    if (f.RoleFlux == 3 && f.MouvementActif && f.AnalyseSimplifiee && lg > 0) DeposeSimplifiee(f, lg);
}

void TH_Distrib::AlimenteEnreg(TH_RecupVideo& f, int32_t lg) {
    const uint8_t* d = f.BufferRecu;
    int32_t debut = 0, taille = lg;
    const int32_t n = f.UneImageSurN;
    if (f.Codec == 1 && n > 1) {
        if (f.ImageDecimeeEnCours) {
            // The kept picture goes on up to its end marker (the whole block
            // when the marker is still to come).
            int32_t jusqua = -1;
            if (finDecimeeCoupee_ && d[0] == 0xD9) {
                jusqua = 1; // the marker's FF ended the last block
            } else {
                const int32_t fin = ChercheFin(d, lg, 0);
                if (fin >= 0) jusqua = fin + 2;
            }
            if (jusqua > 0) {
                taille = jusqua;
                f.ImageDecimeeEnCours = 0;
                f.CompteurDecimation = 0;
            }
        } else {
            taille = 0;
            for (int32_t i = 0; i + 1 < lg; ++i) {
                if (d[i] != 0xFF || d[i + 1] != 0xD8) continue;
                if (++f.CompteurDecimation < n) continue;
                // At most one picture is taken from a block; the markers
                // after it are not counted.
                const int32_t fin = ChercheFin(d, lg, i + 2);
                debut = i;
                if (fin >= 0) {
                    taille = fin + 2 - i;
                    f.ImageDecimeeEnCours = 0;
                    f.CompteurDecimation = 0;
                } else {
                    taille = lg - i;
                    f.ImageDecimeeEnCours = 1;
                }
                break;
            }
        }
        finDecimeeCoupee_ = f.ImageDecimeeEnCours && taille > 0 && d[debut + taille - 1] == 0xFF;
        if (taille <= 0) return;
    }
    std::memcpy(f.BufferEnreg + f.LgEnreg, d + debut, static_cast<size_t>(taille));
    f.LgEnreg += taille;
}

void TH_Distrib::EcritSon(TH_RecupVideo& f) {
    if (!f.SonOuvert || f.FichierSon < 0 || f.LgSon <= 0 || !f.BufferSon) return;
    const int32_t lg = f.LgSon > TailleBufferSon ? TailleBufferSon : f.LgSon;
    // Written while the lock keeps the minute writer from closing the file;
    // a failed write loses this audio only.
    plat::WriteAll(f.FichierSon, f.BufferSon, static_cast<size_t>(lg));
    f.LgSon = 0;
}

void TH_Distrib::AlimenteAnalyse(TH_RecupVideo& f, int32_t lg) {
    // Fed only while something looks at the pictures: a schedule, the
    // automatic zoom, or a viewer that wants decoded pictures.
    const bool raison = (f.MouvementActif && !f.AnalyseSimplifiee) || f.AutoZoom || f.ObjetsActif ||
                        f.ComptageActif || DemandeDecodageClient(IndiceCamera);
    if (!raison) return;
    if (!f.BufferAnalyse || lg <= 0 || f.LgAnalyse < 0) return;
    if (static_cast<int64_t>(f.LgAnalyse) + lg >= 4 * static_cast<int64_t>(f.TailleBufferFlux)) return;
    std::memcpy(f.BufferAnalyse + f.LgAnalyse, f.BufferRecu, static_cast<size_t>(lg));
    f.LgAnalyse += lg;
    if (f.MouvementEnCours) f.AlarmeMouvement = 1;
}

void TH_Distrib::DeposeSimplifiee(TH_RecupVideo& f, int32_t lg) {
    DepotFlux* depot = f.DepotSimplifie.load();
    if (depot && depot->DeposeBloc(f.BufferRecu, lg) && f.MouvementEnCours) f.AlarmeMouvement = 1;
}
