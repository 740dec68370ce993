#include "U_CompteImages.h"

#include <cstring>

int32_t CompteImagesMpeg4(const uint8_t* d, int32_t n) {
    int32_t images = 0;
    for (int32_t i = 0; i <= n - 5;) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0xB6) {
            ++images;
            i += 5;
        } else {
            ++i;
        }
    }
    return images;
}

// Counting every start code would count parameter sets, SEI and each slice
// of a picture cut into several, and the minute header would then give the
// minute several times too many pictures.
int32_t CompteImagesH264(const uint8_t* d, int32_t n) {
    int32_t images = 0;
    for (int32_t i = 0; i <= n - 5;) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            const uint8_t type = d[i + 3] & 0x1F;
            if ((type == 1 || type == 5) && (d[i + 4] & 0x80)) ++images;
            i += 4;
        } else {
            ++i;
        }
    }
    return images;
}

int32_t CompteImagesJpeg(const uint8_t* d, int32_t n) {
    int32_t images = 0;
    for (int32_t i = 0; i <= n - 2;) {
        if (d[i] == 0xFF && d[i + 1] == 0xD8) {
            ++images;
            i += 3;
        } else {
            ++i;
        }
    }
    return images;
}

void CompteurImages::Raz(int32_t codec) {
    codec_ = codec;
    lgReste_ = 0;
}

int32_t CompteurImages::Longueur() const {
    switch (codec_) {
    case 0: return 5;
    case 1: return 2;
    case 2: return 5;
    default: return 0;
    }
}

int32_t CompteurImages::Compte(const uint8_t* d, int32_t n) const {
    switch (codec_) {
    case 0: return CompteImagesMpeg4(d, n);
    case 1: return CompteImagesJpeg(d, n);
    case 2: return CompteImagesH264(d, n);
    default: return 0;
    }
}

int32_t CompteurImages::Ajoute(const uint8_t* d, int32_t n) {
    const int32_t k = Longueur();
    if (k == 0 || n <= 0) return 0;
    int32_t images = 0;
    // Markers that begin in the kept tail of the previous block: the tail
    // holds fewer bytes than a marker, so none of them was counted yet.
    uint8_t joint[8];
    const int32_t pris = n < k - 1 ? n : k - 1;
    std::memcpy(joint, reste_, static_cast<size_t>(lgReste_));
    std::memcpy(joint + lgReste_, d, static_cast<size_t>(pris));
    const int32_t lg = lgReste_ + pris;
    for (int32_t p = 0; p < lgReste_; ++p) images += Compte(joint + p, lg - p > k ? k : lg - p);
    images += Compte(d, n);
    // Keep the last bytes, which may still begin a marker.
    if (n >= k - 1) {
        lgReste_ = k - 1;
        std::memcpy(reste_, d + n - lgReste_, static_cast<size_t>(lgReste_));
    } else {
        const int32_t garde = lg < k - 1 ? lg : k - 1;
        std::memmove(reste_, joint + lg - garde, static_cast<size_t>(garde));
        lgReste_ = garde;
    }
    return images;
}
