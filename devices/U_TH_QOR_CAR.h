#pragma once
// Client of the shared plate engine: sends the queued requests of every
// plate reader to the one engine, one at a time.
#include "platform/Socket.h"
#include "platform/Thread.h"

#include <cstdint>

class TH_QOR_CAR : public plat::Thread {
public:
    // Port: the shared engine's port (BasePortPlaques). Adresse: its address (read 50).
    TH_QOR_CAR(bool CreeSuspendu, int32_t Port, const char* Adresse);
    ~TH_QOR_CAR() override;

    const int32_t Port;
    char Adresse[51] = {};
    plat::TcpConnection SocketMoteur;

protected:
    void Execute() override;
};
