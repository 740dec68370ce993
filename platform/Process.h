#pragma once
// Child processes started from a path and an argument list, never through a
// shell. The handle is kept to terminate, wait for and reap the child.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat {

class Process {
public:
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Starts program with args (args do not include the program itself).
    // workDir: folder to start in ("" = ours). nullptr when the start failed
    // (missing file, not executable).
    static std::unique_ptr<Process> Start(const std::string& program, const std::vector<std::string>& args,
                                          const std::string& workDir = "");
    // As Start, for a helper that must never outlive the calling thread: it is
    // killed (SIGKILL) when that thread ends, from before its first
    // instruction, so a caller killed while the helper starts leaves none.
    static std::unique_ptr<Process> StartEndingWithCaller(const std::string& program,
                                                          const std::vector<std::string>& args,
                                                          const std::string& workDir = "");
    // Starts a program whose handle nobody keeps; it is never left a zombie.
    static bool StartDetached(const std::string& program, const std::vector<std::string>& args,
                              const std::string& workDir = "");

    pid_t Pid() const { return pid_; }
    // True while the child runs (reaps it when it has ended).
    bool Running();
    // Asks the child to end (SIGTERM); Kill() ends it at once (SIGKILL).
    bool Terminate();
    bool Kill();
    // Waits up to ms for the child to end, reaping it. True when it has ended.
    bool WaitFor(int ms);
    // Exit code once ended (128 + signal for a signalled child), -1 before.
    int ExitCode() const { return exitCode_; }

private:
    Process() = default;
    static std::unique_ptr<Process> Adopt(pid_t pid);
    bool Reap(bool block);

    pid_t pid_ = -1;
    int pidfd_ = -1;
    bool reaped_ = false;
    int exitCode_ = -1;
};

// Ends the process at once with code: no destructor and no exit handler runs
// (standard streams are flushed first). For an end while workers may still
// be inside their loops.
[[noreturn]] void ExitNow(int code);

// Makes the calling process end (SIGKILL) when its parent ends, so a helper
// never outlives the program that started it. False when the parent has
// already gone (the caller should end) or the system refused. parent: the
// process id its starter gave the caller as its own; a parent that ended
// before the call is seen only through it. 0 takes the parent the caller
// has at the call, for a start that gave none. The signal comes when the
// parent thread that started the caller ends, even while its process lives.
bool EndWithParent(pid_t parent);

// The calling process's id, for a helper told who its parent is.
pid_t CurrentProcessId();

// The processes running the program file `program` (a path to it): those
// whose executable is that file, or was, when the file has since been
// replaced or removed. The caller is left out, and only the processes whose
// executable the caller may read are seen (its own user's).
std::vector<pid_t> ProcessesRunning(const std::string& program);

// Ends every process running one of `programs` (as ProcessesRunning sees
// them), by process, never by name: each is asked to end (SIGTERM), all
// are given up to graceMs together, then those left are killed (SIGKILL)
// and waited for up to a second more. A process is signalled only through
// a handle taken before its program was checked, so a number that another
// process took meanwhile is never hit. The processes found, per program.
std::vector<int> EndProcessesRunning(const std::vector<std::string>& programs, int graceMs);

// Asks for a nice value for the whole process; best effort (raising the
// priority needs the right to), never fatal.
void SetProcessNice(int nice);

// Absolute path of an executable program found in the folders of PATH, ""
// when none holds it. A name with a "/" is taken as it is.
std::string FindOnPath(const std::string& name);

// Processor time used by this process so far, in microseconds.
struct CpuTimes {
    uint64_t kernelUs = 0;
    uint64_t userUs = 0;
};
CpuTimes ProcessCpuTimes();

// Processors online (at least 1).
int ProcessorCount();

} // namespace plat
