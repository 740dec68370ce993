#pragma once
// A scripted viewing station for the remote-client server's tests: it sends
// each request in one write, as the stations do, and reads the answer until
// the server closes, a byte count is reached, the not-available marker
// arrives or the server stays silent for a while.
#include "platform/Socket.h"

#include <cstddef>
#include <string>

namespace testsupport {

class StationTest {
public:
    // Connects to 127.0.0.1:port; Connectee() tells whether it did. From
    // another loopback address ("127.0.0.2"...) it plays a host of the
    // network, not this one.
    explicit StationTest(int port, const std::string& depuis = "");
    bool Connectee() const { return c_.Connected(); }
    bool Envoie(const std::string& requete);
    // Reads until one of the ends; Fermee() then tells whether the server closed.
    std::string Lit(size_t octets = static_cast<size_t>(-1), int silenceMs = 3000);
    bool Fermee() const { return fermee_; }
    void Ferme() { c_.Close(); }

    // One request on a connection of its own, read to its end.
    static std::string Demande(int port, const std::string& requete, bool* fermee = nullptr, int silenceMs = 3000,
                               const std::string& depuis = "");

private:
    plat::TcpConnection c_;
    bool fermee_ = false;
};

} // namespace testsupport
