#include "platform/EventLoop.h"

#include "FakeClock.h"
#include "platform/Socket.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <vector>

using testsupport::FakeClock;

namespace {

// Runs the loop's ready work after moving the fake clock on.
void Advance(FakeClock& clock, plat::EventLoop& loop, int64_t ms) {
    clock.AdvanceMs(ms);
    loop.ProcessMessages();
}

} // namespace

TEST(EventLoopTimer, FiresOnItsIntervalAndDoesNotMakeUpMissedTicks) {
    FakeClock clock;
    plat::EventLoop loop;
    plat::Timer timer(100, true, loop);
    int fired = 0;
    timer.OnTimer = [&] { ++fired; };

    Advance(clock, loop, 99);
    EXPECT_EQ(fired, 0);
    Advance(clock, loop, 1);
    EXPECT_EQ(fired, 1);
    Advance(clock, loop, 100);
    EXPECT_EQ(fired, 2);
    // 350 ms without a turn of the loop: one event, then back on the grid.
    Advance(clock, loop, 350);
    EXPECT_EQ(fired, 3);
    Advance(clock, loop, 49);
    EXPECT_EQ(fired, 3);
    Advance(clock, loop, 1);
    EXPECT_EQ(fired, 4);
}

TEST(EventLoopTimer, EnabledAndIntervalFollowTheClassLibrary) {
    FakeClock clock;
    plat::EventLoop loop;
    plat::Timer timer(100, false, loop);
    int fired = 0;
    timer.OnTimer = [&] { ++fired; };

    Advance(clock, loop, 500);
    EXPECT_EQ(fired, 0) << "a disabled timer fired";

    timer.SetEnabled(true); // a fresh count from now
    Advance(clock, loop, 99);
    EXPECT_EQ(fired, 0);
    Advance(clock, loop, 1);
    EXPECT_EQ(fired, 1);

    Advance(clock, loop, 50);
    timer.SetEnabled(true); // already enabled: the count goes on
    Advance(clock, loop, 50);
    EXPECT_EQ(fired, 2);

    Advance(clock, loop, 10);
    timer.SetInterval(50); // a new interval restarts the count
    Advance(clock, loop, 49);
    EXPECT_EQ(fired, 2);
    Advance(clock, loop, 1);
    EXPECT_EQ(fired, 3);

    // A one-shot: the handler disables its own timer.
    timer.OnTimer = [&] {
        ++fired;
        timer.SetEnabled(false);
    };
    Advance(clock, loop, 50);
    Advance(clock, loop, 500);
    EXPECT_EQ(fired, 4);

    plat::Timer zero(0, true, loop);
    int zeroFired = 0;
    zero.OnTimer = [&] { ++zeroFired; };
    Advance(clock, loop, 1000);
    EXPECT_EQ(zeroFired, 0) << "an interval of 0 never fires";
}

// Timers due a few ms apart run in one turn: the first waits for the
// second (a tenth of its interval at most), so the loop wakes once.
TEST(EventLoopTimer, TimersDueAFewMsApartRunInOneTurn) {
    plat::EventLoop loop;
    std::unique_ptr<plat::Timer> premier, second;
    int64_t avantSecond = 0;
    // Made together (a thread held up between the two would leave them too
    // far apart to be joined: they are made again).
    for (int essai = 0; essai < 20; ++essai) {
        const int64_t debut = plat::NowMs();
        premier = std::make_unique<plat::Timer>(200, true, loop);
        avantSecond = plat::NowMs();
        second = std::make_unique<plat::Timer>(203, true, loop); // due 3 ms or more after the first
        if (plat::NowMs() - debut <= 5) break;
    }
    int64_t premierA = -1;
    bool secondParti = false;
    premier->OnTimer = [&] {
        if (premierA < 0) premierA = plat::NowMs();
    };
    second->OnTimer = [&] { secondParti = true; };
    ASSERT_TRUE(loop.RunUntil([&] { return secondParti; }, 10000));
    ASSERT_GE(premierA, 0);
    EXPECT_GE(premierA, avantSecond + 203) << "the first ran alone, a turn before the second";
}

TEST(EventLoopTimer, HandlerMayDestroyItsOwnTimerAndAnother) {
    FakeClock clock;
    plat::EventLoop loop;
    auto first = std::make_unique<plat::Timer>(10, true, loop);
    auto second = std::make_unique<plat::Timer>(10, true, loop);
    int fired = 0;
    first->OnTimer = [&] {
        ++fired;
        second.reset();
        first.reset();
    };
    second->OnTimer = [&] {
        ++fired;
        second.reset();
        first.reset();
    };
    Advance(clock, loop, 10);
    Advance(clock, loop, 10);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
}

// A handler that runs a modal loop: the other timers and posts keep being
// served inside it, and the timer whose handler runs is not entered again.
TEST(EventLoop, NestedLoopInsideAHandlerKeepsOtherTimersFiring) {
    plat::EventLoop loop;
    plat::Timer outer(10, true, loop);
    plat::Timer other(5, true, loop);
    int outerEntries = 0, otherFired = 0, maxDepth = 0;
    bool postServed = false, modalDone = false;
    other.OnTimer = [&] {
        ++otherFired;
        maxDepth = std::max(maxDepth, loop.Depth());
    };
    outer.OnTimer = [&] {
        ++outerEntries;
        loop.Post([&] { postServed = true; });
        // Long enough for the outer timer to come due several times.
        modalDone = loop.RunUntil([&] { return otherFired >= 6 && postServed; }, 10000);
        outer.SetEnabled(false);
    };
    ASSERT_TRUE(loop.RunUntil([&] { return modalDone; }, 15000));
    EXPECT_EQ(outerEntries, 1);
    EXPECT_GE(otherFired, 6);
    EXPECT_EQ(maxDepth, 2) << "the other timer never fired inside the nested loop";
    EXPECT_TRUE(postServed);
}

TEST(EventLoop, PostsFromThreadsRunOnTheLoopThreadInOrder) {
    plat::EventLoop loop;
    const auto loopThread = std::this_thread::get_id();
    constexpr int kThreads = 4, kEach = 250;
    int served = 0;
    bool wrongThread = false, outOfOrder = false;
    std::map<int, int> lastSeen;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                loop.Post([&, t, i] {
                    if (std::this_thread::get_id() != loopThread) wrongThread = true;
                    auto it = lastSeen.find(t);
                    if (it != lastSeen.end() && it->second != i - 1) outOfOrder = true;
                    lastSeen[t] = i;
                    ++served;
                });
            }
        });
    }
    EXPECT_TRUE(loop.RunUntil([&] { return served == kThreads * kEach; }, 20000));
    for (auto& p : posters) p.join();
    loop.ProcessMessages();
    EXPECT_EQ(served, kThreads * kEach);
    EXPECT_FALSE(wrongThread);
    EXPECT_FALSE(outOfOrder);
}

TEST(EventLoop, SocketWatcherDeliversDataOnTheLoopUntilUnwatched) {
    plat::EventLoop loop;
    plat::UdpSocket in;
    ASSERT_TRUE(in.Bind(0, "127.0.0.1"));
    std::vector<std::string> got;
    int id = loop.WatchSocket(in.Fd(), [&] {
        char buf[64];
        int n = in.ReceiveFrom(buf, sizeof buf, 0);
        if (n > 0) got.emplace_back(buf, static_cast<size_t>(n));
    });
    // Nothing waiting: the handler is not called.
    loop.RunUntil([] { return false; }, 50);
    EXPECT_TRUE(got.empty());

    ASSERT_TRUE(plat::SendUdpText("127.0.0.1", in.LocalPort(), "TRIGGER;1;"));
    ASSERT_TRUE(plat::SendUdpText("127.0.0.1", in.LocalPort(), "STOP"));
    EXPECT_TRUE(loop.RunUntil([&] { return got.size() == 2; }, 5000));
    EXPECT_EQ(got, (std::vector<std::string>{"TRIGGER;1;", "STOP"}));

    loop.Unwatch(id);
    ASSERT_TRUE(plat::SendUdpText("127.0.0.1", in.LocalPort(), "RELOAD"));
    loop.RunUntil([] { return false; }, 100);
    EXPECT_EQ(got.size(), 2u);
}

TEST(EventLoop, QuitFromAnotherThreadEndsRunAndNestedLoops) {
    plat::EventLoop loop;
    bool nestedReturned = false, nestedResult = true;
    std::atomic<bool> nestedRunning{false};
    plat::Timer t(5, true, loop);
    t.OnTimer = [&] {
        t.SetEnabled(false);
        nestedResult = loop.RunUntil([&] {
            nestedRunning = true;
            return false;
        });
        nestedReturned = true;
    };
    std::thread quitter([&] {
        // Quit once the nested loop runs inside the outer one.
        while (!nestedRunning.load()) std::this_thread::yield();
        loop.Quit();
    });
    loop.Run();
    quitter.join();
    EXPECT_TRUE(nestedReturned);
    EXPECT_FALSE(nestedResult);

    // The quit was used up: the loop can run again, and a quit asked before
    // Run() ends it at once.
    EXPECT_FALSE(loop.QuitRequested());
    loop.Quit();
    loop.Run();
    EXPECT_FALSE(loop.QuitRequested());
}

// A signal sent to the process is handled on the loop's thread, by the loop,
// never by an interrupting handler; a signal that came before the watch
// began is delivered once the loop watches it.
TEST(EventLoop, SignalsToTheProcessRunTheirHandlerOnTheLoopThread) {
    plat::EventLoop loop;
    plat::EventLoop::BlockSignals({plat::Signal::HangUp, plat::Signal::Interrupt});
    ASSERT_EQ(kill(getpid(), SIGHUP), 0); // pending until watched

    std::vector<plat::Signal> seen;
    std::vector<std::thread::id> threads;
    const int id = loop.WatchSignals({plat::Signal::HangUp, plat::Signal::Interrupt}, [&](plat::Signal s) {
        seen.push_back(s);
        threads.push_back(std::this_thread::get_id());
    });
    ASSERT_NE(id, 0);
    ASSERT_TRUE(loop.RunUntil([&] { return seen.size() == 1; }, 10000));
    EXPECT_EQ(seen[0], plat::Signal::HangUp);

    // Raised from another thread: still handled on the loop's thread.
    std::thread other([] { kill(getpid(), SIGINT); });
    ASSERT_TRUE(loop.RunUntil([&] { return seen.size() == 2; }, 10000));
    other.join();
    EXPECT_EQ(seen[1], plat::Signal::Interrupt);
    for (const auto& t : threads) EXPECT_EQ(t, std::this_thread::get_id());

    loop.UnwatchSignals(id);
    ASSERT_EQ(kill(getpid(), SIGINT), 0); // blocked and unwatched: waits, harmless
    loop.ProcessMessages();
    EXPECT_EQ(seen.size(), 2u);
    // Leave nothing pending for the tests that follow.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    int taken = 0;
    timespec none {};
    taken = sigtimedwait(&set, nullptr, &none);
    EXPECT_EQ(taken, SIGINT);
}
