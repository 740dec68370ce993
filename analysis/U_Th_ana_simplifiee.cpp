/*
 * Turns the H.264 bytes deposited for one camera into motion alarms. DeposeBloc fills a deposit
 * under the camera lock and wakes the thread; Tour moves it to a private work buffer, lines that
 * up on a parameter set, cuts one picture and sends it to the grid helper. The returned grid is
 * voted with past grids, isolated or masked cells are dropped, and the rest feeds a trace file,
 * alarm counters, datagrams and the journal. A picture without retained cells clears the motion
 * flag, so the next motion is announced again.
 */
#include "U_Th_ana_simplifiee.h"

#include "U_EtatEnregistreur.h"
#include "U_FichiersAnalyse.h"
#include "U_Journal.h"
#include "U_MasquesAnalyse.h"
#include "U_Messages.h"
#include "U_Verrous.h"
#include "platform/Clock.h"
#include "platform/Lock.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <thread>

std::atomic<int32_t> CompteurAnalysesSimplifiees{0};

namespace {

// The grid is treated as a picture of 16 x 16 cells of 10 pixels, hence 160 a side; masks and
// notices use these coordinates.
constexpr int32_t CoteImageGrille = 160;
constexpr int32_t MaxAnalysesSimplifiees = 63;
// Bytes kept while no parameter set has been found; past this they are thrown away, so that a
// stream without one cannot fill the work buffer.
constexpr int32_t MaxSansReference = 131072;
constexpr int64_t EcartEvenements = 2;
// Compared with a strict "greater than" on whole seconds, so journal lines are at least 6 s apart.
constexpr int64_t EcartJournal = 5;
// Without deposits, the switches (schedule, simplified mode) are looked at
// again after this long.
constexpr int64_t AttenteSansDepot = 1000;

// The exchanges of every camera follow each other, as they did under the
// general lock, but a slow helper no longer keeps that lock's users waiting.
plat::OwnerLock& VerrouEchanges() {
    // Built once, on first use, and never deleted, so it stays valid for a thread still exchanging
    // while the program ends.
    static plat::OwnerLock* verrou = [] {
        auto* v = new plat::OwnerLock(AttenteGeneral);
        v->Reopen();
        return v;
    }();
    return *verrou;
}

int64_t Secondes() { return plat::GetClock().EpochSeconds(); }

// The index is tested before the table is read; callers must still expect null, both for a bad
// index and for an empty entry.
TH_RecupVideo* Flux(int32_t i) {
    if (i < 0 || i >= NbMaxFlux || i >= NbCameras.load()) return nullptr;
    return TableCameras[i];
}

// Called when a picture shows no retained cell. While the flag stays set,
// SignaleMouvementSimplifie sends no new "MVT;" notice.
void EffaceMouvement(int32_t indice) {
    TH_RecupVideo* f = Flux(indice);
    if (!f) return;
    PriseVerrouCamera verrou(indice);
    f->MouvementEnCours = 0;
}

void MarqueAlarme(int32_t indice, int32_t n) {
    TH_RecupVideo* f = Flux(indice);
    if (!f) return;
    PriseVerrouCamera verrou(indice);
    if (!verrou.Tenu()) return;
    f->AlarmeMouvement = 1;
    f->NbAlarmes += n;
}

} // namespace

Th_ana_simplifiee::Th_ana_simplifiee(bool CreeSuspendu, uint8_t Flag, int32_t Numero, int32_t Indice)
    : plat::Thread(CreeSuspendu), Drapeau(Flag), NumeroCamera(Numero), IndiceCamera(Indice), SocketClients(std::make_unique<plat::UdpSocket>()), SocketAlarmes(std::make_unique<plat::UdpSocket>()) {
    Inscrit(this);
}

// The thread and the helper are stopped first and the deposit withdrawn last: until then the
// distributor may still call DeposeBloc, and the buffers it writes to are only freed after this
// body.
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
    // Withdrawal clears the pointer only if it still designates this object, so an analyser
    // registered on the stream since then keeps its place.
    if (Depot) flux->DepotSimplifie = Depot;
    else flux->DepotSimplifie.compare_exchange_strong(attendu, nullptr);
}

void Th_ana_simplifiee::Execute() {
    if (!WaitTerminatedOrStop(ArretDemande, 1000)) {
        // Counting from the start means that the first notices leave 2 s after it at the earliest;
        // traces and alarm counts do not wait.
        HeureDernierEvenement = Secondes();
        while (!Terminated() && !ArretDemande.load() && !Fini) {
            // A turn that sent a picture goes straight on with the next one;
            // otherwise the thread sleeps until the distributor's next deposit.
            if (!Tour()) WaitTerminatedOrStop(ArretDemande, AttenteSansDepot);
        }
    }
    // Whatever ends the thread, its helper does not outlive it.
    ArreteProcessusGrille();
}

bool Th_ana_simplifiee::Tour() {
    TH_RecupVideo* f = Flux(IndiceCamera);
    if (!f || !f->MouvementActif.load() || !f->AnalyseSimplifiee.load() || f->Codec != 2) return false;
    if (PortGrille() < 0) return false;
    if (NumeroAnalyseSimplifiee < 0) {
        {
            // The number is taken once and kept. Numbers 0 to 62 go on to analyse; 63 and above
            // set Fini, which ends the loop in Execute.
            PriseVerrou general(VerrouilleGeneral, DeverrouilleGeneral);
            NumeroAnalyseSimplifiee = CompteurAnalysesSimplifiees++;
        }
        if (NumeroAnalyseSimplifiee >= MaxAnalysesSimplifiees) {
            Fini = true;
            return false;
        }
        if (WaitTerminatedOrStop(ArretDemande, 500)) return false;
    }
    if (!BufferTravail) BufferTravail.reset(new (std::nothrow) uint8_t[TailleDepotSimplifie]);
    if (!BufferTravail) return false;
    {
        // The lock covers only this copy. The distributor can deposit again during the slow
        // exchange, which works on the private buffer.
        PriseVerrouCamera verrou(IndiceCamera);
        if (verrou.Tenu() && LgDepot > 0) {
            if (int64_t(LgDepot) + LgTravail < TailleDepotSimplifie) {
                std::memcpy(BufferTravail.get() + LgTravail, BufferDepot.get(), size_t(LgDepot));
                LgTravail += LgDepot;
            } else {
                // Held bytes and deposit are dropped together when their sum reaches the buffer
                // size: 1,500,000 held plus 700,000 deposited exceeds 2,097,152, so both lengths
                // return to 0.
                LgTravail = 0;
            }
            LgDepot = 0;
        }
    }
    if (LgTravail == 0) return false;
    uint8_t* t = BufferTravail.get();
    if (!ReferenceTrouvee) {
        const int32_t r = ChercheImageReference(t, LgTravail);
        if (r < 0) {
            if (LgTravail > MaxSansReference) LgTravail = 0;
            return false;
        }
        // Bytes before the parameter set are discarded, so that the first picture cut starts on
        // it. The ranges overlap, hence memmove.
        std::memmove(t, t + r, size_t(LgTravail - r));
        LgTravail -= r;
        ReferenceTrouvee = true;
    }
    const int32_t n = LongueurImage(t, LgTravail);
    // The start of a picture stays in the work buffer and is completed by later deposits.
    if (n < 0) return false;

    int32_t rc, nombre = 0;
    AttendEcartRequetes();
    {
        // PriseVerrou releases only after its take answered 0, through pointers the analysis cannot follow.
        PriseVerrou echanges([] { return int32_t(VerrouEchanges().Acquire()); },
                             []() NO_THREAD_SAFETY_ANALYSIS { VerrouEchanges().Release(); });
        rc = RequeteGrilleH264(t, n, &nombre);
    }
    // One place per cell of the 16 x 16 grid, the most CellulesRetenues can write.
    int32_t retenues = 0, x[256], y[256], dx = 0, dy = 0;
    if (rc != 0) {
        EchecEchange();
    } else {
        VoteCellules();
        retenues = CellulesRetenues(x, y, &dx, &dy);
    }
    // The picture is removed whether or not the exchange succeeded, so a failing one is not sent
    // again. After a failure retenues is still 0 and the motion flags are cleared below.
    std::memmove(t, t + n, size_t(LgTravail - n));
    LgTravail -= n;
    if (retenues > 0) {
        ProduitSorties(retenues, x, y, dx, dy);
    } else {
        EffaceMouvement(IndiceCamera);
        EffaceMouvement(IndiceFluxVisu());
    }
    return true;
}

// A young helper that is still running is left alone, without a journal line. Otherwise the link
// is closed and the helper stopped; the next one starts with no decoding state, so the search for
// a parameter set begins again before anything is sent to it.
void Th_ana_simplifiee::EchecEchange() {
    if (ProcessusGrille && plat::NowMs() - LancementGrille < JeunesseGrilleMs && ProcessusGrille->Running()) return;
    EnvoieTrameFin();
    if (ProcessusGrille) {
        ArreteProcessusGrille();
        ReferenceTrouvee = false;
    }
    const TH_RecupVideo* f = Flux(IndiceCamera);
    EcritHistorique("Réintialisation détection"_cp, 'E', "", 1, f ? f->NomCamera : "", "");
}

// The current grid votes with p past ones and the threshold is p / 2 in whole numbers, at least 1.
// With p = 4, two votes among five grids make a cell move; with p = 0, the current grid decides
// alone.
void Th_ana_simplifiee::VoteCellules() {
    const int32_t p = std::clamp(ProfondeurHistorique, 0, 20);
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j) {
            int32_t votes = GrilleCourante[i][j] > SeuilGrille;
            for (int k = 0; k < p; ++k) votes += HistoriqueGrilles[k][i][j] > SeuilGrille;
            // At least one grid over the threshold: a short history would
            // otherwise make every cell move for ever.
            CellulesMouvement[i][j] = votes >= std::max(p / 2, 1);
            // Shifting runs from the oldest grid down, so each one is copied before it is
            // overwritten, and comes after the vote, so the current grid is not counted twice.
            for (int k = p - 1; k >= 1; --k) HistoriqueGrilles[k][i][j] = HistoriqueGrilles[k - 1][i][j];
            HistoriqueGrilles[0][i][j] = GrilleCourante[i][j];
        }
}

// Cells outside the grid count as still. If only (5,7) and (5,8) move, each finds 0 neighbours and
// both are dropped; (0,7) and (0,8) alone find 1 each and pass.
int32_t Th_ana_simplifiee::CompteVoisins(int32_t i, int32_t j) const {
    auto bouge = [&](int32_t a, int32_t b) { return a >= 0 && a < 16 && b >= 0 && b < 16 && CellulesMouvement[a][b]; };
    int32_t n = 0;
    for (int32_t dj = -1; dj <= 1; ++dj) {
        n += bouge(i + 1, j + dj);
        if (i > 0) n += bouge(i - 1, j + dj);
    }
    // The cells above and below count on the first column only.
    if (i == 0) n += bouge(0, j - 1) + bouge(0, j + 1);
    return n;
}

int32_t Th_ana_simplifiee::CellulesRetenues(int32_t* x, int32_t* y, int32_t* dernierX, int32_t* dernierY) const {
    int32_t n = 0;
    for (int32_t i = 0; i < 16; ++i)
        for (int32_t j = 0; j < 16; ++j) {
            if (!CellulesMouvement[i][j] || CompteVoisins(i, j) < 1) continue;
            // Centre of the cell in the 160-pixel picture: i = 3, j = 7 gives x = 35, y = 75. It
            // is stored as the last cell before the mask test, so the position announced may be
            // that of a masked cell.
            const int32_t cx = 10 * i + 5, cy = 10 * j + 5;
            *dernierX = cx;
            *dernierY = cy;
            if (!PointAAnalyser(IndiceCamera, cx, cy, CoteImageGrille, CoteImageGrille)) continue;
            x[n] = cx;
            y[n] = cy;
            ++n;
        }
    return n;
}

// Takes the first other stream of the same camera with role 2, and falls back on the analysed
// stream, so the result can equal IndiceCamera.
int32_t Th_ana_simplifiee::IndiceFluxVisu() const {
    const TH_RecupVideo* f = Flux(IndiceCamera);
    if (!f) return IndiceCamera;
    for (int32_t i = 0; i < NbCameras.load() && i < NbMaxFlux; ++i) {
        const TH_RecupVideo* autre = TableCameras[i];
        if (i != IndiceCamera && autre && autre->NumeroCamera == f->NumeroCamera && autre->RoleFlux == 2) return i;
    }
    return IndiceCamera;
}

int32_t Th_ana_simplifiee::IndiceFluxPrincipal() const {
    const TH_RecupVideo* f = Flux(IndiceCamera);
    if (!f) return IndiceCamera;
    for (int32_t i = 0; i < NbCameras.load() && i < NbMaxFlux; ++i) {
        const TH_RecupVideo* autre = TableCameras[i];
        if (i != IndiceCamera && autre && autre->NumeroCamera == f->NumeroCamera && autre->RoleFlux == 1) return i;
    }
    return IndiceCamera;
}

// The trace line and alarm counts are produced for each picture with retained cells; the notices,
// window message and photo request after them are limited to one set per 2 s.
void Th_ana_simplifiee::ProduitSorties(int32_t n, const int32_t* x, const int32_t* y, int32_t dx, int32_t dy) {
    char minute[301] = {};
    if (const TH_RecupVideo* principal = Flux(IndiceFluxPrincipal())) {
        // The minute writer changes the path under the same lock.
        PriseVerrouCamera verrou(IndiceFluxPrincipal());
        if (verrou.Tenu()) plat::FormatInto(minute, "%.300s", principal->CheminVideo);
    }
    // A failed trace write is swallowed so that the alarm counts and notices below still go out.
    try {
        const std::string trace = CheminAnnexeMinute(minute, "crd");
        if (!trace.empty()) {
            std::string cellules;
            for (int32_t k = 0; k < n; ++k) cellules += plat::Format("%d;%d;", x[k], y[k]);
            char seconde[3];
            plat::FormatInto(seconde, "%02d", plat::GetClock().Now().second);
            // Two cells at second 7 give "07;2;160;160;35;75;45;75;". A cell takes at most 8
            // characters ("155;155;"), so 256 cells need 2048 and the 2500 limit cuts nothing.
            AjouteLigne(trace, plat::Format("%.2s;%d;%d;%d;%.2500s\r\n", seconde, n, CoteImageGrille, CoteImageGrille,
                                            cellules.c_str()));
        }
    } catch (...) {
    }
    MarqueAlarme(IndiceFluxVisu(), n);
    MarqueAlarme(IndiceCamera, n);

    const int64_t maintenant = Secondes();
    if (maintenant - HeureDernierEvenement < EcartEvenements) return;
    HeureDernierEvenement = maintenant;
    try {
        SignaleMouvementSimplifie(dx, dy, CoteImageGrille, CoteImageGrille);
    } catch (...) {
    }
    PosteMonitoring(MessagesFenetre[Msg::INFO_ALARME], static_cast<uint32_t>(NumeroCamera), n);
    const int32_t iv = IndiceFluxVisu();
    if (TH_RecupVideo* visu = Flux(iv)) {
        // The photo is asked of the viewing stream but named after the main stream's minute, so it
        // lands beside that recording.
        const std::string photo = CheminAnnexeMinute(minute, "jpg");
        if (!photo.empty()) visu->DemandeImageJpeg(photo.c_str());
    }
}

// Viewers get "MVT;" only while the motion flag is down, which is then raised; the dispatcher gets
// its alarm on each call. N=1 is fixed: one position is sent, however many cells moved.
void Th_ana_simplifiee::SignaleMouvementSimplifie(int32_t x, int32_t y, int32_t largeur, int32_t hauteur) {
    TH_RecupVideo* f = Flux(IndiceCamera);
    if (!f) return;
    if (!f->MouvementEnCours.load()) {
        char adresses[NbSlotsClients][21];
        const int32_t nb = f->AdressesVisualiseurs(adresses);
        const std::string mvt =
            plat::Format("MVT;%d;H=%d;W=%d;N=1;X=%d;Y=%d;", NumeroCamera, hauteur, largeur, x, y);
        for (int32_t k = 0; k < nb; ++k) {
            if (!plat::SendUdpText(adresses[k], PortNotification, mvt)) break;
            std::this_thread::yield();
        }
        f->MouvementEnCours = 1;
    }
    plat::SendUdpText(AdresseAlarmes, PortAlarmes, plat::Format("ALARME;MVT;%d;OUI;", NumeroCamera));
    const int64_t maintenant = Secondes();
    if (maintenant - f->HeureJournalMouvement.load() > EcartJournal) {
        // The time is stored on the stream even when HistoriserAlarmes is off and no line is
        // written.
        f->HeureJournalMouvement = static_cast<int32_t>(maintenant);
        if (HistoriserAlarmes) EcritHistorique("Mouvement détecté"_cp, 'E', "", 1, f->NomCamera, "");
    }
}

// Runs on the distributor's side. A block is taken whole or refused whole, and the deposit holds
// at most 2,097,151 bytes since reaching the size is already a refusal. Tour empties it by
// resetting LgDepot under the same lock.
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
    // The analyser sleeps until there is something to cut.
    Wake();
    return true;
}
