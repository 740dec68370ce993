#include "platform/FtpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <optional>

#include "platform/Clock.h"
#include "platform/Confined.h"
#include "platform/Descriptors.h"
#include "platform/EventLoop.h"
#include "platform/Files.h"
#include "platform/FtpInflate.h"
#include "platform/Socket.h"

namespace plat {

namespace {

// Longest real wait between two looks at the (possibly injected) clock.
constexpr int kWaitSliceMs = 500;
constexpr int kReplyTimeoutMs = 30000;
constexpr int kDataConnectMs = 30000;
// Command lines a transfer keeps for after it; past them the control
// connection is left unread until the transfer ends (no client sends that
// many while it uploads).
constexpr size_t kMaxLinesDuringTransfer = 64;
// After the data connection's close, how long the control connection may
// take to show the close of a client killed in the middle of its upload.
// The dying process's kernel closes its two connections one after the
// other, the data connection often first, and may give up its core between
// the two: microseconds apart on a quiet machine, several milliseconds on a
// busy one. Every upload waits that long for its reply.
constexpr int kControlCloseLookMs = 50;
// Bytes written between two looks at the volume's free space.
constexpr int64_t kSpaceLookBytes = 1 << 20;

// Numbers the STORs' private files: no two uploads of the process share one.
std::atomic<uint64_t> privateUploads{0};

// The private file of a STOR of path: in the same folder, so the move onto
// the name stays on one file system and in one folder.
std::string PrivateUploadName(ftp::VirtualPath path) {
    path.back() = kFtpPrivateUploadMark + std::to_string(privateUploads.fetch_add(1));
    return ftp::RelativeText(path);
}

bool IsPrivateUpload(const std::string& relative) {
    const size_t slash = relative.rfind('/');
    const size_t name = slash == std::string::npos ? 0 : slash + 1;
    return name < relative.size() && relative[name] == kFtpPrivateUploadMark;
}

std::string LocalAddress(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return "";
    return Ipv4ToText(a.sin_addr.s_addr);
}

// How a wait on a connection ended. During a transfer the control
// connection may end it too: ControlGone (its peer closed or reset it
// without a QUIT) or Aborted (an ABOR came).
enum class Wait { Data, Closed, Failed, TimedOut, ControlGone, Aborted };

// Reads from c until data come, the peer closes (Closed) or the connection
// fails (Failed: a reset), or the deadline of the clock in force passes; the
// real wait is sliced so a test clock is seen.
Wait ReadUntil(TcpConnection& c, const std::atomic<bool>& ending, int64_t deadlineMs, char* buf, size_t len,
               int& got) {
    while (!ending.load()) {
        const int64_t left = deadlineMs - NowMs();
        if (left <= 0) return Wait::TimedOut;
        got = c.ReadWithTimeout(buf, len, static_cast<int>(std::min<int64_t>(left, kWaitSliceMs)));
        if (got > 0) return Wait::Data;
        if (got == 0) return Wait::Closed;
        if (got == -1) return Wait::Failed;
    }
    return Wait::Closed;
}

} // namespace

class FtpServer::Session {
public:
    Session(FtpServer& server, std::unique_ptr<TcpConnection> control, Admission::Id place)
        : server_(server), control_(std::move(control)), place_(place) {
        peer_ = control_->PeerAddress();
        local_ = LocalAddress(control_->Fd());
        // Urgent data stay in the stream: the Telnet DM (or the whole ABOR
        // line) a client sends out of band to interrupt a transfer reaches
        // the command reader in its place, rather than leaving a stray IAC
        // or a line without its end.
        const int inline_ = 1;
        ::setsockopt(control_->Fd(), SOL_SOCKET, SO_OOBINLINE, &inline_, sizeof inline_);
        thread_ = std::thread([this] { Run(); });
    }
    ~Session() {
        ending_ = true;
        control_->Shutdown();
        if (thread_.joinable()) thread_.join();
    }
    bool Done() const { return done_.load(); }
    Admission::Id Place() const { return place_; }
    // Ends the session at once: its place went to a named peer. Shut, not
    // closed, as the session's own thread may be reading.
    void Evict() {
        ending_ = true;
        control_->Shutdown();
    }

private:
    void Run();
    bool Serve(const ftp::CommandLine& line);
    void Reply(const std::string& text) { control_->WriteAll(text + "\r\n", kReplyTimeoutMs); }
    // The data connection, or nullptr. With cut, it is a transfer's: an
    // ABOR (Aborted) or the client's going (ControlGone) before the
    // transfer began ends it, and cut says which.
    std::unique_ptr<TcpConnection> OpenData(std::optional<Wait>* cut = nullptr);
    // Waits for the passive data connection, up to kDataConnectMs on the
    // clock in force, reading the control connection meanwhile as during
    // the transfer.
    std::unique_ptr<TcpConnection> AcceptData(std::optional<Wait>& cut);
    void Store(const std::string& argument, bool append);
    // A transfer's wait on its data connection, with an eye on the control
    // connection meanwhile (see TakeControl).
    Wait ReadData(TcpConnection& data, int64_t deadlineMs, char* buf, size_t len, int& got);
    // Once the data connection closed: Closed unless the control connection
    // tells the transfer was aborted or its client is gone.
    Wait AfterDataClose();
    // Reads what the control connection holds during a transfer: its lines
    // wait for the transfer's end, but an ABOR aborts it (Aborted), and a
    // close or reset of the connection without a QUIT before it tells the
    // client is gone (ControlGone). nullopt: the transfer goes on.
    std::optional<Wait> TakeControl();
    // The control connection is read during a transfer while it is open
    // and the lines kept for after the transfer are few enough.
    bool WatchingControl() const { return !controlClosed_ && waiting_.size() < kMaxLinesDuringTransfer; }
    // The next command line: those read during a transfer first.
    std::optional<ftp::CommandLine> NextLine();
    void List(const std::string& argument, bool names);
    void ChangeDirectory(const std::string& argument);
    bool Passive(bool extended);
    void Active(const ftp::Endpoint& e);
    std::optional<ftp::VirtualPath> Resolve(const std::string& argument) {
        return ftp::ResolvePath(current_, argument);
    }
    // Lists a file stored or a folder made, once, within the bound.
    static void Track(std::vector<ftp::VirtualPath>& list, const ftp::VirtualPath& p) {
        if (list.size() < kFtpMaxTracked && std::find(list.begin(), list.end(), p) == list.end()) list.push_back(p);
    }

    FtpServer& server_;
    std::unique_ptr<TcpConnection> control_;
    const Admission::Id place_;
    std::string peer_, local_;
    std::thread thread_;
    std::atomic<bool> ending_{false};
    std::atomic<bool> done_{false};

    ConfinedFolder home_;
    ftp::VirtualPath current_;
    std::string user_;
    bool loggedIn_ = false;
    bool quit_ = false;
    bool bye_ = false; // QUIT came: "221" goes after the end is handed over
    bool compressed_ = false;
    ftp::CommandReader reader_;
    // Lines that came during a transfer, served once it is over.
    std::deque<ftp::CommandLine> waiting_;
    // The peer closed or reset the control connection (seen during a transfer).
    bool controlClosed_ = false;
    std::unique_ptr<TcpListener> passive_;
    std::optional<ftp::Endpoint> active_;
    std::vector<ftp::VirtualPath> stored_, made_;
};

void FtpServer::Session::Run() {
    const FtpServerSettings& s = server_.settings_;
    // The time to log in counts from the connection, before the banner.
    const int64_t loginDeadline = NowMs() + s.loginTimeoutMs;
    home_.Open(s.home);
    Reply(s.banner);
    char buf[4096];
    while (!quit_ && !ending_) {
        if (const auto line = NextLine()) {
            if (!Serve(*line)) quit_ = true;
            continue;
        }
        // Its lines served, a session whose client has gone is over.
        if (controlClosed_) break;
        const int64_t deadline = loggedIn_ ? NowMs() + s.idleTimeoutMs : loginDeadline;
        int got = 0;
        const Wait w = ReadUntil(*control_, ending_, deadline, buf, sizeof buf, got);
        if (w == Wait::TimedOut) {
            Reply("421 Timeout, closing control connection.");
            break;
        }
        if (w != Wait::Data) break;
        reader_.Feed(std::string_view(buf, static_cast<size_t>(got)));
    }
    passive_.reset();
    FtpSessionEnd end{peer_, loggedIn_, current_, std::move(stored_), std::move(made_), {}};
    if (server_.OnSessionEnding) server_.OnSessionEnding(end);
    // A copy of the handler travels with the event: the loop may run it late.
    // It is handed over before QUIT is answered: whatever the client makes
    // happen once it has its reply (a stop, a RELOAD) comes to the owner's
    // loop after this end, which then deals with the session's files first.
    server_.Deliver([handler = server_.OnSessionEnd, end = std::move(end)] {
        if (handler) handler(end);
    });
    if (bye_) Reply("221 Goodbye.");
    // Shut, not closed: the destructor may shut it from another thread; the
    // descriptor goes with the session.
    control_->Shutdown();
    server_.Leave(place_);
    done_ = true;
}

bool FtpServer::Session::Serve(const ftp::CommandLine& line) {
    if (line.tooLong) {
        Reply("500 Command line too long.");
        return true;
    }
    const std::string& v = line.verb;
    const std::string& arg = line.argument;
    if (v == "QUIT") {
        // Answered once the session's end is handed over (see Run).
        bye_ = true;
        return false;
    }
    if (v == "NOOP") return Reply("200 OK."), true;
    if (v == "SYST") return Reply("215 UNIX Type: L8"), true;
    if (v == "FEAT") {
        // Only what the server does: REST is answered 502.
        Reply("211-Extensions supported:\r\n EPRT\r\n EPSV\r\n MODE Z\r\n PASV\r\n211 End.");
        return true;
    }
    if (v == "USER") {
        user_ = arg;
        loggedIn_ = false;
        return Reply("331 Password required."), true;
    }
    if (v == "PASS") {
        const auto& check = server_.OnAuthenticate;
        loggedIn_ = home_.IsOpen() && check && check(peer_, user_, arg);
        current_.clear();
        Reply(loggedIn_ ? "230 User logged in." : "530 Login incorrect.");
        return true;
    }
    if (!loggedIn_) return Reply("530 Please login with USER and PASS."), true;

    if (v == "PWD" || v == "XPWD") return Reply("257 " + ftp::QuotedPath(current_) + " is current directory."), true;
    if (v == "CWD" || v == "XCWD") return ChangeDirectory(arg), true;
    if (v == "CDUP" || v == "XCUP") return ChangeDirectory(".."), true;
    if (v == "MKD" || v == "XMKD") {
        const auto p = Resolve(arg);
        if (p && !p->empty() && home_.MakeFolder(ftp::RelativeText(*p))) {
            Track(made_, *p);
            Reply("257 " + ftp::QuotedPath(*p) + " created.");
        } else
            Reply("550 Cannot create directory.");
        return true;
    }
    if (v == "RMD" || v == "XRMD") {
        const auto p = Resolve(arg);
        const bool ok = p && !p->empty() && home_.RemoveEmptyFolder(ftp::RelativeText(*p));
        return Reply(ok ? "250 Directory removed." : "550 Cannot remove directory."), true;
    }
    if (v == "DELE") {
        const auto p = Resolve(arg);
        const bool ok = p && !p->empty() && home_.DeleteFile(ftp::RelativeText(*p));
        return Reply(ok ? "250 File deleted." : "550 Cannot delete file."), true;
    }
    if (v == "TYPE") {
        std::string t = arg;
        for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const bool ok = t == "I" || t == "A" || t == "L 8" || t == "A N";
        return Reply(ok ? "200 Type set." : "504 Type not supported."), true;
    }
    if (v == "STRU") return Reply(arg == "F" || arg == "f" ? "200 OK." : "504 Structure not supported."), true;
    if (v == "MODE") {
        if (arg == "S" || arg == "s" || arg == "Z" || arg == "z") {
            compressed_ = arg == "Z" || arg == "z";
            return Reply("200 Mode set."), true;
        }
        return Reply("504 Mode not supported."), true;
    }
    if (v == "OPTS") {
        std::string o = arg;
        for (char& c : o) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (o.rfind("MODE Z LEVEL ", 0) == 0) {
            const std::string n = o.substr(13);
            const bool ok = n.size() == 1 && n[0] >= '1' && n[0] <= '9';
            return Reply(ok ? "200 MODE Z level set." : "501 Level must be 1 to 9."), true;
        }
        if (o == "UTF8 ON" || o == "UTF-8 ON") return Reply("200 OK."), true;
        return Reply("501 Option not understood."), true;
    }
    if (v == "ALLO") return Reply("202 No storage allocation necessary."), true;
    if (v == "PASV") return Passive(false), true;
    if (v == "EPSV") {
        if (arg == "ALL" || arg == "all") return Reply("200 EPSV ALL accepted."), true;
        if (!arg.empty() && arg != "1") return Reply("522 Network protocol not supported, use (1)"), true;
        return Passive(true), true;
    }
    if (v == "PORT") {
        const auto e = ftp::ParsePort(arg);
        if (!e) return Reply("501 Syntax error in PORT."), true;
        return Active(*e), true;
    }
    if (v == "EPRT") {
        const auto r = ftp::ParseEprt(arg);
        if (r.status == ftp::EprtStatus::Family) return Reply("522 Network protocol not supported, use (1)"), true;
        if (r.status != ftp::EprtStatus::Ok) return Reply("501 Syntax error in EPRT."), true;
        return Active(r.endpoint), true;
    }
    if (v == "STOR") return Store(arg, false), true;
    if (v == "APPE") return Store(arg, true), true;
    if (v == "LIST") return List(arg, false), true;
    if (v == "NLST") return List(arg, true), true;
    if (v == "RETR") return Reply("550 Upload only."), true;
    if (v == "ABOR") return Reply("226 No transfer to abort."), true;
    return Reply("502 Command not implemented."), true;
}

void FtpServer::Session::ChangeDirectory(const std::string& argument) {
    const auto p = Resolve(argument);
    if (!p) return Reply("550 No such directory.");
    const std::string rel = ftp::RelativeText(*p);
    bool ok = home_.IsFolder(rel);
    if (!ok && server_.settings_.createOnChangeDirectory && !p->empty()) {
        ok = home_.MakeFolder(rel);
        if (ok) Track(made_, *p);
    }
    if (!ok) return Reply("550 No such directory.");
    current_ = *p;
    Reply("250 Directory changed to " + ftp::QuotedPath(current_).substr(1, ftp::QuotedPath(current_).size() - 2));
}

bool FtpServer::Session::Passive(bool extended) {
    active_.reset();
    passive_ = std::make_unique<TcpListener>();
    if (!passive_->Listen(0, local_, 1)) {
        passive_.reset();
        Reply("425 Cannot open passive connection.");
        return false;
    }
    const auto port = static_cast<uint16_t>(passive_->LocalPort());
    uint32_t address = 0;
    TextToIpv4(local_, address);
    Reply(extended ? ftp::ExtendedPassiveReply(port) : ftp::PassiveReply(address, port));
    return true;
}

// Data connections go only back to the control peer, never to a privileged
// port: the server must not be a relay towards other hosts (FTP bounce).
void FtpServer::Session::Active(const ftp::Endpoint& e) {
    uint32_t peer = 0;
    TextToIpv4(peer_, peer);
    if (e.addressNetworkOrder != peer || e.port < 1024) return Reply("500 Illegal PORT command.");
    passive_.reset();
    active_ = e;
    Reply("200 PORT command successful.");
}

std::unique_ptr<TcpConnection> FtpServer::Session::OpenData(std::optional<Wait>* cut) {
    if (cut) {
        // The lines that came with the transfer's command, or after it while
        // an earlier transfer went on, count as during this one: an ABOR
        // among them ends it before any data connection. Served after it,
        // the ABOR would find no transfer to abort, and the part the client
        // sent meanwhile would stand as a whole upload.
        while (const auto line = reader_.Next()) waiting_.push_back(*line);
        const auto abor = std::find_if(waiting_.begin(), waiting_.end(), [](const auto& l) { return l.verb == "ABOR"; });
        if (abor != waiting_.end()) {
            waiting_.erase(abor);
            *cut = Wait::Aborted;
            passive_.reset();
            active_.reset();
            return nullptr;
        }
    }
    if (passive_) {
        auto c = cut ? AcceptData(*cut) : passive_->Accept(kDataConnectMs);
        passive_.reset();
        // Only the control peer may be the data peer.
        if (c && c->PeerAddress() != peer_) c.reset();
        return c;
    }
    if (active_) {
        auto c = std::make_unique<TcpConnection>();
        const bool ok = c->Connect(Ipv4ToText(active_->addressNetworkOrder), active_->port, kDataConnectMs);
        active_.reset();
        if (ok) return c;
    }
    return nullptr;
}

std::unique_ptr<TcpConnection> FtpServer::Session::AcceptData(std::optional<Wait>& cut) {
    const int64_t deadline = NowMs() + kDataConnectMs;
    while (!ending_) {
        const int64_t left = deadline - NowMs();
        if (left <= 0) return nullptr;
        const int fds[2] = {passive_->Fd(), WatchingControl() ? control_->Fd() : -1};
        bool ready[2] = {false, false};
        if (WaitReadable(fds, ready, 2, static_cast<int>(std::min<int64_t>(left, kWaitSliceMs))) < 0) return nullptr;
        // The control connection first: an ABOR sent before the client
        // connected ends the transfer even when both came at once.
        if (ready[1] && (cut = TakeControl())) return nullptr;
        if (ready[0]) return passive_->Accept(0);
    }
    return nullptr;
}

class FtpServer::UploadMark {
public:
    // Append: an APPE, which writes the file in place for its whole
    // transfer; Publish: a STOR's move of its private file onto the name.
    enum class Kind { Append, Publish };
    // Waits until the claim may be had, at most until deadlineMs on the
    // clock in force or until `ending` (the session's end, or the server's);
    // Held() then tells whether it was.
    UploadMark(FtpServer& server, std::string relative, Kind kind, int64_t deadlineMs,
               const std::atomic<bool>& ending)
        : server_(server), relative_(std::move(relative)) {
        plat::MutexLock lk(server_.uploadsMutex_);
        // A take of that name under way is a move on the folder, by a link
        // then an unlink where the file system has no no-replace rename: a
        // file put at the name in between would be unlinked. An APPE also
        // waits for every other write of the name, so no two mix in the
        // file; a STOR's move replaces the file an APPE writes, which the
        // APPE then finishes unseen, as if it had ended first.
        const auto free = [&]() REQUIRES(server_.uploadsMutex_) {
            return server_.takes_.count(relative_) == 0 &&
                   (kind != Kind::Append || server_.uploads_.count(relative_) == 0);
        };
        while (!free()) {
            const int64_t left = deadlineMs - NowMs();
            if (left <= 0 || ending.load()) return;
            server_.claimsEnded_.wait_for(lk.Native(), std::chrono::milliseconds(std::min<int64_t>(left, kWaitSliceMs)));
        }
        server_.uploads_.insert(relative_);
        held_ = true;
    }
    ~UploadMark() {
        if (!held_) return;
        {
            plat::MutexLock lk(server_.uploadsMutex_);
            server_.uploads_.erase(server_.uploads_.find(relative_));
        }
        server_.claimsEnded_.notify_all();
    }
    UploadMark(const UploadMark&) = delete;
    UploadMark& operator=(const UploadMark&) = delete;
    bool Held() const { return held_; }

private:
    FtpServer& server_;
    const std::string relative_;
    bool held_ = false;
};

void FtpServer::Session::Store(const std::string& argument, bool append) {
    const FtpServerSettings& s = server_.settings_;
    const auto p = Resolve(argument);
    if (!p || p->empty()) return Reply("553 File name not allowed.");
    const int64_t free = FreeSpace(s.home);
    if (free >= 0 && free < s.minFreeBytes) return Reply("452 Insufficient storage space.");
    const std::string relative = ftp::RelativeText(*p);
    // An APPE writes the file itself: it claims the name before it opens it,
    // until what the transfer leaves is final.
    std::optional<UploadMark> appending;
    if (append) {
        appending.emplace(server_, relative, UploadMark::Kind::Append, NowMs() + s.transferTimeoutMs, ending_);
        if (!appending->Held()) return Reply("450 File busy, try again later.");
    }
    // A STOR writes aside, into a private file, and puts it at the name
    // only once it is whole: meanwhile the name keeps the earlier upload
    // whole (the owner may take it), and two STORs of one name at once
    // never write into one file. A folder at the name is refused now rather
    // than after the transfer.
    if (!append && home_.IsFolder(relative)) return Reply("553 Cannot create file.");
    const std::string writtenTo = append ? relative : PrivateUploadName(*p);
    auto file = home_.OpenFile(writtenTo, append ? OpenMode::Append : OpenMode::CreateTruncate);
    if (!file) return Reply("553 Cannot create file.");
    Track(stored_, *p);
    std::optional<Wait> cut;
    auto data = OpenData(&cut);
    if (!data) {
        file->Close();
        if (!append) home_.DeleteFile(writtenTo);
        // An ABOR, or the client's going, before the transfer began ends it
        // as it would during it; nothing was written.
        if (cut) {
            Reply("426 Connection closed; transfer aborted.");
            if (*cut == Wait::Aborted) Reply("226 Abort successful.");
            return;
        }
        return Reply("425 Cannot open data connection.");
    }
    Reply("150 Opening data connection.");

    const int64_t before = append ? file->Size() : 0;
    int64_t written = before;
    bool full = false, low = false, failed = false;
    // Bytes that may still be written before the volume's free space is
    // looked at again: the reserve (minFreeBytes) holds to the transfer's
    // end, not only at its start, at a look every kSpaceLookBytes or so.
    int64_t room = 0;
    const auto write = [&](std::string_view bytes) {
        const auto n = static_cast<int64_t>(bytes.size());
        if (written + n > s.maxUploadBytes) {
            full = true;
            return false;
        }
        if (n > room) {
            const int64_t freeNow = FreeSpace(s.home);
            // A volume that cannot be asked refuses nothing, as at the start.
            const int64_t margin = freeNow < 0 ? std::max(n, kSpaceLookBytes) : freeNow - s.minFreeBytes;
            if (n > margin) {
                low = true;
                return false;
            }
            room = std::max(n, std::min(margin, kSpaceLookBytes));
        }
        if (!file->Append(bytes.data(), bytes.size())) {
            failed = true;
            return false;
        }
        room -= n;
        written += n;
        return true;
    };
    ftp::Inflater inflater;
    const int64_t deadline = NowMs() + s.transferTimeoutMs;
    char buf[65536];
    Wait w;
    int got = 0;
    bool received = false;
    while ((w = ReadData(*data, deadline, buf, sizeof buf, got)) == Wait::Data) {
        received = true;
        const std::string_view bytes(buf, static_cast<size_t>(got));
        const bool ok = compressed_ ? inflater.Feed(bytes, write) : write(bytes);
        if (!ok) {
            failed = failed || !(full || low);
            break;
        }
    }
    // In stream mode only the data connection's orderly close (FIN) ends
    // the file, and only while the client is still there to hear the reply:
    // a client killed in the middle of its upload closes both connections,
    // its data connection's close may well be read first, and what came is
    // a part all the same. So is what came before an ABOR.
    if (w == Wait::Closed && !ending_) w = AfterDataClose();
    data->Close();
    // A reset, a client gone from the control connection or an ABOR broke
    // the transfer off: what came is a part, whatever it looks like.
    const bool aborted = w == Wait::Failed || w == Wait::ControlGone || w == Wait::Aborted;
    // A compressed stream cut before its end (an empty file may come as no
    // bytes at all), or a transfer cut by the server's own end, brought only
    // part of the file.
    if (w == Wait::Closed && !full && !low &&
        (ending_ || (compressed_ && received && !inflater.Finished())))
        failed = true;
    bool complete = w == Wait::Closed && !full && !low && !failed;
    // What the server did not take whole is not left behind as if it had
    // been: a stored file goes (the name keeps what it held), an appended
    // one is cut back to what it held before. The owner would otherwise
    // take the part for a whole file.
    if (!complete && append) file->Truncate(before);
    file->Close();
    if (complete && !append) {
        // Put in place after any take of the name under way, replacing what
        // lies there: the camera's own upload of the same name again.
        const UploadMark publishing(server_, relative, UploadMark::Kind::Publish, NowMs() + s.transferTimeoutMs,
                                    ending_);
        if (!publishing.Held() || !home_.ReplaceFile(writtenTo, relative)) {
            complete = false;
            failed = true;
        }
    }
    if (!complete && !append) home_.DeleteFile(writtenTo);
    if (w == Wait::TimedOut) {
        Reply("421 Transfer timed out, closing control connection.");
        quit_ = true;
    } else if (full) {
        Reply("552 Exceeded storage allocation.");
    } else if (low) {
        Reply("452 Insufficient storage space.");
    } else if (aborted) {
        Reply("426 Connection closed; transfer aborted.");
        if (w == Wait::Aborted) Reply("226 Abort successful.");
    } else if (failed) {
        Reply("451 Transfer failed.");
    } else {
        Reply("226 Transfer complete.");
    }
}

Wait FtpServer::Session::ReadData(TcpConnection& data, int64_t deadlineMs, char* buf, size_t len, int& got) {
    while (!ending_) {
        const int64_t left = deadlineMs - NowMs();
        if (left <= 0) return Wait::TimedOut;
        const int fds[2] = {data.Fd(), WatchingControl() ? control_->Fd() : -1};
        bool ready[2] = {false, false};
        if (WaitReadable(fds, ready, 2, static_cast<int>(std::min<int64_t>(left, kWaitSliceMs))) < 0)
            return Wait::Failed;
        // The control connection first: an ABOR stops the transfer before
        // more of it is written.
        if (ready[1])
            if (const auto w = TakeControl()) return *w;
        if (!ready[0]) continue;
        got = data.ReadWithTimeout(buf, len, 0);
        if (got > 0) return Wait::Data;
        if (got == 0) return Wait::Closed;
        if (got == -1) return Wait::Failed;
    }
    return Wait::Closed;
}

Wait FtpServer::Session::AfterDataClose() {
    const int64_t end = NowMs() + kControlCloseLookMs;
    while (WatchingControl()) {
        const int fd = control_->Fd();
        bool ready = false;
        const int64_t left = std::max<int64_t>(0, end - NowMs());
        if (WaitReadable(&fd, &ready, 1, static_cast<int>(std::min<int64_t>(left, kControlCloseLookMs))) <= 0)
            break;
        if (const auto w = TakeControl()) return *w;
    }
    return Wait::Closed;
}

std::optional<Wait> FtpServer::Session::TakeControl() {
    char buf[4096];
    const int got = control_->ReadWithTimeout(buf, sizeof buf, 0);
    if (got == -2) return std::nullopt;
    if (got > 0) reader_.Feed(std::string_view(buf, static_cast<size_t>(got)));
    std::optional<Wait> w;
    while (const auto line = reader_.Next()) {
        // ABOR is answered with the transfer; its other lines wait for it.
        if (line->verb == "ABOR" && !w)
            w = Wait::Aborted;
        else
            waiting_.push_back(*line);
    }
    if (w) return w;
    if (got > 0) return std::nullopt;
    // Closed or reset: after a QUIT the client meant to go once its
    // transfer ended; without one it is gone, killed say, in the middle of
    // its transfer.
    controlClosed_ = true;
    const bool quit = std::any_of(waiting_.begin(), waiting_.end(), [](const auto& l) { return l.verb == "QUIT"; });
    return quit ? std::nullopt : std::optional<Wait>(Wait::ControlGone);
}

std::optional<ftp::CommandLine> FtpServer::Session::NextLine() {
    if (waiting_.empty()) return reader_.Next();
    ftp::CommandLine line = std::move(waiting_.front());
    waiting_.pop_front();
    return line;
}

void FtpServer::Session::List(const std::string& argument, bool names) {
    // Options such as "-la" that clients add are not paths.
    const std::string target = !argument.empty() && argument[0] == '-' ? "" : argument;
    const auto p = Resolve(target);
    const auto entries = p ? home_.Entries(ftp::RelativeText(*p)) : std::nullopt;
    if (!entries) return Reply("550 No such directory.");
    auto data = OpenData();
    if (!data) return Reply("425 Cannot open data connection.");
    Reply("150 Opening data connection for the listing.");
    std::string text;
    for (const auto& name : *entries) {
        if (!names) {
            const std::string rel = ftp::RelativeText(*p);
            const std::string path = rel.empty() ? name : rel + "/" + name;
            const bool folder = home_.IsFolder(path);
            int64_t size = 0;
            if (!folder)
                if (auto f = home_.OpenFile(path, OpenMode::Read)) size = f->Size();
            char head[96];
            std::snprintf(head, sizeof head, "%s 1 ftp ftp %12lld Jan 01 00:00 ", folder ? "drwxr-xr-x" : "-rw-r--r--",
                          static_cast<long long>(size));
            text += head;
        }
        text += name + "\r\n";
    }
    data->WriteAll(text, kReplyTimeoutMs);
    data->Close();
    Reply("226 Listing sent.");
}

FtpServer::FtpServer(FtpServerSettings settings, EventLoop* loop) : settings_(std::move(settings)), loop_(loop) {
    admission_.rules = settings_.places;
}

FtpServer::~FtpServer() {
    alive_->store(false);
    Stop();
    Reap(true);
}

bool FtpServer::Start() {
    if (listening_) return true;
    if (acceptor_.joinable()) acceptor_.join();
    listener_ = std::make_unique<TcpListener>();
    if (!listener_->Listen(settings_.port, settings_.address, settings_.backlog)) {
        listener_.reset();
        return false;
    }
    port_ = listener_->LocalPort();
    listening_ = true;
    acceptor_ = std::thread([this] { Accepts(); });
    return true;
}

void FtpServer::Stop() {
    if (!listener_) return;
    listener_->Stop();
    if (acceptor_.joinable()) acceptor_.join();
    listener_.reset();
    const bool was = listening_.exchange(false);
    if (was)
        Deliver([handler = OnStopped] {
            if (handler) handler();
        });
}

bool FtpServer::TakeUnlessUploading(const std::string& relative, const std::function<bool()>& take) {
    if (IsPrivateUpload(relative)) return false;
    {
        plat::MutexLock lk(uploadsMutex_);
        if (uploads_.count(relative) != 0 || !takes_.insert(relative).second) return false;
    }
    // The claim goes whatever `take` does, throw included: every later
    // write of the name would otherwise wait for it in vain.
    class Claim {
    public:
        Claim(FtpServer& server, const std::string& relative) : server_(server), relative_(relative) {}
        ~Claim() {
            {
                plat::MutexLock lk(server_.uploadsMutex_);
                server_.takes_.erase(relative_);
            }
            server_.claimsEnded_.notify_all();
        }
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;

    private:
        FtpServer& server_;
        const std::string& relative_;
    };
    const Claim claim(*this, relative);
    return take();
}

int FtpServer::Sessions() const {
    plat::MutexLock lk(mutex_);
    return static_cast<int>(std::count_if(sessions_.begin(), sessions_.end(), [](const auto& s) { return !s->Done(); }));
}

void FtpServer::Accepts() {
    while (!listener_->Stopped()) {
        // The wait is woken by Stop(); the bound only keeps finished
        // sessions from piling up on a quiet server.
        auto c = listener_->Accept(60000);
        Reap(false);
        if (!c) {
            if (OutOfDescriptors(listener_->LastAcceptError())) {
                if (OnOutOfDescriptors) OnOutOfDescriptors();
                listener_->WaitStopped(kOutOfDescriptorsPauseMs);
            }
            continue;
        }
        const std::string peer = c->PeerAddress();
        const PeerKind kind = OnClassify ? OnClassify(peer) : PeerKind::Stranger;
        Admission::Holder busiest;
        {
            plat::MutexLock lk(mutex_);
            const Admission::Verdict v = admission_.Admit(peer, kind);
            if (v.admitted) {
                for (const auto& s : sessions_)
                    if (s->Place() == v.evicted) s->Evict();
                sessions_.push_back(std::make_unique<Session>(*this, std::move(c), v.admitted));
                continue;
            }
            busiest = admission_.Busiest();
        }
        c->WriteAll(std::string("421 Too many connections.\r\n"), 1000);
        c.reset();
        if (OnRefused) OnRefused(peer, busiest);
    }
}

void FtpServer::Leave(Admission::Id place) {
    plat::MutexLock lk(mutex_);
    admission_.Leave(place);
}

void FtpServer::Reap(bool all) {
    std::list<std::unique_ptr<Session>> ended;
    {
        plat::MutexLock lk(mutex_);
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            if (all || (*it)->Done()) {
                ended.push_back(std::move(*it));
                it = sessions_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joined outside the lock: a session ending may still be delivering.
}

void FtpServer::Deliver(std::function<void()> fn) {
    if (!alive_->load()) return;
    if (loop_)
        loop_->Post([alive = alive_, fn = std::move(fn)] {
            if (alive->load()) fn();
        });
    else
        fn();
}

} // namespace plat
