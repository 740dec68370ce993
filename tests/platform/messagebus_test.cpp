/*
 * Exercises the message bus end to end: windows are looked up by caption, messages are posted or
 * broadcast to them, and an event loop hands them to each window's handler. Posting only queues a
 * message, so a test runs the loop, or polls another program's report file, before it checks what
 * arrived. The fixture gives each test a temporary installation whose path scopes lookups and
 * broadcasts. Helper processes stand in for other programs and write what they receive to a report
 * that the test reads back.
 */
#include "platform/MessageBus.h"

#include "FenetreMuette.h"
#include "TestPaths.h"
#include "platform/EventLoop.h"
#include "platform/Files.h"
#include "platform/Lock.h"
#include "platform/Process.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using testsupport::TempDir;
using testsupport::WaitUntil;

namespace {


// A report that can't be read yet counts as empty text, so callers can poll from the moment the
// helper process is started.
std::string Report(const std::string& path) { return plat::ReadWholeFile(path).value_or(""); }

// Another program's window (tests/support/fenetre_bus) in an installation.
struct ForeignWindow {
    ForeignWindow(const std::string& installation, const std::string& caption, const std::string& report)
        : report(report) {
        process = plat::Process::Start(testsupport::TestBinFolder() + "/fenetre_bus",
                                       {installation, caption, report});
    }
    // Waits after the kill so the process has normally ended before the temporary folder holding
    // its report goes; that folder is declared earlier in each test and so is destroyed later.
    ~ForeignWindow() {
        if (process) {
            process->Kill();
            process->WaitFor(5000);
        }
    }
    // False at once if the process did not start. Otherwise polls the report for the helper's PRET
    // line, which the tests take as the sign that its window can be found.
    bool Ready() {
        return process && WaitUntil([&] { return Report(report).find("PRET\n") != std::string::npos; });
    }
    std::string report;
    std::unique_ptr<plat::Process> process;
};

// Each test is an installation of its own, with a bus folder of its own.
class Bus : public ::testing::Test {
protected:
    void SetUp() override { plat::SetInstallationScope(inst.Path()); }
    // Runs after the test body's own windows are destroyed. The hook must be cleared because it is
    // shared by the whole process and may hold references to locals of the finished test.
    void TearDown() override {
        testsupport::RetireObjetsPartages(inst.Path());
        plat::MessageBus::SetHook(nullptr);
    }
    TempDir inst;
    plat::EventLoop loop;
};

} // namespace

TEST_F(Bus, FolderIsPrivateAndAFolderOpenToOthersIsNotUsed) {
    const std::string folder = plat::MessageBus::Folder();
    ASSERT_FALSE(folder.empty());
    struct stat st {};
    // lstat does not follow links, so a symbolic link in place of the folder would fail the
    // directory check below.
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, getuid());

    // The window is opened while the folder is still private, so the failed lookup further down
    // can only come from the changed mode.
    plat::Window w("Monitoring", loop);
    ASSERT_TRUE(w.Open());
    chmod(folder.c_str(), 0777);
    // The mode is judged at each call, not remembered from the earlier success: the folder name
    // turns empty, lookups fail and a broadcast reaches 0 windows.
    EXPECT_EQ(plat::MessageBus::Folder(), "");
    EXPECT_FALSE(plat::MessageBus::FindWindow("Monitoring")) << "a window found in a folder anyone can write to";
    EXPECT_EQ(plat::MessageBus::Broadcast(0xC21B, 0, 0), 0);
    // Restoring the mode is enough; the same window is found again without being reopened.
    chmod(folder.c_str(), 0700);
    EXPECT_TRUE(plat::MessageBus::FindWindow("Monitoring"));
}

TEST_F(Bus, WindowIsFoundByItsExactCaptionOnly) {
    EXPECT_FALSE(plat::MessageBus::FindWindow("Glimtrak by Brovel"));
    auto w = std::make_unique<plat::Window>("Glimtrak by Brovel", loop);
    ASSERT_TRUE(w->Open());
    EXPECT_EQ(plat::MessageBus::FindWindow("Glimtrak by Brovel"), w->Handle());
    // Near misses: other case, one letter short, one trailing space, and empty. A prefix or
    // case-blind comparison would accept at least one of them.
    for (const char* other : {"glimtrak by brovel", "Glimtrak by Brove", "Glimtrak by Brovel ", ""})
        EXPECT_FALSE(plat::MessageBus::FindWindow(other)) << "found under \"" << other << "\"";

    // Renaming must drop the old caption as well as add the new one, and the window's current
    // handle must match what the lookup returns.
    w->SetCaption("Monitoring");
    EXPECT_FALSE(plat::MessageBus::FindWindow("Glimtrak by Brovel"));
    EXPECT_EQ(plat::MessageBus::FindWindow("Monitoring"), w->Handle());
    w.reset();
    EXPECT_FALSE(plat::MessageBus::FindWindow("Monitoring"));
}

TEST_F(Bus, PostReachesOneWindowAndTheHookSeesItFirst) {
    plat::Window a("A", loop), b("B", loop);
    std::vector<plat::WindowMessage> gotA, gotB;
    a.OnMessage = [&](const plat::WindowMessage& m) { gotA.push_back(m); };
    b.OnMessage = [&](const plat::WindowMessage& m) { gotB.push_back(m); };

    // The values check that all 32 bits of wParam survive and that lParam keeps its sign.
    ASSERT_TRUE(plat::MessageBus::PostMessage(plat::MessageBus::FindWindow("A"), 0xC21E, 0xFFFFFFFFu, -3));
    ASSERT_TRUE(loop.RunUntil([&] { return !gotA.empty(); }, 5000));
    EXPECT_EQ(gotA[0].msg, 0xC21Eu);
    EXPECT_EQ(gotA[0].wParam, 0xFFFFFFFFu);
    EXPECT_EQ(gotA[0].lParam, -3);

    // The application's hook takes ARRET_URGENT's number; the rest passes.
    std::vector<uint32_t> hooked;
    // Setting handled to true stops the message before the window's handler. Of the two posts
    // below the hook records both, 0xC400 and 0xC216, while b receives only 0xC216.
    plat::MessageBus::SetHook([&](const plat::WindowMessage& m, bool& handled) {
        hooked.push_back(m.msg);
        handled = m.msg == 0xC400;
    });
    ASSERT_TRUE(plat::MessageBus::PostMessage(b.Handle(), 0xC400, 0, 0));
    ASSERT_TRUE(plat::MessageBus::PostMessage(b.Handle(), 0xC216, 1, 2));
    ASSERT_TRUE(loop.RunUntil([&] { return hooked.size() == 2 && gotB.size() == 1; }, 5000));
    EXPECT_EQ(gotB[0].msg, 0xC216u);
    EXPECT_EQ(gotA.size(), 1u);

    EXPECT_FALSE(plat::MessageBus::PostMessage(plat::WindowHandle{}, 1, 2, 3));
}

// A burst far beyond the socket's own queue, from another thread and from
// the window's own thread while its loop is busy, arrives whole and in order.
TEST_F(Bus, BurstsOfPostsArriveWholeAndInOrder) {
    plat::Window w("Monitoring", loop);
    std::vector<uint32_t> fromThread, fromLoop;
    // lParam marks the sender, 1 for the thread and 2 for the loop's own thread, so each stream's
    // order is checked separately. How the two interleave is left open.
    w.OnMessage = [&](const plat::WindowMessage& m) { (m.lParam == 1 ? fromThread : fromLoop).push_back(m.wParam); };
    constexpr uint32_t kCount = 300;
    std::thread poster([] {
        const plat::WindowHandle h = plat::MessageBus::FindWindow("Monitoring");
        for (uint32_t i = 0; i < kCount; ++i) plat::MessageBus::PostMessage(h, 0xC21D, i, 1);
    });
    // Nothing reads the window's queue during these 300 posts, since the reader would be this very
    // thread. A post that waited for the reader would hang here, or in the join below.
    for (uint32_t i = 0; i < kCount; ++i) ASSERT_TRUE(plat::MessageBus::PostMessage(w.Handle(), 0xC21D, i, 2));
    poster.join();
    EXPECT_TRUE(loop.RunUntil([&] { return fromThread.size() == kCount && fromLoop.size() == kCount; }, 10000));
    std::vector<uint32_t> expected(kCount);
    for (uint32_t i = 0; i < kCount; ++i) expected[i] = i;
    EXPECT_EQ(fromThread, expected);
    EXPECT_EQ(fromLoop, expected);
}

// A batch travels in one datagram: a peer that does not read yet (its queue
// holds ten datagrams) still takes two hundred messages at once.
TEST_F(Bus, ABatchTravelsInOneDatagram) {
    testsupport::FenetreMuette pair(inst / "pair");
    ASSERT_TRUE(pair.Liee());
    std::vector<plat::WindowMessage> batch;
    for (uint32_t i = 0; i < 200; ++i) batch.push_back({0xC21D, i, static_cast<int32_t>(i)});
    // The handle is built straight from the peer's address, with no caption lookup.
    EXPECT_TRUE(plat::MessageBus::PostMessages(plat::WindowHandle{pair.Chemin()}, batch));
    std::string recu;
    ASSERT_TRUE(pair.Prend(recu));
    // Each message takes 16 bytes, so the 200 messages make a datagram of 3200 bytes.
    EXPECT_EQ(recu.size(), 200u * 16);
    EXPECT_FALSE(pair.Prend(recu)) << "more than one datagram";
}

// Messages that came together are handed to the loop together; a handler
// that runs a nested loop waiting for a later message of the same burst (a
// modal wait) still gets it there, in order.
TEST_F(Bus, NestedLoopOfAHandlerTakesTheRestOfTheBurst) {
    plat::Window w("Monitoring", loop);
    std::vector<uint32_t> got;
    bool nestedSawAll = false;
    constexpr uint32_t kCount = 200;
    // Message 0 is recorded first, then its handler runs the loop again until the count reaches
    // 200. The other 199 must therefore be dispatched inside that nested run; if the outer run
    // held them back, the wait would time out and nestedSawAll would stay false.
    w.OnMessage = [&](const plat::WindowMessage& m) {
        got.push_back(m.wParam);
        if (m.wParam == 0) nestedSawAll = loop.RunUntil([&] { return got.size() == kCount; }, 10000);
    };
    std::vector<plat::WindowMessage> burst;
    for (uint32_t i = 0; i < kCount; ++i) burst.push_back({0xC21D, i, 0});
    ASSERT_TRUE(plat::MessageBus::PostMessages(w.Handle(), burst));
    ASSERT_TRUE(loop.RunUntil([&] { return got.size() == kCount; }, 10000));
    EXPECT_TRUE(nestedSawAll);
    for (uint32_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], i) << "out of order";
    // The loop stops as soon as its condition holds, so it runs another 100 ms to let a duplicate
    // show up before the count is checked.
    loop.RunUntil([] { return false; }, 100);
    EXPECT_EQ(got.size(), kCount) << "a message dispatched twice";
}

TEST_F(Bus, BroadcastReachesEveryWindowOfTheInstallationAndNoneOfAnother) {
    TempDir other;
    plat::Window here("Ici", loop);
    int gotHere = 0;
    here.OnMessage = [&](const plat::WindowMessage& m) {
        if (m.msg == 0xC21B) ++gotHere;
    };
    ForeignWindow sameA(inst.Path(), "Autre programme", inst / "a.txt");
    ForeignWindow sameB(inst.Path(), "Monitoring", inst / "b.txt");
    // Same caption as sameB but another installation, so only the scope can keep the two apart.
    // Its report still goes into this test's folder.
    ForeignWindow elsewhere(other.Path(), "Monitoring", inst / "c.txt");
    ASSERT_TRUE(sameA.Ready());
    ASSERT_TRUE(sameB.Ready());
    ASSERT_TRUE(elsewhere.Ready());

    // Three windows are counted: the two foreign ones of this installation and the sender's own.
    EXPECT_EQ(plat::MessageBus::Broadcast(0xC21B, 5, 6), 3);
    ASSERT_TRUE(loop.RunUntil([&] { return gotHere == 1; }, 5000));
    // 49691 is 0xC21B in decimal, followed by wParam and lParam.
    const std::string line = "MSG FIN_DE_VISU 49691 5 6\n";
    EXPECT_TRUE(WaitUntil([&] { return Report(inst / "a.txt").find(line) != std::string::npos; }));
    EXPECT_TRUE(WaitUntil([&] { return Report(inst / "b.txt").find(line) != std::string::npos; }));

    // The other installation's turn: only its window hears it.
    plat::SetInstallationScope(other.Path());
    EXPECT_EQ(plat::MessageBus::Broadcast(0xC21B, 7, 8), 1);
    EXPECT_TRUE(WaitUntil([&] { return Report(inst / "c.txt").find("MSG FIN_DE_VISU 49691 7 8\n") != std::string::npos; }));
    testsupport::RetireObjetsPartages(other.Path());
    plat::SetInstallationScope(inst.Path());

    // Gives a stray second broadcast 200 ms to arrive before the count is checked.
    loop.RunUntil([] { return false; }, 200);
    EXPECT_EQ(gotHere, 1);
    EXPECT_EQ(Report(inst / "c.txt").find("5 6\n"), std::string::npos) << "a broadcast crossed installations";
    EXPECT_EQ(Report(inst / "a.txt").find("7 8\n"), std::string::npos) << "a broadcast crossed installations";
}

// The recorder reports every camera each second: one batch, every window
// gets every message, in order, more than a socket queue holds at once.
TEST_F(Bus, BatchReachesEveryWindowWholeAndInOrder) {
    plat::Window here("Ici", loop);
    std::vector<uint32_t> gotHere;
    here.OnMessage = [&](const plat::WindowMessage& m) {
        if (m.msg == 0xC21D) gotHere.push_back(m.wParam);
    };
    ForeignWindow foreign(inst.Path(), "Monitoring", inst / "m.txt");
    ASSERT_TRUE(foreign.Ready());
    std::vector<plat::WindowMessage> batch;
    // Numbering starts at 1, so lParam runs from 65537 to 65656, values that do not fit in 16
    // bits.
    for (uint32_t i = 1; i <= 120; ++i) batch.push_back({0xC21D, i, static_cast<int32_t>(65536 + i)});

    // Sent from a second thread so that this one can run the loop and empty its window's queue
    // meanwhile. The result counts windows, 2 here, not messages.
    std::thread sender([&] { EXPECT_EQ(plat::MessageBus::Broadcast(batch), 2); });
    ASSERT_TRUE(loop.RunUntil([&] { return gotHere.size() == batch.size(); }, 5000));
    sender.join();
    for (uint32_t i = 0; i < gotHere.size(); ++i) ASSERT_EQ(gotHere[i], i + 1) << "out of order";
    // Only the first and last messages are looked for in the other program's report; the full
    // order is checked on the local window.
    EXPECT_TRUE(WaitUntil([&] { return Report(inst / "m.txt").find("1 65537\n") != std::string::npos &&
                                       Report(inst / "m.txt").find("120 65656\n") != std::string::npos; }));

    // The handle is taken while the program lives, so the later post tries an address that was
    // once good.
    plat::WindowHandle monitoring = plat::MessageBus::FindWindow("Monitoring");
    ASSERT_TRUE(monitoring);
    EXPECT_TRUE(plat::MessageBus::PostMessages(monitoring, std::span<const plat::WindowMessage>(batch).first(3)));
    foreign.process->Kill();
    ASSERT_TRUE(foreign.process->WaitFor(5000));
    EXPECT_FALSE(plat::MessageBus::PostMessages(monitoring, batch)) << "nobody listens any more";
    EXPECT_FALSE(plat::MessageBus::FindWindow("Monitoring"));
}

TEST_F(Bus, WindowOfAKilledProgramIsNotFound) {
    ForeignWindow recorder(inst.Path(), "VueStoreQn7QORateVEX", inst / "r.txt");
    ASSERT_TRUE(recorder.Ready());
    plat::WindowHandle h = plat::MessageBus::FindWindow("VueStoreQn7QORateVEX");
    ASSERT_TRUE(h);
    recorder.process->Kill();
    ASSERT_TRUE(recorder.process->WaitFor(5000));
    // A killed program gets no chance to clean up, so its endpoint file must still be there.
    // Without this check, the removal tested below would prove nothing.
    ASSERT_EQ(access(h.address.c_str(), F_OK), 0) << "the endpoint is expected to outlive a killed program";

    // The lookup itself clears away the dead endpoint: the file exists just before this call and
    // is gone after it.
    EXPECT_FALSE(plat::MessageBus::FindWindow("VueStoreQn7QORateVEX"));
    EXPECT_NE(access(h.address.c_str(), F_OK), 0) << "the dead window's endpoint was left behind";
    EXPECT_FALSE(plat::MessageBus::PostMessage(h, 0xC216, 0, 0));
}

// A process that ends at once takes its endpoints away first; another
// program's window, and the folder that holds it, stay.
TEST_F(Bus, OwnEndpointsGoAndOtherProgramsWindowsStay) {
    // Both passes share one installation, so the second one also shows that the bus folder can be
    // created again after the first pass removed it.
    for (bool other : {false, true}) {
        SCOPED_TRACE(other ? "with another program's window" : "alone");
        std::unique_ptr<ForeignWindow> foreign;
        if (other) {
            foreign = std::make_unique<ForeignWindow>(inst.Path(), "Monitoring", inst / "m.txt");
            ASSERT_TRUE(foreign->Ready());
        }
        plat::Window a("Ici", loop);
        plat::Window b("Ici aussi", loop);
        ASSERT_TRUE(plat::MessageBus::FindWindow("Ici"));
        const std::string folder = plat::MessageBus::Folder();

        // The Window objects still exist here; their endpoints go all the same, and their
        // destructors run later with nothing left to find.
        plat::MessageBus::RemoveOwnEndpoints();
        EXPECT_FALSE(plat::MessageBus::FindWindow("Ici"));
        EXPECT_FALSE(plat::MessageBus::FindWindow("Ici aussi"));
        EXPECT_EQ(bool(plat::MessageBus::FindWindow("Monitoring")), other);
        // The lookups above come first, so they must not bring an emptied folder back either.
        EXPECT_EQ(access(folder.c_str(), F_OK) == 0, other) << "an empty bus folder was left, or a used one removed";
    }
}

// Only the suite's own user may post: a datagram from another user that
// reaches the endpoint (here through a folder opened on purpose) is dropped.
TEST_F(Bus, MessageFromAnotherUserIsDropped) {
    if (geteuid() != 0) GTEST_SKIP() << "posting as another user needs root";
    plat::Window w("Monitoring", loop);
    std::vector<uint32_t> got;
    w.OnMessage = [&](const plat::WindowMessage& m) { got.push_back(m.msg); };
    const std::string folder = plat::MessageBus::Folder();
    // Others need search permission on the folder and write permission on the socket to send to
    // it. With both granted the datagram can arrive, and only a check of the sender can drop it.
    chmod(folder.c_str(), 0711);
    chmod(w.Handle().address.c_str(), 0666);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Groups are dropped before the user, because after setuid the process no longer has the
        // right to change them. The child leaves through _exit, so it does not run the parent's
        // destructors or test cleanup. Code 10 means the identity change failed, 11 that the post
        // did.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
        _exit(plat::MessageBus::PostMessage(w.Handle(), 0xC400, 0, 0) ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    chmod(folder.c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user's datagram did not even leave";

    // The child has already ended, so its 0xC400 would be queued ahead of this message. A list
    // holding only 0xC216 shows that it was dropped, not merely late.
    ASSERT_TRUE(plat::MessageBus::PostMessage(w.Handle(), 0xC216, 0, 0));
    ASSERT_TRUE(loop.RunUntil([&] { return !got.empty(); }, 5000));
    loop.RunUntil([] { return false; }, 100);
    EXPECT_EQ(got, std::vector<uint32_t>{0xC216});
}
