#pragma once
// The recording tree of a camera stream and the layouts of the files of one
// minute. Every writer and reader of recordings builds its names here:
//
//   <root cut to 200>/dd-mm-yyyy/hh/dd-mm-yyyy-hh-mm.<ext>
//
// The minute file ("mp4", "mjp", "264", "364") starts with an 8-byte header
// (frame count, duration in ms, both uint32 little-endian) followed by the
// stream bytes in arrival order. Every other file of a minute is named from
// the minute path by replacing its last three characters.
#include "platform/Clock.h"
#include "platform/File.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Full paths of the tree are held in 301-byte fields.
inline constexpr int TailleCheminMinute = 301;
inline constexpr int TailleEnteteMinute = 8;
// Characters of the root and of the camera name kept in the names.
inline constexpr int LongueurRacineMax = 200;
inline constexpr int LongueurNomCameraMax = 20;

// A minute of the tree: local year, month, day, hour and minute, in this order.
using DateMinuteEnreg = uint16_t[5];
enum : int { AnneeMinute = 0, MoisMinute = 1, JourMinute = 2, HeureMinute = 3, MinuteMinute = 4 };

// The minute of the tree that holds the local time t.
void DateMinuteDe(const plat::LocalTime& t, DateMinuteEnreg& date);

// Days of a month of the Gregorian calendar (0 for a month outside 1..12).
int JoursDuMois(int Annee, int Mois);
// Moves a minute of the tree one minute on, across hours, days, months and
// years.
void MinuteSuivante(DateMinuteEnreg& Date);

// Extension of the minute file of a stream: "mp4" for MPEG-4 (Codec 0),
// "364" for H.264 (Codec 2) on the extra stream (RoleFlux 3), "264" for
// H.264 on any other stream, "mjp" for every other codec.
const char* ExtensionMinute(int32_t Codec, int32_t RoleFlux);
// Extension of a stream's minute index. The main stream's is "ndx"; the
// extra H.264 stream, recorded beside it under the same minute name, keeps
// its own index "nd3" so that the two writers never share a file.
const char* ExtensionIndex(int32_t RoleFlux);

// "<root>/dd-mm-yyyy/hh/dd-mm-yyyy-hh-mm.<extension>", root cut to 200
// characters, the whole cut to the buffer. Returns the length written.
int CheminMinute(char* chemin, size_t taille, const char* racine, const DateMinuteEnreg& date, const char* extension);
// The same path for the minute that holds the local time t.
std::string CheminMinuteA(const char* racine, const plat::LocalTime& t, const char* extension);
// "<root>/dd-mm-yyyy/hh": the hour folder of the minute.
int DossierHeure(char* dossier, size_t taille, const char* racine, const DateMinuteEnreg& date);
// Clip snapshot of a minute: "<root>/dd-mm-yyyy/hh/<name>_dd-mm-yyyy_hhHmm.jpg"
// with the camera name cut to 20 characters and made safe (NomSur).
int CheminPhotoClip(char* chemin, size_t taille, const char* racine, const char* nomCamera,
                    const DateMinuteEnreg& date);

// Safe-name rule for a text that becomes part of a file name: at most
// longueurMax characters; "/", "\", control characters and a leading "."
// become "_", so the name can neither leave its folder nor hide.
void NomSur(char* sortie, size_t taille, const char* nom, size_t longueurMax);

// Side file of a minute: the minute path with its last three characters
// replaced by extension (three characters). False, and nothing written,
// when the path is not longer than 5 characters.
bool CheminAnnexe(char* sortie, size_t taille, const char* cheminMinute, const char* extension);

// Little-endian 32-bit values of the headers and markers.
void EcritEntier32(uint8_t* octets, uint32_t valeur);
uint32_t LitEntier32(const uint8_t* octets);

struct EnteteMinute {
    uint32_t NbImages = 0;
    uint32_t DureeMs = 0;
};
// Reads the 8-byte header of a minute file; false when it cannot be read.
bool LitEnteteMinute(const char* chemin, EnteteMinute& entete);

// The minute file as its writer found it. A minute file is never emptied:
// one that is already there (the writer restarted within its minute, or the
// clock went back an hour) is continued after its content.
struct FichierMinute {
    enum Etat {
        Echec,     // could not be opened or created (errno tells why)
        Nouveau,   // created empty (or found empty): the header is still to write
        Continue,  // ours, with a header and Octets stream bytes behind it
        Etranger,  // not a minute file of ours: left as it is, not kept open
    } etat = Echec;
    std::unique_ptr<plat::File> fichier;
    EnteteMinute entete;
    int64_t Octets = 0;
};
// Opens the minute file at chemin for reading and writing, creating it when
// missing, never emptying it. A file shorter than its header, or whose
// header counts more pictures than it holds bytes, is someone else's.
FichierMinute OuvreFichierMinute(const char* chemin);

// Durable close of a file of the minute: its data reach the disk before it
// is closed, then its pages leave the cache (the recorder will not read
// them back). False when the data may not be on the disk.
bool FermeDurable(std::unique_ptr<plat::File>& fichier);

// Creates or replaces a marker file holding n bytes (atomically: a reader
// never sees a half-written marker); false when it cannot be written.
bool EcritMarqueur(const char* chemin, const void* octets, size_t n);
