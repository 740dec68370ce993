#pragma once
// What the start-up gives a thread of one point of a camera's I/O port: the
// camera, the point and its active level, and the camera's login.
#include "platform/Thread.h"

#include <cstdint>

class Th_PointCamera : public plat::Thread {
public:
    Th_PointCamera(bool CreeSuspendu, int32_t NumeroCamera_, int32_t NiveauActif_, int32_t Point_,
                   const char* MotDePasse_, const char* Login_, int32_t Port_, const char* Hote_);
    ~Th_PointCamera() override;

    const int32_t NumeroCamera;
    const int32_t NiveauActif;
    const int32_t Point;
    char MotDePasse[21] = {};
    char Login[21] = {};
    const int32_t Port;
    char Hote[21] = {};
};
