#pragma once
// Fixed values of the protected recordings. An outside viewer that reads
// protected minutes and their descriptors uses the very same values, so
// they never change. They hide the stream and the film password from a
// casual look only; they are no protection against anyone who has them.
#include <cstdint>

inline constexpr uint8_t OctetBrouillage = 0x5B;

inline constexpr uint8_t TableMotDePasseFilm[20] = {0x3A, 0x91, 0x17, 0xC4, 0x6E, 0x28, 0xF3, 0x05, 0xB9, 0x4D,
                                                     0x72, 0xE6, 0x1C, 0xA8, 0x33, 0x8F, 0xD1, 0x64, 0x0B, 0x97};

inline constexpr uint8_t TableNomFilm[30] = {0xC7, 0x12, 0x5E, 0xA3, 0x39, 0xF0, 0x84, 0x2B, 0x6D, 0xBE,
                                             0x07, 0x93, 0x4A, 0xD5, 0x61, 0x1F, 0xAC, 0x38, 0xE2, 0x76,
                                             0x0D, 0x9B, 0x52, 0xC9, 0x24, 0x8E, 0x3F, 0xB1, 0x68, 0xF4};

// Protected periodic films (.qn7): the password's 20 bytes each offset by
// the low byte of an entry of this table, then every byte of the film
// offset by the film constant.
inline constexpr uint32_t TableMotDePasseQn7[20] = {
    0x6B21D94Eu, 0x0C7A3E15u, 0x93F4B2A7u, 0x5E08C63Cu, 0x2D97715Bu, 0xA1C34E82u, 0x47E0BD19u,
    0xF82A6C64u, 0x19B5D3F0u, 0x8C4E07ADu, 0x3370A9C6u, 0xD6195F2Eu, 0x60EB8847u, 0xB4263A9Du,
    0x0F8DC271u, 0x7A52E4B8u, 0xC93F160Au, 0x2E6497D3u, 0x955BA02Fu, 0x41D76E8Cu};
inline constexpr uint8_t OctetFilmQn7 = 0xA7;
