/*
 * Converts pictures between libavcodec frames and bottom-up BGR rows, opens and closes decoder
 * channels, and finds start codes in a byte stream. Both conversions pass through a BGR frame kept
 * in the caller's Convertisseur, which is reallocated only when the picture size changes. Nothing
 * here takes a channel's lock.
 */
#include "ConversionBmp.h"

#include "common/U_ImageBmp.h"

#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace codecs {

void PrepareBibliotheque() {
    static std::once_flag fait;
    std::call_once(fait, [] { av_log_set_level(AV_LOG_QUIET); });
}

// sws_freeContext leaves the pointer as it was, hence the reset; with both pointers null, a second
// call does nothing.
void Libere(Convertisseur& c) {
    sws_freeContext(c.sws);
    c.sws = nullptr;
    av_frame_free(&c.bgr);
}

void FermeDecodeur(CanalDecodeur& c) {
    avcodec_free_context(&c.contexte);
    av_frame_free(&c.image);
    av_packet_free(&c.paquet);
    Libere(c.conversion);
}

int32_t OuvreDecodeur(CanalDecodeur& c, int codecId) {
    FermeDecodeur(c);
    const AVCodec* codec = avcodec_find_decoder(static_cast<AVCodecID>(codecId));
    if (!codec) return -1;
    c.contexte = avcodec_alloc_context3(codec);
    c.image = av_frame_alloc();
    c.paquet = av_packet_alloc();
    // FermeDecodeur copes with a partly filled channel, as the free calls accept null, so each
    // failure leaves the channel empty.
    if (!c.contexte || !c.image || !c.paquet) {
        FermeDecodeur(c);
        return -1;
    }
    // One picture in, one picture out: no frame threads holding pictures back.
    c.contexte->thread_count = 1;
    c.contexte->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(c.contexte, codec, nullptr) < 0) {
        FermeDecodeur(c);
        return -1;
    }
    return 0;
}

namespace {

// The channel's own BGR picture of that size (top row first, padded rows).
bool PrepareBgr(Convertisseur& c, int w, int h) {
    if (c.bgr && c.bgr->width == w && c.bgr->height == h) return true;
    av_frame_free(&c.bgr);
    c.bgr = av_frame_alloc();
    if (!c.bgr) return false;
    c.bgr->format = AV_PIX_FMT_BGR24;
    c.bgr->width = w;
    c.bgr->height = h;
    if (av_frame_get_buffer(c.bgr, 64) < 0) {
        av_frame_free(&c.bgr);
        return false;
    }
    return true;
}

} // namespace

int32_t ImageVersBmp(const AVFrame* image, Convertisseur& c, uint8_t* bmp, int32_t capacite) {
    const int w = image->width;
    const int h = image->height;
    if (w < 1 || h < 1 || !bmp) return -1;
    const int32_t ligne = LongueurLigneBmp(w);
    // Worked in 64 bits so that a huge picture cannot wrap past the test. A 5 x 2 picture has
    // 16-byte rows and needs 54 + 32 = 86 bytes.
    if (TailleEnteteBmp + static_cast<int64_t>(ligne) * h > capacite) return 0;
    if (!PrepareBgr(c, w, h)) return -1;
    // Gives back the same context while sizes and formats match, otherwise frees it and builds
    // another, so the result has to replace c.sws.
    c.sws = sws_getCachedContext(c.sws, w, h, static_cast<AVPixelFormat>(image->format), w, h, AV_PIX_FMT_BGR24,
                                 SWS_POINT, nullptr, nullptr, nullptr);
    if (!c.sws) return -1;
    if (sws_scale(c.sws, image->data, image->linesize, 0, h, c.bgr->data, c.bgr->linesize) != h) return -1;
    const size_t utiles = static_cast<size_t>(w) * 3;
    for (int r = 0; r < h; ++r) {
        // Bottom-up: the top row of the picture is the last one stored.
        uint8_t* dst = bmp + TailleEnteteBmp + static_cast<int64_t>(h - 1 - r) * ligne;
        std::memcpy(dst, c.bgr->data[0] + static_cast<int64_t>(r) * c.bgr->linesize[0], utiles);
        // Zeroes the row padding, 1 byte after the 15 used at width 5, so no stale bytes of the
        // caller's buffer remain.
        if (static_cast<size_t>(ligne) > utiles) std::memset(dst + utiles, 0, static_cast<size_t>(ligne) - utiles);
    }
    PrepareEnteteBmp(bmp, h, w);
    return TailleEnteteBmp + ligne * h;
}

// `lignes` points at the first stored row, with no header before it. The frame must already have
// its size, format and buffers: they are read here, not set.
int32_t BmpVersImage(const uint8_t* lignes, AVFrame* image, Convertisseur& c) {
    const int w = image->width;
    const int h = image->height;
    const int32_t ligne = LongueurLigneBmp(w);
    if (!PrepareBgr(c, w, h)) return -1;
    const size_t utiles = static_cast<size_t>(w) * 3;
    for (int r = 0; r < h; ++r)
        std::memcpy(c.bgr->data[0] + static_cast<int64_t>(r) * c.bgr->linesize[0],
                    lignes + static_cast<int64_t>(h - 1 - r) * ligne, utiles);
    c.sws = sws_getCachedContext(c.sws, w, h, AV_PIX_FMT_BGR24, w, h, static_cast<AVPixelFormat>(image->format),
                                 SWS_POINT, nullptr, nullptr, nullptr);
    if (!c.sws) return -1;
    return sws_scale(c.sws, c.bgr->data, c.bgr->linesize, 0, h, image->data, image->linesize) == h ? 0 : -1;
}

// A code cut off by the end of the data is not found. With 65 88 84 00 00 01, the third byte lets
// the search jump from 0 to 3, where it matches; 00 00 00 01 gives 1.
int32_t ProchainCodeDebut(const uint8_t* d, int32_t lg, int32_t depuis) {
    for (int32_t i = depuis < 0 ? 0 : depuis; i + 2 < lg; ++i) {
        if (d[i + 2] > 1) {
            i += 2;  // none of the three bytes from i+1 on can start a code
            continue;
        }
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) return i;
    }
    return -1;
}

} // namespace codecs
