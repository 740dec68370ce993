#pragma once
// The sound of one main stream, from the camera over HTTP (8 kHz G.711
// mu-law, the model's "#CGI_AUDIO:" request) or from the recorder's sound
// card. Every byte it keeps goes to the stations' ring (SonRelais); when
// the sound is recorded it also fills the stream's BufferSon under the
// camera lock, and the distributor moves it into the minute's .pcm file.
#include "platform/Socket.h"
#include "platform/Thread.h"

#include <cstdint>
#include <deque>
#include <vector>

class TH_RecupVideo;

class TH_RecupAudio : public plat::Thread {
public:
    // Camera: the stream the sound belongs to (else the table's slot at start).
    TH_RecupAudio(bool CreeSuspendu, int32_t IndiceCamera, TH_RecupVideo* Camera = nullptr);
    ~TH_RecupAudio() override;
    int32_t IndiceCamera;

    static constexpr int64_t AttenteDemarrage = 900;
    static constexpr int32_t AttenteLectureMs = 2000; // silence that ends a connection
    static constexpr int32_t TailleCarteSon = 56000;
    // Camera sound kept for the recording while it cannot go into BufferSon
    // (no room, or the minute it was heard in has no open sound file yet:
    // the minute's file is being changed): 16 s at 8,000 bytes a second.
    // It goes only into the minute it was heard in, and is dropped when its
    // connection ends.
    static constexpr int32_t TailleSonEnAttente = 8 * 16000;

protected:
    void Execute() override;

private:
    // One connection to the camera; true when it brought sound.
    bool ConnexionCamera(TH_RecupVideo& c);
    // The sound bytes of one read, the answer's head already skipped.
    void TraiteBlocCamera(TH_RecupVideo& c, const uint8_t* Bloc, int32_t n);
    // One filled sound-card block into the holding buffer, and what may
    // leave it into BufferSon.
    void RecupSonLocal(TH_RecupVideo& c);
    // The held camera blocks that BufferSon has room for now, in order,
    // under the camera lock (held by the caller); those whose minute is over
    // are dropped. Maintenant: the clock's minute (MinuteSon).
    void VideSonEnAttente(TH_RecupVideo& c, int64_t Maintenant);
    // At the end of a connection: what it left held is lost to the recording.
    void JetteSonEnAttente(TH_RecupVideo& c);
    bool FinDemandee();

    TH_RecupVideo* camera_;
    char tamponBase64_[4096] = {};
    plat::TcpConnection socketAudio_;
    std::vector<uint8_t> tamponReception_; // 16,000 bytes
    std::vector<uint8_t> tamponSortie_;    // the block after its header skips and gain
    // Sound-card bytes held for the recording (56,000 bytes): the newest
    // FormatSon milliseconds, and what BufferSon has had no room for. A
    // capture block that does not fit is dropped; the held bytes stay.
    std::vector<uint8_t> tamponCarteSon_;
    int32_t lgCarteSon_ = 0;
    // The stations' own hold-back of the same bytes (56,000 at most): they
    // hear the card FormatSon milliseconds late, in order, whatever room
    // the recording has.
    std::vector<uint8_t> tamponRelaisCarte_;
    int32_t lgRelaisCarte_ = 0;
    // Camera blocks waiting for BufferSon: each with its size as received,
    // on which its room is judged, as when it came, and the minute it was
    // heard in.
    struct BlocEnAttente {
        std::vector<uint8_t> octets;
        int32_t recus;
        int64_t minute;
    };
    std::deque<BlocEnAttente> sonEnAttente_;
    int32_t lgSonEnAttente_ = 0;
    bool premierBloc_ = true;
    int32_t echecs_ = 0; // connections in a row without sound
};
