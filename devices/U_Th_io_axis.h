#pragma once
// I/O thread of an Axis camera or box: polls its inputs (mode 0) or sends the
// pending output requests (mode 1).
// The device exchanges come with the device links; until then the thread
// holds its settings and waits for the stop.
#include "platform/Thread.h"

#include <cstdint>

class Th_io_axis : public plat::Thread {
public:
    Th_io_axis(bool CreeSuspendu, int32_t IdPeripherique_, uint8_t Mode_, int32_t NumeroCamera_, int32_t NiveauActif_,
               int32_t Un_, const char* MotDePasse_, const char* Login_, int32_t Port_, const char* Hote_);
    ~Th_io_axis() override;

    const int32_t IdPeripherique;
    const uint8_t Mode;
    const int32_t NumeroCamera;
    const int32_t NiveauActif;
    const int32_t Un;
    char MotDePasse[21] = {};
    char Login[21] = {};
    const int32_t Port;
    char Hote[21] = {};

protected:
    void Execute() override;
};
