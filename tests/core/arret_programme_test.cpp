// The recorder program itself, in a network namespace of its own: a full
// start with its listeners and outside programs, then each way another
// program ends it (a termination signal, the emergency stop and the
// end-of-recording messages).
#include "AideEnregistreur.h"
#include "ConstructeurFiches.h"
#include "EspaceReseau.h"
#include "TestPaths.h"
#include "U_Demarrage.h"
#include "U_Messages.h"
#include "U_Verrous.h"
#include "platform/Files.h"
#include "platform/Lock.h"
#include "platform/MessageBus.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using testsupport::Appels;
using testsupport::TempDir;
using testsupport::Titres;
using testsupport::WaitUntil;

namespace {

// Runs a copy of the recorder binary in a temporary installation folder and checks from outside
// how it starts and how it ends. SetUp gives each test a fresh network namespace and folder; Lance
// starts the process and hands back its window; the test then ends it by a signal, a bus message
// or a datagram. FinNormale waits for the end, after which the bus folder, the journal and the
// files of the installation tell which way it went. Lance must come first, since the other helpers
// use the process it stores, and TracesBus has a meaning only once that process has ended.
class Programme : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
        std::filesystem::copy_file(testsupport::BinFolder() + "/Kamstor", inst / "Kamstor");
        testsupport::PlaceProgrammesEnregistreur(inst.Path());
        plat::SetInstallationScope(inst.Path());
    }
    void TearDown() override {
        // The pointer is null when SetUp failed before any start, as gtest calls TearDown even
        // then. A recorder still alive here comes from a test that stopped at a failed assertion.
        if (kamstor && kamstor->Running()) {
            kamstor->Kill();
            kamstor->WaitFor(5000);
        }
        // Only after the process is gone, or it could still be using the shared objects being
        // removed.
        testsupport::RetireObjetsPartages(inst.Path());
    }
    // Starts the recorder and waits for its window.
    plat::WindowHandle Lance() {
        kamstor = plat::Process::Start(inst / "Kamstor", {}, inst.Path());
        // EXPECT and not ASSERT: a fatal gtest assertion returns without a value, which a function
        // returning a handle cannot do.
        EXPECT_TRUE(kamstor);
        plat::WindowHandle fenetre;
        // The single "=" is meant: each try stores the handle found, and its conversion to bool is
        // the condition that ends the wait.
        EXPECT_TRUE(WaitUntil([&] { return bool(fenetre = plat::MessageBus::FindWindow(TitreFenetrePrincipale)); }))
            << "the recorder's window never appeared";
        return fenetre;
    }
    // The exit code is read only if the process ended within 15 s; a late end and a code other
    // than 0 both give false.
    bool FinNormale() { return kamstor->WaitFor(15000) && kamstor->ExitCode() == 0; }
    // What the ended recorder left in the bus folder: endpoints of its
    // process, or the folder itself when nothing else is in it.
    std::vector<std::string> TracesBus() {
        std::vector<std::string> traces;
        const std::string dossier = "/tmp" + plat::ScopedName("bus");
        std::error_code ec;
        // No folder at all is the expected outcome and gives an empty list; the error_code
        // overload keeps an absent path from throwing.
        if (!std::filesystem::is_directory(dossier, ec)) return traces;
        // The dots on both sides keep process 12 from matching an endpoint of process 312 or 123.
        const std::string pid = "." + std::to_string(kamstor->Pid()) + ".";
        bool vide = true;
        for (const auto& e : std::filesystem::directory_iterator(dossier, ec)) {
            vide = false;
            if (e.path().filename().string().find(pid) != std::string::npos) traces.push_back(e.path());
        }
        // A folder that still holds endpoints of other processes is not a trace of this one, but
        // an empty one is.
        if (vide) traces.push_back(dossier);
        return traces;
    }
    std::vector<std::string> Journal() { return Titres(inst / "DONNEES"); }

    TempDir inst;
    // Declared after inst, so destroyed before it: the process object goes while its folder object
    // still exists.
    std::unique_ptr<plat::Process> kamstor;
};

// Compares whole entries, so "udp 50" is not found in an entry such as "udp 5000".
bool Contient(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

} // namespace

TEST_F(Programme, FullStartThenATerminationSignalEndsItAsAClosedWindow) {
    // Taken before the start, so the measured time also includes the wait for the window and can
    // only exceed the dispatcher's own delay. The bound of 4900 ms leaves 100 ms of tolerance
    // under the 5 s.
    const auto debut = std::chrono::steady_clock::now();
    Lance();
    ASSERT_TRUE(WaitUntil([&] { return Appels(inst.Path(), "Alarmes") == "2\n"; }, 20000))
        << "the dispatcher was never started";
    const auto apres = std::chrono::steady_clock::now() - debut;
    EXPECT_GE(apres, std::chrono::milliseconds(4900)) << "the dispatcher starts 5 s after the window";
    // Only the length is compared, not the text: two one-character lines with their line ends make
    // 4, for instance.
    EXPECT_TRUE(WaitUntil([&] { return Appels(inst.Path(), "Humveil").size() == 4; }, 10000));
    EXPECT_EQ(Appels(inst.Path(), "Visualisateur"), "MONITORING_LOCAL\n");
    EXPECT_EQ(Appels(inst.Path(), "Velkast"), "\n");

    // The namespace is new for this test, so a port held by a test running beside it cannot
    // satisfy these checks.
    const auto ports = testsupport::PortsEcoutes();
    for (const char* p : {"udp 50", "udp 8000", "udp 9001", "udp 9003", "udp 9005", "tcp 7001", "tcp 9900"})
        EXPECT_TRUE(Contient(ports, p)) << p;
    const auto titres = Journal();
    // Fatal, because front() on an empty vector is undefined.
    ASSERT_FALSE(titres.empty());
    EXPECT_EQ(titres.front(), std::string("Démarrage Application"_cp));

    ASSERT_TRUE(kamstor->Terminate());
    EXPECT_TRUE(FinNormale()) << "exit code " << kamstor->ExitCode();
    EXPECT_EQ(TracesBus(), std::vector<std::string>{}) << "left in the bus folder";
    EXPECT_EQ(Journal().back(), "Fin Application");
    EXPECT_TRUE(plat::FileExists(inst / "Enregistreur.lance")) << "a closed window leaves the run marker";
}

// Record files that hold a secret, left readable by every local user by
// whoever wrote them: the recorder's start leaves them to their owner alone,
// and the others as they were.
TEST_F(Programme, StartLeavesTheRecordFilesHoldingASecretToTheirOwnerAlone) {
    ConstructeurFiches fiches;
    auto& r = fiches.Unique<ReglagesEnregistreur>();
    r.PortCommande(8000);
    r.PortHttps(-1);
    r.MotDePasseFilms("film");
    auto& c = testsupport::AjouteCamera(fiches, 1, "Porte");
    c.Utilisateur("admin");
    c.MotDePasse("camera");
    testsupport::AjoutePeripherique(fiches, 3, "Module", TypeModuleNetio, "127.0.0.3").MdpPeripherique("module");
    fiches.Unique<ReglagesTransmission>().MdpMail("courrier");
    fiches.Ajoute<JourFerie>().Mois(5);
    std::string erreur;
    ASSERT_TRUE(fiches.Ecrit(inst / "DONNEES", &erreur)) << erreur;
    // A file that cannot be examined gives 0, which equals neither 0600 nor 0644, so a missing
    // file fails the test. The mask drops the file type bits and keeps the permissions.
    const auto mode = [&](const std::string& nom) {
        struct stat st {};
        return stat((inst / ("DONNEES/" + nom)).c_str(), &st) == 0 ? st.st_mode & 0777 : 0u;
    };
    const std::vector<std::string> secrets = {"enregistreurs_v1.dat", "cameras_v1.dat", "peripheriques_v2.dat",
                                              "transmetteurs_v1.dat"};
    // Sets a known starting mode whatever the writer chose, so that 0600 afterwards can only come
    // from the recorder's start.
    for (const std::string& nom : secrets) ASSERT_EQ(chmod((inst / ("DONNEES/" + nom)).c_str(), 0644), 0);

    Lance();
    // Read as soon as the window is found: the recorder must have restricted the files before it
    // shows itself.
    for (const std::string& nom : secrets) EXPECT_EQ(mode(nom), 0600u) << nom;
    EXPECT_EQ(mode("utilisateurs_v1.dat"), 0600u) << "the users file, created empty";
    // Holds no secret and is not in the chmod loop: 0644 is the mode it was written with, which
    // depends on the umask of the test.
    EXPECT_EQ(mode("feries_v1.dat"), 0644u);
    ASSERT_TRUE(kamstor->Terminate());
    EXPECT_TRUE(FinNormale()) << "exit code " << kamstor->ExitCode();
}

// Ctrl+C and the end of the terminal stop the recorder by the same orderly
// path as a termination request.
class ProgrammeSignal : public Programme, public ::testing::WithParamInterface<int> {};

TEST_P(ProgrammeSignal, EndsItAsATerminationRequestDoes) {
    Lance();
    ASSERT_EQ(kill(kamstor->Pid(), GetParam()), 0);
    EXPECT_TRUE(FinNormale()) << "exit code " << kamstor->ExitCode();
    EXPECT_EQ(TracesBus(), std::vector<std::string>{}) << "left in the bus folder";
    EXPECT_EQ(Journal().back(), "Fin Application");
    EXPECT_TRUE(plat::FileExists(inst / "Enregistreur.lance")) << "a closed window leaves the run marker";
}

// The lambda names anything other than SIGINT "HangUp". A third signal needs a name of its own
// here, since gtest refuses duplicate names in a suite.
INSTANTIATE_TEST_SUITE_P(Signaux, ProgrammeSignal, ::testing::Values(SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& i) { return std::string(i.param == SIGINT ? "Interrupt" : "HangUp"); });

TEST_F(Programme, EndOfRecordingMessageEndsItAndDeletesTheRunMarker) {
    const plat::WindowHandle fenetre = Lance();
    // Checked before the message, or the marker's absence at the end would prove nothing.
    ASSERT_TRUE(plat::FileExists(inst / "Enregistreur.lance"));
    ASSERT_TRUE(plat::MessageBus::PostMessage(fenetre, DefautsMessagesFenetre[Msg::FIN_DE_ENREG], 0, 0));
    EXPECT_TRUE(FinNormale()) << "exit code " << kamstor->ExitCode();
    EXPECT_EQ(TracesBus(), std::vector<std::string>{}) << "left in the bus folder";
    EXPECT_FALSE(plat::FileExists(inst / "Enregistreur.lance"));
    EXPECT_EQ(Journal().back(), "Fin Application");
    EXPECT_FALSE(plat::FileExists(inst / "lanceur.txt")) << "no restart";
}

TEST_F(Programme, EmergencyStopMessageEndsItAndKeepsTheRunMarker) {
    const plat::WindowHandle fenetre = Lance();
    ASSERT_TRUE(plat::MessageBus::PostMessage(fenetre, DefautsMessagesFenetre[Msg::ARRET_URGENT], 0, 0));
    EXPECT_TRUE(FinNormale()) << "exit code " << kamstor->ExitCode();
    EXPECT_EQ(TracesBus(), std::vector<std::string>{}) << "left in the bus folder";
    EXPECT_TRUE(plat::FileExists(inst / "Enregistreur.lance"));
    EXPECT_EQ(Journal().back(), "Fin Application");
}

TEST_F(Programme, StopDatagramOnTheCommandPortEndsItAsAServiceStop) {
    Lance();
    // The window can exist before the command port is bound, and a datagram sent to an unbound
    // port is simply lost.
    ASSERT_TRUE(WaitUntil([&] { return Contient(testsupport::PortsEcoutes(), "udp 8000"); }));
    // Not a stop: a line end after the word, and a text naming a command.
    ASSERT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "STOP\r\n"));
    ASSERT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "VIDEO;STOP"));
    EXPECT_FALSE(kamstor->WaitFor(1000)) << "only the bare word stops the recorder";
    ASSERT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "stop"));
    EXPECT_TRUE(FinNormale()) << "exit code " << kamstor->ExitCode();
    EXPECT_EQ(TracesBus(), std::vector<std::string>{}) << "left in the bus folder";
    EXPECT_EQ(Journal().back(), std::string("Service Stoppé"_cp));
    EXPECT_TRUE(plat::FileExists(inst / "Enregistreur.lance")) << "a service stop leaves the run marker";
    EXPECT_FALSE(plat::FileExists(inst / "lanceur.txt")) << "no restart";
}

TEST_F(Programme, ReloadDatagramRestartsItThroughTheLauncher) {
    Lance();
    ASSERT_TRUE(WaitUntil([&] { return Contient(testsupport::PortsEcoutes(), "udp 8000"); }));
    // The word must be the whole datagram: other bytes after a zero byte
    // make another datagram, which neither restarts nor stops. A restart
    // would end the recorder 1.5 s after its datagram: 2.5 s of life show
    // there was none.
    plat::UdpSocket envoi;
    // The explicit lengths carry the bytes after the zero, where a plain literal would be cut: 6 +
    // 1 + 4 = 11 and 4 + 1 + 4 = 9.
    for (const std::string& d : {std::string("RELOAD\0junk", 11), std::string("STOP\0junk", 9)})
        ASSERT_TRUE(envoi.SendTo("127.0.0.1", 8000, d.data(), d.size()));
    EXPECT_FALSE(kamstor->WaitFor(2500)) << "only the bare word restarts or stops the recorder";
    EXPECT_FALSE(plat::FileExists(inst / "lanceur.txt"));
    // A sender's terminating zero still ends the text.
    const std::string avecZero("reload\0", 7);
    ASSERT_TRUE(envoi.SendTo("127.0.0.1", 8000, avecZero.data(), avecZero.size()));
    EXPECT_TRUE(FinNormale()) << "exit code " << kamstor->ExitCode();
    EXPECT_EQ(TracesBus(), std::vector<std::string>{}) << "left in the bus folder";
    // Waited for, because the launcher is a process of its own and may leave its file after the
    // recorder has ended.
    EXPECT_TRUE(WaitUntil([&] { return plat::FileExists(inst / "lanceur.txt"); }, 10000)) << "the launcher was not started";
    EXPECT_FALSE(plat::FileExists(inst / "Enregistreur.lance"));
    EXPECT_EQ(Journal().back(), std::string("Redémarrage de l'enregistreur"_cp));
}
