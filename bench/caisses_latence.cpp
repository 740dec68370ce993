// caisses_latence [SECONDES]
// The till feed under load, in this process: 50 tills on loopback each send
// 5 frames a second for SECONDES seconds (5 by default) to the till listener;
// 4 camera streams show every till and 20 viewers (127.0.0.2 to .21) watch
// them. Prints the process CPU per core while the load runs (the tills'
// and viewers' own sockets included, so it bounds the listener's cost), the
// frame-to-datagram latency (median, 99th percentile, worst) and whether
// anything was lost: .cai records = frames x streams, datagrams = frames x
// viewers. Build with -DKAMSTOR_BENCH=ON, in a release build for figures.
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_TH_RecupCaisse.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "platform/Files.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Horloge = std::chrono::steady_clock;
constexpr int NbCaisses = 50, TramesParSeconde = 5, NbFlux = 4, NbVisualiseurs = 20;

long long MicroSecondes() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Horloge::now().time_since_epoch()).count();
}

double CpuSecondes() {
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    const int secondes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    char modele[] = "/tmp/kamstor_caisses_XXXXXX";
    if (!::mkdtemp(modele)) return 1;
    const std::string dossier = modele;
    FixeDossierProgramme(dossier.c_str());
    plat::MakeTree(DossierDonnees);
    CreeVerrous();

    std::vector<std::unique_ptr<TH_RecupVideo>> flux;
    for (int i = 0; i < NbFlux; ++i) {
        ConfigCamera c;
        std::memset(&c, 0, sizeof c);
        plat::CopyText(c.NomCamera, "Caisses");
        c.IndiceCamera = i;
        c.RoleFlux = 1;
        c.Codec = 2;
        c.NbCaissesCamera = 0;
        flux.push_back(std::make_unique<TH_RecupVideo>(true, i + 1, c));
        TH_RecupVideo& f = *flux.back();
        f.IndiceCamera = i;
        // Every stream shows registers 1 to 5, and the 50 tills send as
        // those five registers in turn: each frame goes to the four streams.
        f.NbCaissesCamera = 5;
        for (int j = 0; j < 5; ++j) f.CaissesCamera[j] = 1 + j;
        const std::string d = dossier + "/cam" + std::to_string(i);
        plat::MakeTree(d);
        plat::CopyText(f.CheminVideo, d + "/minute.264");
        TableCameras[i] = &f;
    }
    NbCameras = NbFlux;

    // The viewers: five per stream, each address its own sink.
    plat::UdpSocket sonde;
    sonde.Bind(0, "127.0.0.1");
    PortNotification = sonde.LocalPort();
    std::vector<std::unique_ptr<plat::UdpSocket>> puits;
    for (int v = 0; v < NbVisualiseurs; ++v) {
        const std::string a = "127.0.0." + std::to_string(2 + v);
        puits.push_back(std::make_unique<plat::UdpSocket>());
        if (!puits.back()->Bind(PortNotification, a)) return 2;
        puits.back()->SetReceiveBuffer(4 << 20);
        TH_RecupVideo& f = *flux[v % NbFlux];
        const int s = v / NbFlux;
        f.SlotClientLibre[s] = 0;
        f.IndexSlotClient[s] = s;
        plat::CopyText(f.AdresseSlotClient[s], a);
    }

    {
        plat::TcpListener l;
        l.Listen(0, "127.0.0.1");
        PortCaisses = l.LocalPort();
    }
    std::unique_ptr<TH_RecupCaisse> ecoute(plat::Thread::Create<TH_RecupCaisse>(false));

    std::atomic<long long> datagrammes{0};
    std::mutex m;
    std::vector<long long> latences;
    std::atomic<bool> fin{false};
    std::vector<std::thread> lecteurs;
    for (auto& p : puits)
        lecteurs.emplace_back([&, s = p.get()] {
            char t[6000];
            std::vector<long long> l;
            while (!fin) {
                const int n = s->ReceiveFrom(t, sizeof t - 1, 200);
                if (n <= 27) continue;
                t[n] = 0;
                // "CAISSE;" + six digits of register + 13 bytes + kind, then the send time.
                l.push_back(MicroSecondes() - std::atoll(t + 7 + 20));
                ++datagrammes;
            }
            std::lock_guard<std::mutex> g(m);
            latences.insert(latences.end(), l.begin(), l.end());
        });

    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double cpu0 = CpuSecondes();
    const auto t0 = Horloge::now();
    std::atomic<long long> envoyees{0};
    std::vector<std::thread> caisses;
    for (int c = 0; c < NbCaisses; ++c)
        caisses.emplace_back([&, c] {
            plat::TcpConnection k;
            if (!k.Connect("127.0.0.1", PortCaisses, 2000)) return;
            for (int i = 0; i < secondes * TramesParSeconde; ++i) {
                std::this_thread::sleep_until(t0 + std::chrono::milliseconds(1000 * i / TramesParSeconde + 4 * c));
                char trame[80];
                const int n = std::snprintf(trame, sizeof trame, "%06d2612141000001" "4%lld\x04", 1 + c % 5,
                                            MicroSecondes());
                if (k.WriteAll(trame, static_cast<size_t>(n))) ++envoyees;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        });
    for (auto& t : caisses) t.join();
    const double duree = std::chrono::duration<double>(Horloge::now() - t0).count();
    const double cpu = CpuSecondes() - cpu0;
    fin = true;
    for (auto& t : lecteurs) t.join();
    ecoute.reset();

    long long records = 0;
    for (int i = 0; i < NbFlux; ++i) {
        const auto contenu = plat::ReadWholeFile(dossier + "/cam" + std::to_string(i) + "/minute.cai").value_or("");
        for (size_t p = 0; p + 12 <= contenu.size(); p += 12 + std::stoul(contenu.substr(p + 6, 6))) ++records;
    }
    std::sort(latences.begin(), latences.end());
    const auto centile = [&](double q) {
        return latences.empty() ? 0.0 : latences[static_cast<size_t>(q * (latences.size() - 1))] / 1000.0;
    };
    std::printf("trames=%lld cai=%lld (attendu %lld) datagrammes=%lld (attendu %lld)\n", envoyees.load(), records,
                envoyees.load() * NbFlux, datagrammes.load(), envoyees.load() * NbVisualiseurs);
    std::printf("cpu=%.2f%% d'un coeur sur %.1f s\n", 100.0 * cpu / duree, duree);
    std::printf("latence ms: mediane=%.3f p99=%.3f max=%.3f\n", centile(0.5), centile(0.99), centile(1.0));
    for (auto& t : TableCameras) t = nullptr;
    NbCameras = 0;
    std::filesystem::remove_all(dossier);
    return 0;
}
