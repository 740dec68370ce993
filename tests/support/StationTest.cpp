#include "StationTest.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace testsupport {

StationTest::StationTest(int port, const std::string& depuis) {
    if (depuis.empty()) {
        c_.Connect("127.0.0.1", port, 5000);
        return;
    }
    // Linux gives a connection to any loopback address the source
    // 127.0.0.1: the source is chosen by hand.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // The port the system picks for it stays free for a listener of a test
    // running beside this one (which asks for address reuse, as ours do).
    const int un = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &un, sizeof un);
    sockaddr_in source{}, cible{};
    source.sin_family = cible.sin_family = AF_INET;
    cible.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, depuis.c_str(), &source.sin_addr) != 1 ||
        inet_pton(AF_INET, "127.0.0.1", &cible.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&cible), sizeof cible) != 0) {
        close(fd);
        return;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    c_.Adopt(fd);
}

bool StationTest::Envoie(const std::string& requete) { return c_.WriteAll(requete); }

std::string StationTest::Lit(size_t octets, int silenceMs) {
    static const std::string horsLimite = "##HORSLIMITE##";
    std::string recu;
    char tampon[4096];
    while (recu.size() < octets) {
        const size_t voulu = std::min(sizeof tampon, octets - recu.size());
        const int n = c_.ReadWithTimeout(tampon, voulu, silenceMs);
        if (n == -2) break; // silent
        if (n <= 0) {
            fermee_ = true;
            break;
        }
        recu.append(tampon, static_cast<size_t>(n));
        if (recu.size() >= horsLimite.size() && recu.compare(recu.size() - horsLimite.size(), horsLimite.size(), horsLimite) == 0)
            break;
    }
    return recu;
}

std::string StationTest::Demande(int port, const std::string& requete, bool* fermee, int silenceMs,
                                const std::string& depuis) {
    StationTest s(port, depuis);
    if (!s.Connectee() || !s.Envoie(requete)) return "(no connection)";
    std::string r = s.Lit(static_cast<size_t>(-1), silenceMs);
    if (fermee) *fermee = s.Fermee();
    return r;
}

} // namespace testsupport
