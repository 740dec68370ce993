#pragma once
// What one viewing station's session knows about itself, apart from its
// thread: the mode the dispatcher chose, the stream it holds, the signed-in
// user. The dispatcher and its handlers fill it; the session thread runs the
// mode it names and gives back what it holds when it ends.
#include "U_RequeteMagneto.h"
#include "common/U_Fiches.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// The session's link to its station. The dispatcher and the handlers talk
// through it only, so they run as well on an in-memory connection.
class ConnexionClient {
public:
    virtual ~ConnexionClient() = default;
    // Sends every byte; false when the station is gone.
    virtual bool Envoie(const void* Donnees, size_t Longueur) = 0;
    bool Envoie(const char* Texte);
    // What the station sends after its request (a file it uploads), waiting
    // up to AttenteMs: the count received, 0 when the station closed in
    // order, -1 on a failure or when nothing came in time.
    virtual int Recoit(void*, size_t, int) { return -1; }
};

// A step's failure raised on purpose, to see a session through it: before
// each guarded step of a live, sound or query session its number (that of
// its "OCX Erreur" entry) is offered to the probe, and what the probe throws
// is that step's own failure. None in the programs.
extern std::atomic<void (*)(int32_t Etape)> SondeEtapesSession;
inline void SondeEtape(int32_t Numero) {
    if (auto* sonde = SondeEtapesSession.load()) sonde(Numero);
}

// Writes a step's "OCX Erreur n" title through Journal.
void JournaliseErreurEtape(const std::function<void(const char*)>& Journal, int32_t Numero);

// Runs one guarded step of a session: the probe, then the step. A failure
// inside it is that step's own: its title goes through Journal (when one is
// given; a step run under a camera lock journals once the lock is given
// back) and false is returned.
template <class Etape>
bool EtapeGardee(const std::function<void(const char*)>& Journal, int32_t Numero, Etape&& e) {
    try {
        SondeEtape(Numero);
        e();
        return true;
    } catch (...) {
        if (Journal) JournaliseErreurEtape(Journal, Numero);
        return false;
    }
}

// The right a camera entry of a user grants.
enum class GenreDroit : uint8_t { Visu, Magneto, Ptz };

struct SessionClient {
    SessionClient();
    virtual ~SessionClient() = default;
    SessionClient(const SessionClient&) = delete;
    SessionClient& operator=(const SessionClient&) = delete;

    // ---- Mode chosen by the dispatcher ----
    uint8_t SessionOcx = 0;
    uint8_t ImagesDecodees = 0;
    uint8_t ModeSon = 0;
    uint8_t ModeRequete = 0;
    uint8_t ModeSequence = 0;
    // The session ran one of the viewer program's block queries
    // ("OCX_BLOC;", "OCX_SUITE;", "OCX_OMC;"): it is the viewer program's,
    // and its end and the failures of its steps are journalled as those of
    // the live sessions the viewer program opens.
    uint8_t RequetesOcx = 0;
    // Where in the camera's sound relay a sound session starts (-1: at its
    // first pass).
    int64_t DebutSon = -1;
    int32_t FacteurEchelle = 0;
    int32_t ModeFlux = 0;
    int32_t ImagesParSecondeSession = 0;

    // ---- What the session holds ----
    // 1-based position of the session's stream in TableCameras; -1: none.
    int32_t PositionCamera = -1;
    // Viewer slot 0..49 of that stream; -1: none.
    int32_t SlotClient = -1;
    // 1 while this session holds its stream's exclusive-use mark.
    uint8_t UsageExclusif = 0;
    // This session's entry of UtilisateursConnectes (empty: none).
    char UtilisateurSession[21] = {};
    char AdresseClient[41] = {};

    // ---- Sign-in ----
    // Every right is granted: no users file and free access.
    uint8_t AccesTotal = 0;
    // The last users record read by VerifieUtilisateur, password masked as
    // in the file: after an accepted sign-in, the user's record.
    std::unique_ptr<FicheUtilisateur> FicheUtilisateurSession;

    // ---- Query mode: the last "MAGNETO;" sub-request ----
    RequeteMagneto Magneto;

    // ---- Analyser of the decoded-picture sessions ----
    uint8_t AnalyseCreee = 0;
    int32_t AnalyseSession = -1;

    // ---- Pictures ----
    // The factor of the last ReduitBmp; the camera's picture size as the
    // first decoded JPEG taught it (0: not known yet).
    int32_t FacteurReduction = 1;
    int32_t HauteurImageCamera = 0, LargeurImageCamera = 0;

    // A handler that keeps the connection (a push) waits here between its
    // turns: up to Ms, less when the session is asked to end or the recorder
    // stops. False when it must end.
    virtual bool Patiente(int64_t Ms);

    // Valid after an accepted VerifieUtilisateur: the first rights entry of
    // the camera decides.
    bool DroitCamera(int32_t NumeroCamera, GenreDroit Genre) const;
};
