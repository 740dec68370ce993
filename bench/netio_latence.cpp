// netio_latence [SECONDES]
// The I/O-module listener on the recorder's main loop, measured inside the
// recorder itself (WinMain in this process, its listeners bound to
// 127.0.0.1): 1,000 Netio module records, 120 motion-JPEG cameras recording
// from GStreamer's RTSP server (tools/rtsp_camera.py, one shared pipeline;
// a JPEG camera is one stream, so 120 streams recording), and 8
// modules of those records sending input frames from their own addresses
// (127.0.1.1 to 127.0.1.8), each waiting for the "3" that acknowledges a
// frame before it sends the next.
//   1. paced: 2,000 frames a second in all for SECONDES (10 by default):
//      acknowledgement time (from the send to the answer's arrival in the
//      module's socket, by the kernel's time stamp), median, p99 and max;
//   2. as fast as the answers come: frames acknowledged per second, p99.
// Beside it, the floor: a bare acknowledger thread (receive, answer "3" to
// the sender's address) in the same process, loaded by 8 modules of its own
// at the same time as the recorder, once the cameras are all recording, so
// both see the same machine. Prints one line per measure, the ratio of the
// recorder's p99 to the floor's of the same turn and the median ratio.
// NETIO_CAMERAS changes the number of cameras (120), NETIO_TOURS the number
// of turns (3).
#include "U_Demarrage.h"
#include "U_Principale.h"
#include "common/U_ConstructeurFiches.h"
#include "common/U_Fiches.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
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

extern int PortFtp;

namespace {

using Horloge = std::chrono::steady_clock;
constexpr int NbModules = 1000, NbEmetteurs = 8, CadenceTotale = 2000;

int PortLibre(bool udp) {
    if (udp) {
        plat::UdpSocket s;
        s.Bind(0, "127.0.0.1");
        return s.LocalPort();
    }
    plat::TcpListener l;
    l.Listen(0, "127.0.0.1");
    return l.LocalPort();
}

std::string AdresseModule(int i) { return plat::Format("127.0.%d.%d", 1 + i / 200, 1 + i % 200); }

struct Resultat {
    std::vector<double> latences; // ms
    long perdues = 0;
    double secondes = 0;
};

// A module's socket on its own address and port, whose datagrams carry the
// time the kernel received them: an answer is timed to its arrival, not to
// the moment a busy machine lets the module's thread read it, which the
// acknowledger has no part in.
class SocketModule {
public:
    SocketModule(const std::string& adresse, int port) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in moi{};
        moi.sin_family = AF_INET;
        moi.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, adresse.c_str(), &moi.sin_addr);
        const int un = 1;
        lie_ = fd_ >= 0 && setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &un, sizeof un) == 0 &&
               bind(fd_, reinterpret_cast<const sockaddr*>(&moi), sizeof moi) == 0;
    }
    ~SocketModule() {
        if (fd_ >= 0) close(fd_);
    }
    bool Lie() const { return lie_; }
    void Envoie(int port, const char* d, size_t n) {
        sockaddr_in vers{};
        vers.sin_family = AF_INET;
        vers.sin_port = htons(static_cast<uint16_t>(port));
        vers.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd_, d, n, 0, reinterpret_cast<const sockaddr*>(&vers), sizeof vers);
    }
    // The first datagram that arrived after apresNs, within attenteMs; its
    // arrival time (CLOCK_REALTIME, ns). An answer that came after its
    // frame was given up would otherwise pass for the answer to the next.
    int Recoit(char* d, size_t n, int attenteMs, int64_t apresNs, int64_t& arriveeNs) {
        const int64_t limite = MaintenantNs() + int64_t{attenteMs} * 1000000;
        for (;;) {
            const int64_t reste = (limite - MaintenantNs()) / 1000000;
            pollfd p{fd_, POLLIN, 0};
            if (reste < 0 || poll(&p, 1, static_cast<int>(reste)) <= 0) return -1;
            const int lu = RecoitUn(d, n, arriveeNs);
            if (lu >= 0 && arriveeNs >= apresNs) return lu;
        }
    }
    int RecoitUn(char* d, size_t n, int64_t& arriveeNs) {
        iovec v{d, n};
        alignas(cmsghdr) char controle[CMSG_SPACE(sizeof(timespec))];
        msghdr m{};
        m.msg_iov = &v;
        m.msg_iovlen = 1;
        m.msg_control = controle;
        m.msg_controllen = sizeof controle;
        const ssize_t lu = recvmsg(fd_, &m, MSG_DONTWAIT);
        arriveeNs = MaintenantNs();
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec t;
                std::memcpy(&t, CMSG_DATA(c), sizeof t);
                arriveeNs = static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
            }
        return static_cast<int>(lu);
    }
    static int64_t MaintenantNs() {
        timespec t;
        clock_gettime(CLOCK_REALTIME, &t);
        return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    }

private:
    int fd_;
    bool lie_ = false;
};

// NbEmetteurs modules send to 127.0.0.1:port from their address:port; each
// frame waits for its answer (200 ms at most: then it counts as lost).
// cadence: frames a second per module, 0 for as fast as the answers come.
Resultat Charge(int port, int secondes, int cadence) {
    Resultat r;
    std::vector<std::vector<double>> parModule(NbEmetteurs);
    std::vector<long> perdues(NbEmetteurs, 0);
    std::vector<std::thread> fils;
    const auto debut = Horloge::now();
    const auto fin = debut + std::chrono::seconds(secondes);
    for (int m = 0; m < NbEmetteurs; ++m)
        fils.emplace_back([&, m] {
            SocketModule s(AdresseModule(m), port);
            if (!s.Lie()) return;
            char trame[11] = {'$', '1', '2', '3', '4', '5', '6', '7', '8', 'F', 1};
            const auto pas = cadence > 0 ? std::chrono::microseconds(1000000 / cadence) : std::chrono::microseconds(0);
            auto prochaine = Horloge::now();
            for (long n = 0; Horloge::now() < fin; ++n) {
                if (cadence > 0) {
                    std::this_thread::sleep_until(prochaine);
                    prochaine += pas;
                }
                // Alternate closed and open contacts on inputs 1 to 8: every
                // frame changes a state.
                trame[9] = (n / 8) % 2 ? 'O' : 'F';
                trame[10] = static_cast<char>(1 + n % 8);
                const int64_t envoi = SocketModule::MaintenantNs();
                s.Envoie(port, trame, sizeof trame);
                char reponse[16];
                int64_t arrivee = 0;
                const int lu = s.Recoit(reponse, sizeof reponse, 200, envoi, arrivee);
                if (lu == 1 && reponse[0] == '3')
                    parModule[m].push_back(static_cast<double>(arrivee - envoi) / 1e6);
                else
                    ++perdues[m];
            }
        });
    for (auto& f : fils) f.join();
    r.secondes = std::chrono::duration<double>(Horloge::now() - debut).count();
    for (int m = 0; m < NbEmetteurs; ++m) {
        r.latences.insert(r.latences.end(), parModule[m].begin(), parModule[m].end());
        r.perdues += perdues[m];
    }
    std::sort(r.latences.begin(), r.latences.end());
    return r;
}

double P99(const Resultat& r) { return r.latences.empty() ? 0 : r.latences[r.latences.size() * 99 / 100]; }

double Affiche(const char* qui, const char* charge, const Resultat& r) {
    if (r.latences.empty()) {
        std::printf("%-9s %-8s no answer (%ld lost)\n", qui, charge, r.perdues);
        return 0;
    }
    const auto& l = r.latences;
    std::printf("%-9s %-8s %6.0f frames/s answered, answer median %.3f ms, p99 %.3f ms, max %.1f ms, %ld lost\n", qui,
                charge, static_cast<double>(l.size()) / r.secondes, l[l.size() / 2], P99(r), l.back(), r.perdues);
    return P99(r);
}

// The floor and the recorder loaded at the same time, each by its own 8
// modules, so that both see the same machine at every moment (on a shared
// machine the load moves from one second to the next); the ratio of their
// p99.
double Compare(const char* charge, int cadence, int portPlancher, int portNetio, int secondes) {
    Resultat plancher;
    std::thread autre([&] { plancher = Charge(portPlancher, secondes, cadence); });
    const Resultat enregistreur = Charge(portNetio, secondes, cadence);
    autre.join();
    const double p99Plancher = Affiche("floor", charge, plancher);
    const double p99Enregistreur = Affiche("recorder", charge, enregistreur);
    if (p99Plancher <= 0) return 0;
    std::printf("%-9s %-8s p99 %.2f times the floor's\n", "ratio", charge, p99Enregistreur / p99Plancher);
    return p99Enregistreur / p99Plancher;
}

double Mediane(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The least program that gives the same answers: a thread in a blocking
// receive that answers each datagram.
class Plancher {
public:
    explicit Plancher(int port) : port_(port) {
        socket_.Bind(port, "127.0.0.1");
        fil_ = std::thread([this] {
            char d[2048];
            std::string pair;
            while (!fini_) {
                const int n = socket_.ReceiveFrom(d, sizeof d, 100, &pair);
                if (n > 1) socket_.SendTo(pair, port_, "3", 1);
            }
        });
    }
    ~Plancher() {
        fini_ = true;
        fil_.join();
    }

private:
    int port_;
    plat::UdpSocket socket_;
    std::atomic<bool> fini_{false};
    std::thread fil_;
};

// The cameras with a minute file under their folder.
size_t Enregistrent(const std::string& racine) {
    size_t n = 0;
    std::error_code ec;
    for (const auto& camera : std::filesystem::directory_iterator(racine, ec)) {
        std::error_code e;
        for (auto it = std::filesystem::recursive_directory_iterator(camera.path(), e);
             !e && it != std::filesystem::recursive_directory_iterator(); it.increment(e))
            if (it->is_regular_file() && it->path().extension() == ".mjp") {
                ++n;
                break;
            }
    }
    return n;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int secondes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int tours = std::max(1, std::getenv("NETIO_TOURS") ? std::atoi(std::getenv("NETIO_TOURS")) : 3);
    const int nbCameras = std::clamp(std::getenv("NETIO_CAMERAS") ? std::atoi(std::getenv("NETIO_CAMERAS")) : 120, 0, 120);
    char modele[] = "/tmp/netio_latenceXXXXXX";
    const std::string dossier = mkdtemp(modele);
    const std::string prog = dossier + "/";
    // The recorder ends the process itself once stopped: a watcher removes
    // the folder after it.
    auto nettoyeur = plat::Process::Start(
        "/bin/sh", {"-c", "while kill -0 \"$0\" 2>/dev/null; do sleep 1; done; rm -rf \"$1\"",
                    std::to_string(getpid()), dossier});
    plat::MakeTree(prog + "DONNEES");
    plat::MakeTree(prog + "DEVICES");
    plat::ReplaceFileAtomically(prog + "DEVICES/modeles.lst", "Vivotek;vivotek.txt\n");
    plat::ReplaceFileAtomically(prog + "DEVICES/vivotek.txt", "#MP4:RTSP_VIVOTEK\n#MJPEG:RTSP_VIVOTEK\n");

    const int portNetio = PortLibre(true), portCommande = PortLibre(true), portCamera = PortLibre(false);
    plat::UdpSocket alarmes; // the dispatcher's port: the datagrams are left there
    alarmes.Bind(0, "127.0.0.1");
    ConstructeurFiches fiches;
    auto& r = fiches.Unique<ReglagesEnregistreur>();
    r.IpEnregistreur("127.0.0.1");
    r.AdresseAlarmes("127.0.0.1");
    r.PortAlarmes(alarmes.LocalPort());
    r.PortNetio(portNetio);
    r.PortCommande(portCommande);
    r.PortNotification(PortLibre(true));
    r.PortHttps(-1);
    r.PortWeb(0);
    // The remote-client listener on a port of its own, as installed: without
    // one it ends and is started again every two seconds, and the main
    // thread pauses 100 ms each time.
    r.PortClients(PortLibre(false));
    // The other listeners off.
    r.PortAlarmesExt(0);
    r.PortAcces(0);
    r.PortMesures(0);
    r.PortRecoFace(0);
    r.PortSensivic(0);
    r.PortCaisses(0);
    r.PortOmc(0);
    r.PortStrator(0);
    r.NbCamerasEnregistreur(nbCameras);
    for (int i = 0; i < nbCameras; ++i) {
        r.CamerasEnregistreur(i, i + 1);
        auto& c = fiches.Ajoute<FicheCamera>();
        c.NumeroCamera(i + 1);
        c.NomCamera(plat::Format("Camera %d", i + 1));
        c.CameraActive(1);
        c.Codec(1);
        c.IndexModele(0);
        c.NomHote("127.0.0.1");
        c.PortRtsp(portCamera);
        c.DossierCamera(prog + "rec/" + std::to_string(i + 1));
        std::fill(std::begin(c.PlanningsCamera(GrilleEnregistrement).Plages),
                  std::end(c.PlanningsCamera(GrilleEnregistrement).Plages), uint8_t{10});
        // Each camera is raised by an input of a sending module in its
        // input-alarm hours: the frames run through the triggers of every
        // stream, and about two cameras take each frame.
        c.IpDeclencheur(AdresseModule(i % NbEmetteurs));
        c.EntreeDeclencheur(static_cast<uint8_t>(1 + (i / NbEmetteurs) % 8));
        c.EtatDeclencheur(1);
        std::fill(std::begin(c.PlanningsCamera(GrilleEntreesAlarme).Plages),
                  std::end(c.PlanningsCamera(GrilleEntreesAlarme).Plages), uint8_t{1});
    }
    for (int i = 0; i < NbModules; ++i) {
        auto& p = fiches.Ajoute<FichePeripherique>();
        p.IdPeripherique(i + 1);
        p.NomPeripherique(plat::Format("Module %d", i + 1));
        p.TypePeripherique(TypeModuleNetio);
        p.AdressePeripherique(AdresseModule(i));
        p.NbEntrees(8);
    }
    std::string erreur;
    if (!fiches.Ecrit(prog + "DONNEES", &erreur)) {
        std::fprintf(stderr, "records: %s\n", erreur.c_str());
        return 1;
    }

    auto camera = plat::Process::Start("/usr/bin/python3", {std::string(KAMSTOR_SOURCE_DIR) + "/tools/rtsp_camera.py",
                                                            std::to_string(portCamera), "--shared", "--fps", "10",
                                                            "--mount", "/h264.sdp", "--mjpeg-mount", "/live.sdp",
                                                            "--mjpeg-control", "trackID=3"});
    AdresseEcoutes = "127.0.0.1";
    std::atomic<bool> fini{false};
    PortFtp = PortLibre(false);
    std::thread mesure([&] {
        // The recorder's streams are all writing before anything is measured.
        const auto limite = Horloge::now() + std::chrono::seconds(120);
        while (Enregistrent(prog + "rec") < static_cast<size_t>(nbCameras) && Horloge::now() < limite)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::printf("%zu of %d cameras recording\n", Enregistrent(prog + "rec"), nbCameras);
        {
            const int portPlancher = PortLibre(true);
            Plancher plancher(portPlancher);
            std::vector<double> rythme, libre;
            for (int tour = 0; tour < tours; ++tour) {
                rythme.push_back(Compare("paced", CadenceTotale / NbEmetteurs, portPlancher, portNetio, secondes));
                libre.push_back(Compare("flat-out", 0, portPlancher, portNetio, secondes));
            }
            std::printf("median ratio over %d turns: paced %.2f, flat-out %.2f\n", tours, Mediane(rythme),
                        Mediane(libre));
        }
        // The camera goes first: the streams then end without waiting on it.
        if (camera) camera->Kill(), camera->WaitFor(5000);
        plat::SendUdpText("127.0.0.1", portCommande, "STOP");
        // The figures are out: a recorder that takes long to end (seen here
        // after its stop with 120 streams) does not hold the bench.
        for (int i = 0; i < 300 && !fini; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!fini) {
            std::fprintf(stderr, "the recorder did not end within 30 s of its stop\n");
            std::filesystem::remove_all(dossier);
            std::_Exit(0);
        }
    });
    WinMain("", dossier.c_str());
    fini = true;
    mesure.join();
    std::filesystem::remove_all(dossier);
    return 0;
}
