#pragma once
// Worker thread in the manner of the suite: one Execute() override, created
// suspended or running, asked to stop with Terminate() and polled with
// Terminated(). Threads marked free-on-terminate delete themselves when
// Execute() returns.
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace plat {

enum class Priority { Idle, Lowest, Lower, Normal, Higher, Highest, TimeCritical };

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
    void Terminate() { terminated_.store(true, std::memory_order_release); }
    bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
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
};

} // namespace plat
