#pragma once
// Base64 for HTTP Basic authorisation texts, and the in-place decoder that
// turns SDP parameter sets into bytes.
#include <cstdint>

// Size of an encoding scratch buffer (the stream object's TamponEncodage).
inline constexpr int TailleTamponEncodage = 4096;

// Encodes nombre bytes into tampon (TailleTamponEncodage bytes, cleared
// first) and returns tampon. Mode 1 and 2: Base64 with "=" fill; mode 0: one
// uuencode line without line end. Inputs of 3,069 bytes or more give "".
char* EncodeTexte(char* tampon, uint8_t mode, const uint8_t* octets, int32_t nombre);
char* EncodeTexte(char* tampon, uint8_t mode, const char* texte);

// Decodes the Base64 text in place; writes a zero byte after the bytes and
// returns their count. Stops at "=", a blank, a control byte or any byte of
// 0x80 and above.
int32_t DecodeBase64(char* texte);
