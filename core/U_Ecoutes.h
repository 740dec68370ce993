#pragma once
// The main window's network listeners: UDP sockets and TCP servers whose
// data events run on the main thread, from the application's loop.
#include "U_EcouteUdp.h"
#include "platform/EventLoop.h"
#include "platform/Socket.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

// A TCP server on every address. Each accepted connection is watched; its
// data go to OnClientRead (the connection stays open until the peer
// closes it or the handler closes it).
class EcouteTcp {
public:
    explicit EcouteTcp(plat::EventLoop& loop = plat::EventLoop::Main()) : loop_(loop) {}
    ~EcouteTcp() { Ferme(); }
    EcouteTcp(const EcouteTcp&) = delete;
    EcouteTcp& operator=(const EcouteTcp&) = delete;

    bool Ouvre(int port);
    void Ferme();
    bool Ouverte() const { return listener_ != nullptr; }
    int NbConnexions() const { return static_cast<int>(clients_.size()); }

    std::function<void(plat::TcpConnection& Client, const char* Donnees, int Longueur)> OnClientRead;

private:
    void Accepte();
    void Lit(int id);

    plat::EventLoop& loop_;
    std::unique_ptr<plat::TcpListener> listener_;
    int watch_ = 0;
    struct Client {
        std::unique_ptr<plat::TcpConnection> connexion;
        int watch = 0;
    };
    std::map<int, Client> clients_;
    int suivant_ = 1;
};
