// analyse_bench IMAGES CAMERAS SECONDES [--echelle4] [--sans-analyse | --comptage | --objets]
// The motion analysers under load, in this process: CAMERAS streams, each
// with its distributor and a configured analyser with motion on, fed the
// JPEG pictures of the folder IMAGES (*.jpg, looped, each camera from its own
// place in the loop) at 10 pictures a second through the stream's frame
// store, as the camera readers hand them over. The cameras' picture times are
// spread over the 100 ms of a turn, as unsynchronised cameras would be.
// After a 3 s warm-up, prints the process CPU over SECONDES seconds per
// camera (seconds per camera-minute and % of a core; the feeding and the
// distributors included) and, per analyser, the pictures fed, decoded and
// handed to the motion engine. A configured analyser decodes the newest of
// three pictures, so its pace is one decoded picture for three fed; it is
// behind when it decoded less than 95 % of that (it then took more pictures
// at once and passed over the rest) or when its distributor dropped bytes
// for want of room. The engine takes a decoded picture only 250 ms after
// the last one: pictures decoded late and then early miss it.
// The exit status is 0 when no analyser was behind, 2 otherwise.
//   --echelle4      decode with the reduction code of fewer than ten
//                   configured analysers whatever their number: 1920-wide
//                   pictures at 1/4, 480-wide ones whole (from ten
//                   analysers on, 1/8 and 1/2)
//   --sans-analyse  the streams and distributors alone, motion off: the
//                   floor the analysis adds to
//   --comptage      people counting instead of motion, across a door at
//                   mid-width: 20 pictures a second fed, every one decoded,
//                   the engine paced at 50 ms
//   --objets        suspect objects instead of motion: each analyser first
//                   takes a reference of the scene on request, then a new
//                   analyser compares with it (two engine calls a picture)
// Pin the process to one core (taskset -c N) for figures; release build
// with -DKAMSTOR_BENCH=ON. bench/analyse_bench.sh drives it.
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_TH_Distrib.h"
#include "U_TH_RecupVideo.h"
#include "U_TH_analyse.h"
#include "U_Verrous.h"
#include "codecs/QORVIDEO.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Text.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Horloge = std::chrono::steady_clock;
constexpr int ChauffeS = 3;

// Engine calls per analyser channel (2 x the analyser's index) and pictures
// decoded per camera, counted on the way: the analysers are linked to these
// counting wrappers. A decoding is the camera's whose analysis feed it reads.
std::array<std::atomic<int64_t>, QORVIDEO_NB_CANAUX> AppelsMoteur{};
std::array<std::atomic<int64_t>, NbMaxFlux> Decodages{};
std::array<std::atomic<const uint8_t*>, NbMaxFlux> BuffersAnalyse{};

double CpuSecondes() {
    const plat::CpuTimes t = plat::ProcessCpuTimes();
    return static_cast<double>(t.userUs + t.kernelUs) / 1e6;
}

std::vector<std::string> LitImages(const std::string& dossier) {
    std::vector<std::string> noms;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dossier, ec))
        if (e.path().extension() == ".jpg") noms.push_back(e.path().string());
    std::sort(noms.begin(), noms.end());
    std::vector<std::string> images;
    for (const auto& n : noms)
        if (auto contenu = plat::ReadWholeFile(n)) images.push_back(std::move(*contenu));
    return images;
}

} // namespace

extern "C" int32_t __real_QORVIDEO_NouvelleImage(int32_t, int32_t, uint8_t*, int32_t, int32_t*, int32_t*, int32_t*,
                                                 uint8_t, int32_t, int32_t*);
extern "C" int32_t __wrap_QORVIDEO_NouvelleImage(int32_t canal, int32_t sensibilite, uint8_t* image, int32_t taille,
                                                 int32_t* nb, int32_t* x, int32_t* y, uint8_t drapeau,
                                                 int32_t parametre, int32_t* sortie) {
    if (canal >= 0 && canal < QORVIDEO_NB_CANAUX) AppelsMoteur[static_cast<size_t>(canal)].fetch_add(1);
    return __real_QORVIDEO_NouvelleImage(canal, sensibilite, image, taille, nb, x, y, drapeau, parametre, sortie);
}

extern "C" int32_t __real_QORVIDEO_NouvelleImage_PLUS(int32_t, int32_t, uint8_t*, int32_t, int32_t*, int32_t*,
                                                      int32_t*, uint8_t, int32_t, int32_t*, int32_t*, int32_t*,
                                                      int32_t*);
extern "C" int32_t __wrap_QORVIDEO_NouvelleImage_PLUS(int32_t canal, int32_t sensibilite, uint8_t* image,
                                                      int32_t taille, int32_t* nb, int32_t* x, int32_t* y,
                                                      uint8_t drapeau, int32_t parametre, int32_t* sortie,
                                                      int32_t* reserve, int32_t* largeurs, int32_t* hauteurs) {
    if (canal >= 0 && canal < QORVIDEO_NB_CANAUX) AppelsMoteur[static_cast<size_t>(canal)].fetch_add(1);
    return __real_QORVIDEO_NouvelleImage_PLUS(canal, sensibilite, image, taille, nb, x, y, drapeau, parametre, sortie,
                                              reserve, largeurs, hauteurs);
}

// DecodeFluxJpeg, by its linker name.
extern "C" int32_t __real__Z14DecodeFluxJpegPKhiiiPhiPiS2_S2_S2_(const uint8_t*, int32_t, int32_t, int32_t, uint8_t*,
                                                                 int32_t, int32_t*, int32_t*, int32_t*, int32_t*);
extern "C" int32_t __wrap__Z14DecodeFluxJpegPKhiiiPhiPiS2_S2_S2_(const uint8_t* flux, int32_t lg, int32_t aPasser,
                                                                 int32_t diviseur, uint8_t* cible, int32_t capacite,
                                                                 int32_t* taille, int32_t* consomme, int32_t* largeur,
                                                                 int32_t* hauteur) {
    const int32_t r = __real__Z14DecodeFluxJpegPKhiiiPhiPiS2_S2_S2_(flux, lg, aPasser, diviseur, cible, capacite, taille,
                                                                   consomme, largeur, hauteur);
    if (r != 0 || *taille <= 0) return r;
    for (size_t i = 0; i < BuffersAnalyse.size(); ++i) {
        if (BuffersAnalyse[i].load() != flux) continue;
        Decodages[i].fetch_add(1);
        break;
    }
    return r;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: analyse_bench IMAGES CAMERAS SECONDES [--echelle4] [--sans-analyse | "
                             "--comptage | --objets]\n");
        return 1;
    }
    const std::vector<std::string> images = LitImages(argv[1]);
    const int n = std::clamp(std::atoi(argv[2]), 1, NbMaxFlux);
    const int secondes = std::max(1, std::atoi(argv[3]));
    auto option = [&](const char* nom) {
        for (int i = 4; i < argc; ++i)
            if (std::strcmp(argv[i], nom) == 0) return true;
        return false;
    };
    const bool analyse = !option("--sans-analyse");
    const bool comptage = option("--comptage"), objets = option("--objets");
    // Counting decodes every picture of a camera that gives twenty a
    // second; the other analyses decode the newest of three of ten.
    const int ImagesParSeconde = comptage ? 20 : 10;
    const int ImagesParAnalyse = comptage ? 1 : 3;
    if (images.size() < 3) {
        std::fprintf(stderr, "no pictures in %s\n", argv[1]);
        return 1;
    }

    char modele[] = "/tmp/kamstor_analyse_XXXXXX";
    if (!::mkdtemp(modele)) return 1;
    const std::string dossier = modele;
    FixeDossierProgramme(dossier.c_str());
    plat::MakeTree(DossierDevices);
    plat::MakeTree(DossierDonnees);
    plat::ReplaceFileAtomically(std::string(DossierDevices) + "/modeles.lst", "Generic;generic.txt\n");
    plat::ReplaceFileAtomically(std::string(DossierDevices) + "/generic.txt", "#MJPEG:CGI\n");
    CreeVerrous();
    ArretDemande = 0;
    // The decoding scale follows the number of configured analysers.
    NbAnalysesConfig = option("--echelle4") ? 1 : n;

    std::vector<std::unique_ptr<TH_RecupVideo>> flux;
    std::vector<std::unique_ptr<TH_Distrib>> distribs;
    std::vector<std::unique_ptr<TH_analyse>> analyseurs;
    for (int i = 0; i < n; ++i) {
        ConfigCamera c;
        std::memset(&c, 0, sizeof c);
        plat::FormatInto(c.NomCamera, "cam%d", i + 1);
        plat::CopyText(c.NomHote, "127.0.0.1");
        c.IndiceCamera = i;
        c.Codec = 1;
        c.RoleFlux = 1;
        c.UneImageSurN = 1;
        flux.push_back(std::make_unique<TH_RecupVideo>(true, i + 1, c));
        TableCameras[i] = flux.back().get();
        // The minute the motion traces and thumbnails go beside.
        const std::string cam = plat::Format("%s/rec/cam%d", dossier.c_str(), i + 1);
        plat::MakeTree(cam);
        plat::FormatInto(flux.back()->CheminVideo, "%s/14-12-2026-17-05.mjp", cam.c_str());
        TH_RecupVideo& f = *flux.back();
        f.MouvementActif = analyse && !comptage && !objets ? 1 : 0;
        if (comptage) {
            f.ComptageActif = 1;
            f.PorteActive[0] = 1;
            f.TypePorte[0] = 3;
            const int32_t porte[3][2] = {{50, 0}, {50, 100}, {75, 50}};
            std::memcpy(f.PointsPorte[0], porte, sizeof porte);
            f.TaillePersonne = 40;
        }
        f.DelaiConfirmationObjet = 10;
        f.DelaiOubliObjet = 10;
    }
    NbCameras = n;
    auto demarreAnalyseurs = [&] {
        for (int i = 0; i < n; ++i) {
            analyseurs.push_back(std::make_unique<TH_analyse>(true, 0, i + 1, i, i));
            BuffersAnalyse[static_cast<size_t>(i)] = flux[static_cast<size_t>(i)]->BufferAnalyse;
            analyseurs.back()->AnalyseADemande = 0;
            analyseurs.back()->Start();
        }
    };
    for (int i = 0; i < n; ++i) {
        distribs.push_back(std::make_unique<TH_Distrib>(true, i));
        distribs.back()->Start();
    }
    if (analyse) demarreAnalyseurs();

    // The counters of camera i so far; the measure is the difference of two.
    struct Releve {
        int64_t decodees = 0, appels = 0, pertes = 0;
    };
    auto releve = [&](int i) {
        const auto k = static_cast<size_t>(i);
        return Releve{Decodages[k].load(), AppelsMoteur[2 * k].load() + AppelsMoteur[2 * k + 1].load(),
                      flux[k]->BlocsPerdus.load()};
    };
    // Camera i's picture of turn t, handed over as a camera reader does.
    auto fournit = [&](int i, int64_t t) {
        TH_RecupVideo& f = *flux[static_cast<size_t>(i)];
        {
            // The minute writer's part: what the distributor queued for
            // the recording is taken away.
            PriseVerrouCamera verrou(i);
            if (verrou.Tenu()) f.LgEnreg = 0;
        }
        const std::string& im = images[static_cast<size_t>(t + i * 7) % images.size()];
        f.StockeFlux(reinterpret_cast<const uint8_t*>(im.data()), static_cast<int32_t>(im.size()));
    };

    if (objets) {
        // The references, taken by the motion analysers on request; the
        // analysers made afterwards load them and watch the objects.
        for (auto& f : flux) {
            f->MouvementActif = 1;
            f->DemandeReference = 1;
        }
        const auto fin = Horloge::now() + std::chrono::seconds(10);
        for (int64_t t = 0; Horloge::now() < fin; ++t) {
            if (std::all_of(flux.begin(), flux.end(), [](const auto& f) { return f->DemandeReference.load() == 0; }))
                break;
            for (int i = 0; i < n; ++i) fournit(i, t);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        analyseurs.clear();
        for (auto& f : flux) {
            f->MouvementActif = 0;
            f->ObjetsActif = 1;
        }
        demarreAnalyseurs();
        int avecReference = 0;
        for (const auto& a : analyseurs) avecReference += a->TailleReference > 0 ? 1 : 0;
        std::printf("analysers with a reference: %d of %d\n", avecReference, n);
    }

    // The feed: camera i gets its pictures at i/n of each 100 ms turn.
    std::vector<int64_t> fournies(static_cast<size_t>(n), 0);
    std::vector<Releve> debut(static_cast<size_t>(n));
    const auto periode = std::chrono::microseconds(1000000 / ImagesParSeconde);
    const auto depart = Horloge::now() + std::chrono::milliseconds(200);
    const int64_t toursChauffe = int64_t{ChauffeS} * ImagesParSeconde;
    const int64_t tours = toursChauffe + int64_t{secondes} * ImagesParSeconde;
    double cpuDebut = 0;
    Horloge::time_point mesureDebut;
    for (int64_t t = 0; t < tours; ++t) {
        if (t == toursChauffe) {
            for (int i = 0; i < n; ++i) debut[static_cast<size_t>(i)] = releve(i);
            cpuDebut = CpuSecondes();
            mesureDebut = Horloge::now();
        }
        for (int i = 0; i < n; ++i) {
            std::this_thread::sleep_until(depart + t * periode + periode * i / n);
            fournit(i, t);
            if (t >= toursChauffe) ++fournies[static_cast<size_t>(i)];
        }
    }
    // The last picture of each camera gets its distributor turn and decoding.
    std::this_thread::sleep_until(depart + tours * periode);
    const double cpu = CpuSecondes() - cpuDebut;
    const double duree = std::chrono::duration<double>(Horloge::now() - mesureDebut).count();

    int derriere = 0;
    int64_t totalFournies = 0, totalDecodees = 0, totalAppels = 0;
    double pire = 1e9;
    for (int i = 0; i < n; ++i) {
        const int64_t f = fournies[static_cast<size_t>(i)];
        const Releve fin = releve(i), &d = debut[static_cast<size_t>(i)];
        const int64_t decodees = fin.decodees - d.decodees, pertes = fin.pertes - d.pertes;
        totalFournies += f;
        totalDecodees += decodees;
        totalAppels += fin.appels - d.appels;
        const double part = static_cast<double>(decodees * ImagesParAnalyse) / static_cast<double>(f);
        pire = std::min(pire, part);
        if (analyse && (part < 0.95 || pertes > 0)) {
            ++derriere;
            std::printf("  behind: cam%d fed %lld decoded %lld (pace %lld), blocks dropped %lld\n", i + 1,
                        static_cast<long long>(f), static_cast<long long>(decodees),
                        static_cast<long long>(f / ImagesParAnalyse), static_cast<long long>(pertes));
        }
    }
    const int largeur = analyseurs.empty() ? 0 : analyseurs.front()->LargeurMoteur.load();
    const int hauteur = analyseurs.empty() ? 0 : analyseurs.front()->HauteurMoteur.load();
    std::printf("cameras %d, %.1f s measured, analysed at %dx%d%s\n", n, duree, largeur, hauteur,
                !analyse ? " (no analysis)" : comptage ? " (counting)" : objets ? " (objects)" : "");
    std::printf("CPU %.2f s: %.3f s per camera-minute, %.2f %% of a core per camera\n", cpu,
                cpu / n / (duree / 60.0), 100.0 * cpu / duree / n);
    std::printf("pictures fed %lld, decoded %lld (pace %lld), to the engine %lld; slowest analyser at %.0f %% of "
                "its pace; behind: %d\n",
                static_cast<long long>(totalFournies), static_cast<long long>(totalDecodees),
                static_cast<long long>(totalFournies / ImagesParAnalyse), static_cast<long long>(totalAppels),
                analyse ? 100.0 * pire : 0.0, derriere);

    ArretDemande = 1;
    analyseurs.clear();
    distribs.clear();
    for (int i = 0; i < n; ++i) TableCameras[i] = nullptr;
    NbCameras = 0;
    flux.clear();
    std::filesystem::remove_all(dossier);
    return derriere == 0 ? 0 : 2;
}
