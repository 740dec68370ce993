#pragma once
// Recording writer of one stream: drains the stream's recording buffer into
// the minute files of its recording tree.
#include "platform/Socket.h"
#include "platform/Thread.h"

#include <cstdint>
#include <memory>

class TH_Write : public plat::Thread {
public:
    // Desactive: a writer that records nothing (the loader passes 0).
    TH_Write(bool CreeSuspendu, int32_t IndiceCamera, uint8_t Desactive);
    ~TH_Write() override;

    const int32_t IndiceCamera;
    const uint8_t Desactive;
    // Sender of the writer's alarm and notice datagrams.
    std::unique_ptr<plat::UdpSocket> SocketEnvoi;

protected:
    void Execute() override;
};
