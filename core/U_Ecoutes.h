#pragma once
// The main window's network listeners: UDP sockets and TCP servers whose
// data events run on the main thread, from the application's loop.
#include "platform/EventLoop.h"
#include "platform/Socket.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

// A UDP listener. Opening binds the port on every address; a port another
// socket holds is refused (no shared binding), so a conflict is seen.
class EcouteUdp {
public:
    explicit EcouteUdp(plat::EventLoop& loop = plat::EventLoop::Main()) : loop_(loop) {}
    ~EcouteUdp() { Ferme(); }
    EcouteUdp(const EcouteUdp&) = delete;
    EcouteUdp& operator=(const EcouteUdp&) = delete;

    // Drops whatever the socket held, then binds 0.0.0.0:port and listens.
    bool Ouvre(int port);
    void Ferme();
    bool Ouverte() const { return socket_ != nullptr; }
    int Port() const { return socket_ ? socket_->LocalPort() : 0; }

    // One datagram (at most TailleMax bytes), its sender's address and port.
    static constexpr int TailleMax = 2048;
    std::function<void(const char* Donnees, int Longueur, const std::string& Adresse, int Port)> OnDataAvailable;

private:
    plat::EventLoop& loop_;
    std::unique_ptr<plat::UdpSocket> socket_;
    int watch_ = 0;
};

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
