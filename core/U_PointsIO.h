#pragma once
// Names of the input and output points of every I/O device, read once when
// the main window is made: from the device's point-name file
// "<device name>.csv" of the data folder when it has one, else
// "<device> (e<n>)" / "<device> (s<n>)".
#include <cstdint>

inline constexpr int NbMaxPointsIO = 1000;

struct TableNomsPoints {
    char Noms[NbMaxPointsIO][21] = {};
    int32_t Nombre = 0;
};
struct TableNomsSorties : TableNomsPoints {
    int32_t NumeroPoint[NbMaxPointsIO] = {};   // 1-based
    int32_t IdPeripherique[NbMaxPointsIO] = {};
};

extern TableNomsPoints NomsEntrees;
extern TableNomsSorties NomsSorties;

// Fills both tables from "peripheriques_v2.dat" (empty when it is missing).
void ChargeNomsPointsIO();
// The name of one point into Nom (at least 51 bytes).
void LitNomPointIO(const char* NomPeripherique, bool Entree, int32_t Numero, char* Nom, int TailleNom);
