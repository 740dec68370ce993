// Turned JPEG pictures per second on one core, as the frame store turns a
// camera's pictures: every picture of an MJPEG film (argument 1, as ffmpeg
// writes it with -f mjpeg) turned a quarter clockwise, the work zones kept
// from one picture to the next. tourne_bench.sh runs it beside ffmpeg and
// jpegtran on the same film.
#include "common/U_DecodageJpeg.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tourne_mesure FILM.mjpeg [PASSES]\n");
        return 2;
    }
    std::ifstream f(argv[1], std::ios::binary);
    const std::string film((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<std::pair<size_t, size_t>> images;
    for (size_t d = film.find("\xFF\xD8"); d != std::string::npos;) {
        const size_t e = film.find("\xFF\xD9", d + 2);
        if (e == std::string::npos) break;
        images.emplace_back(d, e + 2 - d);
        d = film.find("\xFF\xD8", e + 2);
    }
    const int passes = argc > 2 ? std::atoi(argv[2]) : 1;
    TravailJpeg travail;
    std::vector<uint8_t> sortie(32 * 1024 * 1024);
    int32_t lg = 0;
    size_t tournees = 0;
    const auto debut = std::chrono::steady_clock::now();
    for (int p = 0; p < passes; ++p)
        for (const auto& [pos, n] : images)
            if (TourneJpegMemoire(1, reinterpret_cast<const uint8_t*>(film.data() + pos), static_cast<int32_t>(n),
                                  sortie.data(), &lg, static_cast<int32_t>(sortie.size()), travail) == 0)
                ++tournees;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count();
    std::printf("%zu pictures turned in %.2f s: %.1f a second\n", tournees, s, tournees / s);
    return tournees == images.size() * static_cast<size_t>(passes) ? 0 : 1;
}
