#pragma once
// The connection slots of the maker's CGI reader library, shared by every
// stream of the recorder: at most 16 read through it at once.
#include <cstdint>

inline constexpr int32_t NbPlacesCgi = 16;

// The lowest free slot, now taken; -1 when all are in use (or the general
// lock could not be had).
int32_t PrendPlaceCgi();
// Frees the slot; a value outside 0..15 is ignored.
void LiberePlaceCgi(int32_t Place);
