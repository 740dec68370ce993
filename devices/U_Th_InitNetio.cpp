#include "U_Th_InitNetio.h"

Th_InitNetio::Th_InitNetio(bool CreeSuspendu) : plat::Thread(CreeSuspendu) {}

Th_InitNetio::~Th_InitNetio() {
    Terminate();
    WaitFor(5000);
}

void Th_InitNetio::Execute() {
    // One reading of the modules' states, then the thread ends; the reading
    // itself comes with the I/O-module links.
}
