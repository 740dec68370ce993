#pragma once
// Password masking of the users file and the start-up pass that masks the
// passwords a configuration tool wrote in clear.
#include <cstdint>

// Bytes of the password field: 20 characters and a terminator.
inline constexpr int TailleMotDePasse = 21;

// One byte per byte of the password field. It belongs to the users file format:
// every program that reads or writes the file uses this very table, so its
// values never change.
extern const uint8_t TableMasque[TailleMotDePasse];

// source and destination are 21-byte areas and may be the same. Every byte
// is transformed (the bytes behind a short password too); byte 20 is always
// 0 afterwards.
void MasqueMotDePasse(const void* source, void* destination);
// The reverse: destination then holds the clear password as a terminated
// text of at most 20 characters.
void DemasqueMotDePasse(const void* source, void* destination);

// Masks, in "utilisateurs_v1.dat" of the data folder, every record whose
// password is still in clear. Runs once at start, before any reader exists.
// The file is replaced whole and atomically (written beside it as
// "tmp.tmp", flushed, renamed over it), so it is never missing, and it is
// left with mode 0600.
void MigreUtilisateurs();

// Tests only: when set, called between the steps of MigreUtilisateurs with
// the step just done (EtapeMigration...).
enum EtapeMigration : int {
    EtapeTemporaireCree = 1,  // "tmp.tmp" created, still empty
    EtapeTemporaireEcrit = 2, // every record written to it
    EtapeTemporaireSur = 3,   // flushed to disk and closed
    EtapeRemplace = 4,        // renamed over the users file
};
extern void (*ObservateurMigration)(int etape);
