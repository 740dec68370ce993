// Burst-mode motion test of one plate reader, per picture: the JPEG decoded
// at the reader's scale (1/4 for 1080p, 1/2 for 720p) with JpegVersBmp, then
// the motion engine on the reduced picture. Two pictures alternate so the
// engine has motion to find. Goal: one reader keeps up with a 25 fps 1080p
// camera on under a quarter of a core (under 10 ms a picture).
//
// The pictures are made once by ffmpeg as $TMPDIR/kamstor-plaques-<size>-<n>.jpg
// (a test pattern with camera-like noise); djpeg runs on the very same files:
//   time (for i in $(seq 100); do djpeg -scale 1/4 -dct fast -bmp <file> >/dev/null; done)
#include "QORVIDEO.h"
#include "common/U_Plaques.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Octets = std::vector<uint8_t>;

Octets Image(const std::string& taille, int n) {
    const char* t = std::getenv("TMPDIR");
    const std::string chemin =
        std::string(t && *t ? t : "/tmp") + "/kamstor-plaques-" + taille + "-" + std::to_string(n) + ".jpg";
    if (!std::ifstream(chemin)) {
        const std::string commande = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=" + taille +
                                     ":rate=25 -vf noise=alls=12:allf=t,trim=start_frame=" + std::to_string(n * 10) +
                                     " -frames:v 1 -q:v 3 -y '" + chemin + "'";
        if (std::system(commande.c_str()) != 0) return {};
    }
    std::ifstream f(chemin, std::ios::binary);
    return Octets(std::istreambuf_iterator<char>(f), {});
}

void TestMouvement(benchmark::State& state, const std::string& taille, int32_t echelle) {
    const Octets images[2] = {Image(taille, 0), Image(taille, 1)};
    if (images[0].empty() || images[1].empty()) {
        state.SkipWithError("no picture (ffmpeg)");
        return;
    }
    std::vector<uint8_t> bmp(TailleTravailPlaque);
    const int32_t canal = 200;
    bool pret = false;
    int64_t n = 0, objets = 0;
    for (auto _ : state) {
        const Octets& j = images[n % 2];
        int32_t lg = 0, h = 0, w = 0;
        if (JpegVersBmp(j.data(), static_cast<int32_t>(j.size()), bmp.data(), &lg, static_cast<int32_t>(bmp.size()), &h,
                        &w, echelle) != 0) {
            state.SkipWithError("undecodable picture");
            break;
        }
        if (!pret) {
            QORVIDEO_InitVideo(canal, h, w);
            pret = true;
        }
        int32_t nb = 0, x[10], y[10];
        QORVIDEO_NouvelleImage(canal, 50, bmp.data(), lg, &nb, x, y, 0, 25, &nb);
        objets += nb;
        ++n;
    }
    QORVIDEO_ResetVideo(canal);
    state.SetItemsProcessed(n);
    state.counters["objets_par_image"] = n ? static_cast<double>(objets) / static_cast<double>(n) : 0;
}

void BM_Mouvement1080pQuart(benchmark::State& s) { TestMouvement(s, "1920x1080", 4); }
void BM_Mouvement720pDemi(benchmark::State& s) { TestMouvement(s, "1280x720", 2); }
BENCHMARK(BM_Mouvement1080pQuart)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mouvement720pDemi)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
