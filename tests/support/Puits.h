#pragma once
// The socat sinks the analysis tests use as viewers and alarm dispatcher.
#include "TestPaths.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

using testsupport::WaitUntil;

int PortUdpLibre() {
    plat::UdpSocket s;
    s.Bind(0, "127.0.0.1");
    return s.LocalPort();
}

// A socat UDP-RECV sink writing every datagram it gets into a file.
class Puits {
public:
    Puits(const std::string& adresse, int port, const std::string& fichier) : fichier_(fichier) {
        p_ = plat::Process::Start("/usr/bin/socat", {"-u", plat::Format("UDP-RECV:%d,bind=%s", port, adresse.c_str()),
                                                     "OPEN:" + fichier + ",creat,append"});
    }
    ~Puits() {
        if (p_) {
            p_->Kill();
            p_->WaitFor(2000);
        }
    }
    // What came after the readiness probe.
    std::string Recu() const { return plat::ReadWholeFile(fichier_).value_or("").substr(debut_); }
    // Ready once a probe sent to it has landed; the probes are not counted.
    bool Pret(const std::string& adresse, int port) {
        if (!p_) return false;
        const bool arrive = WaitUntil([&] {
            plat::SendUdpText(adresse, port, "#");
            return !plat::ReadWholeFile(fichier_).value_or("").empty();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        debut_ = plat::ReadWholeFile(fichier_).value_or("").size();
        return arrive;
    }

private:
    std::string fichier_;
    size_t debut_ = 0;
    std::unique_ptr<plat::Process> p_;
};

size_t Occurrences(const std::string& t, const std::string& motif) {
    size_t n = 0;
    for (size_t p = t.find(motif); p != std::string::npos; p = t.find(motif, p + 1)) ++n;
    return n;
}

} // namespace
