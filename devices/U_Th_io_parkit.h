#pragma once
// Output thread of one output point of a parking camera, whose single
// output is switched by its trigger request on port 80.
#include "U_SortieCamera.h"

class Th_io_parkit : public Th_SortieCamera {
public:
    using Th_SortieCamera::Th_SortieCamera;
    // Ends the thread before the overrides it calls go.
    ~Th_io_parkit() override;

    // The camera's trigger port (tests that may not bind port 80 move it).
    int32_t PortParkit = 80;

protected:
    bool PrendOrdre(TH_RecupVideo& Flux, int32_t& Etat) override;
    std::atomic<uint8_t> TH_RecupVideo::*DrapeauOrdre() const override;
    int32_t PortOrdre(const TH_RecupVideo& Flux) const override;
    const char* CheminOrdre(int32_t Etat) const override;
};
