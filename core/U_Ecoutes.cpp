#include "U_Ecoutes.h"

#include "platform/Socket.h"

#include <vector>

bool EcouteTcp::Ouvre(int port) {
    Ferme();
    if (port <= 0 || port > 65535) return false;
    auto l = std::make_unique<plat::TcpListener>();
    if (!l->Listen(port)) return false;
    listener_ = std::move(l);
    watch_ = loop_.WatchSocket(listener_->Fd(), [this] { Accepte(); });
    return true;
}

void EcouteTcp::Ferme() {
    for (auto& [id, c] : clients_) loop_.Unwatch(c.watch);
    clients_.clear();
    if (watch_) loop_.Unwatch(watch_);
    watch_ = 0;
    listener_.reset();
}

void EcouteTcp::Accepte() {
    auto c = listener_->Accept(0);
    if (!c) return;
    const int id = suivant_++;
    const int fd = c->Fd();
    Client& client = clients_[id];
    client.connexion = std::move(c);
    client.watch = loop_.WatchSocket(fd, [this, id] { Lit(id); });
}

void EcouteTcp::Lit(int id) {
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    char tampon[4096];
    const int n = it->second.connexion->Read(tampon, sizeof tampon);
    if (n <= 0) {
        // Closed by the peer, or broken.
        loop_.Unwatch(it->second.watch);
        clients_.erase(it);
        return;
    }
    if (OnClientRead) OnClientRead(*it->second.connexion, tampon, n);
    // The handler may have closed the connection.
    it = clients_.find(id);
    if (it != clients_.end() && !it->second.connexion->Connected()) {
        loop_.Unwatch(it->second.watch);
        clients_.erase(it);
    }
}
