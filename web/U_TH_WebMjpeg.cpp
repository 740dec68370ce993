#include "U_TH_WebMjpeg.h"

#include "U_DecodageJpeg.h"
#include "U_EvenementsIO.h"
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_JournalEcoute.h"
#include "U_ImageBmp.h"
#include "U_Journal.h"
#include "U_Logs.h"
#include "U_Plannings.h"
#include "U_RegistreConnexions.h"
#include "U_SpectateursFlux.h"
#include "U_TexteCaisse.h"
#include "U_ArborescenceEnregistrement.h"
#include "U_TH_RecupVideo.h"
#include "U_TH_analyse.h"
#include "U_Verrous.h"
#include "platform/Canvas.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Immortel.h"
#include "platform/Mutex.h"
#include "platform/Process.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <map>
#include <set>
#include <mutex>
#include <random>

std::atomic<uint8_t> ArretFluxWeb{0};
std::atomic<uint8_t> ConversionWebEnCours{0};
std::atomic<int32_t> TH_WebMjpeg::NbConnexions{0};

namespace {

constexpr size_t TailleBufferFlux = 3145728;
constexpr size_t TailleBufferBmp = 9437238;
constexpr int32_t TailleRequete = 1000;
// Bounds of the waits; the camera's blocks end the stream waits earlier.
constexpr int32_t AttenteRequete = 5000;
constexpr int32_t AttenteMjpeg = 100;
constexpr int32_t AttenteH264 = 40;
constexpr int32_t PauseImage = 50;
// A live JPEG viewer's thread looks at its camera's fault and its hours
// this often while the stream's sender writes its pictures.
constexpr int32_t AttenteSpectateur = 1000;
constexpr int32_t AttenteInstantane = 250;
constexpr int32_t AbandonInstantaneMs = 10000;
constexpr int32_t AttenteEnvoi = 10000;

// The connections alive, so the listener's end can stop them.
RegistreConnexions<TH_WebMjpegCnx> connexions;

std::mutex verrouEtat;
std::string derniereAdresse;
RegleRepetition repetition;
// Per address, the count of stop pulses: a stream ends on a pulse even
// when the flag was raised and lowered between two of its turns.
std::map<std::string, uint32_t> impulsionsArret;

uint32_t ImpulsionsDe(const std::string& Adresse) {
    std::lock_guard<std::mutex> g(verrouEtat);
    auto it = impulsionsArret.find(Adresse);
    return it == impulsionsArret.end() ? 0 : it->second;
}

void ArreteFluxDe(const std::string& Adresse) {
    std::lock_guard<std::mutex> g(verrouEtat);
    if (impulsionsArret.size() > 4096) impulsionsArret.clear();
    ++impulsionsArret[Adresse];
    ArretFluxWeb = 1;
}

int32_t TireIdLog() {
    static std::mutex m;
    static std::mt19937 alea{std::random_device{}()};
    std::lock_guard<std::mutex> g(m);
    return static_cast<int32_t>(alea() % 10000);
}

std::vector<FormeFluxWeb> FormesTable() {
    std::vector<FormeFluxWeb> formes;
    const int32_t n = NbCameras;
    for (int32_t i = 0; i < n && i < NbMaxFlux; ++i) {
        const TH_RecupVideo* f = TableCameras[i];
        formes.push_back(f ? FormeFluxWeb{f->NumeroCamera, f->RoleFlux, f->Codec} : FormeFluxWeb{});
    }
    return formes;
}

TH_RecupVideo* Flux(int32_t Position) {
    if (Position < 1 || Position > NbCameras || Position > NbMaxFlux) return nullptr;
    return TableCameras[Position - 1];
}

// The stream of that name for the usage, 0 when none: for live pictures a
// main stream when the camera has no display stream, else its display
// stream; for H.264 its H.264 stream.
int32_t FluxParNom(const std::string& Nom, UsageFluxWeb Usage) {
    int32_t choisi = 0;
    const int32_t n = NbCameras;
    for (int32_t i = 0; i < n && i < NbMaxFlux; ++i) {
        const TH_RecupVideo* f = TableCameras[i];
        if (!f || Nom != f->NomCamera) continue;
        if (Usage == UsageFluxWeb::H264) {
            if (f->RoleFlux == 3) return i + 1;
            continue;
        }
        const bool convient = (!f->AvecFluxVisu && f->RoleFlux == 1) || (f->AvecFluxVisu && f->RoleFlux == 2);
        if (!convient) continue;
        choisi = i + 1;
        if (f->RoleFlux == 2) break;
    }
    return choisi;
}

namespace {

// The marks of the last playback orders that made no film.
constexpr size_t NbMarquesSansFilm = 64;
plat::Mutex gMarquesMutex;
plat::Immortel<std::deque<std::string>> gMarquesSansFilm GUARDED_BY(gMarquesMutex);

// The mark behind the first "?" of a request line or path, up to its end
// or a blank, cut to the 20 characters the page server keeps of it: digits
// and "-" only, "" otherwise.
std::string MarqueMagneto(const std::string& Texte) {
    const size_t q = Texte.find('?');
    if (q == std::string::npos) return "";
    const size_t fin = std::min(Texte.find_first_of(" \r\n", q + 1), Texte.size());
    const std::string marque = Texte.substr(q + 1, std::min<size_t>(fin - q - 1, 20));
    if (marque.empty() || marque.find_first_not_of("0123456789-") != std::string::npos) return "";
    return marque;
}

} // namespace

bool LienCaisse(const TH_RecupVideo& f) { return f.NbCaissesCamera > 0 || f.CaisseOmc != -1; }

// The request's first line: what the log keeps (never its headers, which
// may carry credentials).
std::string PremiereLigne(const std::string& Requete) {
    return Requete.substr(0, std::min(Requete.find_first_of("\r\n"), static_cast<size_t>(200)));
}

// The pictures of a stream cut once for all its live JPEG viewers and sent
// to them by two threads of the stream's own while it has viewers. The
// cutter, woken by the camera's blocks, copies each new block under the
// camera lock and cuts it into whole parts outside it; the sender, woken by
// a new part, by a viewer's pause that ends or by a full socket that takes
// again, writes to each viewer without waiting, outside every lock. The
// parts never change once made. A viewer's own thread only waits for its
// end (its peer gone, a failed write, the stop, the camera's fault, its
// hours).
class ImagesPartagees;

class TH_ImagesWeb : public plat::Thread {
public:
    TH_ImagesWeb(ImagesPartagees& Images, TH_RecupVideo& Source, int32_t Indice, uint64_t Generation)
        : plat::Thread(true), images_(Images), source_(Source), indice_(Indice), generation_(Generation) {}
    // Ends before its members go: its turns are short and never block
    // without a bound but in the wait that Terminate() ends.
    ~TH_ImagesWeb() override {
        Terminate();
        WaitFor(60000);
    }

protected:
    void Execute() override;

private:
    ImagesPartagees& images_;
    TH_RecupVideo& source_;
    const int32_t indice_;
    const uint64_t generation_;
};

class TH_EnvoiWeb : public plat::Thread {
public:
    TH_EnvoiWeb(ImagesPartagees& Images, uint64_t Generation)
        : plat::Thread(true), images_(Images), generation_(Generation) {}
    // Its waits end on the stream's wake-up, which the end gives with
    // Terminate().
    ~TH_EnvoiWeb() override;

protected:
    void Execute() override;

private:
    ImagesPartagees& images_;
    const uint64_t generation_;
};

// One live JPEG viewer as its stream's sender sees it.
struct SpectateurJpeg {
    SpectateurJpeg(plat::TcpConnection& S, plat::Thread& F) : Socket(S), Fil(F) {}
    plat::TcpConnection& Socket;
    // The viewer's own thread: woken when its connection failed.
    plat::Thread& Fil;
    // The rest under the stream's lock.
    std::shared_ptr<const PartieJpeg> Partie; // the part under way, null in a pause
    size_t Envoye = 0;                        // its bytes already taken by the socket
    int64_t FinPause = 0;                     // no part begins before (monotonic ms)
    uint64_t Vu = 0;                          // the last block looked at
    // The block the next picture may begin in; 0 until the first look after
    // a picture.
    uint64_t Depuis = 0;
    bool Plein = false;  // its socket took no more: waits to turn writable
    bool Occupe = false; // the sender writes to it, outside the lock
    bool Fini = false;   // a write failed: its connection is over
};

// What the sender writes to one viewer in a turn, outside the lock.
struct EnvoiJpeg {
    std::shared_ptr<SpectateurJpeg> Qui;
    std::shared_ptr<const PartieJpeg> Partie;
    size_t Depuis = 0;
    long Pris = 0;
};

class ImagesPartagees {
public:
    // A viewer of stream Indice begins: the first one starts the cutting
    // from an empty buffer, as a viewer of its own would, and the sending.
    void Entre(TH_RecupVideo& Source, int32_t Indice) {
        std::lock_guard<std::mutex> g(verrou_);
        if (lecteurs_++ > 0 && source_ == &Source) return;
        auto ancien = std::move(decoupe_);
        auto ancienEnvoi = std::move(envoi_);
        images_ = std::make_unique<ImagesFlux>(TailleBufferFlux);
        source_ = &Source;
        ++generation_;
        decoupe_ = std::make_unique<TH_ImagesWeb>(*this, Source, Indice, generation_);
        decoupe_->Start();
        envoi_ = std::make_unique<TH_EnvoiWeb>(*this, generation_);
        envoi_->Start();
        // Earlier threads (another camera at that place) end on their own:
        // their generation is gone.
        for (auto* t : {static_cast<plat::Thread*>(ancien.get()), static_cast<plat::Thread*>(ancienEnvoi.get())})
            if (t) t->Terminate();
        reveil_.Wake();
        if (ancien) anciens_.push_back(std::move(ancien));
        if (ancienEnvoi) anciensEnvois_.push_back(std::move(ancienEnvoi));
    }
    // The viewer leaves; the last one stops the cutting and the sending.
    void Sort() {
        std::unique_ptr<TH_ImagesWeb> fin;
        std::unique_ptr<TH_EnvoiWeb> finEnvoi;
        std::vector<std::unique_ptr<TH_ImagesWeb>> anciens;
        std::vector<std::unique_ptr<TH_EnvoiWeb>> anciensEnvois;
        {
            std::lock_guard<std::mutex> g(verrou_);
            if (--lecteurs_ > 0) return;
            lecteurs_ = 0;
            ++generation_;
            fin = std::move(decoupe_);
            finEnvoi = std::move(envoi_);
            anciens.swap(anciens_);
            anciensEnvois.swap(anciensEnvois_);
            images_.reset(); // the room of a stream nobody watches
        }
        // Joined outside the lock, which both take.
        if (fin) fin->Terminate();
        if (finEnvoi) finEnvoi->Terminate();
        reveil_.Wake();
    }
    // The viewer's pictures go out from now on: first the newest, as soon
    // as the sender looks.
    void Inscrit(const std::shared_ptr<SpectateurJpeg>& S) {
        {
            std::lock_guard<std::mutex> g(verrou_);
            spectateurs_.push_back(S);
        }
        reveil_.Wake();
    }
    // The sender no longer writes to the viewer once this returns; Partie
    // and Envoye: the part under way and its bytes already sent (null when
    // none), which the viewer's thread ends before it sends anything else.
    void Quitte(const std::shared_ptr<SpectateurJpeg>& S, std::shared_ptr<const PartieJpeg>& Partie,
                size_t& Envoye) {
        {
            std::unique_lock<std::mutex> l(verrou_);
            std::erase(spectateurs_, S);
            // A write under way is never blocking: the wait is short.
            libre_.wait(l, [&] { return !S->Occupe; });
            Partie = S->Partie;
            Envoye = S->Envoye;
        }
        reveil_.Wake();
    }
    // True when a write to the viewer failed.
    bool Fini(const SpectateurJpeg& S) {
        std::lock_guard<std::mutex> g(verrou_);
        return S.Fini;
    }
    // The cutter's new block, copied out of the camera: cut under the lock
    // (no I/O there); a picture it ends wakes the sender.
    void Ajoute(uint64_t Generation, const uint8_t* Bloc, int32_t Lg, int32_t Compteur, size_t Plafond) {
        bool nouvelle = false;
        {
            std::lock_guard<std::mutex> g(verrou_);
            if (Generation != generation_ || !images_) return;
            const uint64_t avant = images_->Faites();
            images_->Ajoute(Bloc, Lg, Compteur, Plafond);
            nouvelle = images_->Faites() != avant;
        }
        if (nouvelle) reveil_.Wake();
    }
    // The sender's turn, under the lock: the viewers' sockets that became
    // writable take again; each viewer out of its pause gets the newest
    // picture (when it began in the last block looked at, or later) and
    // each with a part under way goes into Envois, marked busy. Pleins: the
    // sockets to wait for; Delai: the nearest end of a pause (ms, -1 when
    // none). False when the stream's sending is over.
    bool Prepare(uint64_t Generation, int64_t Maintenant, const std::vector<std::shared_ptr<SpectateurJpeg>>& Prets,
                 std::vector<EnvoiJpeg>& Envois, std::vector<plat::ReadinessWait::Entry>& Pleins,
                 std::vector<std::shared_ptr<SpectateurJpeg>>& PleinsQui, int64_t& Delai) {
        Envois.clear();
        Pleins.clear();
        PleinsQui.clear();
        Delai = -1;
        std::lock_guard<std::mutex> g(verrou_);
        if (Generation != generation_ || !images_) return false;
        const uint64_t dernier = images_->DernierBloc();
        for (const auto& s : spectateurs_) {
            if (s->Fini) continue;
            if (s->Plein && std::find(Prets.begin(), Prets.end(), s) != Prets.end()) s->Plein = false;
            if (s->Plein) {
                Pleins.push_back({s->Socket.Fd(), plat::ReadinessWait::Writable});
                PleinsQui.push_back(s);
                continue;
            }
            if (!s->Partie) {
                if (Maintenant < s->FinPause) {
                    const int64_t reste = s->FinPause - Maintenant;
                    Delai = Delai < 0 ? reste : std::min(Delai, reste);
                    continue;
                }
                if (s->Depuis == 0) s->Depuis = dernier != s->Vu ? dernier : s->Vu + 1;
                s->Vu = dernier;
                s->Partie = images_->Premiere(s->Depuis);
                s->Envoye = 0;
                // None yet: the next picture wakes the sender.
                if (!s->Partie) continue;
            }
            s->Occupe = true;
            Envois.push_back({s, s->Partie, s->Envoye, 0});
        }
        return true;
    }
    // What the turn's writes took, at time Maintenant: a part taken whole
    // begins the viewer's pause, one taken in part waits for its socket.
    void Termine(std::vector<EnvoiJpeg>& Envois, int64_t Maintenant) {
        {
            std::lock_guard<std::mutex> g(verrou_);
            for (EnvoiJpeg& e : Envois) {
                SpectateurJpeg& s = *e.Qui;
                s.Occupe = false;
                if (e.Pris < 0) {
                    s.Fini = true;
                    s.Fil.Wake();
                    continue;
                }
                s.Envoye = e.Depuis + static_cast<size_t>(e.Pris);
                if (s.Envoye < e.Partie->Octets.size()) {
                    s.Plein = true;
                    continue;
                }
                s.Partie.reset();
                s.Envoye = 0;
                // What came after the picture up to now is dropped with it.
                s.Depuis = 0;
                s.FinPause = Maintenant + PauseImage;
            }
        }
        libre_.notify_all();
        Envois.clear();
    }
    // The sender's wait: until a part is made, a viewer comes or goes, a
    // full socket takes again, Delai passes, or the end.
    int Attend(std::vector<plat::ReadinessWait::Entry>& Pleins, int64_t Delai) {
        return reveil_.Wait(Pleins, static_cast<int>(std::min<int64_t>(Delai, 60000)));
    }
    void Reveille() { reveil_.Wake(); }

private:
    std::mutex verrou_;
    std::condition_variable libre_; // a viewer's write ended
    plat::ReadinessWait reveil_;    // the sender's wait
    // All under verrou_.
    std::unique_ptr<ImagesFlux> images_;
    const TH_RecupVideo* source_ = nullptr;
    int32_t lecteurs_ = 0;
    uint64_t generation_ = 0;
    std::unique_ptr<TH_ImagesWeb> decoupe_;
    std::vector<std::unique_ptr<TH_ImagesWeb>> anciens_;
    std::unique_ptr<TH_EnvoiWeb> envoi_;
    std::vector<std::unique_ptr<TH_EnvoiWeb>> anciensEnvois_;
    std::vector<std::shared_ptr<SpectateurJpeg>> spectateurs_;
};

void TH_ImagesWeb::Execute() {
    InscritSpectateur(indice_, this);
    std::vector<uint8_t> bloc;
    int32_t pris = 0;
    bool unPris = false;
    while (!Terminated() && !ArretDemande) {
        // The counter moves under the camera lock once the block is in
        // place: the same counter means nothing new, and no lock to take.
        const int32_t compteur = source_.CompteurImage.load();
        if (!unPris || compteur != pris) {
            bool lu = false;
            int32_t c = 0;
            {
                PriseVerrouCamera verrou(indice_);
                if (verrou.Tenu() && !source_.CameraEnDefaut) {
                    c = source_.CompteurImage.load();
                    const int32_t lg = std::clamp<int32_t>(source_.LgImage, 0, source_.TailleBufferFlux);
                    bloc.assign(source_.BufferImage, source_.BufferImage + lg);
                    lu = true;
                }
            }
            if (lu) {
                images_.Ajoute(generation_, bloc.data(), static_cast<int32_t>(bloc.size()), c,
                               static_cast<size_t>(source_.TailleBufferFlux));
                pris = c;
                unPris = true;
            }
        }
        // Woken by the next block (or the stop); nothing to look at before.
        WaitTerminatedOrStop(ArretDemande, unPris ? -1 : AttenteMjpeg);
    }
    RetireSpectateur(indice_, this);
}

TH_EnvoiWeb::~TH_EnvoiWeb() {
    Terminate();
    images_.Reveille();
    WaitFor(60000);
}

void TH_EnvoiWeb::Execute() {
    std::vector<EnvoiJpeg> envois;
    std::vector<plat::ReadinessWait::Entry> pleins;
    std::vector<std::shared_ptr<SpectateurJpeg>> pleinsQui, prets;
    int64_t delai = -1;
    while (!Terminated() && !ArretDemande) {
        if (!images_.Prepare(generation_, plat::NowMs(), prets, envois, pleins, pleinsQui, delai)) break;
        prets.clear();
        if (!envois.empty()) {
            // Outside every lock, never waiting: a full socket takes the
            // rest of its part when it turns writable.
            for (EnvoiJpeg& e : envois)
                e.Pris = e.Qui->Socket.WriteSome(e.Partie->Octets.data() + e.Depuis, e.Partie->Octets.size() - e.Depuis);
            // The viewers served in one turn end their pauses together.
            images_.Termine(envois, plat::NowMs());
            continue;
        }
        if (images_.Attend(pleins, delai) > 0)
            for (size_t i = 0; i < pleins.size(); ++i)
                if (pleins[i].ready) prets.push_back(pleinsQui[i]);
    }
}

ImagesPartagees& ImagesDe(int32_t Indice) {
    static ImagesPartagees table[NbMaxFlux];
    return table[Indice];
}

} // namespace

void NoteMagnetoSansFilm(const std::string& Requete) {
    std::string marque = MarqueMagneto(Requete);
    if (marque.empty()) return;
    plat::MutexLock g(gMarquesMutex);
    gMarquesSansFilm->push_back(std::move(marque));
    if (gMarquesSansFilm->size() > NbMarquesSansFilm) gMarquesSansFilm->pop_front();
}

bool MagnetoSansFilm(const std::string& Chemin) {
    const std::string marque = MarqueMagneto(Chemin);
    if (marque.empty()) return false;
    plat::MutexLock g(gMarquesMutex);
    return std::find(gMarquesSansFilm->begin(), gMarquesSansFilm->end(), marque) != gMarquesSansFilm->end();
}

std::string DerniereAdresseWeb() {
    std::lock_guard<std::mutex> g(verrouEtat);
    return derniereAdresse;
}

// ---------------------------------------------------------------------------
// Listener

TH_WebMjpeg::TH_WebMjpeg(bool CreeSuspendu)
    : plat::Thread(CreeSuspendu), SocketEcoute(std::make_unique<plat::TcpListener>()) {}

TH_WebMjpeg::~TH_WebMjpeg() {
    Terminate();
    SocketEcoute->Stop();
    WaitFor(5000);
    // The connections read the camera table: they end before it goes.
    connexions.ArreteTout(std::chrono::seconds(5));
    SocketEcoute.reset();
}

void TH_WebMjpeg::Execute() {
    if (WaitTerminatedOrStop(ArretDemande, 100)) return;
    // A web port of 0 turns the web access off, as 0 does for every listener.
    const int32_t port = PortWebMjpeg;
    if (port <= 0 || PortWeb <= 0) return;
    if (!SocketEcoute->Listen(port, "", 10)) {
        char detail[30];
        plat::FormatInto(detail, "Port %d", port);
        EcritHistorique("Erreur Affectation Port TCP", 'E', "", 0, "", detail);
        return;
    }
    JournalEcoute journal(port);
    while (!Terminated() && !ArretDemande) {
        // The bound only lets the stop through; Terminate() wakes it at once.
        auto c = SocketEcoute->Accept(1000);
        if (!c) {
            // No descriptor left: the browser waits in the queue meanwhile.
            if (journal.SansDescripteur(SocketEcoute->LastAcceptError()))
                WaitTerminatedOrStop(ArretDemande, JournalEcoute::PauseSansDescripteurMs);
            continue;
        }
        journal.Accepte();
        if (NbConnexions >= MaxConnexions) continue; // closed as it goes
        ++NbConnexions;
        auto* cnx = new TH_WebMjpegCnx(std::move(c));
        cnx->SetFreeOnTerminate(true);
        cnx->SetPriority(plat::Priority::Lowest);
        cnx->Start();
        // At most four connections a second.
        WaitTerminatedOrStop(ArretDemande, 250);
    }
}

// ---------------------------------------------------------------------------
// Connection

TH_WebMjpegCnx::TH_WebMjpegCnx(std::unique_ptr<plat::TcpConnection> Socket)
    : plat::Thread(true), socket_(std::move(Socket)) {
    AdresseClientFlux = socket_->PeerAddress();
    connexions.Inscrit(this);
}

TH_WebMjpegCnx::~TH_WebMjpegCnx() {
    --TH_WebMjpeg::NbConnexions;
    connexions.Retire(this);
}

void TH_WebMjpegCnx::Arrete() {
    Terminate();
    socket_->Shutdown();
}

void TH_WebMjpegCnx::Execute() {
    try {
        Traite();
    } catch (const std::exception& e) {
        EcritLogWebMjpeg(std::string("Exception : ") + e.what());
    }
    LibereSlotFlux();
    connexions.Ferme([this] { socket_->Close(); });
    WaitTerminatedOrStop(ArretDemande, 250);
}

void TH_WebMjpegCnx::Traite() {
    char tampon[TailleRequete + 1] = {};
    const int r = socket_->ReadWithTimeout(tampon, TailleRequete, AttenteRequete);
    if (r <= 0) return;
    RequeteFlux.assign(tampon, strnlen(tampon, static_cast<size_t>(r)));
    {
        std::lock_guard<std::mutex> g(verrouEtat);
        if (repetition.Repetee(AdresseClientFlux, RequeteFlux, plat::GetClock().EpochSeconds())) return;
        derniereAdresse = AdresseClientFlux.substr(0, 20);
    }
    IdLogFlux = TireIdLog();
    const char* champs = nullptr;
    const CommandeFlux commande = TrouveCommande(RequeteFlux.c_str(), &champs);
    if (commande == CommandeFlux::Aucune) return;
    EcritLogWebMjpeg(AdresseClientFlux + " " + PremiereLigne(RequeteFlux));
    auto impulsion = [this] {
        // Stops the older streams of the same address.
        ArreteFluxDe(AdresseClientFlux);
        WaitTerminatedOrStop(ArretDemande, 1000);
        ArretFluxWeb = 0;
        impulsions_ = ImpulsionsDe(AdresseClientFlux);
    };
    switch (commande) {
    case CommandeFlux::MjpegNumero:
    case CommandeFlux::MjpegNom:
        impulsion();
        DiffuseMjpeg(commande, champs);
        break;
    case CommandeFlux::H264Numero:
    case CommandeFlux::H264Nom:
        impulsion();
        DiffuseH264(commande, champs);
        break;
    case CommandeFlux::Instantane: EnvoieInstantane(champs); break;
    case CommandeFlux::Zoom:
    case CommandeFlux::Centrage:
    case CommandeFlux::Preset: CommandePtz(commande, champs); break;
    case CommandeFlux::Sortie: CommandeSortieWeb(champs); break;
    case CommandeFlux::CaisseNumero:
    case CommandeFlux::CaisseNom: CommandeCaisseWeb(commande, champs); break;
    case CommandeFlux::MagnetoNumero:
    case CommandeFlux::MagnetoNom:
        ArretFluxWeb = 0;
        if (!ConvertitMinuteWeb(commande, champs)) NoteMagnetoSansFilm(PremiereLigne(RequeteFlux));
        break;
    case CommandeFlux::Stop:
        ArreteFluxDe(AdresseClientFlux);
        Envoie(ReponseStop, std::strlen(ReponseStop));
        break;
    default: break;
    }
}

bool TH_WebMjpegCnx::Envoie(const void* Donnees, size_t Lg) { return socket_->WriteAll(Donnees, Lg, AttenteEnvoi); }

bool TH_WebMjpegCnx::ArretPourMoi() const {
    return (ArretFluxWeb && DerniereAdresseWeb() == AdresseClientFlux) || ImpulsionsDe(AdresseClientFlux) != impulsions_;
}

bool TH_WebMjpegCnx::PeerParti() {
    // A viewer sends nothing once streaming: a readable socket is its close.
    char octet[256];
    const int r = socket_->ReadWithTimeout(octet, sizeof octet, 0);
    return r == 0 || r == -1;
}

bool TH_WebMjpegCnx::HoraireEchoue(int32_t Tour) const { return Tour % 51 == 0 && HoraireFerme(); }

bool TH_WebMjpegCnx::HoraireFerme() const {
    if (IdentiteFlux.TousUtilisateurs || IdentiteFlux.SansFichier) return false;
    // A camera found by its name carries no user record: nothing to test.
    if (IdentiteFlux.Fiche.NomUtilisateur().empty()) return false;
    return !HoraireAutorise(IdentiteFlux.Fiche);
}

void TH_WebMjpegCnx::EcritLogWebMjpeg(const std::string& Texte) const {
    char date[20];
    FormateHorodatage(date, plat::GetClock().Now());
    char id[16];
    plat::FormatInto(id, "%d", IdLogFlux);
    const std::string chemin = CheminDonnees("webmjpeg.log");
    const std::string temporaire = CheminDonnees("webmjpeg.tmp");
    AjouteLogTournant(chemin.c_str(), temporaire.c_str(),
                      std::string("\r\n") + date + " (" + id + ") : " + Texte + "\r\n");
}

int32_t TH_WebMjpegCnx::PositionParNumero(int32_t Numero, const std::string& Utilisateur, UsageFluxWeb Usage,
                                          GenreDroitWeb Droit) {
    IdentiteFlux = IdentifieRequeteWeb(Utilisateur, RequeteFlux.c_str(), AdresseClientFlux);
    const bool lues = plat::FileExists(CheminDonnees(FicheCamera::NomFichier));
    const std::vector<FicheCamera> cameras = lues ? LitFiches<FicheCamera>() : std::vector<FicheCamera>{};
    return PositionFluxWeb(IdentiteFlux, Numero, cameras, lues, FormesTable(), Usage, Droit);
}

int32_t TH_WebMjpegCnx::EnvoieImageFichier(const char* Nom, bool Entete) {
    auto image = plat::ReadWholeFile(std::string(DossierWeb) + "/" + Nom);
    if (!image) return 0;
    if (image->size() > TailleBufferFlux) image->resize(TailleBufferFlux);
    if (Entete && !Envoie(EntetePartieJpeg(static_cast<int32_t>(image->size())))) return -1;
    return Envoie(*image) ? 0 : -1;
}

bool TH_WebMjpegCnx::TrouveCamera(CommandeFlux Commande, const char* Champs, UsageFluxWeb Usage, int32_t& Numero,
                                  std::string& Mode) {
    ChampsFlux champs(Champs);
    std::string camera, utilisateur;
    if (!champs.Lit(camera, 30) || !champs.Lit(Mode, 30) || !champs.Lit(utilisateur, 50)) return false;
    PositionFlux = 0;
    if (Commande == CommandeFlux::MjpegNom || Commande == CommandeFlux::H264Nom) {
        // Named cameras are the web pages' own: they sign in by page.
        Numero = 1;
        const int32_t p = FluxParNom(DecodeNomCamera(camera), Usage);
        PositionFlux = PermisParNom(utilisateur, p, GenreDroitWeb::Visu) ? p : 0;
        if (IdentiteFlux.Acceptee && !Flux(p)) Numero = 0;
        return true;
    }
    Numero = NombreFlux(camera);
    if (Numero < 1 || Numero > NbMaxFlux) return true;
    PositionFlux = PositionParNumero(Numero, utilisateur, Usage, GenreDroitWeb::Visu);
    if (PositionFlux == 0) EcritLogWebMjpeg("Refus");
    return true;
}

bool TH_WebMjpegCnx::PrendSlot(int32_t Mode, bool Decode) {
    TH_RecupVideo* f = Flux(PositionFlux);
    if (!f) return false;
    PriseVerrouCamera verrou(PositionFlux - 1);
    if (!verrou.Tenu()) return false;
    for (int32_t s = 0; s < NbSlotsClients; ++s) {
        if (!f->SlotClientLibre[s]) continue;
        f->SlotClientLibre[s] = 0;
        SlotFlux = s;
        f->IndexSlotClient[s] = s;
        f->SlotClientLocal[s] = 0;
        f->SlotClientDecode[s] = Decode ? 1 : 0;
        f->EchelleSlotClient[s] = (Mode == 1 || OptionImageClient1) ? 1 : OptionImageClient4 ? 4 : 16;
        return true;
    }
    EcritLogWebMjpeg("Plus de slot");
    return false;
}

void TH_WebMjpegCnx::LibereSlotFlux() {
    TH_RecupVideo* f = Flux(PositionFlux);
    if (!f || SlotFlux < 0 || SlotFlux >= NbSlotsClients) return;
    PriseVerrouCamera verrou(PositionFlux - 1);
    if (!verrou.Tenu()) return;
    f->SlotClientLibre[SlotFlux] = 1;
    SlotFlux = -1;
}

void TH_WebMjpegCnx::ReserveAnalyseFlux() {
    TH_RecupVideo* f = Flux(PositionFlux);
    if (!f) return;
    const int32_t indice = PositionFlux - 1;
    const int32_t numero = f->NumeroCamera;
    TH_analyse* trouve = nullptr;
    {
        PriseVerrou general(VerrouilleGeneral, DeverrouilleGeneral);
        if (!general.Tenu()) return;
        const int32_t n = std::min<int32_t>(NbAnalyses, NbMaxAnalysesConfig);
        for (int32_t a = 0; a < n && !trouve; ++a)
            if (TableAnalyses[a] && TableAnalyses[a]->NumeroCamera == numero) trouve = TableAnalyses[a];
        if (!trouve && n < NbMaxAnalysesConfig) {
            auto* analyse = new TH_analyse(true, 0, numero, n, indice);
            analyse->AnalyseADemande = 1;
            TableAnalyses[n] = analyse;
            NbAnalyses = n + 1;
            analyse->Start();
            EcritLogWebMjpeg("Lance Analyse");
            return;
        }
    }
    if (!trouve) {
        EcritLogWebMjpeg("A donf !!!");
        return;
    }
    // The camera's analyser is shared: it starts again from its next
    // picture; the pauses let it finish its current turn.
    WaitTerminatedOrStop(ArretDemande, 100);
    {
        PriseVerrou general(VerrouilleGeneral, DeverrouilleGeneral);
        if (general.Tenu()) trouve->Reinitialise();
    }
    WaitTerminatedOrStop(ArretDemande, 100);
    {
        PriseVerrouCamera verrou(indice);
        if (verrou.Tenu()) {
            trouve->IndiceCamera = indice;
            trouve->ImagePrete = 0;
            trouve->TailleImagePubliee = 0;
        }
    }
    WaitTerminatedOrStop(ArretDemande, 100);
    EcritLogWebMjpeg("Réinit Analyse"_cp);
}

void TH_WebMjpegCnx::DiffuseMjpeg(CommandeFlux Commande, const char* Champs) {
    int32_t numero = 0;
    std::string mode;
    if (!TrouveCamera(Commande, Champs, UsageFluxWeb::Live, numero, mode)) return;
    if (numero < 1 || numero > NbMaxFlux) {
        EnvoieImageFichier(ImageLogo, false);
        WaitTerminatedOrStop(ArretDemande, 1000);
        return;
    }
    bool sansImage = PositionFlux == 0;
    if (!sansImage) {
        sansImage = !PrendSlot(NombreFlux(mode), true);
        if (!sansImage) ReserveAnalyseFlux();
    }
    if (!sansImage) {
        if (ArretPourMoi()) return;
        if (LienCaisse(*Flux(PositionFlux))) WaitTerminatedOrStop(ArretDemande, 1000);
    }
    if (!Envoie(EnteteFluxWeb())) return;
    TH_RecupVideo* f = Flux(PositionFlux);
    const int32_t indice = PositionFlux - 1;
    // A viewer shown the logo takes no part in the cutting.
    const bool partage = f && !sansImage;
    if (partage) ImagesDe(indice).Entre(*f, indice);
    for (int32_t tour = 1; !Terminated() && !ArretDemande; ++tour) {
        if (PeerParti()) break;
        if (HoraireEchoue(tour)) sansImage = true;
        if (sansImage || !f) {
            if (EnvoieImageFichier(ImageLogo, true) < 0) break;
            WaitTerminatedOrStop(ArretDemande, 1000);
            continue;
        }
        if (f->CameraEnDefaut) {
            EnvoieImageFichier(ImageDefaut, true);
            WaitTerminatedOrStop(ArretDemande, 1000);
            break;
        }
        if (!SuitImages(indice, *f)) break;
        // The camera's fault ends the stream at the next turn; otherwise
        // the hours closed.
        if (!f->CameraEnDefaut) sansImage = true;
    }
    if (partage) ImagesDe(indice).Sort();
}

bool TH_WebMjpegCnx::SuitImages(int32_t Indice, const TH_RecupVideo& Source) {
    ImagesPartagees& images = ImagesDe(Indice);
    auto moi = std::make_shared<SpectateurJpeg>(*socket_, *this);
    images.Inscrit(moi);
    bool suite = false;
    // Woken by a failed write, the stop, the peer's close (Arrete) or the
    // bound, which lets the fault, the hours and a silent close be seen.
    while (!WaitTerminatedOrStop(ArretDemande, AttenteSpectateur)) {
        if (images.Fini(*moi) || PeerParti()) break;
        if (Source.CameraEnDefaut || HoraireFerme()) {
            suite = true;
            break;
        }
    }
    std::shared_ptr<const PartieJpeg> partie;
    size_t envoye = 0;
    images.Quitte(moi, partie, envoye);
    // A part begun goes out whole before anything else.
    if (suite && partie && envoye > 0 && !Envoie(partie->Octets.data() + envoye, partie->Octets.size() - envoye))
        return false;
    return suite;
}

void TH_WebMjpegCnx::DiffuseH264(CommandeFlux Commande, const char* Champs) {
    int32_t numero = 0;
    std::string mode;
    if (!TrouveCamera(Commande, Champs, UsageFluxWeb::H264, numero, mode)) return;
    bool sansImage = PositionFlux == 0;
    if (!sansImage) sansImage = !PrendSlot(NombreFlux(mode), false);
    if (!sansImage) {
        if (ArretPourMoi()) return;
        if (LienCaisse(*Flux(PositionFlux))) WaitTerminatedOrStop(ArretDemande, 1000);
    }
    if (!Envoie(EnteteFluxWeb())) return;
    TH_RecupVideo* f = Flux(PositionFlux);
    const int32_t indice = PositionFlux - 1;
    if (f) InscritSpectateur(indice, this);
    TamponFlux tampon(TailleBufferFlux);
    int32_t dernier = -1;
    for (int32_t tour = 1; !Terminated() && !ArretDemande && !ArretPourMoi(); ++tour) {
        if (PeerParti()) break;
        if (HoraireEchoue(tour)) sansImage = true;
        if (sansImage || !f) {
            WaitTerminatedOrStop(ArretDemande, 1000);
            break;
        }
        if (f->CameraEnDefaut) {
            EnvoieImageFichier(ImageDefaut, true);
            WaitTerminatedOrStop(ArretDemande, 1000);
            break;
        }
        {
            PriseVerrouCamera verrou(indice);
            if (verrou.Tenu()) {
                const int32_t compteur = f->CompteurImage.load();
                if (compteur != dernier && !f->CameraEnDefaut) {
                    dernier = compteur;
                    tampon.Ajoute(f->BufferImage, f->LgImage, compteur, static_cast<size_t>(f->TailleBufferFlux));
                }
            }
        }
        bool envoye = false;
        while (tampon.CaleH264()) {
            const size_t partie = tampon.PartieH264();
            if (partie == 0) break;
            if (!Envoie(EntetePartieH264(static_cast<int32_t>(partie))) || !Envoie(tampon.Donnees(), partie)) {
                if (f) RetireSpectateur(indice, this);
                return;
            }
            tampon.Retire(partie);
            envoye = true;
        }
        if (!envoye) WaitTerminatedOrStop(ArretDemande, AttenteH264);
    }
    if (f) RetireSpectateur(indice, this);
}

void TH_WebMjpegCnx::EnvoieInstantane(const char* Champs) {
    ChampsFlux champs(Champs);
    std::string camera, compte, utilisateur;
    if (!champs.Lit(camera, 30) || !champs.Lit(compte, 30) || !champs.Lit(utilisateur, 50)) return;
    const int32_t numero = NombreFlux(camera);
    if (numero < 1 || numero > NbCameras) return;
    bool echec = true;
    PositionFlux = PositionParNumero(numero, utilisateur, UsageFluxWeb::Live, GenreDroitWeb::Visu);
    if (PositionFlux > 0 && PrendSlot(0, true)) {
        ReserveAnalyseFlux();
        echec = false;
    }
    TH_RecupVideo* f = Flux(PositionFlux);
    std::vector<uint8_t> bmp;
    const int64_t abandon = plat::NowMs() + AbandonInstantaneMs;
    while (!Terminated() && !ArretDemande) {
        if (echec || !f || plat::NowMs() >= abandon) {
            EnvoieImageFichier(ImageSansVideo, true);
            return;
        }
        if (f->CameraEnDefaut) {
            EnvoieImageFichier(ImageDefaut, true);
            return;
        }
        TH_analyse* analyse = nullptr;
        {
            PriseVerrou general(VerrouilleGeneral, DeverrouilleGeneral);
            const int32_t n = std::min<int32_t>(NbAnalyses, NbMaxAnalysesConfig);
            for (int32_t a = 0; general.Tenu() && a < n && !analyse; ++a)
                if (TableAnalyses[a] && TableAnalyses[a]->NumeroCamera == f->NumeroCamera) analyse = TableAnalyses[a];
        }
        if (analyse) {
            PriseVerrouCamera verrou(PositionFlux - 1);
            const int32_t taille = analyse->TailleImagePubliee;
            if (verrou.Tenu() && analyse->ImagePrete && taille >= 55 && taille <= static_cast<int32_t>(TailleBufferBmp) &&
                analyse->ImagePubliee) {
                bmp.assign(analyse->ImagePubliee, analyse->ImagePubliee + taille);
                analyse->ImagePrete = 0;
            }
        }
        if (!bmp.empty()) break;
        WaitTerminatedOrStop(ArretDemande, AttenteInstantane);
    }
    if (bmp.empty()) return;
    std::vector<uint8_t> jpeg(TailleBufferFlux);
    int32_t lg = 0;
    const bool code = EncodeJpegBmp(bmp.data(), static_cast<int32_t>(bmp.size()), 50, jpeg.data(), &lg,
                                    static_cast<int32_t>(jpeg.size())) == 0 &&
                      lg > 0;
    if (!Envoie(ReponseInstantane, std::strlen(ReponseInstantane))) return;
    if (code) Envoie(jpeg.data(), static_cast<size_t>(lg));
    WaitTerminatedOrStop(ArretDemande, PauseImage);
}

void TH_WebMjpegCnx::CommandePtz(CommandeFlux Commande, const char* Champs) {
    const bool centrage = Commande == CommandeFlux::Centrage;
    if (centrage) EcritLogWebMjpeg("Commane PTZ ...");
    ChampsFlux champs(Champs);
    std::string camera, preset, sens, utilisateur;
    if (!champs.Lit(camera, 30)) {
        if (centrage) EcritLogWebMjpeg("Erreur 1");
        return;
    }
    if (Commande == CommandeFlux::Preset && !champs.Lit(preset, 30)) return;
    const bool sensLu = champs.Lit(sens, 30);
    const char lettre = sens.empty() ? '\0' : sens[0];
    const char* permises = Commande == CommandeFlux::Zoom ? "PM" : centrage ? "GDHB" : "G";
    if (!sensLu || !lettre || !std::strchr(permises, lettre)) {
        if (centrage) EcritLogWebMjpeg("Erreur 2");
        return;
    }
    champs.Lit(utilisateur, 20); // optional: empty without its separator
    const int32_t position =
        PositionParNumero(NombreFlux(camera), utilisateur, UsageFluxWeb::Lecture, GenreDroitWeb::Magneto);
    TH_RecupVideo* f = Flux(position);
    if (!f) {
        if (centrage) EcritLogWebMjpeg("Erreur 3");
        return;
    }
    {
        PriseVerrouCamera verrou(position - 1);
        if (!verrou.Tenu()) return;
        switch (Commande) {
        case CommandeFlux::Zoom: (lettre == 'P' ? f->DemandeZoomPlus : f->DemandeZoomMoins) = 1; break;
        case CommandeFlux::Centrage: {
            // A point a quarter of the picture from the centre.
            const int32_t x = 50 + (lettre == 'G' ? -25 : lettre == 'D' ? 25 : 0);
            const int32_t y = 50 + (lettre == 'H' ? -25 : lettre == 'B' ? 25 : 0);
            f->PtzLargeur = 100;
            f->PtzHauteur = 100;
            f->PtzX = x;
            f->PtzY = y;
            f->DemandeCentrage = 1;
            break;
        }
        default:
            f->NumeroPreset = NombreFlux(preset) - 1;
            f->DureePreset = 0;
            f->DemandeAllerPreset = 1;
            break;
        }
    }
    if (centrage) {
        char texte[80];
        plat::FormatInto(texte, "OK (%d) : %d %d %d %d", position - 1, f->PtzX.load(), f->PtzY.load(),
                         f->PtzHauteur.load(), f->PtzLargeur.load());
        EcritLogWebMjpeg(texte);
    }
    Envoie(ReponsePtz, std::strlen(ReponsePtz));
}

namespace {

// Output n of the list of outputs (the outputs of each device record in
// file order): its device record and its point number on it.
bool TrouveSortie(int32_t Numero, FichePeripherique& Fiche, int32_t& Point) {
    if (Numero < 1 || Numero > NbMaxEtatsIO) return false;
    LecteurFiches lecteur(CheminDonnees(FichePeripherique::NomFichier), FichePeripherique::Taille);
    int32_t vues = 0;
    while (lecteur.Suivante(Fiche.octets)) {
        const int32_t n = std::max<int32_t>(Fiche.NbSorties(), 0);
        if (Numero <= vues + n) {
            Point = Numero - vues;
            return true;
        }
        vues += n;
    }
    return false;
}

// The stream whose output port a camera device drives.
int32_t FluxDeSortie(int32_t NumeroCamera) {
    const int32_t n = NbCameras;
    for (int32_t i = 0; i < n && i < NbMaxFlux; ++i) {
        const TH_RecupVideo* f = TableCameras[i];
        if (f && f->NumeroCamera == NumeroCamera &&
            ((!f->AvecFluxVisu && f->RoleFlux == 1) || (f->AvecFluxVisu && f->RoleFlux == 2)))
            return i + 1;
    }
    return 0;
}

// Toggles the state of output entry i under the general lock: the new state,
// -1 without the lock.
int32_t BasculeEtatSortie(int32_t i) {
    PriseVerrou general(VerrouilleGeneral, DeverrouilleGeneral);
    if (!general.Tenu()) return -1;
    EtatsSorties[i] = EtatsSorties[i] ? 0 : 1;
    return EtatsSorties[i];
}

} // namespace

void TH_WebMjpegCnx::CommandeSortieWeb(const char* Champs) {
    ChampsFlux champs(Champs);
    std::string saute, numero;
    if (!champs.Lit(saute, 30) || !champs.Lit(numero, 30)) return;
    const int32_t n = NombreFlux(numero);
    auto tampon = std::make_unique<FichePeripherique>(); // 27 kB: not on the stack
    FichePeripherique& fiche = *tampon;
    int32_t point = 0;
    if (!TrouveSortie(n, fiche, point)) return;
    // No user field: the caller is who its credentials or its page say.
    std::string utilisateur, motDePasse;
    if (!LitBasic(RequeteFlux.c_str(), utilisateur, motDePasse)) utilisateur = UtilisateurSessionPage(AdresseClientFlux);
    IdentiteFlux = IdentifieRequeteWeb(utilisateur, RequeteFlux.c_str(), AdresseClientFlux);
    const int32_t type = fiche.TypePeripherique();
    auto permis = [&](int32_t camera) {
        if (!IdentiteFlux.Acceptee) return false;
        if (IdentiteFlux.SansFichier || IdentiteFlux.TousUtilisateurs) return true;
        if (camera) return DroitWeb(IdentiteFlux.Fiche, camera, GenreDroitWeb::Ptz);
        for (int i = 0; i < 100; ++i)
            if (IdentiteFlux.Fiche.DroitsCameras(i).NumeroCamera() && IdentiteFlux.Fiche.DroitsCameras(i).DroitPtz())
                return true;
        return false;
    };
    if (type >= 0 && type <= 3) {
        if (!permis(0)) return EcritLogWebMjpeg("Refus");
        const int32_t etat = BasculeEtatSortie(n - 1);
        if (etat < 0) return;
        const char trame[5] = {0x23, static_cast<char>(point & 0xFF), static_cast<char>(etat), 0x00, 0x25};
        plat::SendUdpText(std::string(fiche.AdressePeripherique()), 51, std::string(trame, sizeof trame));
        return;
    }
    if (type != 4 && type != 6 && type != 7) return;
    const int32_t position = FluxDeSortie(fiche.IdCameraLiee());
    TH_RecupVideo* f = Flux(position);
    if (!f) return;
    if (!permis(fiche.IdCameraLiee())) return EcritLogWebMjpeg("Refus");
    const int32_t etat = BasculeEtatSortie(n - 1);
    if (etat < 0) return;
    PriseVerrouCamera verrou(position - 1);
    if (!verrou.Tenu()) return;
    if (type == 6) {
        f->EtatProjecteur = etat;
        f->DemandeProjecteur = 1;
    } else if (type == 4) {
        f->NumSortieAxis = point;
        f->EtatSortieAxis = etat;
        f->DemandeSortieAxis = 1;
    } else {
        f->NumSortieQor = point;
        f->EtatSortieQor = etat;
        f->DemandeSortieQor = 1;
    }
}

namespace {

// The stream a recorded minute is read from, by the camera's name.
int32_t FluxLectureParNom(const std::string& Nom) {
    int32_t choisi = 0;
    const int32_t n = NbCameras;
    for (int32_t i = 0; i < n && i < NbMaxFlux; ++i) {
        const TH_RecupVideo* f = TableCameras[i];
        if (!f || Nom != f->NomCamera || f->RoleFlux == 3 || (f->AvecFluxVisu && f->RoleFlux != 2)) continue;
        choisi = i + 1;
        if (f->RoleFlux == 2) break;
    }
    return choisi;
}

// Offset of the first picture of a minute's stream, -1 when none.
int64_t PremiereImage(const std::string& o, int32_t Codec) {
    const auto* p = reinterpret_cast<const uint8_t*>(o.data());
    for (size_t i = TailleEnteteMinute; i + 7 < o.size(); ++i) {
        if (Codec == 1) {
            if (p[i] == 0xFF && p[i + 1] == 0xD8) return static_cast<int64_t>(i);
        } else if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            if (Codec == 0 && p[i + 3] == 0xB0) return static_cast<int64_t>(i);
            if (Codec == 2 && ((p[i + 3] & 0x1F) == 7 || p[i + 3] == 0x65))
                return static_cast<int64_t>(i > 0 && p[i - 1] == 0 ? i - 1 : i);
        }
    }
    return -1;
}

// ffmpeg may take this long for one minute before it is ended.
constexpr int AttenteConversion = 60000;

} // namespace

bool TH_WebMjpegCnx::PermisParNom(const std::string& Utilisateur, int32_t Position, GenreDroitWeb Droit) {
    IdentiteFlux = IdentifieRequeteWeb(Utilisateur, RequeteFlux.c_str(), AdresseClientFlux);
    if (!IdentiteFlux.Acceptee) return false;
    if (IdentiteFlux.TousUtilisateurs || IdentiteFlux.SansFichier) return true;
    const TH_RecupVideo* f = Flux(Position);
    return f && DroitWeb(IdentiteFlux.Fiche, f->NumeroCamera, Droit);
}

bool TH_WebMjpegCnx::ConvertitMinuteWeb(CommandeFlux Commande, const char* Champs) {
    const std::string sortie = std::string(DossierWeb) + "/tmp.mp4";
    EcritLogWebMjpeg(PremiereLigne(RequeteFlux));
    if (ReglagesCharges.ProtectionFilms()) return false;
    ChampsFlux champs(Champs);
    std::string camera, date, heureMinute, utilisateur;
    if (!champs.Lit(camera, 30) || !champs.Lit(date, 30) || !champs.Lit(heureMinute, 30)) return false;
    champs.Lit(utilisateur, 50);
    const bool parNom = Commande == CommandeFlux::MagnetoNom;
    int32_t position = parNom ? FluxLectureParNom(DecodeNomCamera(camera)) : NombreFlux(camera);
    EcritLogWebMjpeg("Caméra "_cp + std::to_string(position));
    if (position < 1 || position > NbCameras) return false;
    int jour = 0, mois = 0, annee = 0;
    if (std::sscanf(date.c_str(), "%d/%d/%d", &jour, &mois, &annee) != 3) return false;
    const size_t deux = heureMinute.find(':');
    const int heure = NombreFlux(heureMinute.substr(0, deux));
    const int minute = deux == std::string::npos ? -1 : NombreFlux(heureMinute.substr(deux + 1));
    if (annee < 1970 || annee > 9999 || mois < 1 || mois > 12 || jour < 1 || jour > JoursDuMois(annee, mois) ||
        heure > 23 || minute < 0 || minute > 59)
        return false;
    // The film is one file every browser's player shares: only a user with
    // the playback right on the camera replaces it, by name as by number.
    const int32_t numero = position;
    if (parNom) {
        if (!PermisParNom(utilisateur, position, GenreDroitWeb::Magneto)) position = 0;
    } else {
        position = PositionParNumero(numero, utilisateur, UsageFluxWeb::Lecture, GenreDroitWeb::Magneto);
    }
    if (position < 1) {
        EcritLogWebMjpeg("NO VIDEO (" + std::to_string(numero) + "->" + std::to_string(position) + ")");
        return false;
    }
    TH_RecupVideo* f = Flux(position);
    if (!f) return false;
    // Tested and set at once: two requests never convert together.
    uint8_t libre = 0;
    if (!ConversionWebEnCours.compare_exchange_strong(libre, 1)) return false;
    struct Fin {
        ~Fin() { ConversionWebEnCours = 0; }
    } fin;
    char nom[21], detail[21];
    plat::FormatInto(nom, "%.20s", f->NomCamera);
    plat::FormatInto(detail, "%.20s", AdresseClientFlux.c_str());
    EcritHistorique("Connexion WEB (magnéto)"_cp, 'E', utilisateur.substr(0, 20).c_str(), 0, nom, detail);
    DateMinuteEnreg quand = {static_cast<uint16_t>(annee), static_cast<uint16_t>(mois), static_cast<uint16_t>(jour),
                             static_cast<uint16_t>(heure), static_cast<uint16_t>(minute)};
    const char* extension = f->Codec == 2 && f->EnregistreFluxH264 ? "364" : ExtensionMinute(f->Codec, f->RoleFlux);
    char minuteChemin[TailleCheminMinute], heureDossier[TailleCheminMinute];
    CheminMinute(minuteChemin, sizeof minuteChemin, f->DossierCamera, quand, extension);
    DossierHeure(heureDossier, sizeof heureDossier, f->DossierCamera, quand);
    EcritLogWebMjpeg(minuteChemin);
    auto octets = plat::ReadWholeFile(minuteChemin);
    if (!octets || octets->size() < TailleEnteteMinute) return false;
    const int64_t debut = PremiereImage(*octets, f->Codec);
    const uint32_t images = LitEntier32(reinterpret_cast<const uint8_t*>(octets->data()));
    const uint32_t duree = LitEntier32(reinterpret_cast<const uint8_t*>(octets->data()) + 4);
    if (debut < 0 || images == 0 || duree == 0) return false;
    // The minute's own rate, as a fraction: a whole number of pictures a
    // second would make a minute of 9.98 pictures a second last 66 s, and
    // refuse one of less than one a second.
    const std::string cadence = std::to_string(static_cast<uint64_t>(images) * 1000) + "/" + std::to_string(duree);
    const std::string temporaire = std::string(heureDossier) + "/tmp.264";
    if (!plat::ReplaceFileAtomically(temporaire, octets->substr(static_cast<size_t>(debut)))) return false;
    octets.reset();
    // The film being watched stays until the new one is whole: ffmpeg
    // writes beside it, and only a film it finished replaces it, in one
    // rename. A minute still being written, or a failed conversion, leaves
    // the last film as it was.
    const std::string aCote = sortie + ".conversion";
    plat::DeleteNoFollow(aCote);
    std::vector<std::string> arguments = {"-nostdin", "-y", "-loglevel", "error", "-r", cadence};
    if (f->Codec == 1) arguments.insert(arguments.end(), {"-f", "mjpeg"});
    if (f->Codec == 0) arguments.insert(arguments.end(), {"-f", "mpeg4"});
    if (f->Codec == 2) arguments.insert(arguments.end(), {"-f", "h264"});
    // The index goes before the pictures, so a player reads it with the
    // first bytes and seeks at once through byte ranges.
    arguments.insert(arguments.end(),
                     {"-i", temporaire, "-vcodec", "copy", "-movflags", "+faststart", "-f", "mp4", aCote});
    auto ffmpeg = plat::Process::Start(plat::FindOnPath("ffmpeg"), arguments);
    bool faite = false;
    if (ffmpeg) {
        faite = ffmpeg->WaitFor(AttenteConversion) && ffmpeg->ExitCode() == 0;
        if (!faite && ffmpeg->Running()) {
            ffmpeg->Kill();
            ffmpeg->WaitFor(5000);
        }
    }
    faite = faite && plat::FileSize(aCote) > 0 && plat::MoveOver(aCote, sortie);
    plat::DeleteNoFollow(aCote);
    plat::DeleteNoFollow(temporaire);
    return faite;
}

std::string DessineTicket(const std::string& Texte) {
    plat::Canvas toile(320, 240);
    size_t debut = 0;
    for (int ligne = 0;; ++ligne) {
        const size_t fin = Texte.find("\r\n", debut);
        const std::string texte = Texte.substr(debut, fin == std::string::npos ? std::string::npos : fin - debut);
        if (!texte.empty()) toile.TextOut(10, 15 * ligne + 5, texte.substr(0, 300), {0, 0, 0});
        if (fin == std::string::npos) break;
        debut = fin + 2;
    }
    const std::string bmp = toile.Bmp();
    std::string jpeg(TailleBufferFlux, '\0');
    int32_t lg = 0;
    if (EncodeJpegBmp(reinterpret_cast<const uint8_t*>(bmp.data()), static_cast<int32_t>(bmp.size()), 50,
                      reinterpret_cast<uint8_t*>(jpeg.data()), &lg, static_cast<int32_t>(jpeg.size())) != 0 ||
        lg <= 0)
        return {};
    jpeg.resize(static_cast<size_t>(lg));
    return jpeg;
}

bool TH_WebMjpegCnx::CameraSansSpectateur() const {
    const TH_RecupVideo* f = Flux(PositionFlux);
    if (!f) return true;
    PriseVerrouCamera verrou(PositionFlux - 1);
    for (const auto& s : f->SlotClientLibre)
        if (!s) return false;
    return true;
}

void TH_WebMjpegCnx::CommandeCaisseWeb(CommandeFlux Commande, const char* Champs) {
    ChampsFlux champs(Champs);
    std::string camera, utilisateur;
    if (!champs.Lit(camera, 20) || !champs.Lit(utilisateur, 50)) return;
    if (Commande == CommandeFlux::CaisseNom) {
        // By name as by number, only for a user who may watch the camera.
        const int32_t p = FluxParNom(DecodeNomCamera(camera), UsageFluxWeb::Live);
        PositionFlux = PermisParNom(utilisateur, p, GenreDroitWeb::Visu) ? p : 0;
    } else {
        const int32_t numero = NombreFlux(camera);
        if (numero < 1 || numero > NbCameras) return;
        PositionFlux = PositionParNumero(numero, utilisateur, UsageFluxWeb::Live, GenreDroitWeb::Visu);
    }
    const TH_RecupVideo* f = Flux(PositionFlux);
    if (!f) return;
    if (!LienCaisse(*f)) {
        if (auto gif = plat::ReadWholeFile(std::string(DossierWeb) + "/noticket.gif"))
            Envoie(gif->substr(0, TailleBufferFlux));
        return;
    }
    int32_t caisse = -1, genre = -1;
    for (const FicheCaisse& c : LitFiches<FicheCaisse>()) {
        const int32_t n = std::min<int32_t>(c.NbCamerasCaisse(), 10);
        for (int32_t i = 0; i < n; ++i)
            if (c.CamerasCaisse(i) == f->NumeroCamera) {
                caisse = c.NumeroCaisse();
                genre = c.TypeCaisse();
            }
    }
    const int64_t debut = plat::NowMs();
    bool enteteEnvoye = false;
    if (!SlotCaisse(caisse)) {
        // No register to show: the logo while the camera has viewers.
        while (!Terminated() && !ArretDemande) {
            WaitTerminatedOrStop(ArretDemande, 100);
            if (plat::NowMs() - debut < 1000) continue;
            if (CameraSansSpectateur()) return;
            if (!enteteEnvoye && !Envoie(EnteteFluxWeb())) return;
            enteteEnvoye = true;
            if (EnvoieImageFichier(ImageLogo, true) < 0) return;
        }
        return;
    }
    if (genre < 0 || genre > 2) return;
    int64_t rafraichi = debut;
    bool premier = true;
    while (!Terminated() && !ArretDemande) {
        std::string texte;
        bool rafraichir = false;
        {
            PriseVerrou annexes(VerrouilleAnnexes, DeverrouilleAnnexes);
            FicheTexteCaisse& t = *SlotCaisse(caisse);
            const int64_t maintenant = plat::NowMs();
            rafraichir = premier || maintenant - rafraichi > 1000 || (annexes.Tenu() && t.NouveauTicket);
            if (annexes.Tenu()) {
                t.NouveauTicket = 0;
                char tampon[2201];
                if (genre == 1)
                    plat::FormatInto(tampon, "%.100s\r\n\r\n%.800s\r\n\r\n%.100s", t.TitreTicketOmc, t.LignesTicketOmc,
                                     t.PiedTicketOmc);
                else
                    plat::FormatInto(tampon, "%.100s\r\n\r\n%.100s\r\n\r\n%.100s\r\n\r\n%.1000s", t.TitreTicket,
                                     t.UtilisateurTicket, t.LibelleTicket, t.LignesTicket);
                texte = tampon;
            }
        }
        if (!rafraichir) {
            if (plat::NowMs() - debut > 1000 && CameraSansSpectateur()) return;
            WaitTerminatedOrStop(ArretDemande, 100);
            continue;
        }
        premier = false;
        rafraichi = plat::NowMs();
        if (!enteteEnvoye && !Envoie(EnteteFluxWeb())) return;
        enteteEnvoye = true;
        std::replace(texte.begin(), texte.end(), '\x04', ' ');
        std::replace(texte.begin(), texte.end(), '\t', ' ');
        const std::string jpeg = DessineTicket(texte);
        if (!jpeg.empty() && (!Envoie(EntetePartieJpeg(static_cast<int32_t>(jpeg.size()))) || !Envoie(jpeg))) return;
        WaitTerminatedOrStop(ArretDemande, 100);
    }
}
