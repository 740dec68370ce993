// The I/O devices' waiting point itself: steps of many devices on one
// beat, a connection that never ends beside devices that go on.
#include "EcouteSaturee.h"
#include "FakeClock.h"
#include "TestPaths.h"
#include "U_EtatEnregistreur.h"
#include "U_VeilleIO.h"
#include "platform/Clock.h"
#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

namespace {

// A device that only keeps time: acts at Premiere, then every Periode ms,
// and notes the turn's time of each act.
class SondeMinuterie : public SondeIO {
public:
    SondeMinuterie(int64_t Premiere, int64_t Periode) : prochaine_(Premiere), periode_(Periode) {}
    Attente Attend() const override { return {-1, 0, prochaine_}; }
    void Agit(int64_t Maintenant, bool) override {
        std::lock_guard<std::mutex> l(m_);
        faits_.push_back(Maintenant);
        prochaine_ += periode_;
    }
    std::vector<int64_t> Faits() {
        std::lock_guard<std::mutex> l(m_);
        return faits_;
    }

private:
    std::mutex m_;
    std::vector<int64_t> faits_;
    int64_t prochaine_;
    const int64_t periode_;
};

// A device whose connection is begun at once and given up after DelaiMs.
class SondeConnexion : public SondeIO {
public:
    SondeConnexion(int Port, int64_t DelaiMs) : port_(Port), delai_(DelaiMs) {}
    Attente Attend() const override {
        if (fin_ >= 0) return {-1, 0, INT64_MAX};
        if (echeance_ < 0) return {-1, 0, 0};
        return {c_.Fd(), plat::ReadinessWait::Writable, echeance_};
    }
    void Agit(int64_t Maintenant, bool Pret) override {
        std::lock_guard<std::mutex> l(m_);
        if (echeance_ < 0) {
            debut_ = Maintenant;
            echeance_ = Maintenant + delai_;
            etat_ = c_.BeginConnect("127.0.0.1", port_);
            return;
        }
        etat_ = c_.ConnectEnded(Pret);
        if (etat_ == 0 && Maintenant < echeance_) return;
        fin_ = Maintenant;
        c_.Close();
    }
    // The turn's time when the attempt began and when it ended (-1 before);
    // the attempt's last state (1 connected, 0 under way, -1 failed).
    int64_t Debut() { std::lock_guard<std::mutex> l(m_); return debut_; }
    int64_t Fin() { std::lock_guard<std::mutex> l(m_); return fin_; }
    int Etat() { std::lock_guard<std::mutex> l(m_); return etat_; }

private:
    std::mutex m_;
    plat::TcpConnection c_;
    const int port_;
    const int64_t delai_;
    int64_t debut_ = -1, echeance_ = -1, fin_ = -1;
    int etat_ = 0;
};

int64_t Battement(int64_t t) {
    return (t / VeilleIO::BattementMs + 1) * VeilleIO::BattementMs;
}

TEST(VeilleIO, DevicesDueInTheSameBeatActTogetherAndKeepTheirOwnPace) {
    testsupport::FakeClock horloge;
    // The clock held while the devices come in: none acts before the others are in.
    horloge.HoldTime(true);
    const int64_t t0 = Battement(plat::NowMs());
    SondeMinuterie a(t0 + 30, 800), b(t0 + 40, 800), c(t0 + 120, 130);
    VeilleIO veille;
    for (SondeMinuterie* s : {&a, &b, &c}) veille.Inscrit(*s);
    horloge.HoldTime(false);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return a.Faits().size() >= 3 && c.Faits().size() >= 3; }));
    for (SondeMinuterie* s : {&a, &b, &c}) veille.Retire(*s);
    // a and b on the beat after their time, together; the beat never
    // stretches a pace: a at 830 and 1630 acts at 850 and 1650, c at 250
    // and 380 on 250 and 400.
    EXPECT_EQ(a.Faits()[0], t0 + 50);
    EXPECT_EQ(b.Faits()[0], t0 + 50);
    EXPECT_EQ(a.Faits()[1], t0 + 850);
    EXPECT_EQ(a.Faits()[2], t0 + 1650);
    EXPECT_EQ(c.Faits()[0], t0 + 150);
    EXPECT_EQ(c.Faits()[1], t0 + 250);
    EXPECT_EQ(c.Faits()[2], t0 + 400);
}

// A listener that never accepts with its queue full: a connection to it
// never ends. The device waiting on it gives up at its own time while a
// device beside it goes on acting at its pace meanwhile (real time here:
// a blocking connect would hold the other device back in real time).
TEST(VeilleIO, AConnectionThatNeverEndsGivesUpWithoutHoldingTheOthersBack) {
    testsupport::EcouteSaturee plein;
    ASSERT_TRUE(plein.Prete());
    VeilleIO veille;
    SondeConnexion attente(plein.Port(), 3000);
    veille.Inscrit(attente);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return attente.Debut() >= 0; }));
    SondeMinuterie voisine(plat::NowMs(), 100);
    veille.Inscrit(voisine);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return attente.Fin() >= 0; }, 60000));
    veille.Retire(voisine);
    veille.Retire(attente);
    EXPECT_EQ(attente.Etat(), 0) << "the attempt was still under way";
    EXPECT_GE(attente.Fin() - attente.Debut(), 3000);
    size_t pendant = 0;
    for (int64_t t : voisine.Faits()) pendant += t < attente.Fin();
    EXPECT_GE(pendant, 2u) << "the other device acted while the connection hung";
}

// The recorder's stop: no device acts any more and each one's thread is woken.
TEST(VeilleIO, TheStopEndsEveryDevicesStepsAndWakesItsThread) {
    class Attend final : public plat::Thread {
    public:
        Attend() : plat::Thread(false) {}

    protected:
        void Execute() override {
            while (!WaitTerminatedOrStop(ArretDemande, -1)) {
            }
        }
    };
    ArretDemande = 0;
    VeilleIO veille;
    Attend fil;
    SondeMinuterie s(plat::NowMs(), 100);
    s.Fil = &fil;
    veille.Inscrit(s);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return s.Faits().size() >= 2; }));
    // Raised without the process-wide wake-up: the waiting point wakes its own.
    ArretDemande = 1;
    EXPECT_TRUE(fil.WaitFor(20000));
    veille.Retire(s);
    ArretDemande = 0;
}

} // namespace
