// Live stations served per core, on the client listener over TCP on
// 127.0.0.1, 50 a camera at most (a stream's viewer slots); each camera's
// blocks are handed out as the distributor does, one a picture, from before
// the first station connects. Each station reads everything on a thread of
// its own; the window opens once every session runs.
//   relais_bench [STATIONS] [SECONDS]            "XNC;" relay sessions of an
//       H.264 camera of 25 pictures a second at 2 Mbit/s (a key picture with
//       its parameter sets each second); goal: at least 100 a core.
//   relais_bench [STATIONS] [SECONDS] apple      "APPLELIVE;n;user;pw;10;"
//       mobile pushes of a 1280x720 motion-JPEG camera (80,000-byte
//       pictures) at 10 pictures a second; goal: at least 200 a core.
// STATIONS 100, SECONDS 10 by default. Prints the recorder's CPU (the
// process's, less the stations' reading threads and the camera's feeding
// thread) per station and the stations one core serves at that rate, the
// share of the camera's bytes the least served station got in the window,
// and the stations that got nothing or whose connection the recorder closed.
// relais_bench.sh runs GStreamer's RTSP server with as many ffmpeg clients
// beside the relay.
#include "EcouteClients.h"
#include "FluxIsole.h"
#include "U_Confiance.h"
#include "U_ConstructeurFiches.h"
#include "U_Identification.h"
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_SpectateursFlux.h"
#include "U_Th_Cnx_Client.h"
#include "U_Verrous.h"
#include "platform/Files.h"
#include "platform/Socket.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

double Cpu(clockid_t horloge) {
    timespec t{};
    clock_gettime(horloge, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int ImagesParSeconde = 25;
size_t OctetsImage = 2'000'000 / 8 / 25;

// One picture of the camera's H.264 stream: a slice, behind the parameter
// sets each second.
std::string ImageH264(int numero) {
    std::string b;
    if (numero % ImagesParSeconde == 0) {
        b += std::string("\x00\x00\x00\x01\x67\x42\xC0\x1F\xDA\x01\x40\x16\xE8", 13);
        b += std::string("\x00\x00\x00\x01\x68\xCE\x3C\x80", 8);
        b += std::string("\x00\x00\x00\x01\x65", 5);
    } else {
        b += std::string("\x00\x00\x00\x01\x41", 5);
    }
    for (size_t i = b.size(); i < OctetsImage; ++i) b += static_cast<char>(0x80 | (i * 7 + numero) % 0x7F);
    return b;
}

// One motion-JPEG picture as the push cuts it: from its start to its end
// marker.
std::string ImageJpeg(int numero) {
    std::string b("\xFF\xD8", 2);
    for (size_t i = b.size(); i + 2 < OctetsImage; ++i) b += static_cast<char>((i * 7 + numero) % 0xFF);
    return b + std::string("\xFF\xD9", 2);
}

} // namespace

int main(int argc, char** argv) {
    const int stations = argc > 1 ? std::atoi(argv[1]) : 100;
    const int secondes = argc > 2 ? std::atoi(argv[2]) : 10;
    const bool pousse = argc > 3 && std::string(argv[3]) == "apple";
    const int cameras = (stations + NbSlotsClients - 1) / NbSlotsClients;
    if (stations < 1 || cameras > NbMaxFlux || secondes < 1) {
        std::fprintf(stderr, "relais_bench [STATIONS] [SECONDS] [apple]\n");
        return 2;
    }
    if (pousse) {
        ImagesParSeconde = 10;
        OctetsImage = 80'000;
    }
    std::vector<std::unique_ptr<TH_RecupVideo>> flux;
    std::vector<std::string> dossiers;
    for (int c = 0; c < cameras; ++c) {
        const std::string nom = "Cam" + std::to_string(c + 1);
        flux.push_back(FluxIsole(pousse ? "#MJPEG:CGI\n" : "#H264:H264_DAHUA\n", pousse ? 1 : 2, nom.c_str()));
        dossiers.emplace_back(DossierProgramme);
        flux.back()->NumeroCamera = c + 1;
        flux.back()->IndiceCamera = c;
        flux.back()->CameraEnDefaut = 0;
        TableCameras[c] = flux.back().get();
    }
    NbCameras = cameras;
    ConstructeurFiches fiches;
    auto& u = fiches.Ajoute<FicheUtilisateur>();
    u.NomUtilisateur("mobile");
    FixeMotDePasseUtilisateur(u, "pw");
    for (int c = 0; c < cameras; ++c) {
        u.DroitsCameras(c).NumeroCamera(c + 1);
        u.DroitsCameras(c).DroitVisu(1);
    }
    fiches.Ecrit(DossierDonnees);
    ChargeConfiance();

    LanceEcouteClients();

    // The camera plays from the start, as a real one does whoever watches:
    // a station's session that heard nothing for 17 s would end. Each block
    // under the camera lock, then its sessions woken, as the distributor
    // hands them out.
    std::vector<std::string> images;
    for (int i = 0; i < ImagesParSeconde; ++i) images.push_back(pousse ? ImageJpeg(i) : ImageH264(i));
    std::atomic<bool> fin{false};
    std::atomic<int64_t> envoyes{0};
    std::atomic<double> cpuCamera{0};
    std::thread camera([&] {
        const auto debut = std::chrono::steady_clock::now();
        for (int n = 0; !fin.load(); ++n) {
            std::this_thread::sleep_until(debut + std::chrono::milliseconds(1000LL * n / ImagesParSeconde));
            const std::string& b = images[static_cast<size_t>(n % ImagesParSeconde)];
            for (int c = 0; c < cameras; ++c) {
                TH_RecupVideo& f = *flux[static_cast<size_t>(c)];
                {
                    PriseVerrouCamera verrou(c);
                    std::memcpy(f.BufferImage, b.data(), b.size());
                    f.LgImage = static_cast<int32_t>(b.size());
                    f.CompteurImage = f.CompteurImage.load() + 1;
                }
                ReveilleSpectateurs(c);
            }
            envoyes += static_cast<int64_t>(b.size());
            cpuCamera = Cpu(CLOCK_THREAD_CPUTIME_ID);
        }
    });

    // Each station reads everything from its connection on, on a thread of
    // its own (one left unread would have its session dropped), and keeps
    // its bytes and its own CPU where the window can read them.
    struct Station {
        plat::TcpConnection connexion;
        std::atomic<int64_t> recus{0};
        std::atomic<double> cpu{0};
        std::atomic<bool> fermee{false};
    };
    std::vector<std::unique_ptr<Station>> postes;
    std::vector<std::thread> lecteurs;
    for (int i = 0; i < stations; ++i) {
        auto s = std::make_unique<Station>();
        for (int essais = 0; essais < 50 && !s->connexion.Connect("127.0.0.1", PortClients, 5000); ++essais)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::string n = std::to_string(i % cameras + 1);
        s->connexion.WriteAll(pousse ? "APPLELIVE;" + n + ";mobile;pw;" + std::to_string(ImagesParSeconde) + ";"
                                     : "XNC;Cam" + n + ";");
        lecteurs.emplace_back([&fin, p = s.get()] {
            std::vector<char> tampon(65536);
            while (!fin.load()) {
                const int n = p->connexion.ReadWithTimeout(tampon.data(), tampon.size(), 200);
                p->cpu = Cpu(CLOCK_THREAD_CPUTIME_ID);
                if (n == 0 || n == -1) {
                    p->fermee = true;
                    break;
                }
                if (n > 0) p->recus += n;
            }
        });
        postes.push_back(std::move(s));
    }
    const auto finAttente = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (NbSessionsClients() < stations && std::chrono::steady_clock::now() < finAttente)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int sessions = NbSessionsClients();
    // The window opens once every session runs and has had a second to
    // settle.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto instantane = [&](std::vector<int64_t>& recus, double& cpuLecteurs) {
        recus.clear();
        cpuLecteurs = 0;
        for (const auto& s : postes) recus.push_back(s->recus.load()), cpuLecteurs += s->cpu.load();
    };
    std::vector<int64_t> recusAvant, recusApres;
    double cpuLecteursAvant = 0, cpuLecteursApres = 0;
    instantane(recusAvant, cpuLecteursAvant);
    const int64_t envoyesAvant = envoyes.load();
    const double cpuCameraAvant = cpuCamera.load(), cpuAvant = Cpu(CLOCK_PROCESS_CPUTIME_ID);
    std::this_thread::sleep_for(std::chrono::seconds(secondes));
    // The camera goes on: what is on its way at either end of the window
    // is about the same.
    const double cpuApres = Cpu(CLOCK_PROCESS_CPUTIME_ID), cpuCameraApres = cpuCamera.load();
    const int64_t envoyesFenetre = envoyes.load() - envoyesAvant;
    instantane(recusApres, cpuLecteursApres);
    fin = true;
    camera.join();
    for (auto& l : lecteurs) l.join();
    const double cpuLecteurs = cpuLecteursApres - cpuLecteursAvant;
    const double cpuEnregistreur = cpuApres - cpuAvant - cpuLecteurs - (cpuCameraApres - cpuCameraAvant);

    if (sessions != stations) std::printf("%d sessions of %d after a minute\n", sessions, stations);
    int64_t moins = -1;
    int vides = 0, fermees = 0;
    for (size_t i = 0; i < postes.size(); ++i) {
        const int64_t r = recusApres[i] - recusAvant[i];
        moins = moins < 0 ? r : std::min(moins, r);
        vides += r == 0;
        fermees += postes[i]->fermee.load();
    }
    if (vides) std::printf("%d stations got nothing in the window\n", vides);
    if (fermees) std::printf("%d stations' connections were closed by the recorder\n", fermees);
    const double parStation = cpuEnregistreur / secondes / stations;
    std::printf("%s stations: %d on %d cameras for %d s, each camera %d pictures/s of %zu bytes\n",
                pousse ? "mobile push" : "relay", stations, cameras, secondes, ImagesParSeconde, OctetsImage);
    std::printf("recorder CPU: %.3f s (%.2f %% of a core), per station %.3f %% of a core -> %.0f stations per core\n",
                cpuEnregistreur, 100.0 * cpuEnregistreur / secondes, 100.0 * parStation,
                parStation > 0 ? 1.0 / parStation : 0.0);
    std::printf("stations' reading CPU: %.3f s; least station got %.1f %% of the camera's bytes\n", cpuLecteurs,
                100.0 * static_cast<double>(moins) / static_cast<double>(std::max<int64_t>(envoyesFenetre, 1)));

    postes.clear();
    ArretDemande = 1;
    plat::WakeAllThreads();
    for (int t = 0; t < 100 && !RelanceServeurClients.load(); ++t)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const auto& d : dossiers) plat::RemoveTree(d);
    return 0;
}
