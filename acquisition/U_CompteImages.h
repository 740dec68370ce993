#pragma once
// Picture counting in camera streams, shared by the frame store (pictures
// received in the minute) and the minute writer (pictures in the file).
#include <cstdint>

// MPEG-4 Visual: one picture per video object plane start code 00 00 01 B6.
int32_t CompteImagesMpeg4(const uint8_t* d, int32_t n);
// H.264 Annex B: one picture per slice that starts a picture (units of type 1
// or 5 whose first macroblock is 0: the first bit of the slice header set).
int32_t CompteImagesH264(const uint8_t* d, int32_t n);
// JPEG: one picture per start marker FF D8.
int32_t CompteImagesJpeg(const uint8_t* d, int32_t n);

// Counts the pictures of a stream that arrives in blocks of any size: a
// marker cut between two blocks counts once, in the block that completes it.
class CompteurImages {
public:
    // Starts again for a stream of that codec (0 MPEG-4, 1 JPEG, 2 H.264).
    void Raz(int32_t codec);
    int32_t Ajoute(const uint8_t* d, int32_t n);

private:
    int32_t Compte(const uint8_t* d, int32_t n) const;
    int32_t Longueur() const; // bytes a marker needs to be recognised
    int32_t codec_ = -1;
    uint8_t reste_[4] = {};
    int32_t lgReste_ = 0;
};
