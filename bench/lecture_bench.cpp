// Recorded playback for the stations.
//
// BM_ConversionLecture: a 1080p H.264 minute (LECTURE_SECONDES seconds at
// 10 pictures a second, 20 by default) turned into the mobile playback's
// JPEGs as the recorder does it (decode on a playback channel, reduce
// towards 640 wide, encode at quality 50), beside BM_FfmpegMjpeg,
// `ffmpeg -i minute.264 -vf scale=640:-2 -q:v 10 -f mjpeg` on one thread.
// Both report ms_par_image (Google Benchmark prints it with an "s": read
// ms). Goal: at most 1.5 x ffmpeg.
//
// BM_Al24Heure: the "AL_24HEURE;" answer for one day of a 30-day tree (60
// minutes an hour, a motion marker every tenth minute), beside BM_FindHeures,
// `find` listing the hours of that day that hold minutes. Goal: < 10 ms.
#include "U_ArborescenceEnregistrement.h"
#include "U_ConfigCamera.h"
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_ImagesClient.h"
#include "U_LectureMinute.h"
#include "U_RequeteMagneto.h"
#include "U_StatistiquesMagneto.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Banc {
    std::string dossier, racine, source;
    std::string minute;
    int images = 0;
    std::unique_ptr<TH_RecupVideo> flux;

    Banc() {
        int secondes = 20;
        if (const char* s = std::getenv("LECTURE_SECONDES")) secondes = std::max(1, std::atoi(s));
        char modele[] = "/tmp/kamstor_lecture_bench_XXXXXX";
        dossier = ::mkdtemp(modele) ? modele : "/tmp";
        racine = dossier + "/cam";
        source = dossier + "/minute.264";
        CreeVerrous();
        FixeDossierProgramme(dossier.c_str());
        std::system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=10 -t " + std::to_string(secondes) +
                     " -c:v libx264 -preset ultrafast -b:v 4M -g 20 -bf 0 -f h264 '" + source + "'")
                        .c_str());
        minute = plat::ReadWholeFile(source).value_or("");
        images = secondes * 10;
        // Thirty days of minutes, a motion marker every tenth minute.
        for (int jour = 1; jour <= 30; ++jour)
            for (int h = 0; h < 24; ++h) {
                const DateMinuteEnreg date = {2026, 11, static_cast<uint16_t>(jour), static_cast<uint16_t>(h), 0};
                char heure[TailleCheminMinute];
                DossierHeure(heure, sizeof heure, racine.c_str(), date);
                plat::MakeTree(heure);
                for (int m = 0; m < 60; ++m) {
                    DateMinuteEnreg d = {date[0], date[1], date[2], date[3], static_cast<uint16_t>(m)};
                    char chemin[TailleCheminMinute];
                    CheminMinute(chemin, sizeof chemin, racine.c_str(), d, "mjp");
                    plat::CreateEmptyFile(chemin);
                    if (m % 10 == 0) {
                        CheminMinute(chemin, sizeof chemin, racine.c_str(), d, "mvt");
                        plat::CreateEmptyFile(chemin);
                    }
                }
            }
        ConfigCamera c;
        std::memset(&c, 0, sizeof c);
        plat::CopyText(c.NomCamera, "Banc");
        plat::CopyText(c.DossierCamera, racine);
        c.RoleFlux = 1;
        c.Codec = 1;
        flux = std::make_unique<TH_RecupVideo>(true, 1, c, true);
        plat::CopyText(flux->DossierCamera, racine);
        TableCameras[0] = flux.get();
        NbCameras = 1;
    }
    ~Banc() {
        TableCameras[0] = nullptr;
        NbCameras = 0;
        plat::RemoveTree(dossier);
    }
};

Banc& LeBanc() {
    static Banc b;
    return b;
}

void MsParImage(benchmark::State& state, int64_t images) {
    state.counters["ms_par_image"] =
        benchmark::Counter(static_cast<double>(images) / 1000.0,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ConversionLecture(benchmark::State& state) {
    Banc& b = LeBanc();
    SessionClient session;
    std::vector<uint8_t> jpeg(1 << 20);
    int64_t converties = 0;
    for (auto _ : state) {
        LecteurMinute lecteur(2, CapaciteBmpLecture(0));
        size_t p = 0;
        converties = 0;
        for (;;) {
            const LecteurMinute::Issue issue = lecteur.Suivante(b.minute, p);
            if (issue == LecteurMinute::Issue::Fin) break;
            if (issue == LecteurMinute::Issue::Echec) continue;
            const int32_t lg = ReduitBmp(session, lecteur.Bmp.data(), lecteur.LgBmp, lecteur.Hauteur, lecteur.Largeur, 4);
            int32_t lgJpeg = 0;
            if (lg > 0 && BmpVersJpeg(lecteur.Bmp.data(), lg, jpeg.data(), &lgJpeg, static_cast<int32_t>(jpeg.size())) == 0)
                ++converties;
        }
    }
    state.counters["images"] = static_cast<double>(converties);
    MsParImage(state, converties);
}

void BM_FfmpegMjpeg(benchmark::State& state) {
    Banc& b = LeBanc();
    for (auto _ : state)
        std::system(("ffmpeg -nostdin -v error -y -threads 1 -filter_threads 1 -f h264 -i '" + b.source +
                     "' -vf scale=640:-2 -q:v 10 -f mjpeg /dev/null")
                        .c_str());
    MsParImage(state, b.images);
}

void BM_Al24Heure(benchmark::State& state) {
    Banc& b = LeBanc();
    RequeteMagneto r;
    const std::string requete = "MAGNETO;AL_24HEURE;" + b.racine + ";15/11/2026;1;";
    LitRequeteMagneto(requete, r);
    std::string reponse;
    for (auto _ : state) benchmark::DoNotOptimize(reponse = RepondStatistique(r));
    state.counters["heures"] = static_cast<double>(reponse.size());
}

void BM_FindHeures(benchmark::State& state) {
    Banc& b = LeBanc();
    for (auto _ : state)
        std::system(("find '" + b.racine + "/15-11-2026' -name '*.mjp' -printf '%h\\n' | sort -u > /dev/null").c_str());
}

BENCHMARK(BM_ConversionLecture)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FfmpegMjpeg)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Al24Heure)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindHeures)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
