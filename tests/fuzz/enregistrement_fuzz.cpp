// Camera bytes against the recording store's stream scans: the start of a
// decodable H.264 or MPEG-4 stream that a film begins with, and the JPEG
// scan of the transcoder, stepped through the input as it steps through a
// minute. Every answer lies within the input and points at what it claims.
#include "U_Th_TransfAVI.h"
#include "U_TH_EncodageMP4.h"
#include "Verifie.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using fuzz::Verifie;

bool CodeDebut(const uint8_t* d, int32_t n, int32_t i) {
    return i + 2 < n && d[i] == 0 && d[i + 1] == 0 && (d[i + 2] == 1 || (i + 3 < n && d[i + 2] == 0 && d[i + 3] == 1));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const auto n = static_cast<int32_t>(size);
    for (const bool strict : {true, false}) {
        const int32_t h264 = DebutFluxH264(data, n, strict);
        Verifie(h264 == -1 || (h264 >= 0 && h264 < n && CodeDebut(data, n, h264)));
        const int32_t mpeg4 = DebutFluxMpeg4(data, n, strict);
        Verifie(mpeg4 == -1 || (mpeg4 >= 0 && mpeg4 + 3 < n && CodeDebut(data, n, mpeg4) &&
                                (data[mpeg4 + 3] == 0xB0 || data[mpeg4 + 3] == 0xB6)));
        if (strict && mpeg4 >= 0) Verifie(data[mpeg4 + 3] == 0xB0);
    }
    // Pictures of up to 64 x 64 fit the picture buffer; larger ones are
    // passed over.
    std::vector<uint8_t> bmp(54 + 64 * 64 * 3);
    int32_t reste = n;
    const uint8_t* p = data;
    while (reste > 0) {
        int32_t taille = -1, consomme = -1, largeur = -1, hauteur = -1;
        const int32_t r = JpegVersBmp(p, reste, bmp.data(), static_cast<int32_t>(bmp.size()), &taille, &consomme,
                                      &largeur, &hauteur);
        Verifie(r == 0 || r == -1);
        Verifie(consomme >= 0 && consomme <= reste);
        Verifie(taille >= 0 && taille <= static_cast<int32_t>(bmp.size()));
        if (r == 0 && taille > 0) Verifie(largeur > 0 && hauteur > 0 && largeur <= 64 && hauteur <= 64);
        if (consomme == 0) break;
        p += consomme;
        reste -= consomme;
    }
    return 0;
}
