// The PTZ dispatcher against heads on the loopback that record what they
// receive: the order of pending requests, the automatic stops, the timed
// return to preset 1, the second controller and the Digest answer.
#include "U_TH_RecupVideo.h"

#include "FakeClock.h"
#include "ServeurLighttpd.h"
#include "U_Digest.h"
#include "U_Dossiers.h"
#include "TestPaths.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using testsupport::TempDir;

namespace {

// A head on 127.0.0.1 that keeps each request it receives (head and body)
// and answers 200, or 401 with a Digest challenge to a Basic request.
class TeteCapture {
public:
    // Port 0 lets the system pick a free port, read back before the thread starts, so several
    // heads can run side by side in one test.
    explicit TeteCapture(bool Defi = false) : defi_(Defi) {
        EXPECT_TRUE(ecoute_.Listen(0, "127.0.0.1"));
        port_ = ecoute_.LocalPort();
        th_ = std::thread([this] { Boucle(); });
    }
    // Stop must come before join: Boucle leaves only once the listener reports Stopped, and the
    // thread uses the members until then.
    ~TeteCapture() {
        ecoute_.Stop();
        th_.join();
    }
    int Port() const { return port_; }
    // Returns a copy taken under the lock, so a test can index it while the thread goes on
    // appending.
    std::vector<std::string> Requetes() {
        std::lock_guard<std::mutex> g(m_);
        return r_;
    }
    // Waits for at least n requests, not exactly n. The tests therefore check the exact count
    // themselves afterwards.
    bool Attend(size_t n) {
        return testsupport::WaitUntil([&] { return Requetes().size() >= n; }, 10000);
    }

private:
    // Serves one connection at a time and one request per connection, so r_ keeps the order in
    // which connections were accepted.
    void Boucle() {
        while (!ecoute_.Stopped()) {
            auto c = ecoute_.Accept(60000);
            // No connection: go back and test Stopped again, which is how the thread ends after
            // the destructor's Stop.
            if (!c) continue;
            std::string t;
            char b[2048];
            size_t fin;
            // The head may arrive in several reads. fin ends as the offset of the blank line, or
            // stays npos if the peer closes or the read fails first.
            while ((fin = t.find("\r\n\r\n")) == std::string::npos) {
                const int n = c->ReadWithTimeout(b, sizeof b, 5000);
                if (n <= 0) break;
                t.append(b, n);
            }
            if (fin == std::string::npos) continue;
            size_t corps = 0;
            const size_t cl = t.find("Content-Length: ");
            // 16 is the length of "Content-Length: ". The cl < fin test ignores the same words
            // inside a body; without the header the body length is 0.
            if (cl != std::string::npos && cl < fin) corps = std::strtoul(t.c_str() + cl + 16, nullptr, 10);
            // The 4 is the blank line itself: with fin at 60 and a body of 10, reading goes on
            // until 74 bytes are held. A body cut short is still recorded as far as it came.
            while (t.size() < fin + 4 + corps) {
                const int n = c->ReadWithTimeout(b, sizeof b, 5000);
                if (n <= 0) break;
                t.append(b, n);
            }
            {
                // Recorded before the answer is written, so a client that has its answer can
                // already be found in Requetes. The lock is released before the network write.
                std::lock_guard<std::mutex> g(m_);
                r_.push_back(t);
            }
            // Only a Basic request is challenged; the Digest retry falls through to the 200. Both
            // are recorded, so a challenged command counts as two requests.
            if (defi_ && t.find("Authorization: Basic") != std::string::npos) {
                c->WriteAll("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"abc\", "
                            "qop=\"auth\"\r\nContent-Length: 0\r\n\r\n");
            } else {
                c->WriteAll("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
            }
        }
    }
    bool defi_;
    plat::TcpListener ecoute_;
    int port_ = 0;
    std::mutex m_;
    std::vector<std::string> r_;
    std::thread th_;
};

// The request line of a captured request.
std::string Ligne(const std::string& r) { return r.substr(0, r.find("\r\n")); }

// Members are destroyed in reverse order: flux goes first, while the head, the folder and the
// clock it may use still exist.
class DispatchPtz : public ::testing::Test {
protected:
    void SetUp() override {
        FixeDossierProgramme(dir.Path().c_str());
        ConfigCamera config;
        std::memset(&config, 0, sizeof config);
        config.IndiceCamera = 3;
        config.Canal = 1;
        config.RoleFlux = 1;
        config.Codec = 1;
        plat::CopyText(config.NomHote, "127.0.0.1");
        plat::CopyText(config.DossierCamera, dir / "cam");
        // The tests call TraiteCommandePTZ themselves, so each call is one step of the dispatcher,
        // taken at a known moment of the fake clock.
        flux = std::make_unique<TH_RecupVideo>(true, 4, config);
        plat::CopyText(flux->Utilisateur, "admin");
        plat::CopyText(flux->MotDePasse, "secret");
        plat::CopyText(flux->AdresseIP, "127.0.0.1");
        flux->PortHttp = tete.Port();
        flux->TypePtz = 1;
    }
    // Sets the numbers first and raises the request last. PtzX and PtzY are shared with the move
    // request, so a centring overwrites the numbers of a move still pending.
    void Centre(int32_t x, int32_t y, int32_t l, int32_t h) {
        flux->PtzX = x;
        flux->PtzY = y;
        flux->PtzLargeur = l;
        flux->PtzHauteur = h;
        flux->DemandeCentrage = 1;
    }
    // numero counts from 1 but NumeroPreset from 0: Preset(2, 0) stores 1 and the head receives
    // preset 2. duree is in seconds, 10 being due after 10000 ms of the clock.
    void Preset(int32_t numero, int32_t duree) {
        flux->NumeroPreset = numero - 1;
        flux->DureePreset = duree;
        flux->DemandeAllerPreset = 1;
    }
    testsupport::FakeClock horloge;
    TempDir dir;
    TeteCapture tete;
    std::unique_ptr<TH_RecupVideo> flux;
};

} // namespace

// Four requests are raised before the first call, and four calls give three commands: move, zoom,
// preset. Centre replaces 3,4 by 100,50, which is why the move carries those numbers.
TEST_F(DispatchPtz, PendingRequestsGoOneACallInPriorityOrder) {
    flux->PtzX = 3;
    flux->PtzY = 4;
    flux->DemandeDeplacement = 1;
    Centre(100, 50, 640, 480);
    flux->DemandeZoomPlus = 1;
    Preset(2, 0);
    for (int i = 0; i < 4; ++i) flux->TraiteCommandePTZ();
    ASSERT_TRUE(tete.Attend(3));
    const auto r = tete.Requetes();
    ASSERT_EQ(r.size(), 3u);
    // The move and the centring are both taken; the move goes, with the
    // centring's numbers.
    EXPECT_EQ(Ligne(r[0]), "GET /axis-cgi/com/ptz.cgi?camera=1&continuouspantiltmove=100,50 HTTP/1.0");
    EXPECT_EQ(Ligne(r[1]), "GET /axis-cgi/com/ptz.cgi?camera=1&rzoom=100 HTTP/1.0");
    EXPECT_EQ(Ligne(r[2]), "GET /axis-cgi/com/ptz.cgi?camera=1&gotoserverpresetno=2 HTTP/1.0");
    // The flags are raised to 1, so a zero sum shows that none of the three is still pending.
    EXPECT_EQ(flux->DemandeDeplacement.load() + flux->DemandeCentrage.load() + flux->DemandeAllerPreset.load(), 0);
    EXPECT_EQ(flux->PtzManuel.load(), 1);
    EXPECT_EQ(flux->PtzBouge.load(), 1);
}

TEST_F(DispatchPtz, ACentringIsStoppedOneCallLaterAndNeedsAPictureSize) {
    flux->TypePtz = 12;
    // 240 is the middle of a height of 480 while 630 is close to the edge of a width of 640, so
    // the point is off centre on one axis only and a single move command is expected.
    Centre(630, 240, 640, 480);
    flux->TraiteCommandePTZ();
    flux->TraiteCommandePTZ();
    flux->TraiteCommandePTZ(); // nothing left
    // With a width of 0 the request is consumed without a command, so it does not stay pending for
    // later calls.
    Centre(630, 240, 0, 480);
    flux->TraiteCommandePTZ();
    EXPECT_EQ(flux->DemandeCentrage.load(), 0);
    flux->DemandeStopPtz = 1; // a marker that the centring without width sent nothing
    flux->TraiteCommandePTZ();
    ASSERT_TRUE(tete.Attend(3));
    const auto r = tete.Requetes();
    // Three entries: the move, its automatic stop and the marker. A command from the centring
    // without width would have come before the marker and made four.
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(Ligne(r[0]), "GET /decoder_control.cgi?command=4 HTTP/1.0");
    EXPECT_EQ(Ligne(r[1]), "GET /decoder_control.cgi?command=5 HTTP/1.0");
    EXPECT_EQ(Ligne(r[2]), "GET /decoder_control.cgi?command=5 HTTP/1.0");
}

TEST_F(DispatchPtz, ATimedPresetReturnsToPresetOneUnlessAnOperatorActs) {
    Preset(3, 10);
    flux->TraiteCommandePTZ();
    // 9 of the 10 seconds have passed here, so nothing is due; the next 1000 ms reach the limit
    // exactly and the return goes out.
    horloge.AdvanceMs(9000);
    flux->TraiteCommandePTZ(); // still on preset 3
    horloge.AdvanceMs(1000);
    flux->TraiteCommandePTZ();
    ASSERT_TRUE(tete.Attend(2));
    // Again, with an operator's zoom in the dwell: no return.
    Preset(3, 10);
    flux->TraiteCommandePTZ();
    flux->DemandeZoomPlusContinu = 1;
    flux->TraiteCommandePTZ();
    // Twice the dwell, so a return still armed would certainly be due at the next call. It would
    // then take the place of the marker at r[4].
    horloge.AdvanceMs(20000);
    flux->TraiteCommandePTZ();
    flux->DemandeStopPtz = 1; // a marker after the last call
    flux->TraiteCommandePTZ();
    ASSERT_TRUE(tete.Attend(5));
    const auto r = tete.Requetes();
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(Ligne(r[0]), "GET /axis-cgi/com/ptz.cgi?camera=1&gotoserverpresetno=3 HTTP/1.0");
    EXPECT_EQ(Ligne(r[1]), "GET /axis-cgi/com/ptz.cgi?camera=1&gotoserverpresetno=1 HTTP/1.0");
    EXPECT_EQ(Ligne(r[2]), "GET /axis-cgi/com/ptz.cgi?camera=1&gotoserverpresetno=3 HTTP/1.0");
    EXPECT_EQ(Ligne(r[3]), "GET /axis-cgi/com/ptz.cgi?camera=1&continuouszoommove=1 HTTP/1.0");
    EXPECT_EQ(Ligne(r[4]), "GET /axis-cgi/com/ptz.cgi?camera=1&continuouspantiltmove=0,0 HTTP/1.0");
}

// Two heads record separately: the preset must reach both, each in its own command format, while
// the zoom must reach the camera alone.
TEST_F(DispatchPtz, SecondControllerGetsMovesAndPresetsAndTheCameraTheEcho) {
    TeteCapture second;
    flux->TypePtz = 13;
    flux->PtzSecondaire = 1;
    flux->PtzActif = 1;
    plat::CopyText(flux->AdressePtzSecondaire, "127.0.0.1");
    flux->PortPtzSecondaire = second.Port();
    plat::CopyText(flux->UserPtzSecondaire, "op");
    plat::CopyText(flux->MdpPtzSecondaire, "pw");
    Preset(2, 0);
    flux->TraiteCommandePTZ();
    flux->DemandeZoomMoins = 1; // zoom always goes to the camera itself
    flux->TraiteCommandePTZ();
    ASSERT_TRUE(second.Attend(1));
    ASSERT_TRUE(tete.Attend(2));
    const auto s = second.Requetes();
    ASSERT_EQ(s.size(), 1u);
    // Compared whole, not by its first line, so the check also covers the second controller's own
    // credentials and the absence of other headers or a body.
    EXPECT_EQ(s[0], "GET /axis-cgi/com/ptz.cgi?camera=1&gotoserverpresetno=2 HTTP/1.0\r\n"
                    "Authorization: Basic b3A6cHc=\r\n\r\n");
    const auto r = tete.Requetes();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(Ligne(r[0]), "PUT /PTZCtrl/channels/1/presets/2/goto HTTP/1.0");
    EXPECT_EQ(Ligne(r[1]), "PUT /PTZCtrl/channels/1/continuous HTTP/1.1");
    // The zoom value travels in the body, which Boucle has captured by following Content-Length.
    EXPECT_NE(r[1].find("<zoom>-50</zoom>"), std::string::npos);
}

TEST_F(DispatchPtz, StoringOnThePz7121DeletesWaitsThenStores) {
    flux->TypePtz = 15;
    // Set directly, without the Preset helper, so it counts from 0: 3 appears as preset4 in both
    // bodies.
    flux->NumeroPreset = 3;
    flux->DemandeMemoPreset = 1;
    // Taken before the call, so that only sleep added by the store itself counts towards the 2000
    // ms checked at the end.
    const int64_t avant = horloge.SleptMs();
    flux->TraiteCommandePTZ();
    ASSERT_TRUE(tete.Attend(2));
    const auto r = tete.Requetes();
    ASSERT_EQ(r.size(), 2u);
    // The leading blank line pins the text to the start of the body; a match elsewhere in the
    // request would not do.
    EXPECT_NE(r[0].find("\r\n\r\ndelpos=preset4&delpos=preset4"), std::string::npos);
    EXPECT_NE(r[1].find("\r\n\r\naddpos=preset4&addpos=preset4"), std::string::npos);
    EXPECT_GE(horloge.SleptMs() - avant, 2000);
}

TEST_F(DispatchPtz, DigestChallengeIsAnsweredAndKeptForTheNextCommands) {
    TeteCapture dahua(true);
    flux->TypePtz = 25;
    // Sends the commands to the challenging head in place of the fixture's, which stays unused in
    // this test.
    flux->PortHttp = dahua.Port();
    flux->DemandeZoomPlus = 1;
    flux->TraiteCommandePTZ();
    ASSERT_TRUE(dahua.Attend(2));
    // The zoom stop waits 300 ms of the head's clock.
    flux->TraiteCommandePTZ();
    // The call made too early sends nothing and leaves the stop pending; 301 ms then takes the
    // clock just past the 300 ms wait.
    EXPECT_EQ(flux->ArretZoomAttendu.load(), 1);
    horloge.AdvanceMs(301);
    flux->TraiteCommandePTZ();
    ASSERT_TRUE(dahua.Attend(3));
    const auto r = dahua.Requetes();
    ASSERT_EQ(r.size(), 3u);
    const char* chemin = "/cgi-bin/ptz.cgi?action=start&channel=0&code=ZoomTele&arg1=0&arg2=0&arg3=0";
    EXPECT_EQ(Ligne(r[0]), std::string("GET ") + chemin + " HTTP/1.1");
    EXPECT_NE(r[0].find("Authorization: Basic "), std::string::npos);
    EXPECT_EQ(Ligne(r[1]), Ligne(r[0]));
    EXPECT_NE(r[1].find("Host: 127.0.0.1\r\n"), std::string::npos);
    // Realm, nonce and qop are those of the challenge in Boucle, the account that of SetUp. The
    // hashed path includes the query string and must equal the uri field checked below, or a
    // server would refuse the answer.
    const std::string attendue =
        ReponseDigest("admin", "cam", "secret", "abc", "GET", chemin, "auth", NcDigest, CnonceDigest);
    EXPECT_NE(r[1].find("response=\"" + attendue + "\""), std::string::npos) << r[1];
    EXPECT_NE(r[1].find("uri=\"" + std::string(chemin) + "\""), std::string::npos);
    // Once challenged, never Basic again.
    EXPECT_EQ(Ligne(r[2]), "GET /cgi-bin/ptz.cgi?action=stop&channel=0&code=ZoomWide&arg1=0&arg2=0&arg3=0 HTTP/1.1");
    EXPECT_EQ(r[2].find("Basic"), std::string::npos);
    EXPECT_NE(r[2].find("Authorization: Digest "), std::string::npos);
}

TEST_F(DispatchPtz, NothingPendingSendsNothing) {
    for (int i = 0; i < 3; ++i) flux->TraiteCommandePTZ();
    flux->DemandeStopPtz = 1;
    flux->TraiteCommandePTZ();
    ASSERT_TRUE(tete.Attend(1));
    // The stop is the only entry, so the three idle calls before it sent nothing.
    EXPECT_EQ(tete.Requetes().size(), 1u);
    EXPECT_EQ(flux->PtzBouge.load(), 1);
}

// A Dahua head over HTTP behind a real server's Digest: refused once, then
// taken on the Digest retry (same request line), and the zoom stop 300 ms
// later goes with Digest at once.
TEST_F(DispatchPtz, LighttpdTakesTheDigestRetryAndTheZoomStop) {
    // The last argument is the log format, status then request line, which gives entries such as
    // "401 GET ..." to compare below.
    Lighttpd serveur(dir / "lighttpd", "cam", {{"cgi-bin/ptz.cgi", "ok\n"}}, "%s %r");
    ASSERT_TRUE(serveur.Prete()) << "lighttpd is needed";
    flux->TypePtz = 25;
    flux->PortHttp = serveur.Port();
    // Replaces the password from SetUp; the 200 on the retry depends on this one matching the
    // server's account.
    plat::CopyText(flux->MotDePasse, "Bonjour42");
    flux->DemandeZoomPlus = 1;
    flux->TraiteCommandePTZ();
    horloge.AdvanceMs(301);
    flux->TraiteCommandePTZ();
    const auto lignes = serveur.Arrete();
    const std::string depart = "GET /cgi-bin/ptz.cgi?action=start&channel=0&code=ZoomTele&arg1=0&arg2=0&arg3=0 HTTP/1.1";
    // Two entries for the zoom, refused then accepted, and one for the stop: a second 401 would
    // show that the challenge had not been kept.
    ASSERT_EQ(lignes.size(), 3u);
    EXPECT_EQ(lignes[0], "401 " + depart);
    EXPECT_EQ(lignes[1], "200 " + depart);
    EXPECT_EQ(lignes[2], "200 GET /cgi-bin/ptz.cgi?action=stop&channel=0&code=ZoomWide&arg1=0&arg2=0&arg3=0 HTTP/1.1");
}
