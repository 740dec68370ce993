#pragma once
// The two other long modes of a session: the camera's sound relayed as it
// comes, each byte the reader kept once ("SON;"), and the answers to "OCX_SEQ;" after an accepted
// "OCXTEST;": where the n-th run of a monitoring-feed sequence name starts
// in the camera's recordings.
#include "U_SessionClient.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Held sound goes out once there is more than this.
inline constexpr int32_t SeuilEnvoiSon = 100;
// The longest wait between two passes: the camera's reader wakes the
// session with each block it stores, so this only bounds the look at the
// stop and at the station.
inline constexpr int32_t AttentePasseSon = 20;

class PasseSon {
public:
    // Log: a line of the session's client log; Journal: an "OCX" title.
    PasseSon(SessionClient& Session, ConnexionClient& Connexion, std::function<void(const char*)> Log,
             std::function<void(const char*)> Journal);
    // One pass: the pause before the next in ms, -1 when the session ended
    // (the caller closes the connection). A failure while the camera's sound
    // is taken is journalled ("OCX Erreur 2") and the session goes on; one
    // while the sound is sent ends it ("OCX Erreur 3", "SON Fin 4b",
    // "OCX FIN 7b").
    int32_t Passe();
    // The station closed its connection: the session ends as a failed send
    // ends it ("SON Fin 4", "OCX FIN 7"). Always -1.
    int32_t StationPartie();

private:
    SessionClient& s_;
    ConnexionClient& c_;
    std::function<void(const char*)> log_, journal_;
    std::vector<uint8_t> tampon_;
    int32_t lg_ = 0;
    // How far into the stream's sound (AnneauSon's count) the session has
    // taken; -1 before its first pass.
    int64_t pris_ = -1;
};

// Record of the monitoring feed's side files, and the fields read.
inline constexpr int32_t TailleFicheOmc = 959;
inline constexpr int32_t PositionHorodatageOmc = 25;
inline constexpr int32_t PositionNomSequenceOmc = 60;

struct DebutSequence {
    char Date[11] = {}; // "dd/mm/yyyy"
    int32_t Heure = 0, Minute = 0, Seconde = 0;
};

// The n-th (1 = first) run of consecutive records named Nom (any case) in
// the .omc files of the stream's recordings, days, hours and files in name
// order; runs go on across files. True when found.
bool ChercheSequenceOmc(int32_t IndiceCamera, const char* Nom, DebutSequence& Debut, int32_t N);
// The same under a recording folder.
bool ChercheSequenceDossier(const std::string& Racine, const char* Nom, DebutSequence& Debut, int32_t N);

// The answer to one request of a sequence session; "" when it gets none.
std::string RepondSequence(int32_t IndiceCamera, const char* Requete);
