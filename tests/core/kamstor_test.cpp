// The recorder as a whole: start-up, the single-instance rule with the
// launcher, and the end sequence.
#include "U_Demarrage.h"

#include "FakeClock.h"
#include "TestPaths.h"
#include "U_Dossiers.h"
#include "U_Messages.h"
#include "U_Principale.h"
#include "U_Verrous.h"
#include "platform/EventLoop.h"
#include "platform/Files.h"
#include "platform/Form.h"
#include "platform/Lock.h"
#include "platform/MessageBus.h"
#include "platform/Process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

using testsupport::TempDir;
using testsupport::WaitUntil;

namespace {


// The scope has to be set first, because RetireObjetsPartages is called without a folder and works
// on the installation in force. The scope stays changed afterwards, so a caller that still needs
// another one must set it back.
void ForgetSharedNames(const std::string& installation) {
    plat::SetInstallationScope(installation);
    testsupport::RetireObjetsPartages();
}

// Checks the folders the recorder makes at start-up; the tests begin with none of them, so finding
// them proves that the recorder did the work.
void ExpectDataFolders(const std::string& inst) {
    for (const char* d : {"DONNEES", "DEVICES", "FTP", "DONNEES/MESSAGES", "DONNEES/PHOTOS", "DONNEES/PLANS"})
        EXPECT_TRUE(plat::FolderExists(inst + "/" + d)) << d;
    EXPECT_FALSE(plat::FolderExists(inst + "/WEB")) << "WEB is not the recorder's to create";
}

// An installation: the recorder and a stand-in launcher in a folder.
class Installation : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        fs::copy_file(testsupport::BinFolder() + "/Kamstor", inst / "Kamstor");
        fs::copy_file(testsupport::TestBinFolder() + "/stub_lanceur", inst / "Lanceur");
        // This process joins the installation's scope too; without that, FindWindow would not see
        // the window of the recorder started from it.
        plat::SetInstallationScope(inst.Path());
    }
    // The processes are killed and waited for before the shared names are removed, since a
    // recorder still running could be using them.
    void TearDown() override {
        for (auto* p : {&first, &second})
            if (*p) {
                (*p)->Kill();
                (*p)->WaitFor(5000);
            }
        ForgetSharedNames(inst.Path());
    }
    std::unique_ptr<plat::Process> Start(const std::vector<std::string>& args) {
        return plat::Process::Start(inst / "Kamstor", args, inst.Path());
    }

    // Declared before the processes and therefore destroyed after them, so the folder outlives the
    // Process objects that run from it.
    TempDir inst;
    std::unique_ptr<plat::Process> first, second;
};

} // namespace

// The first recorder must come through the second start unchanged, so its marker and window are
// noted before that start and compared after it.
TEST_F(Installation, SecondStartFindsTheFirstStartsTheLauncherAndEnds) {
    const std::string marqueur = inst / "Enregistreur.lance";
    first = Start({});
    ASSERT_TRUE(first);
    ASSERT_TRUE(WaitUntil([&] { return bool(plat::MessageBus::FindWindow(TitreFenetrePrincipale)); }))
        << "the first recorder's window never appeared";
    ASSERT_TRUE(plat::FileExists(marqueur));
    ExpectDataFolders(inst.Path());
    const plat::WindowHandle fenetre = plat::MessageBus::FindWindow(TitreFenetrePrincipale);
    struct stat avant {};
    ASSERT_EQ(stat(marqueur.c_str(), &avant), 0);
    // The first start alone must not call the launcher; otherwise the trace looked for later would
    // prove nothing about the second.
    EXPECT_FALSE(plat::FileExists(inst / "lanceur.txt"));

    second = Start({});
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->WaitFor(30000)) << "the second recorder did not end";
    EXPECT_EQ(second->ExitCode(), 0);
    ASSERT_TRUE(WaitUntil([&] { return plat::FileExists(inst / "lanceur.txt"); }, 10000))
        << "the launcher was not started";
    EXPECT_EQ(plat::ReadWholeFile(inst / "lanceur.txt").value_or(""), "0\n") << "the launcher got arguments";

    // The running recorder is untouched: same marker, same window, still running.
    struct stat apres {};
    ASSERT_EQ(stat(marqueur.c_str(), &apres), 0);
    // A marker written anew under a temporary name would get another inode, and one written in
    // place another modification time, so the two checks together catch both ways.
    EXPECT_EQ(apres.st_ino, avant.st_ino);
    EXPECT_EQ(apres.st_mtim.tv_sec, avant.st_mtim.tv_sec);
    EXPECT_EQ(apres.st_mtim.tv_nsec, avant.st_mtim.tv_nsec);
    EXPECT_TRUE(first->Running());
    // The same handle shows that the window was not closed and made again in the meantime.
    EXPECT_EQ(plat::MessageBus::FindWindow(TitreFenetrePrincipale), fenetre);
}

// The single-instance rule holds per installation: two recorders run side by side when their
// folders differ.
TEST_F(Installation, RecorderOfAnotherInstallationIsNoObstacle) {
    TempDir autre;
    std::filesystem::copy_file(testsupport::BinFolder() + "/Kamstor", autre / "Kamstor");
    first = Start({});
    ASSERT_TRUE(WaitUntil([&] { return bool(plat::MessageBus::FindWindow(TitreFenetrePrincipale)); }));

    second = plat::Process::Start(autre / "Kamstor", {}, autre.Path());
    ASSERT_TRUE(second);
    // Without this change of scope the search below would find the first recorder's window and
    // succeed whatever the second one did.
    plat::SetInstallationScope(autre.Path());
    EXPECT_TRUE(WaitUntil([&] { return bool(plat::MessageBus::FindWindow(TitreFenetrePrincipale)); }))
        << "a recorder elsewhere stopped this one";
    EXPECT_TRUE(plat::FileExists(autre / "Enregistreur.lance"));
    EXPECT_TRUE(second->Running());
    second->Kill();
    second->WaitFor(5000);
    // The second recorder is ended here and not in TearDown, because its folder, a local of this
    // test, is deleted before TearDown runs.
    second.reset();
    ForgetSharedNames(autre.Path());
    // ForgetSharedNames left the scope on the other folder, so the fixture's own is put back.
    plat::SetInstallationScope(inst.Path());
}

// The whole start-up in this process, in service mode on a fake clock; the
// loop is then ended as an ordinary end of the message loop would.
TEST(WinMainEnSequence, EndOfTheLoopRunsTheEndSequence) {
    TempDir inst;
    const std::string marqueur = inst / "Enregistreur.lance";
    plat::SetInstallationScope(inst.Path());
    // Waits made through the clock are counted rather than slept, so the start-up wait of service
    // mode takes no real half minute.
    testsupport::FakeClock clock;
    std::atomic<bool> fenetreVue{false};
    // WinMain does not return until its loop ends, so another thread has to watch for the window
    // and end the loop.
    std::thread observateur([&] {
        // The marker exists before the window does.
        WaitUntil([&] { return plat::FileExists(marqueur); });
        fenetreVue = WaitUntil([&] { return bool(plat::MessageBus::FindWindow(TitreFenetrePrincipale)); });
        // Asked for even when the waits above ran out, so a window that never came shows up as a
        // failed check on fenetreVue.
        plat::EventLoop::Main().Quit();
    });
    const int rc = WinMain("SERVICE 2", inst.Path().c_str());
    observateur.join();

    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(fenetreVue);
    EXPECT_EQ(ModeService, 1);
    EXPECT_EQ(InstanceVisualisateur, 2);
    // 30,000 ms of service wait and 250 ms of end pause make at least 30,250 ms; other sleeps may
    // add to it.
    EXPECT_GE(clock.SleptMs(), 30000 + 250) << "the service wait and the end pause go through the clock";
    EXPECT_EQ(plat::ApplicationTitle(), "Enregistreur");
    ExpectDataFolders(inst.Path());
    for (int i = 0; i < NbMessagesFenetre; ++i) EXPECT_EQ(MessagesFenetre[i], DefautsMessagesFenetre[i]);

    // End sequence: marker deleted, every lock closed, window gone.
    EXPECT_FALSE(plat::FileExists(marqueur));
    // A lock function answers -1 once its lock is closed, which is how the end sequence can be
    // checked from outside.
    EXPECT_EQ(VerrouilleGeneral(), -1);
    EXPECT_EQ(VerrouilleSon(), -1);
    EXPECT_EQ(VerrouilleExport(), -1);
    EXPECT_EQ(VerrouilleClients(), -1);
    EXPECT_EQ(VerrouilleAnnexes(), -1);
    EXPECT_EQ(VerrouilleJournal(), -1);
    EXPECT_EQ(VerrouilleCamera(0), -1);
    EXPECT_EQ(VerrouilleCamera(119), -1);
    EXPECT_EQ(Principale, nullptr);
    EXPECT_FALSE(plat::MessageBus::FindWindow(TitreFenetrePrincipale));
    ForgetSharedNames(inst.Path());
}
