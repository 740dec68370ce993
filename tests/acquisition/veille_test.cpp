// The streams' shared waiting point: cameras in fault tried on their beat
// from one thread, a stream woken only for its own work, and a stop that
// ends every wait at once.
#include "CameraRtspTest.h"
#include "FakeClock.h"
#include "U_VeilleFlux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>
#include <memory>
#include <string>
#include <vector>

namespace {

// A stream's thread reduced to its wait: blocked without bound until the
// waiting point (or the stop) wakes it.
class Attente final : public plat::Thread {
public:
    Attente() : plat::Thread(true) {}
    ~Attente() override {
        Terminate();
        WaitFor(5000);
    }
    VeilleFlux::Guet guet;
    std::atomic<int> reveils{0};

protected:
    void Execute() override {
        while (!Terminated()) {
            WaitTerminated(-1);
            if (guet.Reveille.load()) ++reveils;
        }
    }
};

int64_t SurBattement(int64_t t) {
    return (t + VeilleFlux::BattementMs - 1) / VeilleFlux::BattementMs * VeilleFlux::BattementMs;
}

} // namespace

// Each camera in fault is tried at its first time, then 500 ms after each
// failure on the next beat, so cameras that failed close together are tried
// together from then on; the camera that answers wakes its stream alone, with the
// connection made.
TEST(WaitingPoint, CamerasInFaultTriedOnTheirBeatAndOnlyTheOneThatAnswersWakesItsStream) {
    testsupport::FakeClock horloge;
    horloge.HoldTime(true); // the clock moves only when the test moves it
    VeilleFlux veille;
    const int ports[2] = {PortLibre(), PortLibre()};
    ASSERT_NE(ports[0], ports[1]);
    std::vector<std::unique_ptr<Attente>> flux;
    const int64_t base = SurBattement(plat::NowMs());
    horloge.AdvanceMs(base - plat::NowMs());
    // Two cameras whose first attempts fall 25 ms apart.
    const int64_t premieres[2] = {base + 505, base + 530};
    for (int i = 0; i < 2; ++i) {
        flux.push_back(std::make_unique<Attente>());
        VeilleFlux::Guet& g = flux[i]->guet;
        g.Flux = flux[i].get();
        g.Adresse = "127.0.0.1";
        g.Port = ports[i];
        g.PremiereTentative = premieres[i];
        flux[i]->Start();
        veille.Inscrit(g);
    }
    // Moves the clock to t and waits until every attempt due by then has
    // ended; checks how many each camera had and when the last one was.
    auto jusqua = [&](int64_t t, std::array<int, 2> tentatives, std::array<int64_t, 2> quand) {
        horloge.AdvanceMs(t - plat::NowMs());
        for (int i = 0; i < 2; ++i) {
            const VeilleFlux::Guet& g = flux[i]->guet;
            ASSERT_TRUE(testsupport::WaitUntil([&] { return g.Echecs.load() == tentatives[i]; }))
                << i << " at " << t - base;
            EXPECT_EQ(g.Tentatives.load(), tentatives[i]) << i << " at " << t - base;
            EXPECT_EQ(g.DerniereTentative.load(), quand[i]) << i << " at " << t - base;
        }
    };
    jusqua(base + 504, {0, 0}, {-1, -1});
    jusqua(base + 505, {1, 0}, {base + 505, -1});
    jusqua(base + 530, {1, 1}, {base + 505, base + 530});
    // 500 ms after each failure, on the next beat: the same one for both.
    jusqua(base + 1049, {1, 1}, {base + 505, base + 530});
    jusqua(base + 1050, {2, 2}, {base + 1050, base + 1050});
    jusqua(base + 1550, {3, 3}, {base + 1550, base + 1550});
    EXPECT_EQ(flux[0]->reveils.load() + flux[1]->reveils.load(), 0);

    // The second camera comes back: its stream is woken with the connection.
    plat::TcpListener camera;
    ASSERT_TRUE(camera.Listen(ports[1], "127.0.0.1"));
    horloge.AdvanceMs(base + 2050 - plat::NowMs());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return flux[1]->reveils.load() == 1; }));
    EXPECT_TRUE(flux[1]->guet.Reveille.load());
    plat::TcpConnection connexion;
    connexion.Adopt(veille.Retire(flux[1]->guet));
    ASSERT_TRUE(connexion.Connected());
    auto acceptee = camera.Accept(5000);
    ASSERT_TRUE(acceptee);
    ASSERT_TRUE(connexion.WriteAll(std::string("OPTIONS"), 2000));
    char tampon[16];
    EXPECT_EQ(acceptee->ReadWithTimeout(tampon, sizeof tampon, 5000), 7);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return flux[0]->guet.Echecs.load() == 4; }));
    EXPECT_EQ(flux[0]->reveils.load(), 0);
    EXPECT_FALSE(flux[0]->guet.Reveille.load());
    EXPECT_EQ(veille.Retire(flux[0]->guet), -1);
}

namespace {

// A test clock that moves by what each sleep asks and counts the sleeps.
class HorlogeComptee final : public plat::Clock {
public:
    HorlogeComptee() { plat::SetClock(this); }
    ~HorlogeComptee() override { plat::SetClock(nullptr); }
    plat::LocalTime Now() override { return plat::LocalTime{}; }
    int64_t EpochSeconds() override { return MonotonicMs() / 1000; }
    int64_t MonotonicMs() override { return ms_.load(); }
    void SleepMs(int64_t ms) override {
        ++sommeils_;
        ms_ += std::max<int64_t>(ms, 0);
        std::this_thread::yield();
    }
    int Sommeils() const { return sommeils_.load(); }

private:
    std::atomic<int64_t> ms_{1000000};
    std::atomic<int> sommeils_{0};
};

} // namespace

// Between two attempts on a camera in fault the waiting thread sleeps once,
// until the attempt is due, not on every beat meanwhile.
TEST(WaitingPoint, SleepsUntilTheNextAttemptNotOnEachBeat) {
    HorlogeComptee horloge;
    VeilleFlux veille;
    Attente flux;
    VeilleFlux::Guet& g = flux.guet;
    g.Flux = &flux;
    g.Adresse = "127.0.0.1";
    g.Port = PortLibre();
    g.PremiereTentative = plat::NowMs() + 500;
    flux.Start();
    veille.Inscrit(g);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return g.Echecs.load() >= 10; }));
    veille.Retire(g); // the waiting thread has left when this returns
    const int tentatives = g.Tentatives.load();
    // One sleep until each attempt, and one more while an attempt is under way.
    EXPECT_LE(horloge.Sommeils(), 2 * tentatives + 2) << tentatives << " attempts 500 ms apart, beats of "
                                                 << VeilleFlux::BattementMs << " ms";
    EXPECT_EQ(flux.reveils.load(), 0);
}

// A stream's own deadline and its need (looked at each second) wake it and
// no other.
TEST(WaitingPoint, DeadlineAndNeedWakeOnlyTheirStream) {
    testsupport::FakeClock horloge;
    horloge.HoldTime(true);
    VeilleFlux veille;
    std::atomic<bool> besoin{false};
    Attente echeance, demande;
    const int64_t t0 = plat::NowMs();
    echeance.guet.Flux = &echeance;
    echeance.guet.Reveil = t0 + 61000;
    demande.guet.Flux = &demande;
    demande.guet.Besoin = [&] { return besoin.load(); };
    echeance.Start();
    demande.Start();
    veille.Inscrit(echeance.guet);
    veille.Inscrit(demande.guet);
    const int64_t regard = (t0 / VeilleFlux::RegardBesoinsMs + 2) * VeilleFlux::RegardBesoinsMs;
    horloge.AdvanceMs(regard - t0 - 1);
    besoin = true;
    horloge.AdvanceMs(1);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return demande.reveils.load() == 1; }));
    EXPECT_EQ(echeance.reveils.load(), 0);
    veille.Retire(demande.guet);
    horloge.AdvanceMs(t0 + 61000 - plat::NowMs());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return echeance.reveils.load() == 1; }));
    veille.Retire(echeance.guet);
}

namespace {

class StreamsInFault : public ::testing::Test {
protected:
    void SetUp() override {
        RedemarrageDemande = 0;
        ASSERT_TRUE(InstalleFlux(dir.Path(), {{"Generique", "generique.txt", "#H264:H264_DAHUA\n#CMD_RTSP/live.sdp\n"}}));
        ASSERT_TRUE(alarmes.Bind(0, "127.0.0.1"));
        plat::CopyText(AdresseAlarmes, "127.0.0.1");
        PortAlarmes = alarmes.LocalPort();
    }
    void TearDown() override {
        ArretDemande = 0;
        AdresseAlarmes[0] = 0;
        PortAlarmes = 6003;
    }
    std::unique_ptr<TH_RecupVideo> Flux(int32_t numero, int port) {
        ConfigCamera c = ConfigEssai("Quai", numero, 2);
        c.PortRtsp = port;
        auto s = std::make_unique<TH_RecupVideo>(true, numero, c);
        s->EnregForce = 1;
        return s;
    }
    std::string Recoit(int ms) {
        char tampon[64];
        const int n = alarmes.ReceiveFrom(tampon, sizeof tampon, ms);
        return std::string(tampon, n > 0 ? static_cast<size_t>(n) : 0);
    }
    testsupport::TempDir dir;
    plat::UdpSocket alarmes;
};

} // namespace

// A camera out of reach is reported once, then tried by the waiting point
// while its stream's thread waits; when it answers, the stream talks RTSP on
// the connection the waiting point made.
TEST_F(StreamsInFault, ReportedOnceThenTriedByTheWaitingPointUntilTheCameraAnswers) {
    testsupport::FakeClock horloge;
    const int port = PortLibre();
    auto s = Flux(7, port);
    s->Start();
    EXPECT_EQ(Recoit(10000), "ALARME;DEF;7;OUI;");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return s->GuetVeille.Echecs.load() >= 3; }));
    EXPECT_EQ(s->CodeDefaut.load(), 16);
    EXPECT_EQ(Recoit(200), ""); // the same fault is not reported again

    plat::TcpListener camera;
    ASSERT_TRUE(camera.Listen(port, "127.0.0.1"));
    auto c = camera.Accept(20000);
    ASSERT_TRUE(c);
    std::string requete;
    char tampon[512];
    while (requete.find("\r\n\r\n") == std::string::npos) {
        const int n = c->ReadWithTimeout(tampon, sizeof tampon, 10000);
        if (n <= 0) break;
        requete.append(tampon, static_cast<size_t>(n));
    }
    EXPECT_EQ(requete.rfind("DESCRIBE ", 0), 0u) << requete;
    EXPECT_NE(requete.find("/live.sdp"), std::string::npos) << requete;
    s->Terminate();
    EXPECT_TRUE(s->WaitFor(5000));
}

// Streams waiting on the waiting point all end on the recorder's stop.
TEST_F(StreamsInFault, StopEndsEveryWaitAtOnce) {
    testsupport::FakeClock horloge;
    std::vector<std::unique_ptr<TH_RecupVideo>> flux;
    for (int32_t i = 0; i < 3; ++i) {
        flux.push_back(Flux(i + 1, PortLibre()));
        flux.back()->Start();
    }
    for (auto& s : flux) ASSERT_TRUE(testsupport::WaitUntil([&] { return s->GuetVeille.Echecs.load() >= 2; }));
    ArretDemande = 1;
    plat::WakeAllThreads();
    for (auto& s : flux) EXPECT_TRUE(s->WaitFor(5000));
    for (auto& s : flux) EXPECT_EQ(s->FluxInactif.load(), 1);
}
