#include "U_TH_Write.h"

#include "U_DepotsMinutes.h"
#include "U_EtatEnregistreur.h"
#include "U_FilmsBrouilles.h"
#include "U_Journal.h"
#include "U_JournalEcoute.h"
#include "U_ReparationMinutes.h"
#include "U_TH_ExportVideo.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "platform/Clock.h"
#include "platform/File.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <thread>

std::atomic<int32_t> HorlogeChangementMinute{0};
std::atomic<uint8_t> AlarmeSystemeEnvoyee{0};

namespace {

// Process clock in ms as the stream fields keep it: 32 bits that wrap after
// about 24 days; differences are taken modulo 2^32.
int32_t HorlogeC() { return static_cast<int32_t>(static_cast<uint32_t>(plat::NowMs())); }
int32_t EcartHorloge(int32_t fin, int32_t debut) {
    return static_cast<int32_t>(static_cast<uint32_t>(fin) - static_cast<uint32_t>(debut));
}

// The film password field of the settings record, taken as stored (its 20
// bytes, whatever follows the text's end).
constexpr size_t PositionMotDePasseFilms = 4094;

bool Protection() { return ReglagesCharges.ProtectionFilms() != 0 && ReglagesCharges.ModeFilmAvi() == 0; }

void Supprime(const char* chemin) {
    if (chemin && chemin[0]) plat::DeleteNoFollow(chemin);
}

// The clock values of the first line of an index and the latest of its
// whole lines, -1 when it has none.
struct BornesIndex {
    double premiere = -1, derniere = -1;
};
BornesIndex LitBornesIndex(const std::string& texte) {
    BornesIndex b;
    for (size_t debut = 0; debut < texte.size();) {
        const size_t fin = texte.find("\r\n", debut);
        if (fin == std::string::npos) break;
        double horloge = 0;
        if (std::sscanf(texte.c_str() + debut, "%lf:", &horloge) == 1) {
            if (b.premiere < 0) b.premiere = horloge;
            b.derniere = std::max(b.derniere, horloge);
        }
        debut = fin + 2;
    }
    return b;
}

// The post-event rule: the counter grows by one at each close while its
// schedule is on; the minute stays while it is at most the limit. Only one
// writer advances a stream's counters: the main stream's writer those of the
// stream it reads its events from; the extra stream's writer of the same
// camera reads them, so a camera with two writers keeps the same number of
// minutes after an event as one with a single writer. An extra stream whose
// events are its own (no viewing stream, no simplified analysis on it) is
// read by no other writer and advances its own.
bool ApresEvenement(std::atomic<int32_t>& compteur, int32_t limite, bool avance) {
    const int32_t valeur = avance ? ++compteur : compteur.load();
    return valeur <= limite;
}

} // namespace

TH_Write::TH_Write(bool CreeSuspendu, int32_t Indice, uint8_t Desact)
    : plat::Thread(CreeSuspendu), IndiceCamera(Indice), Desactive(Desact),
      SocketAlarme(std::make_unique<plat::UdpSocket>()) {
    // From its making on, the writer owns the minute it is to open first
    // (and every later one): the drop box makes none of them meanwhile, so
    // that the writer's pictures come first in its minute and the uploads
    // behind them.
    const TH_RecupVideo* f = Flux();
    if (!Desactive && f && f->DossierCamera[0] && (f->RoleFlux == 1 || (f->RoleFlux == 3 && f->EnregistreFluxH264))) {
        possession_.dossier = f->DossierCamera;
        possession_.extension = ExtensionMinute(f->Codec, f->RoleFlux);
        possession_.courante = CleMinute(plat::GetClock().Now());
        EnregistrePossession(this, possession_);
    }
}

TH_Write::~TH_Write() {
    Terminate();
    Reveille();
    WaitFor(5000);
    FermeMinuteArret(DelaiFermetureArretMs);
    RetirePossession(this);
}

TH_RecupVideo* TH_Write::Flux() const {
    if (IndiceCamera < 0 || IndiceCamera >= NbMaxFlux) return nullptr;
    return TableCameras[IndiceCamera];
}

uint64_t TH_Write::LitCompteurCycles() { return static_cast<uint64_t>(plat::NowMs()) * 1000u; }

void TH_Write::Reveille() {
    if (TH_RecupVideo* f = Flux()) {
        f->EnregPlein.Set();
        f->BlocEnreg.Set();
    }
}

bool TH_Write::Patiente(int64_t ms, plat::Event* Fin) {
    const int64_t fin = plat::NowMs() + ms;
    for (;;) {
        if (Terminated() || ArretDemande.load() != 0 || DemandeFermeture.load() != 0) return false;
        const int64_t reste = fin - plat::NowMs();
        if (reste <= 0) return true;
        // Woken early by Terminate() and by the recorder's stop (Reveille
        // sets the event too).
        if (Fin) {
            if (Fin->Wait(reste)) return true;
        } else {
            WaitTerminated(reste);
        }
    }
}

namespace {
// A busy writer's turns are half a second apart: each turn is a wake-up of
// its own, and what a stream sends meanwhile (a few hundred kilobytes) waits
// in the recording buffer at no cost. Index lines, one a turn, then place a
// moment of the minute within half a second, finer than a camera's key
// picture spacing, which a player must seek back to anyway.
constexpr int64_t EspacementToursMs = 500;
}

int64_t TH_Write::AttenteTour(bool Calme) {
    const plat::LocalTime t = plat::GetClock().Now();
    // A few ms past the minute, so the turn lands in the new minute.
    const int64_t avantMinute = (59 - t.second) * 1000 + (1000 - t.millisecond) + 5;
    // A quiet writer has nothing to do before the minute changes: blocks,
    // a closing request and the stop all wake it. A test clock keeps the
    // second, whose sleeps would otherwise jump whole minutes.
    const int64_t plafond = Calme && plat::SystemClockInForce() ? 61000 : 1000;
    return std::clamp<int64_t>(avantMinute, 1, plafond);
}

void TH_Write::Execute() {
    Patiente(1000);
    if (Terminated()) return;
    if (ArretDemande.load() || DemandeFermeture.load() || !Initialise()) {
        // Nothing was opened: the writer is stopped as it is.
        FermeMinuteArret(0);
        return;
    }
    // Only a turn made for a block is paced: a quiet writer wakes once a
    // second (or at the minute change), not twice.
    bool parBloc = false;
    while (!Terminated()) {
        const int64_t debutTour = plat::NowMs();
        // A full buffer's wake-up given before the turn takes the buffer is
        // answered by the turn. One given while the turn writes what it took
        // is for the buffer filling again: it stays, and ends the pause below
        // at once.
        if (TH_RecupVideo* f = Flux()) f->EnregPlein.Wait(0);
        if (!Tour()) break;
        if (ArretDemande.load() || DemandeFermeture.load()) continue;
        TH_RecupVideo* f = Flux();
        if (!f) break;
        // At most one turn every EspacementToursMs: the distributor's blocks
        // gather meanwhile and the wait below then finds them handed over
        // (one wake-up a turn, not one a block).
        // The minute change is never waited past.
        // A recording buffer filling fast (a camera of many megabits) ends
        // the pause early, long before the buffer is full.
        int64_t attente = AttenteTour(!parBloc);
        const int64_t pause = parBloc ? std::min(EspacementToursMs - (plat::NowMs() - debutTour), attente) : 0;
        if (pause > 0) {
            const int64_t debutPause = plat::NowMs();
            if (!Patiente(pause, &f->EnregPlein)) continue;
            attente -= plat::NowMs() - debutPause;
            if (attente <= 0) continue;
        }
        // Until the distributor hands over a block, or the minute changes.
        parBloc = f->BlocEnreg.Wait(attente);
    }
}

bool TH_Write::Initialise() {
    if (Desactive || IndiceCamera < 0 || IndiceCamera >= NbCameras.load() || !Flux()) return false;
    DernierExportPeriodique = 0;
    for (auto& champ : DateMinute) champ = 0;
    // Calibration of the writer's clock over half a second.
    const int64_t c0 = plat::NowMs();
    const uint64_t t0 = LitCompteurCycles();
    if (!Patiente(500)) return false;
    const uint64_t t1 = LitCompteurCycles();
    const int64_t c1 = plat::NowMs();
    cyclesParMs_ = c1 > c0 ? (t1 - t0) / static_cast<uint64_t>(c1 - c0) : 0;
    if (cyclesParMs_ == 0) return false;
    referenceCycles_ = LitCompteurCycles();
    // The writer's half of the recording buffer, of the stream's capacity.
    if (tailleTampon_ != Flux()->TailleBufferFlux) {
        tailleTampon_ = Flux()->TailleBufferFlux;
        tampon_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(tailleTampon_ > 0 ? tailleTampon_ : 1)]);
        if (!tampon_) {
            tailleTampon_ = 0;
            return false;
        }
    }
    // About -500 ms: the first block of the writer always gets an index line.
    derniereLigneIndex_ = static_cast<double>(static_cast<int64_t>(t0 - referenceCycles_)) /
                          static_cast<double>(cyclesParMs_);
    return true;
}

bool TH_Write::PrendTravail(int64_t Ms) {
    std::unique_lock<std::mutex> lk(travailMutex_);
    auto libre = [this] { return !enTravail_; };
    if (Ms < 0) travailCv_.wait(lk, libre);
    else if (!travailCv_.wait_for(lk, std::chrono::milliseconds(Ms), libre)) return false;
    enTravail_ = true;
    return true;
}

void TH_Write::RendTravail() {
    {
        std::lock_guard<std::mutex> g(travailMutex_);
        enTravail_ = false;
    }
    travailCv_.notify_all();
}

bool TH_Write::Tour() {
    PrendTravail(-1);
    struct Garde {
        TH_Write* w;
        ~Garde() { w->RendTravail(); }
    } garde{this};
    if (arrete_ || cyclesParMs_ == 0) return false;
    HorlogeMs = static_cast<double>(static_cast<int64_t>(LitCompteurCycles() - referenceCycles_)) /
                static_cast<double>(cyclesParMs_);
    if (ArretDemande.load() != 0 || DemandeFermeture.load() != 0) {
        FermeMinuteInterne();
        return false;
    }
    const plat::LocalTime t = plat::GetClock().Now();
    if (t.year != DateMinute[AnneeMinute] || t.month != DateMinute[MoisMinute] || t.day != DateMinute[JourMinute] ||
        t.hour != DateMinute[HeureMinute] || t.minute != DateMinute[MinuteMinute])
        ChangementMinute(t);
    Reprises();
    if (EcritBloc()) EchecEcriture();
    return true;
}

void TH_Write::ChangementMinute(const plat::LocalTime& t) {
    TH_RecupVideo* f = Flux();
    if (!f) return;
    {
        PriseVerrou general(VerrouilleGeneral, DeverrouilleGeneral);
        HorlogeChangementMinute = HorlogeC();
    }
    if (f->VideoOuverte && video_) {
        ClotureMinute();
    } else if (DateMinute[AnneeMinute] != 0 && f->CheminVideo[0] &&
               (f->RoleFlux == 1 || (f->RoleFlux == 3 && f->EnregistreFluxH264))) {
        // A minute whose file could not be opened holds no picture of the
        // stream: its upload becomes it all the same.
        minuteLaissee_ = true;
        ConvertitMinuteFtp(false);
    }
    // The minute before the one just closed is now past any keep policy's
    // delete: an upload added to it since its close goes into it now.
    if (DateMinute[AnneeMinute] != 0 && f->CheminVideoPrecedent[0]) ConvertitMinuteFtp(true);
    // The minute just closed stays the writer's while the next close may
    // still delete its file.
    const bool precedenteTenue = DateMinute[AnneeMinute] != 0 && !minuteLaissee_ && !contenuTrouve_;
    if (son_ || f->SonOuvert) ClotureSon();
    FermeIndex();
    minuteEtrangere_ = false;
    f->DtcEcrit = 0;

    DateMinuteEnreg date;
    DateMinuteDe(t, date);
    auto retientDate = [&] { std::memcpy(DateMinute, date, sizeof DateMinute); };
    {
        // Other threads derive their side files from these paths.
        PriseVerrouCamera verrou(IndiceCamera);
        plat::FormatInto(f->CheminVideoPrecedent, "%.300s", f->CheminVideo);
        plat::FormatInto(f->CheminSonPrecedent, "%.300s", f->CheminSon);
    }
    precedenteLaissee_ = minuteLaissee_;
    precedenteTrouvee_ = contenuTrouve_;
    minuteLaissee_ = false;
    contenuTrouve_ = false;
    enteteOuverteDue_ = false;
    // A stream without a recording folder has no tree: its minutes would
    // land at the root of the file system.
    if (f->DossierCamera[0] == 0) {
        retientDate();
        return;
    }
    plat::FileSystem& fs = plat::GetFileSystem();
    char dossier[TailleCheminMinute];
    // New day and hour folders are made durable as they are created.
    DossierHeure(dossier, sizeof dossier, f->DossierCamera, date);
    fs.MakeTree(dossier);
    if (f->RoleFlux == 1 && f->CopieSecours && f->DossierSecours[0]) {
        DossierHeure(dossier, sizeof dossier, f->DossierSecours, date);
        fs.MakeTree(dossier);
    }
    char chemin[TailleCheminMinute];
    CheminMinute(chemin, sizeof chemin, f->DossierCamera, date, ExtensionMinute(f->Codec, f->RoleFlux));
    if (f->RoleFlux == 2 || (f->RoleFlux == 3 && !f->EnregistreFluxH264)) {
        {
            PriseVerrouCamera verrou(IndiceCamera);
            plat::FormatInto(f->CheminVideo, "%.300s", chemin);
        }
        f->DtcEcrit = 0;
        retientDate();
        return;
    }

    // The new minute is the writer's before it opens it; the one just closed
    // stays its own while the next close may still delete it.
    possession_.precedente = DateMinute[AnneeMinute] != 0 ? CleDate(DateMinute) : 0;
    possession_.precedenteTenue = precedenteTenue;
    PubliePossessionMinutes(date);
    FichierMinute minute = OuvreFichierMinute(chemin);
    if (minute.etat == FichierMinute::Continue && minute.entete.NbImages == 0 && minute.entete.DureeMs == 0 &&
        minute.Octets > 0) {
        // A minute left open (by a crash, or a stop that the disk held past
        // its bound) that no start repaired: what it continues is counted
        // from its content, not taken as nothing.
        minute.fichier.reset();
        char index[TailleCheminMinute];
        if (!CheminAnnexe(index, sizeof index, chemin, ExtensionIndex(f->RoleFlux))) index[0] = 0;
        RepareMinuteFlux(IndiceCamera, chemin, index);
        minute = OuvreFichierMinute(chemin);
    }
    if (minute.etat == FichierMinute::Etranger) {
        // Nothing the camera recorded is ever overwritten: this minute goes
        // to no file, and no path points at the file for the keep policy or
        // the side files.
        minuteEtrangere_ = true;
        {
            PriseVerrouCamera verrou(IndiceCamera);
            f->CheminVideo[0] = 0;
            f->CheminSon[0] = 0;
        }
        EcritHistorique("ENREGISTREMENT", 'E', f->NomCamera, 1, "Fichier minute étranger laissé intact"_cp, chemin);
        retientDate();
        return;
    }
    {
        PriseVerrouCamera verrou(IndiceCamera);
        plat::FormatInto(f->CheminVideo, "%.300s", chemin);
    }
    video_ = std::move(minute.fichier);
    f->OctetsMinute = static_cast<int32_t>(minute.Octets);
    // A minute that already holds pictures when its writer opens it was
    // recorded by an earlier run of the recorder (a stop, a RELOAD or a kill
    // in this minute): that run kept it for what it saw (an alarm, an
    // input), which this run's alarm flags and post-event counters, new and
    // empty, know nothing of. What it held is never deleted by this writer,
    // whatever the codec, with its index, sound and side files. A JPEG
    // minute counts as soon as it holds bytes: they may be the drop box's
    // uploads, with or without a picture.
    const bool jpeg = std::strcmp(ExtensionMinute(f->Codec, f->RoleFlux), "mjp") == 0;
    contenuTrouve_ = minute.etat == FichierMinute::Continue && minute.Octets > 0 &&
                     (jpeg || minute.entete.NbImages > 0);
    imagesAvant_ = minute.entete.NbImages;
    dureeAvant_ = minute.entete.DureeMs;

    if (f->ExportAuto && f->RoleFlux == 3 && IndiceCamera - 1 >= 0 && IndiceCamera - 1 < NbCameras.load()) {
        // The viewing stream before this one takes the clip's snapshot.
        if (TH_RecupVideo* visu = TableCameras[IndiceCamera - 1]) {
            char photo[sizeof visu->CheminPhoto];
            CheminPhotoClip(photo, sizeof photo, visu->DossierCamera, visu->NomCamera, date);
            visu->DemandeImageJpeg(photo);
            visu->SignaleDemande();
        }
    }

    if (!video_) {
        EchecEcriture();
    } else {
        f->VideoOuverte = 1;
        f->NbAlarmes = 0;
        {
            PriseVerrouCamera verrou(IndiceCamera);
            f->CompteurPassages = 0;
            f->NbImagesMinute = 0;
        }
        imagesEcrites_ = 0;
        f->DureeMinute = 0;
        f->DtcEcrit = 0;
        f->HorlogeDebutMinute = HorlogeC();
        // An open minute's header says 0 pictures and 0 ms until its close,
        // also where this writer continues a minute that a start repaired
        // or that was closed before: cut again, it is repaired again from
        // all its content, and not left with the count of its first part.
        // The count it had is kept here (imagesAvant_, dureeAvant_). A
        // continued minute keeps its closed header until this writer adds
        // a first block behind it: up to then its header is still true.
        const uint8_t entete[TailleEnteteMinute] = {};
        if (minute.etat == FichierMinute::Nouveau) {
            if (!video_->WriteAt(entete, sizeof entete, 0)) EchecEcriture();
        } else if (imagesAvant_ != 0 || dureeAvant_ != 0) {
            enteteOuverteDue_ = true;
        }
    }
    horlogeOuverture_ = HorlogeMs;
    octetsOuverture_ = f->OctetsMinute;
    OuvreAnnexes(chemin);
    retientDate();
}

void TH_Write::OuvreAnnexes(const char* chemin) {
    OuvreIndex(chemin);
    OuvreSon(chemin);
}

void TH_Write::OuvreIndex(const char* chemin) {
    TH_RecupVideo* f = Flux();
    plat::FileSystem& fs = plat::GetFileSystem();
    // Index: new lines go on after the ones there, their clock from the
    // duration the minute already had when it opened.
    char index[TailleCheminMinute];
    CheminAnnexe(index, sizeof index, chemin, ExtensionIndex(f->RoleFlux));
    plat::FormatInto(f->CheminIndex, "%.300s", index);
    index_ = fs.Open(index, plat::OpenMode::ReadWriteCreate);
    tailleIndex_ = index_ ? index_->Size() : 0;
    decalageIndex_ = 0;
    if (index_ && tailleIndex_ < 0) index_.reset();
    if (index_ && (tailleIndex_ > 0 || imagesAvant_ > 0 || dureeAvant_ > 0 || octetsOuverture_ > 0)) {
        const BornesIndex b = tailleIndex_ > 0 ? LitBornesIndex(fs.ReadWhole(index).value_or("")) : BornesIndex{};
        // Never before a line already there: the index's times only go
        // forward, whatever length the header gave the minute's first part.
        const double suite =
            std::max((b.premiere >= 0 ? b.premiere : 0) + static_cast<double>(dureeAvant_), b.derniere);
        decalageIndex_ = suite - horlogeOuverture_;
    }
    if (index_ && tailleIndex_ == 0 && f->OctetsMinute > octetsOuverture_) {
        // Opened after bytes of the minute went by without lines: a first
        // line places the minute's start, so the lines that follow keep
        // their distance from it.
        char ligne[64];
        const int n = plat::FormatInto(ligne, "%.0f:%d\r\n", horlogeOuverture_ + decalageIndex_, octetsOuverture_);
        if (n > 0 && index_->WriteAt(ligne, static_cast<size_t>(n), 0)) tailleIndex_ = n;
        else index_->Truncate(0);
    }
    f->FichierIndex = -1;
    f->IndexOuvert = index_ ? 1 : 0;
}

void TH_Write::OuvreSon(const char* chemin) {
    TH_RecupVideo* f = Flux();
    plat::FileSystem& fs = plat::GetFileSystem();
    // Audio: only the main stream receives it. The extra stream's writer
    // keeps no audio file, so it never empties or deletes the main one's.
    char son[TailleCheminMinute] = {};
    if (f->RoleFlux != 3) CheminAnnexe(son, sizeof son, chemin, "pcm");
    if (f->RoleFlux != 3 && !ReglagesCharges.SansFichierSon()) son_ = fs.Open(son, plat::OpenMode::Append);
    {
        // The distributor writes into the audio file under the camera lock.
        PriseVerrouCamera verrou(IndiceCamera);
        plat::FormatInto(f->CheminSon, "%.300s", son);
        f->FichierSon = son_ ? son_->Descriptor() : -1;
        f->SonOuvert = son_ ? 1 : 0;
    }
}

void TH_Write::Reprises() {
    TH_RecupVideo* f = Flux();
    if (!f) return;
    const bool sonVoulu = f->RoleFlux != 3 && !ReglagesCharges.SansFichierSon();
    const bool annexes = video_ && !minuteEtrangere_ && (!index_ || (sonVoulu && !son_));
    const int64_t maintenant = plat::NowMs();
    if (annexes && maintenant - derniereReprise_ >= 1000) {
        derniereReprise_ = maintenant;
        // What the minute received meanwhile has no index line and no
        // sound; the rest of the minute has both.
        char chemin[TailleCheminMinute];
        plat::FormatInto(chemin, "%.300s", f->CheminVideo);
        if (!index_) OuvreIndex(chemin);
        if (sonVoulu && !son_) OuvreSon(chemin);
    }
}

bool TH_Write::EcritBloc() {
    TH_RecupVideo* f = Flux();
    if (!f) return false;
    // Bytes wait in the stream while no file can take them, except in a
    // minute that goes to no file.
    const bool video = (f->VideoOuverte && video_) || minuteEtrangere_;
    int32_t lg = 0, images = 0;
    size_t lgSon = 0;
    {
        // Only the hand-over under the lock; the disk is written after it.
        PriseVerrouCamera verrou(IndiceCamera);
        if (!verrou.Tenu()) return false;
        if (video && f->LgEnreg > 0 && tampon_) {
            lg = f->LgEnreg;
            if (lg > tailleTampon_) lg = tailleTampon_;
            if (f->TailleBufferFlux == tailleTampon_) {
                uint8_t* plein = f->BufferEnreg;
                f->BufferEnreg = tampon_.release();
                tampon_.reset(plein);
            } else {
                std::memcpy(tampon_.get(), f->BufferEnreg, static_cast<size_t>(lg));
            }
            images = f->NbImagesEnreg;
            f->LgEnreg = 0;
            f->NbImagesEnreg = 0;
        }
        if (f->BufferSonEnreg && f->LgSonEnreg > 0) {
            lgSon = static_cast<size_t>(f->LgSonEnreg);
            if (tamponSon_.size() < lgSon) tamponSon_.resize(lgSon);
            std::memcpy(tamponSon_.data(), f->BufferSonEnreg, lgSon);
            f->LgSonEnreg = 0;
        }
    }
    // A failed audio write loses that audio only.
    if (lgSon > 0 && son_) son_->Append(tamponSon_.data(), lgSon);
    if (lg <= 0 || !video_ || minuteEtrangere_) return false;

    if (enteteOuverteDue_) {
        // On the disk before the pictures that follow it.
        const uint8_t entete[TailleEnteteMinute] = {};
        if (!video_->WriteAt(entete, sizeof entete, 0) || !video_->DataSync()) return true;
        enteteOuverteDue_ = false;
    }
    if (Protection()) BrouilleFlux(tampon_.get(), lg);
    const int64_t position = TailleEnteteMinute + static_cast<int64_t>(f->OctetsMinute);
    if (!video_->WriteAt(tampon_.get(), static_cast<size_t>(lg), position)) {
        // A part of the block may have reached the disk: it is taken back,
        // so the file keeps whole blocks and the index stays true. If even
        // that fails, the next blocks still go at the offset the index
        // counts from.
        video_->Truncate(position);
        return true;
    }
    imagesEcrites_ += images;
    f->OctetsMinute += lg;
    if (index_ && HorlogeMs - derniereLigneIndex_ > 100) {
        derniereLigneIndex_ = HorlogeMs;
        char ligne[64];
        const int n = plat::FormatInto(ligne, "%.0f:%d\r\n", HorlogeMs + decalageIndex_, f->OctetsMinute);
        if (n > 0) {
            // Whole lines only: a line cut by the disk is taken back.
            if (index_->WriteAt(ligne, static_cast<size_t>(n), tailleIndex_)) tailleIndex_ += n;
            else index_->Truncate(tailleIndex_);
        }
    }
    return false;
}

void TH_Write::EchecEcriture() {
    if (AlarmeSystemeEnvoyee.exchange(1) == 0) SignaleAlarmeSysteme();
}

void TH_Write::SignaleAlarmeSysteme() {
    if (Desactive) return;
    static constexpr char Texte[] = "ALARME;SYSTEM;OUI;";
    SystemeOk = 0;
    if (SocketAlarme) SocketAlarme->SendTo(AdresseAlarmes, PortAlarmes, Texte, sizeof Texte - 1);
    std::this_thread::yield();
    EcritHistorique("ALARME SYSTEME", 'E', "", 0, "Problème écriture disque"_cp, "Début"_cp);
}

// ---------------------------------------------------------------------------
// Minute close and keep policy

int32_t TH_Write::FluxAnalyseCamera() const {
    const TH_RecupVideo* f = Flux();
    if (!f) return IndiceCamera;
    const int32_t role = f->AnalyseSimplifiee ? 3 : 2;
    const int32_t n = NbCameras.load();
    for (int32_t i = 0; i < n && i < NbMaxFlux; ++i) {
        const TH_RecupVideo* autre = TableCameras[i];
        if (i != IndiceCamera && autre && autre->NumeroCamera == f->NumeroCamera && autre->RoleFlux == role) return i;
    }
    return IndiceCamera;
}

bool TH_Write::EnregistrementDemande() const {
    const TH_RecupVideo* f = Flux();
    if (!f) return false;
    return f->EnregPlanifie || f->MouvementActif || f->PlaquesActif || f->ObjetsActif || f->ComptageActif ||
           f->Planning6Actif || f->EnregForceMinute || f->EnregForce;
}

void TH_Write::ClotureMinute() {
    TH_RecupVideo* f = Flux();
    if (!f) return;
    const int32_t indiceA = FluxAnalyseCamera();
    TH_RecupVideo* a = TableCameras[indiceA] ? TableCameras[indiceA] : f;
    const int32_t t = HorlogeC();
    const bool principal = f->RoleFlux == 1;
    // Who advances A's post-event counters (see ApresEvenement).
    const bool avance = principal || (indiceA == IndiceCamera && !f->AnalyseSimplifiee);
    f->NbObjetsSignales = 0;

    auto marqueur = [&](const char* extension, const void* octets, size_t n) {
        char chemin[TailleCheminMinute];
        CheminMinute(chemin, sizeof chemin, f->DossierCamera, DateMinute, extension);
        EcritMarqueur(chemin, octets, n); // a marker that cannot be made is skipped
    };
    auto marqueur32 = [&](const char* extension, uint32_t valeur) {
        uint8_t octets[4];
        EcritEntier32(octets, valeur);
        marqueur(extension, octets, sizeof octets);
    };

    // The flag is taken and cleared in one step, so an input alarm raised
    // during the close counts for this minute or for the next, never for none.
    const bool entree = f->AlarmeEntree.exchange(0) != 0;
    bool garder = f->EnregPlanifie || f->EnregForceMinute || f->AlarmeTemperature || entree;
    f->EnregForceMinute = f->EnregForce.load();

    // Input alarm (own stream).
    if (entree) {
        f->CompteurPostEntree = 0;
        const uint32_t nbA = static_cast<uint32_t>(a->NbAlarmes.load());
        const uint32_t nbF = static_cast<uint32_t>(f->NbAlarmes.load());
        if (principal && (nbA != 0 || nbF != 0)) marqueur32("mvt", nbA > nbF ? nbA : nbF);
    } else if (f->AlarmeEntreeActif || f->AlarmeTcpActif) {
        if (ApresEvenement(f->CompteurPostEntree, f->MinutesPostAlarme[0].load(), true)) garder = true;
    }

    // Motion (analysed stream). Only the main stream's writer consumes the
    // event flags of the analysed stream; it takes them in one step.
    const bool mouvement = principal ? a->AlarmeMouvement.exchange(0) != 0 : a->AlarmeMouvement.load() != 0;
    if (mouvement) {
        garder = true;
        if (principal) {
            marqueur32("mvt", static_cast<uint32_t>(a->NbAlarmes.load()));
            a->MinutesPostAlarme[1] = 0;
        }
    } else if (a->MouvementActif) {
        if (ApresEvenement(a->MinutesPostAlarme[1], a->MinutesPostAlarme[0].load(), avance)) garder = true;
    }

    // Suspect object.
    const bool objet = principal ? a->AlarmeObjet.exchange(0) != 0 : a->AlarmeObjet.load() != 0;
    if (objet) {
        if (principal) {
            garder = true;
            marqueur("obj", nullptr, 0);
            a->MinutesPostAlarme[2] = 0;
        }
    } else if (a->ObjetsActif) {
        if (ApresEvenement(a->MinutesPostAlarme[2], a->MinutesPostAlarme[0].load(), avance)) garder = true;
    }

    // Plate: no marker.
    const bool plaque = principal ? a->AlarmePlaque.exchange(0) != 0 : a->AlarmePlaque.load() != 0;
    if (plaque) {
        if (principal) {
            garder = true;
            a->CompteurPostPlaque = 0;
        }
    } else if (a->PlaquesActif) {
        if (ApresEvenement(a->CompteurPostPlaque, a->MinutesPostAlarme[0].load(), avance)) garder = true;
    }

    // Counting.
    const bool comptage = principal ? a->AlarmeComptage.exchange(0) != 0 : a->AlarmeComptage.load() != 0;
    if (comptage) {
        int32_t passages;
        {
            PriseVerrouCamera verrou(indiceA);
            passages = a->CompteurPassages.load();
        }
        if (passages > 0) marqueur32("cdp", static_cast<uint32_t>(passages));
        if (principal) {
            garder = true;
            marqueur("obj", nullptr, 0);
            a->CompteurPostComptage = 0;
        }
    } else if (a->ComptageActif) {
        if (ApresEvenement(a->CompteurPostComptage, a->MinutesPostAlarme[0].load(), avance)) garder = true;
    }

    // Header: the pictures the minute file holds and its length in ms. They
    // come with the bytes written (the count of pictures received in the
    // minute, NbImagesMinute, also holds the pictures that were still on
    // their way at the minute change or before the first file opened, and
    // only a share of them for a decimated JPEG stream). A continued minute
    // adds to what its header already said.
    const uint32_t n = imagesAvant_ + static_cast<uint32_t>(imagesEcrites_);
    int32_t images; // received in the minute: the measured camera rate
    {
        PriseVerrouCamera verrou(IndiceCamera);
        images = f->NbImagesMinute;
    }
    const int32_t duree = EcartHorloge(t, f->HorlogeDebutMinute.load());
    if (duree > 0) f->DureeMinute = duree;
    // A continued minute to which this writer added nothing keeps its
    // length: the time the file was open holds no picture of it.
    const bool ajout = octetsOuverture_ == 0 || f->OctetsMinute != octetsOuverture_;
    uint8_t entete[TailleEnteteMinute];
    EcritEntier32(entete, n);
    EcritEntier32(entete + 4, dureeAvant_ + static_cast<uint32_t>(duree > 0 && ajout ? duree : 0));
    bool ecrit = video_->WriteAt(entete, sizeof entete, 0);
    if (f->DureeMinute != 0)
        f->CadenceMesuree = static_cast<int32_t>(static_cast<uint64_t>(static_cast<uint32_t>(images)) * 1000u /
                                                 static_cast<uint32_t>(f->DureeMinute.load()));
    // The minute and its index are on the disk before the minute counts as
    // closed.
    if (!FermeDurable(video_)) ecrit = false;
    FermeIndex();
    f->FichierVideo = -1;
    f->VideoOuverte = 0;
    if (!ecrit) EchecEcriture();

    // Content rule: a minute without picture, or an MPEG-4 minute of 50
    // pictures or less, is not kept. The writer lets that minute go now: the
    // drop box makes the camera's FTP upload of it the minute, whatever the
    // keep policy decides below or at the next close, whose deletions leave
    // the upload's minute (see SupprimeMinute).
    // A minute that held pictures when this writer opened it stays as it
    // is, with what the writer added, whatever its codec and however few
    // pictures this writer added to it; it is let go now too, and the drop
    // box adds a JPEG minute's uploads since behind it.
    const bool sansImage = !contenuTrouve_ && (n == 0 || (f->Codec == 0 && n <= 50));
    minuteLaissee_ = sansImage || contenuTrouve_;
    if (sansImage) {
        Supprime(f->CheminVideo);
    } else if (Protection() && (ajout || !contenuTrouve_)) {
        uint8_t motDePasse[TailleMotDePasseFilm];
        std::memcpy(motDePasse, ReglagesCharges.octets + PositionMotDePasseFilms, sizeof motDePasse);
        EcritDescripteurFilm(f->CheminVideo, motDePasse);
    }
    if (minuteLaissee_) ConvertitMinuteFtp(false);

    f->GarderMinute = garder ? 1 : 0;
    if (!garder) {
        // With a schedule on, the minute just closed stays as the minute
        // before a possible event, and the one before it goes.
        SupprimeMinute(EnregistrementDemande());
    } else if (!ReglagesCharges.ModeFilmAvi() && principal && f->CopieSecours) {
        CopieSecours();
    }

    if (f->RoleFlux == 3 && f->ExportAuto)
        for (auto& e : DemandesExportAuto(*f, IndiceCamera, plat::GetClock().Now(), DernierExportPeriodique)) {
            e->SetFreeOnTerminate(true);
            e.release()->Resume();
        }
}

void TH_Write::SupprimeMinute(bool Precedente) {
    TH_RecupVideo* f = Flux();
    char chemin[TailleCheminMinute];
    plat::FormatInto(chemin, "%.300s", Precedente ? f->CheminVideoPrecedent : f->CheminVideo);
    // A minute that held pictures when its writer opened it stays whole,
    // with its index, sound and side files. A minute closed without a
    // picture lost its own file at its close: what lies at its path is its
    // upload, which stays, while its other files go.
    if (!(Precedente ? precedenteTrouvee_ : contenuTrouve_)) {
        // The files that go with the minute go before it: a kill in the
        // middle leaves a minute short of some of them, never its sound or
        // its index beside no minute, for good (no later close names them).
        char annexe[TailleCheminMinute];
        // The side files and the sound belong to the camera's minute, which
        // the main stream's writer decides on.
        if (f->RoleFlux != 3)
            for (const char* extension : {"pcm", "cai", "axc", "msr", "omc"})
                if (CheminAnnexe(annexe, sizeof annexe, chemin, extension)) Supprime(annexe);
        if (CheminAnnexe(annexe, sizeof annexe, chemin, ExtensionIndex(f->RoleFlux))) Supprime(annexe);
        if (!(Precedente ? precedenteLaissee_ : minuteLaissee_)) Supprime(chemin);
        // Its own file gone, what lies at its path from now on is its
        // upload, which no later close deletes.
        if (!Precedente) minuteLaissee_ = true;
    }
    ConvertitMinuteFtp(Precedente);
}

void TH_Write::CopieSecours() {
    TH_RecupVideo* f = Flux();
    if (!f->DossierSecours[0]) return;
    const char* extension = f->Codec == 0 ? "mp4" : f->Codec == 2 ? "264" : "mjp";
    char source[TailleCheminMinute], cible[TailleCheminMinute];
    CheminMinute(source, sizeof source, f->DossierCamera, DateMinute, extension);
    CheminMinute(cible, sizeof cible, f->DossierSecours, DateMinute, extension);
    // A minute the content rule has just removed has nothing to copy; that
    // is no fault of the backup folder.
    if (!plat::FileExists(source)) return;
    // Copied in blocks: a minute made of uploads may hold hundreds of
    // megabytes, which are never held whole.
    const auto entree = plat::GetFileSystem().Open(source, plat::OpenMode::Read);
    const bool copie = entree && plat::ReplaceFileAtomically(
                                     cible,
                                     [&](const std::function<bool(std::string_view)>& ecrit) {
                                         return plat::ReadInBlocks(*entree, ecrit);
                                     },
                                     plat::ReplaceOptions{});
    if (!copie) DefautStockageSecours = 1;
}

void TH_Write::ConvertitMinuteFtp(bool Precedente) {
    // The upload goes behind whatever the minute holds then; the drop box
    // makes it once the writer owns the minute no more: at once for the
    // minute before, and for the current one with the next minute's
    // publication (or the stop), which comes right after its close.
    if (!Precedente || possession_.dossier.empty() || !possession_.precedenteTenue) return;
    possession_.precedenteTenue = false;
    PubliePossession(this, possession_);
}

void TH_Write::PubliePossessionMinutes(const DateMinuteEnreg& Ouverte) {
    if (possession_.dossier.empty()) return;
    const TH_RecupVideo* f = Flux();
    if (f && f->DossierCamera[0]) possession_.dossier = f->DossierCamera;
    possession_.courante = CleDate(Ouverte);
    PubliePossession(this, possession_);
}

size_t TH_Write::PrendSonRestant(TH_RecupVideo& f) {
    size_t lg = 0;
    const auto prend = [&](const uint8_t* octets, int32_t n) {
        if (!octets || n <= 0) return;
        if (tamponSon_.size() < lg + static_cast<size_t>(n)) tamponSon_.resize(lg + static_cast<size_t>(n));
        std::memcpy(tamponSon_.data() + lg, octets, static_cast<size_t>(n));
        lg += static_cast<size_t>(n);
    };
    // The writer's share first, then what the distributor would have moved
    // into it on its next turn (BufferSon goes only to an open file).
    prend(f.BufferSonEnreg, f.LgSonEnreg);
    f.LgSonEnreg = 0;
    if (f.SonOuvert && f.FichierSon >= 0 && f.BufferSon) {
        prend(f.BufferSon, f.LgSon > TailleBufferSon ? TailleBufferSon : f.LgSon);
        f.LgSon = 0;
    }
    return lg;
}

void TH_Write::ClotureSon() {
    TH_RecupVideo* f = Flux();
    if (!f) return;
    size_t lgSon = 0;
    {
        // Taken from the distributor under its lock first, so it never
        // writes into a descriptor that is closed, or already reused.
        PriseVerrouCamera verrou(IndiceCamera);
        // The sound handed over for this file and not yet written was heard
        // in this minute: it ends this file rather than begin the next one.
        if (verrou.Tenu()) lgSon = PrendSonRestant(*f);
        f->FichierSon = -1;
        f->SonOuvert = 0;
    }
    if (lgSon > 0 && son_) son_->Append(tamponSon_.data(), lgSon);
    const bool ouvert = son_ != nullptr;
    FermeDurable(son_);
    // The sound follows its minute (SupprimeMinute, which took it before
    // the minute file; here again for a minute whose file could not be
    // opened, which had no close of its own): never the sound of a minute
    // that held pictures when its writer opened it, the one just closed or
    // the one before.
    if (!ouvert && !contenuTrouve_) Supprime(f->CheminSon);
    if (!f->GarderMinute) {
        const bool precedente = EnregistrementDemande();
        if (!(precedente ? precedenteTrouvee_ : contenuTrouve_))
            Supprime(precedente ? f->CheminSonPrecedent : f->CheminSon);
    }
}

void TH_Write::FermeIndex() {
    TH_RecupVideo* f = Flux();
    FermeDurable(index_);
    if (!f) return;
    f->FichierIndex = -1;
    f->IndexOuvert = 0;
}

// ---------------------------------------------------------------------------
// Stop

bool TH_Write::FermeMinuteArret(int32_t DelaiMs) {
    if (!PrendTravail(DelaiMs > 0 ? DelaiMs : 0)) return clos_;
    FermeMinuteInterne();
    RendTravail();
    return true;
}

void TH_Write::FermeMinuteInterne() {
    if (arrete_.exchange(true)) return;
    struct Clos {
        std::atomic<bool>& c;
        ~Clos() { c = true; }
    } clos{clos_};
    TH_RecupVideo* f = Flux();
    if (Desactive || !f) return;
    if (cyclesParMs_ != 0)
        HorlogeMs = static_cast<double>(static_cast<int64_t>(LitCompteurCycles() - referenceCycles_)) /
                    static_cast<double>(cyclesParMs_);
    // What already reached the writer goes into the minute before it closes.
    if (EcritBloc()) EchecEcriture();
    if (f->VideoOuverte && video_) ClotureMinute();
    if (son_ || f->SonOuvert) ClotureSon();
    FermeIndex();
    // Nothing deletes the last two minutes any more: the drop box makes
    // their uploads into them (or the next start does).
    RetirePossession(this);
}

void FermeMinutesArret(int32_t DelaiMs) {
    using Horloge = std::chrono::steady_clock;
    const auto limite = Horloge::now() + std::chrono::milliseconds(DelaiMs > 0 ? DelaiMs : 0);
    for (TH_Write* w : TableWrite)
        if (w) {
            w->DemandeFermeture = 1;
            w->Reveille();
        }
    // Writers still in their start or calibration wait there.
    plat::WakeAllThreads();
    for (TH_Write* w : TableWrite) {
        if (!w || w->Arrete()) continue;
        const auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(limite - Horloge::now()).count();
        if (reste <= 0) break;
        // A running writer closes its minute in its own loop, then ends.
        if (w->Started() && !w->Finished()) w->WaitFor(static_cast<int>(reste));
        if (w->Arrete()) continue;
        const auto encore = std::chrono::duration_cast<std::chrono::milliseconds>(limite - Horloge::now()).count();
        w->FermeMinuteArret(static_cast<int32_t>(encore > 0 ? encore : 0));
    }
}
