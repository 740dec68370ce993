// The remote-client server's costs:
//   SignIn          "OCXTEST;" from 8 stations at once against a users file of
//                   100 records, the matching one last, so each request reads
//                   the whole file; signins_per_core_s is the requests served
//                   per CPU second (goal: at least 1,000). The protocol's 50 ms
//                   pause after the answer is not counted.
//   IdleLiveSession 50 stations (a stream's viewer slots) holding a live session open over TCP on
//                   127.0.0.1 (no pictures yet); session_KiB is the memory
//                   each adds to the process (goal: under 256 KiB beyond its
//                   camera buffers).
#include "EcouteClients.h"
#include "FluxIsole.h"
#include "U_ConstructeurFiches.h"
#include "U_Confiance.h"
#include "U_EtatEnregistreur.h"
#include "U_Identification.h"
#include "U_Requetes.h"
#include "U_Th_Cnx_Client.h"
#include "platform/Files.h"
#include "platform/Socket.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The pauses of the protocol are pacing, not cost.
class HorlogeSansPause final : public plat::Clock {
public:
    plat::LocalTime Now() override { return systeme_.Now(); }
    int64_t EpochSeconds() override { return systeme_.EpochSeconds(); }
    int64_t MonotonicMs() override { return systeme_.MonotonicMs(); }
    // Returns at once, while the three reads above still give real time, so timestamps and time
    // comparisons behave as usual.
    void SleepMs(int64_t) override {}

private:
    plat::SystemClock systeme_;
};

// Reports each send as successful and drops the bytes, so a request runs through to its answer
// without a socket.
class StationMuette final : public ConnexionClient {
public:
    bool Envoie(const void*, size_t) override { return true; }
};

// Owns the stream that TableCameras[0] points to as a raw pointer, so it must stay alive as long
// as that table entry is used.
std::unique_ptr<TH_RecupVideo> gFlux;

void Prepare() {
    // A plain flag is enough: in SignIn only thread 0 calls this, before the loop's starting
    // barrier releases the others, and IdleLiveSession runs on one thread. Whichever benchmark
    // comes second reuses the same camera and records.
    static bool fait = false;
    if (fait) return;
    fait = true;
    gFlux = FluxIsole("#MJPEG:CGI\n", 1, "Quai");
    gFlux->NumeroCamera = 1;
    TableCameras[0] = gFlux.get();
    NbCameras = 1;
    ConstructeurFiches fiches;
    for (int i = 0; i < 100; ++i) {
        auto& u = fiches.Ajoute<FicheUtilisateur>();
        u.NomUtilisateur("poste" + std::to_string(i));
        FixeMotDePasseUtilisateur(u, "pw");
        // Camera number 1 matches the NumeroCamera given to gFlux above.
        u.DroitsCameras(0).NumeroCamera(1);
        u.DroitsCameras(0).DroitVisu(1);
    }
    fiches.Ecrit(DossierDonnees);
    NbAnalyses = NbMaxAnalysesConfig;
    ChargeConfiance();
}

// Sums the CPU time of all threads in the process, so one thread can measure the work of all
// eight.
double CpuSecondes() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void SignIn(benchmark::State& state) {
    static HorlogeSansPause horloge;
    if (state.thread_index() == 0) {
        Prepare();
        plat::SetClock(&horloge);
    }
    static const std::string requete = "OCXTEST;1;poste99;pw;";
    static double cpuDebut = 0;
    // Read after Prepare, so building the 100 records is not charged to the requests.
    if (state.thread_index() == 0) cpuDebut = CpuSecondes();
    StationMuette station;
    for (auto _ : state) {
        // A fresh session each time, so no request starts from an earlier sign-in.
        SessionClient s;
        const uint8_t r = TraiteRequete(s, station, reinterpret_cast<const uint8_t*>(requete.data()),
                                        static_cast<int>(requete.size()), "127.0.0.1");
        if (r != 1) state.SkipWithError("sign-in refused");
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        const double cpu = CpuSecondes() - cpuDebut;
        // iterations() counts one thread's loops, hence the factor threads(): 1,000 loops on each
        // of 8 threads in 4 CPU seconds give 2,000. Only thread 0 sets the counter, because the
        // library adds up the values of all threads. The loop's closing barrier ensures that every
        // thread has finished before the CPU time is read and the clock withdrawn.
        state.counters["signins_per_core_s"] =
            benchmark::Counter(static_cast<double>(state.iterations()) * state.threads() / (cpu > 0 ? cpu : 1));
        plat::SetClock(nullptr);
    }
}
BENCHMARK(SignIn)->Threads(8)->UseRealTime();

// The second field of statm is the resident size in pages, counted here as 4 KiB each: 2,560 pages
// give 10,240 KiB. An unreadable file gives 0.
long RssKiB() {
    long pages = 0, rss = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &rss) != 2) rss = 0;
        std::fclose(f);
    }
    return rss * 4;
}

void IdleLiveSession(benchmark::State& state) {
    Prepare();
    LanceEcouteClients();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    constexpr int n = NbSlotsClients;
    double parSession = 0;
    for (auto _ : state) {
        const long avant = RssKiB();
        std::vector<std::unique_ptr<plat::TcpConnection>> stations;
        for (int i = 0; i < n; ++i) {
            auto c = std::make_unique<plat::TcpConnection>();
            // A failed connection is not reported here: the wait below runs out and the session
            // count after the loop shows the shortfall.
            if (c->Connect("127.0.0.1", PortClients, 5000)) c->WriteAll(std::string("XNC;Quai;"));
            stations.push_back(std::move(c));
            for (int t = 0; t < 5000 && NbSessionsClients() < i + 1; ++t)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (NbSessionsClients() != n) state.SkipWithError("a station was refused");
        // The client ends live in this process too, so their memory is part of the figure. Growth
        // of 10,000 KiB over 50 stations gives 200.
        parSession = static_cast<double>(RssKiB() - avant) / n;
        stations.clear();
        while (NbSessionsClients() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    state.counters["session_KiB"] = parSession;
    // The flag is set before the wake-up so that woken threads find it, and cleared only once
    // RelanceServeurClients is true; cleared earlier, a thread could miss the stop.
    ArretDemande = 1;
    plat::WakeAllThreads();
    while (!RelanceServeurClients.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ArretDemande = 0;
}
// One iteration only: a second could reuse pages left resident by the first and show too little
// growth.
BENCHMARK(IdleLiveSession)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
