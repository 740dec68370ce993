#pragma once
// Output thread of one output point of a PTZ camera whose single output is
// switched by its decoder-control request on the camera's HTTP port.
#include "U_SortieCamera.h"

class Th_io_isinptz : public Th_SortieCamera {
public:
    using Th_SortieCamera::Th_SortieCamera;
    // Ends the thread before the overrides it calls go.
    ~Th_io_isinptz() override;

protected:
    bool PrendOrdre(TH_RecupVideo& Flux, int32_t& Etat) override;
    std::atomic<uint8_t> TH_RecupVideo::*DrapeauOrdre() const override;
    int32_t PortOrdre(const TH_RecupVideo& Flux) const override;
    const char* CheminOrdre(int32_t Etat) const override;
};
