// The notices of the live sessions: the shared I/O queue's six-pass rule,
// the recording state every 3 s, the fault's edges and repeats, the alarm
// edges, each for the camera's main stream and shared by its sessions.
#include "AideClients.h"

#include "U_AvisSession.h"
#include "U_EvenementsIO.h"

using aideclients::SessionsClients;

namespace {

// The queue of I/O events and the last notified states of each camera slot are globals that
// outlive a test, so the fixture resets both. A fault left at 1 would hide the next test's rising
// edge in the same slot.
class Avis : public SessionsClients {
protected:
    void TearDown() override {
        FileEvenementsIO.Nombre = 0;
        for (int i = 0; i < NbMaxFlux; ++i) {
            EtatsNotifies& e = EtatsNotifiesFlux(i);
            e.Defaut = e.Temperature = e.Exterieure = 0;
        }
        SessionsClients::TearDown();
    }
    // Positions count from 1: position 2 is slot 1 of the camera table. The callback keeps a
    // reference to the vector, which must therefore outlive the session.
    AvisSession Session(SessionClient& s, int32_t position, std::vector<std::string>& recus) {
        s.PositionCamera = position;
        return AvisSession(s, [&recus](const std::string& t) { recus.push_back(t); });
    }
    using Textes = std::vector<std::string>;
};

} // namespace

TEST_F(Avis, TwoQueuedIoEventsGoOutOnSixPassesThenOne) {
    AjouteFlux("Quai", 4, 1, 1);
    ASSERT_TRUE(AjouteEvenementIO(7, 2, 1, -1, 0));
    ASSERT_TRUE(AjouteEvenementIO(8, 3, 0, -1, 0));
    SessionClient s;
    Textes recus;
    AvisSession a = Session(s, 1, recus);
    Textes netio;
    // Seven passes carry an event, six for the first and one for the second; the last two must add
    // nothing. Only NETIO texts are kept, because a pass also sends recording notices.
    for (int i = 0; i < 9; ++i) {
        recus.clear();
        a.Passe();
        for (const auto& t : recus)
            if (t.rfind("NETIO;", 0) == 0) netio.push_back(t);
    }
    Textes attendu(6, "NETIO;7;2;1;");
    attendu.push_back("NETIO;8;3;0;");
    EXPECT_EQ(netio, attendu);
    EXPECT_EQ(FileEvenementsIO.Nombre, 0);
}

TEST_F(Avis, AViewingStreamReportsItsMainStreamsRecordingAndFaultEveryThreeSeconds) {
    TH_RecupVideo& principal = AjouteFlux("Quai", 4, 1, 2, true);
    AjouteFlux("Quai", 4, 2, 1, true);
    // The viewing stream in slot 1 reports for the main stream in slot 0, so the flags are set on
    // the main stream below.
    EXPECT_EQ(FluxRapporte(1), 0);
    principal.EnregPlanifie = 1;
    SessionClient s, autre;
    Textes recus, recusAutre;
    AvisSession a = Session(s, 2, recus), b = Session(autre, 2, recusAutre);
    a.Passe();
    b.Passe();
    EXPECT_EQ(recus, Textes{"ENREG;4;OUI;0;0;1;"});
    recus.clear();
    recusAutre.clear();

    principal.EnregPlanifie = 0;
    principal.CameraEnDefaut = 1;
    a.Passe();
    b.Passe();
    EXPECT_EQ(recus, Textes{"DEF;4;OUI;"}) << "the edge, once";
    EXPECT_EQ(recusAutre, Textes{}) << "the other session of the camera saw it sent";
    recus.clear();
    // 30 steps of 100 ms make one 3 s period, so exactly one recording notice is due.
    for (int t = 0; t < 30; ++t) {
        horloge.AdvanceMs(100);
        a.Passe();
    }
    EXPECT_EQ(recus, (Textes{"ENREG;4;NON;0;0;1;", "DEF;4;OUI;"})) << "the repeat follows each recording notice";
    recus.clear();
    // One second into the next period no repeat is due, so only the falling edge goes out.
    horloge.AdvanceMs(1000);
    principal.CameraEnDefaut = 0;
    a.Passe();
    EXPECT_EQ(recus, Textes{"DEF;4;NON;"});
}

TEST_F(Avis, AlarmInputsSendTheirEdgesAndTcpAlarmsTheirStartAndEnd) {
    TH_RecupVideo& f = AjouteFlux("Quai", 4, 1, 1);
    SessionClient s;
    Textes recus;
    AvisSession a = Session(s, 1, recus);
    // This takes the first recording notice out of the way; the clock then stands still, so no
    // other comes.
    a.Passe();
    recus.clear();
    f.AlarmeTemperature = 1;
    a.Passe();
    f.AlarmeExterieure = 1;
    a.Passe();
    // Each input has its own edge: NON goes out although the other alarm is still at 1.
    f.AlarmeTemperature = 0;
    f.DebutAlarmeTcp = 1;
    f.FinAlarmeTcp = 1;
    a.Passe();
    a.Passe();
    EXPECT_EQ(recus, (Textes{"ALEXT;4;OUI;", "ALEXT;4;OUI;", "ALEXT;4;NON;", "ALEXT;4;OUI;", "ALEXT;4;NON;"}));
    EXPECT_EQ(f.DebutAlarmeTcp.load() + f.FinAlarmeTcp.load(), 0) << "taken by the session";
}
