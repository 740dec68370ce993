#pragma once
// MPEG-4 video (ISO/IEC 14496-2) codec channels, encoder and decoder, on libavcodec.
// Encoder channels: 0..30 for the analysers, 31..61 for the transcoders;
// decoder channels 60 and 61 for playback. The encoder and the decoder have
// separate tables. Every call may come from any thread; calls on one channel
// are serialised, calls on different channels run side by side.
//
// Pictures are ImageBmp pixel rows: bottom-up 24-bit BGR, each row padded to a
// multiple of 4 bytes.
#include <cstdint>

extern "C" {

// Number of channels of each table.
inline constexpr int32_t QORMP4_NB_CANAUX = 128;

// Opens encoder channel `canal` for pictures of largeur x hauteur at `debit`
// bit/s and `cadence` pictures a second (`mode` is accepted and not used).
// An open channel is closed first. 0 = open, -1 = failure.
int32_t QORMP4_ENC_InitEncoderMPEG4(int32_t canal, int32_t largeur, int32_t hauteur, int32_t debit,
                                    int32_t cadence, int32_t mode);

// Re-initialises an open channel: a new bit rate and picture size take effect,
// and the next picture is an intra picture preceded by the stream headers
// (00 00 01 B0 ...), so that a reader can start there. 0 or -1.
int32_t QORMP4_ENC_ReinitMP4(int32_t canal, int32_t debit, int32_t largeur, int32_t hauteur);

// Encodes one picture: `taille` bytes of rows of the channel's size. Writes one
// MPEG-4 picture into `sortie` and answers its byte count; 0 or less = failure
// (wrong size, closed channel, output larger than `capacite`). `option` is
// accepted and not used.
int32_t QORMP4_ENC_EncodeImageMP4(int32_t canal, const uint8_t* pixels, int32_t taille, uint8_t* sortie,
                                  int32_t capacite, int32_t option);

// Closes encoder channel `canal` (nothing when it is not open).
void QORMP4_ENC_Mp4Close(int32_t canal);

// Opens decoder channel `canal` (an open one starts afresh). 0 or -1.
int32_t QORMP4_DEC_Init(int32_t canal);

// Decodes the picture that starts the data: its headers, if any, and one video
// object plane, up to the next start code that begins another picture. That
// start code must be in the data (otherwise the picture may be incomplete:
// -1 with `utilises` 0, read more). On success the picture is written into
// `image` as an ImageBmp (54-byte header and rows) when it fits in the
// capacity passed in *tailleImage; *tailleImage receives the picture's size,
// *utilises the bytes of the picture (also when it could not be decoded),
// *cle 1 for an intra picture, else 0. Answers 0 when a picture was written,
// -1 otherwise. `reserve` is accepted and not used.
int32_t QORMP4_DEC_GetFrame(int32_t canal, const uint8_t* donnees, int32_t longueur, uint8_t* image,
                            int32_t* tailleImage, int32_t reserve, int32_t* utilises, int32_t* cle,
                            int32_t* largeur, int32_t* hauteur);

// Closes decoder channel `canal`.
void QORMP4_DEC_Termine(int32_t canal);

}
