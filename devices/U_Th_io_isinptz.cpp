/*
 * Gives the base output thread what it needs to switch output 1: the order flag, the camera's HTTP
 * port and the request path for each state.
 */
#include "U_Th_io_isinptz.h"

#include "U_TH_RecupVideo.h"

Th_io_isinptz::~Th_io_isinptz() {
    Terminate();
    WaitFor(5000);
}

bool Th_io_isinptz::PrendOrdre(TH_RecupVideo& Flux, int32_t& Etat) {
    // An order for another output number keeps its flag and stays pending.
    if (!Flux.DemandeSortieIsin || Flux.NumSortieIsin != 1) return false;
    Flux.DemandeSortieIsin = 0;
    Etat = Flux.EtatSortieIsin;
    return true;
}

std::atomic<uint8_t> TH_RecupVideo::*Th_io_isinptz::DrapeauOrdre() const {
    return &TH_RecupVideo::DemandeSortieIsin;
}

int32_t Th_io_isinptz::PortOrdre(const TH_RecupVideo& Flux) const {
    return Flux.PortHttp;
}

const char* Th_io_isinptz::CheminOrdre(int32_t Etat) const {
    return Etat ? "/decoder_control.cgi?command=95" : "/decoder_control.cgi?command=94";
}
