#pragma once
// Door intercom thread.
// The device exchanges come with the device links; until then the thread
// holds its settings and waits for the stop.
#include "platform/Thread.h"

#include <cstdint>

class TH_IO_Portier : public plat::Thread {
public:
    TH_IO_Portier(bool CreeSuspendu, int32_t Port_, const char* Adresse_, int32_t IdPeripherique_);
    ~TH_IO_Portier() override;

    const int32_t Port;
    char Adresse[21] = {};
    const int32_t IdPeripherique;

protected:
    void Execute() override;
};
