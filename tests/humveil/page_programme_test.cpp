// The detection program as a user runs it, from its files, in a network
// namespace of its own: ffmpeg's MJPEG stream as its camera, socat sinks on
// the recorder's result ports, and headless Chromium at its page on
// 127.0.0.1:9190 + N driven with real mouse and key events (the scenario is
// page_hv.py): nothing of the settings before the password, then drawing,
// the files byte for byte, the sizes box, the test alarm and a detection
// with what was drawn.
#include "../core/AideEnregistreur.h"
#include "../core/EspaceReseau.h"
#include "ConstructeurFiches.h"
#include "InstallationHumveil.h"
#include "TestPaths.h"
#include "U_HV_Principale.h"
#include "U_PageHv.h"
#include "common/U_Messages.h"
#include "platform/Files.h"
#include "platform/MessageBus.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using testsupport::TempDir;
using testsupport::WaitUntil;

namespace {

constexpr int PortCameraPage = 8082, PortResultatsPage = 9105, PortAlarmesPage = 6103, InstancePage = 2;

class PageProgramme : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* outil : {"ffmpeg", "socat", "chromium"}) ASSERT_TRUE(testsupport::OnPath(outil)) << outil;
        ASSERT_NO_FATAL_FAILURE(testsupport::InstalleHumveil(inst, fiches, PortResultatsPage, PortAlarmesPage));
        // Instance 2 watches the Axis stream model with a settings password,
        // and has neither templates nor a zone yet.
        ASSERT_TRUE(plat::ReplaceFileAtomically(inst / "param_hv_2.ini", Parametres("gardien", "30")));
        for (int port : {PortResultatsPage, PortAlarmesPage}) {
            const std::string fichier = inst / ("puits_" + std::to_string(port));
            puits.push_back(fichier);
            processus.push_back(plat::Process::Start(
                "/usr/bin/socat",
                {"-u", "UDP4-RECV:" + std::to_string(port) + ",bind=127.0.0.1", "OPEN:" + fichier + ",creat,append"}));
            ASSERT_TRUE(WaitUntil([port] { return testsupport::UdpPortBound(port); })) << "socat on " << port;
        }
        // A grey scene with a white 40 x 120 box moving along row 200.
        processus.push_back(testsupport::DiffuseScene("40x120:x='mod(t*40,560)':y=200", 180, PortCameraPage));
        ASSERT_TRUE(processus.back());
        ASSERT_TRUE(WaitUntil([] { return testsupport::TcpPortListening(PortCameraPage); }, 15000))
            << "ffmpeg does not listen";
    }
    void TearDown() override {
        for (auto& p : processus)
            if (p && p->Running()) p->Kill(), p->WaitFor(5000);
        plat::RemoveTree(plat::MessageBus::Folder());
    }
    static std::string Parametres(const std::string& utilisateur, const std::string& seuil) {
        return "127.0.0.1\r\n" + std::to_string(PortCameraPage) + "\r\n" + utilisateur +
               "\r\nZq7-secret\r\n10\r\n0\r\n" + seuil + "\r\n20\r\nclef-9\r\n";
    }
    std::string Lu(const std::string& nom) { return plat::ReadWholeFile(inst / nom).value_or(""); }

    TempDir inst;
    ConstructeurFiches fiches;
    std::vector<std::string> puits;
    std::vector<std::unique_ptr<plat::Process>> processus;
};

// The whole scenario takes about twenty seconds: the browser's start, a
// few state polls before the password, one drawing per template, and the
// delayed save of the settings.
TEST_F(PageProgramme, DessinTaillesAlarmeEtMotDePasse) {
    processus.push_back(plat::Process::Start(inst / "Humveil", {std::to_string(InstancePage)}, inst.Path()));
    ASSERT_TRUE(processus.back());
    const int port = PortPageHv(InstancePage);
    ASSERT_EQ(port, 9192);
    ASSERT_TRUE(WaitUntil([port] { return testsupport::TcpPortListening(port); })) << "no page";
    // Nothing but loopback: the listener is bound to 127.0.0.1 alone.
    plat::TcpConnection ailleurs;
    EXPECT_FALSE(ailleurs.Connect("127.0.0.2", port, 1000));

    auto scenario = plat::Process::Start(
        "/usr/bin/python3",
        {testsupport::SourceFolder() + "/tests/humveil/page_hv.py", testsupport::SourceFolder() + "/tools",
         "http://127.0.0.1:" + std::to_string(port) + "/", inst.Path(), std::to_string(InstancePage), puits[0],
         puits[1], "127.0.0.1", std::to_string(PortCameraPage), "gardien", "Zq7-secret", "clef-9"});
    ASSERT_TRUE(scenario);
    const bool fini = scenario->WaitFor(120000);
    if (!fini) scenario->Kill(), scenario->WaitFor(5000);
    ASSERT_TRUE(fini) << "the scenario did not end";
    ASSERT_EQ(scenario->ExitCode(), 0) << "the scenario failed (its reason is above)";

    // What the page wrote, as a person writing the files would have.
    std::string gabarits = "214,308,120,40\r\n";
    for (int k = 0; k < 8; ++k) gabarits += "24," + std::to_string(28 + 30 * k) + ",10,10\r\n";
    EXPECT_EQ(Lu("gabari_hv_2.ini"), gabarits);
    EXPECT_EQ(Lu("zone_hv_2.ini"), "14,8,479,639\r\n");
    EXPECT_EQ(Lu("param_hv_2.ini"), Parametres("gardienX", "31"));
    // The log says where the page is, and never a password.
    const std::string journal = Lu("Humveil2.log");
    EXPECT_NE(journal.find("http://127.0.0.1:9192/"), std::string::npos) << journal;
    for (const char* secret : {"clef-9", "Zq7-secret"}) EXPECT_EQ(journal.find(secret), std::string::npos);

    // The end message closes the program with its page.
    ASSERT_TRUE(WaitUntil([] { return bool(plat::MessageBus::FindWindow(TitreHumveil)); }));
    ASSERT_TRUE(plat::MessageBus::PostMessage(plat::MessageBus::FindWindow(TitreHumveil),
                                              MessagesFenetre[Msg::FIN_DE_VISU], 0, 0));
    auto& humveil = processus.back();
    EXPECT_TRUE(humveil->WaitFor(10000)) << "FIN_DE_VISU did not close the program";
    EXPECT_EQ(humveil->ExitCode(), 0);
    EXPECT_FALSE(testsupport::TcpPortListening(port));
}

// The page's port is taken: said once, and the detection goes on without it.
TEST_F(PageProgramme, PortPrisLaDetectionContinue) {
    ASSERT_TRUE(plat::ReplaceFileAtomically(inst / "gabari_hv_2.ini", "214,308,120,40\r\n"));
    ASSERT_TRUE(plat::ReplaceFileAtomically(inst / "zone_hv_2.ini", "14,8,480,640\r\n"));
    plat::TcpListener occupant;
    ASSERT_TRUE(occupant.Listen(PortPageHv(InstancePage), "127.0.0.1"));
    processus.push_back(plat::Process::Start(inst / "Humveil", {std::to_string(InstancePage)}, inst.Path()));
    ASSERT_TRUE(processus.back());
    ASSERT_TRUE(WaitUntil([&] { return !Lu("puits_" + std::to_string(PortResultatsPage)).empty(); }))
        << "no detection without the page";
    const std::string journal = Lu("Humveil2.log");
    const std::string message = plat::Utf8ToCp1252("Page de la fenêtre indisponible");
    const size_t premier = journal.find(message);
    EXPECT_NE(premier, std::string::npos) << journal;
    EXPECT_EQ(journal.find(message, premier + 1), std::string::npos) << "said more than once";
}

// A local program that is not the installer's: the settings files are
// owner-only from the start; silent sockets holding every place of the
// page leave a browser its page; a password with a zero byte and junk
// after it is refused; wrong tries slow down and the log counts them
// without a password.
TEST_F(PageProgramme, SousUnAttaquantLocal) {
    ASSERT_TRUE(testsupport::OnPath("curl"));
    std::filesystem::permissions(inst / "param_hv_2.ini", std::filesystem::perms::owner_read |
                                                              std::filesystem::perms::owner_write |
                                                              std::filesystem::perms::group_read |
                                                              std::filesystem::perms::others_read);
    processus.push_back(plat::Process::Start(inst / "Humveil", {std::to_string(InstancePage)}, inst.Path()));
    ASSERT_TRUE(processus.back());
    const int port = PortPageHv(InstancePage);
    ASSERT_TRUE(WaitUntil([port] { return testsupport::TcpPortListening(port); })) << "no page";
    EXPECT_EQ(std::filesystem::status(inst / "param_hv_2.ini").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    {
        std::vector<std::unique_ptr<plat::TcpConnection>> muets;
        for (int i = 0; i < 16; ++i) {
            muets.push_back(std::make_unique<plat::TcpConnection>());
            ASSERT_TRUE(muets.back()->Connect("127.0.0.1", port, 2000));
        }
        std::string sortie;
        EXPECT_EQ(testsupport::RunCommand("curl -s --max-time 20 -o /dev/null -w '%{http_code}' http://127.0.0.1:" +
                                              std::to_string(port) + "/",
                                          &sortie),
                  0);
        EXPECT_EQ(sortie, "200") << "the 17th client did not get its page";
    }

    const auto essai = [port](const std::string& corps) {
        plat::TcpConnection c;
        EXPECT_TRUE(c.Connect("127.0.0.1", port, 2000));
        EXPECT_TRUE(c.WriteAll("POST /mdp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                   "\r\nX-Humveil: 1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                   "Content-Length: " + std::to_string(corps.size()) + "\r\n\r\n" + corps,
                               2000));
        std::string recu;
        char tampon[4096];
        for (int n; (n = c.ReadWithTimeout(tampon, sizeof tampon, 20000)) > 0;) recu.append(tampon, static_cast<size_t>(n));
        return recu.size() > 12 && recu.compare(0, 9, "HTTP/1.1 ") == 0 ? std::atoi(recu.c_str() + 9) : 0;
    };
    EXPECT_EQ(essai("mdp=clef-9%00junk"), 403);
    EXPECT_EQ(essai("mdp=clef-9"), 200);
    // Eight wrong tries: the sixth on waits 250, 500, then 1000 ms after
    // the one before.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(essai("mdp=mauvais-" + std::to_string(i)), 403);
    // The page counts the turns on its own clock, in whole milliseconds
    // since its program began; the test's plat::NowMs() counts from the
    // test's own start, so its grain is not the page's. Each turn comes from
    // a reading of that clock, up to 1 ms older than the instant it was
    // taken: the eighth try ends more than the sum of the waits less 1 ms
    // after the fifth was sent, which whole milliseconds of another clock
    // can show as 1 ms short. Read in microseconds, the wait is granted that
    // millisecond of the page's grain and no more.
    const auto debut = std::chrono::steady_clock::now();
    for (int i = 4; i < 8; ++i) EXPECT_EQ(essai("mdp=mauvais-" + std::to_string(i)), 403);
    const int64_t ecouleUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - debut).count();
    EXPECT_GE(ecouleUs + 1000, (250 + 500 + 1000) * 1000) << ecouleUs << " us";
    // Nine failures within a minute: one line, at the first, as a count.
    const std::string journal = Lu("Humveil2.log");
    const std::string ligne = plat::Utf8ToCp1252("Mot de passe des réglages refusé 1 fois");
    const size_t premiere = journal.find(ligne);
    EXPECT_NE(premiere, std::string::npos) << journal;
    EXPECT_EQ(journal.find(plat::Utf8ToCp1252("Mot de passe des réglages refusé"), premiere + 1), std::string::npos)
        << journal;
    for (const char* tape : {"clef-9", "junk", "mauvais"}) EXPECT_EQ(journal.find(tape), std::string::npos) << tape;
}

} // namespace
