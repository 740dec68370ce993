#pragma once
// Thread of one point of the I/O port of one of the maker's cameras: sends
// the camera's pending output order (SetGPIO) and reads its inputs once a
// second (GetGPIO), re-reporting every value read.
#include "U_CommunIO.h"
#include "U_PointCamera.h"

#include <cstdint>
#include <vector>

// One value of a GetGPIO reply: input e, value v.
struct ValeurGpio {
    int32_t Entree = 0;
    int32_t Valeur = 0;
};
// The values of a GetGPIO reply, in handling order: for j = 1 to 4 the
// "<br>Input<j>Trig=" form, else the "Input<point>_Value=" form for the
// thread's own point, which ends the reading.
std::vector<ValeurGpio> LitValeursGpio(const char* Reponse, int32_t Point);

class Th_io_QOR : public Th_PointCamera {
public:
    using Th_PointCamera::Th_PointCamera;
    // Ends the thread before the members it uses go.
    ~Th_io_QOR() override;

    // Takes and sends the camera's pending output order, if any.
    void TraiteSortieQor();
    // One input poll.
    void LitEntreesQor();

protected:
    void Execute() override;

private:
    PlacePeripherique place_;
    char reponse_[TailleReponseIO + 1] = {};
};
