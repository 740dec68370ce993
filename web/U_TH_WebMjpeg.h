#pragma once
// Streaming and command server of the web access: live pictures, snapshots
// and simple camera and output orders on PortWeb + 1.
#include "platform/Socket.h"
#include "platform/Thread.h"

#include <memory>

class TH_WebMjpeg : public plat::Thread {
public:
    explicit TH_WebMjpeg(bool CreeSuspendu);
    ~TH_WebMjpeg() override;

    // The listening socket; none until the server opens it.
    std::unique_ptr<plat::TcpListener> SocketEcoute;

protected:
    void Execute() override;
};
