#pragma once
// Analyser of one camera stream's pictures: decoding, motion, objects,
// counting, masks and automatic zoom.
#include "platform/Thread.h"

#include <atomic>
#include <cstdint>
#include <memory>

class TH_analyse : public plat::Thread {
public:
    // Reference: the analyser starts by taking a reference picture (the
    // loader passes 0). Gives the stream of IndiceCamera its analysis buffer
    // (4 x TailleBufferFlux), which this object owns and frees.
    TH_analyse(bool CreeSuspendu, uint8_t Reference, int32_t NumeroCamera, int32_t IndiceAnalyse,
               int32_t IndiceCamera);
    ~TH_analyse() override;

    const uint8_t Reference;
    const int32_t NumeroCamera;
    const int32_t IndiceAnalyse;
    // The analysed stream; the web server may point the analyser elsewhere.
    std::atomic<int32_t> IndiceCamera;
    // 1 for an analyser made on a viewer's demand, 0 for one of the configuration.
    std::atomic<uint8_t> AnalyseADemande{1};

protected:
    void Execute() override;

private:
    // The buffer handed to the stream, and the stream it was handed to:
    // freed here even when the analyser was pointed at another stream since.
    std::unique_ptr<uint8_t[]> bufferAnalyse_;
    int32_t indiceBuffer_ = -1;
};
