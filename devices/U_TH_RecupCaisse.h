#pragma once
// Listener of the cash-register feed: ticket frames of the tills, kept as ticket texts and written
// beside the minutes of the cameras that show them.
#include "platform/Socket.h"
#include "platform/Thread.h"

#include <memory>

class TH_RecupCaisse : public plat::Thread {
public:
    explicit TH_RecupCaisse(bool CreeSuspendu);
    ~TH_RecupCaisse() override;

    // The listening socket; none until the listener opens it.
    std::unique_ptr<plat::TcpListener> SocketEcoute;

protected:
    void Execute() override;
};
