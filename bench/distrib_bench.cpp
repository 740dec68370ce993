// The frame road at full load: 120 camera streams at 4 Mbit/s each
// (500,000 bytes per second), stored through the frame store as a camera
// reader hands them over (1,400-byte packets, or whole pictures) and fanned
// out by 120 running distributors every 40 ms, while a minute-writer
// stand-in drains the recording feeds (and the analysis feeds) every 10 ms.
//
// Reported per run:
//   cpu_core_pct    CPU seconds per wall second of the whole road, in % of one core
//   store_core_pct  the feeders' share (frame store calls, pacing included)
//   distrib_core_pct  the rest: distributors and the drain
//   MB_per_s        bytes stored per wall second (expected 60 MB/s)
//   recorded_pct    bytes that reached the recording feeds, in % of those
//                   stored (about 100: only the bytes in flight at the
//                   window's edges differ)
//   allocs          operator new calls on the road while measured (expected 0)
//   store_max_us    longest frame store call, camera lock wait included: an
//                   upper bound of how long a distributor holds a camera lock
//   store_p99_us    99th percentile of the same
//
// The camera data are made once by ffmpeg (H.264 by libx264, motion JPEG).
#include "U_Arret.h"
#include "U_Configuration.h"
#include "U_Dossiers.h"
#include "U_TH_Distrib.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

// ---- Allocation counter: every operator new of the process while armed ----
namespace {
std::atomic<bool> compteActif{false};
std::atomic<int64_t> nbAllocations{0};
} // namespace

// Out of line, so that the compiler never pairs the malloc and free inside
// with the new and delete it knows.
__attribute__((noinline)) void* operator new(std::size_t n) {
    if (compteActif.load(std::memory_order_relaxed)) nbAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int NbFlux = 120;
constexpr int32_t OctetsParSeconde = 500000; // 4 Mbit/s
constexpr int PasMs = 10;
constexpr int NbAlimenteurs = 8;
constexpr double DureeMesureS = 4.0;

double CpuProcessus() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
double CpuThread() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string LitFichier(const std::string& chemin) { return plat::ReadWholeFile(chemin).value_or(""); }

// One recorder installation in a scratch folder, made once.
struct Installation {
    std::string dossier, mjpeg, h264, erreur;
    Installation() {
        char modele[] = "/tmp/kamstor-distrib-bench-XXXXXX";
        if (!::mkdtemp(modele)) {
            erreur = "no scratch folder";
            return;
        }
        dossier = modele;
        CreeVerrous();
        FixeDossierProgramme(dossier.c_str());
        plat::MakeTree(DossierDevices);
        plat::MakeTree(DossierDonnees);
        plat::ReplaceFileAtomically(std::string(DossierDevices) + "/modeles.lst", "Generic;generic.txt\n");
        plat::ReplaceFileAtomically(std::string(DossierDevices) + "/generic.txt", "#MJPEG:CGI\n");
        const std::string source = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 "
                                   "-vf noise=alls=8:allf=t -frames:v 100 ";
        const std::string fj = dossier + "/flux.mjpeg", fh = dossier + "/flux.h264";
        if (std::system((source + "-q:v 6 -f mjpeg '" + fj + "'").c_str()) != 0 ||
            std::system((source + "-c:v libx264 -preset veryfast -b:v 4M -pix_fmt yuv420p -f h264 '" + fh + "'")
                            .c_str()) != 0) {
            erreur = "ffmpeg could not make the camera data";
            return;
        }
        mjpeg = LitFichier(fj);
        h264 = LitFichier(fh);
        if (mjpeg.empty() || h264.empty()) erreur = "no camera data";
    }
    ~Installation() {
        std::error_code ec;
        if (!dossier.empty()) std::filesystem::remove_all(dossier, ec);
    }
};

Installation& Site() {
    static Installation i;
    return i;
}

struct Bloc {
    size_t debut, taille;
};

// Blocks as the readers give them: fixed-size packets, or whole pictures.
std::vector<Bloc> Decoupe(const std::string& flux, bool images) {
    std::vector<Bloc> blocs;
    if (!images) {
        for (size_t p = 0; p < flux.size(); p += 1400) blocs.push_back({p, std::min<size_t>(1400, flux.size() - p)});
        return blocs;
    }
    size_t debut = flux.find("\xFF\xD8");
    while (debut != std::string::npos) {
        size_t suivant = flux.find("\xFF\xD8", debut + 2);
        size_t fin = suivant == std::string::npos ? flux.size() : suivant;
        blocs.push_back({debut, fin - debut});
        debut = suivant;
    }
    return blocs;
}

// Store-call durations in microseconds, 0..9999 (the last bucket holds the rest).
struct Histogramme {
    std::array<int64_t, 10000> n{};
    int64_t max = 0;
    void Ajoute(int64_t us) {
        if (us > max) max = us;
        ++n[static_cast<size_t>(us < 9999 ? us : 9999)];
    }
};

// args: codec (1 JPEG, 2 H.264), whole pictures (1) or 1,400-byte packets (0)
void StockageEtDistribution(benchmark::State& state) {
    Installation& site = Site();
    if (!site.erreur.empty()) {
        state.SkipWithError(site.erreur.c_str());
        return;
    }
    const int32_t codec = static_cast<int32_t>(state.range(0));
    const bool images = state.range(1) != 0;
    const std::string& flux = codec == 1 ? site.mjpeg : site.h264;
    const std::vector<Bloc> blocs = Decoupe(flux, images);
    const auto* donnees = reinterpret_cast<const uint8_t*>(flux.data());

    ArretDemande = 0;
    std::vector<std::unique_ptr<TH_RecupVideo>> cameras;
    std::vector<std::unique_ptr<uint8_t[]>> analyses;
    for (int i = 0; i < NbFlux; ++i) {
        ConfigCamera c;
        std::memset(&c, 0, sizeof c);
        plat::FormatInto(c.NomCamera, "Camera %d", i + 1);
        plat::CopyText(c.NomHote, "127.0.0.1");
        c.IndiceCamera = i;
        c.Codec = codec;
        c.RoleFlux = 1;
        c.UneImageSurN = 1;
        cameras.push_back(std::make_unique<TH_RecupVideo>(true, i + 1, c));
        TH_RecupVideo& s = *cameras.back();
        if (codec == 1) {
            // A JPEG camera with a motion schedule feeds its analyser too.
            analyses.push_back(std::make_unique<uint8_t[]>(4 * static_cast<size_t>(s.TailleBufferFlux)));
            s.BufferAnalyse = analyses.back().get();
            s.MouvementActif = 1;
        }
        TableCameras[i] = &s;
    }
    NbCameras = NbFlux;
    std::vector<std::unique_ptr<TH_Distrib>> distributeurs;
    for (int i = 0; i < NbFlux; ++i) {
        distributeurs.push_back(std::make_unique<TH_Distrib>(true, i));
        distributeurs.back()->SetPriority(plat::Priority::Lowest);
        distributeurs.back()->Start();
    }

    std::atomic<bool> mesure{false}, fin{false};
    std::atomic<int64_t> octets{0}, enregistres{0};
    std::vector<Histogramme> histogrammes(NbAlimenteurs);
    std::vector<double> cpuAlimenteurs(NbAlimenteurs, 0.0);
    double cpuVidange = 0;

    // Feeders: each paces its share of the streams at 5,000 bytes per 10 ms.
    std::vector<std::thread> alimenteurs;
    for (int a = 0; a < NbAlimenteurs; ++a) {
        alimenteurs.emplace_back([&, a] {
            std::vector<size_t> position;
            std::vector<int64_t> credit;
            for (int i = a; i < NbFlux; i += NbAlimenteurs) {
                position.push_back(static_cast<size_t>(i * 37) % blocs.size());
                credit.push_back(0);
            }
            Histogramme& h = histogrammes[static_cast<size_t>(a)];
            double cpuDebut = 0;
            bool mesureVue = false;
            auto prochain = std::chrono::steady_clock::now();
            while (!fin.load()) {
                if (!mesureVue && mesure.load()) {
                    mesureVue = true;
                    cpuDebut = CpuThread();
                }
                for (size_t k = 0; k < position.size(); ++k) {
                    TH_RecupVideo& s = *TableCameras[a + static_cast<int>(k) * NbAlimenteurs];
                    credit[k] += OctetsParSeconde / (1000 / PasMs);
                    while (credit[k] > 0) {
                        const Bloc& b = blocs[position[k]];
                        position[k] = (position[k] + 1) % blocs.size();
                        credit[k] -= static_cast<int64_t>(b.taille);
                        const auto t0 = std::chrono::steady_clock::now();
                        s.StockeFlux(donnees + b.debut, static_cast<int32_t>(b.taille));
                        const auto t1 = std::chrono::steady_clock::now();
                        if (mesureVue) {
                            h.Ajoute(std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count());
                            octets.fetch_add(static_cast<int64_t>(b.taille), std::memory_order_relaxed);
                        }
                    }
                }
                prochain += std::chrono::milliseconds(PasMs);
                std::this_thread::sleep_until(prochain);
            }
            if (mesureVue) cpuAlimenteurs[static_cast<size_t>(a)] = CpuThread() - cpuDebut;
        });
    }
    // Minute-writer stand-in: empties the feeds every 10 ms and counts what
    // reached the recording.
    std::thread vidange([&] {
        double cpuDebut = 0;
        bool mesureVue = false;
        while (!fin.load()) {
            if (!mesureVue && mesure.load()) {
                mesureVue = true;
                cpuDebut = CpuThread();
            }
            for (int i = 0; i < NbFlux; ++i) {
                TH_RecupVideo& s = *TableCameras[i];
                PriseVerrouCamera verrou(i);
                if (!verrou.Tenu()) continue;
                if (mesureVue) enregistres.fetch_add(s.LgEnreg, std::memory_order_relaxed);
                s.LgEnreg = 0;
                s.LgAnalyse = 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(PasMs));
        }
        if (mesureVue) cpuVidange = CpuThread() - cpuDebut;
    });

    // The counter must see an allocation for its zero to mean anything.
    compteActif = true;
    auto temoin = std::make_unique<std::string>(100, 'x');
    benchmark::DoNotOptimize(temoin);
    compteActif = false;
    if (nbAllocations.load() == 0) state.SkipWithError("the allocation counter sees nothing");
    temoin.reset();

    // The distributors start after their first wait of 1.5 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    for (auto _ : state) {
        nbAllocations = 0;
        compteActif = true;
        mesure = true;
        const double cpu0 = CpuProcessus();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(DureeMesureS));
        const double cpu1 = CpuProcessus();
        const double mur = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        compteActif = false;
        fin = true;
        for (auto& t : alimenteurs) t.join();
        vidange.join();
        state.SetIterationTime(mur);

        double cpuStockage = 0;
        for (double c : cpuAlimenteurs) cpuStockage += c;
        const double cpu = cpu1 - cpu0;
        state.counters["cpu_core_pct"] = 100.0 * cpu / mur;
        state.counters["store_core_pct"] = 100.0 * cpuStockage / mur;
        state.counters["distrib_core_pct"] = 100.0 * (cpu - cpuStockage - cpuVidange) / mur;
        state.counters["drain_core_pct"] = 100.0 * cpuVidange / mur;
        state.counters["MB_per_s"] = static_cast<double>(octets.load()) / mur / 1e6;
        state.counters["recorded_pct"] =
            octets.load() ? 100.0 * static_cast<double>(enregistres.load()) / static_cast<double>(octets.load()) : 0;
        state.counters["allocs"] = static_cast<double>(nbAllocations.load());
        Histogramme tout;
        int64_t total = 0;
        for (const auto& h : histogrammes) {
            for (size_t k = 0; k < h.n.size(); ++k) tout.n[k] += h.n[k];
            if (h.max > tout.max) tout.max = h.max;
        }
        for (int64_t v : tout.n) total += v;
        int64_t cumul = 0;
        size_t p99 = 0;
        for (; p99 < tout.n.size(); ++p99) {
            cumul += tout.n[p99];
            if (cumul * 100 >= total * 99) break;
        }
        state.counters["store_p99_us"] = static_cast<double>(p99);
        state.counters["store_max_us"] = static_cast<double>(tout.max);
        state.counters["blocks_per_s"] = static_cast<double>(total) / mur;
    }
    for (auto& d : distributeurs) d->Terminate();
    distributeurs.clear();
    for (int i = 0; i < NbFlux; ++i) TableCameras[i] = nullptr;
    NbCameras = 0;
    cameras.clear();
}

BENCHMARK(StockageEtDistribution)
    ->ArgNames({"codec", "pictures"})
    ->Args({2, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
