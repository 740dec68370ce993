#include "U_Th_Cnx_Client.h"

#include "U_AvisSession.h"
#include "U_Confiance.h"
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_Identification.h"
#include "U_Journal.h"
#include "U_JournalEcoute.h"
#include "U_Logs.h"
#include "U_Magneto.h"
#include "U_Requetes.h"
#include "U_SessionLive.h"
#include "U_SonSequence.h"
#include "U_SpectateursFlux.h"
#include "U_Verrous.h"
#include "platform/Clock.h"
#include "platform/Immortel.h"
#include "platform/Mutex.h"
#include "platform/Text.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <cstring>
#include <map>
#include <set>
#include <string>

std::atomic<uint8_t> RelanceServeurClients{0};
std::atomic<int32_t> NbConnexionsClients{0};

namespace {

constexpr int AttenteAccept = 5000;
// Connections the listener has not taken yet. When the queue is full, Linux
// drops a station's handshake without a word (it never refuses it): the
// station believes itself connected, or waits for its next try, and is
// taken only at one of the kernel's retries, 1 to 15 s and more later. The
// queue holds as many stations as the recorder serves, so a whole control
// room coming back at once (the recorder restarted) waits there instead.
constexpr int FileAttenteConnexions = NbMaxSessionsClients;

// The running sessions, so the stop can end their receives at once and the
// session count stays bounded.
plat::Mutex gSessionsMutex;
// Never destroyed: a session that frees itself leaves it at its very end,
// which may come while the process exits.
plat::Immortel<std::condition_variable> gSessionsFinies;
plat::Immortel<std::set<TH_Client*>> gSessions GUARDED_BY(gSessionsMutex);
// The sessions of hosts outside the trust list still waiting for their
// first request, with the host's address. An idle connection costs nothing
// to open and holds a session until its wait ends: without these bounds
// one host reconnecting every wait would hold every session, and the
// viewing stations would be closed unanswered for as long as it liked.
plat::Immortel<std::map<const TH_Client*, std::string>> gAttentesExterieures GUARDED_BY(gSessionsMutex);

// The connections on probation, with their host's address: they are in
// gSessions (so the stop reaches them) but hold no session place.
plat::Immortel<std::map<const TH_Client*, std::string>> gEnSursis GUARDED_BY(gSessionsMutex);

enum class Admission { Admise, EnSursis, TropDeSessions, TropDAttentes };

size_t PlacesPrises() REQUIRES(gSessionsMutex) { return gSessions->size() - gEnSursis->size(); }

int DeLHote(const std::map<const TH_Client*, std::string>& m, const std::string& adresse) {
    int n = 0;
    for (const auto& e : m) n += e.second == adresse;
    return n;
}

// muette: a host outside the trust list whose connection has not spoken yet.
Admission InscritSession(TH_Client* s, const std::string& adresse, bool muette) {
    plat::MutexLock g(gSessionsMutex);
    if (PlacesPrises() >= static_cast<size_t>(NbMaxSessionsClients)) return Admission::TropDeSessions;
    if (muette) {
        if (gAttentesExterieures->size() < static_cast<size_t>(NbMaxAttentesExterieures) &&
            DeLHote(*gAttentesExterieures, adresse) < NbMaxAttentesParAdresse) {
            gAttentesExterieures->emplace(s, adresse);
        } else {
            if (gEnSursis->size() >= static_cast<size_t>(NbMaxEnSursis) ||
                DeLHote(*gEnSursis, adresse) >= NbMaxEnSursisParAdresse)
                return Admission::TropDAttentes;
            gEnSursis->emplace(s, adresse);
            gSessions->insert(s);
            return Admission::EnSursis;
        }
    }
    gSessions->insert(s);
    return Admission::Admise;
}

// The session has its first request (or its wait ended): it no longer
// counts among the hosts that have not spoken. A connection on probation
// that spoke takes a session place now; false when none is left.
bool FinAttente(const TH_Client* s, bool Parle) {
    plat::MutexLock g(gSessionsMutex);
    gAttentesExterieures->erase(s);
    if (!Parle || gEnSursis->count(s) == 0) return true;
    if (PlacesPrises() >= static_cast<size_t>(NbMaxSessionsClients)) return false;
    gEnSursis->erase(s);
    return true;
}

// Ends every session's pending receive: each sees its station gone, then
// the stop, and gives back what it holds.
void CoupeSessions() {
    plat::MutexLock g(gSessionsMutex);
    for (TH_Client* s : *gSessions)
        if (s->SocketClient) s->SocketClient->Shutdown();
}

bool AttendFinSessions(int ms) {
    plat::MutexLock g(gSessionsMutex);
    return gSessionsFinies->wait_for(g.Native(), std::chrono::milliseconds(ms),
                                    []() REQUIRES(gSessionsMutex) { return gSessions->empty(); });
}

// Wakes the listener's accept and the sessions' receives when the recorder's
// stop is raised: it blocks on the stop like every idle worker.
class GardeArret : public plat::Thread {
public:
    explicit GardeArret(plat::TcpListener& ecoute) : plat::Thread(true), ecoute_(ecoute) {}
    ~GardeArret() override {
        Terminate();
        WaitFor(5000);
    }

protected:
    void Execute() override {
        WaitTerminatedOrStop(ArretDemande, -1);
        if (!ArretDemande) return;
        ecoute_.Stop();
        CoupeSessions();
    }

private:
    plat::TcpListener& ecoute_;
};

// One journal line per address and minute at most for the connections
// refused by the bounds: a flood never fills the journal.
// Never destroyed, as the listener may still refuse while the process exits.
plat::Immortel<UneFoisParMinute> gRefusJournalises;

void JournaliseTropDeSessions(const std::string& adresse) {
    if (!gRefusJournalises->Permis(adresse)) return;
    char detail[40];
    plat::FormatInto(detail, "%.20s", adresse.c_str());
    EcritHistorique("Trop de connexions clients", 'E', "", 0, "", detail);
}

class ConnexionTcp final : public ConnexionClient {
public:
    explicit ConnexionTcp(plat::TcpConnection& c) : c_(c) {}
    bool Envoie(const void* Donnees, size_t Longueur) override { return c_.WriteAll(Donnees, Longueur); }
    int Recoit(void* Tampon, size_t Taille, int AttenteMs) override {
        const int r = c_.ReadWithTimeout(Tampon, Taille, AttenteMs);
        return r < 0 ? -1 : r;
    }

private:
    plat::TcpConnection& c_;
};

} // namespace

int32_t NbSessionsClients() {
    plat::MutexLock g(gSessionsMutex);
    return static_cast<int32_t>(PlacesPrises());
}

void EcritLogTcpip(const char* Texte) {
    char chemin[TailleDossier + 16], temporaire[TailleDossier + 16];
    plat::FormatInto(chemin, "%.200sTcpip.log", DossierProgramme);
    plat::FormatInto(temporaire, "%.200sTcpip.tmp", DossierProgramme);
    char ligne[400];
    plat::FormatInto(ligne, "(%d) : %.300s", NbConnexionsClients.load(), Texte);
    EcritLogTournant(chemin, temporaire, ligne);
}

void EcritLogClient(const SessionClient& Session, const char* Texte) {
    char chemin[TailleDossier + 40], temporaire[TailleDossier + 40];
    plat::FormatInto(chemin, "%.200sClient%d-%d.log", DossierProgramme, Session.PositionCamera, Session.SlotClient);
    plat::FormatInto(temporaire, "%.200sClient%d-%d.tmp", DossierProgramme, Session.PositionCamera,
                     Session.SlotClient);
    EcritLogTournant(chemin, temporaire, Texte);
}

// ---------------------------------------------------------------------------
// Listener

Th_Cnx_Client::Th_Cnx_Client(bool CreeSuspendu) : plat::Thread(CreeSuspendu) { EcritLogTcpip("Début Thread"_cp); }

Th_Cnx_Client::~Th_Cnx_Client() {
    Terminate();
    WaitFor(5000);
    EcritLogTcpip("Fin Thread");
    SocketEcoute.reset();
    // A listener that ends asks for its successor.
    PriseVerrou verrou(VerrouilleGeneral, DeverrouilleGeneral);
    if (verrou.Tenu()) RelanceServeurClients = 1;
}

void Th_Cnx_Client::Execute() {
    if (WaitTerminatedOrStop(ArretDemande, 100)) return;
    const int32_t port = PortClients;
    if (port <= 0) {
        char texte[60];
        plat::FormatInto(texte, "Erreur PORT_TCP_MONITORING: %d", port);
        EcritLogTcpip(texte);
        // The port is only read again by the restart that a new
        // configuration takes: until then there is nothing to listen on,
        // and a successor would only say the same thing again. The
        // listener waits for the stop (or its end) without a bound, and its
        // end asks for the successor as any listener's does.
        WaitTerminatedOrStop(ArretDemande, -1);
        return;
    }
    try {
        Ecoute();
    } catch (const std::exception& e) {
        char texte[200];
        plat::FormatInto(texte, "Exception : %.150s", e.what());
        EcritLogTcpip(texte);
    }
    if (ArretDemande) {
        // The streams go away after the stop: no session may still hold one.
        CoupeSessions();
        AttendFinSessions(3000);
    }
    SocketEcoute.reset();
    EcritLogTcpip("Tcpip Is Dead");
}

void Th_Cnx_Client::Ecoute() {
    const int32_t port = PortClients;
    bool journalise = false;
    while (!Terminated() && !ArretDemande) {
        auto ecoute = std::make_unique<plat::TcpListener>();
        plat::ListenSteps etapes;
        const bool ouvert = ecoute->Listen(port, "", FileAttenteConnexions, &etapes);
        // Each try says what each step gave.
        char texte[40];
        plat::FormatInto(texte, "LisSock = %d", etapes.socketFd);
        EcritLogTcpip(texte);
        plat::FormatInto(texte, "bind = %d", etapes.bindResult);
        EcritLogTcpip(texte);
        plat::FormatInto(texte, "listen = %d", etapes.listenResult);
        EcritLogTcpip(texte);
        if (ouvert) {
            SocketEcoute = std::move(ecoute);
            break;
        }
        if (!journalise) {
            char detail[30];
            plat::FormatInto(detail, "Port %d", port);
            EcritHistorique("Erreur Affectation Port TCP", 'E', "", 0, "", detail);
            journalise = true;
        }
        WaitTerminatedOrStop(ArretDemande, 250);
    }
    if (!SocketEcoute) return;

    GardeArret garde(*SocketEcoute);
    garde.Start();
    JournalEcoute journal(port);
    while (!Terminated() && !ArretDemande) {
        // The stop wakes the accept; the bound only lets Terminate() through.
        const auto debut = std::chrono::steady_clock::now();
        auto c = SocketEcoute->Accept(AttenteAccept);
        if (!c) {
            if (ArretDemande || Terminated() || std::chrono::steady_clock::now() - debut >=
                                                     std::chrono::milliseconds(AttenteAccept))
                continue;
            // No descriptor left: the station waits in the queue while the
            // listener rests; ending it would close the port to every station.
            if (journal.SansDescripteur(SocketEcoute->LastAcceptError())) {
                WaitTerminatedOrStop(ArretDemande, JournalEcoute::PauseSansDescripteurMs);
                continue;
            }
            // Any other failed accept would fail again at once: this
            // listener ends, and the next one comes a second later.
            char texte[40];
            plat::FormatInto(texte, "accept = ERREUR (%d)", SocketEcoute->LastAcceptError());
            EcritLogTcpip(texte);
            break;
        }
        journal.Accepte();
        ++NbConnexionsClients;
        const std::string adresse = c->PeerAddress();
        // The stations of the trust list and this host keep the whole wait
        // and every session; the other hosts are bounded until they speak.
        // A connection whose request is already here has spoken: a remote
        // viewer opening many cameras at once while the listener was behind
        // is not taken for a flood.
        const bool exterieur = !PairDeConfiance(RolePair::Client, adresse);
        const bool muette = exterieur && c->WaitData(0) != 1;
        auto* session = new TH_Client(true, std::move(c));
        if (exterieur) session->AttenteRequete = AttentePremiereRequeteExterieure;
        const Admission admission = InscritSession(session, adresse, muette);
        if (admission == Admission::TropDeSessions || admission == Admission::TropDAttentes) {
            delete session; // closes the connection unanswered
            JournaliseTropDeSessions(adresse);
            continue;
        }
        if (admission == Admission::EnSursis) session->AttenteRequete = AttenteEnSursis;
        session->SetPriority(plat::Priority::Idle);
        session->SetFreeOnTerminate(true);
        session->Start();
    }
}

// ---------------------------------------------------------------------------
// Session

TH_Client::TH_Client(bool CreeSuspendu, std::unique_ptr<plat::TcpConnection> Socket)
    : plat::Thread(CreeSuspendu), SocketClient(std::move(Socket)) {
    DerniereActivite = plat::GetClock().EpochSeconds();
    if (SocketClient) plat::CopyText(AdresseSocketClient, SocketClient->PeerAddress());
}

TH_Client::~TH_Client() {
    RendReservations(*this);
    {
        plat::MutexLock g(gSessionsMutex);
        gAttentesExterieures->erase(this);
        gEnSursis->erase(this);
        if (gSessions->erase(this)) gSessionsFinies->notify_all();
    }
}

void TH_Client::Ferme() {
    // Under the registry's mutex, so the stop never shuts a descriptor being closed.
    plat::MutexLock g(gSessionsMutex);
    if (SocketClient) SocketClient->Close();
}

void TH_Client::Journalise(const char* Titre) {
    if (SessionOcx || RequetesOcx) EcritHistorique(Titre, 'E', "", 0, "", "");
}

void TH_Client::Execute() {
    SessionOcx = ImagesDecodees = 0;
    uint8_t requete[TailleMaxRequete + 1];
    const int n = SocketClient ? SocketClient->ReadWithTimeout(requete, TailleMaxRequete, AttenteRequete) : -1;
    if (!FinAttente(this, n > 0)) {
        // Came on probation, and every session place was taken meanwhile.
        Ferme();
        JournaliseTropDeSessions(AdresseSocketClient);
        return;
    }
    if (n <= 0) {
        Ferme();
        return;
    }
    ConnexionTcp connexion(*SocketClient);
    uint8_t resultat = 0;
    try {
        resultat = TraiteRequete(*this, connexion, requete, n, AdresseSocketClient);
    } catch (...) {
        resultat = 0;
        Journalise("OCX Erreur 1");
    }
    if (ModeSon) {
        char texte[40];
        plat::FormatInto(texte, "SON flag=%d", resultat);
        EcritLogClient(*this, texte);
    }
    if (resultat == 0) {
        Ferme();
        if (SessionOcx) {
            // The request is the entry's title, its passwords masked.
            char texte[TailleMaxRequete + 1] = {};
            std::memcpy(texte, requete, static_cast<size_t>(n));
            char titre[TailleMaxRequete + 1];
            MasqueMotsDePasse(texte, titre, sizeof titre);
            EcritHistorique(titre, 'E', "OCX FIN 2", 0, "", "");
        }
        if (ModeSon) EcritLogClient(*this, "SON Fin 1");
        return;
    }
    try {
        Garde();
    } catch (...) {
        // A failure inside a pass never leaves the station connected to a
        // session that no longer serves it.
        if (!ModeSequence && !ModeSon && !ModeRequete) LibereSlotClient(*this);
        Ferme();
    }
}

void TH_Client::Garde() {
    // The session holds what it opened until the station leaves, its mode
    // ends or the recorder stops.
    const bool live = !ModeSequence && !ModeSon && !ModeRequete;
    if (live && (PositionCamera < 1 || PositionCamera > NbCameras)) {
        EcritHistorique("OCX Fin", 'E', "", 0, "", "");
        LibereSlotClient(*this);
        Ferme();
        return;
    }
    if (live) {
        GardeLive();
        return;
    }
    if (ModeSon) {
        GardeSon();
        return;
    }
    if (ModeSequence) {
        GardeSequence();
        return;
    }
    GardeRequetes();
}

void TH_Client::GardeRequetes() {
    // Query mode: the stored query is run, then the station's next request
    // goes to the dispatcher again, which may open another mode.
    ConnexionTcp connexion(*SocketClient);
    uint8_t tampon[TailleMaxRequete + 1];
    const char* fin = nullptr;
    const auto journal = [this](const char* Titre) { Journalise(Titre); };
    while (!Terminated()) {
        ExecuteRequeteMagneto(*this, connexion, journal);
        int r = -2;
        while (r == -2 && !Terminated() && !ArretDemande)
            // The stop shuts the socket, so the bound is only an upper limit.
            r = SocketClient->ReadWithTimeout(tampon, TailleMaxRequete, 5000);
        if (ArretDemande) {
            fin = "OCX FIN 3";
            break;
        }
        if (r == -2) break; // terminated
        if (r <= 0) {
            fin = "OCX FIN 9";
            break;
        }
        DerniereActivite = plat::GetClock().EpochSeconds();
        uint8_t resultat = 0;
        try {
            resultat = TraiteRequete(*this, connexion, tampon, r, AdresseSocketClient);
        } catch (...) {
            // A failure inside the dispatcher refuses the request.
            resultat = 0;
        }
        if (resultat == 0) {
            fin = "OCX FIN 10";
            break;
        }
        if (!ModeRequete) {
            Garde();
            return;
        }
    }
    Ferme();
    // The viewer program's sessions journal their end.
    if (fin) Journalise(fin);
}

namespace {

// The session is woken by its stream's blocks while it lives, and never
// after: a failure that ends it early leaves no waker pointing at it.
class Spectateur {
public:
    Spectateur(int32_t Indice, plat::Thread* Fil) : indice_(Indice), fil_(Fil) { InscritSpectateur(indice_, fil_); }
    ~Spectateur() { RetireSpectateur(indice_, fil_); }
    Spectateur(const Spectateur&) = delete;
    Spectateur& operator=(const Spectateur&) = delete;

private:
    const int32_t indice_;
    plat::Thread* const fil_;
};

} // namespace

void TH_Client::GardeLive() {
    ConnexionTcp connexion(*SocketClient);
    PasseLive passe(*this, connexion, [this](const char* Titre) { Journalise(Titre); });
    AvisSession avis(*this, EmetteurUdp(AdresseSocketClient));
    // The stream's blocks end the pauses: each is taken as it comes.
    Spectateur spectateur(PositionCamera - 1, this);
    while (!Terminated()) {
        if (ArretDemande) {
            Journalise("OCX FIN 3");
            break;
        }
        // The station says nothing during a live session; a close (or the
        // stop's shutdown) is seen at once, not at the next failed send.
        uint8_t tampon[TailleMaxRequete];
        const int r = SocketClient->ReadWithTimeout(tampon, sizeof tampon, 0);
        if (r == 0 || r == -1) {
            // The stop shuts the connection after raising its flag.
            if (ArretDemande) Journalise("OCX FIN 3");
            else passe.StationPartie();
            break;
        }
        try {
            avis.Passe();
        } catch (...) {
            // The notices are lost for this pass; the pictures go on.
            Journalise("OCX Erreur 10");
        }
        const int32_t pause = passe.Passe();
        if (pause < 0) break;
        if (pause > 0) WaitTerminatedOrStop(ArretDemande, pause);
    }
    LibereSlotClient(*this);
    Ferme();
}

void TH_Client::GardeSon() {
    ConnexionTcp connexion(*SocketClient);
    PasseSon passe(
        *this, connexion, [this](const char* Texte) { EcritLogClient(*this, Texte); },
        [this](const char* Titre) { Journalise(Titre); });
    Spectateur spectateur(PositionCamera - 1, this);
    const auto arret = [this] {
        EcritLogClient(*this, "SON Fin 2");
        Journalise("OCX FIN 3");
    };
    while (!Terminated()) {
        if (ArretDemande) {
            arret();
            break;
        }
        uint8_t tampon[TailleMaxRequete];
        const int r = SocketClient->ReadWithTimeout(tampon, sizeof tampon, 0);
        if (r == 0 || r == -1) {
            // The stop shuts the connection after raising its flag.
            if (ArretDemande) arret();
            else passe.StationPartie();
            break;
        }
        const int32_t pause = passe.Passe();
        if (pause < 0) break;
        WaitTerminatedOrStop(ArretDemande, pause);
    }
    Ferme();
}

void TH_Client::GardeSequence() {
    ConnexionTcp connexion(*SocketClient);
    uint8_t tampon[TailleMaxRequete + 1];
    while (!Terminated()) {
        if (ArretDemande) {
            Journalise("OCX FIN 4");
            break;
        }
        // The stop shuts the socket, so the bound is only an upper limit.
        const int r = SocketClient->ReadWithTimeout(tampon, TailleMaxRequete, 5000);
        if (r == -2) continue;
        if (r <= 0) {
            Journalise(ArretDemande ? "OCX FIN 4" : "OCX FIN 5");
            break;
        }
        tampon[r] = 0;
        const std::string reponse = RepondSequence(PositionCamera - 1, reinterpret_cast<const char*>(tampon));
        if (!reponse.empty()) connexion.Envoie(reponse.data(), reponse.size());
    }
    Ferme();
}
