// Camera sound.
//
// BM_GainSon: the gain step on a 16,000-byte block (one decode, multiply
// and encode a byte); ns_per_byte.
//
// BM_HuitCamerasSon: 8 cameras each serving a 440 Hz mu-law tone at its
// real pace (socat, 2,000 bytes every 250 ms) for SON_SECONDES seconds (20
// by default), first to 8 audio threads of the recorder with their
// distributors, then to 8 ffmpeg recording the same streams
// (-f mulaw -ar 8000 -c copy -f segment). Reported:
//   cpu_ms_per_stream_minute   the recorder's CPU per stream and minute
//   ffmpeg_cpu_ms_per_stream_minute  ffmpeg's, the same way
//   recorded_pct               bytes that reached the recording side, in %
//                              of those served (the first block of each
//                              connection is dropped by rule)
#include "U_BlocsSon.h"
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_TH_Distrib.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Text.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

void BM_GainSon(benchmark::State& state) {
    std::vector<uint8_t> bloc(TailleBufferSon), sortie(TailleBufferSon);
    for (size_t i = 0; i < bloc.size(); ++i) bloc[i] = static_cast<uint8_t>(i * 37);
    for (auto _ : state) {
        benchmark::DoNotOptimize(CopieBlocSon(bloc.data(), TailleBufferSon, 0, 1, sortie.data()));
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_byte"] =
        benchmark::Counter(static_cast<double>(TailleBufferSon), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * TailleBufferSon);
}
BENCHMARK(BM_GainSon);

double CpuProcessus() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

constexpr int NbCamerasSon = 8;
constexpr int PremierPort = 18640;

// One camera per port, each serving its connection once.
std::vector<std::unique_ptr<plat::Process>> Cameras(const std::string& dossier, int secondes) {
    const std::string script = dossier + "/sert.sh";
    plat::ReplaceFileAtomically(script, "printf 'HTTP/1.0 200 OK\\r\\n\\r\\n'; i=0; while [ $i -lt " + std::to_string(secondes * 4) +
                                            " ]; do dd if='" + dossier + "/ton.ul' bs=2000 skip=$((i % 32)) count=1 status=none; "
                                            "i=$((i+1)); sleep 0.25; done\n");
    std::vector<std::unique_ptr<plat::Process>> c;
    for (int i = 0; i < NbCamerasSon; ++i) {
        c.push_back(plat::Process::Start("/usr/bin/socat", {"-u", "SYSTEM:sh '" + script + "'",
                                                           "TCP-LISTEN:" + std::to_string(PremierPort + i) + ",reuseaddr,bind=127.0.0.1"}));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return c;
}

void BM_HuitCamerasSon(benchmark::State& state) {
    const char* s = std::getenv("SON_SECONDES");
    const int secondes = s ? std::atoi(s) : 20;
    char modele[] = "/tmp/kamstor-son-XXXXXX";
    if (!::mkdtemp(modele)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string dossier = modele;
    CreeVerrous();
    FixeDossierProgramme(dossier.c_str());
    plat::MakeTree(DossierDevices);
    plat::ReplaceFileAtomically(std::string(DossierDevices) + "/modeles.lst", "Son;son.txt\n");
    plat::ReplaceFileAtomically(std::string(DossierDevices) + "/son.txt", "#MJPEG:CGI\n#CGI_AUDIO:/audio\n");
    std::system(("sox -n -r 8000 -e mu-law -t raw '" + dossier + "/ton.ul' synth 8 sine 440 vol 0.25").c_str());
    std::FILE* nul = std::fopen("/dev/null", "w");

    for (auto _ : state) {
        auto cameras = Cameras(dossier, secondes);
        std::vector<std::unique_ptr<TH_RecupVideo>> flux;
        std::vector<std::unique_ptr<TH_Distrib>> distrib;
        const double cpu0 = CpuProcessus();
        for (int i = 0; i < NbCamerasSon; ++i) {
            ConfigCamera c;
            std::memset(&c, 0, sizeof c);
            plat::CopyText(c.NomCamera, "Son");
            plat::CopyText(c.NomHote, "127.0.0.1");
            c.IndiceCamera = i;
            c.RoleFlux = 1;
            c.Codec = 1;
            c.SonCamera = 1;
            c.PortHttp = PremierPort + i;
            flux.push_back(std::make_unique<TH_RecupVideo>(true, i + 1, c));
            TableCameras[i] = flux.back().get();
            // The minute's sound file is open: the distributor moves the
            // sound to the recording side (which nobody drains here: what
            // does not fit is counted lost).
            flux.back()->SonOuvert = 1;
            flux.back()->FichierSon = fileno(nul);
        }
        NbCameras = NbCamerasSon;
        for (int i = 0; i < NbCamerasSon; ++i) {
            distrib.push_back(std::make_unique<TH_Distrib>(true, i));
            distrib.back()->Start();
        }
        for (auto& c : cameras) c->WaitFor((secondes + 10) * 1000);
        const double cpu = CpuProcessus() - cpu0;
        int64_t recu = 0;
        for (auto& f : flux) {
            PriseVerrouCamera v(f->IndiceCamera);
            recu += f->LgSonEnreg + f->OctetsPerdus.load();
        }
        distrib.clear();
        flux.clear();
        for (int i = 0; i < NbCamerasSon; ++i) TableCameras[i] = nullptr;
        NbCameras = 0;
        state.counters["cpu_ms_per_stream_minute"] = cpu * 1000.0 / (NbCamerasSon * secondes / 60.0);
        state.counters["recorded_pct"] = 100.0 * static_cast<double>(recu) / (NbCamerasSon * secondes * 8000.0);

        // The same streams recorded by ffmpeg; bash's times gives its children's CPU.
        auto cameras2 = Cameras(dossier, secondes);
        std::string commande = "bash -c 'for p in";
        for (int i = 0; i < NbCamerasSon; ++i) commande += " " + std::to_string(PremierPort + i);
        commande += "; do ffmpeg -nostdin -v fatal -f mulaw -ar 8000 -i http://127.0.0.1:$p/ -c copy -f segment -segment_time 60 " + dossier +
                    "/ff$p-%03d.ul & done; wait; times'";
        std::FILE* p = popen(commande.c_str(), "r");
        char ligne[256];
        double um = 0, us = 0, cm = 0, cs = 0;
        if (p && std::fgets(ligne, sizeof ligne, p) && std::fgets(ligne, sizeof ligne, p)) {
            std::sscanf(ligne, "%lfm%lfs %lfm%lfs", &um, &us, &cm, &cs);
        }
        if (p) pclose(p);
        for (auto& c : cameras2) c->WaitFor(5000);
        state.counters["ffmpeg_cpu_ms_per_stream_minute"] = (um * 60 + us + cm * 60 + cs) * 1000.0 / (NbCamerasSon * secondes / 60.0);
    }
    std::fclose(nul);
    std::system(("rm -rf '" + dossier + "'").c_str());
}
BENCHMARK(BM_HuitCamerasSon)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
