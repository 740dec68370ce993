#pragma once
// An in-process mutex the thread-safety analysis knows, and its scoped guard.
// Fields it protects are declared GUARDED_BY(theMutex) (Annotations.h).
#include "Annotations.h"

#include <mutex>

namespace plat {

class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() ACQUIRE() { m_.lock(); }
    void Unlock() RELEASE() { m_.unlock(); }
    bool TryLock() TRY_ACQUIRE(true) { return m_.try_lock(); }
    // The standard names, so std::condition_variable_any and std::unique_lock
    // accept the mutex itself.
    void lock() ACQUIRE() { m_.lock(); }
    void unlock() RELEASE() { m_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }

private:
    friend class MutexLock;
    std::mutex m_;
};

// Holds the mutex from construction to the end of the scope (unless Unlock()ed
// early). A std::condition_variable waits on Native(); a
// std::condition_variable_any on the guard itself. Either wait gives the
// mutex up and takes it back before it returns, so to the analysis it stays
// held. A wait predicate that reads guarded fields is declared
// `[&]() REQUIRES(theMutex) { ... }`.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& m) ACQUIRE(m) : lock_(m.m_) {}
    ~MutexLock() RELEASE() {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void Unlock() RELEASE() { lock_.unlock(); }
    void Lock() ACQUIRE() { lock_.lock(); }
    void lock() ACQUIRE() { lock_.lock(); }
    void unlock() RELEASE() { lock_.unlock(); }

    std::unique_lock<std::mutex>& Native() { return lock_; }

private:
    std::unique_lock<std::mutex> lock_;
};

} // namespace plat
