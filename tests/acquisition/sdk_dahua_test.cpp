// The camera SDK login of Dahua PTZ heads on the camera's HTTP interface
// (port 80: a network namespace of the test's own), and its PTZ orders.
#include "../core/EspaceReseau.h"
#include "CLIENT.h"
#include "CameraRtspTest.h"
#include "FakeClock.h"
#include "LectureFaite.h"
#include "ServeurSessions.h"
#include "U_Digest.h"
#include "U_SdkDahua.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using testsupport::TempDir;

namespace {

// The head's HTTP side: Digest (realm "cam", qop auth), each request checked
// against the password, the paths of those let in kept in order.
class TeteHttp {
public:
    explicit TeteHttp(std::string motDePasse) : motDePasse_(std::move(motDePasse)) {
        pret = ecoute_.Listen(80, "127.0.0.1");
        t_ = std::thread([this] {
            while (!ecoute_.Stopped()) {
                auto c = ecoute_.Accept(200);
                if (c) Sert(*c);
            }
        });
    }
    ~TeteHttp() {
        ecoute_.Stop();
        t_.join();
    }
    std::vector<std::string> Admis() {
        std::lock_guard<std::mutex> l(m_);
        return admis_;
    }
    bool pret = false;

private:
    void Sert(plat::TcpConnection& c) {
        std::string r;
        char b;
        while (r.find("\r\n\r\n") == std::string::npos)
            if (c.ReadWithTimeout(&b, 1, 5000) != 1) return;
            else r.push_back(b);
        const std::string uri = r.substr(4, r.find(' ', 4) - 4);
        const std::string attendu = "response=\"" +
                                    ReponseDigest("admin", "cam", motDePasse_, "4f2a", "GET", uri, "auth", NcDigest,
                                                  "0a4f113b") +
                                    "\"";
        if (r.find("Authorization: Digest ") != std::string::npos && r.find(attendu) != std::string::npos) {
            {
                std::lock_guard<std::mutex> l(m_);
                admis_.push_back(uri);
            }
            c.WriteAll(std::string("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nOK\r\n"));
        } else {
            c.WriteAll(std::string("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"cam\", "
                                   "nonce=\"4f2a\", qop=\"auth\"\r\nContent-Length: 0\r\n\r\n"));
        }
    }
    std::string motDePasse_;
    plat::TcpListener ecoute_;
    std::mutex m_;
    std::vector<std::string> admis_;
    std::thread t_;
};

// Between the reader and the camera: each connection is cut once video has
// passed through it, so that the reader connects again and again.
//
// A reader whose camera closed connects again only after 10 s of silence on
// its clock, which here moves only with its own pauses: 100 turns of 100 ms,
// which a loaded machine stretches into tens of seconds of real time. Once
// the reader took the cut connection's last bytes and turned after them,
// the silence is passed on its clock at once.
class Coupeur {
public:
    Coupeur(int portCamera, testsupport::FakeClock& horloge) : portCamera_(portCamera), horloge_(horloge) {}
    int Port() const { return serveur_.Port(); }
    // Connections cut after their video.
    std::atomic<int> coupees{0};

private:
    void Relaie(plat::TcpConnection& lecteur) {
        plat::TcpConnection camera;
        if (!camera.Connect("127.0.0.1", portCamera_, 5000)) return;
        const int fds[2] = {lecteur.Fd(), camera.Fd()};
        char b[16384];
        size_t video = 0; // bytes from the first interleaved packet on
        while (!serveur_.Fini() && video < 4096) {
            bool prets[2] = {false, false};
            if (plat::WaitReadable(fds, prets, 2, 200) <= 0) continue;
            if (prets[0]) {
                const int n = lecteur.Read(b, sizeof b);
                if (n <= 0 || !camera.WriteAll(b, static_cast<size_t>(n), 5000)) return;
            }
            if (prets[1]) {
                const int n = camera.Read(b, sizeof b);
                if (n <= 0 || !lecteur.WriteAll(b, static_cast<size_t>(n), 5000)) return;
                const std::string_view lu(b, static_cast<size_t>(n));
                if (video > 0) video += lu.size();
                else if (const size_t dollar = lu.find('$'); dollar != std::string_view::npos)
                    video = lu.size() - dollar;
            }
        }
        if (video < 4096) return;
        // Every byte passed on is in the reader's hands before the cut: bytes
        // it read after the clock moved would start its silence again.
        const int bout = testsupport::BoutLecteur(Port(), lecteur.PeerPort());
        testsupport::WaitUntil([&] { return serveur_.Fini() || testsupport::LectureFaite(lecteur.Fd(), bout); },
                               60000);
        lecteur.Close();
        camera.Close();
        ++coupees;
        // A pause begun after that read comes after the reader noted the
        // time of its last video.
        const int64_t dormi = horloge_.SleptMs();
        testsupport::WaitUntil([&] { return serveur_.Fini() || horloge_.SleptMs() > dormi; }, 60000);
        if (!serveur_.Fini()) horloge_.AdvanceMs(SilenceMs);
    }
    // Past the reader's 10 s of silence, counted in whole seconds.
    static constexpr int64_t SilenceMs = 11000;
    int portCamera_;
    testsupport::FakeClock& horloge_;
    testsupport::ServeurSessions serveur_{[this](plat::TcpConnection& c) { Relaie(c); }};
};

class SdkDahua : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
        ASSERT_TRUE(InstalleFlux(dir.Path(), {{"Dahua", "dahua.txt", "#H264:H264_DAHUA\n#PTZ:PTZ_DAHUA\n#CMD_RTSP/live.sdp\n"}}));
    }
    std::unique_ptr<TH_RecupVideo> Flux(const char* motDePasse) {
        auto s = std::make_unique<TH_RecupVideo>(true, 3, ConfigEssai("Dome", 3, 2, motDePasse));
        s->PtzActif = 1;
        s->TypePtz = PtzDahua;
        return s;
    }
    std::string Journal() const {
        return plat::Cp1252ToUtf8(plat::ReadWholeFile(std::string(DossierDonnees) + "/historique.txt").value_or(""));
    }
    TempDir dir;
    testsupport::FakeClock horloge;
};

} // namespace

TEST_F(SdkDahua, TenConnectionsOfAHeadLogInOnceAndItsOrdersCarryDigest) {
    TeteHttp tete("Bonjour42");
    ASSERT_TRUE(tete.pret);
    auto s = Flux("Bonjour42");
    int32_t premier = 0;
    for (int i = 0; i < 10; ++i) {
        LoginSdkDahua(*s);
        if (i == 0) premier = s->LoginDahua;
        EXPECT_EQ(s->LoginDahua, premier);
    }
    EXPECT_NE(premier, 0);
    EXPECT_EQ(tete.Admis(), std::vector<std::string>{"/cgi-bin/magicBox.cgi?action=getDeviceType"});
    EXPECT_EQ(Journal().find("PTZ"), std::string::npos) << Journal();

    struct Cas {
        int32_t commande, pas, arret;
        const char* uri;
    };
    for (const Cas& c : {Cas{0, 4, 0, "/cgi-bin/ptz.cgi?action=start&channel=1&code=Up&arg1=0&arg2=4&arg3=0"},
                         Cas{5, 4, 1, "/cgi-bin/ptz.cgi?action=stop&channel=1&code=ZoomWide&arg1=0&arg2=4&arg3=0"},
                         Cas{10, 7, 0, "/cgi-bin/ptz.cgi?action=start&channel=1&code=GotoPreset&arg1=0&arg2=7&arg3=0"},
                         Cas{11, 7, 0, "/cgi-bin/ptz.cgi?action=start&channel=1&code=SetPreset&arg1=0&arg2=7&arg3=0"}}) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(CLIENT_PTZControl(premier, 0, c.commande, c.pas, c.arret), 1);
        EXPECT_EQ(tete.Admis().back(), c.uri);
    }
    // An order the SDK has no request for, or without a login, sends nothing.
    const size_t avant = tete.Admis().size();
    EXPECT_EQ(CLIENT_PTZControl(premier, 0, 7, 1, 0), 0);
    EXPECT_EQ(CLIENT_PTZControl(0, 0, 0, 1, 0), 0);
    EXPECT_EQ(tete.Admis().size(), avant);
}

// The head's video through the reader thread, cut ten times: every new
// connection streams again, and the head's SDK side saw one login.
TEST_F(SdkDahua, TenVideoReconnectionsOfTheReaderLogInOnce) {
    // A password of its own: the handles the process already holds are not this head's.
    TeteHttp tete("Ouvre55");
    ASSERT_TRUE(tete.pret);
    const int portCamera = PortLibre();
    Camera camera(portCamera, {"--codec", "h264"}, dir / "requetes.log");
    ASSERT_TRUE(camera.Prete()) << "GStreamer RTSP server (python3-gi, gir1.2-gst-rtsp-server-1.0) is needed";
    Coupeur coupeur(portCamera, horloge);
    auto s = Flux("Ouvre55");
    s->PortRtsp = coupeur.Port();
    s->EnregForce = 1;
    {
        Vidange vidange(*s);
        s->Start();
        // Eleven connections and their dialogues of a reader the machine may
        // hold back: the bound only ends a test that hangs.
        EXPECT_TRUE(testsupport::WaitUntil([&] { return coupeur.coupees.load() >= 11; }, 120000))
            << coupeur.coupees.load();
        s->Terminate();
        EXPECT_TRUE(s->WaitFor(8000));
    }
    EXPECT_NE(s->LoginDahua, 0);
    EXPECT_EQ(tete.Admis(), std::vector<std::string>{"/cgi-bin/magicBox.cgi?action=getDeviceType"});
    EXPECT_EQ(Journal().find("PTZ"), std::string::npos) << Journal();
}

TEST_F(SdkDahua, AWrongPasswordIsJournalledWithoutIt) {
    TeteHttp tete("Bonjour42");
    ASSERT_TRUE(tete.pret);
    auto s = Flux("Secret!77");
    LoginSdkDahua(*s);
    EXPECT_EQ(s->LoginDahua, 0);
    EXPECT_TRUE(tete.Admis().empty());
    const std::string journal = Journal();
    EXPECT_NE(journal.find("PTZ"), std::string::npos) << journal;
    EXPECT_NE(journal.find("Problème Login"), std::string::npos) << journal;
    EXPECT_EQ(journal.find("Secret"), std::string::npos) << journal;
}

TEST_F(SdkDahua, TheSdkFamilyCallsTheHeadForEveryCommandType) {
    TeteHttp tete("Bonjour42");
    ASSERT_TRUE(tete.pret);
    auto s = Flux("Bonjour42");
    LoginSdkDahua(*s);
    ASSERT_NE(s->LoginDahua, 0);
    const size_t avant = tete.Admis().size();
    // Each type once, in an order where every stop has something to stop: a
    // stop ends the last SDK command (and the second one of a diagonal).
    struct Cas {
        uint32_t type;
        int32_t x, y, l, h, p;
    };
    for (const Cas& c : {Cas{0, 10, 10, 640, 480, 0}, Cas{1, -5, -5, 640, 480, 0}, Cas{7, 0, 0, 0, 0, 0},
                         Cas{3, 0, 0, 0, 0, 0}, Cas{8, 0, 0, 0, 0, 0}, Cas{4, 0, 0, 0, 0, 0}, Cas{2, 0, 0, 0, 0, 0},
                         Cas{5, 0, 0, 0, 0, 3}, Cas{6, 0, 0, 0, 0, 3}, Cas{9, 0, 0, 0, 0, 0}, Cas{10, 0, 0, 0, 0, 3}}) {
        char sortie[TH_RecupVideo::TailleCommandePtz];
        int32_t lg = -1;
        s->ConstruitCommandePTZ(0, c.type, c.x, c.y, c.l, c.h, c.p, sortie, lg);
        EXPECT_EQ(lg, 0) << "type " << c.type;
    }
    std::vector<std::string> admis = tete.Admis();
    admis.erase(admis.begin(), admis.begin() + static_cast<std::ptrdiff_t>(avant));
    auto ordre = [](const char* action, const char* code, int pas) {
        return std::string("/cgi-bin/ptz.cgi?action=") + action + "&channel=1&code=" + code + "&arg1=0&arg2=" +
               std::to_string(pas) + "&arg3=0";
    };
    EXPECT_EQ(admis, (std::vector<std::string>{
                         ordre("start", "Left", 1),                               // 0: a pan only, slow near the centre
                         ordre("start", "Left", 1), ordre("start", "Down", 1),    // 1: two calls for a diagonal
                         ordre("stop", "Left", 1), ordre("stop", "Down", 1),      // 7
                         ordre("start", "ZoomTele", 1), ordre("stop", "ZoomTele", 1), // 3, 8
                         ordre("start", "ZoomWide", 1), ordre("stop", "ZoomWide", 1), // 4, 2
                         ordre("start", "GotoPreset", 3), ordre("start", "SetPreset", 3), // 5, 6; 9 and 10 nothing
                     }));
}
