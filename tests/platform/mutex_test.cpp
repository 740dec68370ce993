#include "platform/Mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

namespace {

// A hand-over between two threads through a guarded flag, the waiter
// waiting with either condition form.
struct Boite {
    plat::Mutex m;
    bool pose GUARDED_BY(m) = false;
    bool vu GUARDED_BY(m) = false;
};

// The waiter's guard must give the mutex up while it waits: otherwise the
// setter never gets it and the wait runs out.
TEST(Mutex, GuardGivesTheMutexUpWhileAConditionWaits) {
    for (const bool toutType : {false, true}) {
        Boite b;
        std::condition_variable cv;
        std::condition_variable_any cvAny;
        std::thread poseur([&] {
            {
                plat::MutexLock l(b.m);
                b.pose = true;
            }
            cv.notify_all();
            cvAny.notify_all();
        });
        {
            plat::MutexLock l(b.m);
            auto pose = [&]() REQUIRES(b.m) { return b.pose; };
            const bool ok = toutType ? cvAny.wait_for(l, std::chrono::seconds(60), pose)
                                     : cv.wait_for(l.Native(), std::chrono::seconds(60), pose);
            EXPECT_TRUE(ok) << (toutType ? "condition_variable_any" : "condition_variable");
            b.vu = true;
        }
        poseur.join();
    }
}

// Unlock() ends the hold before the scope does, Lock() takes it again, and
// the guard's end releases only what it holds.
TEST(Mutex, EarlyUnlockLetsOthersInAndTryLockSeesTheHolder) {
    Boite b;
    plat::MutexLock l(b.m);
    bool prisAilleurs = true;
    std::thread([&] {
        prisAilleurs = false;
        if (b.m.TryLock()) {
            prisAilleurs = true;
            b.m.Unlock();
        }
    }).join();
    EXPECT_FALSE(prisAilleurs) << "held by this thread";
    l.Unlock();
    std::thread([&] {
        prisAilleurs = false;
        if (b.m.TryLock()) {
            prisAilleurs = true;
            b.vu = true;
            b.m.Unlock();
        }
    }).join();
    EXPECT_TRUE(prisAilleurs) << "given up early";
    l.Lock();
    EXPECT_TRUE(b.vu);
}

} // namespace
