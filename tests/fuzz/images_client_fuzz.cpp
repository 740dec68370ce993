// Hostile bytes against the client sessions' picture operations and the
// sequence search. The first byte chooses: even, the bytes are a camera
// block (JPEG decoding at the learnt scale, then the reduction of what was
// decoded, and the H.264 realignment); odd, they are an .omc side file
// searched for a run (its number from the first byte).
#include "TestPaths.h"
#include "U_ImageBmp.h"
#include "U_ImagesClient.h"
#include "U_SonSequence.h"
#include "platform/Files.h"
#include "Verifie.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using fuzz::Verifie;

void Images(const uint8_t* d, int32_t lg, uint8_t genre) {
    static std::vector<uint8_t> image(1 << 21);
    SessionClient s;
    s.LargeurImageCamera = genre & 0x80 ? 1280 : 0;
    s.HauteurImageCamera = genre & 0x80 ? 720 : 0;
    int32_t taille = -1, consomme = -1, largeur = -1, hauteur = -1;
    const int32_t r = DecodeJpeg(s, d, lg, image.data(), static_cast<int32_t>(image.size()), &taille, &consomme,
                                 &largeur, &hauteur, genre % 5);
    Verifie(r == 0 || r == -1);
    Verifie(consomme >= 0 && consomme <= lg && taille >= 0 && taille <= static_cast<int32_t>(image.size()));
    if (r == 0 && taille > 0) {
        const int32_t n = ReduitBmp(s, image.data(), taille, hauteur, largeur, genre % 5);
        Verifie(n == -1 || (n >= TailleEnteteBmp && n <= taille));
    }
    std::vector<uint8_t> tampon(d, d + lg);
    int32_t reste = lg;
    const int32_t c = CaleSurSps(tampon.data(), reste);
    Verifie(c == -1 ? reste == 0 : reste >= 4 && reste <= lg && tampon[2] == 1 && (tampon[3] & 0x0F) == 7);
}

void Sequence(const uint8_t* d, size_t n, uint8_t numero) {
    static testsupport::TempDir dossier;
    static const std::string heure = dossier / "14-12-2026/10";
    static const bool fait = plat::MakeTree(heure);
    Verifie(fait);
    Verifie(plat::ReplaceFileAtomically(heure + "/14-12-2026-10-00.omc",
                                        std::string(reinterpret_cast<const char*>(d), n)));
    DebutSequence debut;
    const char* noms[] = {"quai 3", "", "VENTE"};
    if (ChercheSequenceDossier(dossier.Path(), noms[numero % 3], debut, (numero >> 2) % 4))
        Verifie(std::strlen(debut.Date) == 10);
    else
        Verifie(debut.Date[0] == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
    if (n < 1 || n > (1u << 20)) return 0;
    if (d[0] & 1) Sequence(d + 1, n - 1, d[0] >> 1);
    else Images(d + 1, static_cast<int32_t>(n - 1), d[0] >> 1);
    return 0;
}
