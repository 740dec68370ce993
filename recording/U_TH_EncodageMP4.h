#pragma once
// Re-encoder of a JPEG camera's finished minutes into MPEG-4 minutes, one
// minute behind the clock, inside the camera's recording schedule.
#include "U_Fiches.h"
#include "platform/Thread.h"

#include <cstdint>
#include <memory>

class TH_EncodageMP4 : public plat::Thread {
public:
    // Planning: the camera's recording grid, copied. The stream object of
    // IndiceCamera must exist: the work buffers take its sizes.
    TH_EncodageMP4(bool CreeSuspendu, const PlanningHebdo* Planning, int32_t QualiteMp4, int32_t IndiceCamera,
                   int32_t Indice);
    ~TH_EncodageMP4() override;

    const int32_t IndiceCamera;
    // Encoder channel of the MPEG-4 codec: 31 + the re-encoder's index.
    const int32_t CanalEncodeur;
    const int32_t QualiteMp4;
    PlanningHebdo PlanningEncodage;
    // Work buffers, sized from the stream: JPEG bytes read and not yet
    // consumed (2 x TailleImageBmp), one decoded picture (TailleImageBmp),
    // one encoded picture (TailleBufferFlux).
    std::unique_ptr<uint8_t[]> TamponJpeg, TamponBmp, TamponMp4;
    int32_t TailleTamponJpeg = 0, TailleTamponBmp = 0, TailleTamponMp4 = 0;

protected:
    void Execute() override;
};
