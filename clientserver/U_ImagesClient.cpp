/*
 * Brings pictures to the size and form a client asks for, working in buffers the caller owns. A
 * JPEG is reduced while it is decoded, by a divisor drawn from the camera width the session has
 * learnt, whereas a bitmap is subsampled in place. Both start from the target width given by
 * LargeurCible.
 */
#include "U_ImagesClient.h"

#include "U_DecodageJpeg.h"
#include "U_ImageBmp.h"
#include "U_Verrous.h"

#include <cstring>
#include <new>
#include <vector>

void EcritEnteteBmp(uint8_t* Sortie, int32_t Hauteur, int32_t Largeur) { PrepareEnteteBmp(Sortie, Hauteur, Largeur); }

int32_t LargeurCible(int32_t Genre) {
    switch (Genre) {
    case 2: return 240;
    case 3: return 320;
    case 4: return 640;
    default: return 160;
    }
}

int32_t ReduitBmp(SessionClient& Session, uint8_t* Image, int32_t Lg, int32_t Hauteur, int32_t Largeur,
                  int32_t Genre) {
    const int32_t d = LargeurCible(Genre);
    if (Largeur < 2 * d) return Lg;
    // For a target of 320, a width of 1920 lies between 1280 and 2560, so the factor is 4 and the
    // result is 480 wide.
    const int32_t facteur = Largeur < 4 * d ? 2 : Largeur < 8 * d ? 4 : Largeur < 16 * d ? 8 : 16;
    Session.FacteurReduction = facteur;
    // The product is taken in 64 bits so that large dimensions cannot overflow and pass the length
    // test.
    const int32_t ligne = LongueurLigneBmp(Largeur);
    if (Hauteur <= 0 || Lg < TailleEnteteBmp || static_cast<int64_t>(ligne) * Hauteur > Lg - TailleEnteteBmp)
        return -1;
    const int32_t largeur = Largeur / facteur, hauteur = Hauteur / facteur;
    const int32_t ligneReduite = LongueurLigneBmp(largeur);
    std::vector<uint8_t> travail;
    try {
        travail.assign(static_cast<size_t>(ligneReduite) * static_cast<size_t>(hauteur), 0);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    // Rows are bottom-up: row y of the picture is stored at Hauteur - 1 - y.
    for (int32_t y = 0; y < hauteur; ++y) {
        // Keeps one pixel per block, without averaging. With 1080 rows and a factor of 4, the last
        // reduced row, 269, reads row 1076, stored at position 3.
        const uint8_t* source = Image + TailleEnteteBmp + static_cast<size_t>(ligne) * (Hauteur - 1 - y * facteur);
        uint8_t* cible = travail.data() + static_cast<size_t>(ligneReduite) * (hauteur - 1 - y);
        for (int32_t x = 0; x < largeur; ++x) std::memcpy(cible + 3 * x, source + 3 * x * facteur, 3);
    }
    std::memcpy(Image + TailleEnteteBmp, travail.data(), travail.size());
    EcritEnteteBmp(Image, hauteur, largeur);
    return TailleEnteteBmp + static_cast<int32_t>(travail.size());
}

int32_t DecodeJpeg(SessionClient& Session, const uint8_t* Donnees, int32_t Lg, uint8_t* Sortie, int32_t Capacite,
                   int32_t* LgImage, int32_t* Consomme, int32_t* Largeur, int32_t* Hauteur, int32_t Genre) {
    *LgImage = *Consomme = *Largeur = *Hauteur = 0;
    int32_t debut = 0, fin = 0;
    if (!Donnees || !ChercheImageJpeg(Donnees, Lg, 0, &debut, &fin)) return -1;
    const int32_t d = LargeurCible(Genre);
    int32_t diviseur = 1;
    if (Session.HauteurImageCamera > 0 && Session.LargeurImageCamera > 0) {
        const int32_t w = Session.LargeurImageCamera;
        // For a target of 240, a width of 1920 reaches 8 times the target and is decoded at one
        // eighth, 240 wide.
        diviseur = w >= 8 * d ? 8 : w >= 4 * d ? 4 : w >= 2 * d ? 2 : 1;
    }
    int32_t taille = 0, largeur = 0, hauteur = 0;
    const int32_t r = DecodeJpegBmp(Donnees + debut, fin + 2 - debut, diviseur, Sortie, Capacite, &taille, &largeur,
                                    &hauteur);
    *Consomme = fin + 2;
    // The consumed length is already set, so a caller that advances by it gets past a picture that
    // cannot be decoded.
    if (r != 0) return -1;
    if (taille > 0) {
        *LgImage = taille;
        *Largeur = largeur;
        *Hauteur = hauteur;
        // Learnt once, from a picture decoded at full scale, since the divisor stays 1 while
        // either dimension is unknown.
        if (Session.HauteurImageCamera <= 0 || Session.LargeurImageCamera <= 0) {
            PriseVerrou general(VerrouilleGeneral, DeverrouilleGeneral);
            if (general.Tenu()) {
                Session.HauteurImageCamera = hauteur;
                Session.LargeurImageCamera = largeur;
            }
        }
    }
    return 0;
}

int32_t BmpVersJpeg(const uint8_t* Image, int32_t Lg, uint8_t* Sortie, int32_t* LgJpeg, int32_t Capacite) {
    *LgJpeg = 0;
    return EncodeJpegBmp(Image, Lg, 50, Sortie, LgJpeg, Capacite);
}

int32_t CaleSurSps(uint8_t* Tampon, int32_t& Lg) {
    for (int32_t i = 0; i < Lg - 4; ++i) {
        // Bytes 0x67 and 0x27 both match, 0x68 does not. With a start code of 00 00 00 01, the
        // match begins at the second zero.
        if (Tampon[i] != 0 || Tampon[i + 1] != 0 || Tampon[i + 2] != 1 || (Tampon[i + 3] & 0x0F) != 7) continue;
        std::memmove(Tampon, Tampon + i, static_cast<size_t>(Lg - i));
        Lg -= i;
        return 0;
    }
    Lg = 0;
    return -1;
}
