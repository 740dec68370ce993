#include "MessageBus.h"

#include "Lock.h"
#include "Mutex.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>

namespace plat {

namespace {

constexpr uint32_t kMagic = 0x4B574D31; // "KWM1"

struct Wire {
    uint32_t magic;
    uint32_t msg;
    uint32_t wParam;
    int32_t lParam;
};
// Messages carried by one datagram at most (16 kB).
constexpr size_t kParDatagramme = 1024;

plat::Mutex gRegistryMutex;
std::map<std::string, uint32_t> gRegistry GUARDED_BY(gRegistryMutex);

plat::Mutex gHookMutex;
std::function<void(const WindowMessage&, bool&)> gHook GUARDED_BY(gHookMutex);

std::atomic<unsigned> gEndpointSeq{0};

// Endpoint names start with a digest of the caption, so any caption (blanks,
// accents, any length) gives a short, safe file name.
std::string CaptionKey(const std::string& caption) {
    uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : caption) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    char buf[20];
    snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

bool FillAddress(const std::string& path, sockaddr_un& a) {
    std::memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path) return false;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// An endpoint of ours: a socket owned by our user inside the bus folder.
bool IsOurEndpoint(const std::string& folder, const std::string& path) {
    if (folder.empty() || path.size() <= folder.size() + 1 || path.compare(0, folder.size(), folder) != 0 ||
        path[folder.size()] != '/' || path.find('/', folder.size() + 1) != std::string::npos)
        return false;
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == getuid();
}

// Sends the messages in order over one connected socket: the number
// delivered (stops at the first that is not), or -1 when nobody listens there.
int SendTo(const std::string& path, std::span<const WindowMessage> messages) {
    sockaddr_un a;
    if (!FillAddress(path, a)) return 0;
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    // Connected, the socket can wait for room in the peer's queue.
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        const int result = (errno == ECONNREFUSED || errno == ENOENT) ? -1 : 0;
        close(fd);
        return result;
    }
    // The messages go together, many to a datagram: the peer's queue holds
    // only a few datagrams, and a burst sent one message a datagram would
    // wake its reader, and this sender waiting for room, once a message.
    std::vector<Wire> wires;
    wires.reserve(messages.size());
    for (const WindowMessage& m : messages) wires.push_back({kMagic, m.msg, m.wParam, m.lParam});
    size_t delivered = 0;
    bool refused = false;
    while (delivered < wires.size()) {
        const size_t nombre = std::min(wires.size() - delivered, kParDatagramme);
        bool sent = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(MessageBus::SendBoundMs);
        for (;;) {
            ssize_t n = send(fd, &wires[delivered], nombre * sizeof(Wire), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n == static_cast<ssize_t>(nombre * sizeof(Wire))) {
                sent = true;
                break;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == ECONNREFUSED) {
                refused = true;
                break;
            }
            if (n >= 0 || errno != EAGAIN) break;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, static_cast<int>(left.count()));
        }
        if (!sent) break;
        delivered += nombre;
    }
    close(fd);
    return refused && delivered == 0 ? -1 : static_cast<int>(delivered);
}

// True when a program still listens on the endpoint.
bool Listening(const std::string& path) {
    sockaddr_un a;
    if (!FillAddress(path, a)) return false;
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int r = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    close(fd);
    return r == 0;
}

// Every endpoint of the folder (optionally only those of one caption key).
std::vector<std::string> Endpoints(const std::string& folder, const std::string& keyPrefix) {
    std::vector<std::string> out;
    DIR* d = opendir(folder.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (!keyPrefix.empty() && name.compare(0, keyPrefix.size(), keyPrefix) != 0) continue;
        std::string path = folder + "/" + name;
        if (IsOurEndpoint(folder, path)) out.push_back(path);
    }
    closedir(d);
    return out;
}

} // namespace

void DeclareRegisteredMessages(const std::vector<std::pair<std::string, uint32_t>>& table) {
    plat::MutexLock g(gRegistryMutex);
    for (const auto& [name, id] : table) gRegistry[name] = id;
}

uint32_t RegisterWindowMessage(const std::string& name) {
    plat::MutexLock g(gRegistryMutex);
    auto it = gRegistry.find(name);
    return it == gRegistry.end() ? 0 : it->second;
}

namespace {

std::string BusFolderPath() { return "/tmp" + ScopedName("bus"); }

// The folder when it can be used safely; created when missing and create
// is set. Without windows there is no folder, and nothing to find in it.
std::string UsableFolder(bool create) {
    const std::string folder = BusFolderPath();
    if (create) {
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return "";
    }
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) return "";
    // Someone else's folder, or one others may write into, is never used:
    // a window found there could be anybody's.
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
        fprintf(stderr, "window-message folder %s is not private to this user; messages are off\n",
                folder.c_str());
        return "";
    }
    return folder;
}

} // namespace

std::string MessageBus::Folder() { return UsableFolder(true); }

WindowHandle MessageBus::FindWindow(const std::string& caption) {
    const std::string folder = UsableFolder(false);
    if (folder.empty()) return {};
    for (const auto& path : Endpoints(folder, CaptionKey(caption) + ".")) {
        if (Listening(path)) return WindowHandle{path};
        unlink(path.c_str()); // left behind by a program that ended without closing it
    }
    return {};
}

bool MessageBus::PostMessage(const WindowHandle& window, uint32_t msg, uint32_t wParam, int32_t lParam) {
    const WindowMessage m{msg, wParam, lParam};
    return PostMessages(window, std::span<const WindowMessage>(&m, 1));
}

bool MessageBus::PostMessages(const WindowHandle& window, std::span<const WindowMessage> messages) {
    if (!window) return false;
    int r = SendTo(window.address, messages);
    if (r < 0) {
        const std::string folder = UsableFolder(false);
        if (IsOurEndpoint(folder, window.address)) unlink(window.address.c_str());
    }
    return r == static_cast<int>(messages.size());
}

int MessageBus::Broadcast(uint32_t msg, uint32_t wParam, int32_t lParam) {
    const WindowMessage m{msg, wParam, lParam};
    return Broadcast(std::span<const WindowMessage>(&m, 1));
}

int MessageBus::Broadcast(std::span<const WindowMessage> messages) {
    if (messages.empty()) return 0;
    const std::string folder = UsableFolder(false);
    if (folder.empty()) return 0;
    int reached = 0;
    for (const auto& path : Endpoints(folder, "")) {
        int r = SendTo(path, messages);
        if (r == static_cast<int>(messages.size())) ++reached;
        else if (r < 0) unlink(path.c_str());
    }
    return reached;
}

void MessageBus::RemoveOwnEndpoints() {
    const std::string folder = UsableFolder(false);
    if (folder.empty()) return;
    // Endpoint names are "<caption key>.<pid>.<sequence>".
    const std::string ours = "." + std::to_string(getpid()) + ".";
    for (const auto& path : Endpoints(folder, "")) {
        const auto key = path.find('.', folder.size() + 1);
        if (key != std::string::npos && path.compare(key, ours.size(), ours) == 0) unlink(path.c_str());
    }
    // Fails, harmlessly, while another program's windows remain.
    rmdir(folder.c_str());
}

void MessageBus::SetHook(std::function<void(const WindowMessage&, bool&)> hook) {
    plat::MutexLock g(gHookMutex);
    gHook = std::move(hook);
}

struct Window::Shared {
    // Both only touched on the loop's thread, except pending (reader thread too).
    bool alive = true;
    std::atomic<int> pending{0};
};

Window::Window(const std::string& caption, EventLoop& loop)
    : loop_(loop), caption_(caption), shared_(std::make_shared<Shared>()) {
    Bind();
}

Window::~Window() {
    shared_->alive = false;
    Unbind();
}

void Window::SetCaption(const std::string& caption) {
    if (caption == caption_) return;
    Unbind();
    caption_ = caption;
    Bind();
}

// Reader thread: takes datagrams off the endpoint until stopFd_ is signalled,
// and hands the valid ones to the loop. fd_, stopFd_ and shared_ stay as they
// are while it runs (Unbind joins it first).
void Window::ReadLoop() {
    const int fd = fd_, stopFd = stopFd_;
    const std::shared_ptr<Shared> shared = shared_;
    Window* window = this;
    const uid_t me = getuid();
    std::vector<Wire> paquet(kParDatagramme);
    for (;;) {
        // Blocked until a message or the stop comes: an idle window costs
        // no wake-up.
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        int r = poll(fds, 2, -1);
        if (r < 0 && errno != EINTR) return;
        if (fds[1].revents) return;
        if (r <= 0 || !(fds[0].revents & POLLIN)) continue;
        // What came together goes to the loop in one hand-over: a burst of
        // messages (a program's status of every camera) wakes the loop once.
        std::deque<WindowMessage> lot;
        for (;;) {
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
            iovec iov{paquet.data(), paquet.size() * sizeof(Wire)};
            msghdr mh{};
            mh.msg_iov = &iov;
            mh.msg_iovlen = 1;
            mh.msg_control = control;
            mh.msg_controllen = sizeof control;
            ssize_t n = recvmsg(fd, &mh, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            bool fromUs = false;
            for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
                    c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
                    ucred cred;
                    std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
                    fromUs = cred.uid == me;
                }
            }
            // Only our own user may talk to our windows; a datagram is whole
            // messages, every one of them marked, or it is dropped whole.
            const size_t nombre = n > 0 ? static_cast<size_t>(n) / sizeof(Wire) : 0;
            if (!fromUs || nombre == 0 || static_cast<size_t>(n) % sizeof(Wire) != 0 || (mh.msg_flags & MSG_TRUNC) ||
                !std::all_of(paquet.begin(), paquet.begin() + static_cast<std::ptrdiff_t>(nombre),
                             [](const Wire& w) { return w.magic == kMagic; }))
                continue;
            for (size_t i = 0; i < nombre; ++i) {
                if (shared->pending.load() >= Window::MaxPending) break;
                ++shared->pending;
                lot.push_back({paquet[i].msg, paquet[i].wParam, paquet[i].lParam});
            }
        }
        if (lot.empty()) continue;
        auto reste = std::make_shared<std::deque<WindowMessage>>(std::move(lot));
        loop_.Post([shared, window, reste, loop = &loop_] { DispatchBatch(*loop, shared, window, reste); });
    }
}

// Dispatches a batch in arrival order. A handler may run a nested loop that
// waits for a later message of the same batch: a relay posted before each
// dispatch that leaves messages behind lets that loop take them.
void Window::DispatchBatch(EventLoop& loop, const std::shared_ptr<Shared>& shared, Window* window,
                           const std::shared_ptr<std::deque<WindowMessage>>& reste) {
    bool relais = false;
    while (!reste->empty()) {
        const WindowMessage m = reste->front();
        reste->pop_front();
        --shared->pending;
        if (!reste->empty() && !relais) {
            relais = true;
            loop.Post([shared, window, reste, l = &loop] { DispatchBatch(*l, shared, window, reste); });
        }
        // The window may have been closed by an earlier handler.
        if (shared->alive) window->Dispatch(m);
    }
}

void Window::Bind() {
    // The last window of another program may remove the folder between our
    // creating it and binding in it: then it is made again.
    for (int attempt = 0; attempt < 3 && fd_ < 0; ++attempt)
        if (!BindOnce()) return;
}

bool Window::BindOnce() {
    const std::string folder = MessageBus::Folder();
    if (folder.empty()) return false;
    char tail[48];
    snprintf(tail, sizeof tail, ".%d.%u", static_cast<int>(getpid()), gEndpointSeq.fetch_add(1));
    std::string path = folder + "/" + CaptionKey(caption_) + tail;
    sockaddr_un a;
    if (!FillAddress(path, a)) return false;
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int on = 1;
    // The kernel then tells us who sent each datagram.
    if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
        close(fd);
        return false;
    }
    // A name with our process id can only be a leftover of an ended process
    // that had the same id.
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        const bool folderGone = errno == ENOENT;
        close(fd);
        return folderGone; // worth another try only when the folder went away
    }
    int stopFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (stopFd < 0) {
        close(fd);
        unlink(path.c_str());
        return false;
    }
    fd_ = fd;
    stopFd_ = stopFd;
    path_ = path;
    reader_ = std::thread([this] { ReadLoop(); });
    return true;
}

void Window::Unbind() {
    if (fd_ < 0) return;
    // The endpoint goes first, so nobody finds a window that no longer reads.
    unlink(path_.c_str());
    // The last window of the installation takes the folder with it (this
    // fails, harmlessly, while other windows remain).
    const auto slash = path_.rfind('/');
    if (slash != std::string::npos) rmdir(path_.substr(0, slash).c_str());
    uint64_t one = 1;
    if (write(stopFd_, &one, sizeof one) < 0) {
        // An eventfd write only fails on overflow, which still wakes the reader.
    }
    if (reader_.joinable()) reader_.join();
    close(stopFd_);
    close(fd_);
    fd_ = stopFd_ = -1;
    path_.clear();
}

void Window::Dispatch(const WindowMessage& m) {
    auto shared = shared_;
    bool handled = false;
    std::function<void(const WindowMessage&, bool&)> hook;
    {
        plat::MutexLock g(gHookMutex);
        hook = gHook;
    }
    if (hook) hook(m, handled);
    if (handled || !shared->alive) return;
    auto handler = OnMessage; // the window may be destroyed by its own handler
    if (handler) handler(m);
}

} // namespace plat
