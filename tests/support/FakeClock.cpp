/*
 * Keeps a calendar time and a monotonic time, both in milliseconds under one mutex, and answers
 * the program's clock calls with them while the object lives. Sleeps and manual advances move both
 * together; setting the local time moves the calendar alone, so elapsed times measured on the
 * monotonic one do not jump.
 */
#include "FakeClock.h"

#include <chrono>
#include <thread>

namespace testsupport {

FakeClock::FakeClock(const plat::LocalTime& start) {
    epochMs_ = plat::FromLocal(start) * 1000 + start.millisecond;
    plat::SetClock(this);
}

FakeClock::FakeClock() : FakeClock(plat::LocalTime{2026, 12, 14, 10, 0, 0, 0, 1}) {}

FakeClock::~FakeClock() { plat::SetClock(nullptr); }

plat::LocalTime FakeClock::Now() {
    std::lock_guard<std::mutex> g(m_);
    return plat::ToLocal(epochMs_ / 1000, static_cast<int>(epochMs_ % 1000));
}

int64_t FakeClock::EpochSeconds() {
    std::lock_guard<std::mutex> g(m_);
    return epochMs_ / 1000;
}

int64_t FakeClock::MonotonicMs() {
    std::lock_guard<std::mutex> g(m_);
    // Counted under the lock: whoever sees the count move and then moves
    // the clock knows the time read was the one before.
    ++monotonicReads_;
    return monoMs_;
}

void FakeClock::SleepMs(int64_t ms) {
    slept_ += ms;
    if (held_.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return;
    }
    AdvanceMs(ms);
    std::this_thread::yield();
}

void FakeClock::AdvanceMs(int64_t ms) {
    std::lock_guard<std::mutex> g(m_);
    // A negative step counts as zero: the monotonic time cannot go back, whatever a caller passes.
    if (ms < 0) ms = 0;
    epochMs_ += ms;
    monoMs_ += ms;
}

void FakeClock::SetLocal(const plat::LocalTime& t) {
    std::lock_guard<std::mutex> g(m_);
    epochMs_ = plat::FromLocal(t) * 1000 + t.millisecond;
}

} // namespace testsupport
