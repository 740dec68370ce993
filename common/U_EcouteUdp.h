#pragma once
#include "platform/EventLoop.h"
#include "platform/Socket.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

// A UDP listener whose datagrams are handed to a loop (the main thread's by
// default). Opening binds the port on one address, every address when it
// is empty; a port another socket holds is refused (no shared binding), so
// a conflict is seen.
class EcouteUdp {
public:
    explicit EcouteUdp(plat::EventLoop& loop = plat::EventLoop::Main()) : loop_(loop) {}
    ~EcouteUdp() { Ferme(); }
    EcouteUdp(const EcouteUdp&) = delete;
    EcouteUdp& operator=(const EcouteUdp&) = delete;

    // Drops whatever the socket held, then binds adresse:port and listens.
    // False when it cannot; Erreur() then tells why.
    bool Ouvre(int port, const std::string& adresse = "");
    // The system's error code of the last failed Ouvre (0 after a success).
    int Erreur() const { return erreur_; }
    void Ferme();
    bool Ouverte() const { return socket_ != nullptr; }
    int Port() const { return socket_ ? socket_->LocalPort() : 0; }
    // One datagram from the listener's own socket, for peers that answer
    // to the port they were written from. False when closed or not sent.
    bool Envoie(const std::string& adresse, int port, std::string_view octets) {
        return socket_ && socket_->SendTo(adresse, port, octets.data(), octets.size());
    }

    // One datagram (at most TailleMax bytes), its sender's address and port.
    static constexpr int TailleMax = 2048;
    std::function<void(const char* Donnees, int Longueur, const std::string& Adresse, int Port)> OnDataAvailable;

private:
    plat::EventLoop& loop_;
    std::unique_ptr<plat::UdpSocket> socket_;
    int watch_ = 0;
    int erreur_ = 0;
};
