#pragma once
// Owner-semantics recursive locks with a fixed, bounded wait.
// Acquire() answers 0 when the caller now holds the lock and -1 otherwise
// (time-out, lock missing or closed). A holder that dies without releasing
// hands the lock to the next waiter. No call allocates.
#include "Annotations.h"

#include <pthread.h>

#include <atomic>
#include <string>

namespace plat {

class CAPABILITY("lock") OwnerLock {
public:
    // boundMs: how long Acquire() waits at most.
    explicit OwnerLock(int boundMs);
    ~OwnerLock();
    OwnerLock(const OwnerLock&) = delete;
    OwnerLock& operator=(const OwnerLock&) = delete;

    int Acquire() TRY_ACQUIRE(0);
    void Release() RELEASE();
    // From now on every Acquire() answers -1. Holders may still release.
    void Close();
    // Makes a closed lock usable again.
    void Reopen() { open_.store(true, std::memory_order_release); }
    bool IsOpen() const { return open_.load(std::memory_order_acquire); }
    int Bound() const { return boundMs_; }

private:
    pthread_mutex_t mutex_;
    int boundMs_;
    std::atomic<bool> open_{false};
};

// A lock shared by name between processes of one installation, kept in POSIX
// shared memory. Recursive per thread, robust against a holder's death.
class CAPABILITY("lock") NamedLock {
public:
    NamedLock(const std::string& name, int boundMs);
    ~NamedLock();
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    // Creates or opens the shared lock; false when neither worked.
    bool Open();
    int Acquire() TRY_ACQUIRE(0);
    void Release() RELEASE();
    void Close();
    bool IsOpen() const { return open_.load(std::memory_order_acquire); }
    // The name of the shared-memory object actually used (scoped).
    const std::string& SharedName() const { return shmName_; }

private:
    struct Shared;
    std::string shmName_;
    int boundMs_;
    Shared* shared_ = nullptr;
    std::atomic<bool> open_{false};
};

// Waits at most boundMs for a robust mutex: 0 when held, -1 otherwise.
int TimedLock(pthread_mutex_t* m, int boundMs);

// Every cross-process name (named locks, message-bus folder, single-instance
// mutex) is scoped to the installation, so two installations never meet.
// The scope defaults to the folder of the running executable. A copy is
// handed out, as a test or a start-up may set the scope while others read it.
void SetInstallationScope(const std::string& folder);
std::string InstallationScope();
// A name usable as a POSIX shared-memory name: "/kamstor.<hash>.<name>".
std::string ScopedName(const std::string& name);

} // namespace plat
