#pragma once
// Protected recordings: the byte shift of the stream bytes of a minute file
// and the 80-byte descriptor (.mdp) beside every protected minute.
//
// Descriptor layout: 13 filler bytes (0..254), the first 20 bytes of the
// film password each offset by the first table, 17 filler bytes, the first
// 30 bytes of the minute name each offset by the second table.
#include <cstddef>
#include <cstdint>

inline constexpr int TailleDescripteurFilm = 80;
inline constexpr int TailleMotDePasseFilm = 20;

// Each of the first Longueur bytes becomes (byte + shift) mod 256, in place.
void BrouilleFlux(uint8_t* Tampon, int32_t Longueur);
// The inverse: (byte - shift) mod 256.
void DebrouilleFlux(uint8_t* Tampon, int32_t Longueur);

// The name part of a path: cut at its last dot, taken from its last
// separator (a slash or a backslash) on, that separator written as a
// backslash, at most LongueurMax characters. For a minute of the tree: a
// backslash then dd-mm-yyyy-hh-mm, the name outside viewers of protected
// minutes read in the descriptor.
void NomDeBase(const char* Chemin, char* Sortie, int32_t LongueurMax);

// Fills the 80 bytes of a descriptor from the password bytes (20 read, as
// stored) and the name (a 100-byte buffer; 30 read).
void ComposeDescripteurFilm(const uint8_t* MotDePasse, const char* Nom, uint8_t* Descripteur);

// Writes "<minute path less its last three characters>mdp". The file holds
// the film password, so only its owner may read it (0600). Nothing is
// written, and nothing reported, when it cannot be created.
void EcritDescripteurFilm(const char* CheminMinute, const uint8_t* MotDePasse);
