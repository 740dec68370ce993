#pragma once
// Mobile playback of a recorded minute over the client port: "APPLEMAG;"
// answers with the multipart header of the streaming server and then the
// minute's pictures as JPEG at the recording's pace; "APPLE_NBIMG;",
// "APPLE_PAUSE;" and "APPLE_REPRISE;" come on connections of their own.
#include "U_SessionClient.h"

#include <cstdint>

// "APPLEMAG;n;dd/mm/yyyy;hh:mm;user;password;": the n-th main stream's
// minute, for a user with the playback right on it. The header (82 bytes,
// with its terminating zero), then JPEG minutes' pictures as stored, or
// MPEG-4 and H.264 pictures decoded, reduced towards 640 pixels wide and
// encoded at quality 50, back to back. Always true: the session ends.
bool TraiteAppleMag(SessionClient& Session, ConnexionClient& Connexion, const char* Requete, const char* Adresse);

// The three controls, same fields: the minute's picture count as 301 bytes
// (the decimal text, a zero, filler), or the pause or resumption of the
// playback this address runs. True when one of the keywords is there.
bool TraiteAppleControle(SessionClient& Session, ConnexionClient& Connexion, const char* Requete,
                         const char* Adresse);

// The pause between two pictures, in ms: Periode is 1000 / the recording's
// rate, Ecoule the time since the previous picture went. The recording's own
// pace when it falls between 100 and 200 ms from now (plus 10), else 100 ms:
// at most about ten pictures a second, whatever the recording's rate.
int64_t PauseLectureMobile(int64_t PeriodeMs, int64_t EcouleMs);

// A date field read at fixed places (day at 1-2, month at 4-5, year at 7-10,
// below 2000 taken as 2000 + the year) as "dd-mm-yyyy"; false unless it is a
// day of the calendar.
bool DateLectureMobile(const char* Champ, char (&Sortie)[11]);

// The playback running on a stream (0-based index): its client's address
// ("" when none) and whether it is paused.
void AdresseLecteurMobile(int32_t Indice, char (&Adresse)[21]);
bool LecturePause(int32_t Indice);

// The mobile playback's header: the streaming server's multipart header with
// its terminating zero.
inline constexpr char EnteteLectureMobile[] =
    "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=lxboundary\r\n\r\n";
