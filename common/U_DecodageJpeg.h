#pragma once
// JPEG pictures to and from the ImageBmp layout (54-byte header, bottom-up
// BGR rows padded to 4 bytes), on libjpeg-turbo. Camera pictures are outside
// input: every call bounds what it decodes and never aborts the process.
#include <cstddef>
#include <cstdint>
#include <memory>

// Largest source picture accepted, whatever the scale: a side and an area.
inline constexpr int32_t CoteMaxJpeg = 16384;
inline constexpr int64_t PixelsMaxJpeg = 64LL * 1024 * 1024;

// Scale divisor (1, 2, 4 or 8) of the analysers' decoding for a reduction code
// and the size learned from the first picture (below 1 = not learned yet).
// Code 1 is full size; code 4 takes 1/8 from 2880 pixels wide, 1/4 from 1440,
// 1/2 from 720; every other code takes 1/8 above 1440, 1/4 above 720, 1/2
// above 360.
int32_t DiviseurEchelleJpeg(int8_t code, int32_t hauteurConnue, int32_t largeurConnue);

// Finds one complete picture in a feed: passes over `aPasser` start markers
// (FF D8), then the picture runs from the next start marker to the first end
// marker (FF D9) after it. debut and fin are the offsets of the two markers.
bool ChercheImageJpeg(const uint8_t* flux, int32_t lg, int32_t aPasser, int32_t* debut, int32_t* fin);

// Decodes one JPEG picture at 1/diviseur (1, 2, 4 or 8; the size is rounded up
// to a whole pixel) with the fast settings, into cible as an ImageBmp: header
// and rows. Returns 0 when the picture was handled: taille is 54 + the padded
// rows, or 0 (width and height 0, nothing written) when it does not fit in
// capacite bytes. Returns -1 when the picture cannot be decoded, data lost to
// truncation or corruption included; the rows may then be partly written.
int32_t DecodeJpegBmp(const uint8_t* jpeg, int32_t lg, int32_t diviseur, uint8_t* cible, int32_t capacite,
                      int32_t* taille, int32_t* largeur, int32_t* hauteur);

// One decoding step of an analysis feed: ChercheImageJpeg, then DecodeJpegBmp
// of that picture. consomme is the count of bytes the caller removes from the
// front of the feed: 0 when no complete picture waits (result -1), else up to
// the end marker, the pictures passed over included, also when the picture is
// undecodable (result -1).
int32_t DecodeFluxJpeg(const uint8_t* flux, int32_t lg, int32_t aPasser, int32_t diviseur, uint8_t* cible,
                       int32_t capacite, int32_t* taille, int32_t* consomme, int32_t* largeur, int32_t* hauteur);

// Encodes an ImageBmp (header and rows, its own width and height) as a JPEG of
// the given quality. lgJpeg receives the JPEG's full length; the bytes are
// copied into cible only when that length is at most capacite. 0 or -1.
int32_t EncodeJpegBmp(const uint8_t* image, int32_t lg, int32_t qualite, uint8_t* cible, int32_t* lgJpeg,
                      int32_t capacite);

// The detection thumbnail: EncodeJpegBmp with quality 50.
int32_t EncodeVignetteJpeg(const uint8_t* image, int32_t lg, uint8_t* cible, int32_t* lgJpeg, int32_t capacite);

// Quality of the pictures that are turned or reduced before they are stored:
// close to what cameras send, so that a second generation loses little.
inline constexpr int32_t QualiteJpegRetouche = 85;

// Work zones of the picture operations below, kept by their caller from one
// picture to the next: each grows to the largest picture seen and is never
// given back, so a stream of pictures costs no allocation once warm.
class TravailJpeg {
public:
    enum { Source, Tourne, Sortie, NbZones };
    // The zone, at least taille bytes (its content is kept only when it
    // needs no growth).
    uint8_t* Zone(int zone, size_t taille);
    size_t TailleZone(int zone) const { return tailles_[zone]; }

private:
    std::unique_ptr<uint8_t[]> zones_[NbZones];
    size_t tailles_[NbZones] = {};
};

// Turns one JPEG picture a quarter turn and encodes it again: direction 0
// counter-clockwise, any other clockwise (source column x of row y goes to
// column H-1-y of row x). lgSortie receives the new JPEG's length; its bytes
// are copied into sortie only when that is at most capacite. 0, or -1 when
// the picture cannot be decoded or does not fit (sortie untouched).
int32_t TourneJpegMemoire(uint8_t direction, const uint8_t* jpeg, int32_t lg, uint8_t* sortie, int32_t* lgSortie,
                          int32_t capacite, TravailJpeg& travail);

// Reduces one JPEG picture by 2, 4 or 8 in each direction (scaled decoding,
// then a new encoding). resultat points into the travail's output zone, valid
// until its next use. 0, or -1 for another factor or an undecodable picture.
int32_t RetailleJpegMemoire(const uint8_t* jpeg, int32_t lg, int32_t facteur, TravailJpeg& travail,
                            const uint8_t** resultat, int32_t* lgResultat);
