#pragma once
// Picture operations of the client sessions: the decoded picture of an
// analyser made into a JPEG, camera JPEGs decoded and reduced, an H.264
// stream cut back to a sequence parameter set. The live sessions use them,
// and so do the one-shot snapshot and playback requests.
#include "U_SessionClient.h"

#include <cstdint>

// The 54-byte header of an ImageBmp (the analysers' header).
void EcritEnteteBmp(uint8_t* Sortie, int32_t Hauteur, int32_t Largeur);

// The target width of a size kind: 240 (2), 320 (3), 640 (4), else 160.
int32_t LargeurCible(int32_t Genre);

// Subsamples an ImageBmp in place by the factor (2, 4, 8 or 16) that brings
// its width nearest above the kind's target width; a picture narrower than
// twice that width is left as it is. The factor goes to FacteurReduction.
// Returns the new length (the given one when unchanged), -1 on failure.
int32_t ReduitBmp(SessionClient& Session, uint8_t* Image, int32_t Lg, int32_t Hauteur, int32_t Largeur,
                  int32_t Genre);

// Decodes the first complete JPEG of Donnees (FF D8 up to the next FF D9)
// into Sortie as an ImageBmp, at the scale the camera's known width calls
// for (full until the first picture taught it). Consomme: the bytes up to
// the end marker. A picture larger than Capacite leaves the length at 0.
// -1 without a complete picture (nothing consumed) or when it cannot be
// decoded.
int32_t DecodeJpeg(SessionClient& Session, const uint8_t* Donnees, int32_t Lg, uint8_t* Sortie, int32_t Capacite,
                   int32_t* LgImage, int32_t* Consomme, int32_t* Largeur, int32_t* Hauteur, int32_t Genre);

// Encodes an ImageBmp (header included) as a JPEG of quality 50 at its own
// size. LgJpeg: the JPEG's length; the bytes are copied only when it fits.
int32_t BmpVersJpeg(const uint8_t* Image, int32_t Lg, uint8_t* Sortie, int32_t* LgJpeg, int32_t Capacite);

// Moves the buffer's bytes from its first sequence parameter set (00 00 01
// and a byte whose low four bits are 7) to its front. Without one the buffer
// is emptied and the result is -1.
int32_t CaleSurSps(uint8_t* Tampon, int32_t& Lg);
