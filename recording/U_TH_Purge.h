#pragma once
// Disk watch of the recorder: daily purge of old days and emergency purges
// when a recording volume fills. It works on whole day folders (dd-mm-yyyy)
// of the cameras' recording trees, and never leaves a camera's volume nor
// follows a link out of a tree.
#include "platform/Thread.h"

#include <atomic>
#include <cstdint>

// The critical threshold was reached and the restart program is due.
extern std::atomic<uint8_t> SeuilCritiqueAtteint;
// When SeuilCritiqueAtteint was set (seconds since the epoch).
extern int64_t HeureSeuilCritique;

struct DateJour {
    uint16_t Annee = 0, Mois = 0, Jour = 0;
};
// Day of the last normal purge (all zero at start).
extern DateJour DatePurgeNormale;

// Seconds after the arming of the critical threshold before the restart
// program starts.
inline constexpr int64_t DelaiSeuilCritique = 180;

class TH_Purge : public plat::Thread {
public:
    explicit TH_Purge(bool CreeSuspendu);
    ~TH_Purge() override;

    // One turn of the watch, after its second of wait: the pending restart,
    // the normal purge at its hour, the emergency check of every main stream.
    static void Tour();

protected:
    void Execute() override;
};

// True when the volume of the stream's recording folder has less free space
// than SeuilPurgeUrgence (1..99); journals it, and arms the critical
// threshold below half of it when ActionSeuilCritique asks for it. The free
// space is that of the turn: looked at once a volume, and again after an
// emergency purge.
bool TesteSeuilPurge(int Indice);
// Deletes the stream's day folders older than its JoursConservation days,
// counted back from DatePurgeNormale.
void PurgeNormale(int Indice);
// Deletes the oldest day folder among the streams recording on the volume of
// the given stream.
void PurgeUrgence(int Indice);
// Midnight (epoch seconds) of the stream's oldest day folder when the stream
// records on the volume of the reference stream, with its date in Jour;
// otherwise (or when it has none) the current time, Jour untouched.
int64_t JourLePlusAncien(int Indice, int Reference, DateJour& Jour);
// Deletes one day folder of the stream: 0, or -1 when something of it stayed.
int SupprimeDossierJour(int Indice, uint16_t Annee, uint16_t Mois, uint16_t Jour);
// Reads a day-folder name "dd-mm-yyyy" (each field read as C's atol reads
// it; the separators are not looked at).
void LitDateDossier(const char* Nom, uint16_t& Jour, uint16_t& Mois, uint16_t& Annee);
