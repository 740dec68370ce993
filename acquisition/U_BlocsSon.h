#pragma once
// The byte rules of camera sound, apart from the socket that brings it: the
// skip of the HTTP answer's head, the makers' block headers and the gain.
// Kept free of I/O so that the rules run on tables and under the fuzzer.
#include <cstdint>
#include <memory>

inline constexpr int32_t TailleBufferSon = 16000;     // the stream's BufferSon
inline constexpr int32_t TailleTeteSonMax = 16384;    // an answer head longer than this is no camera's

// Reads the head of the camera's answer, over as many blocks as it takes.
// The status line is kept until its end to read the code; only a 200 answer
// carries sound.
class TeteReponseSon {
public:
    enum class Etat : uint8_t { EnCours, Son, Refusee };
    // Takes the next n bytes of the connection. With Son, the sound starts
    // at *Debut in this block (possibly at n: nothing yet). Refusee: not a
    // 200 answer or no end of head in time; the connection has no sound.
    Etat Ajoute(const uint8_t* Donnees, int32_t n, int32_t* Debut);
    Etat EtatCourant() const { return etat_; }
    int32_t Code() const { return code_; }
    void Reinitialise() { *this = TeteReponseSon(); }

private:
    Etat etat_ = Etat::EnCours;
    int32_t lus_ = 0;           // head bytes seen
    int32_t finLigne_ = 0;      // "\r\n\r\n" matched so far (bare "\n\n" too)
    bool ligneDepartLue_ = false;
    char ligneDepart_[64] = {}; // start of the status line
    int32_t lgLigne_ = 0;
    int32_t code_ = 0;
};

// One received block of camera sound into Sortie (room for n bytes): with
// EnteteAudio 20 the 20-byte headers opening on "3297", with 65 the 65-byte
// ones opening on "--mybo" are skipped (a header cut by the block's end
// skips only what the block holds; its rest in the next block is taken as
// sound); GainSon > 0 amplifies each byte. The count written.
int32_t CopieBlocSon(const uint8_t* Bloc, int32_t n, int32_t EnteteAudio, int32_t GainSon, uint8_t* Sortie);

// Whether a received block of n sound bytes is kept: the first block after
// the start or a pause is not (PremierBloc is then cleared), nor a block of
// EnteteAudio bytes or fewer when the camera frames its sound.
bool BlocSonRetenu(int32_t n, int32_t EnteteAudio, bool& PremierBloc);
// Whether a block of n bytes as received fits behind LgSon bytes of
// BufferSon (a full buffer is never filled to its last byte).
inline bool BlocSonTient(int32_t LgSon, int32_t n) { return LgSon >= 0 && LgSon + n < TailleBufferSon; }

// Camera sound held for the recording goes only into the minute it was
// heard in. Minutes are compared as yyyymmddhhmm: MinuteSon of the local
// time the sound was heard, MinuteFichierSon of the minute file open for it
// (the recording tree's names end "dd-mm-yyyy-hh-mm.ext"; -1 for a name that
// is no minute's).
int64_t MinuteSon(int Annee, int Mois, int Jour, int Heure, int Minute);
int64_t MinuteFichierSon(const char* Chemin);
// What becomes of a held block heard in minute Entendue, with the minute's
// sound file open (FichierOuvert, for minute Ouverte) or not, the clock in
// minute Maintenant: taken when its own minute's file is open (or an open
// file names no minute), kept waiting while its minute may still open (the
// clock is still in it), dropped once that minute is over.
enum class SortSonRetenu : uint8_t { Pris, Attend, Perdu };
SortSonRetenu SortSon(int64_t Entendue, bool FichierOuvert, int64_t Ouverte, int64_t Maintenant);

// The stations' copy of a stream's sound: the newest TailleSonRelais bytes
// the reader kept, in a ring, with the count of bytes ever put there. The
// recording side empties BufferSon at its own pace; a relay session reads
// the ring from where it stopped, so it takes each byte once however late
// it comes (up to the ring's two seconds), whatever was emptied meanwhile.
inline constexpr int32_t TailleSonRelais = 16000;
class AnneauSon {
public:
    // Appends n bytes (the ring is made at its first bytes).
    void Ajoute(const uint8_t* Octets, int32_t n);
    int64_t Total() const { return total_; }
    // The bytes from *Depuis (a count of Total) up to Total into Sortie,
    // when they are Place bytes or fewer (else none: they do not fit); the
    // bytes the ring no longer holds are skipped. The count copied; *Depuis
    // becomes Total.
    int32_t Lit(int64_t& Depuis, uint8_t* Sortie, int32_t Place) const;

private:
    std::unique_ptr<uint8_t[]> anneau_;
    int64_t total_ = 0;
};

// The change counter of the stream's sound: 0, 1, ..., 1000, then 0.
inline int32_t CompteurSonSuivant(int32_t c) { return c < 1000 ? c + 1 : 0; }

// Pause before the next connection after Echecs connections in a row that
// gave no sound: 1 s, doubled each time, at most 5 s.
int64_t PauseRepriseSon(int32_t Echecs);
