// io_latence [SECONDES]
// The Axis input threads measured as the recorder runs them: 100 boxes with
// one input each, all played by the scripted device of tools/ on 127.0.0.1,
// their "IOAXIS;" datagrams at a UDP sink of this program.
//   1. a device that closes after each reply: the threads' CPU over SECONDES
//      (10 by default) with nothing changing, then the time from the input
//      change (the device's reply rewritten) to each device's datagram;
//   2. the same with a device that keeps its connection open after the reply.
// Prints one line per measure: CPU in percent of one core and per request
// the device had, latencies in ms.
#include "U_Th_io_axis.h"
#include "common/U_ConstructeurFiches.h"
#include "common/U_Dossiers.h"
#include "common/U_EtatEnregistreur.h"
#include "common/U_Verrous.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern int PortAppareil;

namespace {

using Horloge = std::chrono::steady_clock;
constexpr int NbAppareils = 100;

double CpuSecondes() {
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Requests the scripted device has had: one line each in its "instants".
size_t Requetes(const std::string& dossierAppareil) {
    const std::string instants = plat::ReadWholeFile(dossierAppareil + "/instants").value_or("");
    return static_cast<size_t>(std::count(instants.begin(), instants.end(), '\n'));
}

int PortLibre() {
    plat::TcpListener l;
    l.Listen(0, "127.0.0.1");
    return l.LocalPort();
}

void Mesure(const std::string& titre, const std::string& dossierAppareil, plat::UdpSocket& puits, int secondes) {
    const std::string reponse = dossierAppareil + "/reponse-input.cgi";
    plat::ReplaceFileAtomically(reponse, "HTTP/1.1 200 OK\r\n\r\ninput1=0\r\n");
    std::vector<std::unique_ptr<Th_io_axis>> fils;
    for (int i = 0; i < NbAppareils; ++i) {
        fils.push_back(std::make_unique<Th_io_axis>(true, 1 + i, 0, 0, 1, 1, "mdp", "root", PortAppareil, "127.0.0.1"));
        fils.back()->AttenteDemarrage = 0;
        fils.back()->Start();
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const size_t requetes0 = Requetes(dossierAppareil);
    const double cpu0 = CpuSecondes();
    const auto t0 = Horloge::now();
    std::this_thread::sleep_for(std::chrono::seconds(secondes));
    const double cpuSecondes = CpuSecondes() - cpu0;
    const double cpu = cpuSecondes / std::chrono::duration<double>(Horloge::now() - t0).count();
    const size_t requetes = Requetes(dossierAppareil) - requetes0;
    // The CPU per request does not move when a loaded machine slows the cycles down.
    std::printf("%s: CPU %.2f %% of one core for %d devices, %zu requests, %.0f us of CPU per request\n",
                titre.c_str(), cpu * 100, NbAppareils, requetes, requetes ? cpuSecondes * 1e6 / requetes : 0.0);

    const auto debut = Horloge::now();
    plat::ReplaceFileAtomically(reponse, "HTTP/1.1 200 OK\r\n\r\ninput1=1\r\n");
    std::set<std::string> vus;
    std::vector<double> latences;
    char tampon[200];
    while (static_cast<int>(vus.size()) < NbAppareils && Horloge::now() - debut < std::chrono::seconds(30)) {
        const int n = puits.ReceiveFrom(tampon, sizeof tampon, 1000);
        if (n <= 0) continue;
        if (vus.insert(std::string(tampon, static_cast<size_t>(n))).second)
            latences.push_back(std::chrono::duration<double, std::milli>(Horloge::now() - debut).count());
    }
    std::sort(latences.begin(), latences.end());
    if (latences.empty()) {
        std::printf("%s: no datagram\n", titre.c_str());
    } else {
        std::printf("%s: change to datagram, %zu devices: median %.0f ms, max %.0f ms\n", titre.c_str(),
                    latences.size(), latences[latences.size() / 2], latences.back());
    }
    for (auto& f : fils) f->Terminate();
    fils.clear();
}

} // namespace

int PortAppareil = 0;

int main(int argc, char** argv) {
    const int secondes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    char modele[] = "/tmp/io_latenceXXXXXX";
    const std::string dossier = mkdtemp(modele);
    FixeDossierProgramme(dossier.c_str());
    plat::MakeTree(DossierDonnees);
    CreeVerrous();
    ConstructeurFiches fiches;
    PortAppareil = PortLibre();
    for (int i = 0; i < NbAppareils; ++i) {
        auto& p = fiches.Ajoute<FichePeripherique>();
        p.IdPeripherique(1 + i);
        p.NomPeripherique(std::to_string(1 + i));
        p.TypePeripherique(TypeBoitierAxis);
        p.AdressePeripherique("127.0.0.1");
        p.PortPeripherique(PortAppareil);
        p.NbEntrees(1);
        p.PointsES(0).NiveauActif(1);
    }
    fiches.Ecrit(DossierDonnees, nullptr);
    plat::UdpSocket puits;
    puits.Bind(0, "127.0.0.1");
    plat::CopyText(AdresseAlarmes, "127.0.0.1");
    PortAlarmes = puits.LocalPort();

    const std::string dossierAppareil = dossier + "/appareil";
    plat::MakeTree(dossierAppareil);
    auto appareil = plat::Process::Start(std::string(KAMSTOR_SOURCE_DIR) + "/tools/peripherique_http.py",
                                         {"127.0.0.1", std::to_string(PortAppareil), dossierAppareil});
    while (!plat::FileExists(dossierAppareil + "/pret")) std::this_thread::sleep_for(std::chrono::milliseconds(50));

    Mesure("closing device", dossierAppareil, puits, secondes);
    plat::ReplaceFileAtomically(dossierAppareil + "/garde", "");
    Mesure("device keeping its connection", dossierAppareil, puits, secondes);

    appareil->Kill();
    appareil->WaitFor(5000);
    std::filesystem::remove_all(dossier);
    return 0;
}
