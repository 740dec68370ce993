// Datagrams against the power-supply monitor's reply check, and the states
// read from a reply that passes it. The datagram lives in a heap block of its
// own size, so AddressSanitizer sees any read past it.
#include "U_TH_Slat.h"
#include "U_TramesSnmp.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > TailleMaxReponseSnmp) return 0;
    const auto octets = std::make_unique<uint8_t[]>(size ? size : 1);
    if (size) std::memcpy(octets.get(), data, size);
    for (const char* communaute : {"kobalt", ""}) {
        if (!ReponseSnmpConforme(octets.get(), size, communaute)) continue;
        if (octets[0] != 0x30) std::abort();
        if (size < TailleMinReponseSnmp) continue;
        Alimentation unite;
        unite.SeuilBas = 50;
        unite.SeuilHaut = 80;
        const int32_t charge = LitReponseAlimentation(octets.get(), unite);
        if (charge < 0 || charge > 100) std::abort();
        for (uint8_t e : unite.Etats)
            if (e > 1) std::abort();
    }
    return 0;
}
