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

// A TCP server on one address (every address when empty). Each accepted
// connection is watched; its data go to OnClientRead, one read of at most
// TailleLecture bytes at a time (the connection stays open until the peer
// closes it, the handler closes it, or it has been silent for
// InactiviteMaxMs; 0 or less keeps a silent connection open). Beyond
// MaxConnexions open connections a new one is closed at once: a peer that
// opens and never writes cannot use up the process's descriptors.
class EcouteTcp {
public:
    explicit EcouteTcp(plat::EventLoop& loop = plat::EventLoop::Main());
    ~EcouteTcp() { Ferme(); }
    EcouteTcp(const EcouteTcp&) = delete;
    EcouteTcp& operator=(const EcouteTcp&) = delete;

    bool Ouvre(int port, const std::string& adresse = "");
    void Ferme();
    bool Ouverte() const { return listener_ != nullptr; }
    int NbConnexions() const { return static_cast<int>(clients_.size()); }

    int TailleLecture = 4096;
    int MaxConnexions = 64;
    int InactiviteMaxMs = 120000;

    std::function<void(plat::TcpConnection& Client, const char* Donnees, int Longueur)> OnClientRead;

private:
    void Accepte();
    void Lit(int id);
    void FermeInactives();

    plat::EventLoop& loop_;
    std::unique_ptr<plat::TcpListener> listener_;
    int watch_ = 0;
    struct Client {
        std::unique_ptr<plat::TcpConnection> connexion;
        int watch = 0;
        int64_t derniere = 0;
    };
    std::map<int, Client> clients_;
    void Retire(std::map<int, Client>::iterator it);
    int suivant_ = 1;
    // Looks for silent connections while any is open.
    plat::Timer inactivite_;
};
