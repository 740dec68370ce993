// The simplified analysis' cutter: pictures are cut out of the held stream
// bytes by their start codes, without decoding anything.
#include "U_Th_ana_simplifiee.h"

#include <cstring>

namespace {

// Size of the start code at p (4 or 3), 0 when none begins there. A
// three-byte code followed by the maker's "H264" marker starts no unit.
int CodeDebut(const uint8_t* o, int32_t p, int32_t n) {
    if (p + 4 <= n && o[p] == 0 && o[p + 1] == 0 && o[p + 2] == 0 && o[p + 3] == 1) return 4;
    if (p + 3 <= n && o[p] == 0 && o[p + 1] == 0 && o[p + 2] == 1) {
        if (p + 7 <= n && std::memcmp(o + p + 3, "H264", 4) == 0) return 0;
        return 3;
    }
    return 0;
}

bool EstSps(uint8_t entete) { return (entete & 0x0F) == 7; }

// A unit starting at p with a code of that size is complete when another
// start code begins at least d bytes after p, below n - 4.
bool Complete(const uint8_t* o, int32_t p, int taille, int32_t n) {
    const int32_t d = EstSps(o[p + taille]) ? 400 : 4;
    for (int32_t q = p + d; q < n - 4; ++q) {
        if (o[q] != 0 || o[q + 1] != 0) continue;
        if (o[q + 2] == 1) return true;
        if (taille == 4 && o[q + 2] == 0 && o[q + 3] == 1) return true;
    }
    return false;
}

int32_t Cherche(const uint8_t* o, int32_t n, bool spsSeulement) {
    if (!o) return -1;
    for (int32_t p = 0; p < n - 8; ++p) {
        const int t = CodeDebut(o, p, n);
        if (!t) continue;
        if (spsSeulement && !EstSps(o[p + t])) continue;
        if (Complete(o, p, t, n)) return p;
    }
    return -1;
}

} // namespace

int32_t Th_ana_simplifiee::ChercheImageReference(const uint8_t* o, int32_t n) { return Cherche(o, n, true); }

bool Th_ana_simplifiee::CommenceParSps(const uint8_t* o) { return EstSps(o[4]) || EstSps(o[3]); }

int32_t Th_ana_simplifiee::ChercheImageSuivante(const uint8_t* o, int32_t n) { return Cherche(o, n, false); }

int32_t Th_ana_simplifiee::LongueurImage(const uint8_t* o, int32_t n) {
    if (!o || n <= 100) return -1;
    const int32_t debut = CommenceParSps(o) ? 100 : 10;
    const int32_t p = ChercheImageSuivante(o + debut, n - debut);
    return p < 0 ? -1 : debut + p;
}
