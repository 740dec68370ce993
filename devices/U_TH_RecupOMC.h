#pragma once
// Listener of the OMC monitoring feed of the point-of-sale system.
#include "platform/Socket.h"
#include "platform/Thread.h"

#include <memory>

class TH_RecupOMC : public plat::Thread {
public:
    explicit TH_RecupOMC(bool CreeSuspendu);
    ~TH_RecupOMC() override;

    // The listening socket; none until the listener opens it.
    std::unique_ptr<plat::TcpListener> SocketEcoute;

protected:
    void Execute() override;
};
