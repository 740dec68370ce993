#pragma once
// Frame fan-out of one camera stream. A turn takes what the stream's reader
// stored in BufferRecu and hands it, under the camera lock, to every
// consumer that wants it: the recording feed (one JPEG picture in
// UneImageSurN, with its picture count), the recording-side audio buffer,
// the last-data copy for the viewers, the analysis feed and the deposit of
// the camera's simplified H.264 analyser. BufferRecu is empty again after
// each turn, unless the camera is in fault: then its bytes wait for the
// fault to clear. The minute writer is woken (BlocEnreg) when its buffers
// grew. No file is written under the lock.
//
// Turns come at most once every 40 ms (a quarter less for a camera's
// pictures that come a little early). The reader runs the turn itself when
// one is due as it stores a block (TourDuLecteur): a camera streaming at its
// pace wakes no other thread. This thread takes what the reader leaves: it
// sleeps until the frame store hands it a block that was not turned
// (BlocRecu), or a second while something may be left behind, and turns
// then, one wake-up a turn. While it runs the stream's turn is open to the
// reader; it closes it before it ends (waiting out a turn in progress), so
// once the distributor is gone nobody distributes the stream. A turn
// touches the stream and the consumers registered with it under the camera
// lock, never the distributor object.
//
// Nothing is allocated on the way: every buffer belongs to its owner, and
// each consumer gets one memory copy of the block.
#include "platform/Thread.h"

#include <atomic>
#include <cstdint>

class TH_RecupVideo;

class TH_Distrib : public plat::Thread {
public:
    // Secondaire: accepted from the loader, which passes 0; it changes
    // nothing in the fan-out.
    TH_Distrib(bool CreeSuspendu, int32_t IndiceCamera, uint8_t Secondaire = 0);
    // Deletes the keypad, till and monitoring side files of the stream's
    // current minute.
    ~TH_Distrib() override;

    const int32_t IndiceCamera;
    const uint8_t Secondaire;

    // True when a viewer of the stream wants decoded pictures: a slot in use
    // whose entry asks for decoding. Read while the caller holds the stream's
    // camera lock (the slot entries are guarded by it).
    static bool DemandeDecodageClient(int32_t IndiceCamera);

    // Counts one block of Octets bytes dropped on the stream's way (lock
    // not obtained, a buffer full). Lock-free: the counters are atomics.
    static void ComptePerte(TH_RecupVideo& Flux, int64_t Octets);
    // Journals the losses not reported yet, at most once a minute per
    // stream. Writes the journal: never call it under the camera lock.
    static void SignalePertes(TH_RecupVideo& Flux);

    // After the frame store put a block in BufferRecu, in the thread that
    // stored it: runs the turn there when one is due and the turn is open
    // and free. True when the distributor's thread need not be woken for
    // the block: the turn left nothing behind, or the reader keeps the
    // block for a turn of its own (GardeReste).
    static bool TourDuLecteur(TH_RecupVideo& Flux);
    // Ms until the bytes the reader kept are due for their turn (0: now),
    // -1 when it keeps none.
    static int64_t AttenteReste(const TH_RecupVideo& Flux);

protected:
    void Execute() override;

private:
    // The stream of IndiceCamera, or nullptr when the index no longer
    // designates a loaded stream.
    TH_RecupVideo* FluxCharge() const;
    // Opens the stream's turn to its reader / closes it, waiting for a
    // turn in progress to end.
    static void OuvreTour(TH_RecupVideo& Flux);
    static void FermeTour(TH_RecupVideo& Flux);
    // Takes the turn, runs it and gives it back, then journals the losses.
    // False when the turn was closed or someone else held it.
    static bool Tour(TH_RecupVideo& Flux);
    // One turn, camera lock taken inside.
    static void Cycle(TH_RecupVideo& Flux);
    // The data move of a turn, camera lock held.
    static void Distribue(TH_RecupVideo& Flux);
    static void AlimenteEnreg(TH_RecupVideo& Flux, int32_t Lg, int32_t Images);
    static void TransfereSon(TH_RecupVideo& Flux);
    static void AlimenteAnalyse(TH_RecupVideo& Flux, int32_t Lg);
    static void DeposeSimplifiee(TH_RecupVideo& Flux, int32_t Lg);

    // Nothing can come but through BlocRecu (or the stop): the wait for the
    // next block then has no bound.
    static bool Calme(const TH_RecupVideo& f);
    // The stream whose turn this thread opened.
    std::atomic<TH_RecupVideo*> servi_{nullptr};
    // When this thread's last turn began (its own clock reading of it).
    int64_t dernierTour_ = -1;
};
