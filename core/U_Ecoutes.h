#pragma once
// The main window's network listeners: UDP sockets and TCP servers whose
// data events run on the main thread, from the application's loop.
#include "U_EcouteUdp.h"
#include "U_JournalEcoute.h"
#include "platform/Admission.h"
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
// InactiviteMaxMs; 0 or less keeps a silent connection open). The system
// asks a silent peer whether it is still there (TCP keep-alive: after
// KeepAliveInactiviteS seconds, then every KeepAliveIntervalleS, giving up
// after KeepAliveEssais probes; 0 turns it off), so a peer that lost its
// power or its link frees its connection within that bound while a live
// one keeps it however long it is silent.
//
// At most MaxConnexions connections are open, shared out by plat::Admission:
// when they are, a stranger's new connection is closed at once; a peer the
// records name (GenreDuPair) still gets in: a device in place of its own
// oldest connection (it reconnected, after a power cut say), otherwise,
// device or this host, in place of a stranger's oldest connection. So
// strangers can never keep a named peer out, and a peer that opens and
// never writes cannot use up the process's descriptors. A refusal is
// journalled once per address and minute, with the host that holds the
// most places. When the process has no descriptor left, the listener stops
// accepting for PauseSansDescripteurMs (the connection waits in the
// system's queue) rather than spin, and says so once a minute.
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
    // 45 + 10 x 6 = 105 s: a vanished peer's connection goes within two
    // minutes, the system's timers running a few seconds late included.
    int KeepAliveInactiviteS = 45;
    int KeepAliveIntervalleS = 10;
    int KeepAliveEssais = 6;
    int PauseSansDescripteurMs = JournalEcoute::PauseSansDescripteurMs;

    std::function<void(plat::TcpConnection& Client, const char* Donnees, int Longueur)> OnClientRead;
    // Unset: every peer is a stranger.
    std::function<plat::PeerKind(const std::string& Adresse)> GenreDuPair;

private:
    void Accepte();
    void Lit(plat::Admission::Id id);
    void FermeInactives();
    void SuspendAccepte();

    plat::EventLoop& loop_;
    std::unique_ptr<plat::TcpListener> listener_;
    int watch_ = 0;
    struct Client {
        std::unique_ptr<plat::TcpConnection> connexion;
        int watch = 0;
        int64_t derniere = 0;
    };
    // By their places' ids, so in the order they came: the oldest first.
    std::map<plat::Admission::Id, Client> clients_;
    plat::Admission places_;
    void Retire(std::map<plat::Admission::Id, Client>::iterator it);
    // Looks for silent connections while any is open.
    plat::Timer inactivite_;
    // Watches the listener again after a pause for want of descriptors.
    plat::Timer reprise_;
    // Refusals and the want of descriptors, once a minute.
    JournalEcoute journal_;
};
