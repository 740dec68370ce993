#pragma once
// Thread of one point of the I/O port of one of the maker's cameras: sends
// the camera's pending output order (SetGPIO) and reads its inputs once a
// second (GetGPIO), re-reporting every value read.
#include "U_CommunIO.h"
#include "platform/Thread.h"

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

class Th_io_QOR : public plat::Thread {
public:
    Th_io_QOR(bool CreeSuspendu, int32_t NumeroCamera_, int32_t NiveauActif_, int32_t Point_, const char* MotDePasse_,
              const char* Login_, int32_t Port_, const char* Hote_);
    ~Th_io_QOR() override;

    const int32_t NumeroCamera;
    const int32_t NiveauActif;
    const int32_t Point;
    char MotDePasse[21] = {};
    char Login[21] = {};
    const int32_t Port;
    char Hote[21] = {};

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
