#pragma once
// Thermal camera thread of one input: raises the input when the
// temperature passes its threshold.
// The device exchanges come with the device links; until then the thread
// holds its settings and waits for the stop.
#include "platform/Thread.h"

#include <cstdint>

class Th_Temp_Flir : public plat::Thread {
public:
    Th_Temp_Flir(bool CreeSuspendu, int32_t Seuil2_, int32_t Seuil1_, int32_t IdPeripherique_, int32_t Entree_,
                 int32_t Port_, const char* Hote_);
    ~Th_Temp_Flir() override;

    const int32_t Seuil2;
    const int32_t Seuil1;
    const int32_t IdPeripherique;
    const int32_t Entree;
    const int32_t Port;
    char Hote[21] = {};
    // Alarm threshold of this input, in tenths of a degree.
    int32_t SeuilAlarme = 0;

protected:
    void Execute() override;
};
