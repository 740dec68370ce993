#pragma once
// Re-encoder of a JPEG camera's finished minutes into MPEG-4 minutes, one
// minute behind the clock, inside the camera's recording schedule.
#include "U_ArborescenceEnregistrement.h"
#include "U_Fiches.h"
#include "platform/Thread.h"

#include <cstdint>
#include <memory>

class TH_EncodageMP4 : public plat::Thread {
public:
    // Planning: the camera's recording grid, copied. The stream object of
    // IndiceCamera must exist: the work buffers take its sizes.
    TH_EncodageMP4(bool CreeSuspendu, const PlanningHebdo* Planning, int32_t QualiteMp4, int32_t IndiceCamera,
                   int32_t Indice);
    ~TH_EncodageMP4() override;

    const int32_t IndiceCamera;
    // Encoder channel of the MPEG-4 codec: 31 + the re-encoder's index.
    const int32_t CanalEncodeur;
    const int32_t QualiteMp4;
    PlanningHebdo PlanningEncodage;
    // Work buffers, sized from the stream: JPEG bytes read and not yet
    // consumed (2 x TailleImageBmp), one decoded picture (TailleImageBmp),
    // one encoded picture (TailleBufferFlux).
    std::unique_ptr<uint8_t[]> TamponJpeg, TamponBmp, TamponMp4;
    int32_t TailleTamponJpeg = 0, TailleTamponBmp = 0, TailleTamponMp4 = 0;

    // The minute the transcoder takes next (local time).
    DateMinuteEnreg Curseur = {};
    // Bit rate given to the encoder for QualiteMp4.
    int32_t Debit() const;
    // True when the minute (weekday 1 Sunday .. 7 Saturday) is to be
    // transcoded: a forced recording, or the grid's quarter hour (the
    // holiday row when today is a holiday).
    bool MinuteAEncoder(int JourSemaine, int Heure, int Minute) const;
    // One step of the loop, without its wait: the cursor's minute taken,
    // passed or waited for. The wait before the next step in ms, or -1 once
    // the transcoder has stopped for good.
    int64_t Tour();
    // Transcodes one closed minute file into its MPEG-4 minute; the source
    // goes only once the whole of it was converted into at least one picture.
    enum class Issue { Converti, Garde, Arret, EncodeurEnEchec };
    Issue TranscodeMinute(const char* Source, const char* Destination);
    bool EncodeurOuvert() const { return encodeurOuvert_; }

protected:
    void Execute() override;

private:
    bool encodeurOuvert_ = false;
    int32_t compteurImages_ = 0;
};

// Decodes the first complete JPEG of Octets (a start FF D8 FF, then the
// first end FF D9 after it) into an ImageBmp in Bmp (at most TailleBmp
// bytes). Consomme: the bytes the caller drops from the front, through the
// end marker; when a picture has begun but its end is not there yet, the
// bytes before its start only, so it waits for the next block. 0 when a
// picture was decoded (Taille, Largeur, Hauteur 0 when it does not fit),
// -1 otherwise.
int32_t JpegVersBmp(const uint8_t* Octets, int32_t Lg, uint8_t* Bmp, int32_t TailleBmp, int32_t* Taille,
                    int32_t* Consomme, int32_t* Largeur, int32_t* Hauteur);
