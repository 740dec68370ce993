// Device replies against the readers of the power-supply, thermal-camera and
// laser-sensor links: the SNMP reply check and the states read from a reply
// that passes it, the thermal reply, the CoLa-A pairs. The reply lives in a
// heap block of its own size, so AddressSanitizer sees any read past it.
#include "U_TH_Sick.h"
#include "U_TH_Slat.h"
#include "U_Th_Temp_Flir.h"
#include "U_TramesSnmp.h"
#include "Verifie.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using fuzz::Verifie;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > TailleReponseSick && size > TailleMaxReponseSnmp) return 0;
    const auto octets = std::make_unique<uint8_t[]>(size ? size : 1);
    if (size) std::memcpy(octets.get(), data, size);

    for (const char* communaute : {"kobalt", ""}) {
        if (!ReponseSnmpConforme(octets.get(), size, communaute)) continue;
        Verifie(octets[0] == 0x30);
        if (size < TailleMinReponseSnmp) continue;
        Alimentation unite;
        unite.SeuilBas = 50;
        unite.SeuilHaut = 80;
        const int32_t charge = LitReponseAlimentation(octets.get(), unite);
        Verifie(charge >= 0 && charge <= 100);
        for (uint8_t e : unite.Etats) Verifie(e <= 1);
    }

    int32_t temperature = 0;
    if (LitReponseFlir(octets.get(), size, temperature)) Verifie(size == 18 && temperature >= -17797 && temperature <= 22507);

    const char* texte = reinterpret_cast<const char*>(octets.get());
    for (int32_t nb : {0, 3, 136}) {
        int32_t precedente = 0;
        for (const SortieSick& s : LitSortiesSick(texte, size, nb)) {
            Verifie(s.Numero > precedente && s.Numero <= nb);
            precedente = s.Numero;
        }
    }
    return 0;
}
