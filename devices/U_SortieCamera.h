#pragma once
// What the threads of cameras with one switchable output and no input share:
// they only take the camera's pending order for output 1 and send it.
#include "U_CommunIO.h"
#include "U_PointCamera.h"

#include <cstdint>
#include <string>

class TH_RecupVideo;

class Th_SortieCamera : public Th_PointCamera {
public:
    using Th_PointCamera::Th_PointCamera;

    // Takes the order when it is for output 1 (an order for another output
    // stays pending) and sends it.
    void TraiteSortie();

protected:
    void Execute() override;
    // Takes the stream's pending order for output 1 (under its camera lock).
    virtual bool PrendOrdre(TH_RecupVideo& Flux, int32_t& Etat) = 0;
    // The stream's flag PrendOrdre looks at first: a stream without it set
    // is passed over without its lock.
    virtual std::atomic<uint8_t> TH_RecupVideo::*DrapeauOrdre() const = 0;
    // Port and path of the order.
    virtual int32_t PortOrdre(const TH_RecupVideo& Flux) const = 0;
    virtual const char* CheminOrdre(int32_t Etat) const = 0;
};
