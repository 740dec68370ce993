#pragma once
// Every descriptor the test process may open, taken (the soft limit cut to
// at most 1,024 meanwhile) until Rend(); Libere(n) gives n back first, for
// a connection the test makes itself while the process under test has none.
// A listener of the same process then fails its accepts for want of
// descriptors. CpuMs() tells how much processor the process used, so a test
// can see a listener that spins instead of resting.
//
// The undefined-behaviour sanitizer checks the type of an object the first
// time a virtual call meets it, and that check opens a pipe: without
// descriptors it fails and reports a fault that is not one. The clock, which
// every listener asks when it journals, is met here first, and the threads
// the test has just started (a listener, a timer) get a moment to make
// their first turn, with its first virtual calls, while descriptors are
// still there: on a loaded machine they may not have yet when their port
// already listens.
#include "platform/Clock.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace testsupport {

class SansDescripteurs {
public:
    SansDescripteurs() {
        plat::GetClock().EpochSeconds();
        plat::GetClock().MonotonicMs();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        getrlimit(RLIMIT_NOFILE, &avant_);
        rlimit peu = avant_;
        peu.rlim_cur = std::min<rlim_t>(avant_.rlim_cur, 1024);
        setrlimit(RLIMIT_NOFILE, &peu);
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) pris_.push_back(fd);
    }
    ~SansDescripteurs() { Rend(); }
    SansDescripteurs(const SansDescripteurs&) = delete;
    SansDescripteurs& operator=(const SansDescripteurs&) = delete;

    void Libere(size_t n) {
        for (; n > 0 && !pris_.empty(); --n) {
            close(pris_.back());
            pris_.pop_back();
        }
    }
    void Rend() {
        Libere(pris_.size());
        setrlimit(RLIMIT_NOFILE, &avant_);
    }

private:
    rlimit avant_{};
    std::vector<int> pris_;
};

// Processor time the whole process used so far, in milliseconds.
inline int64_t CpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
}

// Runs Connecte, which opens one socket, while the process has that one
// descriptor and no other, then leaves it so for 2.5 s: the processor time
// the process used meanwhile, well under that when the listener rests.
inline int64_t CpuSansDescripteurs(const std::function<void()>& Connecte) {
    SansDescripteurs plus;
    plus.Libere(1);
    Connecte();
    const int64_t avant = CpuMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    return CpuMs() - avant;
}

} // namespace testsupport
