#pragma once
// Camera audio reader of one main stream. Its fetching comes with the audio
// work; for now it only lives and ends with its stream.
#include "platform/Thread.h"

#include <cstdint>
#include <vector>

class TH_RecupAudio : public plat::Thread {
public:
    TH_RecupAudio(bool CreeSuspendu, int32_t IndiceCamera);
    ~TH_RecupAudio() override;
    int32_t IndiceCamera;

protected:
    void Execute() override;

private:
    std::vector<uint8_t> tamponLecture_;  // 4,096 bytes
    std::vector<uint8_t> tamponTravail_;  // 56,000 bytes
};
