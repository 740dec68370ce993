// Pictures per second on one core for the picture paths of the analysers:
// 1080p JPEG decoding at quarter scale, the motion engine on 480 x 270, MPEG-4
// encoding at 640 x 480.
//
// The JPEG is read from $KAMSTOR_BENCH_JPEG, or made once by ffmpeg as
// $TMPDIR/kamstor-bench-1080p.jpg (a test pattern with camera-like noise), so
// that libjpeg-turbo's tjbench can be run on the very same file:
//   tjbench <file> -scale 1/4 -fastdct -fastupsample -bgr -bottomup -nowrite
#include "QORMP4.h"
#include "QORVIDEO.h"
#include "common/U_DecodageJpeg.h"
#include "common/U_ImageBmp.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using Octets = std::vector<uint8_t>;

// A non-empty KAMSTOR_BENCH_JPEG is returned as it stands, without checking that the file exists.
// Otherwise the picture is made once under TMPDIR, or /tmp when that is unset or empty. An empty
// string means the ffmpeg command failed.
std::string CheminJpeg() {
    if (const char* e = std::getenv("KAMSTOR_BENCH_JPEG"); e && *e) return e;
    const char* t = std::getenv("TMPDIR");
    const std::string chemin = std::string(t && *t ? t : "/tmp") + "/kamstor-bench-1080p.jpg";
    std::ifstream existe(chemin);
    // Existence is the only test, so after a change to the command below the old file must be
    // deleted by hand to be made again.
    if (!existe) {
        const std::string commande = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=1 "
                                     "-vf noise=alls=12:allf=t -frames:v 1 -q:v 3 -y '" +
                                     chemin + "'";
        if (std::system(commande.c_str()) != 0) return {};
    }
    return chemin;
}

// A file that cannot be opened gives an empty vector, which the caller tests, rather than an
// error.
Octets LitFichier(const std::string& chemin) {
    std::ifstream f(chemin, std::ios::binary);
    return Octets(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void DecodeJpeg1080(benchmark::State& state) {
    const std::string chemin = CheminJpeg();
    const Octets jpeg = chemin.empty() ? Octets() : LitFichier(chemin);
    if (jpeg.empty()) {
        state.SkipWithError("no 1080p JPEG (ffmpeg missing?)");
        return;
    }
    const int32_t diviseur = static_cast<int32_t>(state.range(0));
    // Large enough for the full-scale case: 1920 x 1080 x 3 is 6,220,800 bytes plus the header,
    // under the 8,388,608 reserved.
    Octets bmp(8 * 1024 * 1024);
    int32_t taille = 0, w = 0, h = 0;
    for (auto _ : state) {
        if (DecodeJpegBmp(jpeg.data(), static_cast<int32_t>(jpeg.size()), diviseur, bmp.data(),
                          static_cast<int32_t>(bmp.size()), &taille, &w, &h) != 0) {
            state.SkipWithError("decoding failed");
            return;
        }
        benchmark::DoNotOptimize(bmp.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(chemin + " -> " + std::to_string(w) + "x" + std::to_string(h));
}
// The argument is the scale divisor: a quarter first, then full size, then an eighth.
BENCHMARK(DecodeJpeg1080)->Arg(4)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

// Noisy grey pictures with a bright square that moves from one to the next.
std::vector<Octets> ImagesMobiles(int w, int h, int n) {
    // The fixed seed gives the same noise on each run, so timings compare like with like.
    std::mt19937 alea(7);
    std::vector<Octets> images;
    const int ligne = LongueurLigneBmp(w);
    for (int k = 0; k < n; ++k) {
        Octets bmp(static_cast<size_t>(TailleEnteteBmp + ligne * h));
        PrepareEnteteBmp(bmp.data(), h, w);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                // A 60 x 60 square that steps 6 pixels right and 2 down per picture: columns 40 to
                // 99 for k = 0, 130 to 189 for k = 15.
                const bool carre = c >= 40 + 6 * k && c < 100 + 6 * k && r >= 60 + 2 * k && r < 120 + 2 * k;
                // The background is 16-pixel tiles of 80 or 120, the square 200; noise adds 0 to
                // 6, so the sum peaks at 206 and fits a byte.
                const uint8_t v = static_cast<uint8_t>((carre ? 200 : 80 + (c / 16 + r / 16) % 2 * 40) + alea() % 7);
                // Rows are stored bottom first: with h = 270, r = 0 is written at row 269 of the
                // file. Three equal bytes make the pixel grey.
                std::memset(&bmp[static_cast<size_t>(TailleEnteteBmp + (h - 1 - r) * ligne + c * 3)], v, 3);
            }
        images.push_back(std::move(bmp));
    }
    return images;
}

void MoteurVideo480x270(benchmark::State& state) {
    std::vector<Octets> images = ImagesMobiles(480, 270, 16);
    // Height comes before width here, unlike in ImagesMobiles.
    QORVIDEO_InitVideo(0, 270, 480);
    int32_t n = 0, x[10], y[10], sortie, reserve[20], l[10], hh[10];
    size_t k = 0;
    for (auto _ : state) {
        // After the sixteenth picture the sequence wraps, and the square jumps back to its
        // starting place.
        Octets& image = images[k++ % images.size()];
        QORVIDEO_NouvelleImage_PLUS(0, 50, image.data(), static_cast<int32_t>(image.size()), &n, x, y, 0, 25, &sortie,
                                    reserve, l, hh);
        benchmark::DoNotOptimize(n);
    }
    QORVIDEO_ResetVideo(0);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(MoteurVideo480x270)->Unit(benchmark::kMillisecond);

void EncodeMp4_640x480(benchmark::State& state) {
    const std::vector<Octets> images = ImagesMobiles(640, 480, 20);
    if (QORMP4_ENC_InitEncoderMPEG4(31, 640, 480, 262144, 20, 1) != 0) {
        state.SkipWithError("encoder not opened");
        return;
    }
    Octets sortie(2 * 1024 * 1024);
    size_t k = 0;
    int64_t octets = 0;
    for (auto _ : state) {
        // As the transcoder does: a re-initialisation every 20 pictures.
        if (k % 20 == 19) QORMP4_ENC_ReinitMP4(31, 262144, 640, 480);
        // The index advances only here, so the re-initialisation above falls before the pictures
        // at k = 19, 39 and so on, and its time is part of the measure.
        const Octets& image = images[k++ % images.size()];
        const int32_t n = QORMP4_ENC_EncodeImageMP4(31, image.data() + TailleEnteteBmp,
                                                    static_cast<int32_t>(image.size()) - TailleEnteteBmp,
                                                    sortie.data(), static_cast<int32_t>(sortie.size()), 0);
        if (n < 1) {
            state.SkipWithError("encoding failed");
            // Leaving the loop instead of returning lets the encoder still be closed below.
            break;
        }
        octets += n;
    }
    QORMP4_ENC_Mp4Close(31);
    state.SetItemsProcessed(state.iterations());
    // The byte rate counts the encoded output, not the raw pictures fed in.
    state.SetBytesProcessed(octets);
}
BENCHMARK(EncodeMp4_640x480)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
