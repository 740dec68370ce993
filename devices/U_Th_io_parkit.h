#pragma once
// Output thread of one output point of a parking camera.
// The device exchanges come with the device links; until then the thread
// holds its settings and waits for the stop.
#include "platform/Thread.h"

#include <cstdint>

class Th_io_parkit : public plat::Thread {
public:
    Th_io_parkit(bool CreeSuspendu, int32_t NumeroCamera_, int32_t NiveauActif_, int32_t Point_,
                 const char* MotDePasse_, const char* Login_, int32_t Port_, const char* Hote_);
    ~Th_io_parkit() override;

    const int32_t NumeroCamera;
    const int32_t NiveauActif;
    const int32_t Point;
    char MotDePasse[21] = {};
    char Login[21] = {};
    const int32_t Port;
    char Hote[21] = {};

protected:
    void Execute() override;
};
