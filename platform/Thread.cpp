#include "Thread.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <exception>

namespace plat {

Thread::Thread(bool createSuspended) : createSuspended_(createSuspended) {}

Thread::~Thread() {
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
    if (priority_ == Priority::Idle) {
        sched_setscheduler(tid, SCHED_IDLE, &sp);
        return;
    }
    sched_setscheduler(tid, SCHED_OTHER, &sp);
    int nice = 0;
    switch (priority_) {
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
