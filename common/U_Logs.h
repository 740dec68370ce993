#pragma once
// Plain text logs for tracing. Each writes only while its switch is on; the
// switches are off at start and nothing in the suite turns them on.
#include "platform/Files.h"

#include <atomic>
#include <cstdint>
#include <string>

extern std::atomic<uint8_t> LogNomActif;
extern std::atomic<uint8_t> LogEnregistreurActif;
extern std::atomic<uint8_t> LogCaisseActif;

// "dd/mm/yyyy hh:nn:ss", a blank, texte and CR LF, appended to
// "<name>.log" in the program folder under the journal lock. The file name
// is the first 20 characters of nom made safe: "/", "\", control characters
// and a leading "." become "_". Above 15,000,000 bytes the log keeps its
// last 10,000,000. The line is dropped when the journal lock cannot be had.
void EcritLogNom(const char* texte, const char* nom);

// The same line in "vuestore.log" of the program folder; above 1,500,000
// bytes it keeps its last 1,000,000.
void EcritLogEnregistreur(const char* texte);

// "<indice>: dd/mm/yyyy hh:nn:ss ", exactly longueur raw bytes of a
// point-of-sale frame and CR LF, appended to "caisse.log" of the data
// folder (no lock); above 1,500,000 bytes it keeps its last 1,000,000.
void EcritLogCaisse(const char* donnees, int32_t longueur, int32_t indice);

// The shared rotation of the suite's thread logs: appends the line as it is
// to chemin (created when missing); when the file then passes 1,500,000
// bytes, its last 1,000,000 are copied through temporaire, which takes its
// name. A file that cannot be opened loses the line: false then.
bool AjouteLogTournant(const char* chemin, const char* temporaire, const std::string& ligne);
// The same through a file its writer keeps open between lines (a thread
// that logs at every turn); the rotation then opens it again.
void AjouteLogTournant(plat::AppendFile& fichier, const char* chemin, const char* temporaire, const std::string& ligne);
// The same with "dd/mm/yyyy hh:nn:ss", a blank, texte and CR LF as its line,
// always (no switch and no lock: each line is one append); false when the
// line could not be appended.
bool EcritLogTournant(const char* chemin, const char* temporaire, const char* texte);
// The same through a file its writer keeps open between lines.
void EcritLogTournant(plat::AppendFile& fichier, const char* chemin, const char* temporaire, const char* texte);
// The deletion log of the periodic films of one stream: the line above,
// always written, in "AVI<indice>.log" of the program folder; above
// 1,500,000 bytes it keeps its last 1,000,000.
void EcritLogAvi(const char* texte, int32_t indice);
