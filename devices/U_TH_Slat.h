#pragma once
// Power-supply thread: one serves every power supply of the device file.
// The device exchanges come with the device links; until then the thread
// holds its settings and waits for the stop.
#include "platform/Thread.h"

#include <cstdint>

class TH_Slat : public plat::Thread {
public:
    explicit TH_Slat(bool CreeSuspendu);
    ~TH_Slat() override;

protected:
    void Execute() override;
};
