#pragma once
// Frame fan-out of one camera stream. It sleeps until the frame store hands
// it a block (BlocRecu), at most one second, and turns at most once every
// 40 ms, one wake-up a turn: it takes what the stream's acquisition thread stored in BufferRecu
// and hands it, under the camera lock, to every consumer that wants it: the
// recording feed (one JPEG picture in UneImageSurN, with its picture count),
// the recording-side audio buffer, the last-data copy for the viewers, the
// analysis feed and the deposit of the camera's simplified H.264 analyser.
// BufferRecu is empty again after each turn, unless the camera is in fault:
// then its bytes wait for the fault to clear. The minute writer is woken
// (BlocEnreg) when its buffers grew. No file is written under the lock.
//
// Nothing is allocated on the way: every buffer belongs to its owner, and
// each consumer gets one memory copy of the block.
#include "platform/Thread.h"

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

protected:
    void Execute() override;

private:
    // The stream of IndiceCamera, or nullptr when the index no longer
    // designates a loaded stream.
    TH_RecupVideo* FluxCharge() const;
    // One turn of the loop, camera lock taken inside.
    void Cycle(TH_RecupVideo& Flux);
    // The data move of a turn, camera lock held.
    void Distribue(TH_RecupVideo& Flux);
    void AlimenteEnreg(TH_RecupVideo& Flux, int32_t Lg, int32_t Images);
    void TransfereSon(TH_RecupVideo& Flux);
    void AlimenteAnalyse(TH_RecupVideo& Flux, int32_t Lg);
    void DeposeSimplifiee(TH_RecupVideo& Flux, int32_t Lg);

    // The kept JPEG picture that is still arriving ended its last block with
    // 0xFF: a D9 at the head of the next block completes its end marker.
    bool finDecimeeCoupee_ = false;
    // The current turn put bytes in the recording feeds (wakes the writer).
    bool enregAjoute_ = false;
    // The last turn left nothing behind (lock had, no bytes waiting).
    bool tourVide_ = false;
    // Nothing can come but through BlocRecu (or the stop): the wait for the
    // next block then has no bound.
    bool Calme(const TH_RecupVideo& f) const;
};
