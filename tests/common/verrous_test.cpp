#include "U_Verrous.h"

#include "TestPaths.h"
#include "platform/Files.h"
#include "platform/Lock.h"
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono;
using testsupport::TempDir;

namespace {

int64_t ElapsedMs(steady_clock::time_point t0) {
    return duration_cast<milliseconds>(steady_clock::now() - t0).count();
}

// Each test gets an installation of its own, so its journal lock is its own.
class LockSet : public ::testing::Test {
protected:
    void SetUp() override {
        plat::SetInstallationScope(dir.Path());
        ASSERT_EQ(CreeVerrous(), 0);
    }
    void TearDown() override { testsupport::RetireObjetsPartages(dir.Path()); }
    TempDir dir;
};

} // namespace

TEST_F(LockSet, TimedOutWaiterAnswersMinusOneAndHolderStillReleases) {
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        ASSERT_EQ(VerrouilleGeneral(), 0);
        held = true;
        while (!release) std::this_thread::sleep_for(milliseconds(5));
        DeverrouilleGeneral();
    });
    while (!held) std::this_thread::sleep_for(milliseconds(1));
    auto t0 = steady_clock::now();
    EXPECT_EQ(VerrouilleGeneral(), -1);
    int64_t waited = ElapsedMs(t0);
    EXPECT_GE(waited, AttenteGeneral - 20);
    EXPECT_LT(waited, AttenteGeneral + 1000);
    // The waiter holds nothing: it does not release. The holder releases, and
    // the lock is then free for anyone.
    release = true;
    holder.join();
    EXPECT_EQ(VerrouilleGeneral(), 0);
    DeverrouilleGeneral();
}

TEST_F(LockSet, NestedTakesNeedAsManyReleases) {
    ASSERT_EQ(VerrouilleCamera(5), 0);
    ASSERT_EQ(VerrouilleCamera(5), 0);
    DeverrouilleCamera(5);
    // One release left: another thread still cannot take it (side-record lock
    // bound is short, so use a second thread with the camera lock itself).
    std::atomic<int> other{99};
    std::thread t([&] { other = VerrouilleCamera(5); if (other == 0) DeverrouilleCamera(5); });
    t.join();
    EXPECT_EQ(other.load(), -1);
    DeverrouilleCamera(5);
    std::thread t2([&] { other = VerrouilleCamera(5); if (other == 0) DeverrouilleCamera(5); });
    t2.join();
    EXPECT_EQ(other.load(), 0);
}

TEST_F(LockSet, CameraIndexOutsideTableAnswersAtOnce) {
    for (int index : {-1, 120, 1000, -2147483647 - 1}) {
        auto t0 = steady_clock::now();
        EXPECT_EQ(VerrouilleCamera(index), -1) << index;
        EXPECT_LT(ElapsedMs(t0), 50) << index;
        DeverrouilleCamera(index); // ignored
    }
    EXPECT_EQ(VerrouilleCamera(0), 0);
    DeverrouilleCamera(0);
    EXPECT_EQ(VerrouilleCamera(119), 0);
    DeverrouilleCamera(119);
}

TEST_F(LockSet, EveryAcquireAnswersMinusOneAfterClose) {
    FermeVerrous();
    EXPECT_EQ(VerrouilleGeneral(), -1);
    EXPECT_EQ(VerrouilleExport(), -1);
    EXPECT_EQ(VerrouilleSon(), -1);
    EXPECT_EQ(VerrouilleClients(), -1);
    EXPECT_EQ(VerrouilleAnnexes(), -1);
    EXPECT_EQ(VerrouilleJournal(), -1);
    for (int i = 0; i < NbVerrousCamera; ++i) ASSERT_EQ(VerrouilleCamera(i), -1) << i;
}

TEST_F(LockSet, BoundsAreThoseOfTheTable) {
    // A thread holding each lock; the main thread's wait must last the bound.
    struct Case {
        int32_t (*take)();
        void (*give)();
        int bound;
    } cases[] = {{VerrouilleAnnexes, DeverrouilleAnnexes, AttenteAnnexes},
                 {VerrouilleSon, DeverrouilleSon, AttenteSon}};
    for (const auto& c : cases) {
        std::atomic<bool> held{false}, release{false};
        std::thread h([&] {
            ASSERT_EQ(c.take(), 0);
            held = true;
            while (!release) std::this_thread::sleep_for(milliseconds(2));
            c.give();
        });
        while (!held) std::this_thread::sleep_for(milliseconds(1));
        auto t0 = steady_clock::now();
        EXPECT_EQ(c.take(), -1);
        int64_t w = ElapsedMs(t0);
        EXPECT_GE(w, c.bound - 10);
        EXPECT_LT(w, c.bound + 1000);
        release = true;
        h.join();
    }
}

TEST_F(LockSet, JournalLockIsSharedWithAnotherProcess) {
    std::string signal = dir / "held";
    auto p = plat::Process::Start(testsupport::TestBinFolder() + "/lockholder", {dir.Path(), signal, "800"});
    ASSERT_TRUE(p);
    for (int i = 0; i < 500 && !plat::FileExists(signal); ++i) std::this_thread::sleep_for(milliseconds(10));
    ASSERT_TRUE(plat::FileExists(signal));
    auto t0 = steady_clock::now();
    EXPECT_EQ(VerrouilleJournal(), 0);
    int64_t waited = ElapsedMs(t0);
    // We waited for the other process's release, not for our bound.
    EXPECT_GE(waited, 300);
    EXPECT_LT(waited, AttenteJournal);
    DeverrouilleJournal();
    EXPECT_TRUE(p->WaitFor(5000));
    EXPECT_EQ(p->ExitCode(), 0);
}

TEST_F(LockSet, JournalLockOfAKilledHolderGoesToTheNextWaiter) {
    std::string signal = dir / "held";
    auto p = plat::Process::Start(testsupport::TestBinFolder() + "/lockholder", {dir.Path(), signal, "forever"});
    ASSERT_TRUE(p);
    for (int i = 0; i < 500 && !plat::FileExists(signal); ++i) std::this_thread::sleep_for(milliseconds(10));
    ASSERT_TRUE(plat::FileExists(signal));
    // Held elsewhere: our wait runs out.
    EXPECT_EQ(VerrouilleJournal(), -1);
    std::thread killer([&] {
        std::this_thread::sleep_for(milliseconds(300));
        p->Kill();
    });
    auto t0 = steady_clock::now();
    EXPECT_EQ(VerrouilleJournal(), 0);
    EXPECT_LT(ElapsedMs(t0), AttenteJournal);
    killer.join();
    // Usable as usual afterwards, nested included.
    EXPECT_EQ(VerrouilleJournal(), 0);
    DeverrouilleJournal();
    DeverrouilleJournal();
    EXPECT_TRUE(p->WaitFor(5000));
}

TEST_F(LockSet, TwoInstallationsHaveDistinctJournalLocks) {
    ASSERT_EQ(VerrouilleJournal(), 0);
    TempDir other;
    std::string signal = other / "held";
    auto p = plat::Process::Start(testsupport::TestBinFolder() + "/lockholder", {other.Path(), signal, "0"});
    ASSERT_TRUE(p);
    // Not blocked by our hold: blocked, it would give up after the lock's
    // wait and end with 4. The bound is only for a loaded machine's start.
    EXPECT_TRUE(p->WaitFor(30000));
    EXPECT_EQ(p->ExitCode(), 0);
    DeverrouilleJournal();
    testsupport::RetireObjetsPartages(other.Path());
}
