// The main window in this process: the start-up sequence with its listeners,
// outside programs and timers, the stop and restart paths, and the
// supervision timers. Each test runs in a network namespace of its own, so
// the recorder's fixed ports are free whatever runs beside it.
#include "U_Principale.h"

#include "AideEnregistreur.h"
#include "ConstructeurFiches.h"
#include "EspaceReseau.h"
#include "FakeClock.h"
#include "FenetreMuette.h"
#include "TestPaths.h"
#include "U_Arret.h"
#include "U_Configuration.h"
#include "U_DSecurise.h"
#include "U_DefautSecours.h"
#include "U_DefautSystem.h"
#include "U_DemarragePeripheriques.h"
#include "U_Demarrage.h"
#include "U_Dossiers.h"
#include "U_Messages.h"
#include "U_PointsIO.h"
#include "U_Supervision.h"
#include "U_TH_RecupVideo.h"
#include "U_TH_Write.h"
#include "U_Th_InitNetio.h"
#include "platform/EventLoop.h"
#include "platform/Files.h"
#include "platform/MessageBus.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using testsupport::Appels;
using testsupport::FakeClock;
using testsupport::Titres;
using testsupport::WaitUntil;

namespace {

// Builds the real main window on an installation made by the test support and checks what comes
// out of it: journal records, open ports, window messages, files and child processes. The fixture
// Principal writes the settings and creates the window; the tests then move a fake clock and pump
// the main loop, so timers run on fake time, while child processes and reader threads are waited
// for by polling. The end of the process is replaced by a recorder of exit codes, so a stop path
// returns to the test that called it. The window, the stop flags and the camera and child tables
// are globals shared with the code under test. TearDown therefore restores them, and a few tests
// call it midway to start again from a known state.
std::vector<int> gFins;
// Takes the place of the real process end. A vector holding a single 0 therefore means that the
// stop path ended the process exactly once, with code 0.
void NoteFin(int code) { gFins.push_back(code); }

// Messages that reached a window of the test, by name.
// Camera 7's main stream in the table's first slot while it lives.
struct CameraSept {
    CameraSept() {
        ConfigCamera config {};
        config.RoleFlux = 1;
        config.NumeroCamera = 7;
        f.reset(new TH_RecupVideo(true, 7, config));
        f->RoleFlux = 1;
        f->NumeroCamera = 7;
        // The table borrows the pointer; f remains the owner.
        TableCameras[0] = f.get();
        NbCameras = 1;
    }
    // The body runs before the member f is destroyed, so the table has let go of the camera by the
    // time it is freed.
    ~CameraSept() {
        TableCameras[0] = nullptr;
        NbCameras = 0;
    }
    std::unique_ptr<TH_RecupVideo> f;
};

// The handler captures this, so an Observateur must stay where it was built: a copy or a move
// would leave the handler writing to the old object. Messages are added only while the main loop
// is being pumped.
struct Observateur {
    explicit Observateur(const std::string& titre) : fenetre(titre) {
        fenetre.OnMessage = [this](const plat::WindowMessage& m) { recus.push_back(m); };
    }
    // Message numbers are looked up in MessagesFenetre at each call; the index is only the
    // position in that table.
    int Nombre(Msg::Indice i) const {
        return static_cast<int>(std::count_if(recus.begin(), recus.end(), [i](const plat::WindowMessage& m) {
            return m.msg == MessagesFenetre[i];
        }));
    }
    // Searches from the newest message back. The result is null when none matched, and it points
    // into recus, so the next message received may invalidate it.
    const plat::WindowMessage* Dernier(Msg::Indice i) const {
        for (auto it = recus.rbegin(); it != recus.rend(); ++it)
            if (it->msg == MessagesFenetre[i]) return &*it;
        return nullptr;
    }
    plat::Window fenetre;
    std::vector<plat::WindowMessage> recus;
};

void Traite() {
    // Handling one message may post another. Several passes let such follow-up work run within the
    // same call.
    for (int i = 0; i < 5; ++i) plat::EventLoop::Main().ProcessMessages();
}

// Messages reach a window through its reader thread, then the loop.
bool Attend(const Observateur& o, Msg::Indice i, int n) {
    // Returns as soon as n messages are there, so it cannot show that no more came. Tests that
    // need an exact number check Nombre afterwards.
    return WaitUntil(
        [&] {
            Traite();
            return o.Nombre(i) >= n;
        },
        5000);
}

bool Contient(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

class Principal : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes first, before anything could open a port: the tests use fixed port numbers and
        // list the open ports.
        ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
        gFins.clear();
        // Must be in place before any window exists, or a stop path would end the test program
        // itself.
        FinProcessus = NoteFin;
        ModeService = 0;
        InstanceVisualisateur = 0;
        ModeMatchLens = 0;
        ReponseDSecurise = nullptr;
        testsupport::PlaceProgrammesEnregistreur(inst.Programme());
    }
    // Takes down the window before the configuration. Some tests call it by hand and the framework
    // calls it again afterwards, which is why each deleted pointer is set to null: the second
    // delete then does nothing.
    void TearDown() override {
        delete Principale;
        Principale = nullptr;
        delete DefautSystem;
        DefautSystem = nullptr;
        delete DefautSecours;
        DefautSecours = nullptr;
        LiberePeripheriques();
        // Taken by reference, so that reset() empties the slot of the global table itself. The
        // wait after the kill lets the child be gone before its handle is dropped.
        for (auto& p : ProcessusFils)
            if (p) {
                p->Kill();
                p->WaitFor(2000);
                p.reset();
            }
        LibereConfiguration();
        plat::MessageBus::SetHook(nullptr);
        ReponseDSecurise = nullptr;
        ArretDemande = 0;
        RedemarrageDemande = 0;
        FilsTermines = 0;
        FermetureAutorisee = 0;
        // This flag rests at 1, unlike most of those around it: 0 means a fault, and would stop
        // the transmitter pulses and bring up the fault window in the next test.
        SystemeOk = 1;
        DefautStockageSecours = 0;
        DefautSystemeAffiche = 1;
        DefautSecoursAffiche = 0;
        RechargeDemandee = 0;
        TransmetteurActif = 0;
        ModeService = 0;
        InstanceVisualisateur = 0;
    }

    ReglagesEnregistreur& Reglages() {
        ReglagesEnregistreur& r = inst.fiches.Unique<ReglagesEnregistreur>();
        return r;
    }
    // A settings record with the recorder's usual ports.
    ReglagesEnregistreur& ReglagesUsuels() {
        ReglagesEnregistreur& r = Reglages();
        r.IpEnregistreur("192.0.2.7");
        r.PortWeb(8080);
        r.PortClients(6000);
        r.PortNotification(6001);
        r.PortAlarmes(6003);
        r.PortNetio(50);
        r.PortCommande(8000);
        r.PortAcces(9001);
        r.PortMesures(9003);
        r.PortRecoFace(9005);
        r.PortAlarmesExt(7001);
        r.PortSensivic(9900);
        // 0 does not switch the front end off: start-up then uses 443. A negative value, as in the
        // port conflict test, is what leaves it out.
        r.PortHttps(0);
        return r;
    }
    // The start-up sequence runs inside the constructor, so the settings records and mode flags
    // must be complete before this call. The window belongs to the global pointer and is deleted
    // by TearDown or Recommence.
    void Demarre() {
        inst.EcritFiches();
        Principale = new TPrincipale();
    }
    // Drives the loop on the fake clock, 10 ms a step.
    void Avance(FakeClock& horloge, int ms) {
        // A duration that is not a multiple of 10 is rounded up: 55 gives six steps, 60 ms in all.
        // Small steps let timers fire in their order instead of all falling due in one jump.
        for (int t = 0; t < ms; t += 10) {
            horloge.AdvanceMs(10);
            Traite();
        }
    }
    // Ends this recorder (children included) and makes a new one.
    void Recommence() {
        // The records are not written again and the global flags are left as they are. The new
        // window starts from the files on disk, which is what lets a test see the effect of a file
        // left by the previous run.
        delete Principale;
        Principale = nullptr;
        for (auto& p : ProcessusFils)
            if (p) {
                p->Kill();
                p->WaitFor(2000);
                p.reset();
            }
        LibereConfiguration();
        Principale = new TPrincipale();
    }

    // The framework builds a new fixture for each test, so each has its own installation. Within
    // one test it outlives TearDown and Recommence, and the journal keeps growing across them.
    testsupport::InstallationTest inst;
};

} // namespace

// ---------------------------------------------------------------------------
// Start-up.

TEST_F(Principal, FullStartJournalsBindsTheSevenListenersAndStartsEveryProgramInTime) {
    // Made before the window, so that the timers created during start-up already count in fake
    // time.
    FakeClock horloge;
    ReglagesUsuels();
    InstanceVisualisateur = 2;
    ASSERT_TRUE(
        plat::ReplaceFileAtomically(inst.Donnees() + "/securite.ini", "X=1\r\nPassPhraseVelkast=sel-et-poivre\r\n"));
    // Opened before start-up, so that the later count of zero proves that no message was sent
    // early.
    Observateur obs("Observateur");
    Demarre();

    const auto titres = Titres(inst.Donnees());
    ASSERT_FALSE(titres.empty());
    EXPECT_EQ(titres.front(), std::string("Démarrage Application"_cp));
    EXPECT_EQ(Principale->Caption(), TitreFenetrePrincipale);
    EXPECT_EQ(Principale->Left, -500);
    EXPECT_EQ(Principale->Top, -500);
    EXPECT_EQ(std::string(TexteEdition), "  ");

    const auto ports = testsupport::PortsEcoutes();
    for (const char* p : {"udp 50", "udp 8000", "udp 9001", "udp 9003", "udp 9005", "tcp 7001", "tcp 9900"})
        EXPECT_TRUE(Contient(ports, p)) << p;
    // The TCP servers take connections; the empty handlers drop the data.
    plat::TcpConnection c;
    EXPECT_TRUE(c.Connect("127.0.0.1", 7001, 1000));
    EXPECT_TRUE(c.WriteAll(std::string("ALARME\r\n")));
    EXPECT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "rien"));
    Traite();

    // Front end: settings file private to the recorder, then the program.
    const std::string velkast = inst.Programme() + "Velkast.ini";
    struct stat st {};
    ASSERT_EQ(stat(velkast.c_str(), &st), 0);
    // The file holds the passphrase in clear, so only its owner may read or write it. The mask
    // drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(plat::ReadWholeFile(velkast).value_or(""),
              "[Window]\r\nTop=203\r\nLeft=347\r\nWidth=464\r\nHeight=191\r\n\r\n[Data]\r\nPort=443\r\n"
              "CertFile=01cert.pem\r\nPrivKeyFile=01key.pem\r\nPassPhrase=sel-et-poivre\r\nCAFile=cacert.pem\r\n"
              "CAPath=\r\nAcceptableHosts=localhost\r\nVerifyPeer=0\r\nAdresseHTTP=192.0.2.7\r\nPortHTTP=8080\r\n"
              "Invisible=1\r\n");
    // The setting was 0; start-up has put the default in its place, the same number as in the file
    // above.
    EXPECT_EQ(PortHttps, 443);
    ASSERT_TRUE(ProcessusFils[8]);
    ASSERT_TRUE(ProcessusFils[10]);
    // Each start of a stub program adds one line with its arguments joined by "|", so a lone line
    // end means one start without arguments. The child runs in real time, whatever the fake clock
    // says, hence the polling.
    EXPECT_TRUE(WaitUntil([&] { return Appels(inst.Programme(), "Velkast") == "\n"; }, 10000));
    EXPECT_TRUE(WaitUntil([&] { return Appels(inst.Programme(), "Visualisateur") == "2|MONITORING_LOCAL\n"; }, 10000))
        << Appels(inst.Programme(), "Visualisateur");

    // 50 ms into the loop: the channel count, then the device threads.
    Avance(horloge, 40);
    EXPECT_EQ(ThreadInitNetio, nullptr);
    EXPECT_EQ(obs.Nombre(Msg::INFO_NB_VOIES), 0);
    Avance(horloge, 20);
    EXPECT_NE(ThreadInitNetio, nullptr);
    ASSERT_TRUE(Attend(obs, Msg::INFO_NB_VOIES, 1));
    EXPECT_EQ(obs.Nombre(Msg::INFO_NB_VOIES), 1);
    EXPECT_EQ(obs.Dernier(Msg::INFO_NB_VOIES)->wParam, 120u);
    EXPECT_FALSE(Principale->TimerInit.Enabled());

    // 5 s in: the human-detection instances, the dispatcher, the display program.
    Avance(horloge, 4900);
    EXPECT_FALSE(ProcessusFils[9]) << "the dispatcher started before 5 s";
    EXPECT_FALSE(ProcessusFils[11]);
    Avance(horloge, 50);
    ASSERT_TRUE(ProcessusFils[9]);
    ASSERT_TRUE(ProcessusFils[11]);
    EXPECT_FALSE(Principale->TimerInitRetarde.Enabled());
    EXPECT_TRUE(WaitUntil([&] { return Appels(inst.Programme(), "Alarmes") == "2\n"; }, 10000));
    EXPECT_TRUE(WaitUntil([&] { return Appels(inst.Programme(), "qn7_dis") == "\n"; }, 10000));
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::string h = Appels(inst.Programme(), "Humveil");
            // The two instances are separate processes, and either may write its line first.
            return h == "0\n1\n" || h == "1\n0\n";
        },
        10000))
        << Appels(inst.Programme(), "Humveil");
    // Once only.
    Avance(horloge, 5100);
    EXPECT_EQ(Appels(inst.Programme(), "Alarmes"), "2\n");
}

TEST_F(Principal, PortConflictsAreJournalledAndStartUpGoesOn) {
    ReglagesEnregistreur& r = ReglagesUsuels();
    // The I/O modules' listener takes port 50 first, so it is the command port that fails.
    r.PortCommande(50); // the same port as the I/O modules'
    r.PortAcces(0);     // a closed listener says nothing
    r.PortHttps(-1);    // no front end
    plat::TcpListener occupe;
    // Holds the port before start-up, so the recorder's own listener finds it taken.
    ASSERT_TRUE(occupe.Listen(7001));
    Demarre();

    int udp = 0, tcp = 0;
    for (const auto& e : testsupport::Enregistrements(inst.Donnees())) {
        if (e[1] == "Erreur Affectation Port UDP") {
            ++udp;
            // Field 1 is the title and field 6 the detail. A shorter record yields an empty text
            // and fails the comparison instead of being read past its end.
            EXPECT_EQ(e.size() > 6 ? e[6] : "", "Port 50");
        }
        if (e[1] == "Erreur Affectation Port TCP") {
            ++tcp;
            EXPECT_EQ(e.size() > 6 ? e[6] : "", "Port 7001");
        }
    }
    // One record for the port shared by two listeners, none for the listener whose port is 0.
    EXPECT_EQ(udp, 1);
    EXPECT_EQ(tcp, 1);
    EXPECT_TRUE(Principale->UDPNetio.Ouverte());
    EXPECT_FALSE(Principale->UDPConfig.Ouverte());
    EXPECT_FALSE(Principale->UDPAcx.Ouverte());
    // The listeners after the failed ones are open all the same.
    EXPECT_TRUE(Principale->UDPMesures.Ouverte());
    EXPECT_TRUE(Principale->UDPRecoFace.Ouverte());
    EXPECT_TRUE(Principale->TcpSensivic.Ouverte());
    EXPECT_FALSE(plat::FileExists(inst.Programme() + "Velkast.ini"));
    EXPECT_FALSE(ProcessusFils[8]);
}

TEST_F(Principal, KioskReminderUntilTheBoxIsTickedAndNeverInServiceMode) {
    int montres = 0;
    // The callback answers the dialog in place of a user. It runs while the window is being built,
    // so it has to be set before Demarre or Recommence.
    ReponseDSecurise = [&](TDSecurise& d) {
        ++montres;
        EXPECT_EQ(d.Caption(), "vueStoreNQ7");
        EXPECT_TRUE(d.BoutonOK.Visible);
        EXPECT_TRUE(d.FlagPlusLaQuestion.Visible);
        EXPECT_NE(d.Label1.find("securQN7.exe"), std::string::npos);
        d.BoutonOK.OnClick(); // not ticked
    };
    Demarre();
    EXPECT_EQ(montres, 1);
    // Without the file the question comes back at the next start.
    EXPECT_FALSE(plat::FileExists(inst.Donnees() + "/vuestore.sec"));
    EXPECT_TRUE(Principale->TrayIcon1.Visible);

    // Ticked: "0" written, shown no more; the tray icon stays.
    ReponseDSecurise = [&](TDSecurise& d) {
        ++montres;
        d.FlagPlusLaQuestion.Checked = true;
        d.BoutonOK.OnClick();
    };
    Recommence();
    EXPECT_EQ(montres, 2);
    EXPECT_EQ(plat::ReadWholeFile(inst.Donnees() + "/vuestore.sec").value_or("?"), "0");
    // The "0" on disk is enough to keep the dialog away: the count stays at 2.
    Recommence();
    EXPECT_EQ(montres, 2);
    EXPECT_TRUE(Principale->TrayIcon1.Visible);

    // A secured station hides the icon; a service shows neither.
    ASSERT_TRUE(plat::ReplaceFileAtomically(inst.Donnees() + "/vuestore.sec", "1"));
    Recommence();
    EXPECT_FALSE(Principale->TrayIcon1.Visible);
    // With no file, an ordinary start would show the dialog and the icon. The checks below
    // therefore depend on service mode alone.
    plat::DeleteNoFollow(inst.Donnees() + "/vuestore.sec");
    ModeService = 1;
    Recommence();
    EXPECT_EQ(montres, 2);
    EXPECT_FALSE(Principale->TrayIcon1.Visible);
    EXPECT_FALSE(ProcessusFils[10]) << "no viewer in service mode";
}

TEST_F(Principal, SiblingViewerModeStartsItWithoutArgumentsEvenAsAService) {
    testsupport::PlaceProgramme(inst.Programme(), "MatchLens", "stub_detache");
    ModeService = 1;
    ModeMatchLens = 1;
    Demarre();
    ModeMatchLens = 0;
    EXPECT_TRUE(WaitUntil([&] { return Appels(inst.Programme(), "MatchLens") == "\n"; }, 10000));
    // The sibling viewer takes the place of the usual one and is not kept in the table of
    // children.
    EXPECT_FALSE(ProcessusFils[10]);
    EXPECT_EQ(Appels(inst.Programme(), "Visualisateur"), "");
}

// ---------------------------------------------------------------------------
// Stop and restart.

namespace {

// Filled by position in EnVie, in an order that differs from the slot numbers. All four are bool,
// so the compiler would not notice two values exchanged.
struct Enfants {
    bool Velkast, Alarmes, Affichage, Visualisateur;
};

// Children expected ended get 3 s to go; the viewer, expected alive, 300 ms.
Enfants EnVie() {
    // A child counts as alive when the wait runs out before it ends; an empty slot counts as not
    // alive. The wait for the viewer always lasts its full time when all is well, which is why it
    // is short.
    auto vit = [](int i, int ms) { return ProcessusFils[i] && !ProcessusFils[i]->WaitFor(ms); };
    return {vit(8, 3000), vit(9, 3000), vit(11, 3000), vit(10, 300)};
}

} // namespace

// Adds a marker file to the fixture. The stop paths differ in whether they delete it, so each test
// checks its presence after the stop.
class Arret : public Principal {
protected:
    // The base set-up goes first because it clears the mode flags and places the programs. A test
    // that wants service mode must set it after this, in its own body.
    void SetUp() override {
        Principal::SetUp();
        ReglagesUsuels();
        marqueur = inst.Programme() + NomFichierLance;
        ASSERT_TRUE(plat::ReplaceFileAtomically(marqueur, ""));
    }
    // A running recorder with its kept children.
    void Lance(FakeClock& horloge) {
        Demarre();
        // Passes the 5 s timer, which starts the dispatcher and the display program; the other two
        // children date from start-up.
        Avance(horloge, 5100);
        ASSERT_TRUE(ProcessusFils[8] && ProcessusFils[9]);
        if (!ModeService) {
            ASSERT_TRUE(ProcessusFils[10] && ProcessusFils[11]);
        }
        // Taken last, so that the start-up records are left out of TitresApres.
        debut = Titres(inst.Donnees()).size();
    }
    std::vector<std::string> TitresApres() {
        auto t = Titres(inst.Donnees());
        // The minimum keeps the start of the range within the vector should the journal be shorter
        // than before.
        return std::vector<std::string>(t.begin() + static_cast<long>(std::min(debut, t.size())), t.end());
    }
    // affichage tells whether the display program is expected to have ended. The checks on the
    // flags and on the single exit code 0 hold for each path that calls this.
    void VerifieEnfantsTermines(bool affichage) {
        const Enfants e = EnVie();
        EXPECT_FALSE(e.Velkast);
        EXPECT_FALSE(e.Alarmes);
        EXPECT_EQ(e.Affichage, !affichage);
        EXPECT_TRUE(e.Visualisateur) << "the local viewer is never ended by the recorder";
        EXPECT_EQ(FilsTermines.load(), 1);
        EXPECT_EQ(ArretDemande.load(), 1);
        EXPECT_EQ(gFins, std::vector<int>{0});
    }
    std::string marqueur;
    size_t debut = 0;
};

TEST_F(Arret, WindowCloseIsRefusedUnlessTheEndOfRecordingAllowedIt) {
    FakeClock horloge;
    Lance(horloge);
    // A refused close must leave no trace: no process end, no stop flag.
    EXPECT_FALSE(Principale->Close());
    EXPECT_TRUE(gFins.empty());
    EXPECT_EQ(ArretDemande.load(), 0);

    // The close event itself (a termination signal runs it): journal first.
    Principale->FormClose();
    EXPECT_EQ(TitresApres(), std::vector<std::string>{"Fin Application"});
    EXPECT_TRUE(plat::FileExists(marqueur));
    VerifieEnfantsTermines(true);
}

TEST_F(Arret, EmergencyStopMessageJournalsFirstAndKeepsTheMarker) {
    FakeClock horloge;
    Lance(horloge);
    Observateur obs("Observateur");
    ASSERT_TRUE(plat::MessageBus::PostMessage(Principale->Handle(), MessagesFenetre[Msg::ARRET_URGENT], 0, 0));
    ASSERT_TRUE(WaitUntil([] {
        Traite();
        return !gFins.empty();
    }));
    EXPECT_EQ(TitresApres(), std::vector<std::string>{"Fin Application"});
    EXPECT_TRUE(plat::FileExists(marqueur));
    VerifieEnfantsTermines(true);
    // Viewers are told to close on a restart, not on this path.
    EXPECT_EQ(obs.Nombre(Msg::FIN_DE_VISU), 0);
}

TEST_F(Arret, EndOfRecordingDeletesTheMarkerThenJournalsAfterTheChildren) {
    FakeClock horloge;
    Lance(horloge);
    ASSERT_TRUE(plat::MessageBus::PostMessage(Principale->Handle(), MessagesFenetre[Msg::FIN_DE_ENREG], 0, 0));
    ASSERT_TRUE(WaitUntil([] {
        Traite();
        return !gFins.empty();
    }));
    // Unlike the emergency stop and the service stop, the regular end of recording removes the
    // marker.
    EXPECT_FALSE(plat::FileExists(marqueur));
    EXPECT_EQ(TitresApres(), std::vector<std::string>{"Fin Application"});
    // This is the permission whose absence makes Close refuse.
    EXPECT_EQ(FermetureAutorisee.load(), 1);
    VerifieEnfantsTermines(true);
}

TEST_F(Arret, ServiceStopEndsTheChildrenButNotTheDisplayProgramOfAService) {
    FakeClock horloge;
    ModeService = 1;
    Lance(horloge);
    ASSERT_FALSE(ProcessusFils[11]) << "no display program for a service";
    ASSERT_FALSE(ProcessusFils[10]) << "no viewer for a service";
    ArretService();
    EXPECT_EQ(TitresApres(), std::vector<std::string>{"Service Stoppé"_cp});
    EXPECT_TRUE(plat::FileExists(marqueur));
    // Passes if the slot is empty or if the child ends within 1500 ms.
    EXPECT_FALSE(ProcessusFils[8] && !ProcessusFils[8]->WaitFor(1500));
    EXPECT_FALSE(ProcessusFils[9] && !ProcessusFils[9]->WaitFor(1500));
    EXPECT_EQ(gFins, std::vector<int>{0});
}

TEST_F(Arret, MinuteWritersCloseTheirMinuteBeforeTheEnd) {
    FakeClock horloge;
    Lance(horloge);
    auto* ecrivain = new TH_Write(true, 0, 0);
    // The table does not own the writer. The test takes it out again before deleting it, so that
    // TearDown never meets a dangling pointer.
    TableWrite[0] = ecrivain;
    ArretService();
    // Read straight after the call returns, with no waiting: the stop itself has to wait for the
    // writer.
    EXPECT_TRUE(ecrivain->Arrete()) << "the stop ended before the writer closed its minute";
    TableWrite[0] = nullptr;
    delete ecrivain;
}

TEST_F(Arret, ChildrenEndingIsDoneOnceTheStopFlagIsUp) {
    FakeClock horloge;
    Lance(horloge);
    // Sleeps of the stop path are added up by the fake clock, so the two pauses can be measured
    // without real delay: 50 + 100 = 150 ms at least.
    const int64_t avant = horloge.SleptMs();
    ArretService();
    // 50 ms before the children, 100 ms after them.
    EXPECT_GE(horloge.SleptMs() - avant, 150);
    EXPECT_EQ(ArretDemande.load(), 1);
}

TEST_F(Arret, DemandeCgIsConsumedAndChangesNothingElse) {
    FakeClock horloge;
    Lance(horloge);
    // Switched off first, so that finding it on afterwards can only come from the message.
    Principale->TimerCGNetio.SetEnabled(false);
    bool traite = false;
    TraiteMessageAppli(plat::WindowMessage{MessagesFenetre[Msg::DEMANDE_CG], 0, 0}, traite);
    EXPECT_TRUE(traite);
    EXPECT_TRUE(Principale->TimerCGNetio.Enabled());
    // By then the timer has had its turn and switched itself off.
    Avance(horloge, 2600);
    EXPECT_FALSE(Principale->TimerCGNetio.Enabled());
    bool autre = false;
    TraiteMessageAppli(plat::WindowMessage{MessagesFenetre[Msg::FIN_DE_VISU], 0, 0}, autre);
    // A message this hook does not know leaves the flag false, so that normal handling can go on.
    EXPECT_FALSE(autre);
    EXPECT_TRUE(gFins.empty());
    EXPECT_EQ(ArretDemande.load(), 0);
}

TEST_F(Arret, RestartClosesTheViewersStartsTheLauncherAndDeletesTheMarkerLast) {
    for (int service : {0, 1}) {
        SCOPED_TRACE(service);
        FakeClock horloge;
        ModeService = static_cast<uint8_t>(service);
        Lance(horloge);
        Observateur obs("Observateur");
        RedemarreEnregistreur();
        EXPECT_TRUE(Attend(obs, Msg::FIN_DE_VISU, 1));
        EXPECT_EQ(TitresApres(), std::vector<std::string>{"Redémarrage de l'enregistreur"_cp});
        ASSERT_TRUE(WaitUntil([&] { return plat::FileExists(inst.Programme() + "lanceur.txt"); }, 10000));
        EXPECT_EQ(plat::ReadWholeFile(inst.Programme() + "lanceur.txt").value_or(""),
                  service ? "1\nSERVICE\n" : "0\n");
        EXPECT_FALSE(plat::FileExists(marqueur));
        EXPECT_EQ(gFins, std::vector<int>{0});
        // Only for the ordinary mode, because the helper expects a local viewer still alive and a
        // service has none.
        if (service == 0) VerifieEnfantsTermines(true);

        // The second pass needs the same starting point as the first. The old exit code and
        // launcher.txt equivalent would satisfy its checks at once, and the marker has just been
        // deleted by the restart.
        TearDown();
        gFins.clear();
        FinProcessus = NoteFin;
        plat::DeleteNoFollow(inst.Programme() + "lanceur.txt");
        ASSERT_TRUE(plat::ReplaceFileAtomically(marqueur, ""));
    }
}

// ---------------------------------------------------------------------------
// Supervision.

namespace {

// Replaces the three readings behind the load meter. Times are in units of 100 ns, so 1000000 is
// 100 ms. The values are static and persist from one test to the next, which does no harm since
// the meter works on differences from its last baseline.
struct SourcesFactices {
    static inline uint64_t t = 0, k = 0, u = 0;
    static uint64_t Temps() { return t; }
    static void Processus(uint64_t& noyau, uint64_t& utilisateur) {
        noyau = k;
        utilisateur = u;
    }
    static int32_t Quatre() { return 4; }
};

} // namespace

TEST(ChargeProcesseur, FirstMeasureIsZeroThenTheShareOfTheMachine) {
    // Kept and put back at the end, followed by a reset, so that the next real measure is not
    // compared with a fake baseline.
    const SourcesCpu avant = SourcesChargeCpu;
    SourcesChargeCpu = {SourcesFactices::Temps, SourcesFactices::Processus, SourcesFactices::Quatre};
    ReinitialiseChargeCpu();
    SourcesFactices::t = 1000000;
    SourcesFactices::k = SourcesFactices::u = 0;
    // A first call has nothing to compare with; it stores the baseline and gives 0.
    EXPECT_DOUBLE_EQ(MesureChargeCpu(), 0.0);
    // 25 ms of processor time (10 kernel, 15 user) over 100 ms on four processors.
    SourcesFactices::t += 1000000;
    SourcesFactices::k += 100000;
    SourcesFactices::u += 150000;
    // (100000 + 150000) / (1000000 × 4 processors) = 6.25 %.
    EXPECT_DOUBLE_EQ(MesureChargeCpu(), 6.25);
    // No time passed: no figure, and the next one spans the longer interval.
    SourcesFactices::k += 400000;
    // The load is divided by the elapsed time, so an interval of zero gives an exception. The
    // baseline is not moved by the failed call.
    EXPECT_THROW(MesureChargeCpu(), std::exception);
    SourcesFactices::t += 1000000;
    // 400000 / (1000000 × 4) = 10 %. The kernel time added before the failed call is still
    // counted.
    EXPECT_DOUBLE_EQ(MesureChargeCpu(), 10.0);
    SourcesChargeCpu = avant;
    ReinitialiseChargeCpu();
}

// A recorder started without any analyser measures its load all the same:
// an analyser that a station or a browser starts later (on demand) reads a
// true load, never the 0.0 of a meter that never ran.
TEST_F(Principal, CpuTimerMeasuresTheLoadForAnalysersStartedLaterOnDemand) {
    FakeClock horloge;
    Demarre();
    ASSERT_EQ(NbAnalyses.load(), 0);
    const SourcesCpu avant = SourcesChargeCpu;
    SourcesChargeCpu = {SourcesFactices::Temps, SourcesFactices::Processus, SourcesFactices::Quatre};
    ReinitialiseChargeCpu();
    SourcesFactices::t = 5000000;
    // The first turn of the timer after the reset only sets the baseline, hence 0.
    Avance(horloge, 100);
    EXPECT_DOUBLE_EQ(ChargeCpu.load(), 0.0);
    // Half a processor's time over 100 ms on four processors.
    SourcesFactices::t += 1000000;
    SourcesFactices::u += 500000;
    Avance(horloge, 100);
    EXPECT_TRUE(Principale->TimerCPU.Enabled());
    // 500000 / (1000000 × 4) = 12.5 %. The source time stands still during the advance, so a
    // second turn of the timer within these 100 ms would have found no interval and stored 0.
    EXPECT_DOUBLE_EQ(ChargeCpu.load(), 12.5);
    ChargeCpu = 0.0;
    SourcesChargeCpu = avant;
    ReinitialiseChargeCpu();
}

TEST_F(Principal, CpuTimerStoresTheLoadAndZeroWhenTheMeasureFails) {
    FakeClock horloge;
    // Declared after the clock and so destroyed before it: the camera's threads are stopped while
    // the clock they sleep on still exists.
    testsupport::ArretAvantHorloge arret([&] { TearDown(); });
    // A camera whose motion schedule is on somewhere in the week has an analyser.
    FicheCamera& camera = testsupport::AjouteCamera(inst.fiches, 1, "Quai");
    camera.Codec(1);
    camera.PlanningsCamera(GrilleMouvement).Fixe(0, 40, 1);
    Reglages().CamerasEnregistreur(0, 1);
    Reglages().NbCamerasEnregistreur(1);
    Demarre();
    ASSERT_EQ(NbAnalyses.load(), 1);
    // The camera's threads sleep on the test clock too: only the test moves it.
    horloge.HoldTime(true);
    const SourcesCpu avant = SourcesChargeCpu;
    SourcesChargeCpu = {SourcesFactices::Temps, SourcesFactices::Processus, SourcesFactices::Quatre};
    ReinitialiseChargeCpu();
    SourcesFactices::t = 5000000;
    Avance(horloge, 100);
    EXPECT_DOUBLE_EQ(ChargeCpu.load(), 0.0);
    SourcesFactices::t += 1000000;
    SourcesFactices::u += 500000;
    Avance(horloge, 100);
    EXPECT_DOUBLE_EQ(ChargeCpu.load(), 12.5);
    Avance(horloge, 100); // no time passed for the meter
    // A failed measure replaces the last load by 0 instead of leaving the old 12.5 in place.
    EXPECT_DOUBLE_EQ(ChargeCpu.load(), 0.0);
    SourcesChargeCpu = avant;
    ReinitialiseChargeCpu();
}

TEST_F(Principal, MidnightActionOncePerNightAndNeverInTheFirstHour) {
    struct Cas {
        int heureDebut, minuteDebut;
        int actions;
    };
    // At midnight the first recorder has been up for two hours and acts. The second has been up
    // for 30 minutes, less than an hour, and lets this night pass.
    for (const Cas c : {Cas{22, 0, 1}, Cas{23, 30, 0}}) {
        SCOPED_TRACE(c.heureDebut);
        FakeClock horloge(plat::LocalTime{2026, 12, 14, c.heureDebut, c.minuteDebut, 0, 0, 1});
        Demarre();
        int arrets = 0;
        Principale->FtpServer1.Stop = [&] { ++arrets; };
        horloge.SetLocal(plat::LocalTime{2026, 12, 15, 0, 0, 0, 0, 2});
        // One call a second from 00:00:00 to 00:00:59, as the timer would make; the whole minute
        // may give one action at most.
        for (int s = 0; s < 60; ++s) {
            Principale->TimerInfoEnregTimer();
            horloge.AdvanceMs(1000);
        }
        EXPECT_EQ(arrets, c.actions);
        EXPECT_TRUE(gFins.empty()) << "only the FTP drop box restarts";
        // The next night, once more.
        horloge.SetLocal(plat::LocalTime{2026, 12, 16, 0, 0, 30, 0, 3});
        Principale->TimerInfoEnregTimer();
        Principale->TimerInfoEnregTimer();
        // Two calls in the same minute add one action in both cases, so a night skipped in the
        // first hour does not block the following one.
        EXPECT_EQ(arrets, c.actions + 1);
        // Done inside the loop, while this pass's clock still exists; the next pass makes its own.
        TearDown();
    }
}

TEST_F(Principal, MidnightRestartAndReloadRestartGoThroughTheLauncher) {
    {
        FakeClock horloge(plat::LocalTime{2026, 12, 14, 22, 0, 0, 0, 1});
        ReglagesUsuels().RedemarrageMinuit(1);
        Demarre();
        horloge.SetLocal(plat::LocalTime{2026, 12, 15, 0, 0, 5, 0, 2});
        Principale->TimerInfoEnregTimer();
        EXPECT_EQ(gFins, std::vector<int>{0});
        EXPECT_EQ(Titres(inst.Donnees()).back(), std::string("Redémarrage de l'enregistreur"_cp));
        EXPECT_TRUE(WaitUntil([&] { return plat::FileExists(inst.Programme() + "lanceur.txt"); }, 10000));
    }
    TearDown();
    gFins.clear();
    FinProcessus = NoteFin;
    // Left in place, the first restart's file would satisfy the wait of the second case at once.
    plat::DeleteNoFollow(inst.Programme() + "lanceur.txt");
    {
        FakeClock horloge;
        Demarre();
        RechargeDemandee = 1;
        const int64_t avant = horloge.SleptMs();
        Principale->TimerInfoEnregTimer();
        // The request is cleared when it is taken up, so it leads to one restart.
        EXPECT_EQ(RechargeDemandee.load(), 0);
        EXPECT_EQ(RedemarrageDemande.load(), 1);
        // The restart after a reload is preceded by pauses of at least 1500 ms, measured on the
        // fake clock.
        EXPECT_GE(horloge.SleptMs() - avant, 1500);
        EXPECT_FALSE(Principale->TimerInfoEnreg.Enabled()) << "the timer stays off during the restart";
        EXPECT_EQ(gFins, std::vector<int>{0});
        EXPECT_TRUE(WaitUntil([&] { return plat::FileExists(inst.Programme() + "lanceur.txt"); }, 10000));
    }
}

TEST_F(Principal, FaultWindowsFollowTheirFlagsAfterTenSecondsAndBeep) {
    FakeClock horloge;
    Demarre();
    DefautSystem = new TDefautSystem();
    DefautSecours = new TDefautSecours();
    EXPECT_EQ(DefautSystem->Caption(), "DefautSystem");
    EXPECT_EQ(DefautSecours->Left, 0);
    EXPECT_EQ(DefautSecours->Top, 0);
    EXPECT_FALSE(DefautSystem->Visible());
    EXPECT_FALSE(DefautSecours->Visible());
    // A hidden window's beep timer does not run: it would wake the loop
    // every second for nothing.
    EXPECT_FALSE(DefautSystem->Timer1.Enabled());
    EXPECT_FALSE(DefautSecours->Timer1.Enabled());
    // Pulses are sent only with the transmitter switched on; TearDown sets it back to 0.
    TransmetteurActif = 1;
    ImpulsionsTransmetteur = 0;

    Avance(horloge, 2000);
    const int impulsions = ImpulsionsTransmetteur.load();
    EXPECT_GE(impulsions, 1) << "the transmitter is pulsed while the system is sound";
    SystemeOk = 0;
    Avance(horloge, 1000);
    EXPECT_EQ(ImpulsionsTransmetteur.load(), impulsions) << "pulses stop at once on a fault";
    // 2000 + 1000 + 7000 = 10000 ms since the start, with the fault present for the last 8000 of
    // them.
    Avance(horloge, 7000); // 10 s of uptime
    EXPECT_FALSE(DefautSystem->Visible()) << "nothing is shown in the first 10 s";
    // A little over a second, so that one more turn of the supervision is sure to fall past the
    // limit.
    Avance(horloge, 1100);
    EXPECT_TRUE(DefautSystem->Visible());
    EXPECT_FALSE(DefautSecours->Visible());
    EXPECT_TRUE(DefautSystem->Timer1.Enabled());
    EXPECT_FALSE(DefautSecours->Timer1.Enabled());
    const int bips = DefautSystem->NbBips;
    Avance(horloge, 3000);
    // At one beep a second, 3 s give about three. Asking for two leaves room for where the advance
    // falls within the period.
    EXPECT_GE(DefautSystem->NbBips - bips, 2);
    EXPECT_EQ(DefautSecours->NbBips, 0);

    DefautStockageSecours = 1;
    // The 10 s of start-up are long over, so this fault shows at the next turn.
    Avance(horloge, 1100);
    EXPECT_TRUE(DefautSecours->Visible());
    EXPECT_TRUE(DefautSystem->Visible()) << "the system fault window stays";
    EXPECT_TRUE(DefautSecours->Timer1.Enabled());

    // Hidden again, silent again.
    SystemeOk = 1;
    Avance(horloge, 1100);
    EXPECT_FALSE(DefautSystem->Visible());
    EXPECT_FALSE(DefautSystem->Timer1.Enabled());
    const int bipsCaches = DefautSystem->NbBips;
    Avance(horloge, 2000);
    EXPECT_EQ(DefautSystem->NbBips, bipsCaches);
    TransmetteurActif = 0;
}

TEST_F(Principal, RecordingStateMessagesGoToTheMonitoringWindowOrToAll) {
    FakeClock horloge;
    Demarre();
    // Put in the table after start-up. Its destructor empties the slot when the test body ends,
    // before TearDown deletes the window.
    CameraSept camera;
    TH_RecupVideo* f = camera.f.get();
    f->GarderMinute = 1;
    f->CadenceMesuree = 0;
    f->NbImagesMinute = 300;
    f->DureeMinute = 60000;
    f->UneImageSurN = 2;

    {
        Observateur monitoring("Monitoring");
        Observateur autre("Autre");
        Principale->TimerInfoEnregTimer();
        ASSERT_TRUE(Attend(monitoring, Msg::INFO_ENREG, 1));
        ASSERT_TRUE(Attend(autre, Msg::WATCHDOG_QN7, 1));
        EXPECT_EQ(monitoring.Nombre(Msg::INFO_ENREG), 1);
        EXPECT_EQ(monitoring.Dernier(Msg::INFO_ENREG)->wParam, 7u);
        // Two values in one number: 1 in the upper half and, in the lower 16 bits, 2 as in
        // UneImageSurN. 1 × 65536 + 2 = 65538.
        EXPECT_EQ(monitoring.Dernier(Msg::INFO_ENREG)->lParam, 65536 + 2);
        EXPECT_EQ(autre.Nombre(Msg::INFO_ENREG), 0) << "posted to the monitoring window only";
        EXPECT_EQ(autre.Nombre(Msg::WATCHDOG_QN7), 1) << "no watchdog window: the heartbeat goes to all";

        // brovel.ini names another monitoring window; without it, to all.
        ASSERT_TRUE(plat::ReplaceFileAtomically(inst.Programme() + "brovel.ini", ""));
        // With GarderMinute at 0 the whole state becomes 0, although UneImageSurN is still 2.
        f->GarderMinute = 0;
        Principale->TimerInfoEnregTimer();
        ASSERT_TRUE(Attend(autre, Msg::INFO_ENREG, 1));
        EXPECT_EQ(autre.Dernier(Msg::INFO_ENREG)->lParam, 0);
    }
}

// With neither the watchdog nor the monitoring window there, the heartbeat
// and the states reach each window together, in one datagram a second: the
// window's reader and the loop it posts to wake once, not twice.
TEST_F(Principal, HeartbeatAndStatesBroadcastTravelInOneDatagram) {
    FakeClock horloge;
    Demarre();
    CameraSept camera;
    // A window of the bus that reads nothing yet: what it holds after the
    // turn is what the turn sent.
    testsupport::FenetreMuette pair(plat::MessageBus::Folder() + "/pair." + std::to_string(getpid()) + ".999999");
    ASSERT_TRUE(pair.Liee());

    Principale->TimerInfoEnregTimer();
    // Each message is 16 bytes: a mark, then the number, wParam, lParam.
    std::string recu;
    ASSERT_TRUE(pair.Prend(recu));
    // Exactly two messages of 16 bytes. This is asserted before the copies below, which would
    // otherwise read past the end.
    ASSERT_EQ(recu.size(), 2u * 16);
    uint32_t numeros[2], numeroCamera;
    std::memcpy(&numeros[0], recu.data() + 4, 4);
    std::memcpy(&numeros[1], recu.data() + 16 + 4, 4);
    // The second message starts at byte 16; its number is at 16 + 4 = 20 and its wParam, the
    // camera number, at 16 + 8 = 24.
    std::memcpy(&numeroCamera, recu.data() + 16 + 8, 4);
    EXPECT_EQ(numeros[0], MessagesFenetre[Msg::WATCHDOG_QN7]) << "the heartbeat first";
    EXPECT_EQ(numeros[1], MessagesFenetre[Msg::INFO_ENREG]);
    EXPECT_EQ(numeroCamera, 7u);
    EXPECT_FALSE(pair.Prend(recu)) << "more than one datagram";
}

TEST_F(Principal, ExceptionsOfHandlersAreJournalledWithTheLastCodePoint) {
    Demarre();
    // Garde catches what the handler throws and writes a record with the code point it was given
    // and the exception's text.
    Principale->Garde(4242, [] { throw std::runtime_error("panne simulée"); });
    const auto e = testsupport::Enregistrements(inst.Donnees()).back();
    ASSERT_GE(e.size(), 7u);
    EXPECT_EQ(e[1], std::string("Erreur Système"_cp));
    EXPECT_EQ(e[5], "ligne 4242");
    EXPECT_EQ(e[6], "panne simulée");
    // A failed FTP stop at midnight has its own record.
    FakeClock horloge(plat::LocalTime{2026, 12, 14, 22, 0, 0, 0, 1});
    // A new window is needed so that its uptime counts from 22:00; within its first hour it would
    // skip the midnight action and the stop would never be called.
    Recommence();
    Principale->FtpServer1.Stop = [] { throw std::runtime_error("ftp"); };
    horloge.SetLocal(plat::LocalTime{2026, 12, 15, 0, 0, 1, 0, 2});
    Principale->TimerInfoEnregTimer();
    EXPECT_TRUE(Contient(Titres(inst.Donnees()), "Erreur Redémarrage serveur FTP"_cp));
}

// ---------------------------------------------------------------------------
// Command port.

TEST_F(Principal, CommandPortHearsOnlyTrustedPeers) {
    FakeClock horloge;
    // Naming the dispatcher's address in the settings is what makes it a trusted peer.
    ReglagesUsuels().AdresseAlarmes("192.0.2.30");
    Demarre();
    // A stranger's STOP is refused and journalled; nothing stops.
    Principale->UDPConfigDataAvailable("STOP", 4, "192.0.2.66", 40000);
    EXPECT_TRUE(gFins.empty());
    auto journal = plat::ReadWholeFile(inst.Donnees() + "/historique.txt");
    ASSERT_TRUE(journal);
    EXPECT_NE(journal->find("Accès refusé"_cp), std::string::npos);
    EXPECT_NE(journal->find("192.0.2.66"), std::string::npos);
    // The dispatcher named by the settings is heard.
    Principale->UDPConfigDataAvailable("STOP", 4, "192.0.2.30", 40000);
    ASSERT_EQ(gFins.size(), 1u);
    EXPECT_EQ(gFins[0], 0);
}
