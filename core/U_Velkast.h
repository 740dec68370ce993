#pragma once
// Settings file of the HTTPS front end, "Velkast.ini" in the program folder,
// rewritten at each start. It holds the pass phrase of the front end's key,
// so only its owner may read it (mode 0600). The pass phrase is the
// installation's own: line "PassPhraseVelkast=" of "securite.ini" in the
// data folder, the front end's historical one when the line is missing.
#include <string>

inline constexpr const char* PassPhraseVelkastDefaut = "quetzals";

std::string LitPassPhraseVelkast();
// Writes the file for the given HTTPS port; false when it cannot be written.
bool EcritVelkast(int PortHttps);
