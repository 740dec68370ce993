/*
 * Supplies wall time from the system clock and elapsed time from the steady clock, behind one
 * replaceable Clock pointer. Callers reach it through GetClock, and SetClock swaps it without
 * taking ownership. ToLocal and FromLocal use the system time zone whichever clock is installed.
 */
#include "Clock.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace plat {

namespace {
// Taken during static initialisation, the zero point of MonotonicMs.
const std::chrono::steady_clock::time_point kStart = std::chrono::steady_clock::now();
SystemClock gSystemClock;
std::atomic<Clock*> gClock{&gSystemClock};
} // namespace

LocalTime ToLocal(int64_t epochSeconds, int millisecond) {
    time_t t = static_cast<time_t>(epochSeconds);
    struct tm tmv {};
    localtime_r(&t, &tmv);
    LocalTime lt;
    lt.year = tmv.tm_year + 1900;
    lt.month = tmv.tm_mon + 1;
    lt.day = tmv.tm_mday;
    lt.hour = tmv.tm_hour;
    lt.minute = tmv.tm_min;
    lt.second = tmv.tm_sec;
    lt.millisecond = millisecond;
    lt.weekday = tmv.tm_wday;
    return lt;
}

int64_t FromLocal(const LocalTime& lt) {
    struct tm tmv {};
    tmv.tm_year = lt.year - 1900;
    tmv.tm_mon = lt.month - 1;
    tmv.tm_mday = lt.day;
    tmv.tm_hour = lt.hour;
    tmv.tm_min = lt.minute;
    tmv.tm_sec = lt.second;
    // -1 lets mktime work out whether daylight saving applies. The weekday and milliseconds of lt
    // play no part in the result.
    tmv.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&tmv));
}

LocalTime SystemClock::Now() {
    auto now = std::chrono::system_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // One reading gives both parts, so they agree: 1234567 ms becomes 1234 s and 567 ms.
    return ToLocal(ms / 1000, static_cast<int>(ms % 1000));
}

int64_t SystemClock::EpochSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int64_t SystemClock::MonotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - kStart)
        .count();
}

void SystemClock::SleepMs(int64_t ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    else std::this_thread::yield();
}

bool SystemClockInForce() { return gClock.load(std::memory_order_acquire) == &gSystemClock; }

Clock& GetClock() { return *gClock.load(std::memory_order_acquire); }

// The release store pairs with the acquire loads, so a thread that sees the new pointer also sees
// the clock set up before it.
void SetClock(Clock* clock) { gClock.store(clock ? clock : &gSystemClock, std::memory_order_release); }

} // namespace plat
