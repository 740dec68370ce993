#include "U_TH_Distrib.h"

#include "U_EtatEnregistreur.h"
#include "U_Journal.h"
#include "U_SpectateursFlux.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <cstring>

namespace {

constexpr int64_t AttenteDemarrageMs = 1500;
constexpr int64_t PeriodeMs = 40;
// Longest sleep without a block: the stop flag is seen within it.
constexpr int64_t AttenteBlocMs = 1000;
// At most one loss line a minute per stream.
constexpr int64_t IntervalleJournalPertesMs = 60000;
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
    // Ends its wait for a block at once.
    if (TH_RecupVideo* attendu = FluxCharge()) attendu->BlocRecu.Set();
    WaitFor(5000);
    // The thread closed the turn as it ended; a thread that did not end in
    // time still leaves the stream undistributed from here on.
    if (TH_RecupVideo* servi = servi_.exchange(nullptr)) FermeTour(*servi);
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

void TH_Distrib::ComptePerte(TH_RecupVideo& f, int64_t Octets) {
    ++f.BlocsPerdus;
    f.OctetsPerdus += Octets;
}

void TH_Distrib::SignalePertes(TH_RecupVideo& f) {
    const int32_t blocs = f.BlocsPerdus.load();
    if (blocs == f.BlocsPerdusSignales.load()) return;
    const int64_t maintenant = plat::GetClock().MonotonicMs();
    int64_t derniere = f.HeurePertesSignalees.load();
    if (derniere >= 0 && maintenant - derniere < IntervalleJournalPertesMs) return;
    // The store and the distributor may both get here: one writes the line.
    if (!f.HeurePertesSignalees.compare_exchange_strong(derniere, maintenant)) return;
    const int32_t nbBlocs = blocs - f.BlocsPerdusSignales.exchange(blocs);
    const int64_t octets = f.OctetsPerdus.load();
    const int64_t nbOctets = octets - f.OctetsPerdusSignales.exchange(octets);
    char detail[64];
    plat::FormatInto(detail, "%d blocs perdus (%lld octets)", nbBlocs, static_cast<long long>(nbOctets));
    EcritHistorique("Perte de données"_cp, 'E', "", 1, f.NomCamera, detail);
}

TH_RecupVideo* TH_Distrib::FluxCharge() const {
    if (IndiceCamera < 0 || IndiceCamera >= NbMaxFlux || IndiceCamera >= NbCameras.load()) return nullptr;
    return TableCameras[IndiceCamera];
}

void TH_Distrib::Execute() {
    // The streams and their consumers settle first; a stop still ends the
    // wait at once.
    if (WaitTerminated(AttenteDemarrageMs)) return;
    TH_RecupVideo* servi = FluxCharge();
    if (!servi) return;
    // From here on the reader may turn too, until the turn is closed below.
    servi_ = servi;
    OuvreTour(*servi);
    // Only a turn made for a block is paced: after a quiet second the next
    // block is taken at once, and an idle stream wakes once a second.
    bool parBloc = false;
    // The stop flag is an atomic: read as it is, no lock needed.
    while (!Terminated() && !ArretDemande.load()) {
        TH_RecupVideo* flux = FluxCharge();
        if (flux != servi) break;
        // At most one turn every 40 ms after a turn made for a block; one
        // wake-up a turn either way. When the next block is already there
        // (blocks come faster than the turns), the rest of the 40 ms is
        // waited and the blocks gather meanwhile. Otherwise the wait is for
        // the block, and the rest of the 40 ms only if it came sooner.
        const bool dejaLa = parBloc && flux->BlocRecu.Wait(0);
        // A block the reader did not turn, or a turn a second all the same
        // while something may be left without one: audio without video,
        // bytes held back by a fault or by the lock, losses still to
        // journal. A quiet stream costs no wake-up at all.
        const bool bloc = dejaLa || flux->BlocRecu.Wait(Calme(*flux) ? -1 : AttenteBlocMs);
        // A rest shorter than a quarter of the period would gather next to
        // nothing and cost a wake-up of its own: a camera's pictures 40 ms
        // apart come a little early or late. The reader's turns count: a
        // block it left just after its own turn waits the rest of it.
        const int64_t dernier = flux->HeureDernierTour.load();
        const int64_t reste = PeriodeMs - (plat::GetClock().MonotonicMs() - dernier);
        const bool recent = parBloc || dernier != dernierTour_;
        if (bloc && recent && reste >= PeriodeMs / 4 && reste <= PeriodeMs && WaitTerminated(reste)) break;
        parBloc = bloc;
        if (Terminated() || ArretDemande.load()) break;
        // The reader turned meanwhile: it took all it had stored, and a
        // block it stores later without a turn wakes this thread again.
        if (flux->HeureDernierTour.load() != dernier) continue;
        if (Tour(*flux)) dernierTour_ = flux->HeureDernierTour.load();
    }
    FermeTour(*servi);
    // Closed: the destructor has nothing left to close, even once the
    // stream is gone.
    servi_ = nullptr;
}

void TH_Distrib::OuvreTour(TH_RecupVideo& f) {
    int32_t ferme = TH_RecupVideo::TourFerme;
    f.EtatTour.compare_exchange_strong(ferme, TH_RecupVideo::TourLibre);
}

void TH_Distrib::FermeTour(TH_RecupVideo& f) {
    for (;;) {
        int32_t etat = f.EtatTour.load();
        if (etat == TH_RecupVideo::TourFerme) return;
        if (etat == TH_RecupVideo::TourLibre) {
            if (f.EtatTour.compare_exchange_strong(etat, TH_RecupVideo::TourFerme)) return;
            continue;
        }
        // A turn in progress (a copy under the camera lock, bounded by its
        // wait): until it is given back.
        f.EtatTour.wait(TH_RecupVideo::TourPris);
    }
}

bool TH_Distrib::Tour(TH_RecupVideo& f) {
    int32_t libre = TH_RecupVideo::TourLibre;
    if (!f.EtatTour.compare_exchange_strong(libre, TH_RecupVideo::TourPris)) return false;
    f.HeureDernierTour = plat::GetClock().MonotonicMs();
    try {
        Cycle(f);
    } catch (...) {
        // The next turn tries again.
    }
    f.EtatTour = TH_RecupVideo::TourLibre;
    f.EtatTour.notify_all();
    SignalePertes(f);
    return true;
}

bool TH_Distrib::TourDuLecteur(TH_RecupVideo& f) {
    if (f.EtatTour.load() == TH_RecupVideo::TourFerme) return false;
    const int64_t depuis = plat::GetClock().MonotonicMs() - f.HeureDernierTour.load();
    if (depuis >= 0 && depuis < PeriodeMs - PeriodeMs / 4) {
        // Not due: the block gathers with the next ones.
        if (f.GardeReste) f.ResteGarde = true;
        return f.GardeReste;
    }
    // Held by the distributor's thread: its turn may have passed the lock
    // already, so it is woken for the block.
    if (!Tour(f)) return false;
    f.ResteGarde = false;
    return f.DernierTourVide.load();
}

int64_t TH_Distrib::AttenteReste(const TH_RecupVideo& f) {
    if (!f.ResteGarde) return -1;
    const int64_t reste = PeriodeMs - (plat::GetClock().MonotonicMs() - f.HeureDernierTour.load());
    return reste < 0 ? 0 : reste > PeriodeMs ? PeriodeMs : reste;
}

bool TH_Distrib::Calme(const TH_RecupVideo& f) {
    // A test clock keeps the turn a second: its sleeps are what moves it.
    return f.DernierTourVide.load() && !f.ThreadAudio && f.BlocsPerdus.load() == f.BlocsPerdusSignales.load() &&
           plat::SystemClockInForce();
}

void TH_Distrib::Cycle(TH_RecupVideo& f) {
    f.EnregAjoute = false;
    f.DernierTourVide = false;
    bool plein = false;
    {
        PriseVerrouCamera verrou(f.IndiceCamera);
        // Without the lock nothing is touched: the bytes wait in BufferRecu
        // for the next turn.
        if (!verrou.Tenu()) return;
        // A camera in fault keeps its bytes until the fault clears (the
        // block that clears it wakes this thread).
        const bool vide = f.LgRecu == 0;
        if (f.CameraEnDefaut.load()) {
            f.DernierTourVide = vide;
            return;
        }
        try {
            Distribue(f);
            if (f.LgAnalyse < 0) f.LgAnalyse = 0;
            f.LgRecu = 0;
            f.NbImagesRecu = 0;
            f.DernierTourVide = true;
            plein = f.LgEnreg >= f.TailleBufferFlux / 4;
        } catch (...) {
            f.DernierTourVide = vide;
            // The turn is given up; the lock is released on the way out.
        }
    }
    if (f.EnregAjoute) {
        f.BlocEnreg.Set();
        if (plein) f.EnregPlein.Set();
    }
}

void TH_Distrib::Distribue(TH_RecupVideo& f) {
    int32_t lg = f.LgRecu;
    // The store keeps LgRecu below the capacity; anything else moves nothing.
    if (lg < 0 || lg >= f.TailleBufferFlux) lg = 0;
    const int32_t images = lg > 0 && f.NbImagesRecu > 0 ? f.NbImagesRecu : 0;

    if (f.RoleFlux == 1 || (f.RoleFlux == 3 && f.EnregistreFluxH264)) {
        if (lg > 0) {
            if (f.LgEnreg >= 0 && static_cast<int64_t>(f.LgEnreg) + lg < f.TailleBufferFlux)
                AlimenteEnreg(f, lg, images);
            else
                ComptePerte(f, lg); // the minute writer is behind
        }
        // Only the main stream carries the camera's audio.
        if (f.RoleFlux == 1) TransfereSon(f);
    }

    // With a separate viewing stream only that stream publishes and feeds
    // the analysis; otherwise every stream of the camera publishes its own.
    if (!f.AvecFluxVisu || f.RoleFlux == 2) {
        if (lg > 0) {
            std::memcpy(f.BufferImage, f.BufferRecu, static_cast<size_t>(lg));
            f.LgImage = lg;
            const int32_t compteur = f.CompteurImage.load();
            f.CompteurImage = compteur >= 1000 ? 0 : compteur + 1;
            ReveilleSpectateurs(f.IndiceCamera);
        }
        // The analysers decode JPEG only.
        if ((f.RoleFlux == 1 && f.Codec == 1) || f.RoleFlux == 2) AlimenteAnalyse(f, lg);
    }

    if (f.RoleFlux == 3 && f.MouvementActif && f.AnalyseSimplifiee && lg > 0) DeposeSimplifiee(f, lg);
}

void TH_Distrib::AlimenteEnreg(TH_RecupVideo& f, int32_t lg, int32_t images) {
    const uint8_t* d = f.BufferRecu;
    int32_t debut = 0, taille = lg;
    const int32_t n = f.UneImageSurN;
    if (f.Codec == 1 && n > 1) {
        // Only the pictures kept are counted, each in the block where its
        // start marker is copied.
        images = 0;
        if (f.ImageDecimeeEnCours) {
            // The kept picture goes on up to its end marker (the whole block
            // when the marker is still to come).
            int32_t jusqua = -1;
            if (f.FinDecimeeCoupee && d[0] == 0xD9) {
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
                images = 1;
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
        f.FinDecimeeCoupee = f.ImageDecimeeEnCours && taille > 0 && d[debut + taille - 1] == 0xFF;
        if (taille <= 0) return;
    }
    std::memcpy(f.BufferEnreg + f.LgEnreg, d + debut, static_cast<size_t>(taille));
    f.LgEnreg += taille;
    f.NbImagesEnreg += images;
    f.EnregAjoute = true;
}

void TH_Distrib::TransfereSon(TH_RecupVideo& f) {
    // Moved only while the minute has its audio file; otherwise the audio
    // waits with its reader, as the writer would have nowhere to put it.
    if (!f.SonOuvert || f.FichierSon < 0 || f.LgSon <= 0 || !f.BufferSon || !f.BufferSonEnreg) return;
    const int32_t lg = f.LgSon > TailleBufferSon ? TailleBufferSon : f.LgSon;
    if (f.LgSonEnreg >= 0 && static_cast<int64_t>(f.LgSonEnreg) + lg <= TH_RecupVideo::TailleBufferSonEnreg) {
        std::memcpy(f.BufferSonEnreg + f.LgSonEnreg, f.BufferSon, static_cast<size_t>(lg));
        f.LgSonEnreg += lg;
        f.EnregAjoute = true;
    } else {
        ComptePerte(f, lg); // the minute writer is behind
    }
    // The reader's buffer is free again either way.
    f.LgSon = 0;
}

void TH_Distrib::AlimenteAnalyse(TH_RecupVideo& f, int32_t lg) {
    // Fed only while something looks at the pictures: a schedule, the
    // automatic zoom, or a viewer that wants decoded pictures.
    const bool raison = (f.MouvementActif && !f.AnalyseSimplifiee) || f.AutoZoom || f.ObjetsActif ||
                        f.ComptageActif || DemandeDecodageClient(f.IndiceCamera);
    if (!raison) return;
    if (!f.BufferAnalyse || lg <= 0 || f.LgAnalyse < 0) return;
    if (static_cast<int64_t>(f.LgAnalyse) + lg >= 4 * static_cast<int64_t>(f.TailleBufferFlux)) {
        ComptePerte(f, lg); // the analyser is behind
        return;
    }
    std::memcpy(f.BufferAnalyse + f.LgAnalyse, f.BufferRecu, static_cast<size_t>(lg));
    f.LgAnalyse += lg;
    if (plat::Thread* analyseur = f.AnalyseurInscrit.load()) analyseur->Wake();
    if (f.MouvementEnCours) f.AlarmeMouvement = 1;
}

void TH_Distrib::DeposeSimplifiee(TH_RecupVideo& f, int32_t lg) {
    DepotFlux* depot = f.DepotSimplifie.load();
    if (depot && depot->DeposeBloc(f.BufferRecu, lg) && f.MouvementEnCours) f.AlarmeMouvement = 1;
}
