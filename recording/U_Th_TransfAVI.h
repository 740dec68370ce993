#pragma once
// Periodic film builder of one main stream.
#include "platform/Thread.h"

#include <cstdint>

class Th_TransfAVI : public plat::Thread {
public:
    Th_TransfAVI(bool CreeSuspendu, int32_t IndiceCamera);
    ~Th_TransfAVI() override;

    const int32_t IndiceCamera;

protected:
    void Execute() override;
};
