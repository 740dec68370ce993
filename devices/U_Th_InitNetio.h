#pragma once
// Reader of the start states of the network I/O modules: runs once.
#include "platform/Thread.h"

#include <cstdint>

class Th_InitNetio : public plat::Thread {
public:
    explicit Th_InitNetio(bool CreeSuspendu);
    ~Th_InitNetio() override;

protected:
    void Execute() override;
};
