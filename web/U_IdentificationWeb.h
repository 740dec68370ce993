#pragma once
// Who a web request acts for, shared by both web servers. A request acts
// for a user only with that user's Basic credentials (web account on) or
// when its address holds that user's live page sign-in; the name that lifts
// the user filter is honoured only from this host, or from an address with
// a live page sign-in, whose user's rights then still apply. Unknown or
// empty names are refused. Without a users file every right is given only
// when the settings allow free access.
#include "U_Fiches.h"

#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char* UtilisateurUniverselWeb = "_____ALL_USERS_____";

enum class GenreDroitWeb : uint8_t { Visu, Magneto, Ptz };

struct IdentiteWeb {
    bool Acceptee = false;
    // No users file (free access): the camera number is a position in the
    // camera table and no right applies.
    bool SansFichier = false;
    // The filter-lifting name from this host: the number counts the records
    // of the cameras file, no right or schedule applies.
    bool TousUtilisateurs = false;
    // Otherwise the user record whose rights and schedule apply.
    FicheUtilisateur Fiche;
};

// Utilisateur: the request's user field; Requete: its whole text (for its
// Authorization header); Adresse: the peer's dotted address.
IdentiteWeb IdentifieRequeteWeb(const std::string& Utilisateur, const char* Requete, const std::string& Adresse);

// The user of the live page sign-in held by an address, "" when none. The
// HTML server records them; a sign-in lives until Expiration (epoch seconds).
void InscritSessionPage(const std::string& Adresse, const std::string& Utilisateur, int64_t Expiration);
void OublieSessionsPage();
std::string UtilisateurSessionPage(const std::string& Adresse);

// 127.0.0.1 or one of this host's own addresses (the rest of 127/8 plays
// outside hosts).
bool AdresseHoteWeb(const std::string& Adresse);

// The user name and password of a "Basic" Authorization header in a
// request; false when there is none.
bool LitBasic(const char* Requete, std::string& Utilisateur, std::string& MotDePasse);

// True when the user record grants that right on camera NumeroCamera.
bool DroitWeb(const FicheUtilisateur& Fiche, int32_t NumeroCamera, GenreDroitWeb Genre);

// A camera stream as the lookup sees it.
struct FormeFluxWeb {
    int32_t NumeroCamera = 0;
    int32_t RoleFlux = 0;
    int32_t Codec = 0;
};
enum class UsageFluxWeb : uint8_t { Live, H264, Lecture };

// The 1-based position of the stream of camera NumeroCamera that serves the
// usage, 0 when none: playback takes the first main stream, H.264 the first
// H.264 stream, live pictures a display stream or an MJPEG stream (the last
// one found, the first display stream ending the search).
int32_t ChoisitFluxWeb(const std::vector<FormeFluxWeb>& Flux, int32_t NumeroCamera, UsageFluxWeb Usage);

// The camera the number designates for this identity, as a 1-based
// position of Flux, 0 when refused or none. Cameras: the records of the
// cameras file (empty when it cannot be read: the number is then the
// position). Droit: the right the usage needs.
int32_t PositionFluxWeb(const IdentiteWeb& Identite, int32_t Numero, const std::vector<FicheCamera>& Cameras,
                        bool CamerasLues, const std::vector<FormeFluxWeb>& Flux, UsageFluxWeb Usage,
                        GenreDroitWeb Droit);
