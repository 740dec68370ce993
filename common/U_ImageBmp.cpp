#include "U_ImageBmp.h"

#include <cstring>

namespace {
void Ecrit16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Ecrit32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
} // namespace

void PrepareEnteteBmp(uint8_t* t, int32_t hauteur, int32_t largeur) {
    std::memset(t, 0, TailleEnteteBmp);
    t[0] = 'B';
    t[1] = 'M';
    // The file-size field holds the whole picture, padded rows included:
    // image tools refuse a bitmap file whose size field does not match.
    Ecrit32(t + 2, 54u + static_cast<uint32_t>(LongueurLigneBmp(largeur & 0xFFFF)) *
                             (static_cast<uint32_t>(hauteur) & 0xFFFF));
    Ecrit32(t + 10, 54);
    Ecrit32(t + 14, 40);
    Ecrit16(t + 18, static_cast<uint32_t>(largeur) & 0xFFFF);
    Ecrit16(t + 22, static_cast<uint32_t>(hauteur) & 0xFFFF);
    Ecrit16(t + 26, 1);
    Ecrit16(t + 28, 24);
    Ecrit32(t + 34, static_cast<uint32_t>(largeur) * static_cast<uint32_t>(hauteur) * 3u);
    Ecrit32(t + 38, 2835);
    Ecrit32(t + 42, 2835);
}
