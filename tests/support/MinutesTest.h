#pragma once
// The 8 bytes of a minute file's header (pictures, then milliseconds, both
// little-endian), for tests that make or compare minute files.
#include "U_ArborescenceEnregistrement.h"

#include <cstdint>
#include <string>

namespace testsupport {

inline std::string EnteteMinuteOctets(uint32_t images, uint32_t dureeMs) {
    std::string e(TailleEnteteMinute, '\0');
    EcritEntier32(reinterpret_cast<uint8_t*>(e.data()), images);
    EcritEntier32(reinterpret_cast<uint8_t*>(e.data()) + 4, dureeMs);
    return e;
}

} // namespace testsupport
