#pragma once
// State of the RTSP client of a camera stream: what one connection (a turn)
// keeps between its passes, and the requests it can build.
#include "U_DepaqueteurRtp.h"

#include <cstdint>

// The requests of the dialogue, by the step that sends them.
enum class RequeteRtsp {
    Premiere,            // first request of a turn (OPTIONS or DESCRIBE)
    DescribeApresOptions,
    DescribeDahua,       // second DESCRIBE of the configurable variant after "Unauthorized"
    Setup,
    Play,
    GetParameterDahua,   // keep-alive, Basic (Digest once the camera asked for it)
    GetParameterSamsung, // keep-alive, Digest
    ReinitHttp,          // HTTP re-initialisation request of the configurable variant
    Teardown,
    // Keep-alive of a session whose server announced its timeout, for the
    // kinds whose model names no keep-alive of its own: GET_PARAMETER, or
    // OPTIONS once the camera refused that.
    EntretienSession,
};

// The session timeout a SETUP answer announces ("Session: id;timeout=n"), in
// seconds, at most DelaiSessionMax; 0 when it announces none (absent, 0 or
// not a number), and the model's own rules then hold.
inline constexpr int32_t DelaiSessionMax = 3600;
int32_t DelaiSessionAnnonce(const char* Reponse);
// Time between two keep-alives of a session with that timeout: half of it,
// so that one lost or late request does not end the session.
inline constexpr int64_t IntervalleEntretienMs(int32_t DelaiSession) { return int64_t{DelaiSession} * 500; }
// The camera refused a keep-alive for its method (not known, not allowed,
// not valid here): the other method is sent instead.
bool RefusMethode(int32_t Statut);

// Shortest interval between two reads of a streaming camera: what arrives
// meanwhile waits in the socket's buffer and comes in one read, rather than
// one wake-up of the reader per packet. Well below the distributor's 40 ms.
inline constexpr int64_t IntervalleLecturesMs = 20;
// The pacing only saves wake-ups: under a test clock it is left out, so that
// it never moves the time a test drives by hand.
bool RythmeLectures();
// While an interleaved RTSP stream or an HTTP stream flows its reader does
// not wait on the socket: it sleeps to the next step, then takes in one read
// what came meanwhile (one wake-up a step, whatever the camera's packet
// rhythm). The step is the distributor's period, so the read and the
// distribution turn it owes fall on the same wake-up. A read that filled
// the buffer is followed by the next at once; a read that finds nothing
// hands the wait back to the socket, so a silent camera costs no step.
inline constexpr int64_t PasLectureMs = 40;

// Longest request: the Digest SETUP of the configurable variant, about 950 bytes.
inline constexpr int TailleRequeteRtsp = 1536;

struct TourRtsp {
    char Requete[TailleRequeteRtsp] = {};
    int32_t Canal = 0;
    // Digest challenge and answer. Realm and nonce keep the last challenge's
    // values on the MPEG-4/MJPEG path, and are emptied at each turn on the H.264 path.
    char Realm[101] = {};
    char Nonce[101] = {};
    char Uri[201] = {};
    char Reponse[33] = {};
    // The camera asked for Digest in this turn: later requests answer it
    // rather than sending the password again in the clear.
    bool DigestDemande = false;
    bool DigestPret = false; // keep-alive response computed in this turn
    char Identite[48] = {};  // "%.20s:%.20s" of user and password
    int64_t HeureReference = 0;
    // The second the HTTP re-initialisation's pending connection was last
    // looked at (see EntretienReinitHttp).
    int64_t ControleReinit = 0;
    bool FinTour = false;
    // Monotonic time (ms) of the last read of the stream: reads are paced
    // (see IntervalleLecturesMs), so that a packet is not a wake-up.
    int64_t DerniereLecture = 0;
    // The last read of the interleaved stream found bytes (see PasLectureMs),
    // and filled the buffer.
    bool FluxCoule = false;
    bool LecturePleine = false;
    bool Fermee = false;           // the camera closed the connection
    bool ReceptionUdp = false;     // after PLAY, the pictures come over UDP
    // The camera refused a keep-alive sent on the path with a slash behind
    // it (a server that knows only the paths it serves, VLC's): the next
    // ones go on the path as played, or the session ends at its timeout.
    bool EntretienSansBarre = false;
    // The session timeout of the SETUP answer (s, 0 when none announced or
    // when the model keeps the session by its own keep-alive),
    // when the last keep-alive of the session went (monotonic ms; PLAY
    // starts it), how many went, and whether the camera refused
    // GET_PARAMETER so that OPTIONS now keeps the session.
    int32_t DelaiSession = 0;
    int64_t HeureEntretienMs = 0;
    int32_t EntretiensEnvoyes = 0;
    bool EntretienOptions = false;
    int32_t TourPtz = 0;
    // Values that may not go into a request were journalled once.
    bool ValeursSignalees = false;

    // The turn's RTP: frames cut, H.264 rebuilt, pictures counted. It works
    // in the stream's reception and work buffers.
    DepaqueteurRtp Depaqueteur;
};
