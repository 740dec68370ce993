#include "StationTest.h"

#include <algorithm>

namespace testsupport {

StationTest::StationTest(int port) { c_.Connect("127.0.0.1", port, 5000); }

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

std::string StationTest::Demande(int port, const std::string& requete, bool* fermee, int silenceMs) {
    StationTest s(port);
    if (!s.Connectee() || !s.Envoie(requete)) return "(no connection)";
    std::string r = s.Lit(static_cast<size_t>(-1), silenceMs);
    if (fermee) *fermee = s.Fermee();
    return r;
}

} // namespace testsupport
