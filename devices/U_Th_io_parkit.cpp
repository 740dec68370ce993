/*
 * Gives the base output thread the order flag, port and trigger path for output 1; the port comes
 * from this object, not from the stream.
 */
#include "U_Th_io_parkit.h"

#include "U_TH_RecupVideo.h"

Th_io_parkit::~Th_io_parkit() {
    Terminate();
    WaitFor(5000);
}

bool Th_io_parkit::PrendOrdre(TH_RecupVideo& Flux, int32_t& Etat) {
    if (!Flux.DemandeSortieParkit || Flux.NumSortieParkit != 1) return false;
    // Cleared only once the number matches, so other orders stay pending.
    Flux.DemandeSortieParkit = 0;
    Etat = Flux.EtatSortieParkit;
    return true;
}

std::atomic<uint8_t> TH_RecupVideo::*Th_io_parkit::DrapeauOrdre() const {
    return &TH_RecupVideo::DemandeSortieParkit;
}

int32_t Th_io_parkit::PortOrdre(const TH_RecupVideo&) const {
    return PortParkit;
}

const char* Th_io_parkit::CheminOrdre(int32_t Etat) const {
    return Etat ? "/trigger/gpiotrigger?gpout=1&wfilter=1" : "/trigger/gpiotrigger?gpout=0&wfilter=1";
}
