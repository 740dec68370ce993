#include "Thread.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "Clock.h"
#include "Immortel.h"
#include "Mutex.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <typeinfo>
#include <exception>
#include <vector>

namespace plat {

namespace {

// Every worker waits on its own mutex and condition, so a hundred workers
// whose waits time out at once never queue on a shared mutex; the
// process-wide stop walks the registry and wakes each of them.
// The lists are never destroyed: a self-freeing worker leaves them at its
// very end, which may come while the process exits.
Mutex gRegistryMutex;
Immortel<std::vector<Thread*>> gRegistry GUARDED_BY(gRegistryMutex);
std::atomic<uint64_t> gWakeGeneration{0};
// Every event, so that the stop ends their waits as well.
Mutex gEventsMutex;
Immortel<std::vector<Event*>> gEvents GUARDED_BY(gEventsMutex);

} // namespace

void WakeAllThreads() {
    // The caller raised its stop flag before: a waiter that reads the new
    // generation also sees the flag, one that read the old one is waiting
    // (or about to, holding its mutex) and is notified below.
    gWakeGeneration.fetch_add(1);
    {
        MutexLock r(gRegistryMutex);
        for (Thread* t : *gRegistry) t->Wake();
    }
    MutexLock r(gEventsMutex);
    for (Event* e : *gEvents) {
        // A waiter reads the generation under its event's mutex: taking it
        // here means it either saw the new one or is waiting and notified.
        { std::lock_guard<std::mutex> g(e->m_); }
        e->cv_.notify_all();
    }
}

Event::Event() {
    MutexLock r(gEventsMutex);
    gEvents->push_back(this);
}

Event::~Event() {
    MutexLock r(gEventsMutex);
    std::erase(*gEvents, this);
}

void Thread::Wake() {
    {
        std::lock_guard<std::mutex> g(wakeMutex_);
        wakeRequested_ = true;
    }
    wakeCv_.notify_all();
}

void Thread::Terminate() {
    {
        std::lock_guard<std::mutex> g(wakeMutex_);
        terminated_.store(true, std::memory_order_release);
    }
    wakeCv_.notify_all();
}

bool Thread::WaitTerminated(int64_t ms) {
    static const std::atomic<uint8_t> never{0};
    return WaitTerminatedOrStop(never, ms);
}

bool Thread::WaitTerminatedOrStop(const std::atomic<uint8_t>& stop, int64_t ms) {
    auto done = [&] { return Terminated() || stop.load(std::memory_order_acquire) != 0; };
    if (done()) return true;
    // A test clock passes bounded waits in no time; a wait without bound
    // has no time to pass and blocks as it does on the system clock.
    if (!SystemClockInForce() && ms >= 0) {
        GetClock().SleepMs(ms);
        return done();
    }
    std::unique_lock<std::mutex> lk(wakeMutex_);
    const uint64_t generation = gWakeGeneration.load();
    if (done()) return true;
    auto woken = [&] { return done() || wakeRequested_ || gWakeGeneration.load() != generation; };
    if (ms < 0) wakeCv_.wait(lk, woken);
    else wakeCv_.wait_for(lk, std::chrono::milliseconds(ms), woken);
    wakeRequested_ = false;
    return done();
}

void Event::Set() {
    {
        std::lock_guard<std::mutex> g(m_);
        set_ = true;
    }
    cv_.notify_one();
}

bool Event::Wait(int64_t ms) {
    std::unique_lock<std::mutex> lk(m_);
    const uint64_t generation = gWakeGeneration.load();
    auto woken = [&] { return set_ || gWakeGeneration.load() != generation; };
    if (ms == 0) {
        // Only a look: no wait, and no system call either way.
    } else if (!SystemClockInForce() && !set_ && ms >= 0) {
        lk.unlock();
        GetClock().SleepMs(ms);
        lk.lock();
    } else if (ms < 0) {
        cv_.wait(lk, woken);
    } else {
        cv_.wait_for(lk, std::chrono::milliseconds(ms), woken);
    }
    const bool wasSet = set_;
    set_ = false;
    return wasSet;
}

Thread::Thread(bool createSuspended) : createSuspended_(createSuspended) {
    MutexLock r(gRegistryMutex);
    gRegistry->push_back(this);
}

Thread::~Thread() {
    {
        MutexLock r(gRegistryMutex);
        std::erase(*gRegistry, this);
    }
    Terminate();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
        else thread_.join();
    }
}

void Thread::Start() {
    bool expected = false;
    if (!started_.compare_exchange_strong(expected, true)) return;
    // A self-freeing thread may be gone as soon as it runs: decide first.
    bool selfFree = freeOnTerminate_;
    std::thread t([this] { Run(); });
    if (selfFree) t.detach();
    else thread_ = std::move(t);
}

void Thread::Run() {
    tid_.store(static_cast<int>(syscall(SYS_gettid)), std::memory_order_release);
    {
        // The class's name as the thread's (top, perf and gdb show it), cut
        // to the 15 characters the system keeps. A class inside a namespace
        // (an anonymous one too) has a nested name, "N<len><name>...E": its
        // own name is the last part.
        const char* name = typeid(*this).name();
        size_t length = std::strlen(name);
        const char* p = name;
        if (*p == 'N') ++p;
        while (*p >= '0' && *p <= '9') {
            char* end = nullptr;
            const size_t n = std::strtoul(p, &end, 10);
            if (std::strlen(end) < n) break;
            name = end;
            length = n;
            p = end + n;
        }
        char shortName[16] = {};
        std::memcpy(shortName, name, std::min(length, sizeof shortName - 1));
        pthread_setname_np(pthread_self(), shortName);
    }
    ApplyPriority();
    try {
        Execute();
    } catch (...) {
        // A worker never takes the process down with it.
    }
    if (freeOnTerminate_) {
        finished_.store(true, std::memory_order_release);
        delete this;
        return;
    }
    {
        std::lock_guard<std::mutex> g(doneMutex_);
        finished_.store(true, std::memory_order_release);
    }
    doneCv_.notify_all();
}

bool Thread::WaitFor(int ms) {
    if (!started_.load(std::memory_order_acquire)) return true;
    std::unique_lock<std::mutex> lk(doneMutex_);
    return doneCv_.wait_for(lk, std::chrono::milliseconds(ms),
                            [this] { return finished_.load(std::memory_order_acquire); });
}

void Thread::SetPriority(Priority p) {
    priority_ = p;
    if (tid_.load(std::memory_order_acquire) != 0) ApplyPriority();
}

void Thread::ApplyPriority() {
    int tid = tid_.load(std::memory_order_acquire);
    if (tid == 0) return;
    struct sched_param sp {};
    sched_setscheduler(tid, SCHED_OTHER, &sp);
    int nice = 0;
    switch (priority_) {
    case Priority::Idle: nice = 19; break;
    case Priority::Lowest: nice = 10; break;
    case Priority::Lower: nice = 5; break;
    case Priority::Higher: nice = -5; break;
    case Priority::Highest: nice = -10; break;
    case Priority::TimeCritical: nice = -15; break;
    default: nice = 0; break;
    }
    // Raising needs the right to; without it the thread keeps its nice value.
    setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

} // namespace plat
