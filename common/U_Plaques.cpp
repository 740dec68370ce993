/*
 * Repairs and compares plate texts, looks them up in a list of records, pulses a relay and crops
 * JPEG pictures. Texts are repaired in place by shape: AForme tests the characters and RepareForme
 * then rewrites them. ChercheListePlaques relies on ComparePlaques, which reduces both texts to
 * one form with look-alikes merged; ExtraitZoneJpeg goes to a BMP with JpegVersBmp and back with
 * BmpVersJpegPlaque. RequetePlaque and LitReponsePlaque build and read the "#" separated texts
 * exchanged with the engine.
 */
#include "U_Plaques.h"

#include "U_DecodageJpeg.h"
#include "U_Fiches.h"
#include "U_ImageBmp.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

bool EstChiffrePlaque(char c) { return (c >= '0' && c <= '9') || c == 'B' || c == 'D' || c == 'Q'; }
bool EstLettrePlaque(char c) { return (c >= 'A' && c <= 'Z') || c == '0' || c == '8'; }
char VersChiffre(char c) { return c == 'B' ? '8' : (c == 'D' || c == 'Q') ? '0' : c; }
char VersLettre(char c) { return c == '0' ? 'D' : c == '8' ? 'B' : c; }
// Merges more than VersLettre does (Q, 5 and 2 as well), so its result is for comparing, not for
// showing.
char ConfusionsEnLettres(char c) {
    switch (c) {
    case '0':
    case 'Q': return 'D';
    case '8': return 'B';
    case '5': return 'S';
    case '2': return 'Z';
    default: return c;
    }
}

namespace {

// A shape of 'D' (digit-like) and 'L' (letter-like) positions.
bool AForme(const char* t, std::string_view forme) {
    // Only the first forme.size() characters are tested and a longer text passes, so callers
    // settle the length first.
    for (size_t i = 0; i < forme.size(); ++i) {
        if (t[i] == '\0') return false;
        if (forme[i] == 'D' ? !EstChiffrePlaque(t[i]) : !EstLettrePlaque(t[i])) return false;
    }
    return true;
}

void RepareForme(char* t, std::string_view forme) {
    for (size_t i = 0; i < forme.size(); ++i) t[i] = forme[i] == 'D' ? VersChiffre(t[i]) : VersLettre(t[i]);
}

constexpr std::string_view Forme7 = "LLDDDLL";

// Seven characters from debut, when they have the shape, become the text.
bool PrendSiForme7(char* plaque, size_t debut) {
    // Works on a copy so that plaque stays untouched on failure; a window running past the end has
    // a NUL among its seven characters and is refused by the strlen test.
    char sept[8] = {};
    std::memcpy(sept, plaque + debut, 7);
    if (std::strlen(sept) != 7 || !AForme(sept, Forme7)) return false;
    RepareForme(sept, Forme7);
    std::memcpy(plaque, sept, 8);
    return true;
}

} // namespace

bool NormalisePlaque(char* plaque) {
    if (!plaque) return false;
    const size_t n = strnlen(plaque, 10);
    if (n < 7 || n > 9) return false;
    if (n == 7 && AForme(plaque, Forme7)) {
        RepareForme(plaque, Forme7);
        return true;
    }
    // Nine characters are taken as one stray on each side: "1AB123CD2" gives "AB123CD".
    if (n == 9) return PrendSiForme7(plaque, 1);
    // A 7-character text without the shape leaves only 6 after its first.
    if (n == 8 && PrendSiForme7(plaque, 1)) return true;
    // For eight characters the window after the first was tried above; this one drops the last:
    // "AB123CD1" gives "AB123CD".
    return PrendSiForme7(plaque, 0);
}

void CorrigeLecturePlaque(char* plaque) {
    if (!plaque) return;
    struct Formes {
        std::string_view premiere, seconde;
    };
    static constexpr Formes parLongueur[] = {
        {"DLLDD", ""},
        {"DLLLDD", "DDLLDD"},
        {"DDLLLDD", "DDDLLDD"},
        {"DDDLLLDD", "DDDDLLDD"},
        {"DDDDLLLDD", ""},
    };
    const size_t n = strnlen(plaque, 10);
    if (n < 5 || n > 9) return;
    // The second shape is tested on the text the first may have repaired, so it has the last word:
    // "128AB75" becomes "12BAB75" under DDLLLDD, then "128AB75" again under DDDLLDD.
    for (std::string_view forme : {parLongueur[n - 5].premiere, parLongueur[n - 5].seconde})
        if (!forme.empty() && AForme(plaque, forme)) RepareForme(plaque, forme);
}

int32_t CaracteresCommuns(std::string_view a, std::string_view b) {
    int32_t compte = 0;
    size_t debut = 0;
    // Each match moves the search past it, so the arguments are not interchangeable: "AB12" in
    // "B12A" counts 1, as A is found last, while "B12A" in "AB12" counts 3.
    for (char c : a) {
        const size_t p = b.find(c, debut);
        if (p == std::string_view::npos) continue;
        ++compte;
        debut = p + 1;
    }
    return compte;
}

bool ComparePlaques(std::string_view reference, std::string_view candidat, uint8_t souple, int32_t minimum) {
    if (candidat.empty() || reference == candidat) return true;
    auto forme = [](std::string_view t) {
        std::string f(t.substr(0, 100));
        for (char& c : f) c = ConfusionsEnLettres(c);
        return f;
    };
    // Both sides are reduced alike: "A8123CD" and "AB123CD" both become "AB1Z3CD". The fuzzy count
    // below works on these forms too.
    const std::string r = forme(reference);
    const std::string c = forme(candidat);
    if (c.find(r) != std::string::npos || r.find(c) != std::string::npos) return true;
    return souple != 0 && CaracteresCommuns(r, c) >= minimum;
}

bool ChercheListePlaques(std::string_view plaque, int32_t camera, uint8_t souple, int32_t minimum, int32_t* code) {
    // ComparePlaques accepts an empty candidate, so without this test the first record listing the
    // camera would match.
    if (plaque.empty()) return false;
    LecteurFiches lecteur(CheminDonnees(FichePlaque::NomFichier), FichePlaque::Taille);
    FichePlaque f;
    while (lecteur.Suivante(f.octets)) {
        const int32_t nb = CompteBorne(f.NbCamerasPlaque(), 10);
        for (int32_t i = 0; i < nb; ++i) {
            if (f.CamerasPlaque(i) != camera || !ComparePlaques(f.NumeroPlaque(), plaque, souple, minimum)) continue;
            if (code) *code = f.CodeRelaisPlaque();
            return true;
        }
    }
    return false;
}

void TrameImpulsionRelais(uint16_t code, uint8_t trame[5]) {
    trame[0] = 0x23;
    trame[1] = 0x08;
    trame[2] = static_cast<uint8_t>(code >> 8);
    trame[3] = static_cast<uint8_t>(code);
    trame[4] = 0x24;
}

void ImpulsionRelais(const char* adresse, int32_t port, uint16_t code) {
    int a = 0, b = 0, c = 0, d = 0;
    if (!adresse || port < 1 || std::sscanf(adresse, "%d.%d.%d.%d", &a, &b, &c, &d) != 4) return;
    // 300 becomes 44; text after the fourth number has been ignored by sscanf.
    const std::string cible =
        plat::Format("%d.%d.%d.%d", a & 0xFF, b & 0xFF, c & 0xFF, d & 0xFF); // each taken modulo 256
    uint8_t trame[5];
    TrameImpulsionRelais(code, trame);
    plat::UdpSocket s;
    s.SendTo(cible, port, trame, sizeof trame);
}

int32_t FractionTaille(int32_t taille, int32_t code) {
    switch (code) {
    case 0: return taille;
    // The product is 64-bit, as three times a size above 715,827,882 overflows 32 bits.
    case 1: return static_cast<int32_t>(static_cast<int64_t>(taille) * 3 / 4);
    case 2: return taille / 2;
    case 3: return taille / 3;
    case 4: return taille / 4;
    default: return taille / 5;
    }
}

int32_t JpegVersBmp(const uint8_t* jpeg, int32_t lg, uint8_t* bmp, int32_t* tailleBmp, int32_t capacite,
                    int32_t* hauteur, int32_t* largeur, int32_t code) {
    const int32_t diviseur = (code == 2 || code == 4 || code == 8) ? code : 1;
    int32_t taille = 0, h = 0, w = 0;
    const int32_t r = DecodeJpegBmp(jpeg, lg, diviseur, bmp, capacite, &taille, &w, &h);
    // A picture too large for the buffer is handled by the decoder with size 0.
    const bool bon = r == 0 && taille > 0;
    // The size is set on failure too, but hauteur and largeur then keep their old values, so the
    // result must be tested before they are used.
    if (tailleBmp) *tailleBmp = bon ? taille : 0;
    if (bon && hauteur) *hauteur = h;
    if (bon && largeur) *largeur = w;
    return bon ? 0 : -1;
}

int32_t BmpVersJpegPlaque(const uint8_t* bmp, int32_t lg, uint8_t* jpeg, int32_t* lgJpeg, int32_t capacite,
                          int32_t hauteur, int32_t largeur) {
    if (lgJpeg) *lgJpeg = 0;
    // The header must describe the picture the caller means.
    if (!bmp || lg < TailleEnteteBmp || static_cast<int32_t>(LitLe32(bmp + 18)) != largeur ||
        static_cast<int32_t>(LitLe32(bmp + 22)) != hauteur)
        return -1;
    return EncodeJpegBmp(bmp, lg, 60, jpeg, lgJpeg, capacite);
}

int32_t ExtraitZoneJpeg(uint8_t* buffer, int32_t lg, int32_t x, int32_t y, int32_t* nouvelleLg, int32_t hauteurZone,
                        int32_t largeurZone) {
    // Set first, so that each early return reports the length of the untouched JPEG.
    if (nouvelleLg) *nouvelleLg = lg;
    std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[TailleTravailPlaque]);
    std::unique_ptr<uint8_t[]> zone(new (std::nothrow) uint8_t[TailleTravailPlaque]);
    if (!image || !zone) return -1;
    int32_t taille = 0, h = 0, w = 0;
    if (JpegVersBmp(buffer, lg, image.get(), &taille, TailleTravailPlaque, &h, &w, 0) != 0) return -2;
    // Also keeps the upper bounds given to borne at zero or more.
    if (hauteurZone < 1 || largeurZone < 1 || h < hauteurZone || w < largeurZone) return 0;
    // With h = 480, a zone 100 high and y = 50, bas is 330; y = 450 gives -70, moved to 0, which
    // is the lowest 100 rows.
    auto borne = [](int32_t v, int32_t max) { return v < 0 ? 0 : v > max ? max : v; };
    // Rows are stored bottom-up: the crop's first stored row is its bottom one.
    const int32_t bas = borne(h - hauteurZone - y, h - hauteurZone);
    const int32_t gauche = borne(x, w - largeurZone);
    const int32_t pasSource = LongueurLigneBmp(w);
    const int32_t pasZone = LongueurLigneBmp(largeurZone);
    PrepareEnteteBmp(zone.get(), hauteurZone, largeurZone);
    for (int32_t j = 0; j < hauteurZone; ++j) {
        uint8_t* cible = zone.get() + TailleEnteteBmp + static_cast<size_t>(j) * pasZone;
        std::memcpy(cible, image.get() + TailleEnteteBmp + static_cast<size_t>(bas + j) * pasSource + gauche * 3,
                    static_cast<size_t>(largeurZone) * 3);
        // The new above leaves zone uninitialised, so the row padding is cleared here.
        std::memset(cible + largeurZone * 3, 0, static_cast<size_t>(pasZone - largeurZone * 3));
    }
    int32_t lgJpeg = 0;
    const int32_t tailleZone = TailleEnteteBmp + pasZone * hauteurZone;
    // The source is already decoded, so buffer can be written over; its capacity is the old length
    // lg, and a crop that does not fit leaves the reported length at lg.
    if (BmpVersJpegPlaque(zone.get(), tailleZone, buffer, &lgJpeg, lg, hauteurZone, largeurZone) == 0 && lgJpeg > 0 &&
        lgJpeg <= lg && nouvelleLg)
        *nouvelleLg = lgJpeg;
    return 0;
}

std::string RequetePlaque(int64_t maintenantSecondes, std::string_view chemin) {
    std::string brouille(chemin.substr(0, std::min<size_t>(chemin.find('\0'), 100)));
    // The addition wraps modulo 256: 'A' (0x41) becomes 'R' (0x52).
    for (char& c : brouille) c = static_cast<char>(static_cast<uint8_t>(c) + CleCheminPlaque);
    return plat::Format("#%d#", static_cast<int>(maintenantSecondes / 7)) + brouille + "#";
}

bool LitReponsePlaque(std::string_view reponse, char (&plaque)[21]) {
    plaque[0] = '\0';
    reponse = reponse.substr(0, std::min<size_t>(reponse.find('\0'), 100));
    if (reponse.empty()) return false;
    const std::string_view reste = reponse.substr(1);
    const size_t s1 = reste.find('#');
    if (s1 == std::string_view::npos) return false;
    const std::string_view statut = reste.substr(0, std::min<size_t>(s1, 20));
    // Read as a decimal number up to its first non-digit.
    int32_t valeur = 0;
    // An empty status reads 0, while "01" and "1x" read 1; stopping above 1000 keeps valeur from
    // overflowing on 20 digits.
    for (char c : statut) {
        if (c < '0' || c > '9') break;
        valeur = valeur * 10 + (c - '0');
        if (valeur > 1000) break;
    }
    if (valeur != 1) return false;
    // The closing "#" is required: "#1#AB123CD#" gives "AB123CD", "#1#AB123CD" gives false, and
    // "#1##" gives true with an empty plate.
    const std::string_view apres = reste.substr(s1 + 1);
    const size_t s2 = apres.find('#');
    if (s2 == std::string_view::npos) return false;
    plat::CopyText(plaque, apres.substr(0, std::min<size_t>(s2, 20)));
    return true;
}
