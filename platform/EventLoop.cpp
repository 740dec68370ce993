#include "EventLoop.h"

#include "Clock.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

namespace plat {

namespace {

// Longest single wait: the loop looks at its state at least this often.
constexpr int64_t kLongestWaitMs = 1000;
// With a clock other than the machine's (a test's fake clock), time moves
// when someone advances it, not while we sleep: look again soon.
constexpr int64_t kFakeClockWaitMs = 5;
// A timer may wait for the timers due just after it, so that they run in the
// same turn: timers of one period started a few ms apart then cost the loop
// one wake-up, not one each. It waits a tenth of its interval at most, and
// never more than this.
constexpr int64_t kJoinTimersMs = 20;

bool RealClock() { return dynamic_cast<SystemClock*>(&GetClock()) != nullptr; }

// Restores a flag on every way out of a handler, exceptions included.
template <class F>
class OnExit {
public:
    explicit OnExit(F f) : f_(std::move(f)) {}
    ~OnExit() { f_(); }
    OnExit(const OnExit&) = delete;
    OnExit& operator=(const OnExit&) = delete;

private:
    F f_;
};

int SystemSignal(Signal s) {
    switch (s) {
    case Signal::Terminate: return SIGTERM;
    case Signal::Interrupt: return SIGINT;
    case Signal::HangUp: return SIGHUP;
    case Signal::User1: return SIGUSR1;
    case Signal::User2: return SIGUSR2;
    }
    return 0;
}

sigset_t SetOf(std::initializer_list<Signal> signals) {
    sigset_t set;
    sigemptyset(&set);
    for (Signal s : signals) sigaddset(&set, SystemSignal(s));
    return set;
}

} // namespace

EventLoop::EventLoop() { wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

EventLoop::~EventLoop() {
    for (const auto& [id, w] : signalWatches_) close(w.fd);
    if (wakeFd_ >= 0) close(wakeFd_);
}

void EventLoop::BlockSignals(std::initializer_list<Signal> signals) {
    const sigset_t set = SetOf(signals);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int EventLoop::WatchSignals(std::initializer_list<Signal> signals, std::function<void(Signal)> onSignal) {
    BlockSignals(signals);
    const sigset_t set = SetOf(signals);
    const int fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) return 0;
    std::vector<Signal> known(signals);
    const int watch = WatchSocket(fd, [fd, known, onSignal = std::move(onSignal)] {
        signalfd_siginfo info {};
        while (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            for (Signal s : known)
                if (SystemSignal(s) == static_cast<int>(info.ssi_signo) && onSignal) onSignal(s);
        }
    });
    const int id = nextId_++;
    signalWatches_[id] = SignalWatch{fd, watch};
    return id;
}

void EventLoop::UnwatchSignals(int id) {
    auto it = signalWatches_.find(id);
    if (it == signalWatches_.end()) return;
    Unwatch(it->second.watch);
    close(it->second.fd);
    signalWatches_.erase(it);
}

EventLoop& EventLoop::Main() {
    static EventLoop loop;
    return loop;
}

void EventLoop::Wake() {
    uint64_t one = 1;
    ssize_t r = write(wakeFd_, &one, sizeof one);
    (void)r; // a full counter already wakes the loop
}

void EventLoop::DrainWake() {
    uint64_t v;
    while (read(wakeFd_, &v, sizeof v) > 0) {
    }
}

void EventLoop::Quit() {
    {
        plat::MutexLock g(postMutex_);
        quit_ = true;
    }
    Wake();
}

bool EventLoop::QuitRequested() const {
    plat::MutexLock g(postMutex_);
    return quit_;
}

void EventLoop::Post(std::function<void()> fn) {
    {
        plat::MutexLock g(postMutex_);
        posts_.push_back(std::move(fn));
    }
    Wake();
}

int EventLoop::WatchSocket(int fd, std::function<void()> onData) {
    int id = nextId_++;
    watches_[id] = Watch{fd, std::move(onData)};
    return id;
}

void EventLoop::Unwatch(int id) { watches_.erase(id); }

int EventLoop::AddTimer(Timer* t) {
    int id = nextId_++;
    timers_[id] = TimerEntry{t, NowMs() + t->interval_};
    return id;
}

void EventLoop::RemoveTimer(int id) { timers_.erase(id); }

void EventLoop::RestartTimer(int id) {
    auto it = timers_.find(id);
    if (it != timers_.end()) it->second.due = NowMs() + it->second.timer->interval_;
}

int64_t EventLoop::NextTimerWait(int64_t now) const {
    // (due, the latest it may run)
    std::vector<std::pair<int64_t, int64_t>> dues;
    for (const auto& [id, e] : timers_)
        if (!e.running && e.timer->Active())
            dues.emplace_back(e.due, e.due + std::min<int64_t>(kJoinTimersMs, e.timer->interval_ / 10));
    if (dues.empty()) return kLongestWaitMs;
    std::sort(dues.begin(), dues.end());
    // The turn comes when the last timer that every earlier one may wait for
    // is due.
    int64_t turn = dues[0].first, latest = dues[0].second;
    for (const auto& [due, until] : dues) {
        if (due > latest) break;
        turn = due;
        latest = std::min(latest, until);
    }
    return std::clamp<int64_t>(turn - now, 0, kLongestWaitMs);
}

bool EventLoop::RunPosts() {
    std::deque<std::function<void()>> batch;
    {
        plat::MutexLock g(postMutex_);
        batch.swap(posts_);
    }
    if (batch.empty()) return false;
    while (!batch.empty()) {
        auto fn = std::move(batch.front());
        batch.pop_front();
        if (!fn) continue;
        try {
            fn();
        } catch (...) {
            // Later posts must not be lost with the failing one.
            plat::MutexLock g(postMutex_);
            posts_.insert(posts_.begin(), std::make_move_iterator(batch.begin()),
                          std::make_move_iterator(batch.end()));
            throw;
        }
    }
    return true;
}

bool EventLoop::RunTimers() {
    const int64_t now = NowMs();
    std::vector<std::pair<int64_t, int>> due;
    for (const auto& [id, e] : timers_)
        if (!e.running && e.due <= now) due.emplace_back(e.due, id);
    std::sort(due.begin(), due.end());
    bool served = false;
    for (const auto& [when, id] : due) {
        auto it = timers_.find(id);
        if (it == timers_.end() || it->second.running || it->second.due > now) continue;
        TimerEntry& e = it->second;
        const int interval = e.timer->interval_;
        if (interval <= 0) {
            e.due = now;
            continue;
        }
        // Next tick on the interval's grid after now: missed ticks are not made up.
        e.due += (static_cast<int64_t>((now - e.due) / interval) + 1) * interval;
        if (!e.timer->Active()) continue;
        auto handler = e.timer->OnTimer; // the timer may be destroyed by its own handler
        e.running = true;
        OnExit done([this, id = id] {
            auto again = timers_.find(id);
            if (again != timers_.end()) again->second.running = false;
        });
        served = true;
        handler();
    }
    return served;
}

bool EventLoop::Turn(int64_t waitMs) {
    std::vector<pollfd> fds;
    std::vector<int> ids;
    fds.push_back(pollfd{wakeFd_, POLLIN, 0});
    for (const auto& [id, w] : watches_) {
        if (w.running) continue;
        fds.push_back(pollfd{w.fd, POLLIN, 0});
        ids.push_back(id);
    }
    int64_t wait = waitMs;
    if (wait > 0) {
        {
            plat::MutexLock g(postMutex_);
            if (!posts_.empty() || quit_) wait = 0;
        }
        wait = std::min(wait, NextTimerWait(NowMs()));
        if (!RealClock()) wait = std::min(wait, kFakeClockWaitMs);
    }
    int r = poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(0, wait)));
    if (r < 0 && errno != EINTR) r = 0;

    bool served = false;
    if (r > 0 && fds[0].revents) DrainWake();
    served |= RunPosts();
    if (r > 0) {
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const int id = ids[i - 1];
            auto it = watches_.find(id);
            // Unwatched, or re-watched on another descriptor, by an earlier handler.
            if (it == watches_.end() || it->second.running || it->second.fd != fds[i].fd) continue;
            auto handler = it->second.onData;
            it->second.running = true;
            OnExit done([this, id] {
                auto again = watches_.find(id);
                if (again != watches_.end()) again->second.running = false;
            });
            served = true;
            if (handler) handler();
        }
    }
    served |= RunTimers();
    return served;
}

void EventLoop::Run() {
    ++depth_;
    OnExit leave([this] {
        if (--depth_ == 0) {
            plat::MutexLock g(postMutex_);
            quit_ = false;
        }
    });
    while (!QuitRequested()) Turn(kLongestWaitMs);
}

bool EventLoop::ProcessMessages() {
    ++depth_;
    OnExit leave([this] { --depth_; });
    bool any = false;
    // Bounded: a watcher whose handler leaves its data unread would otherwise
    // keep this call for ever.
    for (int i = 0; i < 1000 && Turn(0); ++i) any = true;
    return any;
}

bool EventLoop::RunUntil(const std::function<bool()>& done, int64_t boundMs) {
    ++depth_;
    OnExit leave([this] { --depth_; });
    const int64_t start = NowMs();
    for (;;) {
        if (done()) return true;
        if (QuitRequested()) return false;
        int64_t wait = kLongestWaitMs;
        if (boundMs >= 0) {
            int64_t left = start + boundMs - NowMs();
            if (left <= 0) return done();
            wait = std::min(wait, left);
        }
        Turn(wait);
    }
}

Timer::Timer(int intervalMs, bool enabled, EventLoop& loop)
    : loop_(loop), id_(0), interval_(intervalMs), enabled_(enabled) {
    id_ = loop_.AddTimer(this);
}

Timer::~Timer() { loop_.RemoveTimer(id_); }

void Timer::SetEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    loop_.RestartTimer(id_);
}

void Timer::SetInterval(int ms) {
    if (ms == interval_) return;
    interval_ = ms;
    loop_.RestartTimer(id_);
}

} // namespace plat
