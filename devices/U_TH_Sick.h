#pragma once
// Laser sensor thread.
// The device exchanges come with the device links; until then the thread
// holds its settings and waits for the stop.
#include "platform/Thread.h"

#include <cstdint>

class TH_Sick : public plat::Thread {
public:
    TH_Sick(bool CreeSuspendu, int32_t IdPeripherique_, int32_t Port_, const char* Adresse_);
    ~TH_Sick() override;

    const int32_t IdPeripherique;
    const int32_t Port;
    char Adresse[21] = {};

protected:
    void Execute() override;
};
