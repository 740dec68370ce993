#pragma once
// The event journal: one dated record a line in "historique.txt" of the data
// folder, kept below TailleHistorique, and a newest-first HTML excerpt
// "histo.txt" in the web folder. The recorder (origin 'E') and the alarm
// dispatcher (origin 'T') write the same files under the journal lock
// (U_Verrous.h: a process calls CreeVerrous() or CreeVerrouJournal() first).
#include "platform/Clock.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

inline constexpr int32_t TailleHistoriqueDefaut = 500000;

// The journal's size limit in bytes; 500,000 until the settings are loaded.
extern std::atomic<int32_t> TailleHistorique;

// The limit in bytes for the settings value in kilobytes: at most 10,000 KB;
// 0 or less gives 500,000 bytes.
int32_t TailleHistoriqueDepuisReglage(int32_t kiloOctets);

// Appends one record: date, Titre, Origine, Texte, "C" (Type 1, camera) or
// "P" (Type 2, device) or nothing, Nom, Detail, each followed by a TAB, then
// CR LF. Texts are cut to 100 characters; control characters become blanks,
// so a text can never forge a record. The record goes out in one append, so
// records of threads and processes never mix; when the journal lock cannot
// be had the record is still appended, but the trim and the excerpt wait for
// a later call. False when the record could not be appended.
bool EcritHistorique(const char* Titre, char Origine, const char* Texte, uint8_t Type, const char* Nom,
                     const char* Detail);

// "dd/mm/yyyy hh:nn:ss" (19 characters and the terminator).
void FormateHorodatage(char (&texte)[20], const plat::LocalTime& t);
