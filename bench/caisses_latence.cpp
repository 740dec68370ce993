// caisses_latence [SECONDS] [plancher|plancher-sans-relais]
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
// one thread waiting in epoll for every till, the records of a turn written
// in one append to each of the four files kept open, the turn's datagrams
// to the 20 viewers in one sendmmsg; no text, no lock, no look at the
// streams. "plancher-sans-relais" is the floor without any datagram: what
// the relay costs the sender is the difference.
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
#include <sys/epoll.h>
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

// The floor: one thread for every till sleeps in epoll until tills
// have bytes, reads each ready till once, and handles the frames of the turn
// together: one append per file for all their records, all their datagrams
// in one sendmmsg. Relaie false: no datagram at all (the relay's cost is
// then the difference).
class Plancher {
public:
    Plancher(const std::string& Dossier, int Port, bool Relaie) : relaie_(Relaie) {
        ecoute_.Listen(Port, "127.0.0.1", 64);
        for (int v = 0; v < NbVisualiseurs; ++v) {
            plat::TextToIpv4("127.0.0." + std::to_string(2 + v), ip_[v]);
            cibles_[v].sin_family = AF_INET;
            cibles_[v].sin_port = htons(static_cast<uint16_t>(PortNotification));
            cibles_[v].sin_addr.s_addr = ip_[v];
        }
        for (int i = 0; i < NbFlux; ++i)
            fichiers_[i] = ::open((Dossier + "/cam" + std::to_string(i) + "/minute.cai").c_str(),
                                  O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        Surveille(ecoute_.Fd(), NbCaisses);
        fil_ = std::thread([this] { Boucle(); });
    }
    ~Plancher() {
        fil_.join();
        for (int f : fichiers_) ::close(f);
        ::close(epoll_);
    }

private:
    struct Caisse {
        int fd = -1;
        size_t tenus = 0;
        char tampon[4990];
    };
    void Surveille(int Fd, int Cle) {
        epoll_event e {};
        e.events = EPOLLIN;
        e.data.u32 = static_cast<uint32_t>(Cle);
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, Fd, &e);
    }
    void Boucle() {
        int acceptees = 0, ouvertes = 0;
        epoll_event prets[64];
        while (acceptees < NbCaisses || ouvertes > 0) {
            const int r = ::epoll_wait(epoll_, prets, 64, 60000);
            if (r <= 0) return;
            records_.clear();
            for (int p = 0; p < r; ++p) {
                const int cle = static_cast<int>(prets[p].data.u32);
                if (cle == NbCaisses) {
                    const int fd = ::accept4(ecoute_.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
                    if (fd < 0 || acceptees >= NbCaisses) continue;
                    caisses_[acceptees].fd = fd;
                    Surveille(fd, acceptees++);
                    ++ouvertes;
                    continue;
                }
                Caisse& k = caisses_[cle];
                const ssize_t n = ::recv(k.fd, k.tampon + k.tenus, sizeof k.tampon - k.tenus, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN)) {
                    ::close(k.fd);
                    --ouvertes;
                    continue;
                }
                if (n < 0) continue;
                k.tenus += static_cast<size_t>(n);
                Coupe(k);
            }
            if (records_.empty()) continue;
            for (int f : fichiers_)
                if (::write(f, records_.data(), records_.size()) < 0) return;
            Envoie();
        }
    }
    // The turn's records (all to each file) and datagrams, back to back.
    void Coupe(Caisse& k) {
        size_t debut = 0;
        for (size_t fin = 0; fin < k.tenus; ++fin) {
            if (k.tampon[fin] != 0x04) continue;
            const size_t l = fin - debut;
            char prefixe[16];
            std::snprintf(prefixe, sizeof prefixe, "%06d%06d", 0, static_cast<int>(l));
            records_.append(prefixe, 12);
            records_.append(k.tampon + debut, l);
            datagrammes_[nbTrames_].assign("CAISSE;", 7);
            datagrammes_[nbTrames_].append(k.tampon + debut, l);
            if (++nbTrames_ == MaxTrames) Envoie(); // a turn fuller than the batch: in several
            debut = fin + 1;
        }
        std::memmove(k.tampon, k.tampon + debut, k.tenus - debut);
        k.tenus -= debut;
    }
    void Envoie() {
        const int trames = nbTrames_;
        nbTrames_ = 0;
        if (!relaie_) return;
        int n = 0;
        for (int t = 0; t < trames; ++t) {
            morceaux_[t] = {datagrammes_[t].data(), datagrammes_[t].size()};
            for (int v = 0; v < NbVisualiseurs; ++v, ++n) {
                messages_[n] = {};
                messages_[n].msg_hdr.msg_name = &cibles_[v];
                messages_[n].msg_hdr.msg_namelen = sizeof cibles_[v];
                messages_[n].msg_hdr.msg_iov = &morceaux_[t];
                messages_[n].msg_hdr.msg_iovlen = 1;
            }
        }
        for (int fait = 0; fait < n;) {
            const int r = ::sendmmsg(fd_.Fd(), messages_ + fait, static_cast<unsigned>(std::min(n - fait, 1024)), 0);
            if (r <= 0) return;
            fait += r;
        }
    }

    static constexpr int MaxTrames = 2 * NbCaisses;
    const bool relaie_;
    plat::TcpListener ecoute_;
    plat::UdpSocket fd_;
    uint32_t ip_[NbVisualiseurs] = {};
    sockaddr_in cibles_[NbVisualiseurs] = {};
    int fichiers_[NbFlux] = {};
    int epoll_ = -1;
    Caisse caisses_[NbCaisses];
    std::string records_;
    std::string datagrammes_[MaxTrames];
    int nbTrames_ = 0;
    iovec morceaux_[MaxTrames] = {};
    mmsghdr messages_[MaxTrames * NbVisualiseurs] = {};
    std::thread fil_;
};

bool LitOctet(int De, char Attendu) {
    char c = 0;
    return ::read(De, &c, 1) == 1 && c == Attendu;
}

} // namespace

int main(int argc, char** argv) {
    const int secondes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string mode = argc > 2 ? argv[2] : "";
    const bool plancher = mode == "plancher" || mode == "plancher-sans-relais";
    const bool relaie = mode != "plancher-sans-relais";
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
    if (plancher) minimum = std::make_unique<Plancher>(dossier, PortCaisses, relaie);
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
    const long long attendus = relaie ? envoyees * NbVisualiseurs : 0;
    std::printf("trames=%lld cai=%lld (attendu %lld) datagrammes=%lld (attendu %lld)\n", envoyees, records,
                envoyees * NbFlux, datagrammes, attendus);
    std::printf("cpu %s=%.2f%% d'un coeur sur %.1f s\n", plancher ? mode.c_str() : "ecoute", 100.0 * cpu / duree, duree);
    std::printf("latence ms: mediane=%.3f p99=%.3f max=%.3f\n", mediane, p99, pire);
    for (auto& t : TableCameras) t = nullptr;
    NbCameras = 0;
    std::filesystem::remove_all(dossier);
    return records == envoyees * NbFlux && datagrammes == attendus ? 0 : 6;
}
