#pragma once
// Recording writer of one stream: drains the stream's recording buffer into
// the minute files of its recording tree, closes each minute at the change
// of the local minute and decides which minutes stay. The disk is written
// only outside the camera lock: under it the writer just takes the waiting
// bytes (it swaps the stream's buffer with its own), so a slow disk never
// holds up the camera's other threads.
#include "U_ArborescenceEnregistrement.h"
#include "U_DepotsMinutes.h" // PossessionEcrivain
#include "platform/Clock.h"
#include "platform/File.h"
#include "platform/Mutex.h"
#include "platform/Socket.h"
#include "platform/Thread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

class TH_RecupVideo;

// Longest wait of the recorder's stop for the writers' last minute. The
// writers run at the lowest priority: on a saturated machine closing a minute
// (its header, index and marker) may take seconds, and a stop that ends the
// process in the middle loses the marker. A quiet machine closes at once.
inline constexpr int32_t DelaiFermetureArretMs = 10000;

// Monotonic clock (ms) at the last minute change of any writer, stored
// under the general lock; the OMC time reply aligns its milliseconds on it.
extern std::atomic<int32_t> HorlogeChangementMinute;
// The disk-write system alarm went out (at most once per run).
extern std::atomic<uint8_t> AlarmeSystemeEnvoyee;
// The writer also sets SystemeOk (0 on a disk-write fault) and
// DefautStockageSecours (1 on a failed backup copy) of U_EtatEnregistreur.h.

class TH_Write : public plat::Thread {
public:
    // Desactive: a writer that records nothing (the loader passes 0).
    TH_Write(bool CreeSuspendu, int32_t IndiceCamera, uint8_t Desactive);
    // Closes the current minute as at a stop (FermeMinuteArret).
    ~TH_Write() override;

    const int32_t IndiceCamera;
    // Local year, month, day, hour, minute of the open file set; 0 at start.
    DateMinuteEnreg DateMinute = {};
    // The writer's millisecond clock: ms since its calibration.
    double HorlogeMs = 0;
    // Seconds (calendar clock) of the last clip export started by a close.
    int32_t DernierExportPeriodique = 0;
    const uint8_t Desactive;
    // Sender of the system alarm datagram.
    std::unique_ptr<plat::UdpSocket> SocketAlarme;

    // ---- The loop, in pieces (Execute runs them; tests drive them) ----
    // Start checks and clock calibration; false: the writer records nothing.
    bool Initialise();
    // One turn of the loop, without its wait: the stop test, the minute
    // change and the block write. False once the writer has stopped.
    bool Tour();
    // How long the loop waits for the next block at most: up to just past
    // the next local minute, and never more than a second unless the
    // writer is quiet (its last wait ended without a block).
    static int64_t AttenteTour(bool Calme);

    // ---- Stop ----
    // Stop-time close of the current minute: what waits in the recording
    // buffer is written, the minute is closed as a shorter minute with its
    // header and index, and the keep policy applies to it as at any minute
    // change; the audio file follows it. Nothing is opened afterwards: the
    // writer is stopped. Safe from any thread; waits at most DelaiMs for a
    // turn in progress. True when the writer is stopped.
    bool FermeMinuteArret(int32_t DelaiMs = DelaiFermetureArretMs);
    // Asks the writer's own loop to make that close at its next turn.
    std::atomic<uint8_t> DemandeFermeture{0};
    // The stop-time close is done (or there was nothing to close).
    bool Arrete() const { return clos_.load(); }
    // Wakes the loop now (a stop request, a block or a close to look at).
    void Reveille();

    // Reports a disk-write failure to the alarm dispatcher and the journal.
    void SignaleAlarmeSysteme();
    // Counter of the writer's clock: microseconds of the recorder's
    // monotonic clock.
    static uint64_t LitCompteurCycles();

    // ---- Minute close and keep policy ----
    void ClotureMinute();
    void ClotureSon();
    // Index of the analysed stream of the camera (see the definition).
    int32_t FluxAnalyseCamera() const;
    // True when a schedule or request asks for recording now (input-alarm
    // schedules do not count).
    bool EnregistrementDemande() const;
    // The writer is done with the minute's FTP upload (.mjq): the current
    // minute, or the previous one. Nothing it does afterwards deletes or
    // replaces that minute's file, so the drop box may make the upload into
    // it now (it makes no minute a writer owns; see PubliePossession).
    void ConvertitMinuteFtp(bool Precedente);

protected:
    void Execute() override;

private:
    TH_RecupVideo* Flux() const;
    // Waits up to ms of the recorder's clock, or until Fin is set; false as
    // soon as a stop or a close is asked for.
    bool Patiente(int64_t ms, plat::Event* Fin = nullptr);
    void ChangementMinute(const plat::LocalTime& t);
    void OuvreAnnexes(const char* chemin);
    // Under the camera lock: the sound handed over for the open sound file
    // and not yet written, moved into tamponSon_; how many bytes.
    size_t PrendSonRestant(TH_RecupVideo& f);
    void OuvreIndex(const char* chemin);
    void OuvreSon(const char* chemin);
    // The side files of the open minute that could not be opened are tried
    // again, at most once a second.
    void Reprises();
    // What the writer owns of its recording folder, published (see
    // PubliePossession): its minutes from the one it is to open, and the one
    // before while its keep policy may still delete it.
    void PubliePossessionMinutes(const DateMinuteEnreg& Ouverte);
    PossessionEcrivain possession_;
    // Returns true when a write failed.
    bool EcritBloc();
    void EchecEcriture();
    void FermeMinuteInterne();
    void FermeIndex();
    void SupprimeMinute(bool Precedente);
    void CopieSecours();

    // The open files of the minute; the audio file's descriptor is also
    // published to the distributor (FichierSon) while it still writes audio
    // itself.
    std::unique_ptr<plat::File> video_, index_, son_;
    // The writer's half of the recording buffer (swapped with BufferEnreg
    // under the camera lock), and the audio taken with it.
    std::unique_ptr<uint8_t[]> tampon_;
    int32_t tailleTampon_ = 0;
    std::vector<uint8_t> tamponSon_;
    // Pictures written by this writer into the open minute file, from the
    // counts that come with the bytes; the header adds those the file had
    // when it was opened (a continued minute), and the same for its length.
    int32_t imagesEcrites_ = 0;
    uint32_t imagesAvant_ = 0, dureeAvant_ = 0;
    // Added to the writer's clock in the index lines of a continued minute,
    // so that they go on from the lines already there.
    double decalageIndex_ = 0;
    int64_t tailleIndex_ = 0;
    // The minute path holds a file that is not ours: this minute is written
    // to no file, its bytes are dropped.
    bool minuteEtrangere_ = false;
    // The writer's clock and the stream bytes of the minute when it opened:
    // an index opened later starts from them.
    double horlogeOuverture_ = 0;
    int32_t octetsOuverture_ = 0;
    // The file at the current (previous) minute's path is not the keep
    // policy's to delete: the minute closed without a picture of the stream
    // (its own file went at its close, and what lies at its path is its
    // upload), or it held pictures when the writer opened it.
    bool minuteLaissee_ = false, precedenteLaissee_ = false;
    // The open minute held pictures when the writer opened it, whatever its
    // codec (a JPEG minute: any byte, maybe its uploads): an earlier run
    // kept it, and this writer deletes none of its files, sound included
    // (contenuTrouve_). A continued minute's header stays as it was until a
    // first block of the stream goes behind it (enteteOuverteDue_).
    bool contenuTrouve_ = false, enteteOuverteDue_ = false;
    // The previous minute was one that held pictures when it was opened.
    bool precedenteTrouvee_ = false;
    // The clock of the last retry of the side files.
    int64_t derniereReprise_ = 0;
    // One piece of work at a time: a turn of the loop or the stop-time close.
    // Taken with a bound (-1: none); a plain mutex and condition, which the
    // thread checkers see, rather than a timed mutex.
    bool PrendTravail(int64_t Ms);
    void RendTravail();
    std::mutex travailMutex_;
    std::condition_variable travailCv_;
    bool enTravail_ = false; // under travailMutex_
    std::atomic<bool> arrete_{false}, clos_{false};
    uint64_t cyclesParMs_ = 0;
    uint64_t referenceCycles_ = 0;
    double derniereLigneIndex_ = 0;
};

// The stop of the recorder: every writer of TableWrite closes its current
// minute (FermeMinuteArret), all within DelaiMs in total. A writer whose
// thread runs makes the close itself at its next turn; for a writer whose
// thread is not running the close is made here.
void FermeMinutesArret(int32_t DelaiMs = DelaiFermetureArretMs);

