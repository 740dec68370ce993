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
    for (auto& [id, c] : clients_) loop_.Unwatch(c.watch);
    clients_.clear();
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
    std::string adresse = c->PeerAddress();
    const GenrePair genre = GenreDuPair ? GenreDuPair(adresse) : GenrePair::Etranger;
    if (NbConnexions() >= MaxConnexions && !FaitPlace(adresse, genre)) {
        journal_.Refus(adresse);
        return; // closed as it goes
    }
    if (KeepAliveInactiviteS > 0) c->SetKeepAlive(KeepAliveInactiviteS, KeepAliveIntervalleS, KeepAliveEssais);
    const int id = suivant_++;
    const int fd = c->Fd();
    Client& client = clients_[id];
    client.connexion = std::move(c);
    client.derniere = plat::NowMs();
    client.adresse = std::move(adresse);
    client.genre = genre;
    client.watch = loop_.WatchSocket(fd, [this, id] { Lit(id); });
    if (InactiviteMaxMs <= 0) return;
    inactivite_.SetInterval(std::clamp(InactiviteMaxMs / 4, 10, 1000));
    inactivite_.SetEnabled(true);
}

// A device's own oldest connection first: a device holds one, so a new one
// means the old one lost its device. Then a stranger's oldest. This host
// shares its addresses between its programs: a new connection of it says
// nothing of its older ones, which stay.
bool EcouteTcp::FaitPlace(const std::string& adresse, GenrePair genre) {
    if (genre == GenrePair::Etranger) return false;
    auto place = clients_.end();
    if (genre == GenrePair::Appareil)
        place = std::find_if(clients_.begin(), clients_.end(), [&](const auto& c) { return c.second.adresse == adresse; });
    if (place == clients_.end())
        place = std::find_if(clients_.begin(), clients_.end(),
                             [](const auto& c) { return c.second.genre == GenrePair::Etranger; });
    if (place == clients_.end()) return false;
    Retire(place);
    return true;
}

// The connection stays in the system's queue until descriptors are free
// again; accepting at once would fail again, for ever, on the main thread.
void EcouteTcp::SuspendAccepte() {
    if (watch_) loop_.Unwatch(watch_);
    watch_ = 0;
    reprise_.SetInterval(std::max(PauseSansDescripteurMs, 1));
    reprise_.SetEnabled(true);
}

void EcouteTcp::Retire(std::map<int, Client>::iterator it) {
    loop_.Unwatch(it->second.watch);
    clients_.erase(it);
    if (clients_.empty()) inactivite_.SetEnabled(false);
}

void EcouteTcp::FermeInactives() {
    if (InactiviteMaxMs <= 0) return;
    const int64_t maintenant = plat::NowMs();
    for (auto it = clients_.begin(); it != clients_.end();) {
        auto suivant = std::next(it);
        if (maintenant - it->second.derniere >= InactiviteMaxMs) Retire(it);
        it = suivant;
    }
}

void EcouteTcp::Lit(int id) {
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
    if (it != clients_.end() && !it->second.connexion->Connected()) Retire(it);
}
