#pragma once
// Recorded video for the viewing stations: the "MAGNETO;" query mode and the
// one-file request "OCX_FICHIER;". Every path a station names is confined
// under a recording folder the configuration gives (or the plans folder);
// anything else is answered as a file that is not there.
#include "U_SessionClient.h"

#include <cstdint>
#include <functional>
#include <string>

class TH_RecupVideo;

// "MAGNETO;": reads the sub-request into Session.Magneto, chooses the camera
// and checks the sign-in where the request asks for one. 1: the session
// thread runs the query (ExecuteRequeteMagneto); 0: the session ends. "RECAP_CRD;"
// is answered here.
uint8_t TraiteMagneto(SessionClient& Session, ConnexionClient& Connexion, const char* Requete,
                      const char* Adresse);

// "OCX_FICHIER;path;n;": one file of the n-th main stream's recording
// folder, as an int32 length and its bytes, or the not-available marker.
// Always 0: the session ends once answered.
uint8_t TraiteOcxFichier(SessionClient& Session, ConnexionClient& Connexion, const char* Requete);

// Runs the query stored by the last "MAGNETO;" request once, on the session's
// connection. A failure inside a step of the block queries is written
// through Journal as its "OCX Erreur n" title (making the reduced minute:
// 4 MPEG-4, 5 H.264, 6 JPEG; sending the block: 7; the rest of the query:
// 8; the zeros of a missing file's information: 9), and the session waits
// for the station's next request.
void ExecuteRequeteMagneto(SessionClient& Session, ConnexionClient& Connexion,
                           const std::function<void(const char*)>& Journal = {});

// Where an "OCX_BLOC;" answer starts in a minute of DureeMs milliseconds
// (from its header) and Longueur bytes. A recording that began late in its
// minute misses 60,000 - DureeMs ms at its start: a second within them reads
// from the start, and Seconde becomes the first second recorded; a later one
// maps to its share of the bytes, computed in 64 bits.
void DebutBloc(int32_t& Seconde, uint32_t DureeMs, int64_t Longueur, int64_t& Decalage);

// The reduced copy of a minute file that "OCX_BLOC;" sends for a second
// block number of 2 or more: its header (the picture count, for MPEG-4 and
// H.264 the number of parts kept, for JPEG the count / UneSurN; the minute's
// duration), then the key pictures (MPEG-4, H.264) or one JPEG picture in
// UneSurN. "" when the minute has no usable header.
std::string ReduitMinute(const std::string& Minute, int32_t Codec, int32_t UneSurN);

// A path named by a request, confined under the recording folder of any
// configured stream: the real path, or "" when none holds it.
std::string CheminSousEnregistrements(const char* Chemin);

// The minute file of a stream for a day rebuilt by DateDuChamp
// ("dd-mm-yyyy"), an hour and a minute: its path with the stream's own
// extension, or the side-file extension given. "" when the day is not one or
// the hour or minute is out of range.
std::string CheminMinuteFlux(const TH_RecupVideo& Flux, const char* Jour, int32_t Heure, int32_t Minute,
                             const char* Extension = nullptr);

inline constexpr const char* MarqueHorsLimite = "##HORSLIMITE##";
