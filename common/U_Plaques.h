#pragma once
// What the plate readers and the plate statistics share: the repair of a
// plate text read by an engine (letters read as digits and the reverse), the
// tolerant comparison of two plates, the known-plates list and its relay
// pulse, the size fractions of the plate zones, and the plate readers'
// picture conversions. No state is kept between calls: any thread may call.
#include <cstdint>
#include <string>
#include <string_view>

// Character classes of plate texts (upper-case ASCII only).
bool EstChiffrePlaque(char c); // 0-9, and B, D, Q, often read for 8 and 0
bool EstLettrePlaque(char c);  // A-Z, and 0, 8, often read for D and B
char VersChiffre(char c);      // B -> 8, D and Q -> 0
char VersLettre(char c);       // 0 -> D, 8 -> B
// The form two plates are compared in: the usual confusions all become letters.
char ConfusionsEnLettres(char c);

// The usual two letters, three digits, two letters shape, taken from a text
// of 7 to 9 characters (a stray character before or after the plate is
// dropped), each position then repaired to its class. plaque holds a
// NUL-terminated text in at least 21 bytes. False (text unchanged) when no
// such shape is found.
bool NormalisePlaque(char* plaque);
// Repairs a 5- to 9-character text that has one of the older numeric shapes
// (digits, then two or three letters, then two digits); other texts stay.
void CorrigeLecturePlaque(char* plaque);

// How many characters of a are found in b in the same order.
int32_t CaracteresCommuns(std::string_view a, std::string_view b);
// Whether a candidate plate matches a reference plate. Deliberately lax, as
// the product has it: an empty candidate matches; so does one form found
// inside the other (an empty reference matches every candidate); with the
// fuzzy flag, enough characters in common.
bool ComparePlaques(std::string_view reference, std::string_view candidat, uint8_t souple, int32_t minimum);

// Looks the plate up in the known-plates list of the data folder, read anew
// at every call: true when a record lists the camera and its plate matches
// (ComparePlaques with the record as reference); code then receives the
// first such record's relay code.
bool ChercheListePlaques(std::string_view plaque, int32_t camera, uint8_t souple, int32_t minimum, int32_t* code);

// The 5-byte relay pulse for a relay code: 23 08 hi lo 24.
void TrameImpulsionRelais(uint16_t code, uint8_t trame[5]);
// Sends the pulse as one UDP datagram to a dotted IPv4 address; nothing is
// sent for an address that does not read as four numbers or a port below 1.
void ImpulsionRelais(const char* adresse, int32_t port, uint16_t code);

// A fraction of a size by code: 0 whole, 1 three quarters, 2 half, 3 third,
// 4 quarter, any other a fifth (truncated toward zero).
int32_t FractionTaille(int32_t taille, int32_t code);

// Size of the work buffers of a crop: a 4096 x 1280 picture with its header.
inline constexpr int32_t TailleTravailPlaque = 15728694;

// JPEG to the BMP exchange form (grey-scale pictures come out as BGR too),
// at 1/2, 1/4 or 1/8 for codes 2, 4 and 8, full size otherwise. 0, or -1
// (size 0) when the picture does not decode or does not fit in capacite.
int32_t JpegVersBmp(const uint8_t* jpeg, int32_t lg, uint8_t* bmp, int32_t* tailleBmp, int32_t capacite,
                    int32_t* hauteur, int32_t* largeur, int32_t code);
// A BMP (of the given size) to a JPEG of quality 60. lgJpeg receives the
// JPEG's length; the bytes are copied only when it is at most capacite.
int32_t BmpVersJpegPlaque(const uint8_t* bmp, int32_t lg, uint8_t* jpeg, int32_t* lgJpeg, int32_t capacite,
                          int32_t hauteur, int32_t largeur);
// Replaces the JPEG in buffer by its crop of hauteurZone x largeurZone at
// (x, y) from the top left, moved back inside the picture when it reaches
// past an edge, when the cropped JPEG fits where the picture was; otherwise
// the buffer stays. 0 when the buffer holds a usable picture, -1 without
// work memory, -2 when the picture does not decode.
int32_t ExtraitZoneJpeg(uint8_t* buffer, int32_t lg, int32_t x, int32_t y, int32_t* nouvelleLg, int32_t hauteurZone,
                        int32_t largeurZone);

// Engine request: "#<now / 7>#<path scrambled>#", the path (without its
// extension) cut to 100 characters; the engine takes the constant away.
inline constexpr uint8_t CleCheminPlaque = 0x11;
std::string RequetePlaque(int64_t maintenantSecondes, std::string_view chemin);
// The answer rule: any first character, the status up to the next "#" (at
// most 20 characters, must read 1), the plate up to the following "#" (cut
// to 20). True with the plate; false (plate empty) for anything else.
bool LitReponsePlaque(std::string_view reponse, char (&plaque)[21]);
