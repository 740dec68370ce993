/*
 * Runs a TCP server from the event loop. The listener's watch calls Accepte, which asks the
 * admission table for a place, stores the connection under that place's id and watches its socket;
 * when the socket is readable, Lit passes the bytes to the handler. Clients are removed through
 * Retire, which keeps places, watches and the client map in step. One timer closes silent clients,
 * another resumes accepting after a pause.
 */
#include "U_Ecoutes.h"

#include "platform/Clock.h"
#include "platform/Socket.h"

#include <algorithm>
#include <vector>

EcouteTcp::EcouteTcp(plat::EventLoop& loop)
    : loop_(loop), inactivite_(1000, false, loop), reprise_(1000, false, loop) {
    inactivite_.OnTimer = [this] { FermeInactives(); };
    reprise_.OnTimer = [this] {
        reprise_.SetEnabled(false);
        if (listener_ && !watch_) watch_ = loop_.WatchSocket(listener_->Fd(), [this] { Accepte(); });
    };
}

bool EcouteTcp::Ouvre(int port, const std::string& adresse) {
    // Closes first, even if the port is then rejected: a failed Ouvre leaves no earlier listener
    // running.
    Ferme();
    if (port <= 0 || port > 65535) return false;
    auto l = std::make_unique<plat::TcpListener>();
    if (!l->Listen(port, adresse)) return false;
    listener_ = std::move(l);
    journal_.Port(port);
    watch_ = loop_.WatchSocket(listener_->Fd(), [this] { Accepte(); });
    return true;
}

void EcouteTcp::Ferme() {
    while (!clients_.empty()) Retire(clients_.begin());
    inactivite_.SetEnabled(false);
    reprise_.SetEnabled(false);
    if (watch_) loop_.Unwatch(watch_);
    watch_ = 0;
    listener_.reset();
}

void EcouteTcp::Accepte() {
    auto c = listener_->Accept(0);
    if (!c) {
        if (journal_.SansDescripteur(listener_->LastAcceptError())) SuspendAccepte();
        return;
    }
    journal_.Accepte();
    const std::string adresse = c->PeerAddress();
    // Set again at each accept, so a changed MaxConnexions applies from the next connection.
    places_.rules = {MaxConnexions, 0, 0};
    const auto verdict = places_.Admit(adresse, GenreDuPair ? GenreDuPair(adresse) : plat::PeerKind::Stranger);
    if (!verdict.admitted) {
        journal_.Refus(adresse, places_.Busiest());
        return; // closed as it goes
    }
    if (auto it = clients_.find(verdict.evicted); it != clients_.end()) Retire(it);
    if (KeepAliveInactiviteS > 0) c->SetKeepAlive(KeepAliveInactiviteS, KeepAliveIntervalleS, KeepAliveEssais);
    const plat::Admission::Id id = verdict.admitted;
    // Read before the move below, which leaves c null.
    const int fd = c->Fd();
    Client& client = clients_[id];
    client.connexion = std::move(c);
    client.derniere = plat::NowMs();
    // Captures the id, not an iterator: Lit looks the client up again and does nothing if it has
    // gone.
    client.watch = loop_.WatchSocket(fd, [this, id] { Lit(id); });
    if (InactiviteMaxMs <= 0) return;
    // A quarter of the limit, kept within 10 to 1000 ms: 2000 gives 500, the default 120000 gives
    // 1000.
    inactivite_.SetInterval(std::clamp(InactiviteMaxMs / 4, 10, 1000));
    inactivite_.SetEnabled(true);
}

// The connection stays in the system's queue until descriptors are free
// again; accepting at once would fail again, for ever, on the main thread.
void EcouteTcp::SuspendAccepte() {
    if (watch_) loop_.Unwatch(watch_);
    watch_ = 0;
    reprise_.SetInterval(std::max(PauseSansDescripteurMs, 1));
    reprise_.SetEnabled(true);
}

void EcouteTcp::Retire(std::map<plat::Admission::Id, Client>::iterator it) {
    places_.Leave(it->first);
    // The watch goes before the erase destroys the connection and its socket.
    loop_.Unwatch(it->second.watch);
    clients_.erase(it);
    if (clients_.empty()) inactivite_.SetEnabled(false);
}

void EcouteTcp::FermeInactives() {
    if (InactiviteMaxMs <= 0) return;
    const int64_t maintenant = plat::NowMs();
    for (auto it = clients_.begin(); it != clients_.end();) {
        // Taken before Retire, which erases it and so invalidates that iterator alone.
        auto suivant = std::next(it);
        if (maintenant - it->second.derniere >= InactiviteMaxMs) Retire(it);
        it = suivant;
    }
}

void EcouteTcp::Lit(plat::Admission::Id id) {
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    std::vector<char> tampon(static_cast<size_t>(std::max(TailleLecture, 1)));
    const int n = it->second.connexion->Read(tampon.data(), tampon.size());
    if (n <= 0) {
        // Closed by the peer, or broken (a peer gone without a word, found
        // by the keep-alive).
        Retire(it);
        return;
    }
    it->second.derniere = plat::NowMs();
    if (OnClientRead) OnClientRead(*it->second.connexion, tampon.data(), n);
    // The handler may have closed the connection.
    it = clients_.find(id);
    // Looked up again because a handler calling Ferme empties the map.
    if (it != clients_.end() && !it->second.connexion->Connected()) Retire(it);
}
