#include "Lock.h"

#include "Files.h"
#include "Mutex.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace plat {

namespace {

void InitRobustRecursive(pthread_mutex_t* m, bool shared) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    if (shared) pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
}

plat::Mutex gScopeMutex;
std::string gScope GUARDED_BY(gScopeMutex);

} // namespace

namespace {

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer of this toolchain does not intercept the monotonic-clock
// lock: it would see every release as one of a lock never taken and miss
// every race. Under it the wait is on the wall clock.
constexpr clockid_t kWaitClock = CLOCK_REALTIME;
int LockUntil(pthread_mutex_t* m, const struct timespec* deadline) { return pthread_mutex_timedlock(m, deadline); }
#else
// A wall clock set back must not stretch a bounded wait.
constexpr clockid_t kWaitClock = CLOCK_MONOTONIC;
int LockUntil(pthread_mutex_t* m, const struct timespec* deadline) {
    return pthread_mutex_clocklock(m, CLOCK_MONOTONIC, deadline);
}
#endif

} // namespace

int TimedLock(pthread_mutex_t* m, int boundMs) {
    struct timespec deadline;
    clock_gettime(kWaitClock, &deadline);
    deadline.tv_sec += boundMs / 1000;
    deadline.tv_nsec += static_cast<long>(boundMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    for (;;) {
        int rc = LockUntil(m, &deadline);
        if (rc == 0) return 0;
        if (rc == EOWNERDEAD) {
            // The previous holder ended without releasing: the lock is ours.
            pthread_mutex_consistent(m);
            return 0;
        }
        if (rc == EINTR) continue;
        return -1;
    }
}

OwnerLock::OwnerLock(int boundMs) : boundMs_(boundMs) {
    InitRobustRecursive(&mutex_, false);
    open_.store(true, std::memory_order_release);
}

OwnerLock::~OwnerLock() {
    // The mutex is left as it is: a thread may still be inside a guarded
    // section at process end, and destroying a held mutex is undefined.
}

int OwnerLock::Acquire() {
    if (!open_.load(std::memory_order_acquire)) return -1;
    return TimedLock(&mutex_, boundMs_);
}

void OwnerLock::Release() { pthread_mutex_unlock(&mutex_); }

void OwnerLock::Close() { open_.store(false, std::memory_order_release); }

struct NamedLock::Shared {
    std::atomic<uint32_t> ready;
    pthread_mutex_t mutex;
};

NamedLock::NamedLock(const std::string& name, int boundMs) : shmName_(ScopedName(name)), boundMs_(boundMs) {}

NamedLock::~NamedLock() {
    if (shared_) munmap(shared_, sizeof(Shared));
}

bool NamedLock::Open() {
    if (shared_) {
        open_.store(true, std::memory_order_release);
        return true;
    }
    constexpr uint32_t kReady = 0x4A4E4C31; // "JNL1"
    bool creator = false;
    int fd = shm_open(shmName_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        creator = true;
        if (ftruncate(fd, sizeof(Shared)) != 0) {
            close(fd);
            shm_unlink(shmName_.c_str());
            return false;
        }
    } else if (errno == EEXIST) {
        fd = shm_open(shmName_.c_str(), O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        // The creator may still be sizing the object.
        for (int i = 0; i < 200; ++i) {
            struct stat st {};
            if (fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(Shared))) break;
            usleep(5000);
        }
    } else {
        return false;
    }
    void* p = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) return false;
    auto* s = static_cast<Shared*>(p);
    if (creator) {
        InitRobustRecursive(&s->mutex, true);
        s->ready.store(kReady, std::memory_order_release);
    } else {
        int waited = 0;
        while (s->ready.load(std::memory_order_acquire) != kReady && waited < boundMs_) {
            usleep(1000);
            ++waited;
        }
        if (s->ready.load(std::memory_order_acquire) != kReady) {
            // A creator that died before initialising: take the object over.
            InitRobustRecursive(&s->mutex, true);
            s->ready.store(kReady, std::memory_order_release);
        }
    }
    shared_ = s;
    open_.store(true, std::memory_order_release);
    return true;
}

int NamedLock::Acquire() {
    if (!open_.load(std::memory_order_acquire) || !shared_) return -1;
    return TimedLock(&shared_->mutex, boundMs_);
}

void NamedLock::Release() {
    if (shared_) pthread_mutex_unlock(&shared_->mutex);
}

void NamedLock::Close() { open_.store(false, std::memory_order_release); }

void SetInstallationScope(const std::string& folder) {
    plat::MutexLock g(gScopeMutex);
    gScope = folder;
}

std::string InstallationScope() {
    plat::MutexLock g(gScopeMutex);
    if (gScope.empty()) gScope = ExecutableFolder();
    return gScope;
}

std::string ScopedName(const std::string& name) {
    // FNV-1a over the installation folder and the user: short, stable, and
    // free of "/" as shared-memory names require.
    std::string scope = InstallationScope();
    uint64_t h = 1469598103934665603ULL;
    auto mix = [&h](unsigned char c) {
        h ^= c;
        h *= 1099511628211ULL;
    };
    for (unsigned char c : scope) mix(c);
    uid_t uid = getuid();
    for (size_t i = 0; i < sizeof(uid); ++i) mix(static_cast<unsigned char>(uid >> (8 * i)));
    char buf[32];
    snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    std::string safe;
    for (char c : name) safe += (c == '/' ? '_' : c);
    return "/kamstor." + std::string(buf) + "." + safe;
}

} // namespace plat
