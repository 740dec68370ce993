// Camera answers against the detection program's picture extraction: the
// first byte cuts the rest into spans. Every picture handed out starts with
// a start marker, ends with an end marker and lies within the input, and the
// same bytes in one span give the same pictures.
#include "ParTranches.h"
#include "U_ExtraitJpeg.h"
#include "Verifie.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using fuzz::Verifie;

std::vector<std::string> Images(const uint8_t* d, size_t n, size_t pas) {
    std::vector<std::string> images;
    RecepteurImages r([&](const uint8_t* p, size_t lg) {
        Verifie(lg >= 4 && p[0] == 0xFF && p[1] == 0xD8 && p[lg - 2] == 0xFF && p[lg - 1] == 0xD9);
        images.emplace_back(reinterpret_cast<const char*>(p), lg);
    });
    fuzz::DonneParTranches(r, d, n, pas);
    return images;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t pas = 1 + data[0] % 64;
    const auto petits = Images(data + 1, size - 1, pas);
    const auto entier = Images(data + 1, size - 1, size);
    Verifie(petits == entier);
    const std::string tout(reinterpret_cast<const char*>(data + 1), size - 1);
    for (const auto& i : entier) Verifie(tout.find(i) != std::string::npos);
    size_t debut = 0, fin = 0;
    if (ChercheJpeg(data + 1, size - 1, &debut, &fin) == EtatJpeg::Complet) Verifie(debut < fin && fin <= size - 1);
    return 0;
}
