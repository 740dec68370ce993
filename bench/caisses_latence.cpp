// caisses_latence [SECONDS] [plancher]
// The till feed under load: 50 tills on loopback each send 5 frames a second
// for SECONDS seconds (5 by default) to the till listener; 4 camera streams
// show every till and 20 viewers (127.0.0.2 to .21) watch them. The tills
// and the viewers run in a child process, so the CPU printed is the
// listener's own (its process holds nothing else), per core while the load
// runs. Also printed: the frame-to-datagram latency (median, 99th
// percentile, worst) and whether anything was lost: .cai records = frames x
// streams, datagrams = frames x viewers. Build with -DKAMSTOR_BENCH=ON, in a
// release build for figures; bench/caisses_avant_apres.sh runs it against
// an earlier revision of the listener, turn about. With "plancher" the
// listener is replaced by the least a program must do for the same output:
// a thread per till blocked in recv, the four records written to files kept
// open, the datagram sent to the 20 viewers in one sendmmsg; no text, no
// lock, no look at the streams.
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_TH_RecupCaisse.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "platform/Files.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The child: tills and viewers. Writes 'd' to Vers when the load starts, 'f'
// when it ends, then one line: frames sent, datagrams received, latency
// median, p99 and worst in ms.
[[noreturn]] void Charge(int secondes, int port, std::vector<std::unique_ptr<plat::UdpSocket>>& puits, int Vers) {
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

    std::vector<std::unique_ptr<plat::TcpConnection>> connexions;
    for (int c = 0; c < NbCaisses; ++c) {
        connexions.push_back(std::make_unique<plat::TcpConnection>());
        // The listener waits 100 ms before it listens.
        for (int essai = 0; essai < 100 && !connexions.back()->Connect("127.0.0.1", port, 2000); ++essai)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const char debut = 'd', finie = 'f';
    if (::write(Vers, &debut, 1) != 1) ::_exit(1);
    const auto t0 = Horloge::now();
    std::atomic<long long> envoyees{0};
    std::vector<std::thread> caisses;
    for (int c = 0; c < NbCaisses; ++c)
        caisses.emplace_back([&, c] {
            plat::TcpConnection& k = *connexions[c];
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
    if (::write(Vers, &finie, 1) != 1) ::_exit(1);
    fin = true;
    for (auto& t : lecteurs) t.join();
    std::sort(latences.begin(), latences.end());
    const auto centile = [&](double q) {
        return latences.empty() ? 0.0 : latences[static_cast<size_t>(q * (latences.size() - 1))] / 1000.0;
    };
    char ligne[200];
    const int n = std::snprintf(ligne, sizeof ligne, "%lld %lld %.3f %.3f %.3f\n", envoyees.load(), datagrammes.load(),
                                centile(0.5), centile(0.99), centile(1.0));
    const bool ecrit = ::write(Vers, ligne, static_cast<size_t>(n)) == n;
    ::_exit(ecrit ? 0 : 1);
}

// The floor: serves the tills until each closes.
class Plancher {
public:
    Plancher(const std::string& Dossier, int Port) {
        ecoute_.Listen(Port, "127.0.0.1", 64);
        for (int v = 0; v < NbVisualiseurs; ++v) {
            uint32_t ip = 0;
            plat::TextToIpv4("127.0.0." + std::to_string(2 + v), ip);
            ip_.push_back(ip);
        }
        for (int i = 0; i < NbFlux; ++i) chemins_.push_back(Dossier + "/cam" + std::to_string(i) + "/minute.cai");
        accepteur_ = std::thread([this] {
            for (int c = 0; c < NbCaisses; ++c) {
                auto k = ecoute_.Accept(60000);
                if (!k) return;
                tills_.emplace_back([this, k = std::shared_ptr<plat::TcpConnection>(std::move(k))] { Sert(k->Fd()); });
            }
        });
    }
    ~Plancher() {
        accepteur_.join();
        for (auto& t : tills_) t.join();
    }

private:
    void Sert(int Fd) {
        int fichiers[NbFlux];
        for (int i = 0; i < NbFlux; ++i)
            fichiers[i] = ::open(chemins_[static_cast<size_t>(i)].c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        plat::UdpSocket emetteur;
        char tampon[4990], enregistrement[5100], datagramme[5100];
        size_t tenus = 0;
        for (ssize_t n; (n = ::recv(Fd, tampon + tenus, sizeof tampon - tenus, 0)) > 0;) {
            tenus += static_cast<size_t>(n);
            size_t debut = 0;
            for (size_t fin = 0; fin < tenus; ++fin) {
                if (tampon[fin] != 0x04) continue;
                const size_t l = fin - debut;
                std::snprintf(enregistrement, 13, "%06d%06d", 0, static_cast<int>(l));
                std::memcpy(enregistrement + 12, tampon + debut, l);
                for (int f : fichiers)
                    if (::write(f, enregistrement, 12 + l) < 0) return;
                std::memcpy(datagramme, "CAISSE;", 7);
                std::memcpy(datagramme + 7, tampon + debut, l);
                Envoie(emetteur.Fd(), datagramme, 7 + l);
                debut = fin + 1;
            }
            std::memmove(tampon, tampon + debut, tenus - debut);
            tenus -= debut;
        }
        for (int f : fichiers) ::close(f);
    }

    // The viewers' datagrams in one call (with its own, so that the program
    // builds against earlier revisions of the platform too).
    void Envoie(int Fd, const char* Donnees, size_t Longueur) {
        sockaddr_in cibles[NbVisualiseurs] = {};
        mmsghdr messages[NbVisualiseurs] = {};
        iovec morceau{const_cast<char*>(Donnees), Longueur};
        for (int v = 0; v < NbVisualiseurs; ++v) {
            cibles[v].sin_family = AF_INET;
            cibles[v].sin_port = htons(static_cast<uint16_t>(PortNotification));
            cibles[v].sin_addr.s_addr = ip_[static_cast<size_t>(v)];
            messages[v].msg_hdr.msg_name = &cibles[v];
            messages[v].msg_hdr.msg_namelen = sizeof cibles[v];
            messages[v].msg_hdr.msg_iov = &morceau;
            messages[v].msg_hdr.msg_iovlen = 1;
        }
        for (int fait = 0; fait < NbVisualiseurs;) {
            const int r = ::sendmmsg(Fd, messages + fait, static_cast<unsigned>(NbVisualiseurs - fait), 0);
            if (r <= 0) return;
            fait += r;
        }
    }

    plat::TcpListener ecoute_;
    std::vector<uint32_t> ip_;
    std::vector<std::string> chemins_;
    std::vector<std::thread> tills_; // touched by the accepting thread only until it ends
    std::thread accepteur_;
};

bool LitOctet(int De, char Attendu) {
    char c = 0;
    return ::read(De, &c, 1) == 1 && c == Attendu;
}

} // namespace

int main(int argc, char** argv) {
    const int secondes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const bool plancher = argc > 2 && std::string(argv[2]) == "plancher";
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

    // The viewers: five per stream, each address its own sink, bound here
    // and read by the child.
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
    int tube[2];
    if (::pipe(tube) != 0) return 3;
    // No thread runs yet: the child may start its own.
    const pid_t enfant = ::fork();
    if (enfant < 0) return 3;
    if (enfant == 0) {
        ::close(tube[0]);
        Charge(secondes, PortCaisses, puits, tube[1]);
    }
    ::close(tube[1]);
    puits.clear();
    std::unique_ptr<TH_RecupCaisse> ecoute;
    std::unique_ptr<Plancher> minimum;
    if (plancher) minimum = std::make_unique<Plancher>(dossier, PortCaisses);
    else ecoute.reset(plat::Thread::Create<TH_RecupCaisse>(false));

    if (!LitOctet(tube[0], 'd')) return 4;
    const double cpu0 = CpuSecondes();
    const auto t0 = Horloge::now();
    if (!LitOctet(tube[0], 'f')) return 4;
    const double duree = std::chrono::duration<double>(Horloge::now() - t0).count();
    const double cpu = CpuSecondes() - cpu0;
    char ligne[200] = {};
    size_t lus = 0;
    for (ssize_t n; lus + 1 < sizeof ligne && (n = ::read(tube[0], ligne + lus, sizeof ligne - 1 - lus)) > 0;)
        lus += static_cast<size_t>(n);
    int etat = 0;
    ::waitpid(enfant, &etat, 0);
    ecoute.reset();
    minimum.reset();
    long long envoyees = 0, datagrammes = 0;
    double mediane = 0, p99 = 0, pire = 0;
    if (std::sscanf(ligne, "%lld %lld %lf %lf %lf", &envoyees, &datagrammes, &mediane, &p99, &pire) != 5) return 5;

    long long records = 0;
    for (int i = 0; i < NbFlux; ++i) {
        const auto contenu = plat::ReadWholeFile(dossier + "/cam" + std::to_string(i) + "/minute.cai").value_or("");
        for (size_t p = 0; p + 12 <= contenu.size(); p += 12 + std::stoul(contenu.substr(p + 6, 6))) ++records;
    }
    std::printf("trames=%lld cai=%lld (attendu %lld) datagrammes=%lld (attendu %lld)\n", envoyees, records,
                envoyees * NbFlux, datagrammes, envoyees * NbVisualiseurs);
    std::printf("cpu %s=%.2f%% d'un coeur sur %.1f s\n", plancher ? "plancher" : "ecoute", 100.0 * cpu / duree, duree);
    std::printf("latence ms: mediane=%.3f p99=%.3f max=%.3f\n", mediane, p99, pire);
    for (auto& t : TableCameras) t = nullptr;
    NbCameras = 0;
    std::filesystem::remove_all(dossier);
    return records == envoyees * NbFlux && datagrammes == envoyees * NbVisualiseurs ? 0 : 6;
}
