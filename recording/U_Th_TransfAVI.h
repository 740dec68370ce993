#pragma once
// Periodic film builder of one main stream: at the end of each period of
// the film mode, the period's minutes are joined and wrapped by ffmpeg into
// one AVI film (scrambled into a .qn7 film when recordings are protected,
// copied into the backup tree when the camera has one). The minutes go
// only once their film exists.
#include "U_ArborescenceEnregistrement.h"
#include "platform/Thread.h"

#include <cstdint>
#include <string>

// The remuxer: a path, or a name looked up in PATH ("ffmpeg" unless a test
// puts another in its place).
extern std::string ProgrammeFfmpeg;

class Th_TransfAVI : public plat::Thread {
public:
    Th_TransfAVI(bool CreeSuspendu, int32_t IndiceCamera);
    ~Th_TransfAVI() override;

    const int32_t IndiceCamera;
    // The last minute examined (all zero at start).
    DateMinuteEnreg DerniereMinute = {};

    // One turn, without its wait: the film of the period just ended when it
    // is due. False once the recorder stops.
    bool Tour();
    // Makes the film of the P minutes from Premiere on. True when a film
    // came out (its minutes are then deleted); false keeps every minute.
    bool FabriqueFilm(const DateMinuteEnreg& Premiere, int P);

protected:
    void Execute() override;
};

// Minutes of a period code (0..5 give 5, 10, 15, 20, 30, 60); 0 for any other.
int PeriodeFilm(int32_t Code);
// Deletes a file, trying again every 250 ms for 6 s (once only for a work
// file of JPEG pictures); its failures go to the stream's log. 0 or -1.
int SupprimeAvecReprise(const char* Chemin, int32_t IndiceCamera);
// First decodable start of an H.264 Annex B stream, or -1.
int32_t DebutFluxH264(const uint8_t* Octets, int32_t Lg, bool Strict);
// First sequence header of an MPEG-4 Part 2 stream followed by a picture, or -1.
int32_t DebutFluxMpeg4(const uint8_t* Octets, int32_t Lg, bool Strict);
// Writes the protected form of a film: the 20 password bytes, then every
// byte of the AVI film offset by the film constant (mode 0600: it holds the
// password). True when all of it was written.
bool ChiffreFilm(const char* Avi, const char* Qn7, const uint8_t* MotDePasse);
