#include "TestPaths.h"

#include "platform/Files.h"
#include "platform/Lock.h"
#include "platform/MessageBus.h"
#include "platform/Socket.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <cstdlib>
#include <stdexcept>
#include <sys/wait.h>

namespace testsupport {

namespace {
std::string Env(const char* name, const std::string& fallback) {
    const char* v = getenv(name);
    return v && *v ? v : fallback;
}
} // namespace

std::string BinFolder() { return Env("KAMSTOR_BIN", KAMSTOR_BINARY_DIR "/bin"); }
std::string TestBinFolder() { return Env("KAMSTOR_TESTBIN", KAMSTOR_BINARY_DIR "/tests"); }
std::string SourceFolder() { return Env("KAMSTOR_SOURCE", KAMSTOR_SOURCE_DIR); }

TempDir::TempDir() {
    std::string tmpl = Env("TMPDIR", "/tmp") + "/kamstor-test-XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() { plat::RemoveTree(path_); }

namespace {
// Every shared-memory object of the installation in force: "kamstor.<hash>.<name>".
void RetireVerrousNommes() {
    const std::string prefixe = plat::ScopedName("").substr(1);
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec)) {
        const std::string nom = e.path().filename().string();
        if (nom.compare(0, prefixe.size(), prefixe) == 0) shm_unlink(("/" + nom).c_str());
    }
}

template <class Fn>
void DansInstallation(const std::string& installation, Fn fn) {
    const std::string enVigueur = plat::InstallationScope();
    plat::SetInstallationScope(installation);
    fn();
    plat::SetInstallationScope(enVigueur);
}

// Tests that never choose an installation share the default one, with the
// other test programs running beside them: its named locks go with the test
// program, its bus folder is left to the windows (the last one removes it).
class FinProgrammeTest : public ::testing::Environment {
public:
    void TearDown() override { DansInstallation(plat::ExecutableFolder(), RetireVerrousNommes); }
};
const auto* const gFinProgramme = ::testing::AddGlobalTestEnvironment(new FinProgrammeTest);
} // namespace

void RetireObjetsPartages() {
    const std::string bus = plat::MessageBus::Folder();
    if (!bus.empty()) plat::RemoveTree(bus);
    RetireVerrousNommes();
}

void RetireObjetsPartages(const std::string& installation) {
    DansInstallation(installation, [] { RetireObjetsPartages(); });
}

bool WaitUntil(const std::function<bool()>& done, int boundMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

int FreeTcpPort() {
    plat::TcpListener l;
    return l.Listen(0, "127.0.0.1") ? l.LocalPort() : 0;
}

bool OnPath(const std::string& program) {
    return RunCommand("command -v '" + program + "' >/dev/null 2>&1") == 0;
}

int RunCommand(const std::string& commandLine, std::string* out) {
    // Grouped so that a command's own "2>/dev/null" still wins over the
    // merge of its errors into what is read.
    FILE* p = popen(("{ " + commandLine + "\n} 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    std::string text;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int st = pclose(p);
    if (out) *out = text;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

namespace {

// Whether a line of a /proc/net table has a local address on that port, in
// that state ("" for any).
bool TableHolds(const char* table, int port, const char* state) {
    char end[8];
    std::snprintf(end, sizeof end, ":%04X", port);
    std::ifstream f(std::string("/proc/thread-self/net/") + table);
    std::string line;
    std::getline(f, line); // the column names
    while (std::getline(f, line)) {
        std::istringstream l(line);
        std::string slot, local, remote, st;
        if (l >> slot >> local >> remote >> st && local.size() > 5 && local.compare(local.size() - 5, 5, end) == 0 &&
            (!*state || st == state))
            return true;
    }
    return false;
}

} // namespace

bool UdpPortBound(int port) { return TableHolds("udp", port, ""); }

bool TcpPortListening(int port) { return TableHolds("tcp", port, "0A"); }

} // namespace testsupport
