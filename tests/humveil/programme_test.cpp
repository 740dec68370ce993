// The detection program itself, in a network namespace of its own: an MJPEG
// stream from ffmpeg, results at socat sinks on the recorder's configured
// ports, and the end message that closes it.
#include "../core/AideEnregistreur.h"
#include "../core/EspaceReseau.h"
#include "CameraLighttpd.h"
#include "ConstructeurFiches.h"
#include "InstallationHumveil.h"
#include "TestPaths.h"
#include "U_HV_Principale.h"
#include "common/U_DecodageJpeg.h"
#include "common/U_ImageBmp.h"
#include "common/U_Messages.h"
#include "platform/Files.h"
#include "platform/Lock.h"
#include "platform/MessageBus.h"
#include "platform/Process.h"
#include "platform/Socket.h"

#include "common/U_Verrous.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using testsupport::TempDir;
using testsupport::WaitUntil;

namespace {

constexpr int PortFlux = 8082, PortResultats = 9105, PortAlarmes = 6103;

class Programme : public ::testing::Test {
protected:
    void SetUp() override {
        // Non-default ports: the results follow the recorder's settings.
        ASSERT_NO_FATAL_FAILURE(testsupport::InstalleHumveil(inst, fiches, PortResultats, PortAlarmes));
        // Instance 2 watches an MJPEG stream (the stream model), threshold
        // 30, noise 20, a person template 40 x 120 centred at picture y 260,
        // the whole picture as its zone.
        ASSERT_TRUE(plat::ReplaceFileAtomically(inst / "param_hv_2.ini", "127.0.0.1\r\n" + std::to_string(PortFlux) +
                                                                             "\r\n\r\n\r\n10\r\n0\r\n30\r\n20\r\n\r\n"));
        ASSERT_TRUE(plat::ReplaceFileAtomically(inst / "gabari_hv_2.ini", "214,308,120,40\r\n"));
        ASSERT_TRUE(plat::ReplaceFileAtomically(inst / "zone_hv_2.ini", "14,8,480,640\r\n"));
        resultats = Puits(PortResultats);
        alarmes = Puits(PortAlarmes);
    }
    void TearDown() override {
        for (auto* p : {&humveil, &ffmpeg})
            if (*p && (*p)->Running()) (*p)->Kill(), (*p)->WaitFor(5000);
        for (auto& s : sinks)
            if (s->Running()) s->Kill(), s->WaitFor(5000);
        plat::RemoveTree(plat::MessageBus::Folder());
    }

    std::string Puits(int port) {
        const std::string fichier = inst / ("puits_" + std::to_string(port));
        sinks.push_back(plat::Process::Start("/usr/bin/socat", {"-u", "UDP4-RECV:" + std::to_string(port) +
                                                                          ",bind=127.0.0.1",
                                                               "OPEN:" + fichier + ",creat,append"}));
        EXPECT_TRUE(WaitUntil([&] { return Ecoute("-lunH", port); })) << "socat on " << port;
        return fichier;
    }
    static bool Ecoute(const char* options, int port) {
        std::string sortie;
        testsupport::RunCommand(std::string("ss ") + options + " 'sport = :" + std::to_string(port) + "'", &sortie);
        return sortie.find("127.0.0.1:" + std::to_string(port)) != std::string::npos;
    }
    // ffmpeg serves the scene for `secondes` to the first client, then ends.
    void Flux(const std::string& boite, int secondes) {
        ffmpeg = testsupport::DiffuseScene(boite, secondes, PortFlux);
        ASSERT_TRUE(ffmpeg);
        ASSERT_TRUE(WaitUntil([] { return Ecoute("-ltnH", PortFlux); }, 15000)) << "ffmpeg does not listen";
    }
    void Lance() {
        humveil = plat::Process::Start(inst / "Humveil", {"2"}, inst.Path());
        ASSERT_TRUE(humveil);
    }
    std::string Lu(const std::string& f) { return plat::ReadWholeFile(f).value_or(""); }

    TempDir inst;
    ConstructeurFiches fiches;
    std::string resultats, alarmes;
    std::unique_ptr<plat::Process> humveil, ffmpeg;
    std::vector<std::unique_ptr<plat::Process>> sinks;
};

TEST_F(Programme, BoiteQuiMarcheDonneLesDeuxMessagesPuisFinDeVisuFerme) {
    Flux("40x120:x='mod(t*40,560)':y=200", 30);
    Lance();
    ASSERT_TRUE(WaitUntil([&] { return !Lu(resultats).empty() && !Lu(alarmes).empty(); }, 20000))
        << "no detection sent";
    EXPECT_EQ(Lu(resultats).substr(0, 14), "QN7_HUMVEIL;7;");
    EXPECT_EQ(Lu(alarmes).substr(0, 17), "ALARME;MVT;7;OUI;");

    ASSERT_TRUE(WaitUntil([] { return bool(plat::MessageBus::FindWindow(TitreHumveil)); }));
    ASSERT_TRUE(plat::MessageBus::PostMessage(plat::MessageBus::FindWindow(TitreHumveil),
                                              MessagesFenetre[Msg::FIN_DE_VISU], 0, 0));
    EXPECT_TRUE(humveil->WaitFor(10000)) << "FIN_DE_VISU did not close the program";
    EXPECT_EQ(humveil->ExitCode(), 0);
}

// The program registers the two end messages alone; the recording's end
// closes it as the viewing's end does.
TEST_F(Programme, FinDeEnregFermeAussi) {
    Lance();
    ASSERT_TRUE(WaitUntil([] { return bool(plat::MessageBus::FindWindow(TitreHumveil)); }));
    ASSERT_TRUE(plat::MessageBus::PostMessage(plat::MessageBus::FindWindow(TitreHumveil),
                                              MessagesFenetre[Msg::FIN_DE_ENREG], 0, 0));
    EXPECT_TRUE(humveil->WaitFor(10000)) << "FIN_DE_ENREG did not close the program";
    EXPECT_EQ(humveil->ExitCode(), 0);
}

// What the program registers at start: the two end messages its window
// answers, each with the suite's number, and no other name of the table
// (an entry not registered keeps what it held, here 0).
TEST(MessagesHumveil, SeulsLesDeuxMessagesDeFinSontEnregistres) {
    std::vector<uint32_t> avant(std::begin(MessagesFenetre), std::end(MessagesFenetre));
    std::fill(std::begin(MessagesFenetre), std::end(MessagesFenetre), 0u);
    EnregistreMessagesHumveil();
    std::vector<std::pair<int, uint32_t>> enregistres;
    for (int i = 0; i < NbMessagesFenetre; ++i)
        if (MessagesFenetre[i] != 0) enregistres.emplace_back(i, MessagesFenetre[i]);
    std::copy(avant.begin(), avant.end(), std::begin(MessagesFenetre));
    const std::vector<std::pair<int, uint32_t>> attendus = {
        {Msg::FIN_DE_ENREG, DefautsMessagesFenetre[Msg::FIN_DE_ENREG]},
        {Msg::FIN_DE_VISU, DefautsMessagesFenetre[Msg::FIN_DE_VISU]}};
    EXPECT_EQ(enregistres, attendus);
}

// The grey scene as a snapshot, its white 40 x 120 box at column x.
std::vector<uint8_t> Instantane(int x) {
    const int32_t pas = LongueurLigneBmp(640);
    std::vector<uint8_t> bmp(TailleEnteteBmp + static_cast<size_t>(pas) * 480, 128);
    PrepareEnteteBmp(bmp.data(), 480, 640);
    for (int y = 200; y < 320; ++y)
        std::fill_n(bmp.begin() + TailleEnteteBmp + static_cast<std::ptrdiff_t>(479 - y) * pas + 3 * x, 3 * 40, 255);
    std::vector<uint8_t> j(1 << 20);
    int32_t lg = 0;
    EncodeJpegBmp(bmp.data(), static_cast<int32_t>(bmp.size()), 80, j.data(), &lg, static_cast<int32_t>(j.size()));
    j.resize(static_cast<size_t>(lg));
    return j;
}

// The colour snapshot of a camera behind Digest authentication, its box
// stepping back and forth: the same two messages, and one refusal only.
TEST_F(Programme, InstantanesProtegesParDigest) {
    constexpr int PortCamera = 8081;
    ASSERT_TRUE(plat::ReplaceFileAtomically(inst / "param_hv_2.ini", "127.0.0.1\r\n" + std::to_string(PortCamera) +
                                                                         "\r\nadmin\r\ns3cret\r\n11\r\n0\r\n30\r\n20\r\n\r\n"));
    testsupport::CameraLighttpd camera(inst / "camera", PortCamera, "digest", "s3cret");
    const std::vector<std::vector<uint8_t>> pas = {Instantane(200), Instantane(216)};
    camera.Image(pas[0]);
    ASSERT_TRUE(camera.Demarre());
    Lance();
    size_t k = 0;
    ASSERT_TRUE(WaitUntil([&] {
        camera.Image(pas[++k % 2]);
        return !Lu(resultats).empty() && !Lu(alarmes).empty();
    }))
        << "no detection sent";
    EXPECT_EQ(Lu(resultats).substr(0, 14), "QN7_HUMVEIL;7;");
    EXPECT_EQ(Lu(alarmes).substr(0, 17), "ALARME;MVT;7;OUI;");
    humveil->Terminate();
    EXPECT_TRUE(humveil->WaitFor(10000));
    const auto statuts = camera.Statuts();
    ASSERT_GE(statuts.size(), 3u);
    EXPECT_EQ(statuts[0], "401");
    EXPECT_EQ(std::count(statuts.begin(), statuts.end(), "401"), 1);
}

class ScenesMuettes : public Programme, public ::testing::WithParamInterface<const char*> {};

// The stream runs to its end (ffmpeg leaves once it served it all) and no
// result was sent. The program analyses the newest picture it can: on a
// loaded machine the two pictures it compares lie further apart in the
// stream than one in two. The lying box therefore steps back and forth by
// 8 pixels every two pictures, so any two pictures differ by those 8 pixels
// or not at all, as in the detection's own scene, whatever the machine's
// pace; a box sliding on would show wider edges to pictures far apart.
TEST_P(ScenesMuettes, RienEnvoye) {
    Flux(GetParam(), 3);
    Lance();
    // Started, connected and reading at the machine's pace.
    ASSERT_TRUE(ffmpeg->WaitFor(120000)) << "the stream was not read to its end";
    EXPECT_EQ(Lu(resultats), "");
    EXPECT_EQ(Lu(alarmes), "");
}

// The recorder starts instances 0 and 1 of the real program; each connects
// to the source of its settings; FIN_DE_VISU closes them both.
TEST(Enregistreur, LanceLesInstancesQueFinDeVisuFerme) {
    ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
    EnregistreMessages();
    TempDir inst;
    plat::SetInstallationScope(inst.Path());
    for (const char* nom : {"Humveil", "Kamstor"})
        std::filesystem::copy_file(testsupport::BinFolder() + "/" + nom, inst / nom);
    for (const char* nom : {"Visualisateur", "Velkast", "Alarmes", "qn7_dis"})
        testsupport::PlaceProgramme(inst.Path(), nom, "stub_programme");
    testsupport::PlaceProgramme(inst.Path(), "Lanceur", "stub_lanceur");
    ConstructeurFiches fiches;
    auto& r = fiches.Unique<ReglagesEnregistreur>();
    r.IpEnregistreur("127.0.0.1");
    r.PortCommande(8000);
    r.PortNotification(6001);
    r.PortHttps(-1);
    std::string erreur;
    ASSERT_TRUE(fiches.Ecrit(inst / "DONNEES", &erreur)) << erreur;
    plat::TcpListener source;
    ASSERT_TRUE(source.Listen(0, "127.0.0.1"));
    for (int i : {0, 1})
        ASSERT_TRUE(plat::ReplaceFileAtomically(inst / ("param_hv_" + std::to_string(i) + ".ini"),
                                                "127.0.0.1\r\n" + std::to_string(source.LocalPort()) +
                                                    "\r\n\r\n\r\n10\r\n0\r\n30\r\n20\r\n\r\n"));

    auto kamstor = plat::Process::Start(inst / "Kamstor", {}, inst.Path());
    ASSERT_TRUE(kamstor);
    std::vector<std::unique_ptr<plat::TcpConnection>> instances;
    for (int i = 0; i < 2; ++i) {
        instances.push_back(source.Accept(30000));
        ASSERT_TRUE(instances.back()) << "instance " << i << " did not connect";
    }
    ASSERT_TRUE(WaitUntil([] { return bool(plat::MessageBus::FindWindow(TitreHumveil)); }));
    plat::MessageBus::Broadcast(MessagesFenetre[Msg::FIN_DE_VISU], 0, 0);
    EXPECT_TRUE(WaitUntil([] { return !plat::MessageBus::FindWindow(TitreHumveil); })) << "an instance still runs";

    kamstor->Terminate();
    if (!kamstor->WaitFor(15000)) kamstor->Kill(), kamstor->WaitFor(5000);
    plat::RemoveTree(plat::MessageBus::Folder());
    shm_unlink(plat::ScopedName("SEM_VUESTOREQN7").c_str());
    shm_unlink(plat::ScopedName(NomVerrouJournal).c_str());
}

INSTANTIATE_TEST_SUITE_P(Cas, ScenesMuettes, ::testing::Values("", "120x40:x='260+8*mod(floor(t*5),2)':y=240"));

} // namespace
