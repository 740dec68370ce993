#pragma once
// Worker thread in the manner of the suite: one Execute() override, created
// suspended or running, asked to stop with Terminate() and polled with
// Terminated(). Threads marked free-on-terminate delete themselves when
// Execute() returns.
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

namespace plat {

// Best-effort priorities as nice values. Idle is nice 19 under the normal
// policy, never SCHED_IDLE: Linux starves such a thread under load, and one
// that holds a shared lock then stalls every thread waiting for it.
enum class Priority { Idle, Lowest, Lower, Normal, Higher, Highest, TimeCritical };

// Wakes every thread blocked in Thread::WaitTerminated (they then look at
// the process-wide stop and restart requests of their program).
void WakeAllThreads();

// Auto-reset event: Set() wakes one Wait(), or the next one when nobody
// waits. The hand-over between a producer and the worker that drains it.
class Event {
public:
    Event();
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    void Set();
    // Blocks up to ms (without bound when ms < 0) until Set(); true when it
    // was set (and resets it). WakeAllThreads() ends the wait too (false,
    // unless set), so a worker waiting for work without bound still sees
    // the process-wide stop. Under a test clock a bounded wait is that
    // clock's sleep. Wait(0) only looks (and resets), without a system call.
    bool Wait(int64_t ms);

private:
    friend void WakeAllThreads();
    std::mutex m_;
    std::condition_variable cv_;
    bool set_ = false;
};

class Thread {
public:
    explicit Thread(bool createSuspended);
    // Asks the thread to stop and waits for it (unless it frees itself).
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Runs Execute() on a thread of its own (once); later calls do nothing.
    void Start();
    void Resume() { Start(); }
    // Asks the thread to stop and wakes it when it waits in WaitTerminated().
    void Terminate();
    // Ends the thread's current wait in WaitTerminated() (or its next one,
    // when it is not waiting): its work may have changed. WakeAllThreads()
    // does it for every thread.
    void Wake();
    bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
    // Blocks up to ms (without bound when ms < 0) until Terminate() is
    // called or WakeAllThreads() is; true when the thread is terminated.
    // A worker with nothing to do waits here instead of polling. Under a
    // test clock (plat::SetClock) it is that clock's sleep, so the rules of
    // seconds and minutes still run in no time (a wait without bound still
    // blocks).
    bool WaitTerminated(int64_t ms);
    // The same, ending also when *stop is non-zero: the flag is read under
    // the wake-up mutex, so a stop raised (then WakeAllThreads) just before
    // the wait begins is never missed. True when terminated or stopped.
    bool WaitTerminatedOrStop(const std::atomic<uint8_t>& stop, int64_t ms);
    // Waits up to ms for Execute() to return: true when it has (or never ran).
    bool WaitFor(int ms);
    bool Finished() const { return finished_.load(std::memory_order_acquire); }
    bool Started() const { return started_.load(std::memory_order_acquire); }
    bool CreatedSuspended() const { return createSuspended_; }

    // Best effort; never fatal. Applied now if running, else at start.
    void SetPriority(Priority p);
    Priority GetPriority() const { return priority_; }

    // The object deletes itself when Execute() returns. Set before Start().
    void SetFreeOnTerminate(bool v) { freeOnTerminate_ = v; }
    bool FreeOnTerminate() const { return freeOnTerminate_; }

    // Creates T and starts it unless created suspended. Use this rather than
    // starting from a constructor, so Execute() never runs on a half-built object.
    template <class T, class... A>
    static T* Create(A&&... args) {
        T* t = new T(std::forward<A>(args)...);
        if (!t->CreatedSuspended()) t->Start();
        return t;
    }

protected:
    virtual void Execute() = 0;

private:
    void Run();
    void ApplyPriority();

    std::thread thread_;
    bool createSuspended_;
    bool freeOnTerminate_ = false;
    Priority priority_ = Priority::Normal;
    std::atomic<int> tid_{0};
    std::atomic<bool> terminated_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};
    std::mutex doneMutex_;
    std::condition_variable doneCv_;
    std::mutex wakeMutex_;
    std::condition_variable wakeCv_;
    bool wakeRequested_ = false; // under wakeMutex_
};

} // namespace plat
