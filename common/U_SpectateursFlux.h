#pragma once
// The live sessions that wait for a stream's next block. The distributor
// wakes them as it hands the block out, so a session blocks between blocks
// instead of looking at the stream's counter every millisecond, and misses
// none of the blocks of a picture that arrive together.
#include "platform/Thread.h"

#include <cstdint>

// A session waits for the blocks of stream Indice (0-based slot) from
// Inscrit until Retire.
void InscritSpectateur(int32_t Indice, plat::Thread* Fil);
void RetireSpectateur(int32_t Indice, plat::Thread* Fil);
// A new block of stream Indice: its waiting sessions look at once. Costs
// one atomic read while nobody watches.
void ReveilleSpectateurs(int32_t Indice);
