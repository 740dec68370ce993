#pragma once
// H.264 decoder channels (playback channels 60 and 61), on libavcodec, and
// the Annex-B scanners that cut a stream into pictures. Calls on one channel
// are serialised; different channels run side by side.
#include <cstdint>

extern "C" {

inline constexpr int32_t QORH264_NB_CANAUX = 128;

// Opens decoder channel `canal` (an open one starts afresh). 0 or -1.
int32_t QORH264_InitDecodeur(int32_t canal);

// Offset of the first place a decoder can start from, -1 when there is none:
// for H.264 the start of the first picture that carries a sequence parameter
// set or an IDR slice (with the parameter sets and delimiters just before it).
// Recordings of other cameras reach this call too: an MPEG-4 stream gives its
// first visual-object-sequence start or intra picture, a JPEG stream (starting
// with FF D8 FF) gives 0. *etat (when not null) receives the kind found:
// 1 H.264, 2 MPEG-4, 3 JPEG, 0 none.
int32_t QORH264_ChercheImageRef(const uint8_t* donnees, int32_t longueur, int32_t* etat);

// Offset of the first picture start in the data (the start code of the first
// unit of an access unit), -1 when there is none. Data that do not begin with
// a start code are taken as the middle of a picture: the next start counted
// is then the one that follows a picture's slices.
int32_t QORH264_ChercheImage(const uint8_t* donnees, int32_t longueur);

// Decodes the access unit that starts the data, up to the next picture start,
// which must be in the data (otherwise -1 with *utilises 0: read more). The
// capacity of `image` comes in *tailleImage; on success the picture is written
// as an ImageBmp and *tailleImage receives its size. *utilises receives the
// bytes of the access unit, also when no picture came out. Answers 0 when a
// picture was written, -1 otherwise. `reserve` is accepted and not used.
int32_t QORH264_DecodePaquet(int32_t canal, const uint8_t* donnees, int32_t longueur, uint8_t* image,
                             int32_t* tailleImage, int32_t* utilises, int32_t reserve, int32_t* hauteur,
                             int32_t* largeur);

// Closes decoder channel `canal`.
void QORH264_FermeDecodeur(int32_t canal);

}
