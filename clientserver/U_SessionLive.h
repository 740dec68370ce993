#pragma once
// The picture side of a live session: one pass sends what the camera or its
// analyser has new, in the mode the viewer slot and the settings choose
// (the camera's own blocks, its own JPEG pictures, or the decoded picture
// coded again as JPEG or MPEG-4), with the keep-alive of a camera in fault
// and the end of a session whose camera went silent.
#include "U_SessionClient.h"

#include <cstdint>
#include <functional>
#include <vector>

// The live modes, chosen again on every pass.
enum class ModeLive : uint8_t { RelaisFlux, RelaisJpeg, DecodeJpeg, DecodeMp4 };

// The mode of a pass: the camera's blocks unless the slot wants decoded
// pictures; then the camera's JPEGs unless MPEG-4 is asked for or the
// session is the viewer program's; decoded pictures coded as JPEG for the
// viewer program's decoded sessions or without MPEG-4, else as MPEG-4.
ModeLive ChoisitModeLive(bool SlotDecode, bool DirectMp4, bool SessionOcx, bool ImagesDecodees);

// Bit rate of the MPEG-4 coding for the session's stream mode.
int32_t DebitPourModeFlux(int32_t ModeFlux);

// With nothing sent for this long while the camera is in fault, "BIDON"
// tells the station the session is alive.
inline constexpr int64_t DelaiBidonMs = 2000;
// A camera silent for longer (not in fault) ends the session.
inline constexpr int64_t DelaiInactiviteMs = 17000;
// The MPEG-4 coder must give a sequence start within that many pictures.
inline constexpr int32_t ToursAttenteVos = 30;

class PasseLive {
public:
    // Journal: writes an "OCX FIN"/"OCX Erreur" title (the caller keeps
    // them to the viewer program's sessions).
    PasseLive(SessionClient& Session, ConnexionClient& Connexion, std::function<void(const char*)> Journal);

    // One pass. The pause before the next one in ms, or -1 when the session
    // ended: its slot is given back and the caller closes the connection.
    // A failure inside a step is journalled as "OCX Erreur n" (the viewer
    // program's sessions) and the session goes on, except where the failed
    // step is a send: that ends the session as a failed send does.
    int32_t Passe();

    // The station closed its connection: the session ends as a failed send
    // of its mode ends it, with that end's journal entry. Always -1.
    int32_t StationPartie();

    ModeLive Mode() const { return mode_; }

private:
    int32_t PasseRelais();
    int32_t PasseRelaisJpeg();
    int32_t PasseDecodee(bool Mp4);
    // Nothing went out in the pass: "BIDON" while in fault, the end after
    // the silence. -1 when the session ended.
    int32_t VeilleEtSilence(const char* TexteBidon, const char* TexteSilence, int64_t Reference, int32_t ErreurBidon);
    bool EnvoieTampon();
    int32_t Fin(const char* Texte);
    // Runs a guarded step; false when it failed (its failure journalled).
    template <class Etape>
    bool Garde(int32_t Numero, Etape&& e);
    bool EnDefaut() const;

    SessionClient& s_;
    ConnexionClient& c_;
    std::function<void(const char*)> journal_;
    ModeLive mode_ = ModeLive::RelaisFlux;
    std::vector<uint8_t> tampon_, bmp_;
    int32_t lg_ = 0, lgBmp_ = 0;
    int32_t hauteur_ = 0, largeur_ = 0;
    int32_t dernierCompteur_ = -1;
    bool premiereImage_ = true, debutTrouve_ = false, octetGenreEnvoye_ = false;
    // The stream's kind byte, waiting to go out ahead of the blocks (-1: none).
    int32_t octetGenre_ = -1;
    int32_t toursVos_ = 0;
    int64_t derniereActivite_ = 0, dernierEnvoi_ = 0;
    // The camera's last block the relay saw (sent or held back), and when.
    int32_t dernierVu_ = -1;
    int64_t dernierBloc_ = 0;
};
