#pragma once
// Recorded minutes played back as pictures: the two playback decoder
// channels, a reader that takes a minute's stream picture by picture, and
// the reduced-bandwidth playback "MAG_ADSL_REDUIT;" built on it. The mobile
// playback (U_LectureMobile) uses the same reader and channels.
#include "U_SessionClient.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// The two decoder channels of recorded playback: at most two MPEG-4 or H.264
// minutes are decoded at once in the whole recorder. PrendCanalLecture takes
// 60, else 61, under the general lock: the channel, or -1 when both are busy
// (or the lock could not be had). RendCanalLecture gives one back.
inline constexpr int32_t PremierCanalLecture = 60;
int32_t PrendCanalLecture();
void RendCanalLecture(int32_t Canal);

// Cuts a minute's stream (the bytes after its 8-byte header) into pictures.
// JPEG minutes give their pictures as stored; MPEG-4 and H.264 minutes are
// decoded into an ImageBmp on a playback channel, which the reader holds for
// its life.
class LecteurMinute {
public:
    enum class Issue { Image, Echec, Fin };

    // CapaciteBmp: the largest decoded picture it takes.
    LecteurMinute(int32_t Codec, size_t CapaciteBmp);
    ~LecteurMinute();
    LecteurMinute(const LecteurMinute&) = delete;
    LecteurMinute& operator=(const LecteurMinute&) = delete;

    // False when a decoded codec found both channels busy.
    bool Pret() const { return jpeg_ || canal_ >= 0; }
    bool Jpeg() const { return jpeg_; }

    // The next picture of Flux from Position, which moves past it.
    // Image: JPEG minutes in JpegStocke, the others in Bmp (LgBmp bytes,
    // Largeur x Hauteur). Fin: no picture start left. Echec: a picture that
    // did not decode; when the decoder took none of its bytes the position
    // moves 1,000 bytes on and the reader looks for a key picture again.
    Issue Suivante(std::string_view Flux, size_t& Position);

    std::string_view JpegStocke;
    std::vector<uint8_t> Bmp;
    int32_t LgBmp = 0, Largeur = 0, Hauteur = 0;

private:
    bool DebutImage(std::string_view Flux, size_t& Position);

    int32_t codec_;
    bool jpeg_;
    int32_t canal_ = -1;
    bool synchro_ = false;
};

// "MAG_ADSL_REDUIT;camera;size;dd-mm-yyyy;hour;minute;second;": a recorded
// minute of a camera named by its name for a slow link: the minute's 8-byte
// header, then every picture as a small JPEG of quality 50 (reduced by the
// size code: 1 about 160 pixels wide, 2: 240, 3: 320, 4: 640), then the
// not-available marker. A second above 0 starts at its share of the file,
// from the next key picture. Nothing is sent for an unknown camera, a minute
// that is not there, or when the films are protected; the header alone when
// both decoder channels are busy. Always 0: the session ends.
uint8_t TraiteMagAdslReduit(SessionClient& Session, ConnexionClient& Connexion, const char* Requete);

// The ImageBmp capacity a stream's playback needs: its own picture size when
// the stream knows it, else a 1080p picture.
size_t CapaciteBmpLecture(int32_t TailleImageStream);
