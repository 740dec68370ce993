/*
 * Encodes BMP pixel rows to MPEG-4 and decodes MPEG-4 back to BMP pictures, through one table of
 * encoder channels and one of decoder channels. Each exported call checks the channel number,
 * takes that channel's lock and works on its libavcodec context, whose null value means the
 * channel is closed. A channel must therefore be opened before it encodes or decodes. On the
 * decoding side the stream is first cut at start codes, so that one call consumes one picture.
 */
#include "QORMP4.h"

#include "ConversionBmp.h"
#include "common/U_ImageBmp.h"

#include <array>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace {

// MPEG-4 pictures of the suite stay far below this on each side.
constexpr int32_t CoteMaxMp4 = 8192;

// The three pointers are allocated together and freed together; every access to the fields goes
// through verrou, held by the exported functions and not by the helpers they call.
struct CanalEncodeur {
    std::mutex verrou;
    AVCodecContext* contexte = nullptr;
    AVFrame* image = nullptr;
    AVPacket* paquet = nullptr;
    codecs::Convertisseur conversion;
    int32_t cadence = 25;
    // Timestamp of the next picture in units of 1/cadence second; it restarts at 0 whenever the
    // codec is opened.
    int64_t numero = 0;
    // Forces the next picture to be intra. It is set by an open, by a re-initialisation and by a
    // picture that gave no output.
    bool cleDemandee = false;
};

using codecs::CanalDecodeur;
using codecs::FermeDecodeur;

std::array<CanalEncodeur, QORMP4_NB_CANAUX> g_encodeurs;
std::array<CanalDecodeur, QORMP4_NB_CANAUX> g_decodeurs;

// Must come before the lock is taken, since the mutex itself sits in the table being indexed.
bool CanalValide(int32_t canal) { return canal >= 0 && canal < QORMP4_NB_CANAUX; }

// The libav free calls reset the pointers to null and accept null, so this also works on a closed
// or half-opened channel. The cadence survives for a later reopening.
void FermeEncodeur(CanalEncodeur& c) {
    avcodec_free_context(&c.contexte);
    av_frame_free(&c.image);
    av_packet_free(&c.paquet);
    codecs::Libere(c.conversion);
}

// Opens the codec of an encoder channel for one size and bit rate.
bool OuvreEncodeur(CanalEncodeur& c, int32_t largeur, int32_t hauteur, int32_t debit) {
    codecs::PrepareBibliotheque();
    // The old codec goes before the new size is checked: a refused size leaves the channel closed,
    // not on its former settings.
    FermeEncodeur(c);
    if (largeur < 2 || hauteur < 2 || largeur > CoteMaxMp4 || hauteur > CoteMaxMp4) return false;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!codec) return false;
    c.contexte = avcodec_alloc_context3(codec);
    c.image = av_frame_alloc();
    c.paquet = av_packet_alloc();
    if (!c.contexte || !c.image || !c.paquet) {
        FermeEncodeur(c);
        return false;
    }
    AVCodecContext* x = c.contexte;
    x->width = largeur;
    x->height = hauteur;
    x->pix_fmt = AV_PIX_FMT_YUV420P;
    x->time_base = AVRational{1, c.cadence};
    x->framerate = AVRational{c.cadence, 1};
    x->bit_rate = debit > 0 ? debit : 262144;
    // One picture in, one picture out: no reordered pictures, no threads.
    x->max_b_frames = 0;
    x->thread_count = 1;
    x->gop_size = 20;
    // The stream headers stay in the stream (no global header), in front of
    // every intra picture.
    if (avcodec_open2(x, codec, nullptr) < 0) {
        FermeEncodeur(c);
        return false;
    }
    // av_frame_get_buffer sizes the planes from these three fields, so they must be set first.
    c.image->format = x->pix_fmt;
    c.image->width = largeur;
    c.image->height = hauteur;
    if (av_frame_get_buffer(c.image, 0) < 0) {
        FermeEncodeur(c);
        return false;
    }
    c.numero = 0;
    c.cleDemandee = true;
    return true;
}

// Start codes that end a picture once its video object plane was seen:
// sequence start and end, user data, group and object-plane starts, video
// object and layer headers.
bool CommencePicture(uint8_t code) {
    return (code >= 0xB0 && code <= 0xB6) || code <= 0x2F;
}

// Length of the picture that starts the data (headers and one object plane),
// or -1 when its end is not in the data.
int32_t LongueurPicture(const uint8_t* d, int32_t lg) {
    // The search resumes at p + 3, past the start code just found. With B0 at 0, B6 at 40 and
    // another B6 at 900, the first B6 sets planeVu and the second gives 900. If the data stop
    // before 900 the answer is -1, even though the whole picture may be there.
    int32_t p = codecs::ProchainCodeDebut(d, lg, 0);
    bool planeVu = false;
    while (p >= 0 && p + 3 < lg) {
        const uint8_t code = d[p + 3];
        if (planeVu && CommencePicture(code)) return p;
        if (code == 0xB6) planeVu = true;
        p = codecs::ProchainCodeDebut(d, lg, p + 3);
    }
    return -1;
}

} // namespace

extern "C" {

int32_t QORMP4_ENC_InitEncoderMPEG4(int32_t canal, int32_t largeur, int32_t hauteur, int32_t debit, int32_t cadence,
                                    int32_t) {
    if (!CanalValide(canal)) return -1;
    CanalEncodeur& c = g_encodeurs[canal];
    std::lock_guard<std::mutex> garde(c.verrou);
    // A rate outside 1 to 1000 becomes 25: both 0 and 1200 give 25. This also keeps a zero out of
    // the time base.
    c.cadence = cadence > 0 && cadence <= 1000 ? cadence : 25;
    return OuvreEncodeur(c, largeur, hauteur, debit) ? 0 : -1;
}

int32_t QORMP4_ENC_ReinitMP4(int32_t canal, int32_t debit, int32_t largeur, int32_t hauteur) {
    if (!CanalValide(canal)) return -1;
    CanalEncodeur& c = g_encodeurs[canal];
    std::lock_guard<std::mutex> garde(c.verrou);
    if (!c.contexte) return -1;
    // Same default as in OuvreEncodeur; if the two differed, a call with debit 0 would reopen the
    // codec each time.
    const int64_t voulu = debit > 0 ? debit : 262144;
    if (c.contexte->width != largeur || c.contexte->height != hauteur || c.contexte->bit_rate != voulu) {
        if (!OuvreEncodeur(c, largeur, hauteur, debit)) return -1;
    }
    // Needed when nothing changed and the codec stays open; a reopening has already set it.
    c.cleDemandee = true;
    return 0;
}

int32_t QORMP4_ENC_EncodeImageMP4(int32_t canal, const uint8_t* pixels, int32_t taille, uint8_t* sortie,
                                  int32_t capacite, int32_t) {
    if (!CanalValide(canal) || !pixels || !sortie) return -1;
    CanalEncodeur& c = g_encodeurs[canal];
    std::lock_guard<std::mutex> garde(c.verrou);
    if (!c.contexte) return -1;
    const int w = c.contexte->width;
    const int h = c.contexte->height;
    if (static_cast<int64_t>(LongueurLigneBmp(w)) * h != taille) return -1;
    // The encoder may still hold a reference to the previous picture's buffer; this gives the
    // frame a buffer of its own before the pixels are overwritten.
    if (av_frame_make_writable(c.image) < 0) return -1;
    if (codecs::BmpVersImage(pixels, c.image, c.conversion) < 0) return -1;
    c.image->pts = c.numero++;
    // With NONE the encoder picks the type itself, within the limit of gop_size.
    c.image->pict_type = c.cleDemandee ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    c.image->key_frame = c.cleDemandee ? 1 : 0;
    if (avcodec_send_frame(c.contexte, c.image) < 0) return -1;
    int32_t ecrits = -1;
    // Drains the encoder until it has nothing more to give. Only the first packet that fits is
    // copied; one larger than capacite leaves ecrits at -1.
    for (;;) {
        const int r = avcodec_receive_packet(c.contexte, c.paquet);
        if (r < 0) break;
        if (ecrits < 0 && c.paquet->size > 0 && c.paquet->size <= capacite) {
            std::memcpy(sortie, c.paquet->data, static_cast<size_t>(c.paquet->size));
            ecrits = c.paquet->size;
        }
        av_packet_unref(c.paquet);
    }
    // A picture lost here breaks the prediction chain of the readers: the
    // next one is an intra picture again.
    c.cleDemandee = ecrits < 1;
    return ecrits;
}

void QORMP4_ENC_Mp4Close(int32_t canal) {
    if (!CanalValide(canal)) return;
    CanalEncodeur& c = g_encodeurs[canal];
    std::lock_guard<std::mutex> garde(c.verrou);
    FermeEncodeur(c);
}

int32_t QORMP4_DEC_Init(int32_t canal) {
    codecs::PrepareBibliotheque();
    if (!CanalValide(canal)) return -1;
    CanalDecodeur& c = g_decodeurs[canal];
    std::lock_guard<std::mutex> garde(c.verrou);
    return codecs::OuvreDecodeur(c, AV_CODEC_ID_MPEG4);
}

int32_t QORMP4_DEC_GetFrame(int32_t canal, const uint8_t* donnees, int32_t longueur, uint8_t* image,
                            int32_t* tailleImage, int32_t, int32_t* utilises, int32_t* cle, int32_t* largeur,
                            int32_t* hauteur) {
    // Read before the next line clears it: the same variable brings the capacity in and takes the
    // size out.
    const int32_t capacite = tailleImage ? *tailleImage : 0;
    if (tailleImage) *tailleImage = 0;
    if (utilises) *utilises = 0;
    if (cle) *cle = 0;
    if (largeur) *largeur = 0;
    if (hauteur) *hauteur = 0;
    if (!CanalValide(canal) || !donnees || longueur < 4) return -1;
    CanalDecodeur& c = g_decodeurs[canal];
    std::lock_guard<std::mutex> garde(c.verrou);
    if (!c.contexte) return -1;
    const int32_t n = LongueurPicture(donnees, longueur);
    if (n < 0) return -1;
    // Set before decoding, so that a caller can step over a picture that fails instead of offering
    // the same bytes again.
    if (utilises) *utilises = n;
    // Bytes before the first start code count as used but are not decoded: with n = 500 and debut
    // = 3, the packet holds 497 bytes.
    const int32_t debut = codecs::ProchainCodeDebut(donnees, n, 0);
    if (debut < 0) return -1;
    // The packet needs padding bytes behind the data: copy it.
    if (av_new_packet(c.paquet, n - debut) < 0) return -1;
    std::memcpy(c.paquet->data, donnees + debut, static_cast<size_t>(n - debut));
    const int envoi = avcodec_send_packet(c.contexte, c.paquet);
    // The decoder keeps its own reference to what it accepted, so the packet is released here on
    // success and failure alike.
    av_packet_unref(c.paquet);
    if (envoi < 0) return -1;
    bool recu = false;
    // If several pictures come out, each is written over the one before and the last decides the
    // size reported.
    while (avcodec_receive_frame(c.contexte, c.image) >= 0) {
        recu = true;
        const int32_t t = image ? codecs::ImageVersBmp(c.image, c.conversion, image, capacite) : 0;
        if (t > 0) {
            if (tailleImage) *tailleImage = t;
            if (largeur) *largeur = c.image->width;
            if (hauteur) *hauteur = c.image->height;
            if (cle) *cle = c.image->pict_type == AV_PICTURE_TYPE_I ? 1 : 0;
        } else {
            if (tailleImage) *tailleImage = 0;
        }
        av_frame_unref(c.image);
    }
    return recu && tailleImage && *tailleImage > 0 ? 0 : -1;
}

void QORMP4_DEC_Termine(int32_t canal) {
    if (!CanalValide(canal)) return;
    CanalDecodeur& c = g_decodeurs[canal];
    // Makes the close wait for a decode running on this channel, which would otherwise lose its
    // context midway.
    std::lock_guard<std::mutex> garde(c.verrou);
    FermeDecodeur(c);
}

}
