/*
 * Converts 16-bit samples to and from mu-law bytes; the buffer functions loop over the
 * single-sample ones, and the gain function decodes, scales and re-encodes.
 */
#include "U_G711.h"

namespace {
const int kBase[8] = {0, 132, 396, 924, 1980, 4092, 8316, 16764};
constexpr int kBias = 132;
constexpr int kClip = 32635;
} // namespace

uint8_t EncodeUnUlaw(int16_t s) {
    int sign = s < 0 ? 0x80 : 0;
    int mag = s < 0 ? -static_cast<int>(s) : s;
    if (mag > kClip) mag = kClip;
    // The bias ensures a set bit at 7 or above for the search below: 1000 becomes 1132, exponent
    // 3, mantissa 1, byte 0xCE, which decodes to 988.
    mag += kBias;
    int exponent = 7;
    for (int v = mag >> 7; exponent > 0 && !(v & (1 << exponent)); --exponent) {
    }
    int mantissa = (mag >> (exponent + 3)) & 0x0F;
    uint8_t code = static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
    // Samples of -31612 and below would give 0; 0x02 decodes to -30076.
    return code == 0 ? 0x02 : code; // zero-code suppression
}

int16_t DecodeUnUlaw(uint8_t u) {
    int v = static_cast<uint8_t>(~u);
    int sign = v & 0x80;
    int exponent = (v >> 4) & 7;
    int mantissa = v & 0x0F;
    int mag = kBase[exponent] + (mantissa << (exponent + 3));
    return static_cast<int16_t>(sign ? -mag : mag);
}

void EncodeUlaw(const int16_t* e, uint8_t* o, int32_t n) {
    for (int32_t i = 0; i < n; ++i) o[i] = EncodeUnUlaw(e[i]);
}

int32_t DecodeUlaw(const uint8_t* o, int16_t* e, int32_t n) {
    for (int32_t i = 0; i < n; ++i) e[i] = DecodeUnUlaw(o[i]);
    return n;
}

uint8_t AppliqueGainUlaw(int32_t gainSon, uint8_t octet) {
    int64_t s = DecodeUnUlaw(octet);
    // Widened before the addition so the largest gain cannot overflow; -1 gives silence.
    int64_t g = static_cast<int64_t>(gainSon) + 1;
    int64_t a = s * g;
    if ((a < 0 ? -a : a) < 32630) s = a;
    else s = s > 0 ? 32630 : -32630;
    return EncodeUnUlaw(static_cast<int16_t>(s));
}
