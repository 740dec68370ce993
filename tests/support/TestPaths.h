#pragma once
// Where tests find built programs and a scratch folder of their own.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// Folder of the suite's programs (bin/) and of test helper programs.
std::string BinFolder();
std::string TestBinFolder();
std::string SourceFolder();

// A fresh folder removed with its content when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Removes what the programs of an installation share by name: its window-bus
// folder and its named-lock objects. The programs leave their named locks to
// the system (another program may still hold them), so a test removes those
// of every installation it used once it is done with it. Without an argument:
// the installation in force. The named locks of the default installation (the
// test programs' folder) go when the test program ends.
void RetireObjetsPartages(const std::string& installation);
void RetireObjetsPartages();

// Polls done() every 10 ms until it holds or boundMs pass; true when it held.
bool WaitUntil(const std::function<bool()>& done, int boundMs = 20000);

// A TCP port of 127.0.0.1 that nobody listens on at the moment of the call.
int FreeTcpPort();

// True when a program is found on PATH.
bool OnPath(const std::string& program);
// Runs a command line through /bin/sh (tests only) and returns its exit code;
// output captured into *out when given.
int RunCommand(const std::string& commandLine, std::string* out = nullptr);

// True when a UDP socket of the calling thread's network namespace is bound
// to that port, on any address: a peer started as a process is ready.
bool UdpPortBound(int port);
// True when a TCP socket of that namespace listens on that port, found
// without connecting (a peer that serves one connection keeps it).
bool TcpPortListening(int port);

} // namespace testsupport

// The files of an extension (".mjp") anywhere under a folder, sorted.
inline std::vector<std::string> FichiersSous(const std::string& dossier, const std::string& extension) {
    std::vector<std::string> r;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dossier, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->path().extension() == extension) r.push_back(it->path());
    std::sort(r.begin(), r.end());
    return r;
}
