/*
 * Carries point-of-sale records from a TCP port to side files next to the cameras' current minutes
 * and to the viewing stations. A listener thread accepts connections, asks the shared connection
 * list for a place, and gives each admitted one to a thread that runs the feed's Sert(). Records
 * taken by Prend() gather in one buffer until Envoie() writes them stream by stream, relays them
 * by UDP and empties the buffer. The connection list is guarded by its own mutex, while a stream's
 * path and viewer slots are read under its camera lock. Shutdown has a fixed order: the listener
 * first, then its connections.
 */
#include "U_PointDeVente.h"

#include "U_EtatEnregistreur.h"
#include "U_Journal.h"
#include "U_Logs.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "platform/Clock.h"
#include "platform/File.h"
#include "platform/Text.h"

#include <cstring>
#include <random>

// Reading stops at the first character that is not a digit: "12;5" gives 12. "-7" gives -7 with
// Signe and 0 without it, because the sign then counts as a non-digit.
int32_t LitNombre(std::string_view Texte, bool Signe) {
    size_t i = 0;
    bool negatif = false;
    if (Signe && i < Texte.size() && (Texte[i] == '-' || Texte[i] == '+')) negatif = Texte[i++] == '-';
    // The sum is unsigned so that a number too long wraps modulo 2^32, where signed overflow would
    // be undefined: "4294967297" gives 1.
    uint32_t v = 0;
    for (; i < Texte.size() && Texte[i] >= '0' && Texte[i] <= '9'; ++i) v = v * 10u + static_cast<uint32_t>(Texte[i] - '0');
    if (negatif) v = 0u - v;
    return static_cast<int32_t>(v);
}

void CopieCoupee(char* Dest, std::string_view Source, size_t Max) {
    const size_t n = Source.size() < Max ? Source.size() : Max;
    // An empty view may hold a null pointer, which memcpy must not receive even for zero bytes.
    if (n) std::memcpy(Dest, Source.data(), n);
    Dest[n] = 0;
}

int32_t MsDepuisDebutMinute(const TH_RecupVideo& Flux) {
    // The same 32-bit millisecond clock as the minute writer's.
    const int32_t maintenant = static_cast<int32_t>(static_cast<uint32_t>(plat::NowMs()));
    // Subtracting as unsigned keeps the gap right when the 32-bit clock wraps: a start at -256 and
    // a present time of 256 give 512.
    const int32_t ecart = static_cast<int32_t>(static_cast<uint32_t>(maintenant) -
                                               static_cast<uint32_t>(Flux.HorlogeDebutMinute.load()));
    // The writer may open a new minute after the clock was read above, which makes the gap
    // negative. Returning 0 keeps a minus sign out of the six-digit field of the records.
    return ecart < 0 ? 0 : ecart;
}

namespace {

// The side file of the stream's current minute; false when it has no minute
// path. Chemin keeps its room from one call to the next.
bool CheminAnnexeFlux(TH_RecupVideo& Flux, const char* Extension, std::string& Chemin) {
    char video[sizeof Flux.CheminVideo];
    {
        // The writer renames the minute once a minute: copy it whole.
        PriseVerrouCamera verrou(Flux.IndiceCamera);
        std::memcpy(video, Flux.CheminVideo, sizeof video);
    }
    // The field may be full without a terminator, and strlen below needs one.
    video[sizeof video - 1] = 0;
    const size_t n = std::strlen(video);
    if (n < 5) return false;
    // The dot stays, so Extension comes without one: "/v/12.avi" with "txt" becomes "/v/12.txt".
    // The length check above keeps n - 3 from going below zero.
    Chemin.assign(video, n - 3);
    Chemin += Extension;
    return true;
}

} // namespace

bool AjouteAnnexe(TH_RecupVideo& Flux, const char* Extension, std::string_view Donnees, bool Horodate) {
    std::string chemin;
    if (!CheminAnnexeFlux(Flux, Extension, chemin)) return false;
    std::string enregistrement;
    if (Horodate) {
        char prefixe[40];
        // Six digits are a minimum width: 56 bytes at 1234 ms give "001234000056", and a larger
        // value would widen its field rather than be cut.
        plat::FormatInto(prefixe, "%06d%06d", MsDepuisDebutMinute(Flux), static_cast<int>(Donnees.size()));
        enregistrement = prefixe;
    }
    enregistrement.append(Donnees);
    auto f = plat::GetFileSystem().Open(chemin, plat::OpenMode::Append, 0666);
    return f && f->Append(enregistrement.data(), enregistrement.size());
}

// Empty places are skipped but still counted, so the index given to Action is the place in the
// table. No camera lock is taken here: an Action that needs one takes it itself.
void PourChaqueFlux(const std::function<void(int, TH_RecupVideo&)>& Action) {
    const int n = NbCameras.load();
    for (int i = 0; i < n && i < NbMaxFlux; ++i)
        if (TH_RecupVideo* f = TableCameras[i]) Action(i, *f);
}

namespace {

// The limit of five holds even if the stream's count says more, so the loop stays within the
// registers a stream can show.
bool MontreCaisse(const TH_RecupVideo& f, int32_t Numero) {
    for (int i = 0; i < f.NbCaissesCamera && i < 5; ++i)
        if (f.CaissesCamera[i] == Numero) return true;
    return false;
}

} // namespace

std::vector<std::string> AdressesVisualiseurs(const std::function<bool(int, TH_RecupVideo&)>& Retenu) {
    std::vector<std::string> adresses;
    AdressesVisualiseurs(Retenu, adresses);
    return adresses;
}

void AdressesVisualiseurs(const std::function<bool(int, TH_RecupVideo&)>& Retenu, std::vector<std::string>& adresses) {
    adresses.clear();
    PourChaqueFlux([&](int indice, TH_RecupVideo& f) {
        // The walk cannot be broken off, so once the list is full the remaining streams return
        // here, without a call to Retenu or a lock. Retenu runs before this stream's lock is
        // taken.
        if (adresses.size() >= MaxAdressesRelais || !Retenu(indice, f)) return;
        PriseVerrouCamera verrou(f.IndiceCamera);
        if (!verrou.Tenu()) return; // the slot table cannot be read
        for (int s = 0; s < NbSlotsClients && adresses.size() < MaxAdressesRelais; ++s) {
            if (f.SlotClientLibre[s]) continue;
            // A slot holds the place of its address in a second table, not the address itself, so
            // that place is checked before it is used as an index.
            const int32_t entree = f.IndexSlotClient[s];
            if (entree < 0 || entree >= NbSlotsClients) continue;
            // The length is bounded by the field, so an address that fills it without a terminator
            // is not read past its end.
            std::string a(f.AdresseSlotClient[entree], strnlen(f.AdresseSlotClient[entree], sizeof f.AdresseSlotClient[0]));
            bool deja = false;
            // A plain search is enough for a list that never exceeds MaxAdressesRelais entries.
            for (const auto& b : adresses) deja = deja || b == a;
            if (!deja) adresses.push_back(std::move(a));
        }
    });
}

namespace {

// The addresses that are ones, in order: a text that is not an address takes
// its place among the twenty and gets nothing, as a failed send.
void IpDesAdresses(const std::vector<std::string>& Adresses, std::vector<uint32_t>& Ip) {
    Ip.clear();
    for (const auto& a : Adresses) {
        uint32_t ip = 0;
        if (!a.empty() && plat::TextToIpv4(a, ip)) Ip.push_back(ip);
    }
}

int RelaieAdresses(plat::UdpSocket& Emetteur, const std::vector<std::string>& Adresses, std::string_view Datagramme,
                   std::vector<uint32_t>& Ip) {
    IpDesAdresses(Adresses, Ip);
    return Emetteur.SendToMany(Ip.data(), Ip.size(), PortNotification, Datagramme.data(), Datagramme.size());
}

} // namespace

int Relaie(plat::UdpSocket& Emetteur, const std::vector<std::string>& Adresses, std::string_view Datagramme) {
    std::vector<uint32_t> ip;
    return RelaieAdresses(Emetteur, Adresses, Datagramme, ip);
}


// There is one side file per place in the table, so Ajoute() can index them directly with the
// walk's index. The socket is kept by reference and must outlive this object.
SortiesPointDeVente::SortiesPointDeVente(plat::UdpSocket& Emetteur)
    : emetteur_(Emetteur), annexes_(new Annexe[NbMaxFlux]) {
    adresses_.reserve(MaxAdressesRelais);
    ip_.reserve(MaxAdressesRelais);
}

SortiesPointDeVente::~SortiesPointDeVente() = default;

void SortiesPointDeVente::Prend(int32_t Numero, std::string_view Donnees) {
    const size_t debut = donnees_.size();
    donnees_.append(Donnees);
    // Offsets are kept instead of pointers because a later append may move the buffer. Taking "AB"
    // then "CDE" stores (0, 2) and (2, 3).
    pris_.push_back({Numero, debut, Donnees.size()});
}

void SortiesPointDeVente::Oublie() {
    // Both are emptied together, as the offsets mean nothing without their buffer.
    pris_.clear();
    donnees_.clear();
}

int SortiesPointDeVente::Ajoute(int Indice, TH_RecupVideo& Flux, const char* Extension) {
    enregistrements_.clear();
    int n = 0;
    // The clock is read at the first record the stream shows, then reused, so all its records of
    // one turn carry the same time.
    int32_t ms = -1;
    for (const Element& p : pris_) {
        if (!MontreCaisse(Flux, p.numero)) continue;
        if (ms < 0) ms = MsDepuisDebutMinute(Flux);
        char prefixe[40];
        plat::FormatInto(prefixe, "%06d%06d", ms, static_cast<int>(p.longueur));
        enregistrements_.append(prefixe);
        enregistrements_.append(donnees_, p.debut, p.longueur);
        ++n;
    }
    // The path is looked up only when there is something to write, which spares the camera lock
    // for streams that show none of the registers.
    if (n == 0 || !CheminAnnexeFlux(Flux, Extension, chemin_)) return 0;
    // By place in the table: the streams of one camera share its index.
    Annexe& a = annexes_[Indice];
    // A new minute (or another stream in this slot): its own file.
    if (chemin_ != a.chemin) {
        a.fichier.Close();
        a.chemin = chemin_;
    }
    return a.fichier.Append(a.chemin, enregistrements_, nullptr, 0666) ? n : 0;
}

int SortiesPointDeVente::Envoie(const char* Extension, std::string_view Tete) {
    if (pris_.empty()) return 0;
    // What the walk needs behind one pointer, so the handler fits in the
    // std::function without an allocation per turn.
    struct Tour {
        SortiesPointDeVente* sorties;
        const char* extension;
        int records;
    } tour {this, Extension, 0};
    PourChaqueFlux([&tour](int indice, TH_RecupVideo& f) { tour.records += tour.sorties->Ajoute(indice, f, tour.extension); });
    const int records = tour.records;
    // Every stream is kept here, even one that got no record above, so the relay does not depend
    // on the registers a stream shows.
    AdressesVisualiseurs([](int, TH_RecupVideo&) { return true; }, adresses_);
    IpDesAdresses(adresses_, ip_);
    if (!ip_.empty()) {
        // All datagrams are built before any pointer into the buffer is taken, since a growing
        // buffer may move. With a Tete of 4 bytes and records of 10 and 6, they start at 0 and 14
        // and are 14 and 10 bytes long.
        datagrammes_.clear();
        for (const Element& p : pris_) {
            datagrammes_.append(Tete);
            datagrammes_.append(donnees_, p.debut, p.longueur);
        }
        envois_.clear();
        size_t debut = 0;
        for (const Element& p : pris_) {
            envois_.push_back({datagrammes_.data() + debut, Tete.size() + p.longueur});
            debut += Tete.size() + p.longueur;
        }
        emetteur_.SendEachToMany(ip_.data(), ip_.size(), PortNotification, envois_.data(), envois_.size());
    }
    // The turn is dropped whatever the writes and sends gave, so a failed record is not tried
    // again.
    Oublie();
    return records;
}

int SortiesPointDeVente::AnnexesEtRelais(int32_t Numero, const char* Extension, std::string_view Donnees,
                                         std::string_view Tete) {
    // Records already taken and not yet sent go out with this one and count in the result.
    Prend(Numero, Donnees);
    return Envoie(Extension, Tete);
}

bool SuiviConnexions::Entre(plat::TcpConnection& Connexion, const std::string& Adresse, plat::PeerKind Genre,
                           const plat::AdmissionRules& Regles) {
    plat::MutexLock g(m_);
    places_.rules = Regles;
    const auto verdict = places_.Admit(Adresse, Genre);
    if (!verdict.admitted) return false;
    // Woken, its thread ends and closes it; the place is free now.
    if (auto it = actives_.find(verdict.evicted); it != actives_.end()) it->second->Shutdown();
    // The list only borrows the connection: its thread must call Sort() before destroying it.
    actives_.emplace(verdict.admitted, &Connexion);
    // A connection accepted as the feed closes ends at once too.
    if (Fermee()) Connexion.Shutdown();
    return true;
}

// The entry is found by the connection's address, since its thread does not know its place number.
// A connection not in the list changes nothing.
void SuiviConnexions::Sort(plat::TcpConnection& Connexion) {
    plat::MutexLock g(m_);
    for (auto it = actives_.begin(); it != actives_.end(); ++it)
        if (it->second == &Connexion) {
            places_.Leave(it->first);
            actives_.erase(it);
            break;
        }
    // Wakes AttendFin(), which checks again whether the list is empty.
    cv_.notify_all();
}

plat::Admission::Holder SuiviConnexions::Detenteur() {
    plat::MutexLock g(m_);
    return places_.Busiest();
}

void SuiviConnexions::Ferme() {
    plat::MutexLock g(m_);
    // The flag is set under the same mutex as Entre(), so a connection arriving meanwhile is
    // either in the list for the loop below or sees the flag and is shut down there.
    ferme_.store(true, std::memory_order_release);
    // Shutting a socket down only wakes its reader; it is closed by its own
    // thread once that thread has left the list.
    for (const auto& [id, c] : actives_) c->Shutdown();
}

bool SuiviConnexions::AttendFin(int ms) {
    plat::MutexLock g(m_);
    // The wait releases the mutex, without which no thread could get through Sort() to empty the
    // list.
    return cv_.wait_for(g.Native(), std::chrono::milliseconds(ms), [&]() REQUIRES(m_) { return actives_.empty(); });
}

namespace {

// One accepted connection, served on its own thread, which frees itself.
class ThreadConnexion : public plat::Thread {
public:
    ThreadConnexion(std::unique_ptr<plat::TcpConnection> c, std::shared_ptr<SuiviConnexions> suivi,
                    std::function<void(plat::TcpConnection&)> sert)
        : plat::Thread(true), connexion_(std::move(c)), suivi_(std::move(suivi)), sert_(std::move(sert)) {}
    ~ThreadConnexion() override {
        // Covers a thread destroyed before Execute() took its connection out, which would
        // otherwise leave a dangling pointer in the list.
        if (!sorti_) suivi_->Sort(*connexion_);
    }

protected:
    void Execute() override {
        try {
            sert_(*connexion_);
        } catch (...) {
            // A fault in one connection ends it, never the recorder.
        }
        // Out of the list before the close, so Ferme() never shuts down a
        // descriptor number the system may already have handed to another.
        suivi_->Sort(*connexion_);
        sorti_ = true;
        connexion_->Close();
    }

private:
    std::unique_ptr<plat::TcpConnection> connexion_;
    std::shared_ptr<SuiviConnexions> suivi_;
    std::function<void(plat::TcpConnection&)> sert_;
    bool sorti_ = false;
};

} // namespace

// Port is kept by reference and read again once the thread runs, so the variable must outlive the
// listener and may still change before Ecoute() reads it.
EcoutePointDeVente::EcoutePointDeVente(bool CreeSuspendu, int32_t& Port, bool Reessaie)
    : plat::Thread(CreeSuspendu), SocketEcoute(std::make_unique<plat::TcpListener>()), port_(Port),
      reessaie_(Reessaie), journal_(Port) {}

EcoutePointDeVente::~EcoutePointDeVente() { Arrete(); }

// The stop is set before the wake-ups, so the woken thread sees it. The listener's thread is
// waited for before Ferme(), so that it no longer adds connections, which then get up to 3 * 500 +
// 1000 = 2500 ms. The base destructor calls this again after a derived one, so it must bear a
// second run.
void EcoutePointDeVente::Arrete() {
    Terminate();
    Reveille();
    SocketEcoute->Stop();
    WaitFor(5000);
    suivi_->Ferme();
    suivi_->AttendFin(3 * TourConnexionMs + 1000);
}

bool EcoutePointDeVente::Ecoute() {
    if (WaitTerminated(100)) return false;
    const int32_t port = port_;
    if (port <= 0) return false;
    journal_.Port(port);
    bool journalise = false;
    while (!Terminated()) {
        if (SocketEcoute->Listen(port, "", 10)) return true;
        if (!journalise) {
            char detail[20];
            plat::FormatInto(detail, "Port %d", port);
            EcritHistorique("Erreur Affectation Port TCP", 'E', "", 0, "", detail);
            journalise = true;
        }
        SocketEcoute->Close();
        if (!reessaie_ || WaitTerminated(250)) return false;
    }
    return false;
}

void EcoutePointDeVente::Execute() {
    if (!Ecoute()) return;
    while (!Terminated()) {
        // Stop() ends the wait at once; the bound only keeps it finite.
        auto c = SocketEcoute->Accept(60000);
        if (!c) {
            if (SocketEcoute->Stopped() || !ApresAccepteVain()) break;
            continue;
        }
        journal_.Accepte();
        std::string adresse;
        plat::PeerKind genre = plat::PeerKind::Stranger;
        const plat::AdmissionRules regles{MaxConnexions, MaxParHote, 0};
        // Without bounds the address is not looked up, and each connection enters as a stranger
        // with an empty address.
        if (MaxConnexions > 0 || MaxParHote > 0) {
            adresse = c->PeerAddress();
            // A named system may hold several connections.
            if (PairNomme(adresse)) genre = plat::PeerKind::Named;
        }
        if (!suivi_->Entre(*c, adresse, genre, regles)) {
            journal_.Refus(adresse, suivi_->Detenteur());
            continue; // closed as it goes
        }
        if (KeepAliveInactiviteS > 0) c->SetKeepAlive(KeepAliveInactiviteS, KeepAliveIntervalleS, KeepAliveEssais);
        // Entre() kept the address of the connection object, which stays the same when its
        // ownership moves to the thread. After Start() the thread may free itself at any moment,
        // so t must not be used any more.
        auto* t = new ThreadConnexion(std::move(c), suivi_, [this](plat::TcpConnection& k) { Sert(k); });
        t->SetFreeOnTerminate(true);
        t->SetPriority(plat::Priority::Lowest);
        t->Start();
    }
    SocketEcoute->Close();
}

bool EcoutePointDeVente::ApresAccepteVain() {
    if (!journal_.SansDescripteur(SocketEcoute->LastAcceptError())) return !Terminated();
    return !WaitTerminated(JournalEcoute::PauseSansDescripteurMs) && !SocketEcoute->Stopped();
}

int LitConnexion(plat::TcpConnection& Connexion, char* Tampon, size_t Place, int AttenteMs) {
    if (Place == 0) return -1; // a buffer full without a whole message: the peer is not one of ours
    const int n = Connexion.ReadWithTimeout(Tampon, Place, AttenteMs);
    if (n > 0) return n;
    // -2 means that the wait ran out with the peer still there; any other result without bytes
    // ends the connection.
    return n == -2 ? 0 : -1;
}

bool FinConnexion(SuiviConnexions& Suivi) { return ArretDemande.load() != 0 || Suivi.Fermee(); }

TraceCaisse::TraceCaisse() {
    // One generator per thread, seeded at its first use, needs no lock.
    thread_local std::minstd_rand alea(std::random_device{}());
    numero_ = static_cast<int32_t>(alea() % 50000u);
}

void TraceCaisse::Octets(const char* Donnees, size_t N) const {
    if (!LogCaisseActif) return;
    EcritLogCaisse(Donnees, static_cast<int32_t>(N), numero_);
}

void TraceCaisse::Evenement(std::string_view Texte) const {
    if (!LogCaisseActif) return;
    std::string ligne(39, '*');
    ligne.append(Texte);
    ligne += "\r\n";
    EcritLogCaisse(ligne.data(), static_cast<int32_t>(ligne.size()), numero_);
}

void TraceCaisse::Ligne(std::string_view Texte) const {
    if (!LogCaisseActif) return;
    EcritLogCaisse(Texte.data(), static_cast<int32_t>(Texte.size()), numero_);
}

void TraceCaisse::Decoupe(size_t Avant, const std::vector<size_t>& Tailles, size_t Apres) const {
    if (!LogCaisseActif) return;
    // Nothing else is traced in this case, not even a Tailles that holds something. With 100 bytes
    // held, messages of 40 and 40 and 20 left over, the trace gets two complete lines, then the
    // incomplete one.
    if (Avant < 20) {
        Evenement("Trame trop courte");
        return;
    }
    for (size_t t : Tailles) {
        char texte[48];
        plat::FormatInto(texte, "Trame Complète : %zu octets"_cp, t);
        Evenement(texte);
    }
    if (Apres > 0) Evenement("Trame incomplète"_cp);
}
