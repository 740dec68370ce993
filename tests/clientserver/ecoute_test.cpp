// The listener and the session threads over real connections on 127.0.0.1:
// answers and closes, the journal of session ends, the slot a live session
// holds, the stop, the session cap and the port rules, and what hosts
// outside the trust list may hold of the listener.
#include "AideClients.h"

#include "SansDescripteurs.h"
#include "StationTest.h"
#include "U_SessionLive.h"
#include "U_SpectateursFlux.h"
#include "U_Th_Cnx_Client.h"
#include "U_Verrous.h"
#include "platform/Socket.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <thread>
#include <vector>

using aideclients::BaseClients;
using aideclients::Compte;
using aideclients::SessionsClients;
using testsupport::StationTest;
using testsupport::WaitUntil;

namespace {

std::string LogTcpip() {
    auto l = plat::ReadWholeFile(std::string(DossierProgramme) + "Tcpip.log");
    return l ? *l : std::string();
}

void DemarreEcoute() {
    RelanceServeurClients = 0;
    auto* ecoute = new Th_Cnx_Client(true);
    ecoute->SetFreeOnTerminate(true);
    ecoute->Start();
}

// Raises the recorder's stop as its stop paths do and waits for the
// listener to end. Up to 200 sessions at the lowest priority end first: on
// a saturated machine that takes tens of seconds.
void ArreteEcoute() {
    ArretDemande = 1;
    plat::WakeAllThreads();
    EXPECT_TRUE(WaitUntil([] { return RelanceServeurClients.load() != 0; }, 60000));
    EXPECT_TRUE(WaitUntil([] { return NbSessionsClients() == 0; }, 60000));
    RelanceServeurClients = 0;
}

// The users file holds bob ("pw"), who may watch camera 4 alone.
void BobVoitLaCamera4(testsupport::InstallationTest& inst) {
    auto& bob = testsupport::AjouteUtilisateur(inst.fiches, "bob", "pw");
    bob.DroitsCameras(0).NumeroCamera(4);
    bob.DroitsCameras(0).DroitVisu(1);
    inst.EcritFiches();
}

class EcouteClients : public BaseClients {
protected:
    void SetUp() override {
        BaseClients::SetUp();
        PortClients = testsupport::FreeTcpPort();
        DemarreEcoute();
        ASSERT_TRUE(WaitUntil([] { return LogTcpip().find("listen = 0\r\n") != std::string::npos; }, 10000));
    }
    void TearDown() override {
        ArreteEcoute();
        BaseClients::TearDown();
    }
};

// The machine's clock, except that reading the wall time waits while the
// clock is held: the listener stamps each session it takes with that time,
// so holding the clock keeps the listener between two accepts.
class HorlogeRetenue final : public plat::Clock {
public:
    HorlogeRetenue() { plat::SetClock(this); }
    ~HorlogeRetenue() override { plat::SetClock(nullptr); }
    plat::LocalTime Now() override { return systeme_.Now(); }
    int64_t MonotonicMs() override { return systeme_.MonotonicMs(); }
    void SleepMs(int64_t ms) override { systeme_.SleepMs(ms); }
    int64_t EpochSeconds() override {
        std::unique_lock<std::mutex> g(m_);
        ++retenus_;
        libere_.wait(g, [this] { return !tenue_; });
        --retenus_;
        return systeme_.EpochSeconds();
    }
    void Tient(bool tenue) {
        {
            std::lock_guard<std::mutex> g(m_);
            tenue_ = tenue;
        }
        libere_.notify_all();
    }
    int Retenus() {
        std::lock_guard<std::mutex> g(m_);
        return retenus_;
    }

private:
    plat::SystemClock systeme_;
    std::mutex m_;
    std::condition_variable libere_;
    bool tenue_ = false;
    int retenus_ = 0;
};

// The clock is in force before the listener starts and after it ends; a
// test that fails while holding it lets the listener go before the stop.
// The stations leave before the stop: their sessions, at the lowest
// priority, may take long to end on a saturated machine.
class EcouteRetenue : public EcouteClients {
protected:
    void TearDown() override {
        horloge.Tient(false);
        postes.clear();
        EXPECT_TRUE(WaitUntil([] { return NbSessionsClients() == 0; }, 120000)) << NbSessionsClients();
        EcouteClients::TearDown();
    }
    HorlogeRetenue horloge;
    std::vector<std::unique_ptr<plat::TcpConnection>> postes;
};

} // namespace

TEST_F(EcouteRetenue, StationsComingBackAtOnceWaitInTheQueueWhileTheListenerIsBusy) {
    // The listener held in the session of a first station.
    horloge.Tient(true);
    postes.push_back(std::make_unique<plat::TcpConnection>());
    ASSERT_TRUE(postes.back()->Connect("127.0.0.1", PortClients, 5000));
    ASSERT_TRUE(WaitUntil([&] { return horloge.Retenus() == 1; }));
    // The rest of a full control room connects meanwhile: each handshake is
    // completed by the queue, none waits for the kernel's retries.
    while (postes.size() < static_cast<size_t>(NbMaxSessionsClients)) {
        postes.push_back(std::make_unique<plat::TcpConnection>());
        ASSERT_TRUE(postes.back()->Connect("127.0.0.1", PortClients, 5000)) << "station " << postes.size();
    }
    horloge.Tient(false);
    EXPECT_TRUE(WaitUntil([] { return NbSessionsClients() == NbMaxSessionsClients; }, 60000)) << NbSessionsClients();
}

TEST_F(EcouteRetenue, AnOutsideHostsConnectionsThatSpokeAreNotTakenForAFlood) {
    // A host of the network holds all the silent connections it may.
    std::vector<std::unique_ptr<StationTest>> muettes, stations;
    for (int i = 0; i < NbMaxAttentesParAdresse; ++i)
        muettes.push_back(std::make_unique<StationTest>(PortClients, "127.0.0.5"));
    ASSERT_TRUE(WaitUntil([] { return NbSessionsClients() == NbMaxAttentesParAdresse; }));
    // Then, while the listener is held by a station of this host, it opens
    // more cameras at once, each connection sending its request.
    horloge.Tient(true);
    postes.push_back(std::make_unique<plat::TcpConnection>());
    ASSERT_TRUE(postes.back()->Connect("127.0.0.1", PortClients, 5000));
    ASSERT_TRUE(WaitUntil([&] { return horloge.Retenus() == 1; }));
    for (int i = 0; i < 2 * NbMaxAttentesParAdresse; ++i) {
        stations.push_back(std::make_unique<StationTest>(PortClients, "127.0.0.5"));
        ASSERT_TRUE(stations.back()->Envoie("VERSION?")) << i;
    }
    horloge.Tient(false);
    // Each is heard (a host outside the trust list gets no version): none
    // is refused for being one connection too many.
    for (auto& s : stations) {
        EXPECT_EQ(s->Lit(), "");
        EXPECT_TRUE(s->Fermee());
    }
    EXPECT_EQ(Compte(Journal(), "Trop de connexions clients"), 0u) << Journal();
}

TEST_F(EcouteClients, EachFirstRequestIsAnsweredOrRefusedAndItsConnectionClosed) {
    const std::string de201 = std::string(193, 'a') + "VERSION?";
    const std::pair<std::string, const char*> cas[] = {
        {"VERSION?", "  "}, {"BONJOUR;", ""}, {de201, ""}, {"INFO_QN7;CNX;poste1;", ""}, {"OCXLIVE;99;bob;secret;", ""},
    };
    for (const auto& [requete, reponse] : cas) {
        bool fermee = false;
        EXPECT_EQ(StationTest::Demande(PortClients, requete, &fermee), reponse) << requete;
        EXPECT_TRUE(fermee) << requete;
    }
    // The session journals its end once the connection is closed.
    EXPECT_TRUE(WaitUntil([] { return Journal().find("OCXLIVE;99;bob;*;\tE\tOCX FIN 2\t") != std::string::npos; }))
        << Journal();
    const std::string journal = *plat::ReadWholeFile(std::string(DossierDonnees) + "/historique.txt");
    EXPECT_NE(journal.find("Identification\tE\tposte1\t\tAcc\xE8s distant\tD\xE9" "but\t"), std::string::npos)
        << "in code page 1252";
    EXPECT_EQ(journal.find("secret"), std::string::npos);
}

// A station that connects while the process has no descriptor left waits in
// the queue: the listener rests rather than spin or close its port (which
// turned every station away), says so once in the journal, and answers the
// station once descriptors are free.
TEST_F(EcouteClients, OutOfDescriptorsTheListenerRestsKeepsItsPortAndAnswersTheWaitingStation) {
    std::unique_ptr<StationTest> station;
    const int64_t cpu = testsupport::CpuSansDescripteurs([&] { station = std::make_unique<StationTest>(PortClients); });
    ASSERT_TRUE(station->Connectee());
    EXPECT_LT(cpu, 1000) << "the listener spins on its queue";
    ASSERT_TRUE(station->Envoie("VERSION?"));
    EXPECT_EQ(station->Lit(), "  ");
    EXPECT_EQ(RelanceServeurClients.load(), 0) << "the listener ended";
    // Once a minute: the rest may straddle the turn of a minute.
    EXPECT_GE(Compte(Journal(), "Descripteurs épuisés"), 1u) << Journal();
    EXPECT_LE(Compte(Journal(), "Descripteurs épuisés"), 2u) << Journal();
}

TEST_F(EcouteClients, ALiveSessionHoldsItsSlotUntilTheStationLeavesOrTheRecorderStops) {
    NbAnalyses = NbMaxAnalysesConfig;
    TH_RecupVideo& quai = AjouteFlux("Quai", 4, 1, 1);
    ReglagesCharges.AccesLibre(1);
    ReglagesCharges.CamerasEnregistreur(0, 4);

    StationTest partie(PortClients);
    ASSERT_TRUE(partie.Envoie("XNC;Quai;"));
    ASSERT_TRUE(WaitUntil([&] { return SlotsPris(quai) == 1; }));
    partie.Ferme();
    EXPECT_TRUE(WaitUntil([&] { return SlotsPris(quai) == 0; })) << "the station left";

    StationTest xnc(PortClients), ocx(PortClients), muette(PortClients);
    ASSERT_TRUE(xnc.Envoie("XNC;Quai;"));
    ASSERT_TRUE(ocx.Envoie("OCXLIVE;1;bob;pw;"));
    ASSERT_TRUE(WaitUntil([&] { return SlotsPris(quai) == 2; }));
    EXPECT_EQ(xnc.Lit(1, 200), "") << "no pictures yet";
    ASSERT_TRUE(WaitUntil([] { return NbSessionsClients() == 3; }));

    ArretDemande = 1;
    plat::WakeAllThreads();
    for (StationTest* s : {&xnc, &ocx, &muette}) {
        EXPECT_EQ(s->Lit(), "");
        EXPECT_TRUE(s->Fermee()) << "the stop closes every station's connection";
    }
    EXPECT_TRUE(WaitUntil([] { return NbSessionsClients() == 0; }));
    EXPECT_EQ(SlotsPris(quai), 0);
    const std::string journal = Journal();
    EXPECT_EQ(Compte(journal, "OCX FIN 3"), 1u) << journal;
}

namespace {

// The camera at table position `indice` hands out a new block, and the
// sessions waiting on it look at once.
void BlocCamera(TH_RecupVideo& f, int32_t indice, const std::string& octets) {
    {
        PriseVerrouCamera verrou(indice);
        std::memcpy(f.BufferImage, octets.data(), octets.size());
        f.LgImage = static_cast<int32_t>(octets.size());
        f.CompteurImage = f.CompteurImage.load() + 1;
    }
    ReveilleSpectateurs(indice);
}

// The positions of the titles in the journal, in its order (npos: absent).
std::vector<size_t> Positions(const std::string& journal, std::initializer_list<const char*> titres) {
    std::vector<size_t> r;
    for (const char* t : titres) r.push_back(journal.find(std::string("\t") + t + "\t"));
    return r;
}

} // namespace

// A query session's next request goes to the dispatcher again: refused, it
// ends the session, journalled for the viewer program's requests only; a
// viewer-program opening it accepts turns the session live.
TEST_F(EcouteClients, AQuerySessionEndsOnARefusedRequestAndTurnsLiveOnAnAcceptedOpening) {
    TH_RecupVideo& quai = AjouteFlux("Quai", 4, 1, 1);
    ReglagesCharges.AccesLibre(1);
    ReglagesCharges.CamerasEnregistreur(0, 4);
    const std::string info = "MAGNETO;FIC_INFO;x.mp4;";
    const std::string zeros(12, '\0');

    struct Cas {
        const char* suite;   // the request after the query ("": the station leaves)
        const char* journal; // the session's end entry ("": none)
    } cas[] = {
        {"OCXLIVE;99;bob;pw;", "OCX FIN 10"}, // the viewer program's, refused
        {"BONJOUR;", ""},                     // nobody's: refused without an entry
        {"", ""},                             // not a viewer-program session
    };
    for (const Cas& c : cas) {
        StationTest station(PortClients);
        ASSERT_TRUE(station.Envoie(info));
        EXPECT_EQ(station.Lit(12), zeros) << "a file that is not there";
        if (c.suite[0]) {
            ASSERT_TRUE(station.Envoie(c.suite));
            EXPECT_EQ(station.Lit(), "") << c.suite;
            EXPECT_TRUE(station.Fermee()) << c.suite;
        } else {
            station.Ferme();
        }
        EXPECT_TRUE(WaitUntil([] { return NbSessionsClients() == 0; })) << c.suite;
    }
    std::string journal = Journal();
    EXPECT_EQ(Compte(journal, "\tOCX FIN 10\t"), 1u) << journal;
    EXPECT_EQ(Compte(journal, "\tOCX FIN "), 1u) << journal;

    // Accepted: the live stream of the camera follows (its kind byte, then
    // its blocks), not the previous query's answer again.
    StationTest ocx(PortClients);
    ASSERT_TRUE(ocx.Envoie(info));
    EXPECT_EQ(ocx.Lit(12), zeros);
    ASSERT_TRUE(ocx.Envoie("OCXLIVE;1;bob;pw;"));
    ASSERT_TRUE(WaitUntil([&] { return SlotsPris(quai) == 1; }));
    BlocCamera(quai, 0, "\xFF\xD8image\xFF\xD9");
    // The session's thread runs at the idle priority: on a machine kept busy
    // it may wait seconds for a core before it relays the block.
    EXPECT_EQ(ocx.Lit(10, 30000), "\x01\xFF\xD8image\xFF\xD9");
    ocx.Ferme();
    EXPECT_TRUE(WaitUntil([&] { return SlotsPris(quai) == 0; })) << "the live session gave its slot back";
}

// A query session asks for one of the viewer program's blocks, then for
// something refused. Only a block request that passed its sign-in makes the
// session the viewer program's, whose end is journalled; a wrong password
// leaves the session a stranger's, ended without an entry.
TEST_F(EcouteClients, OnlyASignedInBlockRequestMakesAQuerySessionTheViewerPrograms) {
    AjouteFlux("Quai", 4, 1, 1);
    BobVoitLaCamera4(inst);
    ReglagesCharges.CamerasEnregistreur(0, 4);
    const std::string info = "MAGNETO;FIC_INFO;x.mp4;";

    struct Cas {
        const char* bloc;    // the viewer program's request
        const char* reponse; // its answer ("": refused, the session ends)
        const char* journal; // the session's end entry ("": none)
    } cas[] = {
        {"MAGNETO;OCX_BLOC;m;1;0;0;bob;faux;", "", ""},                             // refused at its sign-in
        {"MAGNETO;OCX_SUITE;m;1;0;0;inconnu;pw;", "", ""},                          // nobody of that name
        {"MAGNETO;OCX_BLOC;m;9;0;0;bob;pw;", "", "OCX FIN 10"},                     // signed in, no such camera
        {"MAGNETO;OCX_BLOC;m;1;0;0;bob;pw;", "##HORSLIMITE##", "OCX FIN 10"},       // served, then "BONJOUR;"
    };
    size_t fins = 0;
    for (const Cas& c : cas) {
        StationTest station(PortClients);
        ASSERT_TRUE(station.Envoie(info));
        EXPECT_EQ(station.Lit(12), std::string(12, '\0')) << c.bloc;
        ASSERT_TRUE(station.Envoie(c.bloc));
        EXPECT_EQ(station.Lit(14, 5000), c.reponse) << c.bloc;
        if (c.reponse[0]) {
            ASSERT_TRUE(station.Envoie("BONJOUR;"));
            EXPECT_EQ(station.Lit(), "") << c.bloc;
        }
        EXPECT_TRUE(station.Fermee()) << c.bloc;
        EXPECT_TRUE(WaitUntil([] { return NbSessionsClients() == 0; })) << c.bloc;
        if (c.journal[0]) ++fins;
        const std::string journal = Journal();
        EXPECT_EQ(Compte(journal, "\tOCX FIN "), fins) << c.bloc << "\n" << journal;
        if (c.journal[0]) EXPECT_EQ(Compte(journal, std::string("\t") + c.journal + "\t"), fins) << c.bloc << "\n" << journal;
    }
}

// A failure inside a step of a live pass is journalled with the step's
// number for the viewer program's sessions; the session goes on where the
// step was not a send, and ends as a failed send where it was one.
TEST_F(EcouteClients, AFailedLiveStepIsJournalledAndTheSessionGoesOnUnlessItWasASend) {
    TH_RecupVideo& quai = AjouteFlux("Quai", 4, 1, 1);
    ReglagesCharges.AccesLibre(1);
    ReglagesCharges.CamerasEnregistreur(0, 4);
    aideclients::PannesEtapes pannes;

    StationTest ocx(PortClients);
    ASSERT_TRUE(ocx.Envoie("OCXLIVE;1;bob;pw;"));
    ASSERT_TRUE(WaitUntil([&] { return SlotsPris(quai) == 1; }));

    // The block whose append failed is lost, as a block that does not fit;
    // the stream's kind byte and the next block go out.
    pannes.Panne(22);
    BlocCamera(quai, 0, "perdu");
    ASSERT_TRUE(WaitUntil([&] { return pannes.Survenue(); }));
    BlocCamera(quai, 0, "bloc2");
    EXPECT_EQ(ocx.Lit(6, 5000), "\x01" "bloc2");

    // A failure of the pass itself: the block is taken at the next pass.
    pannes.Panne(26);
    ASSERT_TRUE(WaitUntil([&] { return pannes.Survenue(); }));
    BlocCamera(quai, 0, "bloc3");
    EXPECT_EQ(ocx.Lit(5, 5000), "bloc3");
    // A pass that fails just as a block comes: the next one takes it.
    pannes.Panne(26);
    BlocCamera(quai, 0, "bloc4");
    EXPECT_EQ(ocx.Lit(5, 5000), "bloc4");

    // The keep-alive of a camera in fault is a send: its failure ends the
    // session as a failed keep-alive does.
    pannes.Panne(24);
    quai.CameraEnDefaut = 1;
    EXPECT_EQ(ocx.Lit(static_cast<size_t>(-1), 10000), "");
    EXPECT_TRUE(ocx.Fermee());
    EXPECT_TRUE(WaitUntil([&] { return SlotsPris(quai) == 0; }));
    const std::string journal = Journal();
    const auto p = Positions(journal, {"OCX Erreur 22", "OCX Erreur 26", "OCX Erreur 24", "OCX FIN 20"});
    for (size_t i = 0; i < p.size(); ++i) ASSERT_NE(p[i], std::string::npos) << i << "\n" << journal;
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end())) << journal;
    EXPECT_EQ(Compte(journal, "\tOCX Erreur 26\t"), 2u) << journal;
    EXPECT_EQ(Compte(journal, "\tOCX FIN "), 1u) << journal;
    quai.CameraEnDefaut = 0;
}

// A station that closes its connection ends its session at once, with the
// end a failed send of the session's mode gives: journalled for the viewer
// program's sessions (its live openings and its block queries), in the
// client log for a sound session.
TEST_F(EcouteClients, AStationThatLeavesEndsItsSessionWithTheEndOfItsMode) {
    TH_RecupVideo& quai = AjouteFlux("Quai", 4, 1, 1);
    quai.SonCamera = 1;
    ReglagesCharges.AccesLibre(1);
    ReglagesCharges.CamerasEnregistreur(0, 4);
    // The decoded session finds no analyser and starts none.
    struct AnalysesRendues {
        int32_t avant = NbAnalyses.load();
        ~AnalysesRendues() { NbAnalyses = avant; }
    } analysesRendues;
    NbAnalyses = NbMaxAnalysesConfig;
    const std::string logSon = std::string(DossierProgramme) + "Client1--1.log";
    const auto logClient = [&] {
        auto l = plat::ReadWholeFile(logSon);
        return l ? *l : std::string();
    };

    enum class Ouverte { Slot, Son, Reponse };
    struct Cas {
        const char* requete;
        Ouverte ouverte; // how the test knows the session runs its mode
        const char* titre; // the journal's end ("": none)
        const char* log;   // the client log's end ("": none)
    } cas[] = {
        {"OCXLIVE;1;bob;pw;", Ouverte::Slot, "OCX FIN 19", ""},     // the camera's own blocks
        {"OCXLIVE_WEB;1;bob;pw;", Ouverte::Slot, "OCX FIN 14", ""}, // decoded pictures
        {"SON;Quai;", Ouverte::Son, "", "SON Fin 4"},               // not the viewer program's
        {"MAGNETO;OCX_OMC;05-03-2019\\14\\absent;1;bob;pw;", Ouverte::Reponse, "OCX FIN 9", ""},
    };
    size_t fins = 0;
    for (const Cas& c : cas) {
        StationTest station(PortClients);
        ASSERT_TRUE(station.Envoie(c.requete)) << c.requete;
        switch (c.ouverte) {
        case Ouverte::Slot: ASSERT_TRUE(WaitUntil([&] { return SlotsPris(quai) == 1; })) << c.requete; break;
        case Ouverte::Son:
            ASSERT_TRUE(WaitUntil([&] { return logClient().find("SON flag=1") != std::string::npos; })) << c.requete;
            break;
        case Ouverte::Reponse: EXPECT_EQ(station.Lit(14, 20000), "##HORSLIMITE##") << c.requete; break;
        }
        station.Ferme();
        EXPECT_TRUE(WaitUntil([] { return NbSessionsClients() == 0; })) << c.requete;
        EXPECT_EQ(SlotsPris(quai), 0) << c.requete;
        const std::string journal = Journal();
        if (c.titre[0]) {
            EXPECT_EQ(Compte(journal, std::string("\t") + c.titre + "\t"), 1u) << c.requete << "\n" << journal;
            ++fins;
        }
        EXPECT_EQ(Compte(journal, "\tOCX FIN "), fins) << c.requete << "\n" << journal;
        if (c.log[0]) EXPECT_NE(logClient().find(std::string(c.log) + "\r\n"), std::string::npos) << logClient();
    }
}

TEST_F(EcouteClients, ConnectionsBeyondTheCapAreClosedUnanswered) {
    std::vector<std::unique_ptr<StationTest>> stations;
    // One at a time, each counted as it comes.
    for (int i = 1; i <= NbMaxSessionsClients; ++i) {
        stations.push_back(std::make_unique<StationTest>(PortClients));
        ASSERT_TRUE(WaitUntil([i] { return NbSessionsClients() == i; }));
    }
    for (int i = 0; i < 2; ++i) {
        bool fermee = false;
        EXPECT_EQ(StationTest::Demande(PortClients, "VERSION?", &fermee), "");
        EXPECT_TRUE(fermee);
    }
    EXPECT_EQ(Compte(Journal(), "Trop de connexions clients"), 1u) << "once a minute";
    stations.front()->Ferme();
    ASSERT_TRUE(WaitUntil([] { return NbSessionsClients() < NbMaxSessionsClients; }));
    EXPECT_EQ(StationTest::Demande(PortClients, "VERSION?"), "  ");
}

namespace {

// The listener under the test clock, so that the minutes of its journal are
// the test's; the hosts of the network are played from 127.0.0.2 and up,
// and 127.0.0.3 is a station of the trust list.
class EcouteAssiegee : public SessionsClients {
protected:
    void SetUp() override {
        SessionsClients::SetUp();
        // A minute of its own for each run in the process: the listener
        // remembers the minute of each address's last refusal.
        static int runs = 0;
        horloge.AdvanceMs(++runs * 3600000LL);
        ASSERT_TRUE(plat::ReplaceFileAtomically(std::string(DossierDonnees) + "/securite.ini", "Station=127.0.0.3\n"));
        ChargeConfiance();
        // Below the ephemeral range, so that no client socket of a test
        // running beside this one holds the port.
        std::random_device alea;
        PortClients = 0;
        for (int essai = 0; essai < 100 && !PortClients; ++essai) {
            const int p = 30000 + static_cast<int>(alea() % 2000);
            plat::TcpListener libre;
            if (libre.Listen(p, "")) PortClients = p;
        }
        ASSERT_NE(PortClients, 0);
        NbConnexionsClients = 0;
        DemarreEcoute();
        ASSERT_TRUE(WaitUntil([] { return LogTcpip().find("listen = 0\r\n") != std::string::npos; }, 10000));
    }
    void TearDown() override {
        muettes.clear();
        aideclients::ArreteEcoute();
        SessionsClients::TearDown();
    }
    // n connections from adresse that say nothing; back once the listener
    // has taken them all.
    void Inonde(const std::string& adresse, int n) {
        const int32_t avant = NbConnexionsClients;
        for (int i = 0; i < n; ++i) {
            muettes.push_back(std::make_unique<StationTest>(PortClients, adresse));
            ASSERT_TRUE(muettes.back()->Connectee()) << adresse << " " << i;
        }
        ASSERT_TRUE(WaitUntil([&] { return NbConnexionsClients - avant == n; })) << NbConnexionsClients - avant;
    }
    // The answer to a station's "VERSION?" from depuis ("" this host). The
    // sessions run at the lowest priority: on a machine busy with other
    // tests, hundreds of silent connections ending at once may hold the
    // answer back for seconds, so the bound is generous (the server closes
    // the connection once it has answered).
    static std::string Version(const std::string& depuis) {
        return StationTest::Demande(PortClients, "VERSION?", nullptr, 30000, depuis);
    }
    static size_t Refus(const std::string& adresse) {
        return Compte(Journal(), "Trop de connexions clients\tE\t\t\t\t" + adresse + "\t");
    }
    // The refusals of adresse once there are at least `n`: the listener
    // counts a connection before it decides and writes its line.
    static size_t RefusAuMoins(const std::string& adresse, size_t n) {
        WaitUntil([&] { return Refus(adresse) >= n; }, 30000);
        return Refus(adresse);
    }
    std::vector<std::unique_ptr<StationTest>> muettes;
};

} // namespace

TEST_F(EcouteAssiegee, AnIdleFloodFromOneHostLeavesTheStationsTheirWayAndIsJournalledOncePerMinute) {
    Inonde("127.0.0.2", NbMaxSessionsClients + 10);
    EXPECT_LE(NbSessionsClients(), NbMaxAttentesParAdresse) << "the host holds a few connections, no more";
    // This host and a station of the trust list are served.
    EXPECT_EQ(Version(""), "  ");
    EXPECT_EQ(Version("127.0.0.3"), "  ");
    EXPECT_EQ(RefusAuMoins("127.0.0.2", 1), 1u) << Journal();
    // Beyond what a host may hold, silent or on probation.
    const int auDela = NbMaxAttentesParAdresse + NbMaxEnSursisParAdresse + 10;
    Inonde("127.0.0.4", auDela);
    EXPECT_EQ(RefusAuMoins("127.0.0.4", 1), 1u) << "each host its own line\n" << Journal();
    EXPECT_EQ(Refus("127.0.0.2"), 1u);
    horloge.AdvanceMs(60000);
    Inonde("127.0.0.2", auDela);
    EXPECT_EQ(RefusAuMoins("127.0.0.2", 2), 2u) << "one line a minute\n" << Journal();
    EXPECT_EQ(Refus("127.0.0.3"), 0u);
    // Those it took are closed without a byte after a short wait, far
    // shorter than a station of the trust list has.
    for (auto& m : muettes) {
        EXPECT_EQ(m->Lit(SIZE_MAX, 15000), "");
        EXPECT_TRUE(m->Fermee());
    }
    EXPECT_TRUE(WaitUntil([] { return NbSessionsClients() == 0; }));
}

TEST_F(EcouteAssiegee, ManyHostsTogetherNeverTakeTheStationsPlaces) {
    // Each host within its own bound, all of them far beyond the sessions.
    for (int h = 10; h < 70; ++h) Inonde("127.0.0." + std::to_string(h), NbMaxAttentesParAdresse);
    EXPECT_LE(NbSessionsClients(), NbMaxAttentesExterieures);
    EXPECT_EQ(Version(""), "  ");
    EXPECT_EQ(Version("127.0.0.3"), "  ");
}

// A viewing station outside the trust list opens a mosaic over a real
// network: every connection first, each sign-in crossing the network a few
// hundred milliseconds later. Each is served, none is taken for a flood.
TEST_F(EcouteAssiegee, AStationOutsideTheTrustListOpeningAMosaicIsServedOnEveryConnection) {
    AjouteFlux("Quai", 4, 1, 1);
    BobVoitLaCamera4(inst);
    constexpr int mosaique = 36;
    std::vector<std::unique_ptr<StationTest>> connexions;
    for (int i = 0; i < mosaique; ++i) {
        connexions.push_back(std::make_unique<StationTest>(PortClients, "127.0.0.2"));
        ASSERT_TRUE(connexions.back()->Connectee()) << i;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (auto& c : connexions) ASSERT_TRUE(c->Envoie("OCXTEST;1;bob;pw;"));
    for (int i = 0; i < mosaique; ++i) EXPECT_EQ(connexions[i]->Lit(7, 30000), "ACCEPTE") << i;
    EXPECT_EQ(Refus("127.0.0.2"), 0u) << Journal();
}

TEST_F(BaseClients, AHeldPortIsJournalledOnceAndTakenWhenFree) {
    PortClients = testsupport::FreeTcpPort();
    auto occupant = std::make_unique<plat::TcpListener>();
    ASSERT_TRUE(occupant->Listen(PortClients, "127.0.0.1"));
    DemarreEcoute();
    ASSERT_TRUE(WaitUntil([] { return Compte(LogTcpip(), "bind = -1") >= 3; }));
    occupant.reset();
    ASSERT_TRUE(WaitUntil([] { return LogTcpip().find("listen = 0\r\n") != std::string::npos; }));
    EXPECT_EQ(StationTest::Demande(PortClients, "VERSION?"), "  ");
    // Each try says what each of its steps gave, every line dated and
    // carrying the count of connections taken.
    const std::string log = LogTcpip();
    const std::string ligne = R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d \(\d+\) : )";
    for (const char* essai : {"bind = -1\r\n" "LIGNElisten = -1", "bind = 0\r\n" "LIGNElisten = 0"}) {
        std::string motif = "LIGNELisSock = \\d+\r\nLIGNE" + std::string(essai) + "\r\n";
        for (size_t p = motif.find("LIGNE"); p != std::string::npos; p = motif.find("LIGNE")) motif.replace(p, 5, ligne);
        EXPECT_TRUE(std::regex_search(log, std::regex(motif))) << essai << "\n" << log;
    }
    const std::string journal = Journal();
    EXPECT_EQ(Compte(journal, "Erreur Affectation Port TCP"), 1u) << journal;
    EXPECT_NE(journal.find("Erreur Affectation Port TCP\tE\t\t\t\tPort " + std::to_string(PortClients) + "\t"),
              std::string::npos)
        << journal;
    ArreteEcoute();
}

// Without a port nothing can change until the restart a new configuration
// takes: the listener says so once and waits for the stop, with no
// successor every second meanwhile.
TEST_F(SessionsClients, WithoutAPortTheListenerSaysSoOnceAndWaitsForTheStop) {
    PortClients = 0;
    DemarreEcoute();
    // Stopped before the fixture's clock goes, however the test ends.
    testsupport::ArretAvantHorloge arret([] { ArreteEcoute(); });
    ASSERT_TRUE(WaitUntil([] { return LogTcpip().find("Erreur PORT_TCP_MONITORING: 0\r\n") != std::string::npos; }));
    // A second of the machine's time is many seconds of the test clock's
    // bounded waits: none is taken after the start's 100 ms.
    EXPECT_FALSE(WaitUntil([] { return RelanceServeurClients.load() != 0; }, 1000)) << "no successor before the stop";
    EXPECT_EQ(horloge.SleptMs(), 100) << "100 ms to start, then a wait without a bound";
    EXPECT_EQ(Compte(LogTcpip(), "Erreur PORT_TCP_MONITORING"), 1u) << LogTcpip();
}
