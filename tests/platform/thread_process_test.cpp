#include "platform/Process.h"
#include "platform/Thread.h"

#include "TestPaths.h"
#include "platform/Files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono;
using testsupport::TempDir;

namespace {

class Counter : public plat::Thread {
public:
    explicit Counter(bool suspended, std::atomic<int>* destroyed = nullptr)
        : plat::Thread(suspended), destroyed_(destroyed) {}
    ~Counter() override {
        if (destroyed_) ++*destroyed_;
    }
    std::atomic<int> turns{0};

protected:
    void Execute() override {
        while (!Terminated()) {
            ++turns;
            std::this_thread::sleep_for(milliseconds(1));
        }
    }

private:
    std::atomic<int>* destroyed_;
};

class Thrower : public plat::Thread {
public:
    Thrower() : plat::Thread(false) {}

protected:
    void Execute() override { throw 42; }
};

bool ProcessGone(pid_t pid) {
    // Neither running nor a zombie of ours.
    return kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace

TEST(Thread, SuspendedUntilStartedThenTerminated) {
    Counter* c = plat::Thread::Create<Counter>(true);
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_EQ(c->turns.load(), 0);
    EXPECT_FALSE(c->Started());
    c->SetPriority(plat::Priority::Idle);
    c->Start();
    while (c->turns.load() < 3) std::this_thread::sleep_for(milliseconds(1));
    EXPECT_FALSE(c->WaitFor(20)); // still running
    c->Terminate();
    EXPECT_TRUE(c->WaitFor(2000));
    EXPECT_TRUE(c->Finished());
    delete c;
}

TEST(Thread, FreeOnTerminateDeletesItselfAndExceptionsStayInside) {
    std::atomic<int> destroyed{0};
    auto* c = new Counter(true, &destroyed);
    c->SetFreeOnTerminate(true);
    c->SetPriority(plat::Priority::TimeCritical); // best effort: never fatal
    c->Start();
    while (c->turns.load() < 2) std::this_thread::sleep_for(milliseconds(1));
    c->Terminate();
    for (int i = 0; i < 2000 && destroyed.load() == 0; ++i) std::this_thread::sleep_for(milliseconds(1));
    EXPECT_EQ(destroyed.load(), 1);

    Thrower* t = plat::Thread::Create<Thrower>();
    EXPECT_TRUE(t->WaitFor(2000));
    delete t;
}

TEST(Process, ArgumentsReachTheProgramWithoutAShell) {
    TempDir dir;
    // One argument holding blanks and shell signs: a single file of that exact name.
    auto p = plat::Process::Start("/usr/bin/touch", {"a b;$(touch pwned)|c"}, dir.Path());
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->WaitFor(5000));
    EXPECT_EQ(p->ExitCode(), 0);
    EXPECT_TRUE(plat::FileExists(dir / "a b;$(touch pwned)|c"));
    EXPECT_FALSE(plat::FileExists(dir / "pwned"));
    EXPECT_FALSE(plat::Process::Start(dir / "missing-program", {}));
    EXPECT_FALSE(plat::Process::Start(dir / "a b;$(touch pwned)|c", {})); // not executable
}

TEST(Process, TerminatedChildIsReapedWithNoZombie) {
    auto p = plat::Process::Start("/bin/sleep", {"30"});
    ASSERT_TRUE(p);
    pid_t pid = p->Pid();
    EXPECT_TRUE(p->Running());
    EXPECT_FALSE(p->WaitFor(50));
    EXPECT_TRUE(p->Terminate());
    EXPECT_TRUE(p->WaitFor(5000));
    EXPECT_EQ(p->ExitCode(), 128 + SIGTERM);
    EXPECT_FALSE(p->Running());
    EXPECT_TRUE(ProcessGone(pid));

    // A child that ignores SIGTERM still ends with Kill().
    TempDir dir;
    auto q = plat::Process::Start("/bin/sh", {"-c", "trap '' TERM; touch trapped; exec sleep 30"}, dir.Path());
    ASSERT_TRUE(q);
    // The signal is sent once the child ignores it, not before.
    for (int i = 0; i < 5000 && !plat::FileExists(dir / "trapped"); ++i) std::this_thread::sleep_for(milliseconds(1));
    ASSERT_TRUE(plat::FileExists(dir / "trapped"));
    q->Terminate();
    EXPECT_FALSE(q->WaitFor(300));
    q->Kill();
    EXPECT_TRUE(q->WaitFor(5000));
    EXPECT_TRUE(ProcessGone(q->Pid()));
}

TEST(Process, DetachedProgramsLeaveNoChildBehind) {
    TempDir dir;
    ASSERT_TRUE(plat::Process::StartDetached("/bin/sh", {"-c", "echo $PPID > ppid; sleep 0.2; touch done"}, dir.Path()));
    for (int i = 0; i < 300 && !plat::FileExists(dir / "done"); ++i) std::this_thread::sleep_for(milliseconds(10));
    EXPECT_TRUE(plat::FileExists(dir / "done"));
    // Nothing left for us to reap: the program was never our child.
    int status;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_FALSE(plat::Process::StartDetached(dir / "missing", {}));
}

// Processes are found by the file they run, never by name, and ended by
// process: the same program under another name or in another folder is
// left alone, one whose file was replaced since it started is still found,
// and one that ignores the request to end is killed.
TEST(Process, ThoseRunningAProgramFileAreFoundAndEndedWhateverTheyDoWithTheRequest) {
    TempDir dir, ailleurs;
    for (const std::string& copie : {dir / "Prog", dir / "Autre", ailleurs / "Prog"})
        ASSERT_EQ(testsupport::RunCommand("cp /bin/sleep '" + copie + "'"), 0);
    auto docile = plat::Process::Start(dir / "Prog", {"30"});
    // The ignored signal stays ignored across the exec.
    auto sourd = plat::Process::Start("/bin/sh", {"-c", "trap '' TERM; exec ./Prog 30"}, dir.Path());
    auto autre = plat::Process::Start(dir / "Autre", {"30"});
    auto loin = plat::Process::Start(ailleurs / "Prog", {"30"});
    ASSERT_TRUE(docile && sourd && autre && loin);
    const auto trouves = [&] {
        auto v = plat::ProcessesRunning(dir / "Prog");
        std::sort(v.begin(), v.end());
        return v;
    };
    std::vector<pid_t> attendus = {docile->Pid(), sourd->Pid()};
    std::sort(attendus.begin(), attendus.end());
    for (int i = 0; i < 5000 && trouves() != attendus; ++i) std::this_thread::sleep_for(milliseconds(1));
    ASSERT_EQ(trouves(), attendus);

    // The file replaced under them (a new build): they still run it.
    ASSERT_EQ(testsupport::RunCommand("rm '" + (dir / "Prog") + "' && cp /bin/sleep '" + (dir / "Prog") + "'"), 0);
    EXPECT_EQ(trouves(), attendus);

    const auto debut = steady_clock::now();
    EXPECT_EQ(plat::EndProcessesRunning({dir / "Prog", dir / "Absent"}, 300), (std::vector<int>{2, 0}));
    EXPECT_LT(steady_clock::now() - debut, milliseconds(1300 + 500));
    ASSERT_TRUE(docile->WaitFor(1000));
    EXPECT_EQ(docile->ExitCode(), 128 + SIGTERM);
    ASSERT_TRUE(sourd->WaitFor(1000));
    EXPECT_EQ(sourd->ExitCode(), 128 + SIGKILL);
    EXPECT_TRUE(trouves().empty());
    EXPECT_TRUE(autre->Running());
    EXPECT_TRUE(loin->Running());
    EXPECT_EQ(plat::EndProcessesRunning({dir / "Prog"}, 300), std::vector<int>{0});
    for (auto* p : {&autre, &loin}) {
        (*p)->Kill();
        EXPECT_TRUE((*p)->WaitFor(5000));
    }
}

namespace {
// Waits in WaitTerminated until told; counts how often it woke.
class Attente : public plat::Thread {
public:
    Attente() : plat::Thread(false) {}
    std::atomic<int> reveils{0};

protected:
    void Execute() override {
        while (!WaitTerminated(-1)) ++reveils;
    }
};
} // namespace

TEST(Thread, WaitTerminatedBlocksUntilWokenOrTerminated) {
    Attente* a = plat::Thread::Create<Attente>();
    EXPECT_FALSE(a->WaitFor(50)) << "a waiting thread does not end by itself";
    EXPECT_EQ(a->reveils.load(), 0) << "nothing woke it";
    plat::WakeAllThreads();
    for (int i = 0; i < 2000 && a->reveils.load() == 0; ++i) std::this_thread::sleep_for(milliseconds(1));
    EXPECT_EQ(a->reveils.load(), 1);
    a->Terminate();
    EXPECT_TRUE(a->WaitFor(2000));
    delete a;
}

// A stream told that someone wants it wakes at once; its neighbours sleep on.
TEST(Thread, WakeEndsOneThreadsWaitOnlyAndIsKeptUntilItWaits) {
    Attente* a = plat::Thread::Create<Attente>();
    Attente* b = plat::Thread::Create<Attente>();
    a->Wake();
    for (int i = 0; i < 2000 && a->reveils.load() == 0; ++i) std::this_thread::sleep_for(milliseconds(1));
    EXPECT_EQ(a->reveils.load(), 1);
    EXPECT_FALSE(b->WaitFor(50));
    EXPECT_EQ(b->reveils.load(), 0) << "a wake-up meant for another thread";
    EXPECT_EQ(a->reveils.load(), 1) << "one wake-up, one turn";

    // Asked while it is busy (not waiting): its next wait ends at once.
    class Occupe : public plat::Thread {
    public:
        Occupe() : plat::Thread(false) {}
        std::atomic<bool> pret{false}, suite{false}, reveille{false};

    protected:
        void Execute() override {
            pret = true;
            while (!suite.load()) std::this_thread::sleep_for(milliseconds(1));
            reveille = !WaitTerminated(600000);
        }
    };
    Occupe* o = plat::Thread::Create<Occupe>();
    for (int i = 0; i < 2000 && !o->pret.load(); ++i) std::this_thread::sleep_for(milliseconds(1));
    o->Wake();
    o->suite = true;
    EXPECT_TRUE(o->WaitFor(5000)) << "the wake-up given before the wait was lost";
    EXPECT_TRUE(o->reveille.load());
    for (plat::Thread* t : std::initializer_list<plat::Thread*>{a, b, o}) {
        t->Terminate();
        EXPECT_TRUE(t->WaitFor(2000));
        delete t;
    }
}

TEST(Thread, EventHandsOverOnceAndTimesOut) {
    plat::Event e;
    EXPECT_FALSE(e.Wait(10)) << "not set: the wait ends at its bound";
    e.Set();
    e.Set();
    EXPECT_TRUE(e.Wait(-1)) << "set before the wait: no blocking";
    EXPECT_FALSE(e.Wait(10)) << "auto-reset: two sets wake one wait";
    EXPECT_FALSE(e.Wait(0)) << "a look at an event not set";
    e.Set();
    EXPECT_TRUE(e.Wait(0)) << "a look takes the set";
    EXPECT_FALSE(e.Wait(0)) << "and resets it";
    std::thread t([&] {
        std::this_thread::sleep_for(milliseconds(20));
        e.Set();
    });
    EXPECT_TRUE(e.Wait(-1));
    t.join();
}

// A worker waiting for its next block without bound still sees the stop.
TEST(Thread, EventWaitWithoutBoundEndsOnTheProcessWideWake) {
    plat::Event e;
    std::atomic<int> fin{-1};
    std::thread t([&] { fin = e.Wait(-1) ? 1 : 0; });
    // Repeated until seen: the wake may come before the wait begins.
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        plat::WakeAllThreads();
        return fin.load() >= 0;
    }));
    t.join();
    EXPECT_EQ(fin.load(), 0) << "woken, not set";
    e.Set();
    EXPECT_TRUE(e.Wait(-1)) << "a set is still handed over";
}

namespace {

namespace atelier {
// Reads the name the system shows for this thread (top, perf, gdb).
class NomVisible : public plat::Thread {
public:
    NomVisible() : plat::Thread(true) {}
    std::string nom;

protected:
    void Execute() override {
        nom = plat::ReadWholeFile("/proc/thread-self/comm").value_or("");
        if (!nom.empty() && nom.back() == '\n') nom.pop_back();
    }
};
} // namespace atelier

class NomTresLongPourUnFil : public plat::Thread {
public:
    NomTresLongPourUnFil() : plat::Thread(true) {}
    std::string nom;

protected:
    void Execute() override {
        nom = plat::ReadWholeFile("/proc/thread-self/comm").value_or("");
        if (!nom.empty() && nom.back() == '\n') nom.pop_back();
    }
};

} // namespace

// A thread is named after its own class, whatever namespaces hold it, cut to
// the 15 characters the system keeps.
TEST(Thread, NamedAfterItsOwnClass) {
    atelier::NomVisible a;
    a.Start();
    ASSERT_TRUE(a.WaitFor(5000));
    EXPECT_EQ(a.nom, "NomVisible");
    NomTresLongPourUnFil b;
    b.Start();
    ASSERT_TRUE(b.WaitFor(5000));
    EXPECT_EQ(b.nom, "NomTresLongPour");
}

// A helper tied to the thread that started it ends with that thread, even
// one that never gets to run a line of its own; a failed start is reported.
TEST(Process, HelperStartedEndingWithItsCallerEndsWithIt) {
    std::unique_ptr<plat::Process> p;
    std::thread([&] { p = plat::Process::StartEndingWithCaller("/bin/sleep", {"30"}); }).join();
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->WaitFor(5000));
    EXPECT_EQ(p->ExitCode(), 128 + SIGKILL);

    TempDir dir;
    auto q = plat::Process::StartEndingWithCaller("/bin/sh", {"-c", "pwd > ici"}, dir.Path());
    ASSERT_TRUE(q);
    EXPECT_TRUE(q->WaitFor(5000));
    EXPECT_EQ(q->ExitCode(), 0);
    EXPECT_NE(plat::ReadWholeFile(dir / "ici").value_or("").find(dir.Path()), std::string::npos);
    EXPECT_FALSE(plat::Process::StartEndingWithCaller(dir / "missing", {}));
    EXPECT_FALSE(plat::Process::StartEndingWithCaller("/bin/sh", {}, dir / "no folder"));
}
