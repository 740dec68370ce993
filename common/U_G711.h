#pragma once
// ITU-T G.711 mu-law on signed 16-bit samples (bias 132, clip 32,635).
#include <cstdint>

void EncodeUlaw(const int16_t* echantillons, uint8_t* octets, int32_t nombre);
int32_t DecodeUlaw(const uint8_t* octets, int16_t* echantillons, int32_t nombre);
uint8_t EncodeUnUlaw(int16_t echantillon);
int16_t DecodeUnUlaw(uint8_t octet);
// Amplifies one mu-law sample by gainSon + 1, clamping at +/-32,630.
uint8_t AppliqueGainUlaw(int32_t gainSon, uint8_t octet);
