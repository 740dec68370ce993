#pragma once
// Start-up repair of the minutes a crash left open. A minute's header is
// written when the minute closes; a recorder killed or cut from power while
// a minute is open leaves that minute with the header it had when it opened
// (0 pictures, 0 ms) while its pictures are there. Before a stream's writer
// starts, the recent minutes of its tree with such a header get one computed
// from their content, and their index is brought in line with the content.
//
// Rules (docs/conception.md, "What a crash may lose"):
// - Only a minute whose header says 0 pictures and 0 ms and that holds
//   stream bytes is repaired; a healthy minute is only read. A minute
//   carries that header while it is written, also when its writer continues
//   a minute a start had repaired or closed: a minute cut again is repaired
//   again, however many starts it has seen.
// - Pictures: those that begin in the content, counted as the writer counts
//   them, less a last picture known to be cut (a JPEG picture without its
//   end marker; an H.264 or MPEG-4 picture whose last unit ends in a zero
//   byte, which no whole unit does). The bytes are kept as they are.
// - Index: lines that point past the content's end are dropped, and so is
//   a last line without its CR LF.
// - Duration: from the index kept, its last line's clock less its first;
//   with fewer than two lines, the pictures at the stream's rate (25 a
//   second when the rate is the camera's own), at most a minute.
// - A minute file that is not ours (shorter than a header, a header that
//   counts more pictures than bytes or a duration without pictures, an index
//   line that is not "ms:bytes") is left as it is and journalled once.
// - Only the hour folders of the current hour and the hour before are read
//   (the autumn's repeated hour has one folder, so the hour before that one
//   is read too): a tree may hold months, and a crash is found at the next
//   start.
#include <cstdint>

// What became of one minute file.
enum class EtatMinuteReparee {
    Absente,   // no minute file there
    Saine,     // closed by its writer (or nothing in it to count): untouched
    Reparee,   // header (and index) rewritten from its content
    Etrangere, // not a minute of ours: untouched
    Echec,     // ours and crashed, but it could not be read or rewritten
};

// Rate assumed for a stream that takes the camera's own rate.
inline constexpr int32_t CadenceReparationDefaut = 25;

struct ResultatReparation {
    int32_t Reparees = 0;
    int32_t Etrangeres = 0;
    int32_t Echecs = 0;
};

// Repairs one minute file and its index (cheminIndex may be null or empty
// for none). codec: 0 MPEG-4, 2 H.264, any other JPEG, as the stream's.
// cadence: pictures a second of the stream, 0 when unknown. brouille: the
// stream bytes are shifted (protected recordings).
EtatMinuteReparee RepareMinute(const char* chemin, const char* cheminIndex, int32_t codec, int32_t cadence,
                               bool brouille);

// RepareMinute, then a journal line under the camera's name for a minute
// repaired, one that is not ours, or one that could not be repaired.
EtatMinuteReparee RepareMinuteJournalisee(const char* chemin, const char* cheminIndex, int32_t codec, int32_t cadence,
                                          bool brouille, const char* camera);

// Repairs the recent minutes of a stream's tree under dossierCamera, those
// of its own extension and index. Journals each repaired minute and each
// foreign one, under the camera's name.
ResultatReparation RepareMinutesRecentes(const char* dossierCamera, const char* nomCamera, int32_t codec,
                                         int32_t roleFlux, int32_t cadence, bool brouille);

// The same for stream slot IndiceCamera of the camera table, from its
// record: called by the loader before the stream's writer is created.
ResultatReparation RepareMinutesFlux(int32_t IndiceCamera);

// Repairs one minute of stream slot IndiceCamera (its minute file and its
// index), journalled as the start journals it: for a writer that finds a
// minute left open, which no start repaired, where it continues.
EtatMinuteReparee RepareMinuteFlux(int32_t IndiceCamera, const char* chemin, const char* cheminIndex);
