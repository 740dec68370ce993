// Device replies against the I/O threads' readers: the Axis input reply, the
// maker camera's GPIO reply and the network module's output states. The
// reply lives in a heap block of its own size plus the terminator the
// threads add, so AddressSanitizer sees any read past it.
#include "U_Th_InitNetio.h"
#include "U_Th_io_QOR.h"
#include "U_Th_io_axis.h"
#include "Verifie.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using fuzz::Verifie;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 20000) return 0;
    const auto texte = std::make_unique<char[]>(size + 1);
    if (size) std::memcpy(texte.get(), data, size);
    texte[size] = 0;

    for (int32_t n : {1, 2, 27, 136})
        for (int32_t niveau : {0, 1}) {
            const int32_t etat = EtatEntreeAxis(texte.get(), n, niveau);
            Verifie(etat >= -1 && etat <= 1);
        }
    for (int32_t point : {1, 3}) {
        const auto valeurs = LitValeursGpio(texte.get(), point);
        Verifie(valeurs.size() <= 4);
        for (const ValeurGpio& v : valeurs)
            Verifie(((v.Entree >= 1 && v.Entree <= 4) || v.Entree == point) && v.Valeur >= 0);
    }
    int32_t precedente = 0;
    for (int32_t k : SortiesActivesNetio(texte.get())) {
        Verifie(k > precedente && k <= 135);
        precedente = k;
    }
    return 0;
}
