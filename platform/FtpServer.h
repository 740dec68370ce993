#pragma once
// An upload-only FTP server (RFC 959, RFC 2389 FEAT, RFC 2428 EPSV/EPRT,
// MODE Z) for devices that push files. It knows nothing of what the files
// are for: the owner decides who may log in and hears, on its event loop,
// when a session ends and when listening stops. Each session runs in a
// thread of its own with blocking, bounded waits; every path a client names
// stays beneath the home folder (ConfinedFolder). A transfer watches its
// control connection from its command on, the wait for its data connection
// included: an ABOR (with Telnet IP and Synch, or without) ends it as
// failed, and so does the close of that connection by a client that did
// not QUIT; other commands are served once it is over.
#include <any>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Admission.h"
#include "platform/FtpCommands.h"
#include "platform/Mutex.h"

namespace plat {

class EventLoop;
class TcpListener;

struct FtpServerSettings {
    std::string address;  // "" = every address
    int port = 21;
    int backlog = 5;
    std::string home;     // the folder every session starts in
    std::string banner = "220 FTP server ready.";
    int64_t loginTimeoutMs = 60000;
    int64_t idleTimeoutMs = 300000;
    int64_t transferTimeoutMs = 900000;
    int64_t maxUploadBytes = 500000000;
    // Kept free on the volume of home through every upload: a STOR or APPE
    // that would leave less is refused (452) before it begins, or stopped
    // where it got to and its part removed.
    int64_t minFreeBytes = 50000000;
    // Sessions at once, shared out by Admission with the peers' kinds that
    // OnClassify tells: a session refused is answered 421 and closed, so a
    // flood of connections cannot make threads without end, and a named
    // peer takes a stranger's oldest session when every place is taken.
    AdmissionRules places{64, 0, 0};
    // CWD into a missing folder creates it when its parent exists.
    bool createOnChangeDirectory = false;
};

// Files and folders a session lists for its end, each kind at most: a
// session that puts more leaves the later ones unlisted.
constexpr size_t kFtpMaxTracked = 4096;

// First byte of the name of a STOR's private file: a STOR writes its bytes
// into such a file, in the folder of the name it stores, and moves it onto
// that name only once the transfer ended whole. A file so named is a part
// of an upload a session is still writing, or what a process killed in the
// middle of one left behind; the owner may delete those left over before
// the server starts. No client can name it (a control byte).
constexpr char kFtpPrivateUploadMark = '\x02';

struct FtpSessionEnd {
    std::string peer;          // dotted address of the control connection's peer
    bool loggedIn = false;
    ftp::VirtualPath current;  // the session's folder when it ended
    // What the session put in the tree, wherever it put it: the files it
    // stored (STOR, APPE) and the folders it made (MKD, or a CWD that made
    // one), each once, in the order of its first time.
    std::vector<ftp::VirtualPath> stored;
    std::vector<ftp::VirtualPath> made;
    // What OnSessionEnding kept there for OnSessionEnd.
    std::any kept;
};

class FtpServer {
public:
    // loop: where OnSessionEnd and OnStopped run (nullptr: in the session's
    // or the stopping thread).
    explicit FtpServer(FtpServerSettings settings, EventLoop* loop = nullptr);
    // Stops listening and ends every session (waits for their threads).
    // Events not yet served by the loop are then dropped: their handlers
    // may belong to an owner that is going too.
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    // Called in the session's thread: true accepts the login.
    std::function<bool(const std::string& peer, const std::string& user, const std::string& password)> OnAuthenticate;
    std::function<void(const FtpSessionEnd&)> OnSessionEnd;
    // Called in the session's thread once the session is over and before
    // its QUIT is answered (the client waits for its 221 meanwhile), for
    // what must be done before the client may open its next session: the
    // owner takes the files it uploaded, which that session could otherwise
    // replace. What it keeps in the end's kept reaches OnSessionEnd, which
    // follows on the loop.
    std::function<void(FtpSessionEnd&)> OnSessionEnding;
    std::function<void()> OnStopped;
    // Called in the listener's thread for each new connection (unset: every
    // peer is a stranger), and for each one refused, with the address that
    // holds the most sessions then.
    std::function<PeerKind(const std::string& peer)> OnClassify;
    std::function<void(const std::string& peer, const Admission::Holder& busiest)> OnRefused;
    // Called in the listener's thread when an accept failed for want of
    // descriptors; the listener then rests kOutOfDescriptorsPauseMs (the
    // client waits in the queue) rather than fail again at once, for ever.
    std::function<void()> OnOutOfDescriptors;
    static constexpr int kOutOfDescriptorsPauseMs = 1000;

    // Listens; false when the port cannot be had (it may be tried again).
    bool Start();
    // Closes the listening socket only: open sessions go on to their end.
    void Stop();
    bool Listening() const { return listening_.load(); }
    // The port listened on (the system's choice when the setting is 0).
    int Port() const { return port_.load(); }
    // Sessions still running.
    int Sessions() const;
    // Runs `take` (which moves the file `relative` away, say; a path of the
    // home folder as ftp::RelativeText names it) unless a session writes
    // that file in place, and returns what it answered; false, without
    // running it, while an APPE of the name is under way (the file holds
    // only part of what the client sends, or a part about to be cut back)
    // or a STOR is putting its file in place there, and for the private
    // file of a STOR (kFtpPrivateUploadMark), never a whole upload. A STOR
    // still writing its private file does not hold a take off: what lies at
    // the name meanwhile is a whole earlier upload. A STOR that ends, and an
    // APPE that begins, while `take` runs wait for it to end before they
    // touch the name, so what `take` moves is a whole upload, and what is
    // put at the name is never moved or unlinked by a take it did not see.
    // The claim on the name goes when `take` returns or throws.
    bool TakeUnlessUploading(const std::string& relative, const std::function<bool()>& take);

private:
    class Session;
    void Accepts();
    void Deliver(std::function<void()> fn);
    void Reap(bool all);
    // A session's control connection is over: its place is free.
    void Leave(Admission::Id place);
    // Claims a name for a write onto it, after any take of the name: an
    // APPE's whole transfer, from before it opens the file until what it
    // left is final (kept or cut back), or a STOR's move of its private
    // file onto the name.
    class UploadMark;

    const FtpServerSettings settings_;
    EventLoop* loop_;
    std::unique_ptr<TcpListener> listener_;
    std::thread acceptor_;
    std::atomic<bool> listening_{false};
    std::atomic<int> port_{0};
    mutable plat::Mutex mutex_;
    std::list<std::unique_ptr<Session>> sessions_ GUARDED_BY(mutex_);
    Admission admission_ GUARDED_BY(mutex_);
    mutable plat::Mutex uploadsMutex_;
    // Names an APPE writes in place or a STOR moves its file onto, once a
    // claim each: a STOR's move does not wait for an APPE (the APPE then
    // writes the file the move replaced), so a name may hold several.
    std::multiset<std::string> uploads_ GUARDED_BY(uploadsMutex_);
    // Files being taken by TakeUnlessUploading, outside the lock.
    std::set<std::string> takes_ GUARDED_BY(uploadsMutex_);
    // A take or an upload claim ended: a claim waiting may go on.
    std::condition_variable claimsEnded_;
    // False once the server is being destroyed; events posted earlier see it.
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

} // namespace plat
