// slat_mesure SECONDES REQUETES ANSWERING [UNITS]
// The power-supply monitor as the recorder runs it (TH_Slat on its own
// thread), polling UNITS (50) power supplies at 127.0.0.1 to 127.0.0.UNITS
// on port 161 from port 17777, of which the first ANSWERING answer. Run by
// snmp_bench.sh, whose snmpd appends one line to the file REQUETES per
// request it serves. Prints, over SECONDES: the requests answered, the
// rounds (answered requests / ANSWERING), the time of a round and the
// process's CPU, in all and per poll.
#include "U_TH_Slat.h"
#include "common/U_ConstructeurFiches.h"
#include "common/U_Dossiers.h"
#include "common/U_EtatEnregistreur.h"
#include "common/U_Fiches.h"
#include "common/U_Verrous.h"
#include "platform/Files.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

double CpuSecondes() {
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long Lignes(const std::string& fichier) {
    const std::string t = plat::ReadWholeFile(fichier).value_or("");
    return static_cast<long>(std::count(t.begin(), t.end(), '\n'));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "slat_mesure SECONDES REQUETES ANSWERING [UNITS]\n");
        return 2;
    }
    const int secondes = std::max(1, std::atoi(argv[1]));
    const std::string requetes = argv[2];
    const int repondent = std::max(1, std::atoi(argv[3]));
    const int unites = argc > 4 ? std::clamp(std::atoi(argv[4]), 1, 50) : 50;
    char modele[] = "/tmp/slat_mesureXXXXXX";
    const std::string dossier = mkdtemp(modele);
    FixeDossierProgramme(dossier.c_str());
    plat::MakeTree(DossierDonnees);
    CreeVerrous();
    ConstructeurFiches fiches;
    for (int i = 0; i < unites; ++i) {
        auto& p = fiches.Ajoute<FichePeripherique>();
        p.IdPeripherique(1 + i);
        p.NomPeripherique(plat::Format("Onduleur %d", 1 + i));
        p.TypePeripherique(TypeAlimentationSlat);
        p.AdressePeripherique(plat::Format("127.0.0.%d", 1 + i));
        p.Seuil1(50);
        p.Seuil2(80);
    }
    fiches.Ecrit(DossierDonnees, nullptr);
    plat::UdpSocket puits; // the dispatcher's port: the datagrams are left there
    puits.Bind(0, "127.0.0.1");
    plat::CopyText(AdresseAlarmes, "127.0.0.1");
    PortAlarmes = puits.LocalPort();

    TH_Slat fil(true);
    fil.AttenteDemarrage = 0;
    fil.Start();
    // One round first: the units' first answers and the charge logs.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const long avant = Lignes(requetes);
    const double cpu0 = CpuSecondes();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(secondes));
    const double duree = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = CpuSecondes() - cpu0;
    const long servies = Lignes(requetes) - avant;
    fil.Terminate();
    fil.WaitFor(5000);
    const double tours = static_cast<double>(servies) / repondent;
    std::printf("recorder     %d units (%d silent): %ld requests answered in %.1f s, %.1f rounds, %.2f s a round, "
                "CPU %.3f %% of one core, %.1f us a poll\n",
                unites, unites - repondent, servies, duree, tours, tours > 0 ? duree / tours : 0.0, cpu / duree * 100,
                tours > 0 ? cpu / (tours * unites) * 1e6 : 0.0);
    std::filesystem::remove_all(dossier);
    return 0;
}
