#include "U_EcouteUdp.h"

#include <cerrno>
#include <vector>

bool EcouteUdp::Ouvre(int port, const std::string& adresse) {
    Ferme();
    erreur_ = EINVAL;
    if (port <= 0 || port > 65535) return false;
    errno = 0;
    auto s = std::make_unique<plat::UdpSocket>();
    if (s->Fd() < 0) {
        erreur_ = errno != 0 ? errno : EMFILE;
        return false;
    }
    // An exclusive bind: a second listener must fail, not steal half of the
    // first one's datagrams.
    erreur_ = s->BindExclusive(port, adresse);
    if (erreur_ != 0) return false;
    socket_ = std::move(s);
    watch_ = loop_.WatchSocket(socket_->Fd(), [this] {
        std::vector<char> tampon(TailleMax + 1);
        std::string pair;
        int portPair = 0;
        const int n = socket_->ReceiveFrom(tampon.data(), TailleMax, 0, &pair, &portPair);
        if (n <= 0) return;
        tampon[static_cast<size_t>(n)] = 0;
        if (OnDataAvailable) OnDataAvailable(tampon.data(), n, pair, portPair);
    });
    return true;
}

void EcouteUdp::Ferme() {
    if (watch_) loop_.Unwatch(watch_);
    watch_ = 0;
    socket_.reset();
}
