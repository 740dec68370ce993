#pragma once
// Motion-analysis engine. Each channel holds the previous picture of one
// picture stream; a new picture is compared with it: luma difference above a
// threshold taken from the sensitivity (1 most sensitive .. 100), 8 x 8 block
// activity, 8-connected groups of active blocks, the ten largest first.
// Positions are pixels with the origin at the top-left corner of the picture,
// x along the width, y downward. Deterministic; calls on one channel are
// serialised, different channels run side by side.
#include <cstdint>

extern "C" {

// Channels 0..255: the analysers use 0..119, the plate readers 200 and up.
inline constexpr int32_t QORVIDEO_NB_CANAUX = 256;

// Sets channel `canal` up for pictures of that size (an earlier set-up and its
// previous picture are dropped). 0 or -1.
int32_t QORVIDEO_InitVideo(int32_t canal, int32_t hauteur, int32_t largeur);

// Releases the channel's set-up. 0, or -1 for a channel number out of range.
int32_t QORVIDEO_ResetVideo(int32_t canal);

// Analyses one ImageBmp (54-byte header slot, bottom-up BGR rows padded to 4
// bytes) of the channel's size: `taille` must be 54 + its rows. Answers 0 when
// the picture was analysed, -1 on failure (unknown or unset channel, wrong
// size); the first picture of a set-up only becomes the reference. *nb
// receives the number of moving objects (at most 10; 0 on failure), x and y
// their centres. `parametre` is the smallest object kept, in moving pixels.
// With `drapeau` 1 the picture's pixels are replaced by the motion mask:
// 255 in the three bytes of pixels of active blocks, 0 elsewhere. *sortie
// (when not null) receives the object count too.
int32_t QORVIDEO_NouvelleImage(int32_t canal, int32_t sensibilite, uint8_t* image, int32_t taille, int32_t* nb,
                               int32_t x[10], int32_t y[10], uint8_t drapeau, int32_t parametre, int32_t* sortie);

// As QORVIDEO_NouvelleImage; also fills largeurs and hauteurs with the size of
// each object's box and clears reserve.
int32_t QORVIDEO_NouvelleImage_PLUS(int32_t canal, int32_t sensibilite, uint8_t* image, int32_t taille,
                                    int32_t* nb, int32_t x[10], int32_t y[10], uint8_t drapeau, int32_t parametre,
                                    int32_t* sortie, int32_t reserve[20], int32_t largeurs[10],
                                    int32_t hauteurs[10]);

}
