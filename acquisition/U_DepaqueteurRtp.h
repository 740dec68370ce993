#pragma once
// RTP from a camera turned into the bytes the recorder stores: the framer of
// RTP interleaved on the RTSP connection ('$', channel, 16-bit length, RTP
// packet, in the layouts the camera kinds use), the per-datagram entry of RTP
// over UDP, and the H.264 depacketiser (single units, STAP-A, FU-A) that
// gives an Annex B stream.
//
// No socket and no stream object: it is fed byte spans and hands finished
// bytes to its receiver together with the number of pictures that begin in
// them, counted here where the units are cut so that nobody scans them again.
//
// Every length comes from the camera: each move and cut is checked against
// the bytes held and the buffers' capacity, and a frame that can never fit is
// reported instead of waited for.
#include "U_CompteImages.h"
#include "U_ConfigCamera.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// What the camera kind says about its framing.
struct ReglagesDepaqueteur {
    int32_t Codec = CodecMpeg4;
    // Offset of the payload from the frame's '$': 16 (standard), 24 (kinds
    // that add 8 bytes behind the RTP header) or 52 (the 48-byte header kind).
    int32_t Decalage = 16;
    // The 52-byte layout, whose first read begins with an 84-byte preamble.
    bool Eneo = false;
    // Payloads are RTP H.264 (depacketised); otherwise they are appended as
    // they come. Also: an answer in the stream is skipped by its header and
    // SautReponse bytes, and a unit larger than the work buffer is handed
    // over in pieces.
    bool H264Rtp = false;
    int32_t SautReponse = 0;
    // Each span is one RTP packet without interleaving (the thermal kind).
    bool PaquetParLecture = false;
    // Frames of every channel are taken, not only the turn's video channel.
    bool ToutesVoies = false;
    // Resynchronisation of the kinds that send other bytes before their
    // frames: on channel 0 (2400) or on channel 2 (2402).
    bool Resync2400 = false, Resync2402 = false;
    // A parameter set in the stream replaces the one held (else the first stays).
    bool ParametresRemplacables = false;
    // An empty or oversized payload of the video channel ends the stream (kind 10).
    bool FinSurVide = false;
    // Bytes the held-frame buffer and the work buffer can hold.
    int32_t Capacite = 524288;
};

// H.264 parameter sets held for the next key picture, Annex B, with the
// picture set followed by a start code and an IDR slice header (5 bytes).
struct ParametresH264 {
    uint8_t Sps[256] = {};
    int32_t LgSps = 0;
    uint8_t Pps[256] = {};
    int32_t LgPps = 0;
};

// Status code of the RTSP answer whose status line begins at d (n bytes
// there), 0 when the bytes are no answer's status line.
int32_t StatutReponseRtsp(const uint8_t* d, int32_t n);
// Length of the body an RTSP answer head announces (Content-Length, in any
// case), 0 when it announces none or more than a keep-alive's answer can
// carry (a body larger than that is no answer's).
int32_t LongueurCorpsRtsp(const uint8_t* Entete, int32_t n);

class DepaqueteurRtp {
public:
    // Finished bytes and the pictures that begin in them.
    using Receveur = std::function<void(const uint8_t* Octets, int32_t Longueur, int32_t Images)>;

    enum Resultat : uint8_t {
        Pris = 0,     // parsed; what is incomplete is held
        Ecarte = 1,   // dropped by the resynchronisation before any frame
        TropLong = 2, // a frame longer than the capacity: held bytes dropped, the session must end
    };

    DepaqueteurRtp() = default;
    DepaqueteurRtp(const DepaqueteurRtp& autre) { *this = autre; }
    DepaqueteurRtp& operator=(const DepaqueteurRtp& autre);

    void Regle(const ReglagesDepaqueteur& r);
    const ReglagesDepaqueteur& Reglages() const { return reglages_; }
    void FixeReceveur(Receveur r) { receveur_ = std::move(r); }

    // Buffers of the owner (each of Reglages().Capacite bytes, at least) in
    // place of the object's own, and their current lengths; the parameter
    // sets too. Used by an owner whose buffers other code reads.
    void LieTampons(uint8_t* Recu, int32_t LgRecu, uint8_t* Travail, int32_t LgTravail);
    // Parameter sets kept by the owner (Sps and Pps of 256 bytes each).
    void LieParametres(uint8_t* Sps, int32_t* LgSps, uint8_t* Pps, int32_t* LgPps);

    // A new turn: held bytes, unit being rebuilt, channel, sequence and
    // resynchronisation start again (the parameter sets stay).
    void Raz();
    // The next span is the first of the stream again (resynchronisation).
    void RepartDuDebut() { premiereLecture_ = true; }

    // Interleaved bytes as they come from the connection, cut anywhere.
    Resultat Ajoute(const uint8_t* d, size_t n);
    // The same for n bytes already written behind the held ones in the
    // buffer given by LieTampons (no copy).
    Resultat AjouteEnPlace(int32_t n);
    // One RTP packet (header first) of RTP over UDP. Its payload goes over
    // with the next Livre(), so that a burst of datagrams is handed over once.
    void AjouteDatagramme(const uint8_t* d, size_t n);
    // One H.264 payload into the work buffer; Sequence is its RTP sequence
    // number, -1 when unknown. Nothing is handed over until Livre().
    void DepaquetteH264(const uint8_t* p, int32_t u, int32_t Sequence);
    // Hands the finished bytes of the work buffer over; a unit still being
    // rebuilt stays.
    void Livre();

    int32_t Tenus() const { return lgRecu_; }           // bytes held for an incomplete frame
    const uint8_t* TamponRecu() const { return recu_; }
    int32_t EnTravail() const { return lgTravail_; }    // bytes in the work buffer
    // The held parameter sets (sequence set, then picture set with its 5-byte tail).
    const uint8_t* Sps() const { return sps_; }
    int32_t LgSps() const { return *lgSps_; }
    const uint8_t* Pps() const { return pps_; }
    int32_t LgPps() const { return *lgPps_; }
    // An empty or oversized payload of a FinSurVide kind was seen since the last span.
    bool FinSignalee() const { return finSignalee_; }
    // A payload of the turn's video came in the last span. Control reports
    // and answers in the stream do not count: a camera whose video stalled
    // after PLAY goes on sending them, and its silence must still show.
    bool VideoPrise() const { return videoPrise_; }
    // Status code of the last answer of the camera skipped in the last span
    // (the answer to a keep-alive), 0 when none was.
    int32_t StatutReponse() const { return statutReponse_; }

private:
    void Prepare();
    Resultat Analyse(int32_t n);
    bool AjouteTravail(const uint8_t* d, int32_t n);
    void StockeSps(const uint8_t* p, int32_t u);
    void StockePps(const uint8_t* p, int32_t u);
    bool AjouteParametres();
    void UniteEntiere(const uint8_t* p, int32_t u);
    void AbandonneFu();
    uint8_t EnteteFragmente(uint8_t h, int32_t typeUnite) const;
    void Donne(const uint8_t* d, int32_t n, int32_t images);

    ReglagesDepaqueteur reglages_;
    Receveur receveur_;
    CompteurImages compteur_;

    std::vector<uint8_t> recuPropre_, travailPropre_;
    ParametresH264 parametresPropres_;
    uint8_t* recu_ = nullptr;
    uint8_t* travail_ = nullptr;
    uint8_t* sps_ = parametresPropres_.Sps;
    int32_t* lgSps_ = &parametresPropres_.LgSps;
    uint8_t* pps_ = parametresPropres_.Pps;
    int32_t* lgPps_ = &parametresPropres_.LgPps;
    bool lies_ = false;
    int32_t lgRecu_ = 0, lgTravail_ = 0;

    bool premiereLecture_ = true;
    int32_t motPremiereTrame_ = -1; // '$' and channel of the turn's first frame, -1 before
    bool finSignalee_ = false;
    bool videoPrise_ = false;
    int32_t statutReponse_ = 0;
    // Bytes of an answer's body still to come: skipped as they come, so a
    // body never reads as frames.
    int32_t resteCorps_ = 0;
    // The unit being rebuilt from fragments starts at debutNal_ in the work
    // buffer and stays there until its last fragment.
    bool fuEnCours_ = false;
    int32_t debutNal_ = 0;
    // Start in the work buffer of the units that open the next picture
    // (access unit delimiter, SEI) seen since the last slice, -1 when none:
    // they go over with that picture's first slice, never on their own, so
    // a minute never ends with the opening of a picture it does not hold.
    int32_t debutPrefixe_ = -1;
    // Notes that a unit of that type begins at offset debut of the work buffer.
    void NoteUnite(int32_t type, int32_t debut);
    int32_t dernierSeq_ = -1;
    // Pictures beginning in the finished part of the work buffer, and
    // whether the unit being rebuilt begins one.
    int32_t imagesFinies_ = 0;
    int32_t imageFu_ = 0;
};
