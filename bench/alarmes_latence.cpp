// alarmes_latence [SECONDES_CHARGE]
// The alarm dispatcher measured from outside, as the recorder sees it: the
// real Alarmes program on a data folder of 120 cameras and one motion rule
// asking for a BIP order, its command port a UDP sink of this program.
//   1. latency: one motion alarm at a time, from its send to the first
//      datagram of its order at the sink (ten alarms, a second apart);
//   2. load: 1,000 alarms a second from the 120 cameras in turn for
//      SECONDES_CHARGE seconds (2 by default), then the time until every
//      camera's order has reached the sink, and whether one is missing;
//   3. idle: the dispatcher's CPU over ten seconds with nothing to do.
// Prints one line per measure. Ports are taken on 127.0.0.1; the program
// also binds its SIP and RTP ports there when they are free.
#include "common/U_ConstructeurFiches.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Lock.h"
#include "platform/MessageBus.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Horloge = std::chrono::steady_clock;

int PortLibre() {
    plat::UdpSocket s;
    s.Bind(0, "127.0.0.1");
    return s.LocalPort();
}

// User and system CPU of a process, in clock ticks.
long long TempsCpu(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t fin = s.rfind(')');
    if (fin == std::string::npos) return -1;
    std::vector<std::string> champs;
    std::string c;
    for (size_t i = fin + 2; i < s.size(); ++i) {
        if (s[i] == ' ') champs.push_back(c), c.clear();
        else c += s[i];
    }
    if (champs.size() < 13) return -1;
    return std::stoll(champs[11]) + std::stoll(champs[12]);
}

struct Puits {
    plat::UdpSocket socket;
    std::mutex m;
    std::vector<std::pair<Horloge::time_point, std::string>> recus;
    std::atomic<bool> fin{false};
    std::thread t;

    void Demarre() {
        t = std::thread([this] {
            char tampon[2048];
            while (!fin) {
                const int n = socket.ReceiveFrom(tampon, sizeof tampon, 100);
                if (n <= 0) continue;
                std::lock_guard<std::mutex> g(m);
                recus.emplace_back(Horloge::now(), std::string(tampon, static_cast<size_t>(n)));
            }
        });
    }
    size_t Nombre() {
        std::lock_guard<std::mutex> g(m);
        return recus.size();
    }
    ~Puits() {
        fin = true;
        if (t.joinable()) t.join();
    }
};

} // namespace

int main(int argc, char** argv) {
    const int secondesCharge = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
    char modele[] = "/tmp/alarmes-bench-XXXXXX";
    if (!mkdtemp(modele)) return 1;
    const std::string dossier = modele;
    std::filesystem::copy_file(KAMSTOR_BIN_DIR "/Alarmes", dossier + "/Alarmes");
    plat::SetInstallationScope(dossier);

    Puits puits;
    puits.socket.Bind(0, "127.0.0.1");
    const int portAlarmes = PortLibre();

    ConstructeurFiches fiches;
    auto& r = fiches.Unique<ReglagesEnregistreur>();
    r.IpEnregistreur("127.0.0.1");
    r.PortCommande(puits.socket.LocalPort());
    r.PortAlarmes(portAlarmes);
    r.NbCamerasEnregistreur(120);
    for (int i = 0; i < 120; ++i) {
        r.CamerasEnregistreur(i, i + 1);
        auto& c = fiches.Ajoute<FicheCamera>();
        c.NumeroCamera(i + 1);
        c.NomCamera(plat::Format("Camera%03d", i + 1));
        c.CameraActive(1);
    }
    auto& a = fiches.Ajoute<FicheAlarme>();
    a.SurMouvement(1);
    a.ToutesCameras(1);
    a.ActionBip(1);
    for (int j = 0; j < 7; ++j)
        for (int p = 0; p < 96; ++p) a.PlanningAlarme().Fixe(j, p, 1);
    fiches.AjouteQueue("alarmes.ini", "AdresseEcoute=127.0.0.1\n");
    std::string erreur;
    if (!fiches.Ecrit(dossier + "/DONNEES", &erreur)) {
        std::fprintf(stderr, "%s\n", erreur.c_str());
        return 1;
    }

    auto alarmes = plat::Process::Start(dossier + "/Alarmes", {"0"}, dossier);
    if (!alarmes) return 1;
    puits.Demarre();
    plat::UdpSocket envoi;
    auto envoie = [&](int camera) {
        const std::string t = plat::Format("ALARME;MVT;%d;OUI;", camera);
        envoi.SendTo("127.0.0.1", portAlarmes, t.data(), t.size());
    };
    // Ready once a first alarm brings its order.
    for (int i = 0; i < 100 && puits.Nombre() == 0; ++i) {
        envoie(120);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));

    // 1. Latency, one alarm at a time.
    std::vector<double> latences;
    for (int i = 1; i <= 10; ++i) {
        const size_t avant = puits.Nombre();
        const auto t0 = Horloge::now();
        envoie(i);
        while (puits.Nombre() == avant && Horloge::now() - t0 < std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        {
            std::lock_guard<std::mutex> g(puits.m);
            if (puits.recus.size() > avant)
                latences.push_back(std::chrono::duration<double, std::milli>(puits.recus[avant].first - t0).count());
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    std::sort(latences.begin(), latences.end());
    if (!latences.empty())
        std::printf("latence alarmes=%zu min=%.0fms mediane=%.0fms max=%.0fms\n", latences.size(), latences.front(),
                    latences[latences.size() / 2], latences.back());

    // 2. Load: 1,000 alarms a second over the 120 cameras.
    {
        std::lock_guard<std::mutex> g(puits.m);
        puits.recus.clear();
    }
    const auto debut = Horloge::now();
    int envoyees = 0;
    for (int ms = 0; ms < secondesCharge * 1000; ++ms) {
        envoie(ms % 120 + 1);
        ++envoyees;
        std::this_thread::sleep_until(debut + std::chrono::milliseconds(ms + 1));
    }
    std::set<std::string> servies;
    auto compte = [&] {
        std::lock_guard<std::mutex> g(puits.m);
        servies.clear();
        for (const auto& [quand, texte] : puits.recus) servies.insert(texte);
        return servies.size();
    };
    const auto finEnvoi = Horloge::now();
    while (compte() < 120 && Horloge::now() - finEnvoi < std::chrono::seconds(180))
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double drainage = std::chrono::duration<double>(Horloge::now() - debut).count();
    size_t copies = 0;
    {
        std::lock_guard<std::mutex> g(puits.m);
        copies = puits.recus.size();
    }
    std::printf("charge alarmes=%d cameras_servies=%zu/120 datagrammes=%zu duree=%.1fs\n", envoyees, servies.size(),
                copies, drainage);

    // 3. Idle.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long long cpu0 = TempsCpu(alarmes->Pid());
    const auto t0 = Horloge::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const long long cpu1 = TempsCpu(alarmes->Pid());
    const double secondes = std::chrono::duration<double>(Horloge::now() - t0).count();
    std::printf("repos cpu=%.2f%%\n", 100.0 * static_cast<double>(cpu1 - cpu0) / sysconf(_SC_CLK_TCK) / secondes);

    alarmes->Terminate();
    alarmes->WaitFor(5000);
    plat::RemoveTree(plat::MessageBus::Folder());
    shm_unlink(plat::ScopedName("JNL_VUESTOREQN7").c_str());
    plat::RemoveTree(dossier);
    return servies.size() == 120 ? 0 : 1;
}
