/*
 * Turns bytes into printable text and Base64 text back into bytes, using nothing but the buffer
 * the caller hands in. The text overload of EncodeTexte only measures its string and passes it to
 * the byte overload, which picks the uuencode or the Base64 branch by mode. DecodeBase64 works
 * alone and overwrites its input. No state is kept between calls.
 */
#include "U_Base64.h"

#include <cstring>

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Six bits become one character: 1 gives '!' (33) and 63 gives '_' (95). Zero would be a blank, so
// the backquote is used instead.
char UuChar(unsigned v) { return v == 0 ? '`' : static_cast<char>(32 + v); }
} // namespace

char* EncodeTexte(char* tampon, uint8_t mode, const uint8_t* octets, int32_t nombre) {
    std::memset(tampon, 0, TailleTamponEncodage);
    // Checked before anything is written. 3,068 bytes give 4,090 + 4 = 4,094 and pass; 3,069 give
    // 4,096, above 4,095, and leave the cleared buffer as an empty text.
    if (nombre < 0 || nombre * 4 / 3 + 4 > TailleTamponEncodage - 1) return tampon;
    int o = 0;
    if (mode == 0) {
        // Length character: 32 + count, the backquote standing for 0 (count 64 wraps to it too).
        tampon[o++] = static_cast<char>(((nombre - 1) % 64 + 64) % 64 + 33);
        // A last group of one or two bytes is filled up with zero bytes and still gives four
        // characters; the length character tells how many bytes count.
        for (int i = 0; i < nombre; i += 3) {
            unsigned b0 = octets[i];
            unsigned b1 = i + 1 < nombre ? octets[i + 1] : 0;
            unsigned b2 = i + 2 < nombre ? octets[i + 2] : 0;
            tampon[o++] = UuChar(b0 >> 2);
            tampon[o++] = UuChar(((b0 & 3) << 4) | (b1 >> 4));
            tampon[o++] = UuChar(((b1 & 15) << 2) | (b2 >> 6));
            tampon[o++] = UuChar(b2 & 63);
        }
        // The terminating zero comes from the memset at the start, here and in the Base64 branch.
        return tampon;
    }
    // Modes 1 and 2 (and any other: no caller passes one) are Base64.
    int i = 0;
    for (; i + 2 < nombre; i += 3) {
        unsigned v = (unsigned(octets[i]) << 16) | (unsigned(octets[i + 1]) << 8) | octets[i + 2];
        tampon[o++] = kAlphabet[(v >> 18) & 63];
        tampon[o++] = kAlphabet[(v >> 12) & 63];
        tampon[o++] = kAlphabet[(v >> 6) & 63];
        tampon[o++] = kAlphabet[v & 63];
    }
    // One or two bytes are left: "M" gives "TQ==" and "Ma" gives "TWE=", so the text length stays
    // a multiple of four.
    int reste = nombre - i;
    if (reste > 0) {
        unsigned v = unsigned(octets[i]) << 16;
        if (reste == 2) v |= unsigned(octets[i + 1]) << 8;
        tampon[o++] = kAlphabet[(v >> 18) & 63];
        tampon[o++] = kAlphabet[(v >> 12) & 63];
        tampon[o++] = reste == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        tampon[o++] = '=';
    }
    return tampon;
}

char* EncodeTexte(char* tampon, uint8_t mode, const char* texte) {
    return EncodeTexte(tampon, mode, reinterpret_cast<const uint8_t*>(texte), static_cast<int32_t>(std::strlen(texte)));
}

// Writing in place works because a group never writes more bytes than it has read characters, so
// unread text is not overwritten and the final zero fits.
int32_t DecodeBase64(char* texte) {
    auto* p = reinterpret_cast<unsigned char*>(texte);
    int lecture = 0, ecriture = 0;
    unsigned valeurs[4] = {0, 0, 0, 0};
    // A new group starts only on a printable character; inside a group only
    // "=" or the end of the text stops it.
    auto debutGroupe = [](unsigned char c) { return c > 0x20 && c < 0x80 && c != '='; };
    auto dansGroupe = [](unsigned char c) { return c != 0 && c != '='; };
    while (debutGroupe(p[lecture])) {
        int n = 0;
        while (n < 4 && dansGroupe(p[lecture])) {
            unsigned char c = p[lecture++];
            if (c >= 'A' && c <= 'Z') valeurs[n] = c - 'A';
            else if (c >= 'a' && c <= 'z') valeurs[n] = c - 'a' + 26;
            else if (c >= '0' && c <= '9') valeurs[n] = c - '0' + 52;
            else if (c == '+') valeurs[n] = 62;
            else if (c == '/') valeurs[n] = 63;
            // Any other character keeps its place with the previous group's value.
            ++n;
        }
        p[ecriture++] = static_cast<unsigned char>((valeurs[0] << 2) | (valeurs[1] >> 4));
        // A short group gives fewer bytes: "TWE=" has n = 3 and yields the two bytes of "Ma", then
        // the "=" ends the outer loop.
        if (n >= 3) p[ecriture++] = static_cast<unsigned char>((valeurs[1] << 4) | (valeurs[2] >> 2));
        if (n == 4) p[ecriture++] = static_cast<unsigned char>((valeurs[2] << 6) | valeurs[3]);
    }
    p[ecriture] = 0;
    return ecriture;
}
