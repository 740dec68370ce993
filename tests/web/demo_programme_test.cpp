// The demo as shipped, whole, in a network namespace of its own (its ports
// are fixed): the camera simulator as tools/run starts it, the recorder on
// the record files fichesdonnees makes from tools/demo/demo.txt, the page
// set of WEB/; headless Chromium (tools/navigateur.py) signs in, watches
// the live picture change, sees the day mark the recorded minutes and the
// motion, plays a recorded minute and seeks into it, and switches an output.
#include "../core/AideEnregistreur.h"
#include "../core/EspaceReseau.h"
#include "ConstructeurFiches.h"
#include "TestPaths.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

using testsupport::WaitUntil;

namespace {

constexpr int PortPagesDemo = 8080;

// Ends a process however the test ends.
struct FinDemo {
    std::unique_ptr<plat::Process>& p;
    ~FinDemo() {
        if (p && p->Running()) {
            p->Terminate();
            if (!p->WaitFor(15000)) p->Kill(), p->WaitFor(5000);
        }
    }
};

struct NettoyageDemo {
    ~NettoyageDemo() { testsupport::RetireObjetsPartages(); }
};

} // namespace

// The day marks a minute with motion once that minute has closed (its
// marker is written then): the test waits for the first minute the
// recorder closes with motion in it, between a few seconds and a minute
// after the start (two when the recorder began too close to a minute's end
// to see motion in it), so it runs for about 50 to 90 s.
TEST(DemoProgramme, ANewcomerSignsInWatchesTheCameraSeesItsDayAndPlaysAMinute) {
    for (const char* outil : {"chromium", "ffmpeg", "curl"}) ASSERT_TRUE(testsupport::OnPath(outil)) << outil;
    ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
    NettoyageDemo nettoyage;
    testsupport::InstallationTest inst(false);
    const std::string prog = inst.Programme();
    const std::string source = testsupport::SourceFolder();

    // The installation tools/run makes, by its own step: the demo's camera
    // models, its record files (the recording folder and a password of the
    // test's own in place of tools/run's), the page set.
    ASSERT_TRUE(testsupport::PlaceEnregistreurSeul(prog, "", "", ""));
    const std::string motDePasse = "Mdp-test-4u2";
    std::string sortie;
    ASSERT_EQ(testsupport::RunCommand("'" + source + "/tools/demo/installe' '" + testsupport::BinFolder() +
                                          "/fichesdonnees' '" + prog + "' '" + prog + "rec' '" + motDePasse + "'",
                                      &sortie),
              0)
        << sortie;
    std::filesystem::copy(source + "/WEB", prog + "WEB", std::filesystem::copy_options::recursive);

    // The demo's camera as tools/run starts it.
    auto camera = plat::Process::Start(source + "/tools/demo/camera", {"--log", prog + "camera.log"});
    FinDemo finCamera{camera};
    ASSERT_TRUE(camera);
    auto kamstor = plat::Process::Start(prog + "Kamstor", {}, prog);
    FinDemo finKamstor{kamstor};
    ASSERT_TRUE(kamstor);
    ASSERT_TRUE(WaitUntil([] { return plat::TcpConnection().Connect("127.0.0.1", PortPagesDemo, 500); }, 30000))
        << "the web port never opened";
    // Both streams play before the pages are looked at: a camera not yet
    // heard from is in fault, and its live picture says so and ends.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::string j = plat::ReadWholeFile(prog + "camera.log").value_or("");
            return j.find(" PLAY /h264.sdp") != std::string::npos && j.find(" PLAY /live.sdp") != std::string::npos;
        },
        60000));

    // The sign-in page as a browser gets it without credentials.
    std::string refus;
    testsupport::RunCommand("curl -s -i --max-time 20 http://127.0.0.1:" + std::to_string(PortPagesDemo) + "/", &refus);
    EXPECT_EQ(refus.rfind("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Kamstor\"\r\n", 0), 0u) << refus;
    EXPECT_NE(refus.find("<h1>Identification requise</h1>"), std::string::npos) << refus;

    std::unique_ptr<plat::Process> scenario = plat::Process::Start(
        "/bin/sh", {"-c", "exec /usr/bin/python3 '" + source + "/tests/web/demo_navigateur.py' http://127.0.0.1:" +
                              std::to_string(PortPagesDemo) + " demo '" + motDePasse + "' '" + prog + "' > '" + prog +
                              "scenario.txt' 2>&1"});
    FinDemo finScenario{scenario};
    ASSERT_TRUE(scenario);
    const bool fini = scenario->WaitFor(240000);
    const std::string recit = plat::ReadWholeFile(prog + "scenario.txt").value_or("");
    ASSERT_TRUE(fini) << recit;
    EXPECT_EQ(scenario->ExitCode(), 0) << recit << plat::ReadWholeFile(inst.Donnees() + "/webmjpeg.log").value_or("");
    for (const char* etape : {"OK sign-in asked", "OK live picture changes", "OK day shows the recording",
                              "OK day shows the motion", "OK minute plays", "OK seek plays on", "OK another minute is not the first film",
                              "OK day changes", "OK output switches"})
        EXPECT_NE(recit.find(etape), std::string::npos) << etape << "\n" << recit;
    // The screenshots, kept for a person to look at: KAMSTOR_CAPTURES_DEMO=folder.
    if (const char* garde = std::getenv("KAMSTOR_CAPTURES_DEMO"))
        for (const char* image : {"accueil.png", "camera.png", "lecture.png", "es.png"})
            if (plat::FileExists(prog + image))
                std::filesystem::copy_file(prog + image, std::string(garde) + "/" + image,
                                           std::filesystem::copy_options::overwrite_existing);
}
