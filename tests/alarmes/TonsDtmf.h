#pragma once
// Telephone key tones made with the suite's own mu-law coder, for the
// detector's tables and for the phone played in the whole-program test.
#include "common/U_G711.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>

namespace testsupport {

inline int FrequenceLigne(char touche, bool colonne) {
    static const char* clavier = "123A456B789C*0#D";
    static constexpr int lignes[4] = {697, 770, 852, 941}, colonnes[4] = {1209, 1336, 1477, 1633};
    for (int i = 0; i < 16; ++i)
        if (clavier[i] == touche) return colonne ? colonnes[i % 4] : lignes[i / 4];
    return 0;
}

// Samples at 8 kHz of two sines (amplitudes a1, a2; 0 Hz is silence) with
// uniform noise of the given peak, coded to mu-law.
inline std::string TonUlaw(int f1, int f2, int millisecondes, double a1 = 8000, double a2 = 8000, int bruit = 0,
                           unsigned graine = 1) {
    std::mt19937 alea(graine);
    std::uniform_int_distribution<int> b(-bruit, bruit);
    std::string r;
    const int n = millisecondes * 8;
    for (int i = 0; i < n; ++i) {
        const double t = i / 8000.0;
        double s = 0;
        if (f1) s += a1 * std::sin(2 * std::numbers::pi * f1 * t);
        if (f2) s += a2 * std::sin(2 * std::numbers::pi * f2 * t);
        if (bruit) s += b(alea);
        r += static_cast<char>(EncodeUnUlaw(static_cast<int16_t>(std::lround(s))));
    }
    return r;
}

inline std::string ToucheUlaw(char touche, int millisecondes, int bruit = 0) {
    return TonUlaw(FrequenceLigne(touche, false), FrequenceLigne(touche, true), millisecondes, 8000, 8000, bruit);
}

} // namespace testsupport
