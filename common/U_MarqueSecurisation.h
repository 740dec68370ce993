#pragma once
// "vuestore.sec" of a data folder: one character, "1" once the station was
// secured, "0" once the operator asked for the kiosk reminder no more. As
// long as the file does not exist the recorder reminds the operator at each
// start. The recorder's dialog and the data-folder command write it alike.
#include <cstdint>
#include <string>

inline constexpr const char* NomMarqueSecurisation = "vuestore.sec";

// Writes "1" (secured) or "0" into the marker of the data folder Dossier,
// replacing it whole (a link planted at its place is replaced, never
// followed), readable by its owner only. False when it could not be written.
bool EcritMarqueSecurisationDans(const std::string& Dossier, uint8_t Securise);
