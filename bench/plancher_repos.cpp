// plancher_repos N PORT PAUSE_MS
// The floor of an idle recorder whose cameras cannot be reached: N cameras
// at 127.0.0.1:PORT .. PORT+N-1, each connected again PAUSE_MS after its
// connection failed, as the recorder's readers retry a camera in fault.
// One thread, one epoll set, one timer: the least a program must do to keep
// trying N cameras at that pace. Runs until SIGINT or SIGTERM, then prints
//   total cameras=N tentatives=T reussies=R
// Deliberately on the bare system calls and no library of the recorder.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Camera {
    int port = 0;
    int sock = -1;
};

uint64_t g_tentatives = 0, g_reussies = 0;

void Tente(Camera& c, int ep) {
    c.sock = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.sock < 0) return;
    ++g_tentatives;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(c.port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(c.sock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        close(c.sock);
        c.sock = -1;
        return;
    }
    epoll_event ev{};
    ev.events = EPOLLOUT;
    ev.data.ptr = &c;
    epoll_ctl(ep, EPOLL_CTL_ADD, c.sock, &ev);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 || std::atoi(argv[1]) < 1 || std::atoi(argv[2]) < 1 || std::atoi(argv[3]) < 1) {
        std::fprintf(stderr, "usage: plancher_repos N PORT PAUSE_MS\n");
        return 2;
    }
    const int nombre = std::atoi(argv[1]);
    const int port = std::atoi(argv[2]);
    const long pause = std::atol(argv[3]);

    sigset_t masque;
    sigemptyset(&masque);
    sigaddset(&masque, SIGINT);
    sigaddset(&masque, SIGTERM);
    sigprocmask(SIG_BLOCK, &masque, nullptr);
    const int sfd = signalfd(-1, &masque, SFD_CLOEXEC);
    // Cameras whose connection failed wait for the next tick: at most
    // PAUSE_MS later, all of them in one wake-up.
    const int tfd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    itimerspec periode{{pause / 1000, (pause % 1000) * 1000000}, {pause / 1000, (pause % 1000) * 1000000}};
    timerfd_settime(tfd, 0, &periode, nullptr);

    const int ep = epoll_create1(EPOLL_CLOEXEC);
    static int marqueSignal, marqueTimer;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = &marqueSignal;
    epoll_ctl(ep, EPOLL_CTL_ADD, sfd, &ev);
    ev.data.ptr = &marqueTimer;
    epoll_ctl(ep, EPOLL_CTL_ADD, tfd, &ev);

    std::vector<Camera> cameras(static_cast<size_t>(nombre));
    for (int i = 0; i < nombre; ++i) cameras[static_cast<size_t>(i)].port = port + i;
    for (auto& c : cameras) Tente(c, ep);

    std::vector<epoll_event> evs(static_cast<size_t>(nombre) + 2);
    for (bool fin = false; !fin;) {
        const int n = epoll_wait(ep, evs.data(), static_cast<int>(evs.size()), -1);
        if (n < 0 && errno == EINTR) continue;
        for (int k = 0; k < n; ++k) {
            void* p = evs[static_cast<size_t>(k)].data.ptr;
            if (p == &marqueSignal) {
                fin = true;
            } else if (p == &marqueTimer) {
                uint64_t tours;
                if (read(tfd, &tours, sizeof tours) < 0) continue;
                for (auto& c : cameras)
                    if (c.sock < 0) Tente(c, ep);
            } else {
                Camera& c = *static_cast<Camera*>(p);
                int err = 0;
                socklen_t l = sizeof err;
                getsockopt(c.sock, SOL_SOCKET, SO_ERROR, &err, &l);
                if (err == 0) ++g_reussies;
                epoll_ctl(ep, EPOLL_CTL_DEL, c.sock, nullptr);
                close(c.sock);
                c.sock = -1;
            }
        }
    }
    std::printf("total cameras=%d tentatives=%llu reussies=%llu\n", nombre,
                static_cast<unsigned long long>(g_tentatives), static_cast<unsigned long long>(g_reussies));
    return 0;
}
