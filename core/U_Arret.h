#pragma once
// Process-wide stop and restart requests of the recorder. Read by every
// worker loop; written on the main thread by the stop paths.
#include <atomic>
#include <cstdint>

inline std::atomic<uint8_t> ArretDemande{0};
inline std::atomic<uint8_t> RedemarrageDemande{0};
