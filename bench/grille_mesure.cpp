// The grid helper's cost on one camera: an Annex B H.264 film (argument 1)
// cut as the simplified analyser cuts it and sent through the analyser's own
// exchange (RequeteGrilleH264, the QORMV264 of the program folder, argument
// 2) at the film's pace (argument 3, pictures a second). Prints the helper's
// CPU over the film, and the time of each exchange, which the recorder spends
// holding the lock that serialises every camera's exchanges (the gap between
// two requests is waited before, outside it, as the analysis loop does), and
// the cameras at that pace the lock lets through.
// Argument 4: "regulier" (default) spreads the pieces evenly over the film;
// "rafales" sends the pieces of each picture one after the other at the
// picture's time, as the distributor's deposits bring them.
// grille_bench.sh runs it beside ffmpeg decoding the same film.
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_Fiches.h"
#include "U_Th_ana_simplifiee.h"
#include "U_Verrous.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Socket.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Horloge = std::chrono::steady_clock;

// User + system clock ticks of a process, from /proc.
long long Ticks(pid_t pid) {
    const std::string etat = plat::ReadWholeFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
    const size_t fin = etat.rfind(')');
    if (fin == std::string::npos) return -1;
    long long u = 0, s = 0;
    // Fields 14 and 15, counted from the state (field 3) after the name.
    if (std::sscanf(etat.c_str() + fin + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld", &u, &s) != 2)
        return -1;
    return u + s;
}

int Libre() {
    plat::TcpListener l;
    return l.Listen(0, "127.0.0.1") ? l.LocalPort() : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: grille_mesure FILM.264 PROGRAM_FOLDER [PICTURES_A_SECOND [regulier|rafales]]\n");
        return 2;
    }
    const std::string film = plat::ReadWholeFile(argv[1]).value_or("");
    const double cadence = argc > 3 ? std::atof(argv[3]) : 25.0;
    std::string dossier = argv[2];
    if (dossier.back() != '/') dossier += '/';
    CreeVerrous();
    FixeDossierProgramme(dossier.c_str());
    ReglagesCharges.BasePortGrilleH264(Libre());

    // The pieces, as the analyser's cutter makes them from its first key picture.
    const auto* octets = reinterpret_cast<const uint8_t*>(film.data());
    const int32_t debut = Th_ana_simplifiee::ChercheImageReference(octets, int32_t(film.size()));
    if (debut < 0) {
        std::fprintf(stderr, "no key picture in %s\n", argv[1]);
        return 1;
    }
    std::vector<std::pair<int32_t, int32_t>> pieces;
    for (int32_t p = debut, n; p < int32_t(film.size()); p += n) {
        n = Th_ana_simplifiee::LongueurImage(octets + p, int32_t(film.size()) - p);
        if (n <= 0) n = int32_t(film.size()) - p;
        pieces.emplace_back(p, n);
    }
    // The picture of each piece: a piece with a picture's first slice opens
    // it, the units before it (parameter sets) wait for it, the slices after
    // it belong to it.
    std::vector<int> imageDe(pieces.size(), 0);
    int images = 0;
    {
        size_t enAttente = 0;
        for (size_t k = 0; k < pieces.size(); ++k) {
            bool tranche = false, premiere = false;
            const uint8_t* d = octets + pieces[k].first;
            for (int32_t i = 0; i + 4 < pieces[k].second; ++i)
                if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
                    const int type = d[i + 3] & 0x1F;
                    tranche |= type == 1 || type == 5;
                    premiere |= (type == 1 || type == 5) && (d[i + 4] & 0x80);
                }
            if (premiere) ++images;
            if (!tranche) continue;
            for (; enAttente <= k; ++enAttente) imageDe[enAttente] = std::max(images - 1, 0);
        }
        for (; enAttente < pieces.size(); ++enAttente) imageDe[enAttente] = std::max(images - 1, 0);
    }
    const bool rafales = argc > 4 && std::string(argv[4]) == "rafales";

    Th_ana_simplifiee ana(true, 0, 1, 0);
    // The first exchange starts the helper and waits for its libraries.
    for (int essai = 0; essai < 20 && ana.RequeteGrilleH264(octets + pieces[0].first, pieces[0].second, nullptr) != 0;
         ++essai) {
    }
    if (!ana.ProcessusGrille) {
        std::fprintf(stderr, "no helper at %sQORMV264\n", dossier.c_str());
        return 1;
    }
    const pid_t aide = ana.ProcessusGrille->Pid();
    const long long t0 = Ticks(aide);
    const double pas = (images / cadence) / double(pieces.size());
    std::vector<double> durees;
    int echecs = 0;
    const auto depart = Horloge::now();
    for (size_t i = 1; i < pieces.size(); ++i) {
        const double quand = rafales ? double(imageDe[i] - imageDe[1]) / cadence : pas * double(i);
        std::this_thread::sleep_until(
            depart + std::chrono::duration_cast<Horloge::duration>(std::chrono::duration<double>(quand)));
        ana.AttendEcartRequetes();
        const auto a = Horloge::now();
        echecs += ana.RequeteGrilleH264(octets + pieces[i].first, pieces[i].second, nullptr) != 0;
        durees.push_back(std::chrono::duration<double, std::milli>(Horloge::now() - a).count());
    }
    // One more exchange: the helper decodes after answering, so the last
    // piece is decoded once this one is answered.
    ana.RequeteGrilleH264(octets + pieces.back().first, pieces.back().second, nullptr);
    const long long t1 = Ticks(aide);
    const double secondes = std::chrono::duration<double>(Horloge::now() - depart).count();
    ana.EnvoieTrameFin();
    ana.ProcessusGrille->WaitFor(5000);

    std::sort(durees.begin(), durees.end());
    double somme = 0;
    for (double d : durees) somme += d;
    const double moyenne = durees.empty() ? 0 : somme / double(durees.size());
    const auto centile = [&](double q) { return durees.empty() ? 0 : durees[size_t(q * double(durees.size() - 1))]; };
    const double cpu = double(t1 - t0) / double(sysconf(_SC_CLK_TCK));
    // The lock a picture costs: the total over the pictures those exchanges carried.
    const double parImage = somme / std::max(1, imageDe.back() - imageDe[std::min<size_t>(1, pieces.size() - 1)] + 1);
    std::printf("helper (%s): %d pictures in %zu pieces over %.1f s, CPU %.2f s (%.1f %% of a core, %.2f ms a "
                "picture), %d failed exchanges\n",
                rafales ? "pieces of a picture together" : "pieces spread evenly", images, pieces.size(), secondes, cpu,
                100.0 * cpu / secondes, 1000.0 * cpu / std::max(1, images), echecs);
    std::printf("exchange (lock held): mean %.3f ms, median %.3f ms, p99 %.3f ms, max %.3f ms; %.3f ms a picture\n",
                moyenne, centile(0.5), centile(0.99), durees.empty() ? 0 : durees.back(), parImage);
    std::printf("cameras at %.0f pictures a second the lock allows: %.0f\n", cadence,
                parImage > 0 ? 1000.0 / (parImage * cadence) : 0);
    return 0;
}
