#pragma once
// HTML server of the web access on PortWeb: pages, templates and recorded
// playback.
#include "platform/Socket.h"
#include "platform/Thread.h"

#include <memory>

class TH_Web : public plat::Thread {
public:
    explicit TH_Web(bool CreeSuspendu);
    ~TH_Web() override;

    // The listening socket; none until the server opens it.
    std::unique_ptr<plat::TcpListener> SocketEcoute;

protected:
    void Execute() override;
};
