// Parse and store rate of the HTTP stream reader on one core: a captured
// multipart MJPEG answer (ffmpeg's mpjpeg of a 640 x 480 test pattern, made
// once as $TMPDIR/kamstor-bench-640x480.mpjpeg, or $KAMSTOR_BENCH_MPJPEG)
// fed in 64 KiB reads through the reader's per-read step into the frame
// store, the distributor's part reduced to emptying the buffer.
#include "FluxIsole.h"
#include "U_Verrous.h"
#include "platform/Files.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

std::string Capture() {
    if (const char* e = std::getenv("KAMSTOR_BENCH_MPJPEG"); e && *e) return plat::ReadWholeFile(e).value_or("");
    const char* t = std::getenv("TMPDIR");
    const std::string chemin = std::string(t && *t ? t : "/tmp") + "/kamstor-bench-640x480.mpjpeg";
    if (!plat::FileExists(chemin)) {
        const std::string commande = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=640x480:rate=10 -t 20 "
                                     "-c:v mjpeg -q:v 5 -f mpjpeg -y '" + chemin + "'";
        if (std::system(commande.c_str()) != 0) return {};
    }
    return "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=ffmpeg\r\n\r\n" +
           plat::ReadWholeFile(chemin).value_or("");
}

void LectureMultipart(benchmark::State& state) {
    const std::string capture = Capture();
    if (capture.size() < 100000) {
        state.SkipWithError("no captured stream (ffmpeg missing?)");
        return;
    }
    auto s = FluxIsole("#MJPEG:CGI\n#CGI_MJPEG:/m\n", 1, "Banc");
    TourHttp& t = s->EtatHttp;
    constexpr size_t Lecture = 65536;
    for (auto _ : state) {
        t.Lecteur.Vide();
        t.Lecteur.DecoupeParties(false);
        t.Forme = TourHttp::Forme::Inconnue;
        for (size_t p = 0; p < capture.size(); p += Lecture) {
            const size_t n = std::min(Lecture, capture.size() - p);
            std::memcpy(s->BufferReception, capture.data() + p, n);
            s->TraiteLectureHttp(t, static_cast<int32_t>(n), false);
            PriseVerrouCamera verrou(s->IndiceCamera);
            s->LgRecu = 0;
            s->NbImagesRecu = 0;
        }
        benchmark::DoNotOptimize(s->NbImagesMinute);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(capture.size()));
}
BENCHMARK(LectureMultipart)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
