#pragma once
// Listener of the remote-client server: accepts the viewing stations and
// starts one session thread per station.
#include "platform/Socket.h"
#include "platform/Thread.h"

#include <atomic>
#include <cstdint>
#include <memory>

// Set to 1 when a listener ends (under VerrouilleGeneral); the schedule
// timer clears it and makes a new listener.
extern std::atomic<uint8_t> RelanceServeurClients;

class Th_Cnx_Client : public plat::Thread {
public:
    explicit Th_Cnx_Client(bool CreeSuspendu);
    ~Th_Cnx_Client() override;

    // Sender of the status notices.
    std::unique_ptr<plat::UdpSocket> SocketEnvoi;
    // The listening socket; none until the listener opens it.
    std::unique_ptr<plat::TcpListener> SocketEcoute;

protected:
    void Execute() override;
};
