/*
 * Digests bytes fed in pieces. Md5Init must come first; Md5Ajoute then counts the bits, runs
 * Md5Transforme on each full 64-byte block and parks the rest in Bloc; Md5Termine pads through the
 * same Md5Ajoute and writes out Etat. The padding is mixed into the context, so a new digest
 * starts with Md5Init again.
 */
#include "U_Md5.h"

#include <cstdio>
#include <cstring>

namespace {

// c must stay within 1 to 31, as a shift by 32 is undefined; the amounts in S run from 4 to 23.
inline uint32_t Rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

const uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

const int S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,
                   14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                   4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

} // namespace

void Md5Init(ContexteMd5* ctx) {
    ctx->NombreBits[0] = ctx->NombreBits[1] = 0;
    ctx->Etat[0] = 0x67452301;
    ctx->Etat[1] = 0xefcdab89;
    ctx->Etat[2] = 0x98badcfe;
    ctx->Etat[3] = 0x10325476;
    std::memset(ctx->Bloc, 0, sizeof ctx->Bloc);
}

void Md5Transforme(ContexteMd5* ctx, const uint8_t bloc[64]) {
    uint32_t m[16];
    // Words are built low byte first, so the result does not depend on the host's byte order and
    // bloc needs no alignment.
    for (int i = 0; i < 16; ++i)
        m[i] = uint32_t(bloc[4 * i]) | (uint32_t(bloc[4 * i + 1]) << 8) | (uint32_t(bloc[4 * i + 2]) << 16) |
               (uint32_t(bloc[4 * i + 3]) << 24);
    uint32_t a = ctx->Etat[0], b = ctx->Etat[1], c = ctx->Etat[2], d = ctx->Etat[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        // g picks the message word of the step; each group of 16 steps uses every word once, in
        // its own order: i = 16, 17, 18 read words 1, 6, 11.
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        uint32_t tmp = d;
        d = c;
        c = b;
        b = b + Rotl(a + f + K[i] + m[g], S[i]);
        a = tmp;
    }
    ctx->Etat[0] += a;
    ctx->Etat[1] += b;
    ctx->Etat[2] += c;
    ctx->Etat[3] += d;
}

void Md5Ajoute(ContexteMd5* ctx, const uint8_t* octets, int32_t longueur) {
    if (longueur <= 0) return;
    uint32_t len = static_cast<uint32_t>(longueur);
    uint32_t dejaDansBloc = (ctx->NombreBits[0] >> 3) & 63;
    uint32_t ancien = ctx->NombreBits[0];
    // The shift drops the top three bits of len, which len >> 29 adds to the high word; a low word
    // smaller than before means a carry.
    ctx->NombreBits[0] += len << 3;
    if (ctx->NombreBits[0] < ancien) ctx->NombreBits[1]++;
    ctx->NombreBits[1] += len >> 29;
    uint32_t i = 0;
    if (dejaDansBloc) {
        uint32_t place = 64 - dejaDansBloc;
        if (len < place) {
            std::memcpy(ctx->Bloc + dejaDansBloc, octets, len);
            return;
        }
        std::memcpy(ctx->Bloc + dejaDansBloc, octets, place);
        Md5Transforme(ctx, ctx->Bloc);
        i = place;
    }
    for (; i + 64 <= len; i += 64) Md5Transforme(ctx, octets + i);
    std::memcpy(ctx->Bloc, octets + i, len - i);
}

void Md5Termine(ContexteMd5* ctx, uint8_t sortie[16]) {
    // The length is saved before padding, because Md5Ajoute counts the padding too.
    uint8_t compte[8];
    for (int w = 0; w < 2; ++w)
        for (int k = 0; k < 4; ++k) compte[4 * w + k] = static_cast<uint8_t>(ctx->NombreBits[w] >> (8 * k));
    uint32_t octetsVus = (ctx->NombreBits[0] >> 3) & 63;
    // Fills up to byte 56 of a block, leaving 8 for the count: 3 bytes seen give 53, 55 give 1, 56
    // give 64 and so run into a further block.
    uint32_t bourrage = ((55 - octetsVus) & 63) + 1;
    uint8_t pad[64] = {0x80};
    Md5Ajoute(ctx, pad, static_cast<int32_t>(bourrage));
    Md5Ajoute(ctx, compte, 8);
    for (int w = 0; w < 4; ++w)
        for (int k = 0; k < 4; ++k) sortie[4 * w + k] = static_cast<uint8_t>(ctx->Etat[w] >> (8 * k));
}

std::string Md5Hex(const std::string& texte) {
    ContexteMd5 ctx;
    Md5Init(&ctx);
    Md5Ajoute(&ctx, reinterpret_cast<const uint8_t*>(texte.data()), static_cast<int32_t>(texte.size()));
    uint8_t d[16];
    Md5Termine(&ctx, d);
    char hex[33];
    // Each call also writes a NUL that the next one overwrites; the last lands in hex[32].
    for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", d[i]);
    return std::string(hex, 32);
}
