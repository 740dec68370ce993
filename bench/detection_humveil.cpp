// The detection program's cost per picture: the cell grid and blob search on
// a 640 x 480 picture, then the same behind the JPEG decoding of the picture
// client. Pictures per second per core are the inverse; one instance at 10
// pictures a second with its default period analyses 5 of them.
#include "U_Detection.h"
#include "common/U_DecodageJpeg.h"
#include "common/U_ImageBmp.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int32_t Largeur = 640, Hauteur = 480;

// A grey scene with a white 40 x 120 box at column x.
std::vector<uint8_t> Scene(int x) {
    const int32_t pas = LongueurLigneBmp(Largeur);
    std::vector<uint8_t> img(TailleEnteteBmp + static_cast<size_t>(pas) * Hauteur, 128);
    PrepareEnteteBmp(img.data(), Hauteur, Largeur);
    for (int y = 200; y < 320; ++y)
        for (int c = x; c < x + 40; ++c)
            for (int k = 0; k < 3; ++k) img[TailleEnteteBmp + static_cast<size_t>(Hauteur - 1 - y) * pas + 3 * c + k] = 255;
    return img;
}

ReglagesDetection Reglages() {
    ReglagesDetection r;
    r.Periode = 0; // every picture analysed
    r.Zone = {HautImage, GaucheImage, Hauteur, Largeur};
    r.Gabarits = {{HautImage + 200, GaucheImage + 300, 120, 40}};
    return r;
}

void BM_DetectionImage(benchmark::State& state) {
    std::vector<std::vector<uint8_t>> images;
    for (int k = 0; k < 8; ++k) images.push_back(Scene(100 + 8 * k));
    const auto r = Reglages();
    Detecteur d;
    size_t i = 0;
    for (auto _ : state) {
        auto& img = images[i++ % images.size()];
        benchmark::DoNotOptimize(d.Image(img.data(), Largeur, Hauteur, r));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DetectionImage);

void BM_DecodageEtDetection(benchmark::State& state) {
    std::vector<std::vector<uint8_t>> jpegs;
    for (int k = 0; k < 8; ++k) {
        const auto img = Scene(100 + 8 * k);
        std::vector<uint8_t> j(1 << 20);
        int32_t lg = 0;
        EncodeJpegBmp(img.data(), static_cast<int32_t>(img.size()), 80, j.data(), &lg, static_cast<int32_t>(j.size()));
        j.resize(static_cast<size_t>(lg));
        jpegs.push_back(std::move(j));
    }
    std::vector<uint8_t> bmp(12582912);
    const auto r = Reglages();
    Detecteur d;
    size_t i = 0;
    for (auto _ : state) {
        const auto& j = jpegs[i++ % jpegs.size()];
        int32_t taille = 0, l = 0, h = 0;
        DecodeJpegBmp(j.data(), static_cast<int32_t>(j.size()), 1, bmp.data(), static_cast<int32_t>(bmp.size()),
                      &taille, &l, &h);
        benchmark::DoNotOptimize(d.Image(bmp.data(), l, h, r));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodageEtDetection);

} // namespace

BENCHMARK_MAIN();
