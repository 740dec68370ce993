// An analysis feed against the analysers' decoding: the first byte chooses
// how many pictures are passed over and the scale, the rest is the feed.
// Whatever comes, the decoding stays inside the feed and its fixed target,
// and a picture it hands out has the layout its size says.
#include "U_DecodageJpeg.h"
#include "U_ImageBmp.h"
#include "Verifie.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using fuzz::Verifie;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
    if (n < 1 || n > (1u << 20)) return 0;
    const int32_t aPasser = d[0] % 3;
    const int32_t diviseur = 1 << ((d[0] >> 2) % 4);
    static std::vector<uint8_t> cible(1 << 20);
    int32_t taille = -1, consomme = -1, largeur = -1, hauteur = -1;
    const int32_t lg = static_cast<int32_t>(n - 1);
    const int32_t r = DecodeFluxJpeg(d + 1, lg, aPasser, diviseur, cible.data(), static_cast<int32_t>(cible.size()),
                                     &taille, &consomme, &largeur, &hauteur);
    Verifie(r == 0 || r == -1);
    Verifie(consomme >= 0 && consomme <= lg);
    if (r == 0 && taille > 0) {
        Verifie(largeur > 0 && hauteur > 0);
        Verifie(taille == TailleEnteteBmp + LongueurLigneBmp(largeur) * hauteur);
        Verifie(taille <= static_cast<int32_t>(cible.size()));
        Verifie(cible[0] == 'B' && cible[1] == 'M');
    }
    return 0;
}
