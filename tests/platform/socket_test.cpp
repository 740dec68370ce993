#include "platform/Socket.h"

#include "EcouteSaturee.h"
#include "FakeClock.h"
#include "TestPaths.h"
#include "platform/Files.h"
#include "platform/Process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono;

namespace {
int64_t Since(steady_clock::time_point t0) { return duration_cast<milliseconds>(steady_clock::now() - t0).count(); }

// Every address in network order, and a peer bound on port at each one on
// loopback (the others, such as a broadcast, are only destinations).
void Peers(const std::vector<std::string>& texts, int port, std::vector<std::unique_ptr<plat::UdpSocket>>& peers,
           std::vector<uint32_t>& addresses) {
    for (const auto& a : texts) {
        uint32_t ip = 0;
        ASSERT_TRUE(plat::TextToIpv4(a, ip));
        addresses.push_back(ip);
        if (a.rfind("127.", 0) != 0) continue;
        peers.push_back(std::make_unique<plat::UdpSocket>());
        ASSERT_TRUE(peers.back()->Bind(port, a));
    }
}

// A connection on loopback and its accepted end.
struct Liaison {
    plat::TcpListener ecoute;
    plat::TcpConnection client;
    std::unique_ptr<plat::TcpConnection> servie;
};

// Listens on a free port of loopback, connects to it (plainly when asked)
// and accepts, each step within delaiMs.
void Relie(Liaison& l, bool simple = false, int delaiMs = 1000) {
    ASSERT_TRUE(l.ecoute.Listen(0, "127.0.0.1"));
    const int port = l.ecoute.LocalPort();
    ASSERT_TRUE(simple ? l.client.ConnectPlain("127.0.0.1", port, delaiMs)
                       : l.client.Connect("127.0.0.1", port, delaiMs));
    l.servie = l.ecoute.Accept(delaiMs);
    ASSERT_TRUE(l.servie);
}
} // namespace

TEST(Udp, ReceiveHonoursItsTimeOutAndNamesTheSender) {
    plat::UdpSocket rx;
    ASSERT_TRUE(rx.Bind(0, "127.0.0.1"));
    int port = rx.LocalPort();
    ASSERT_GT(port, 0);
    char buf[64];
    auto t0 = steady_clock::now();
    EXPECT_EQ(rx.ReceiveFrom(buf, sizeof buf, 150), 0);
    EXPECT_GE(Since(t0), 140);
    EXPECT_LT(Since(t0), 1000);

    plat::UdpSocket tx;
    ASSERT_TRUE(tx.Bind(0, "127.0.0.1"));
    ASSERT_TRUE(tx.SendTo("127.0.0.1", port, "ALARME;MVT;3;OUI;", 17));
    std::string from;
    int fromPort = 0;
    int n = rx.ReceiveFrom(buf, sizeof buf, 1000, &from, &fromPort);
    ASSERT_EQ(n, 17);
    EXPECT_EQ(std::string(buf, 17), "ALARME;MVT;3;OUI;");
    EXPECT_EQ(from, "127.0.0.1");
    EXPECT_EQ(fromPort, tx.LocalPort());
    EXPECT_FALSE(tx.SendTo("not an address", port, "x", 1));
}

// One datagram to many peers in batches: each gets it once, whole; a
// destination the system refuses (a broadcast from a socket not allowed to)
// is counted out without keeping the later ones from theirs; more
// destinations than one system call takes still all get theirs.
TEST(Udp, OneDatagramGoesToEachOfManyPeers) {
    plat::UdpSocket probe;
    ASSERT_TRUE(probe.Bind(0, "127.0.0.1"));
    const int port = probe.LocalPort();
    std::vector<std::unique_ptr<plat::UdpSocket>> peers;
    std::vector<uint32_t> addresses;
    ASSERT_NO_FATAL_FAILURE(Peers({"127.0.0.2", "255.255.255.255", "127.0.0.3", "127.0.0.4"}, port, peers, addresses));
    plat::UdpSocket tx;
    const std::string text = "CAISSE;000003";
    EXPECT_EQ(tx.SendToMany(addresses.data(), addresses.size(), port, text.data(), text.size()), 3);
    char buf[64];
    for (auto& p : peers) {
        ASSERT_EQ(p->ReceiveFrom(buf, sizeof buf, 5000), static_cast<int>(text.size()));
        EXPECT_EQ(std::string(buf, text.size()), text);
        EXPECT_EQ(p->ReceiveNow(buf, sizeof buf), 0) << "once each";
    }

    // 150 times the same peer, over several system calls.
    peers.front()->SetReceiveBuffer(1 << 20);
    const std::vector<uint32_t> same(150, addresses.front());
    EXPECT_EQ(tx.SendToMany(same.data(), same.size(), port, text.data(), text.size()), 150);
    int got = 0;
    while (peers.front()->ReceiveFrom(buf, sizeof buf, got < 150 ? 5000 : 0) > 0) ++got;
    EXPECT_EQ(got, 150);
    EXPECT_EQ(tx.SendToMany(addresses.data(), 0, port, text.data(), text.size()), 0);
}

// Several datagrams to many peers: every peer gets each of them once, in
// their order, across the batches of a system call (70 peers and 3
// datagrams are more messages than one call takes, and more peers than one
// batch of addresses); a refused destination is counted out.
TEST(Udp, SeveralDatagramsGoToEachPeerInTheirOrder) {
    plat::UdpSocket probe;
    ASSERT_TRUE(probe.Bind(0, "127.0.0.1"));
    const int port = probe.LocalPort();
    std::vector<std::unique_ptr<plat::UdpSocket>> peers;
    std::vector<uint32_t> addresses;
    std::vector<std::string> texts;
    for (int i = 0; i < 70; ++i) texts.push_back(i == 5 ? "255.255.255.255" : "127.0.1." + std::to_string(2 + i));
    ASSERT_NO_FATAL_FAILURE(Peers(texts, port, peers, addresses));
    const std::string d[3] = {"CAISSE;premier", "CAISSE;deuxieme, plus long", "CAISSE;3"};
    const plat::UdpSocket::Bytes datagrams[3] = {{d[0].data(), d[0].size()}, {d[1].data(), d[1].size()},
                                                 {d[2].data(), d[2].size()}};
    plat::UdpSocket tx;
    EXPECT_EQ(tx.SendEachToMany(addresses.data(), addresses.size(), port, datagrams, 3), 3 * 69);
    char buf[64];
    for (auto& p : peers) {
        for (const auto& attendu : d) {
            const int n = p->ReceiveFrom(buf, sizeof buf, 5000);
            ASSERT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), attendu);
        }
        EXPECT_EQ(p->ReceiveNow(buf, sizeof buf), 0) << "once each";
    }
    EXPECT_EQ(tx.SendEachToMany(addresses.data(), addresses.size(), port, datagrams, 0), 0);
}

// The interface multicast leaves by is named by an address this host holds.
TEST(Udp, MulticastInterfaceIsOneOfThisHostsAddresses) {
    plat::UdpSocket s;
    EXPECT_TRUE(s.SetMulticastInterface("127.0.0.1"));
    EXPECT_FALSE(s.SetMulticastInterface("192.0.2.1")) << "no interface holds it";
    EXPECT_FALSE(s.SetMulticastInterface("not an address"));
}

// The one-shot sender against socat as the receiving peer.
TEST(Udp, OneShotTextSenderReachesSocat) {
    ASSERT_TRUE(testsupport::OnPath("socat")) << "socat is needed for this test";
    testsupport::TempDir dir;
    plat::UdpSocket probe; // find a free port
    ASSERT_TRUE(probe.Bind(0, "127.0.0.1"));
    int port = probe.LocalPort();
    probe.Close();
    auto peer = plat::Process::Start("/usr/bin/socat", {"-u", "UDP-RECV:" + std::to_string(port) + ",bind=127.0.0.1",
                                                        "OPEN:" + (dir / "got") + ",creat,append"});
    ASSERT_TRUE(peer);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return testsupport::UdpPortBound(port); }));
    EXPECT_TRUE(plat::SendUdpText("127.0.0.1", port, "STOP"));
    std::string got;
    testsupport::WaitUntil([&] {
        got = plat::ReadWholeFile(dir / "got").value_or("");
        return !got.empty();
    });
    EXPECT_EQ(got, "STOP");
    peer->Kill();
    peer->WaitFor(2000);
}

TEST(Tcp, ConnectReadWriteAndTimeOuts) {
    plat::TcpListener l;
    ASSERT_TRUE(l.Listen(0, "127.0.0.1"));
    int port = l.LocalPort();
    auto t0 = steady_clock::now();
    EXPECT_EQ(l.Accept(100), nullptr); // nobody comes
    EXPECT_GE(Since(t0), 90);

    plat::TcpConnection c;
    ASSERT_TRUE(c.Connect("127.0.0.1", port, 1000));
    auto s = l.Accept(1000);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->PeerAddress(), "127.0.0.1");
    EXPECT_GT(s->PeerPort(), 0);

    char buf[16];
    t0 = steady_clock::now();
    EXPECT_EQ(c.WaitData(120), 0);
    EXPECT_EQ(c.ReadWithTimeout(buf, sizeof buf, 120), -2);
    EXPECT_GE(Since(t0), 230);
    EXPECT_EQ(c.Read(buf, sizeof buf), -1); // nothing waiting: no block

    ASSERT_TRUE(s->WriteAll("OPTIONS rtsp://x RTSP/1.0\r\n"));
    EXPECT_EQ(c.WaitData(1000), 1);
    std::string got;
    while (got.size() < 27) {
        int n = c.ReadWithTimeout(buf, sizeof buf, 1000);
        ASSERT_GT(n, 0);
        got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, "OPTIONS rtsp://x RTSP/1.0\r\n");

    s->Close();
    EXPECT_EQ(c.ReadWithTimeout(buf, sizeof buf, 1000), 0); // peer closed
}

// Data alone does not end the wait for the peer's close; its close does,
// and what it sent before is still there to read.
TEST(Tcp, WaitingForThePeersCloseLeavesItsDataToRead) {
    Liaison x;
    ASSERT_NO_FATAL_FAILURE(Relie(x));
    auto& c = x.client;
    auto& s = x.servie;
    ASSERT_TRUE(s->WriteAll("input1=1\r\n"));
    ASSERT_EQ(c.WaitData(1000), 1);
    EXPECT_EQ(c.WaitPeerClosed(50), 0);
    s->Close();
    EXPECT_EQ(c.WaitPeerClosed(5000), 1);
    char buf[32];
    EXPECT_EQ(c.Read(buf, sizeof buf), 10);
    EXPECT_EQ(c.Read(buf, sizeof buf), 0);
    c.Close();
    EXPECT_EQ(c.WaitPeerClosed(0), -1);
}

TEST(Tcp, RefusedConnectFailsAtOnce) {
    plat::TcpListener l;
    ASSERT_TRUE(l.Listen(0, "127.0.0.1"));
    int port = l.LocalPort();
    l.Close();
    plat::TcpConnection c;
    auto t0 = steady_clock::now();
    EXPECT_FALSE(c.Connect("127.0.0.1", port, 3000));
    EXPECT_LT(Since(t0), 1000);
    EXPECT_FALSE(c.Connected());
    EXPECT_FALSE(c.Connect("", port, 100));
}

TEST(Tcp, WritingToAClosedPeerDoesNotKillTheProcess) {
    // Even with the default SIGPIPE action restored, writes never raise it.
    signal(SIGPIPE, SIG_DFL);
    Liaison x;
    ASSERT_NO_FATAL_FAILURE(Relie(x));
    auto& c = x.client;
    x.servie->Close();
    std::string block(65536, 'x');
    bool failed = false;
    for (int i = 0; i < 50 && !failed; ++i) failed = !c.WriteAll(block, 500);
    EXPECT_TRUE(failed);
}

// A failed write says why: a peer that takes nothing in time, a peer gone.
TEST(Tcp, AFailedWriteSaysWhy) {
    Liaison x;
    ASSERT_NO_FATAL_FAILURE(Relie(x));
    auto& c = x.client;
    EXPECT_EQ(c.LastWriteError(), 0);
    // More than any socket buffer holds, to a peer that never reads.
    const std::string beaucoup(64 << 20, 'x');
    EXPECT_FALSE(c.WriteAll(beaucoup, 200));
    EXPECT_EQ(c.LastWriteError(), ETIMEDOUT);
    x.servie->Close();
    const std::string bloc(65536, 'x');
    bool echec = false;
    for (int i = 0; i < 50 && !echec; ++i) echec = !c.WriteAll(bloc, 500);
    ASSERT_TRUE(echec);
    EXPECT_TRUE(c.LastWriteError() == EPIPE || c.LastWriteError() == ECONNRESET) << c.LastWriteError();
}

// Listen() tells what each of its steps gave.
TEST(Tcp, ListenReportsEachStep) {
    plat::TcpListener occupant, l;
    plat::ListenSteps e;
    ASSERT_TRUE(occupant.Listen(0, "127.0.0.1", 16, &e));
    EXPECT_EQ(e.socketFd, occupant.Fd());
    EXPECT_EQ(e.bindResult, 0);
    EXPECT_EQ(e.listenResult, 0);
    EXPECT_FALSE(l.Listen(occupant.LocalPort(), "127.0.0.1", 16, &e));
    EXPECT_GE(e.socketFd, 0);
    EXPECT_EQ(e.bindResult, -1);
    EXPECT_EQ(e.listenResult, -1) << "not reached";
    EXPECT_EQ(l.Fd(), -1);
}

TEST(Tcp, AWriteThatNeverWaitsTakesWhatFitsThenNothingThenFailsOnceThePeerIsGone) {
    plat::TcpListener l;
    ASSERT_TRUE(l.Listen(0, "127.0.0.1"));
    plat::TcpConnection c;
    ASSERT_TRUE(c.Connect("127.0.0.1", l.LocalPort(), 1000));
    auto s = l.Accept(1000);
    ASSERT_TRUE(s);
    // The peer reads nothing: the buffers fill, then nothing more is taken
    // and the call still returns at once.
    const std::string block(1 << 20, 'x');
    long taken = 0, n = 0;
    for (int i = 0; i < 1000 && (n = c.WriteSome(block.data(), block.size())) > 0; ++i) taken += n;
    EXPECT_EQ(n, 0);
    EXPECT_GT(taken, 0);
    EXPECT_LT(taken, 1000L << 20);
    // What was taken arrives whole and in order.
    std::string got(static_cast<size_t>(taken), '\0');
    size_t have = 0;
    while (have < got.size()) {
        const int r = s->ReadWithTimeout(got.data() + have, got.size() - have, 5000);
        ASSERT_GT(r, 0);
        have += static_cast<size_t>(r);
    }
    EXPECT_EQ(got, std::string(got.size(), 'x'));
    // A peer gone with data unread resets the connection: the write fails.
    EXPECT_GT(c.WriteSome(block.data(), 4096), 0);
    s->Close();
    bool failed = false;
    for (int i = 0; i < 500 && !failed; ++i) {
        failed = c.WriteSome(block.data(), 4096) < 0;
        if (!failed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(failed);
}

TEST(Tcp, StopWakesAWaitingAccept) {
    plat::TcpListener l;
    ASSERT_TRUE(l.Listen(0, "127.0.0.1"));
    std::atomic<int64_t> waited{-1};
    std::thread t([&] {
        auto t0 = steady_clock::now();
        auto c = l.Accept(10000);
        EXPECT_EQ(c, nullptr);
        waited = Since(t0);
    });
    std::this_thread::sleep_for(milliseconds(100));
    l.Stop();
    t.join();
    EXPECT_LT(waited.load(), 2000);
    EXPECT_TRUE(l.Stopped());
    EXPECT_EQ(l.Accept(5000), nullptr);
}

TEST(Tcp, ListenerReusesAPortInTimeWait) {
    plat::TcpListener a;
    ASSERT_TRUE(a.Listen(0, "127.0.0.1"));
    int port = a.LocalPort();
    {
        plat::TcpConnection c;
        ASSERT_TRUE(c.Connect("127.0.0.1", port, 1000));
        auto s = a.Accept(1000);
        ASSERT_TRUE(s);
        s->Close(); // server side closes first: its end goes to TIME_WAIT
    }
    a.Close();
    plat::TcpListener b;
    EXPECT_TRUE(b.Listen(port, "127.0.0.1"));
}

// The connection of one request: nothing waits on a read or a write, the
// reply and the peer's close come through as on any connection.
TEST(Tcp, APlainConnectionCarriesARequestAndItsReply) {
    Liaison x;
    ASSERT_NO_FATAL_FAILURE(Relie(x, true));
    auto& c = x.client;
    auto& s = x.servie;
    char buf[64];
    EXPECT_EQ(c.Read(buf, sizeof buf), -1) << "nothing waiting: no block";
    ASSERT_TRUE(c.WriteAll(std::string("GET / HTTP/1.1\r\n\r\n"), 1000));
    std::string requete;
    while (requete.size() < 18) {
        const int n = s->ReadWithTimeout(buf, sizeof buf, 5000);
        ASSERT_GT(n, 0);
        requete.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(requete, "GET / HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(s->WriteAll("input1=1\r\n"));
    s->Close();
    EXPECT_EQ(c.WaitPeerClosed(5000), 1);
    EXPECT_EQ(c.ReadWithTimeout(buf, sizeof buf, 5000), 10);
    EXPECT_EQ(c.ReadWithTimeout(buf, sizeof buf, 5000), 0);
}

TEST(Tcp, APlainConnectFailsWhenNobodyTakesIt) {
    plat::TcpListener ferme;
    ASSERT_TRUE(ferme.Listen(0, "127.0.0.1"));
    const int portFerme = ferme.LocalPort();
    ferme.Close();
    // A listener that never accepts, its queue full: the handshake never ends.
    testsupport::EcouteSaturee plein;
    ASSERT_TRUE(plein.Prete());
    struct Cas {
        const char* quoi;
        std::string adresse;
        int port;
    } cas[] = {
        {"refused", "127.0.0.1", portFerme},
        {"full queue", "127.0.0.1", plein.Port()},
        {"no address", "", plein.Port()},
        {"bad address", "127.0.0.300", plein.Port()},
    };
    for (const Cas& k : cas) {
        plat::TcpConnection c;
        EXPECT_FALSE(c.ConnectPlain(k.adresse, k.port, 300)) << k.quoi;
        EXPECT_FALSE(c.Connected()) << k.quoi;
    }
}

// One thread's attempts to many peers: a refused one ends at once or in a
// wait, a listening one in a wait, the connected one usable as an adopted
// connection; a wake ends a wait that has nothing to report.
TEST(Tcp, ConnectAttemptsReportEachEndAndHandOverTheConnection) {
    plat::TcpListener ecoute;
    ASSERT_TRUE(ecoute.Listen(0, "127.0.0.1"));
    const int refuse = testsupport::FreeTcpPort();
    plat::ConnectAttempts tentatives;
    const int a = tentatives.Begin("127.0.0.1", refuse);
    const int b = tentatives.Begin("127.0.0.1", ecoute.LocalPort());
    ASSERT_GE(b, 0);
    EXPECT_EQ(tentatives.Begin("pas une adresse", 80), -1);
    std::vector<plat::ConnectAttempts::Outcome> finies;
    const size_t attendues = a >= 0 ? 2 : 1;
    while (finies.size() < attendues) {
        const size_t avant = finies.size();
        tentatives.Wait(5000, finies);
        ASSERT_GT(finies.size(), avant) << "an attempt on this host ends within the wait";
    }
    for (const auto& f : finies) EXPECT_EQ(f.connected, f.handle == b) << f.handle;
    plat::TcpConnection c;
    c.Adopt(b);
    auto servie = ecoute.Accept(5000);
    ASSERT_TRUE(servie);
    ASSERT_TRUE(c.WriteAll(std::string("ok"), 2000));
    char t[4];
    EXPECT_EQ(servie->ReadWithTimeout(t, sizeof t, 5000), 2);

    std::thread reveil([&] { tentatives.Wake(); });
    tentatives.Wait(-1, finies);
    reveil.join();
    EXPECT_EQ(finies.size(), attendues);
}

namespace {

// Connections begun without waiting and then waited on together: the one to
// a listener and the refused one both end in the wait (or at once), the
// bad address fails before any wait; a reply then makes its connection
// ready to read, and a wake ends a wait with nothing to report.
TEST(Tcp, BegunConnectionsEndInOneWaitAndCarryTheirExchange) {
    plat::TcpListener ecoute;
    ASSERT_TRUE(ecoute.Listen(0, "127.0.0.1"));
    plat::TcpConnection bonne, refusee, mauvaise;
    const int b = bonne.BeginConnect("127.0.0.1", ecoute.LocalPort());
    const int r = refusee.BeginConnect("127.0.0.1", testsupport::FreeTcpPort());
    EXPECT_EQ(mauvaise.BeginConnect("127.0.0.300", 80), -1);
    EXPECT_FALSE(mauvaise.Connected());
    ASSERT_GE(b, 0);
    plat::ReadinessWait attente;
    int finB = b, finR = r;
    while (finB == 0 || finR == 0) {
        std::vector<plat::ReadinessWait::Entry> e;
        if (finB == 0) e.push_back({bonne.Fd(), plat::ReadinessWait::Writable});
        if (finR == 0) e.push_back({refusee.Fd(), plat::ReadinessWait::Writable});
        ASSERT_GT(attente.Wait(e, 20000), 0) << "an attempt on this host ends within the wait";
        for (const auto& x : e) {
            if (!x.ready) continue;
            if (x.fd == bonne.Fd()) finB = bonne.ConnectEnded(true);
            else finR = refusee.ConnectEnded(true);
        }
    }
    EXPECT_EQ(finB, 1);
    EXPECT_EQ(finR, -1);
    EXPECT_FALSE(refusee.Connected());

    auto servie = ecoute.Accept(20000);
    ASSERT_TRUE(servie);
    std::vector<plat::ReadinessWait::Entry> e = {{bonne.Fd(), plat::ReadinessWait::Readable}};
    EXPECT_EQ(attente.Wait(e, 0), 0) << "nothing sent yet";
    EXPECT_FALSE(e[0].ready);
    ASSERT_TRUE(bonne.WriteAll(std::string("GET"), 2000));
    char t[8];
    EXPECT_EQ(servie->ReadWithTimeout(t, sizeof t, 20000), 3);
    ASSERT_TRUE(servie->WriteAll(std::string("OK"), 2000));
    EXPECT_EQ(attente.Wait(e, 20000), 1);
    EXPECT_TRUE(e[0].ready);
    EXPECT_EQ(bonne.Read(t, sizeof t), 2);

    std::vector<plat::ReadinessWait::Entry> aucune;
    std::thread reveil([&] { attente.Wake(); });
    EXPECT_EQ(attente.Wait(aucune, -1), plat::WaitWoken);
    reveil.join();

    // A wait the system refuses (more descriptors than the process may
    // have) is told apart from a wake-up: waiting again at once would spin.
    rlimit avant{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &avant), 0);
    rlimit peu = avant;
    peu.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &peu), 0);
    std::vector<plat::ReadinessWait::Entry> trop(64, plat::ReadinessWait::Entry{-1, plat::ReadinessWait::Readable});
    const int refus = attente.Wait(trop, 1000);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &avant), 0);
    EXPECT_EQ(refus, plat::WaitFailed);
}

// Sockets registered once: a wait tells the keys of those with data (or
// whose peer closed) and only those, a socket stays ready while its data
// wait, a removed one is no longer told, and a wake-up ends a wait that
// has nothing.
TEST(Tcp, ReadySocketsTellTheKeysOfThoseWithData) {
    plat::TcpListener ecoute;
    ASSERT_TRUE(ecoute.Listen(0, "127.0.0.1"));
    plat::TcpConnection c[3];
    std::unique_ptr<plat::TcpConnection> s[3];
    plat::ReadySockets prets;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(c[i].Connect("127.0.0.1", ecoute.LocalPort(), 20000));
        s[i] = ecoute.Accept(20000);
        ASSERT_TRUE(s[i]);
        ASSERT_TRUE(prets.Add(s[i]->Fd(), 10 + static_cast<uint64_t>(i)));
    }
    uint64_t cles[8];
    EXPECT_EQ(prets.Wait(cles, 8, 0), 0) << "nothing sent yet";
    ASSERT_TRUE(c[1].WriteAll(std::string("abc"), 2000));
    ASSERT_EQ(prets.Wait(cles, 8, 20000), 1);
    EXPECT_EQ(cles[0], 11u);
    ASSERT_EQ(prets.Wait(cles, 8, 0), 1) << "still ready: nothing was read";
    char t[8];
    EXPECT_EQ(s[1]->Read(t, sizeof t), 3);
    EXPECT_EQ(prets.Wait(cles, 8, 0), 0);

    c[2].Close();
    ASSERT_EQ(prets.Wait(cles, 8, 20000), 1);
    EXPECT_EQ(cles[0], 12u) << "a peer's close is told";
    prets.Remove(s[2]->Fd());
    EXPECT_EQ(prets.Wait(cles, 8, 0), 0);

    std::thread reveil([&] { prets.Wake(); });
    EXPECT_EQ(prets.Wait(cles, 8, -1), plat::WaitWoken);
    reveil.join();
    EXPECT_EQ(prets.Wait(cles, 8, 0), 0) << "a wake-up ends one wait";
    EXPECT_EQ(prets.Wait(cles, 0, -1), plat::WaitFailed) << "no room for a key: refused, not a wake-up";
}

// Under a test clock a socket still gets the real time to become ready (the
// clock does not move meanwhile); a wait that ends empty is the clock's sleep.
TEST(Tcp, UnderATestClockTheSocketsGetRealTimeAndAnEmptyWaitSleepsTheClock) {
    testsupport::FakeClock horloge;
    Liaison x;
    ASSERT_NO_FATAL_FAILURE(Relie(x, false, 20000));
    auto& c = x.client;
    auto& servie = x.servie;
    plat::ReadinessWait attente;
    std::vector<plat::ReadinessWait::Entry> e = {{c.Fd(), plat::ReadinessWait::Readable}};
    std::thread repond([&] { servie->WriteAll(std::string("x"), 2000); });
    EXPECT_EQ(attente.Wait(e, 60000), 1);
    repond.join();
    EXPECT_EQ(horloge.SleptMs(), 0);

    std::vector<plat::ReadinessWait::Entry> aucune;
    EXPECT_EQ(attente.Wait(aucune, 700), 0);
    EXPECT_EQ(horloge.SleptMs(), 700);
}

} // namespace
