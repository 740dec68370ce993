#pragma once
// Disk watch of the recorder: daily purge of old days and emergency purges
// when a recording volume fills.
#include "platform/Thread.h"

class TH_Purge : public plat::Thread {
public:
    explicit TH_Purge(bool CreeSuspendu);
    ~TH_Purge() override;

protected:
    void Execute() override;
};
