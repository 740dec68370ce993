/*
 * Wraps IPv4 sockets: UDP, TCP connections, a TCP listener, and waits over many descriptors at
 * once. MakeAddress turns text into the address that binds, connects and sends use, and PollOne
 * gives the bounded waits around calls that do not block themselves. Each multi-socket wait also
 * polls a wake-up descriptor, so another thread can end it; the wake-up is cleared once seen,
 * while the listener's stop stays set. Descriptors have a single owner: Release, Adopt and the
 * outcomes of ConnectAttempts are the points where ownership changes hands.
 */
#include "Socket.h"

#include "Clock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace plat {

namespace {

// Accepts dotted text only and looks up no names. An empty address means every local interface,
// which suits a bind; the callers that connect or send refuse an empty one themselves.
bool MakeAddress(const std::string& address, int port, sockaddr_in& sa) {
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (address.empty() || address == "0.0.0.0") {
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    return inet_pton(AF_INET, address.c_str(), &sa.sin_addr) == 1;
}

// 1 when something happened, 0 on time-out, -1 on failure. Errors and hang-ups also give 1, so the
// caller's next call on the socket is what reveals them. A negative time-out counts as 0.
int PollOne(int fd, short events, int timeoutMs) {
    struct pollfd p {fd, events, 0};
    for (;;) {
        int r = poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) return 0;
        return 1;
    }
}

// After a bind to port 0 this is the port that the system chose. 0 stands for a closed or failing
// socket.
int LocalPortOf(int fd) {
    if (fd < 0) return 0;
    sockaddr_in sa {};
    socklen_t len = sizeof sa;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

} // namespace

// Writing to a connection whose peer has gone would otherwise end the whole process by a signal
// instead of returning an error. The constructors here call it from whatever thread they run on,
// hence call_once.
void IgnoreSigpipe() {
    static std::once_flag once;
    std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

// addr is in network order. The buffer fits the longest text, 15 characters and the terminator.
std::string Ipv4ToText(uint32_t addr) {
    char buf[INET_ADDRSTRLEN] = {0};
    in_addr a {};
    a.s_addr = addr;
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

// addr is left untouched when the text is not an address.
bool TextToIpv4(const std::string& text, uint32_t& addr) {
    in_addr a {};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    addr = a.s_addr;
    return true;
}

// The addresses are given in network order. True with an empty list means that no suitable
// interface is up.
bool HostIpv4Addresses(std::vector<uint32_t>& out) {
    out.clear();
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    for (auto* i = list; i; i = i->ifa_next) {
        // An interface without an address has a null pointer here.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        const uint32_t a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
        const uint32_t host = ntohl(a);
        if ((host >> 24) == 127 || host == 0) continue;
        out.push_back(a);
    }
    freeifaddrs(list);
    return true;
}

std::string HostName() {
    // The last byte is kept out of the call and stays zero, so a name cut short is still
    // terminated.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

// Waits on up to 8 descriptors and returns how many are ready, 0 on time-out or -1. When count is
// refused, readable is not written.
int WaitReadable(const int* fds, bool* readable, int count, int timeoutMs) {
    struct pollfd p[8];
    if (count < 0 || count > 8) return -1;
    for (int i = 0; i < count; ++i) {
        p[i].fd = fds[i]; // a negative descriptor is ignored by poll
        p[i].events = POLLIN;
        p[i].revents = 0;
        readable[i] = false;
    }
    for (;;) {
        int r = poll(p, static_cast<nfds_t>(count), timeoutMs < 0 ? 0 : timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return r < 0 ? -1 : 0;
        // Errors and hang-ups count as readable too, so that the caller reads and meets them
        // instead of waiting again.
        for (int i = 0; i < count; ++i) readable[i] = fds[i] >= 0 && p[i].revents != 0;
        return r;
    }
}

void CloseDescriptor(int fd) {
    if (fd >= 0) close(fd);
}

// ---- UDP ----

UdpSocket::UdpSocket() {
    // A failed creation leaves fd_ at -1, which the methods below test for and report in their own
    // way.
    IgnoreSigpipe();
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

UdpSocket::~UdpSocket() { Close(); }

void UdpSocket::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

bool UdpSocket::Bind(int port, const std::string& address) {
    if (fd_ < 0) return false;
    sockaddr_in sa {};
    if (!MakeAddress(address, port, sa)) return false;
    int one = 1;
    // Lets the port be bound while another socket that set the same option holds it; BindExclusive
    // leaves it out so that a taken port is an error.
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    return bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
}

// 0 on success, else the error number, such as EADDRINUSE when the port is taken.
int UdpSocket::BindExclusive(int port, const std::string& address) {
    if (fd_ < 0) return EBADF;
    sockaddr_in sa {};
    if (!MakeAddress(address, port, sa)) return EINVAL;
    return bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 ? 0 : errno;
}

int UdpSocket::SetReceiveBuffer(int bytes) {
    if (fd_ < 0) return 0;
    // The forced form passes the system's limit when the process may;
    // otherwise the ordinary one gets what the limit allows.
    if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    int granted = 0;
    socklen_t len = sizeof granted;
    if (getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &granted, &len) != 0) return 0;
    // The size the system reports, which on Linux can be twice the request because the kernel
    // doubles it for its own bookkeeping.
    return granted;
}

int UdpSocket::ReceiveNow(void* buf, std::size_t len, uint32_t* peerAddress) {
    return ReceiveDatagramNow(fd_, buf, len, peerAddress);
}

// Never waits. 0 means that nothing was there, but an empty datagram gives 0 as well; in that
// second case only, peerAddress is written. A datagram longer than len is cut short.
int ReceiveDatagramNow(int fd, void* buf, std::size_t len, uint32_t* peerAddress) {
    if (fd < 0) return -1;
    sockaddr_in sa {};
    socklen_t sl = sizeof sa;
    for (;;) {
        ssize_t n = recvfrom(fd, buf, len, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sa), &sl);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
        if (peerAddress) *peerAddress = sa.sin_addr.s_addr;
        return static_cast<int>(n);
    }
}

// The caller becomes the owner and must close the descriptor. The object is left closed, so its
// destructor does not touch it.
int UdpSocket::Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

int UdpSocket::LocalPort() const { return LocalPortOf(fd_); }

bool UdpSocket::EnableBroadcast() {
    int one = 1;
    return fd_ >= 0 && setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) == 0;
}

bool UdpSocket::SetMulticastInterface(const std::string& localAddress) {
    in_addr a {};
    if (fd_ < 0 || inet_pton(AF_INET, localAddress.c_str(), &a) != 1) return false;
    return setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a) == 0;
}

int UdpSocket::ReceiveFrom(void* buf, std::size_t len, int timeoutMs, std::string* peerAddress, int* peerPort) {
    if (fd_ < 0) return -1;
    int r = PollOne(fd_, POLLIN, timeoutMs);
    if (r <= 0) return r;
    sockaddr_in sa {};
    socklen_t sl = sizeof sa;
    // The socket itself blocks, and a poll can announce a datagram that is then discarded, so
    // MSG_DONTWAIT keeps this from exceeding the time-out. That case returns 0 like a time-out.
    ssize_t n = recvfrom(fd_, buf, len, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sa), &sl);
    if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    if (peerAddress) *peerAddress = Ipv4ToText(sa.sin_addr.s_addr);
    if (peerPort) *peerPort = ntohs(sa.sin_port);
    return static_cast<int>(n);
}

bool UdpSocket::SendTo(const std::string& address, int port, const void* data, std::size_t len) {
    if (fd_ < 0) return false;
    sockaddr_in sa {};
    // The empty address is refused because MakeAddress would have turned it into 0.0.0.0.
    if (!MakeAddress(address, port, sa) || address.empty()) return false;
    ssize_t n = sendto(fd_, data, len, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    return n == static_cast<ssize_t>(len);
}

int UdpSocket::SendToMany(const uint32_t* addressesNetworkOrder, std::size_t count, int port, const void* data,
                          std::size_t len) {
    // The one datagram is wrapped as a list of one; only its pointer is held, so data must stay
    // valid for the call.
    const Bytes datagram {data, len};
    return SendEachToMany(addressesNetworkOrder, count, port, &datagram, 1);
}

// Sends every datagram to every address with few system calls. The result counts messages sent
// whole, so 2 datagrams to 3 addresses give at most 6.
int UdpSocket::SendEachToMany(const uint32_t* addressesNetworkOrder, std::size_t count, int port,
                              const Bytes* datagrams, std::size_t datagramCount) {
    if (fd_ < 0 || count == 0) return 0;
    constexpr std::size_t Lot = 64;
    sockaddr_in cibles[Lot];
    iovec morceaux[Lot];
    mmsghdr messages[Lot];
    int parties = 0;
    // The addresses in chunks of 64; within a chunk, datagram after
    // datagram to each of them, up to 64 messages a call.
    for (std::size_t debutCibles = 0; debutCibles < count; debutCibles += Lot) {
        // The last chunk may be short: 150 addresses go as 64, 64 and 22.
        const std::size_t nc = count - debutCibles < Lot ? count - debutCibles : Lot;
        for (std::size_t i = 0; i < nc; ++i) {
            std::memset(&cibles[i], 0, sizeof cibles[i]);
            cibles[i].sin_family = AF_INET;
            cibles[i].sin_port = htons(static_cast<uint16_t>(port));
            cibles[i].sin_addr.s_addr = addressesNetworkOrder[debutCibles + i];
        }
        // The pair carries over from one batch to the next. With 3 addresses and 2 datagrams the
        // order is (0,0), (0,1), (0,2), (1,0), (1,1), (1,2).
        std::size_t d = 0, c = 0; // the next message: datagram d to address c
        while (d < datagramCount) {
            std::size_t n = 0;
            for (; n < Lot && d < datagramCount; ++n) {
                morceaux[n] = {const_cast<void*>(datagrams[d].data), datagrams[d].len};
                std::memset(&messages[n], 0, sizeof messages[n]);
                // The messages point into the local arrays, so the addresses must not be rewritten
                // until every message of the chunk has been sent.
                messages[n].msg_hdr.msg_name = &cibles[c];
                messages[n].msg_hdr.msg_namelen = sizeof cibles[c];
                messages[n].msg_hdr.msg_iov = &morceaux[n];
                messages[n].msg_hdr.msg_iovlen = 1;
                if (++c == nc) {
                    c = 0;
                    ++d;
                }
            }
            // The system stops at the first destination it refuses: that one
            // is counted out and the rest go on.
            for (std::size_t i = 0; i < n;) {
                // sendmmsg reports an error only when its first message fails. If the third of 5
                // is refused, the calls give 2, then -1, then 2, and i goes 2, 3, 5.
                const int r = sendmmsg(fd_, messages + i, static_cast<unsigned>(n - i), MSG_NOSIGNAL);
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) {
                    ++i;
                    continue;
                }
                for (int k = 0; k < r; ++k)
                    if (messages[i + static_cast<std::size_t>(k)].msg_len == morceaux[i + static_cast<std::size_t>(k)].iov_len)
                        ++parties;
                i += static_cast<std::size_t>(r);
            }
        }
    }
    return parties;
}

bool SendUdpText(const std::string& address, int port, const std::string& text) {
    UdpSocket s;
    return s.SendTo(address, port, text.data(), text.size());
}

// ---- TCP connection ----

TcpConnection::TcpConnection(int fd) : fd_(fd) { IgnoreSigpipe(); }

TcpConnection::~TcpConnection() { Close(); }

void TcpConnection::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

// Ends traffic both ways but keeps the descriptor, so a thread waiting on it wakes up and the
// number cannot be reused under it. Close is still needed.
void TcpConnection::Shutdown() {
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

// With an idle time of 60 s, an interval of 10 s and a count of 3, a silent peer is given up after
// about 60 + 3 * 10 = 90 s.
bool TcpConnection::SetKeepAlive(int idleS, int intervalS, int count) {
    if (fd_ < 0 || idleS <= 0 || intervalS <= 0 || count <= 0) return false;
    const int one = 1;
    return setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) == 0 &&
           setsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &idleS, sizeof idleS) == 0 &&
           setsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &intervalS, sizeof intervalS) == 0 &&
           setsockopt(fd_, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) == 0;
}

// Any earlier connection is closed first, and fd_ is set only on success, so a failure leaves the
// object closed. The socket stays non-blocking afterwards.
bool TcpConnection::Connect(const std::string& address, int port, int timeoutMs) {
    IgnoreSigpipe();
    Close();
    sockaddr_in sa {};
    if (!MakeAddress(address, port, sa) || address.empty()) return false;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (rc != 0 && errno != EINPROGRESS) {
        close(fd);
        return false;
    }
    if (rc != 0) {
        // Writable means that the attempt has ended, well or badly; SO_ERROR below tells which.
        if (PollOne(fd, POLLOUT, timeoutMs) != 1) {
            close(fd);
            return false;
        }
        int err = 0;
        socklen_t el = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) != 0 || err != 0) {
            close(fd);
            return false;
        }
    }
    int one = 1;
    // Small writes go out at once instead of being held back to be joined with later ones.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fd_ = fd;
    return true;
}

// As Connect, but on a blocking socket and without TCP_NODELAY.
bool TcpConnection::ConnectPlain(const std::string& address, int port, int timeoutMs) {
    IgnoreSigpipe();
    Close();
    sockaddr_in sa {};
    if (!MakeAddress(address, port, sa) || address.empty()) return false;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // A blocking connect gives up after the send time-out (a zero one would
    // never end).
    const int ms = timeoutMs > 0 ? timeoutMs : 1;
    // 2,500 ms becomes 2 s and 500,000 us. The option stays set on the socket after the connect.
    timeval tv {ms / 1000, (ms % 1000) * 1000};
    if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

// Takes ownership of a descriptor that is already connected. A negative one just leaves the object
// closed.
void TcpConnection::Adopt(int fd) {
    IgnoreSigpipe();
    Close();
    if (fd < 0) return;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fd_ = fd;
}

// Starts a connect without waiting: 1 when it is already established, 0 when under way, -1 on
// failure. While it is under way the object already holds the descriptor, and ConnectEnded is to
// be asked for the result.
int TcpConnection::BeginConnect(const std::string& address, int port) {
    IgnoreSigpipe();
    Close();
    sockaddr_in sa {};
    if (!MakeAddress(address, port, sa) || address.empty()) return -1;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    const int rc = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (rc != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    fd_ = fd;
    return rc == 0 ? 1 : 0;
}

// 0 while the attempt is under way, 1 when connected, -1 when it failed, in which case the socket
// is closed. knownEnded skips the poll for a caller that has already seen the socket ready; the
// verdict then rests on SO_ERROR alone.
int TcpConnection::ConnectEnded(bool knownEnded) {
    if (fd_ < 0) return -1;
    struct pollfd p {fd_, POLLOUT, 0};
    int r = 1;
    while (!knownEnded && (r = poll(&p, 1, 0)) < 0 && errno == EINTR) {
    }
    if (r == 0) return 0;
    int err = 0;
    socklen_t el = sizeof err;
    if (r < 0 || getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &el) != 0 || err != 0 || (p.revents & POLLERR)) {
        Close();
        return -1;
    }
    return 1;
}

WakeEvent::WakeEvent() {
    IgnoreSigpipe();
    // Non-blocking on purpose: Clear reads until nothing is left, and Signal must not wait on a
    // full counter.
    fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

WakeEvent::~WakeEvent() {
    if (fd_ >= 0) close(fd_);
}

// A signal given before anybody waits is kept in the counter and ends the next wait.
void WakeEvent::Signal() {
    const uint64_t one = 1;
    if (fd_ >= 0 && write(fd_, &one, sizeof one) < 0) {
        // Already signalled: the counter is full, the wait ends anyway.
    }
}

void WakeEvent::Clear() {
    uint64_t v;
    // One read takes the whole counter back to 0, however many signals were given; the next one
    // fails and ends the loop.
    while (fd_ >= 0 && read(fd_, &v, sizeof v) > 0) {
    }
}

ReadinessWait::ReadinessWait() = default;
ReadinessWait::~ReadinessWait() = default;

void ReadinessWait::Wake() { wake_.Signal(); }

// Returns the number of ready entries, WaitWoken, WaitFailed or 0 on time-out. A negative time-out
// waits without limit.
int ReadinessWait::Wait(std::vector<Entry>& entries, int timeoutMs) {
    std::vector<pollfd> p;
    p.reserve(entries.size() + 1);
    // The wake-up takes slot 0, so entry i sits in slot i + 1; the loop over the results undoes
    // that shift.
    p.push_back({wake_.Fd(), POLLIN, 0});
    for (Entry& e : entries) {
        e.ready = false;
        p.push_back({e.fd,
                     static_cast<short>(((e.interest & Readable) ? POLLIN : 0) | ((e.interest & Writable) ? POLLOUT : 0)),
                     0});
    }
    const bool horlogeTest = !SystemClockInForce() && timeoutMs >= 0;
    // A test clock: the sockets (if any) are given the real time, the
    // clock's sleep only follows a wait that ended empty.
    const int reel = horlogeTest && entries.empty() ? 0 : timeoutMs;
    int r;
    do {
        r = poll(p.data(), p.size(), reel);
    } while (r < 0 && errno == EINTR);
    if (r == 0) {
        // Reached only when nothing was ready, so a test clock does not move on while there is
        // work to hand out.
        if (horlogeTest) GetClock().SleepMs(timeoutMs);
        return 0;
    }
    if (r < 0) return WaitFailed;
    const bool reveil = p[0].revents != 0;
    if (reveil) wake_.Clear();
    int prets = 0;
    for (size_t i = 1; i < p.size(); ++i) {
        // Errors and hang-ups mark an entry ready as well, even if it asked for neither reading
        // nor writing.
        if (!p[i].revents) continue;
        entries[i - 1].ready = true;
        ++prets;
    }
    // Ready sockets take precedence: a wake-up seen in the same pass is cleared but not reported
    // apart, so the caller should look at its own state after either result.
    return prets > 0 ? prets : (reveil ? WaitWoken : 0);
}

ReadySockets::ReadySockets() {
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    if (epollFd_ >= 0 && wake_.Fd() >= 0) {
        epoll_event e {};
        e.events = EPOLLIN;
        e.data.u64 = ~uint64_t {0}; // the wake-up's own key, refused to sockets
        epoll_ctl(epollFd_, EPOLL_CTL_ADD, wake_.Fd(), &e);
    }
}

ReadySockets::~ReadySockets() {
    if (epollFd_ >= 0) close(epollFd_);
}

// The sockets remain the caller's; only the key comes back from Wait. Registering the same
// descriptor twice fails. The watch is level-triggered, so a socket with unread data is reported
// again by the next Wait.
bool ReadySockets::Add(int fd, uint64_t key) {
    if (epollFd_ < 0 || fd < 0 || key == ~uint64_t {0}) return false;
    epoll_event e {};
    e.events = EPOLLIN | EPOLLRDHUP;
    e.data.u64 = key;
    return epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &e) == 0;
}

// To be called while the descriptor is still open, because epoll finds the entry through it.
void ReadySockets::Remove(int fd) {
    if (epollFd_ >= 0 && fd >= 0) epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
}

void ReadySockets::Wake() { wake_.Signal(); }

// keys must have room for max entries. One call gives at most 64, and what is still ready shows up
// in the next.
int ReadySockets::Wait(uint64_t* keys, int max, int timeoutMs) {
    if (epollFd_ < 0 || max <= 0) return WaitFailed;
    constexpr int Lot = 64;
    epoll_event prets[Lot];
    int r;
    do {
        r = epoll_wait(epollFd_, prets, max < Lot ? max : Lot, timeoutMs < 0 ? -1 : timeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return WaitFailed;
    bool reveil = false;
    int n = 0;
    for (int i = 0; i < r; ++i) {
        if (prets[i].data.u64 != ~uint64_t {0}) {
            keys[n++] = prets[i].data.u64;
            continue;
        }
        reveil = true;
        // The wake-up uses up one of the slots asked for but writes no key, so n can be smaller
        // than r.
        wake_.Clear();
    }
    return n > 0 ? n : (reveil ? WaitWoken : 0);
}

ConnectAttempts::ConnectAttempts() = default;

ConnectAttempts::~ConnectAttempts() {
    // Only attempts not yet reported are closed; connections already handed out belong to whoever
    // received them.
    for (int fd : pending_) close(fd);
}

// The handle is the descriptor itself. An attempt that connects at once is still listed as
// pending, so its success also arrives through Wait.
int ConnectAttempts::Begin(const std::string& address, int port) {
    sockaddr_in sa {};
    if (!MakeAddress(address, port, sa) || address.empty()) return -1;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    // A refusal known at once (a port of this host where nothing listens)
    // ends the attempt here: nothing is left to wait for.
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    pending_.push_back(fd);
    return fd;
}

// The search matters: a handle already reported is no longer pending, and closing it here could
// hit a connection in use or a reused number.
void ConnectAttempts::Abandon(int handle) {
    auto it = std::find(pending_.begin(), pending_.end(), handle);
    if (it == pending_.end()) return;
    close(handle);
    pending_.erase(it);
}

void ConnectAttempts::Wake() { wake_.Signal(); }

// Appends to ended without clearing it. A time-out, a failure and a wake-up on its own all leave
// it as it was.
void ConnectAttempts::Wait(int timeoutMs, std::vector<Outcome>& ended) {
    std::vector<pollfd> p;
    p.reserve(pending_.size() + 1);
    p.push_back({wake_.Fd(), POLLIN, 0});
    for (int fd : pending_) p.push_back({fd, POLLOUT, 0});
    const bool horlogeTest = !SystemClockInForce() && timeoutMs >= 0;
    int r;
    for (int tour = 0;; ++tour) {
        // A test clock: what has ended is taken first, else the wait is the
        // clock's sleep, then one more look.
        do {
            r = poll(p.data(), p.size(), horlogeTest ? 0 : timeoutMs);
        } while (r < 0 && errno == EINTR);
        // Real time needs one round. With a test clock the first empty look is followed by the
        // clock's sleep, and the second look ends the loop whatever it finds.
        if (r != 0 || !horlogeTest || tour == 1) break;
        GetClock().SleepMs(timeoutMs);
    }
    if (r <= 0) return;
    if (p[0].revents) wake_.Clear();
    for (size_t i = 1; i < p.size(); ++i) {
        if (!p[i].revents) continue;
        const int fd = p[i].fd;
        int err = 0;
        socklen_t el = sizeof err;
        const bool ok = getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) == 0 && err == 0 &&
                        !(p[i].revents & POLLERR);
        // A failed attempt is closed here, so its fd in the outcome only identifies it. A
        // successful one stays open and passes to the receiver, which can give it to
        // TcpConnection::Adopt.
        if (!ok) close(fd);
        // The loop runs over p, a separate list, so shrinking pending_ here disturbs nothing.
        std::erase(pending_, fd);
        ended.push_back({fd, ok});
    }
}

int TcpConnection::WaitData(int timeoutMs) {
    if (fd_ < 0) return -1;
    return PollOne(fd_, POLLIN, timeoutMs);
}

// Looks for the peer's end of sending without reading, so data still unread neither triggers nor
// hides it.
int TcpConnection::WaitPeerClosed(int timeoutMs) {
    if (fd_ < 0) return -1;
    return PollOne(fd_, POLLRDHUP, timeoutMs);
}

// 0 means that the peer has closed. -1 covers both an error and nothing to read yet, which errno
// tells apart.
int TcpConnection::Read(void* buf, std::size_t len) {
    if (fd_ < 0) return -1;
    for (;;) {
        ssize_t n = recv(fd_, buf, len, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? -1 : static_cast<int>(n);
    }
}

// Gives -2 on time-out, which keeps it distinct from -1 for an error and 0 for a closed peer.
int TcpConnection::ReadWithTimeout(void* buf, std::size_t len, int timeoutMs) {
    if (fd_ < 0) return -1;
    // What is already there is read without a readiness round trip.
    for (;;) {
        ssize_t n = recv(fd_, buf, len, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n >= 0) return static_cast<int>(n);
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        break;
    }
    int w = WaitData(timeoutMs);
    if (w < 0) return -1;
    if (w == 0) return -2;
    return Read(buf, len);
}

// Sends what fits right now and may take only part of the data. 0 means that the buffer is full,
// so the caller should wait until the socket is writable.
long TcpConnection::WriteSome(const void* data, std::size_t len) {
    if (fd_ < 0) return -1;
    if (len == 0) return 0;
    for (;;) {
        const ssize_t n = send(fd_, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

// timeoutMs limits each wait for room, not the whole transfer, so a slow peer that keeps reading
// is not cut off. After a failure part of the data may already have gone out.
bool TcpConnection::WriteAll(const void* data, std::size_t len, int timeoutMs) {
    if (fd_ < 0) {
        lastWriteError_ = EBADF;
        return false;
    }
    const char* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < len) {
        ssize_t n = send(fd_, p + done, len - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int w = PollOne(fd_, POLLOUT, timeoutMs);
            if (w != 1) {
                // A time-out sets no errno, so it gets a code of its own; for a failed poll errno
                // still holds the reason.
                lastWriteError_ = w == 0 ? ETIMEDOUT : errno;
                return false;
            }
            continue;
        }
        lastWriteError_ = n < 0 ? errno : EPIPE;
        return false;
    }
    return true;
}

std::string TcpConnection::PeerAddress() const {
    if (fd_ < 0) return "";
    sockaddr_in sa {};
    socklen_t len = sizeof sa;
    if (getpeername(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return "";
    return Ipv4ToText(sa.sin_addr.s_addr);
}

int TcpConnection::PeerPort() const {
    if (fd_ < 0) return 0;
    sockaddr_in sa {};
    socklen_t len = sizeof sa;
    if (getpeername(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

// ---- TCP listener ----

TcpListener::TcpListener() = default;

TcpListener::~TcpListener() { Close(); }

void TcpListener::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

// steps, when given, shows how far the attempt got, also on failure: the descriptor, then the
// results of bind and listen.
bool TcpListener::Listen(int port, const std::string& address, int backlog, ListenSteps* steps) {
    Close();
    ListenSteps local;
    ListenSteps& e = steps ? *steps : local;
    e = ListenSteps{};
    sockaddr_in sa {};
    if (!MakeAddress(address, port, sa)) return false;
    // Non-blocking so that accept4 cannot hang if a connection vanishes between the poll and the
    // call.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    e.socketFd = fd;
    if (fd < 0) return false;
    int one = 1;
    // Allows the port to be bound again while connections of an earlier listener linger in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    e.bindResult = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 ? 0 : -1;
    if (e.bindResult == 0) e.listenResult = listen(fd, backlog) == 0 ? 0 : -1;
    // After a failed bind, listen is skipped and listenResult keeps its starting value, which
    // therefore has to be non-zero for this test to catch it.
    if (e.listenResult != 0) {
        close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

int TcpListener::LocalPort() const { return LocalPortOf(fd_); }

// Looks without consuming the stop, so it stays true for later calls and other threads.
bool TcpListener::Stopped() const {
    if (stop_.Fd() < 0) return false;
    struct pollfd p {stop_.Fd(), POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

// Serves as a sleep that a stop cuts short: true when stopped, false when the time ran out.
bool TcpListener::WaitStopped(int timeoutMs) const {
    if (stop_.Fd() < 0) return false;
    struct pollfd p {stop_.Fd(), POLLIN, 0};
    int r;
    do {
        r = poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
    } while (r < 0 && errno == EINTR);
    return r == 1;
}

// The stop is never taken back: every later Accept() sees it.
void TcpListener::Stop() { stop_.Signal(); }

// nullptr stands for a time-out, a stop or an error; lastAcceptError_ is non-zero only for a
// failed poll or accept.
std::unique_ptr<TcpConnection> TcpListener::Accept(int timeoutMs) {
    lastAcceptError_ = 0;
    if (fd_ < 0) return nullptr;
    struct pollfd p[2] = {{fd_, POLLIN, 0}, {stop_.Fd(), POLLIN, 0}};
    int r;
    do {
        // Without a stop descriptor only the first slot is polled, and the second keeps its zero
        // revents for the test below.
        r = poll(p, stop_.Fd() >= 0 ? 2 : 1, timeoutMs < 0 ? 0 : timeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r < 0) lastAcceptError_ = errno;
    // A stop wins over a connection that is waiting at the same moment.
    if (r <= 0 || (p[1].revents & POLLIN)) return nullptr;
    // The new socket does not inherit the listener's non-blocking mode; the reads and writes of
    // TcpConnection ask for it call by call.
    int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
        lastAcceptError_ = errno;
        return nullptr;
    }
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return std::make_unique<TcpConnection>(c);
}

} // namespace plat
