// plancher URL N DOSSIER
// The floor of recording cost: the least a recorder must do to keep N
// RTSP/TCP streams of one URL. One thread, one epoll set; per session
// OPTIONS, DESCRIBE, SETUP (interleaved over the RTSP connection) and PLAY,
// then every RTP packet is appended, as received, to one file per session
// and per minute (DOSSIER/sNNN/YYYYMMDD-HHMM.rtp). No decoding, no copy
// beyond the one the file write makes. Runs until SIGINT or SIGTERM, then
// prints one line per session and a total line:
//   total sessions=N lues=S paquets=P marqueurs=M octets=B muettes=Z
// (marqueurs: RTP packets with the marker bit, one per picture for H.264;
// muettes: sessions that got no RTP packet).
// The sessions' handshakes run one after another so that a shared server
// mount sees one new client at a time, as cameras started in turn would.
// Deliberately on the bare system calls and no library of the recorder:
// this is what the recorder is measured against.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr size_t TailleLecture = 256 * 1024;
constexpr int SecondesMaintien = 30; // a GET_PARAMETER keeps the server's session alive

enum class Etape { Connexion, Options, Describe, Setup, Play, Flux, Finie };

struct Session {
    int numero = 0;
    int sock = -1;
    int fichier = -1;
    long minuteFichier = -1;
    Etape etape = Etape::Connexion;
    int cseq = 0;
    std::string urlBase; // Content-Base of the description: the aggregate control URL
    std::string urlSetup;
    std::string idSession;
    std::vector<uint8_t> recu; // bytes not yet parsed
    size_t lg = 0;
    uint64_t paquets = 0, marqueurs = 0, octets = 0, rtcp = 0;
};

struct Cible {
    std::string url, hote, chemin;
    uint16_t port = 554;
};

std::string g_dossier;
Cible g_cible;

bool DecoupeUrl(const std::string& url, Cible& c) {
    constexpr std::string_view prefixe = "rtsp://";
    if (url.compare(0, prefixe.size(), prefixe) != 0) return false;
    c.url = url;
    std::string reste = url.substr(prefixe.size());
    size_t barre = reste.find('/');
    std::string hp = reste.substr(0, barre);
    c.chemin = barre == std::string::npos ? "/" : reste.substr(barre);
    size_t dp = hp.find(':');
    c.hote = hp.substr(0, dp);
    if (dp != std::string::npos) c.port = static_cast<uint16_t>(std::atoi(hp.c_str() + dp + 1));
    return !c.hote.empty();
}

// A header's value in a response (case-insensitive name), empty when absent.
std::string Entete(std::string_view reponse, std::string_view nom) {
    size_t pos = 0;
    while ((pos = reponse.find("\r\n", pos)) != std::string_view::npos) {
        pos += 2;
        if (reponse.size() - pos < nom.size() + 1) break;
        if (strncasecmp(reponse.data() + pos, nom.data(), nom.size()) == 0 && reponse[pos + nom.size()] == ':') {
            size_t debut = pos + nom.size() + 1;
            while (debut < reponse.size() && reponse[debut] == ' ') ++debut;
            size_t fin = reponse.find("\r\n", debut);
            return std::string(reponse.substr(debut, fin - debut));
        }
    }
    return {};
}

void Envoie(Session& s, const char* methode, const std::string& url, const std::string& extra) {
    std::string r = std::string(methode) + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(++s.cseq) +
                    "\r\nUser-Agent: plancher\r\n";
    if (!s.idSession.empty()) r += "Session: " + s.idSession + "\r\n";
    r += extra + "\r\n";
    // Requests are a few hundred bytes on a connection whose send buffer is
    // empty: one write takes them whole.
    if (write(s.sock, r.data(), r.size()) != static_cast<ssize_t>(r.size())) s.etape = Etape::Finie;
}

void Demarre(Session& s, int ep) {
    s.sock = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int un = 1;
    setsockopt(s.sock, IPPROTO_TCP, TCP_NODELAY, &un, sizeof un);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(g_cible.port);
    inet_pton(AF_INET, g_cible.hote.c_str(), &a.sin_addr);
    s.recu.resize(TailleLecture);
    s.etape = Etape::Connexion;
    if (connect(s.sock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        std::fprintf(stderr, "plancher: session %d: connect: %s\n", s.numero, std::strerror(errno));
        s.etape = Etape::Finie;
        return;
    }
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT;
    ev.data.ptr = &s;
    epoll_ctl(ep, EPOLL_CTL_ADD, s.sock, &ev);
}

// The session's file for the current minute, opened on a minute change.
void Ecrit(Session& s, const uint8_t* d, size_t n) {
    const time_t maintenant = time(nullptr);
    const long minute = static_cast<long>(maintenant / 60);
    if (minute != s.minuteFichier) {
        if (s.fichier >= 0) close(s.fichier);
        tm t{};
        localtime_r(&maintenant, &t);
        char nom[64];
        std::strftime(nom, sizeof nom, "%Y%m%d-%H%M.rtp", &t);
        const std::string chemin = g_dossier + "/s" + std::to_string(s.numero) + "/" + nom;
        s.fichier = open(chemin.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        s.minuteFichier = minute;
    }
    if (s.fichier >= 0 && write(s.fichier, d, n) < 0) std::perror("plancher: write");
}

// Interleaved frames and RTSP responses in what was read; what is left over
// (an incomplete frame) moves to the front of the buffer.
void Analyse(Session& s) {
    uint8_t* d = s.recu.data();
    size_t i = 0;
    // Payloads of channel 0 that follow each other in the buffer are
    // written with one call: the frame headers between them are kept too,
    // which costs nothing and keeps the packet boundaries in the file.
    size_t debutRtp = SIZE_MAX, finRtp = 0;
    auto vide = [&] {
        if (debutRtp != SIZE_MAX) Ecrit(s, d + debutRtp, finRtp - debutRtp);
        debutRtp = SIZE_MAX;
    };
    while (i < s.lg) {
        if (d[i] == '$') {
            if (s.lg - i < 4) break;
            const size_t n = (static_cast<size_t>(d[i + 2]) << 8) | d[i + 3];
            if (s.lg - i < 4 + n) break;
            if (d[i + 1] == 0) {
                ++s.paquets;
                s.octets += n;
                if (n >= 2 && (d[i + 5] & 0x80)) ++s.marqueurs;
                if (debutRtp == SIZE_MAX) debutRtp = i;
                finRtp = i + 4 + n;
            } else {
                ++s.rtcp;
                vide();
            }
            i += 4 + n;
            continue;
        }
        vide();
        // An RTSP response (to a request of ours) between frames.
        std::string_view texte(reinterpret_cast<const char*>(d + i), s.lg - i);
        if (texte.size() < 4) break;
        if (texte.compare(0, 4, "RTSP") != 0) {
            // Out of step with the framing: look for the next frame.
            const void* p = std::memchr(d + i + 1, '$', s.lg - i - 1);
            i = p ? static_cast<size_t>(static_cast<const uint8_t*>(p) - d) : s.lg;
            continue;
        }
        size_t fin = texte.find("\r\n\r\n");
        if (fin == std::string_view::npos) break;
        const size_t corps = static_cast<size_t>(std::atoi(Entete(texte.substr(0, fin + 2), "Content-Length").c_str()));
        if (texte.size() < fin + 4 + corps) break;
        i += fin + 4 + corps;
    }
    vide();
    std::memmove(d, d + i, s.lg - i);
    s.lg -= i;
}

// One step of the handshake on a complete response; false when it failed.
bool Repond(Session& s, std::string_view reponse, std::string_view corps) {
    if (reponse.size() < 12 || reponse.compare(9, 3, "200") != 0) {
        std::fprintf(stderr, "plancher: session %d: %.*s\n", s.numero,
                     static_cast<int>(reponse.find("\r\n")), reponse.data());
        return false;
    }
    switch (s.etape) {
    case Etape::Options:
        Envoie(s, "DESCRIBE", g_cible.url, "Accept: application/sdp\r\n");
        s.etape = Etape::Describe;
        break;
    case Etape::Describe: {
        std::string base = Entete(reponse, "Content-Base");
        if (base.empty()) base = Entete(reponse, "Content-Location");
        if (base.empty()) base = g_cible.url;
        s.urlBase = base;
        // The control attribute of the first video medium.
        std::string controle;
        size_t m = corps.find("m=video");
        if (m != std::string_view::npos) {
            size_t a = corps.find("a=control:", m);
            size_t suivant = corps.find("\nm=", m + 1);
            if (a != std::string_view::npos && a < suivant) {
                size_t fin = corps.find_first_of("\r\n", a);
                controle = std::string(corps.substr(a + 10, fin - a - 10));
            }
        }
        if (controle.empty() || controle == "*") s.urlSetup = base;
        else if (controle.compare(0, 7, "rtsp://") == 0) s.urlSetup = controle;
        else s.urlSetup = base + (base.back() == '/' ? "" : "/") + controle;
        Envoie(s, "SETUP", s.urlSetup, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
        s.etape = Etape::Setup;
        break;
    }
    case Etape::Setup: {
        // The whole identifier is echoed, without its time-out parameter.
        std::string id = Entete(reponse, "Session");
        s.idSession = id.substr(0, id.find(';'));
        Envoie(s, "PLAY", s.urlBase, "Range: npt=0.000-\r\n");
        s.etape = Etape::Play;
        break;
    }
    case Etape::Play:
        s.etape = Etape::Flux;
        break;
    default: break;
    }
    return true;
}

// Reads what is there; during the handshake, whole responses.
void Lit(Session& s) {
    if (s.lg == s.recu.size()) s.recu.resize(s.recu.size() * 2); // a frame larger than the buffer
    const ssize_t n = read(s.sock, s.recu.data() + s.lg, s.recu.size() - s.lg);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        std::fprintf(stderr, "plancher: session %d: connection closed\n", s.numero);
        s.etape = Etape::Finie;
        return;
    }
    if (n < 0) return;
    s.lg += static_cast<size_t>(n);
    while (s.etape != Etape::Flux && s.etape != Etape::Finie) {
        std::string_view texte(reinterpret_cast<const char*>(s.recu.data()), s.lg);
        // On a mount already playing, the server may send the first frames
        // before its answer to PLAY: the session plays, and the answer is
        // skipped among the frames.
        if (s.etape == Etape::Play && !texte.empty() && texte[0] == '$') {
            s.etape = Etape::Flux;
            break;
        }
        size_t fin = texte.find("\r\n\r\n");
        if (fin == std::string_view::npos) return;
        const std::string_view reponse = texte.substr(0, fin + 2);
        const size_t corps = static_cast<size_t>(std::atoi(Entete(reponse, "Content-Length").c_str()));
        if (texte.size() < fin + 4 + corps) return;
        if (!Repond(s, reponse, texte.substr(fin + 4, corps))) s.etape = Etape::Finie;
        const size_t pris = fin + 4 + corps;
        std::memmove(s.recu.data(), s.recu.data() + pris, s.lg - pris);
        s.lg -= pris;
    }
    if (s.etape == Etape::Flux) Analyse(s);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 || !DecoupeUrl(argv[1], g_cible) || std::atoi(argv[2]) < 1) {
        std::fprintf(stderr, "usage: plancher rtsp://HOST:PORT/PATH N DOSSIER\n");
        return 2;
    }
    const int nombre = std::atoi(argv[2]);
    g_dossier = argv[3];
    mkdir(g_dossier.c_str(), 0755);
    signal(SIGPIPE, SIG_IGN);

    sigset_t masque;
    sigemptyset(&masque);
    sigaddset(&masque, SIGINT);
    sigaddset(&masque, SIGTERM);
    sigprocmask(SIG_BLOCK, &masque, nullptr);
    const int sfd = signalfd(-1, &masque, SFD_CLOEXEC);
    // The keep-alive cadence; nothing else wakes the thread but data.
    const int tfd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    itimerspec periode{{SecondesMaintien, 0}, {SecondesMaintien, 0}};
    timerfd_settime(tfd, 0, &periode, nullptr);

    const int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    epoll_ctl(ep, EPOLL_CTL_ADD, sfd, &ev);
    static int marqueTimer;
    ev.data.ptr = &marqueTimer;
    epoll_ctl(ep, EPOLL_CTL_ADD, tfd, &ev);

    std::vector<std::unique_ptr<Session>> sessions;
    for (int i = 0; i < nombre; ++i) {
        sessions.push_back(std::make_unique<Session>());
        sessions.back()->numero = i + 1;
        mkdir((g_dossier + "/s" + std::to_string(i + 1)).c_str(), 0755);
    }
    int prochaine = 0; // next session to start its handshake
    auto lanceSuivante = [&] {
        while (prochaine < nombre) {
            Session& s = *sessions[static_cast<size_t>(prochaine++)];
            Demarre(s, ep);
            if (s.etape != Etape::Finie) return;
        }
    };
    lanceSuivante();

    std::vector<epoll_event> evs(static_cast<size_t>(nombre) + 2);
    bool fin = false;
    while (!fin) {
        const int n = epoll_wait(ep, evs.data(), static_cast<int>(evs.size()), -1);
        if (n < 0 && errno == EINTR) continue;
        for (int k = 0; k < n; ++k) {
            if (evs[static_cast<size_t>(k)].data.ptr == nullptr) {
                fin = true;
                continue;
            }
            if (evs[static_cast<size_t>(k)].data.ptr == &marqueTimer) {
                uint64_t tours;
                if (read(tfd, &tours, sizeof tours) < 0) continue;
                for (auto& s : sessions)
                    if (s->etape == Etape::Flux) Envoie(*s, "GET_PARAMETER", g_cible.url, "");
                continue;
            }
            Session& s = *static_cast<Session*>(evs[static_cast<size_t>(k)].data.ptr);
            const Etape avant = s.etape;
            if (s.etape == Etape::Connexion && (evs[static_cast<size_t>(k)].events & (EPOLLOUT | EPOLLERR))) {
                int err = 0;
                socklen_t l = sizeof err;
                getsockopt(s.sock, SOL_SOCKET, SO_ERROR, &err, &l);
                if (err != 0) {
                    std::fprintf(stderr, "plancher: session %d: connect: %s\n", s.numero, std::strerror(err));
                    s.etape = Etape::Finie;
                } else {
                    epoll_event lecture{};
                    lecture.events = EPOLLIN;
                    lecture.data.ptr = &s;
                    epoll_ctl(ep, EPOLL_CTL_MOD, s.sock, &lecture);
                    s.etape = Etape::Options;
                    Envoie(s, "OPTIONS", g_cible.url, "");
                }
            } else if (evs[static_cast<size_t>(k)].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
                Lit(s);
            }
            if (s.etape == Etape::Finie && s.sock >= 0) {
                epoll_ctl(ep, EPOLL_CTL_DEL, s.sock, nullptr);
                close(s.sock);
                s.sock = -1;
            }
            // The next handshake starts once this one has played (or failed).
            if (avant != s.etape && (s.etape == Etape::Flux || (s.etape == Etape::Finie && avant != Etape::Flux)))
                lanceSuivante();
        }
    }

    uint64_t paquets = 0, marqueurs = 0, octets = 0;
    int lues = 0, muettes = 0;
    for (auto& s : sessions) {
        if (s->sock >= 0) close(s->sock);
        if (s->fichier >= 0) close(s->fichier);
        std::printf("session %d paquets=%llu marqueurs=%llu octets=%llu rtcp=%llu\n", s->numero,
                    static_cast<unsigned long long>(s->paquets), static_cast<unsigned long long>(s->marqueurs),
                    static_cast<unsigned long long>(s->octets), static_cast<unsigned long long>(s->rtcp));
        paquets += s->paquets;
        marqueurs += s->marqueurs;
        octets += s->octets;
        if (s->etape == Etape::Flux || s->paquets > 0) ++lues;
        if (s->paquets == 0) ++muettes;
    }
    std::printf("total sessions=%d lues=%d paquets=%llu marqueurs=%llu octets=%llu muettes=%d\n", nombre, lues,
                static_cast<unsigned long long>(paquets), static_cast<unsigned long long>(marqueurs),
                static_cast<unsigned long long>(octets), muettes);
    return 0;
}
