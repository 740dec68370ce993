#pragma once
// State of the HTTP readers of a camera stream (streams over a plain HTTP
// answer, the snapshot loop, the makers' login dialogues, camera-pushed RTP
// started by an HTTP request, the cookie snapshot reader), and their steps
// that work on bytes alone.
#include "U_LecteurHttp.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The requests the readers send, by the step that sends them.
enum class RequeteHttp : uint8_t {
    Flux,            // the stream's request, by codec and model kind
    PhotoSuivante,   // next snapshot on the same keep-alive connection
    ArretCgiRtp,     // stop of a camera-pushed RTP stream
    LoginJson,       // JSON login of the models that hand out a session id
    Session1,        // session dialogue: first request
    Session2,        // session dialogue: second request, with the session text
    Session3,        // session dialogue: third request (port 8080)
    PageCookie,      // cookie reader: the page, without credentials
    PageCookieIdent, // cookie reader: the page, with credentials
    PhotoCookie,     // cookie reader: a snapshot with the session cookie
};

// Longest request: the Digest one, with a realm and a nonce of 250 characters.
inline constexpr int TailleRequeteHttp = 2048;
// Longest realm or nonce answered: longer ones are not a camera's.
inline constexpr size_t TailleMaxDefiHttp = 250;
// Bytes a "BINAIRE" camera's login block holds: the key text, then zeros.
inline constexpr int32_t TailleBlocBinaire = 56;

struct TourHttp {
    char Requete[TailleRequeteHttp] = {};
    int32_t LgRequete = 0;
    // The answer's reader. The stream is stored as its body: the answer's
    // head and the chunk framing never reach the frame store. An answer that
    // does not start with an HTTP status line is stored as it comes.
    LecteurHttp Lecteur{SensHttp::Reponse};
    enum class Forme : uint8_t { Inconnue, Http, Brute } Forme = Forme::Inconnue;
    bool EntetesLus = false;
    // This connection answered a challenge already: a second refusal is a fault.
    bool DigestTente = false;
    // Kept from one connection to the next: once the camera asked for
    // Digest, every request of the stream answers it at once, the password
    // never again in Basic.
    bool DigestDemande = false;
    std::string Realm, Nonce;
    int32_t HeureConnexion = 0; // seconds since the epoch, at the connection
    int64_t DerniereLecture = 0;
    // The last read of the stream found bytes (see PasLectureMs), and
    // filled the buffer.
    bool FluxCoule = false;
    bool LecturePleine = false;
    int32_t Tour = 0;
    // Values that may not go into a request were journalled once.
    bool ValeursSignalees = false;
    bool CookieSignale = false;
};

// True when the text holds no control character (CR, LF, TAB, DEL...):
// it may go into a request line or a header.
bool TexteSurHttp(const char* Texte);
// The value that follows Motif in Texte[0..Lg), up to one of the Arrets
// characters or any control character, at most Largeur characters, into
// Sortie (zero-terminated). False when Motif is absent.
bool ValeurCamera(const char* Texte, size_t Lg, const char* Motif, const char* Arrets, size_t Largeur, char* Sortie,
                  size_t Taille);
// The session id of a JSON login answer ("sid" : "value"); false when none.
bool SidJson(const char* Texte, size_t Lg, char* Sortie, size_t Taille);
// A value as the inside of a JSON string.
std::string ChaineJson(const char* Texte);

// Vendor framing removed in place from Tampon[0..Lg); the new length.
// "MJPG" headers of 48 bytes (only whole ones: a header still arriving stays).
int32_t RetireEntetesMjpg(uint8_t* Tampon, int32_t Lg);
// 20-byte headers "3297", 0x14, ... before an H.264 start code.
int32_t RetireEntetes3297(uint8_t* Tampon, int32_t Lg);
// Bytes a stripper keeps back for the next read: a header may straddle two.
inline constexpr int32_t RetenueMjpg = 48;
inline constexpr int32_t Retenue3297 = 30;
// "Cookie: name=value" of the first Set-Cookie line of an answer (up to its
// first attribute, a line end or any control character), once that end has
// arrived; false before.
bool CookieDeReponse(const char* Texte, size_t Lg, char* Sortie, size_t Taille);
// Position of the last JPEG end marker FF D9 in the block, -1 when none.
int32_t DerniereFinJpeg(const uint8_t* Donnees, int32_t Lg);
