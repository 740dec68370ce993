#pragma once
// Reader of the start states of the network I/O modules: runs once, asks
// every module for "/cgi?TS" and marks the outputs it reports on.
#include "platform/Thread.h"

#include <cstdint>
#include <vector>

// The outputs (1-based) a "/cgi?TS" reply reports on: line k (cut at each
// CR LF, at most 135 lines, text after the last CR LF unused) is output k,
// on when the number at its start (first 20 characters) is not 0. A reply
// that begins with an HTTP status line is counted from after its headers.
std::vector<int32_t> SortiesActivesNetio(const char* Reponse);

// One pass over the modules of peripheriques_v2.dat (the thread's work).
void LitEtatsSortiesNetio(plat::Thread* Fil = nullptr);

class Th_InitNetio : public plat::Thread {
public:
    explicit Th_InitNetio(bool CreeSuspendu);
    ~Th_InitNetio() override;

protected:
    void Execute() override;
};
