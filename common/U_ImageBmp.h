#pragma once
// Picture exchange layout: a 54-byte bitmap header followed by bottom-up
// 24-bit BGR rows (rows padded to 4 bytes by the JPEG decoder).
#include <cstdint>

inline constexpr int TailleEnteteBmp = 54;

// Writes bytes 0..53 of buffer and nothing behind them.
void PrepareEnteteBmp(uint8_t* tampon, int32_t hauteur, int32_t largeur);
// Bytes of one padded row of a 24-bit picture.
inline int32_t LongueurLigneBmp(int32_t largeur) { return (largeur * 3 + 3) & ~3; }
