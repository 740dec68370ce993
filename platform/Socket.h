#pragma once
// IPv4 sockets with bounded waits. No call blocks without a time-out, and a
// peer that closes never kills the process (SIGPIPE is ignored).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat {

// Ignores SIGPIPE process-wide; called by every socket constructor, harmless twice.
void IgnoreSigpipe();

// Dotted text of an IPv4 address in network order, and back (0 on bad text).
std::string Ipv4ToText(uint32_t addrNetworkOrder);
bool TextToIpv4(const std::string& text, uint32_t& addrNetworkOrder);

// IPv4 addresses (network order) of this host's interfaces that are up,
// loopback excluded, in the system's order. False when the interfaces
// cannot be read.
bool HostIpv4Addresses(std::vector<uint32_t>& addressesNetworkOrder);

// This host's name ("" when the system does not give it).
std::string HostName();

// Waits up to timeoutMs until one of the count descriptors (negative ones
// are ignored) has data or its peer's close waiting. readable[i] tells which.
// The number ready, 0 on time-out, -1 on error.
int WaitReadable(const int* fds, bool* readable, int count, int timeoutMs);

// Closes a descriptor handed out by UdpSocket::Release().
void CloseDescriptor(int fd);

// One datagram waiting on a descriptor handed out by UdpSocket::Release(),
// without waiting: its size, 0 when none (or an empty one), -1 on error.
// peerAddress: the sender, network order.
int ReceiveDatagramNow(int fd, void* buf, std::size_t len, uint32_t* peerAddressNetworkOrder = nullptr);

class UdpSocket {
public:
    UdpSocket();
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Binds to a port (0: any) on an address ("" or "0.0.0.0": every address).
    bool Bind(int port, const std::string& address = "");
    // The same without address reuse: a port another socket holds fails
    // rather than being shared. 0, or the system's error code.
    int BindExclusive(int port, const std::string& address = "");
    // Asks for a receive buffer of that many bytes (beyond the system's
    // ordinary limit when the process may); the size granted, 0 on error.
    int SetReceiveBuffer(int bytes);
    // One datagram if one is waiting, without waiting: its size, 0 when none
    // (or an empty one), -1 on error. peerAddress: the sender, network order.
    int ReceiveNow(void* buf, std::size_t len, uint32_t* peerAddressNetworkOrder = nullptr);
    // Port actually bound (useful after Bind(0)).
    int LocalPort() const;
    // Waits up to timeoutMs for one datagram. Returns its size, 0 on time-out,
    // -1 on error. peerAddress/peerPort receive the sender.
    int ReceiveFrom(void* buf, std::size_t len, int timeoutMs, std::string* peerAddress = nullptr,
                    int* peerPort = nullptr);
    // Sends one datagram; true when the system took it whole.
    bool SendTo(const std::string& address, int port, const void* data, std::size_t len);
    // Sends the same datagram to each of count addresses (network order) on
    // port, many to a system call: a relay to a score of viewers costs one
    // call rather than one each. A destination the system refuses does not
    // keep the later ones from theirs. How many took it whole.
    int SendToMany(const uint32_t* addressesNetworkOrder, std::size_t count, int port, const void* data,
                   std::size_t len);
    // The same for several datagrams: each in turn goes to every address
    // (so every address gets them in their order), all of them many to a
    // system call. How many datagram copies the system took whole.
    struct Bytes {
        const void* data;
        std::size_t len;
    };
    int SendEachToMany(const uint32_t* addressesNetworkOrder, std::size_t count, int port, const Bytes* datagrams,
                       std::size_t datagramCount);
    bool EnableBroadcast();
    // Multicast datagrams this socket sends leave through the interface that
    // holds localAddress (dotted text), rather than by the routing table.
    bool SetMulticastInterface(const std::string& localAddress);
    int Fd() const { return fd_; }
    // Gives up the descriptor (closed later with CloseDescriptor); -1 if none.
    int Release();
    void Close();

private:
    int fd_ = -1;
};

// One datagram holding text to address:port from a socket opened and closed
// for it. No reply is awaited. True when the datagram left.
bool SendUdpText(const std::string& address, int port, const std::string& text);

class TcpConnection {
public:
    TcpConnection() = default;
    explicit TcpConnection(int fd);
    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Connects with a bound on the wait. Any previous connection is closed.
    bool Connect(const std::string& address, int port, int timeoutMs);
    // The same for a connection that carries one short request and its
    // reply: a plain blocking connect that the time-out bounds, with no
    // readiness wait, error query or Nagle setting around it (a single
    // write is never held back). Reads and writes stay non-blocking.
    bool ConnectPlain(const std::string& address, int port, int timeoutMs);
    // Takes a connection made elsewhere (ConnectAttempts); any previous one
    // is closed.
    void Adopt(int fd);
    // Begins connecting without waiting (any previous connection is closed),
    // for a thread that waits on many connections at once: 1 connected
    // already, 0 under way (the descriptor turns writable when it ends,
    // then ask ConnectEnded), -1 failed (nothing left open). No Nagle
    // setting: the connection carries one short request.
    int BeginConnect(const std::string& address, int port);
    // Where a connection begun so is: 1 connected, 0 still under way, -1
    // failed (then closed). knownEnded: a wait already found the descriptor
    // writable, so only the outcome is asked.
    int ConnectEnded(bool knownEnded = false);
    bool Connected() const { return fd_ >= 0; }
    // 1 when data (or the peer's close) is waiting, 0 on time-out, -1 on error.
    int WaitData(int timeoutMs);
    // Waits up to timeoutMs for the peer to close its side (all it sent is
    // then here to read): 1 closed (or the connection failed), 0 on time-out,
    // -1 on error.
    int WaitPeerClosed(int timeoutMs);
    // Reads what is there: >0 bytes, 0 when the peer closed, -1 on error or
    // when nothing is waiting (never blocks).
    int Read(void* buf, std::size_t len);
    // Reads what is there, or waits up to timeoutMs for it, then reads: >0
    // bytes, 0 closed, -1 error, -2 time-out.
    int ReadWithTimeout(void* buf, std::size_t len, int timeoutMs);
    // Writes what the socket takes now, never waiting: the bytes taken (0
    // when its buffer is full: wait for it to turn writable), -1 when the
    // connection failed.
    long WriteSome(const void* data, std::size_t len);
    // Writes everything, waiting at most timeoutMs for the peer to take it.
    bool WriteAll(const void* data, std::size_t len, int timeoutMs = 10000);
    bool WriteAll(const std::string& s, int timeoutMs = 10000) { return WriteAll(s.data(), s.size(), timeoutMs); }
    // Why the last WriteAll() that failed did: the system's error code
    // (ETIMEDOUT when the peer took nothing in time); 0 when none failed.
    int LastWriteError() const { return lastWriteError_; }
    std::string PeerAddress() const;
    int PeerPort() const;
    int Fd() const { return fd_; }
    // Has the system ask a silent peer whether it is still there: after
    // idleS seconds without traffic, then every intervalS seconds; after
    // count probes unanswered the connection fails (a read then answers an
    // error), so a peer that lost its power or its link without a close
    // frees its connection within idleS + intervalS * count seconds, while a
    // live peer that stays silent keeps it. False when the system refused.
    bool SetKeepAlive(int idleS, int intervalS, int count);
    // Ends both directions without closing: a read waiting in another thread
    // returns at once with the peer's close. Safe from another thread while
    // the connection is open.
    void Shutdown();
    void Close();

private:
    int fd_ = -1;
    int lastWriteError_ = 0;
};

// What a wait on many sockets answers when no socket is ready: Wake() ended
// it, or the system refused the wait (a caller that waits again at once on
// a refusal would spin).
inline constexpr int WaitWoken = -1;
inline constexpr int WaitFailed = -2;

// The wake-up any thread may give a wait on many sockets: a counter the wait
// watches beside its sockets.
class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // -1 when the system gave none: the wait then has no wake-up.
    int Fd() const { return fd_; }
    // Safe from any thread; a wake-up given while nobody waits ends the next wait.
    void Signal();
    // Takes the wake-ups given so far.
    void Clear();

private:
    int fd_ = -1;
};

// Connection attempts to many peers, waited on together by one thread:
// each begins without blocking and one wait reports those that ended, so
// peers that cannot be reached cost one wake-up between them all.
class ConnectAttempts {
public:
    ConnectAttempts();
    // Closes the attempts still under way.
    ~ConnectAttempts();
    ConnectAttempts(const ConnectAttempts&) = delete;
    ConnectAttempts& operator=(const ConnectAttempts&) = delete;

    // Begins connecting to address:port: a handle, or -1 when the attempt
    // failed before any wait (bad address, no descriptor).
    int Begin(const std::string& address, int port);
    struct Outcome {
        int handle;
        // A connected handle is the caller's descriptor from then on
        // (TcpConnection::Adopt); a failed one is already closed.
        bool connected;
    };
    // Waits up to timeoutMs (without bound when < 0) until attempts end or
    // Wake() is called, and appends those that ended. Under a test clock a
    // bounded wait is that clock's sleep.
    void Wait(int timeoutMs, std::vector<Outcome>& ended);
    // Gives an attempt up (its time is over): closed.
    void Abandon(int handle);
    // Ends the current wait, or the next one, at once. Safe from any thread.
    void Wake();

private:
    std::vector<int> pending_;
    WakeEvent wake_;
};

// Many sockets waited on together by one thread, each for its own
// readiness, with a wake-up any thread may give: a thread that drives many
// connections sleeps once for all of them.
class ReadinessWait {
public:
    ReadinessWait();
    ~ReadinessWait();
    ReadinessWait(const ReadinessWait&) = delete;
    ReadinessWait& operator=(const ReadinessWait&) = delete;

    enum Interest { Readable = 1, Writable = 2 };
    struct Entry {
        int fd;
        int interest; // Readable and/or Writable
        // Set by Wait: the socket is ready for what was asked, or failed,
        // or its peer closed.
        bool ready = false;
    };
    // Waits up to timeoutMs (without bound when < 0) until an entry is
    // ready or Wake() is called. The number of entries ready; 0 when the
    // time passed with none; WaitWoken when Wake() ended the wait, WaitFailed
    // when the system refused it.
    // Under a test clock a bounded wait looks at the sockets in real time
    // for up to timeoutMs (a peer still needs real time to answer), and when
    // none became ready it is that clock's sleep.
    int Wait(std::vector<Entry>& entries, int timeoutMs);
    // Ends the current wait, or the next one, at once. Safe from any thread.
    void Wake();

private:
    WakeEvent wake_;
};

// Sockets registered once and waited on together for data by one thread,
// with a wake-up any thread may give: a wait costs the same however many
// sockets are registered, and tells only those that are ready.
class ReadySockets {
public:
    ReadySockets();
    ~ReadySockets();
    ReadySockets(const ReadySockets&) = delete;
    ReadySockets& operator=(const ReadySockets&) = delete;

    // Watches fd for data (or its peer's close, or an error) under key,
    // until Remove(fd) or its close. False when the system refused.
    bool Add(int fd, uint64_t key);
    void Remove(int fd);
    // Waits up to timeoutMs (without bound when < 0) until a socket is
    // ready or Wake() is called, and writes the keys of at most max ready
    // sockets. A socket stays ready while its data wait. The number of keys
    // written; 0 when the time passed with none; WaitWoken when Wake() ended
    // the wait, WaitFailed when the system refused it.
    int Wait(uint64_t* keys, int max, int timeoutMs);
    // Ends the current wait, or the next one, at once. Safe from any thread.
    void Wake();

private:
    int epollFd_ = -1;
    WakeEvent wake_;
};

// What each step of TcpListener::Listen() gave, for a listener that logs
// them: the new socket's descriptor (-1: none), then the results of bind
// and listen (0, or -1 when the step failed or was not reached).
struct ListenSteps {
    int socketFd = -1;
    int bindResult = -1;
    int listenResult = -1;
};

class TcpListener {
public:
    TcpListener();
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Listens with SO_REUSEADDR on address:port ("" = every address).
    bool Listen(int port, const std::string& address = "", int backlog = 16, ListenSteps* steps = nullptr);
    int LocalPort() const;
    // Waits up to timeoutMs for a connection; nullptr on time-out, error or Stop().
    std::unique_ptr<TcpConnection> Accept(int timeoutMs);
    // The system's error code of the last Accept() when it failed (0: it
    // gave a connection or its wait ran out), for the thread that accepts.
    int LastAcceptError() const { return lastAcceptError_; }
    // Wakes a waiting Accept() and makes later ones answer nullptr at once.
    // Safe from another thread.
    void Stop();
    bool Stopped() const;
    // Waits up to timeoutMs for Stop(); true once stopped.
    bool WaitStopped(int timeoutMs) const;
    int Fd() const { return fd_; }
    void Close();

private:
    int fd_ = -1;
    int lastAcceptError_ = 0;
    WakeEvent stop_;
};

} // namespace plat
