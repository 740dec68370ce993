#pragma once
// Time sources of the suite. Everything that reasons in seconds or minutes asks
// plat::GetClock(), so tests can swap in a clock they drive by hand.
#include <cstdint>

namespace plat {

// Broken-down local wall time.
struct LocalTime {
    int year = 1970;     // e.g. 2026
    int month = 1;       // 1..12
    int day = 1;         // 1..31
    int hour = 0;        // 0..23
    int minute = 0;      // 0..59
    int second = 0;      // 0..59
    int millisecond = 0; // 0..999
    int weekday = 4;     // 0 = Sunday .. 6 = Saturday
};

class Clock {
public:
    virtual ~Clock() = default;
    // Local wall time: dates, schedules, midnight.
    virtual LocalTime Now() = 0;
    // Seconds since the epoch of the wall clock (the calendar clock).
    virtual int64_t EpochSeconds() = 0;
    // Milliseconds since process start; never goes back. Stands in for every
    // "C clock" and tick count.
    virtual int64_t MonotonicMs() = 0;
    virtual void SleepMs(int64_t ms) = 0;
};

// The real clock of the machine.
class SystemClock final : public Clock {
public:
    LocalTime Now() override;
    int64_t EpochSeconds() override;
    int64_t MonotonicMs() override;
    void SleepMs(int64_t ms) override;
};

// The clock in force (the system clock unless a test installed another).
Clock& GetClock();
// Installs a clock; nullptr restores the system clock. Not thread safe against
// concurrent readers: install before starting threads.
void SetClock(Clock* clock);

// True while no test clock is installed (waits may then block on real time).
bool SystemClockInForce();
// Shorthands over GetClock().
inline int64_t NowMs() { return GetClock().MonotonicMs(); }
inline void Sleep(int64_t ms) { GetClock().SleepMs(ms); }

// Converts epoch seconds to local broken-down time (system time zone).
LocalTime ToLocal(int64_t epochSeconds, int millisecond = 0);
// Converts local broken-down time to epoch seconds (system time zone).
int64_t FromLocal(const LocalTime& t);

} // namespace plat
