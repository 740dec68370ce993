#pragma once
// Frame fan-out of one camera stream: moves what the stream received on to
// the recording, analysis and viewing buffers.
#include "platform/Thread.h"

#include <cstdint>

class TH_Distrib : public plat::Thread {
public:
    // Secondaire: a second distributor of the same stream (the loader passes 0).
    TH_Distrib(bool CreeSuspendu, int32_t IndiceCamera, uint8_t Secondaire);
    // Deletes the keypad, till and monitoring side files of the stream's
    // current minute.
    ~TH_Distrib() override;

    const int32_t IndiceCamera;
    const uint8_t Secondaire;

protected:
    void Execute() override;
};
