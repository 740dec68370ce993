#pragma once
// The application's message loop on the main thread: timers, socket watchers,
// work posted from other threads, and quit. Handlers run on the loop's thread
// only. A handler may run a nested loop (a modal dialog, a wait that keeps
// the window alive): other timers, watchers and posts keep being served
// there, but a timer or watcher whose handler is still running is not run
// again until that handler has returned.
//
// Timers and socket watchers belong to the loop's thread: create, change and
// destroy them there. Post() and Quit() may be called from any thread.
//
// Time comes from the clock in force (plat::GetClock()), so a test that
// installs a fake clock drives the timers by advancing it.
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <thread>

#include "Mutex.h"

namespace plat {

class Timer;

// Signals a program may take through its loop rather than by a handler
// that interrupts whatever runs.
enum class Signal { Terminate, Interrupt, HangUp, User1, User2 };


class EventLoop {
public:
    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // The application's loop.
    static EventLoop& Main();

    // Serves events until Quit(). A quit is consumed when the outermost Run()
    // returns, so the loop can be run again afterwards.
    void Run();
    // Serves what is ready now (posts, watched sockets with data, due timers)
    // without waiting. True when anything was served.
    bool ProcessMessages();
    // Nested loop: serves events until done() answers true, Quit() is asked,
    // or boundMs has passed (-1: no bound). Answers done() at the end.
    bool RunUntil(const std::function<bool()>& done, int64_t boundMs = -1);

    // Thread safe. Ends Run() and every nested loop.
    void Quit();
    bool QuitRequested() const;

    // Thread safe: fn runs on the loop's thread, in posting order.
    void Post(std::function<void()> fn);

    // Calls onData on the loop's thread while fd has data to read (or the
    // peer closed). The handler is expected to read; it is called again as
    // long as data are waiting. Answers an id for Unwatch().
    int WatchSocket(int fd, std::function<void()> onData);
    void Unwatch(int id);

    // Blocks the signals in the calling thread; threads started afterwards
    // inherit the mask. Call it before any thread starts, so that a signal
    // is never taken by a worker's default action (which ends the process).
    static void BlockSignals(std::initializer_list<Signal> signals);
    // Blocks the signals (as above) and delivers each one that arrives to
    // onSignal on the loop's thread. A signal that came while blocked and
    // not yet watched is delivered once watched. Answers an id for
    // UnwatchSignals(), 0 when the signals cannot be watched.
    int WatchSignals(std::initializer_list<Signal> signals, std::function<void(Signal)> onSignal);
    // Stops delivering; the signals stay blocked (other threads share the mask).
    void UnwatchSignals(int id);

    // Depth of the loops now running on this loop (0 outside any).
    int Depth() const { return depth_; }

private:
    friend class Timer;
    struct TimerEntry {
        Timer* timer;
        int64_t due;
        bool running = false;
    };
    struct Watch {
        int fd;
        std::function<void()> onData;
        bool running = false;
    };

    // One turn: waits at most waitMs (0: no wait) for something to serve.
    bool Turn(int64_t waitMs);
    int64_t NextTimerWait(int64_t now) const;
    bool RunPosts();
    bool RunTimers();
    void Wake();
    void DrainWake();

    int AddTimer(Timer* t);
    void RemoveTimer(int id);
    void RestartTimer(int id);

    struct SignalWatch {
        int fd;
        int watch;
    };

    int wakeFd_ = -1;
    std::map<int, SignalWatch> signalWatches_;
    mutable plat::Mutex postMutex_;
    std::deque<std::function<void()>> posts_ GUARDED_BY(postMutex_);
    bool quit_ GUARDED_BY(postMutex_) = false;
    int depth_ = 0;
    int nextId_ = 1;
    std::map<int, TimerEntry> timers_;
    std::map<int, Watch> watches_;
};

// A timer of the class library: it fires every Interval() ms while enabled,
// from the loop it belongs to. Changing the interval or enabling it starts a
// new count from now; setting a value it already has changes nothing. An
// interval of 0 or no handler means it never fires. Missed ticks (a long
// handler) are not made up: the next tick comes on the next multiple of the
// interval.
class Timer {
public:
    explicit Timer(int intervalMs = 1000, bool enabled = true, EventLoop& loop = EventLoop::Main());
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void SetEnabled(bool enabled);
    bool Enabled() const { return enabled_; }
    void SetInterval(int ms);
    int Interval() const { return interval_; }
    // The event handler (main thread).
    std::function<void()> OnTimer;

private:
    friend class EventLoop;
    bool Active() const { return enabled_ && interval_ > 0 && OnTimer != nullptr; }

    EventLoop& loop_;
    int id_;
    int interval_;
    bool enabled_;
};

} // namespace plat
