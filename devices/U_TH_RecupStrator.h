#pragma once
// Listener of the Strator point-of-sale feed: XML events of the tills, written beside the minutes
// of the cameras that show them.
#include "platform/Socket.h"
#include "platform/Thread.h"

#include <memory>

class TH_RecupStrator : public plat::Thread {
public:
    explicit TH_RecupStrator(bool CreeSuspendu);
    ~TH_RecupStrator() override;

    // The listening socket; none until the listener opens it.
    std::unique_ptr<plat::TcpListener> SocketEcoute;

protected:
    void Execute() override;
};
