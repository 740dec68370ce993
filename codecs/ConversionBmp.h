#pragma once
// Conversions between libavcodec pictures and ImageBmp rows (bottom-up 24-bit
// BGR, rows padded to 4 bytes), shared by the codec channels.
#include <cstdint>
#include <mutex>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace codecs {

// Once per process: libavcodec keeps quiet. Damaged camera streams would
// otherwise fill standard error with one line per damaged block.
void PrepareBibliotheque();

// What one channel keeps for its conversions. libswscale writes and reads
// whole vector blocks past the end of a row, so it only works on pictures of
// its own (rows with room behind them); the rows are copied to and from the
// caller's ImageBmp.
struct Convertisseur {
    SwsContext* sws = nullptr;
    AVFrame* bgr = nullptr;
};
void Libere(Convertisseur& c);

// One decoder channel: its codec state and its conversion, under its own lock.
struct CanalDecodeur {
    std::mutex verrou;
    AVCodecContext* contexte = nullptr;
    AVFrame* image = nullptr;
    AVPacket* paquet = nullptr;
    Convertisseur conversion;
};
// Frees whatever the channel holds (the caller holds its lock).
void FermeDecodeur(CanalDecodeur& c);
// Opens the channel (closing what it held) on libavcodec's decoder of the
// given codec id, one picture in and one out. 0 or -1.
int32_t OuvreDecodeur(CanalDecodeur& c, int codecId);

// Writes a decoded picture into `bmp` as an ImageBmp (header and rows) when
// 54 + its rows fit in `capacite`. Answers the ImageBmp size, 0 when it does
// not fit, -1 on failure.
int32_t ImageVersBmp(const AVFrame* image, Convertisseur& c, uint8_t* bmp, int32_t capacite);

// Fills a picture of the frame's size and format from ImageBmp rows of that
// size. 0 or -1.
int32_t BmpVersImage(const uint8_t* lignes, AVFrame* image, Convertisseur& c);

// Offset of the next 00 00 01 at or after `depuis`, or -1.
int32_t ProchainCodeDebut(const uint8_t* d, int32_t lg, int32_t depuis);

} // namespace codecs
