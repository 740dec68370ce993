#include "U_TH_analyse.h"

#include "U_EtatEnregistreur.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "platform/Clock.h"

TH_analyse::TH_analyse(bool CreeSuspendu, uint8_t Ref, int32_t Numero, int32_t Analyse, int32_t Indice)
    : plat::Thread(CreeSuspendu), Reference(Ref), NumeroCamera(Numero), IndiceAnalyse(Analyse), IndiceCamera(Indice) {
    TH_RecupVideo* flux = (Indice >= 0 && Indice < NbMaxFlux) ? TableCameras[Indice] : nullptr;
    if (!flux) return;
    const size_t taille = 4 * static_cast<size_t>(flux->TailleBufferFlux > 0 ? flux->TailleBufferFlux : 1);
    bufferAnalyse_ = std::make_unique_for_overwrite<uint8_t[]>(taille);
    // The stream's distributor may already run: it sees the buffer and its
    // length change together.
    PriseVerrouCamera verrou(Indice);
    if (!verrou.Tenu()) {
        bufferAnalyse_.reset();
        return;
    }
    flux->BufferAnalyse = bufferAnalyse_.get();
    flux->LgAnalyse = 0;
    indiceBuffer_ = Indice;
}

TH_analyse::~TH_analyse() {
    Terminate();
    WaitFor(5000);
    if (!bufferAnalyse_) return;
    TH_RecupVideo* flux = TableCameras[indiceBuffer_];
    if (flux) {
        // Taken back under the lock, so no distributor writes into freed memory.
        PriseVerrouCamera verrou(indiceBuffer_);
        if (flux->BufferAnalyse == bufferAnalyse_.get()) {
            if (!verrou.Tenu()) {
                // A stream that still holds the buffer without its lock: keep
                // the memory rather than free it under a writer.
                (void)bufferAnalyse_.release();
                return;
            }
            flux->BufferAnalyse = nullptr;
            flux->LgAnalyse = 0;
        }
    }
    bufferAnalyse_.reset();
}

void TH_analyse::Execute() {
    // The analysis comes with its own work; until then the thread only waits
    // for its stop.
    AttendFinOuArret(*this);
}
