#pragma once
// Clip export: one thread per request turns a period of one camera's
// recorded minutes into one file. The raw form is one minute file of the
// whole period (header totals, streams one after the other, unscrambled);
// the MP4 form remuxes the joined stream with ffmpeg and hands the clip to
// the FTP client; the AVI form leaves the conversion to Qn7Avi. Exports run
// one at a time across every camera, in the order they win the turn.
#include "platform/Thread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The busy flag of the exports, under VerrouilleExport.
extern int32_t ExportEnCours;
// The longest join (stream bytes).
inline constexpr int64_t TailleMaxExport = 2000000000;
// How long the turn is kept after Qn7Avi is started.
inline constexpr int64_t AttenteExportAviMs = 60000;

class Th_export_video : public plat::Thread {
public:
    explicit Th_export_video(bool CreeSuspendu);

    // Frames x 1000 / duration of the last join, 1 without duration.
    int32_t CadenceExport = 1;
    uint8_t ExportBrut = 0;
    uint8_t ClipSurAlarme = 0;
    char LigneClientFtp[401] = {};
    char CheminCible[401] = {};
    char DateExport[21] = {};  // "dd-mm-yyyy"
    char HeureDebut[42] = {};  // "hh?mm", first minute
    char HeureFin[21] = {};    // "hh?mm", last minute, included
    int32_t PasExport = 1;
    int32_t IndiceCamera = -1;

    // Joins the minutes of the period into Cible: with a header, one minute
    // file of the period; without, the stream alone from its first
    // reference picture. 0, or -1 when the request is malformed or the
    // target cannot be written (nothing joined).
    int32_t ConcateneMinutes(const std::string& Cible, bool SansEntete);

    // A stretch of a minute file that belongs to the headerless join.
    struct MorceauMinute {
        std::string Chemin;
        int64_t Debut = 0;
        int64_t Longueur = 0;
    };
    // The headerless join as the stretches of minute files it would copy,
    // for a reader that takes them where they lie; false when the join
    // must be written out (scrambled minutes, decimation) or is malformed.
    bool MorceauxSansEntete(std::vector<MorceauMinute>& Morceaux);

    // The export itself, once the turn is won.
    void Exporte();

protected:
    void Execute() override;

private:
    // The walk of both: writes the join to Cible, or lists it in Morceaux.
    int32_t Joint(const std::string* Cible, bool SansEntete, std::vector<MorceauMinute>* Morceaux);
};

// Takes the export turn (true) or finds it busy.
bool PrendTourExport();
void RendTourExport();

class TH_RecupVideo;
namespace plat {
struct LocalTime;
}

// The automatic clip requests of an extra-stream writer with clip export at
// the close of its minute (Maintenant: local time of the close), not yet
// started: the clip of an input alarm (the last two minutes) and the
// periodic clip, each an MP4 (or, periodic only, an AVI film beside the
// minute) of the extra stream. DernierExportPeriodique: the writer's
// seconds of the last clip, moved on by each request made.
std::vector<std::unique_ptr<Th_export_video>> DemandesExportAuto(TH_RecupVideo& Flux, int32_t IndiceCamera,
                                                                 const plat::LocalTime& Maintenant,
                                                                 int32_t& DernierExportPeriodique);
