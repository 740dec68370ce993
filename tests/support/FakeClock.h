#pragma once
// A clock that tests drive by hand. SleepMs() advances it instead of waiting,
// so rules of seconds and minutes run in no time. Installs itself while alive.
#include "platform/Clock.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

namespace testsupport {

class FakeClock final : public plat::Clock {
public:
    // Starts at the given local time.
    explicit FakeClock(const plat::LocalTime& start);
    FakeClock();
    ~FakeClock() override;

    plat::LocalTime Now() override;
    int64_t EpochSeconds() override;
    int64_t MonotonicMs() override;
    void SleepMs(int64_t ms) override;

    void AdvanceMs(int64_t ms);
    // While held, a sleep passes a millisecond of real time and leaves the
    // clock where it is: a thread waiting in a loop then sees time move only
    // when the test moves it, so a rule of pace can be counted exactly.
    void HoldTime(bool held) { held_ = held; }
    void SetLocal(const plat::LocalTime& t);
    // Total of all sleeps asked so far.
    int64_t SleptMs() const { return slept_.load(); }
    // How many times the monotonic time was read so far: a test that moves
    // the clock by hand waits for a thread to have looked at it.
    int64_t MonotonicReads() const { return monotonicReads_.load(); }

private:
    mutable std::mutex m_;
    int64_t epochMs_ = 0;
    int64_t monoMs_ = 0;
    std::atomic<int64_t> slept_{0};
    std::atomic<int64_t> monotonicReads_{0};
    std::atomic<bool> held_{false};
};

// Stops what a test started, when the test ends however it ends. Declared
// right after the test's own clock, it runs before that clock goes: a thread
// still asking the time would otherwise read a clock gone with the test's stack.
class ArretAvantHorloge {
public:
    explicit ArretAvantHorloge(std::function<void()> arrete) : arrete_(std::move(arrete)) {}
    ~ArretAvantHorloge() { arrete_(); }
    ArretAvantHorloge(const ArretAvantHorloge&) = delete;
    ArretAvantHorloge& operator=(const ArretAvantHorloge&) = delete;

private:
    std::function<void()> arrete_;
};

} // namespace testsupport
