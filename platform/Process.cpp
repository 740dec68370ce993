/*
 * Starts, signals and reaps child processes, and finds or ends other processes by the program file
 * they run. A start that keeps a handle passes through Adopt, which pairs the pid with a pidfd;
 * Running, WaitFor and the destructor then rely on Reap, the one place that records the child's
 * end and its exit code. After that the pid may belong to another process, so Terminate and Kill
 * refuse to act. The search through /proc hands its callers a list of open pidfds that they must
 * close. The remaining functions are small queries about this process, the processors and PATH.
 */
#include "Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

extern char** environ;

namespace plat {

namespace {

// Gives the child's pid, or -1 for any failure. With newSession the child leaves our session and
// so our controlling terminal.
pid_t SpawnChild(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
                 bool newSession) {
    if (access(program.c_str(), X_OK) != 0) return -1;
    std::vector<char*> argv;
    // The program itself becomes argument 0. The pointers borrow from the caller's strings, which
    // outlive the call; the casts only satisfy the char* signature.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The folder change happens in the child, so our own working folder, shared by all our
    // threads, stays as it is.
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, workDir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with default signal handling and an empty mask, whatever ours are.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    // The two signal attributes set above have no effect unless their flags are given here.
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (newSession) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns an error number instead of setting errno, and pid means something only
    // when that number is 0.
    return rc == 0 ? pid : -1;
}

// Folds a wait status into one number: exit(3) gives 3, and a child killed by SIGKILL (9) gives
// 128 + 9 = 137.
int DecodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

// Takes over the duty to reap pid. A failed start's -1 goes straight through to nullptr, so Start
// needs no check of its own.
std::unique_ptr<Process> Process::Adopt(pid_t pid) {
    if (pid <= 0) return nullptr;
    std::unique_ptr<Process> p(new Process());
    p->pid_ = pid;
    // Stays -1 when the system refuses a pidfd; signalling then falls back to kill() and WaitFor
    // to repeated looks.
    p->pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    return p;
}

std::unique_ptr<Process> Process::Start(const std::string& program, const std::vector<std::string>& args,
                                        const std::string& workDir) {
    return Adopt(SpawnChild(program, args, workDir, false));
}

std::unique_ptr<Process> Process::StartEndingWithCaller(const std::string& program,
                                                        const std::vector<std::string>& args,
                                                        const std::string& workDir) {
    if (access(program.c_str(), X_OK) != 0) return nullptr;
    // Built before the fork: in the child of a threaded program an allocation could wait forever
    // on a lock that another thread held.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The start is reported only once the program is in place: the pipe's
    // writing end closes at the exec, or carries the child's failure.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return nullptr;
    // Taken before the fork, so the child can compare it with getppid() and notice that it has
    // already been handed to another parent.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(report[0]);
        close(report[1]);
        return nullptr;
    }
    if (pid == 0) {
        // Only calls that are safe after a fork of a threaded program. The
        // death signal is set before the check: a caller that ended before
        // the signal was armed is seen by the check.
        int failed = 1;
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && getppid() == parent &&
            (workDir.empty() || chdir(workDir.c_str()) == 0)) {
            struct sigaction byDefault {};
            byDefault.sa_handler = SIG_DFL;
            // Ignored signals would stay ignored across the exec, hence the reset. The calls for
            // SIGKILL and SIGSTOP fail, which is harmless since these are always at their default.
            for (int s = 1; s < NSIG; ++s) sigaction(s, &byDefault, nullptr);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execve(program.c_str(), argv.data(), environ);
        }
        (void)!write(report[1], &failed, sizeof failed);
        // Not exit(): that would run our exit handlers and flush copies of our buffered output a
        // second time.
        _exit(127);
    }
    // Our copy of the writing end must go first, or the read below would never see the end of the
    // pipe after a successful exec.
    close(report[1]);
    int failed = 0;
    ssize_t n;
    do {
        n = read(report[0], &failed, sizeof failed);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    auto p = Adopt(pid);
    // Bytes in the pipe mean that the program never started. The child is about to exit, so it is
    // waited for here to leave no zombie; a read of 0 bytes is the success case.
    if (n > 0) {
        p->WaitFor(5000);
        return nullptr;
    }
    return p;
}

// True says that the program was started, not how it fared: the answer is the intermediate child's
// exit status, 0 for a valid pid and 1 otherwise.
bool Process::StartDetached(const std::string& program, const std::vector<std::string>& args,
                            const std::string& workDir) {
    if (access(program.c_str(), X_OK) != 0) return false;
    // An intermediate child starts the program and ends at once, so the
    // program is handed to init and reaped there.
    pid_t mid = fork();
    if (mid < 0) return false;
    if (mid == 0) {
        pid_t pid = SpawnChild(program, args, workDir, true);
        _exit(pid > 0 ? 0 : 1);
    }
    int status = 0;
    while (waitpid(mid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Dropping the handle neither ends the child nor waits for it: one that has already ended is
// collected, one still running goes on.
Process::~Process() {
    if (!reaped_) Reap(false);
    if (pidfd_ >= 0) close(pidfd_);
}

// True once the child has ended. After the first success waitpid is not called again, since the
// number could by then name a different child. When the child was reaped elsewhere its status is
// lost and the exit code stays -1.
bool Process::Reap(bool block) {
    if (reaped_) return true;
    int status = 0;
    pid_t r;
    do {
        // With WNOHANG a child that still runs gives 0, which matches neither case below and ends
        // in false.
        r = waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
        reaped_ = true;
        exitCode_ = DecodeStatus(status);
        return true;
    }
    if (r < 0 && errno == ECHILD) {
        // Reaped elsewhere; it has ended all the same.
        reaped_ = true;
        return true;
    }
    return false;
}

bool Process::Running() { return !Reap(false); }

// Does not wait or reap: Running or WaitFor must still collect the child. Through the pidfd the
// signal cannot reach another process that took the same number.
bool Process::Terminate() {
    if (reaped_) return false;
    if (pidfd_ >= 0) return syscall(SYS_pidfd_send_signal, pidfd_, SIGTERM, nullptr, 0) == 0;
    return kill(pid_, SIGTERM) == 0;
}

bool Process::Kill() {
    if (reaped_) return false;
    if (pidfd_ >= 0) return syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0) == 0;
    return kill(pid_, SIGKILL) == 0;
}

// A first look without waiting settles the case of a child that has already ended.
bool Process::WaitFor(int ms) {
    if (Reap(false)) return true;
    if (pidfd_ >= 0) {
        // A pidfd becomes readable when its process ends. A negative ms counts as 0 here, because
        // poll would take it as no limit.
        struct pollfd p {pidfd_, POLLIN, 0};
        int r;
        do {
            r = poll(&p, 1, ms < 0 ? 0 : ms);
        } while (r < 0 && errno == EINTR);
        return Reap(false);
    }
    // Without a pidfd, looks every 5 ms against a clock that changes of the system time do not
    // move. The last Reap catches an end during the final sleep and serves an ms of 0.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (Reap(false)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return Reap(false);
}

void ExitNow(int code) {
    std::fflush(nullptr);
    _exit(code);
}

bool EndWithParent(pid_t parent) {
    // Without a given id the parent is read before the signal is armed, so the comparison at the
    // end reveals a parent lost between the two.
    if (parent <= 0) parent = getppid();
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
    // A parent that ended before the signal was armed leaves us adopted,
    // and the signal would come at the end of the adopter: read after it
    // was armed, the parent is the expected one or we end now.
    return getppid() == parent;
}

pid_t CurrentProcessId() { return getpid(); }

namespace {

// The path the system gives as the executable of a process running
// program: its real path, or, for a file that is gone, its folder's real
// path and its name.
std::string RealProgramPath(const std::string& program) {
    char real[PATH_MAX];
    // Symbolic links are resolved because /proc reports the resolved path, and the two are later
    // compared as text.
    if (realpath(program.c_str(), real)) return real;
    const size_t slash = program.rfind('/');
    if (slash == std::string::npos) return program;
    // For a missing "/opt/tool" the folder is "/opt" and the result its real path plus "/tool".
    // For "/tool" the folder is "/", dropped when joining so that the result is not "//tool".
    const std::string folder = slash == 0 ? "/" : program.substr(0, slash);
    if (!realpath(folder.c_str(), real)) return program;
    const std::string base(real);
    return (base == "/" ? "" : base) + program.substr(slash);
}

// False also when the link cannot be read, as for a process of another user or one that has just
// ended.
bool RunsProgram(pid_t pid, const std::string& real) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(pid));
    char target[PATH_MAX + 16];
    // readlink adds no terminator, so the length it returns delimits the text.
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    const std::string_view exe(target, static_cast<size_t>(n));
    // A program file replaced or removed since the process started.
    constexpr std::string_view gone = " (deleted)";
    // The lengths are compared first, which keeps both substr calls within the text.
    return exe == real || (exe.size() == real.size() + gone.size() && exe.substr(0, real.size()) == real &&
                           exe.substr(real.size()) == gone);
}

// A process found by the search. Whoever holds the list owns pidfd and must close it; program is
// an index into the searched paths.
struct Running {
    pid_t pid;
    int pidfd;
    size_t program;
};

// Every process of /proc running one of the real paths, each with a pidfd
// opened before its executable was read.
std::vector<Running> OpenRunning(const std::vector<std::string>& reals) {
    std::vector<Running> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    const pid_t self = getpid();
    while (const dirent* e = readdir(proc)) {
        char* end = nullptr;
        const long n = std::strtol(e->d_name, &end, 10);
        // Keeps only names that are wholly a positive number: "meminfo" parses as 0, and trailing
        // characters leave *end non-zero.
        if (n <= 0 || *end != 0 || n == self) continue;
        const pid_t pid = static_cast<pid_t>(n);
        // Opened before the executable is read, so the handle never refers to a process that took
        // the number after the check.
        const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0) continue;
        // The first matching path wins: when two entries resolve to the same file, the process
        // counts for the earlier one.
        size_t which = 0;
        while (which < reals.size() && !RunsProgram(pid, reals[which])) ++which;
        if (which < reals.size())
            found.push_back({pid, fd, which});
        else
            close(fd);
    }
    closedir(proc);
    return found;
}

// Waits up to ms for every process of the list to end; those that ended
// leave the list.
void WaitEnded(std::vector<Running>& list, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!list.empty()) {
        std::vector<pollfd> fds;
        // Rebuilt on each pass so that fds[i] and list[i] stay the same process after removals.
        for (const Running& r : list) fds.push_back({r.pidfd, POLLIN, 0});
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // Clamped to 0, since a negative time-out would wait without limit. A pass with no time
        // left still looks once.
        const int r = poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(left.count(), 0)));
        if (r < 0 && errno != EINTR) return;
        // Goes backwards so that an erase does not shift the entries still to be visited.
        for (size_t i = fds.size(); i-- > 0;)
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                close(list[i].pidfd);
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            }
        if (left.count() <= 0) return;
    }
}

// Failures are ignored: a process may have ended since it was listed.
void SignalAll(const std::vector<Running>& list, int signal) {
    for (const Running& r : list) syscall(SYS_pidfd_send_signal, r.pidfd, signal, nullptr, 0);
}

} // namespace

// The ids are a snapshot: with the pidfds closed, nothing stops a number from being reused later.
std::vector<pid_t> ProcessesRunning(const std::string& program) {
    std::vector<pid_t> pids;
    for (const Running& r : OpenRunning({RealProgramPath(program)})) {
        pids.push_back(r.pid);
        close(r.pidfd);
    }
    return pids;
}

std::vector<int> EndProcessesRunning(const std::vector<std::string>& programs, int graceMs) {
    std::vector<std::string> reals;
    for (const std::string& p : programs) reals.push_back(RealProgramPath(p));
    std::vector<Running> left = OpenRunning(reals);
    std::vector<int> found(programs.size(), 0);
    // Counted before any signal, so the result tells how many were found, not how many ended.
    for (const Running& r : left) ++found[r.program];
    SignalAll(left, SIGTERM);
    WaitEnded(left, graceMs);
    // WaitEnded has removed and closed those that ended, so only the survivors are killed here,
    // and only what remains after the second wait is closed below.
    SignalAll(left, SIGKILL);
    WaitEnded(left, 1000);
    for (const Running& r : left) close(r.pidfd);
    return found;
}

void SetProcessNice(int nice) { setpriority(PRIO_PROCESS, 0, nice); }

CpuTimes ProcessCpuTimes() {
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    auto us = [](const timeval& t) {
        return static_cast<uint64_t>(t.tv_sec) * 1000000ull + static_cast<uint64_t>(t.tv_usec);
    };
    // Kernel time comes first, in the order of the fields of CpuTimes. A time of 2 s and 500,000
    // us becomes 2,500,000.
    return CpuTimes{us(u.ru_stime), us(u.ru_utime)};
}

int ProcessorCount() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

std::string FindOnPath(const std::string& name) {
    if (name.empty()) return "";
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
    const char* path = getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // With "/a:/b" start goes 0, 3, then 6, past the length of 5, which ends the search.
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(start, end - start);
        // Empty and relative entries are passed over, so the result does not depend on the current
        // folder.
        if (!folder.empty() && folder[0] == '/') {
            const std::string candidate = folder + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        start = end + 1;
    }
    return "";
}

} // namespace plat
