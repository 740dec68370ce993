// The maker's own MJPEG cameras read through the CGI reader library: the
// 16 connection slots, faults 3, 4 and 6, and the slot freed on every way out.
#include "CameraRtspTest.h"
#include "FakeClock.h"
#include "Puits.h"
#include "ServeurSessions.h"
#include "U_PlacesCgi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <thread>

using testsupport::TempDir;

namespace {

// An MJPEG camera behind Basic: each connection gets the head, then a part
// every 100 ms, for as long as it stays open (or Images parts, then silence).
class CameraMjpeg {
public:
    explicit CameraMjpeg(int images = 1'000'000) : images_(images) {}
    int Port() const { return serveur_.Port(); }
    std::atomic<int>& connexions = serveur_.connexions;
    std::atomic<int> ouvertes{0}, refusees{0};

private:
    bool Fini() const { return serveur_.Fini(); }
    void Sert(plat::TcpConnection& c) {
        std::string requete;
        char b;
        while (requete.find("\r\n\r\n") == std::string::npos && !Fini())
            if (c.ReadWithTimeout(&b, 1, 200) == 1) requete.push_back(b);
        if (requete.find("GET /mjpg/video.mjpg HTTP/1.1\r\n") != 0 ||
            requete.find("Authorization: Basic YWRtaW46Qm9uam91cjQy\r\n") == std::string::npos) {
            ++refusees;
            c.WriteAll(std::string("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"));
            return;
        }
        ++ouvertes;
        c.WriteAll(std::string("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=img\r\n\r\n"));
        const std::string image = "\xFF\xD8\xFF\xE0" + std::string(300, 'k') + "\xFF\xD9";
        for (int n = 0; !Fini(); ++n) {
            if (n < images_ &&
                !c.WriteAll("--img\r\nContent-Type: image/jpeg\r\nContent-Length: 306\r\n\r\n" + image + "\r\n", 1000))
                break;
            // A reader that closed is seen here.
            if (c.WaitData(100) == 1 && c.Read(&b, 1) <= 0) break;
        }
        --ouvertes;
    }
    int images_;
    testsupport::ServeurSessions serveur_{[this](plat::TcpConnection& c) { Sert(c); }};
};

class CgiConstructeur : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(InstalleFlux(dir.Path(), {{"Qor", "qor.txt", "#MJPEG:QOR\n#CGI_MJPEG:/mjpg/video.mjpg\n"}}));
    }
    void TearDown() override {
        ArretDemande = 0;
        AdresseAlarmes[0] = 0;
    }
    std::unique_ptr<TH_RecupVideo> Flux(int32_t indice, int port, const char* motDePasse = "Bonjour42") {
        ConfigCamera c = ConfigEssai("Quai", indice, 1, motDePasse);
        c.PortHttp = port;
        auto s = std::make_unique<TH_RecupVideo>(true, indice, c);
        s->EnregForce = 1;
        return s;
    }
    // What the frame store holds, read as the distributor does: under the camera lock.
    static int32_t Recu(TH_RecupVideo& s) {
        PriseVerrouCamera verrou(s.IndiceCamera);
        return verrou.Tenu() ? s.LgRecu : -1;
    }
    static void Arrete(TH_RecupVideo& s) {
        s.Terminate();
        EXPECT_TRUE(s.WaitFor(8000));
    }
    // Every slot is free again: all sixteen can be taken.
    static bool PlacesToutesLibres() {
        int prises[NbPlacesCgi];
        bool toutes = true;
        for (int& p : prises) toutes = (p = PrendPlaceCgi()) >= 0 && toutes;
        for (int p : prises) LiberePlaceCgi(p);
        return toutes;
    }
    static std::string Journal() {
        return plat::Cp1252ToUtf8(plat::ReadWholeFile(std::string(DossierDonnees) + "/historique.txt").value_or(""));
    }
    TempDir dir;
};

} // namespace

TEST_F(CgiConstructeur, SixteenStreamsReadAndTheSeventeenthWaitsWithFaultThreeUntilASlotFrees) {
    CameraMjpeg camera;
    std::vector<std::unique_ptr<TH_RecupVideo>> flux;
    for (int i = 0; i < 17; ++i) flux.push_back(Flux(i, camera.Port()));
    for (int i = 0; i < 16; ++i) flux[static_cast<size_t>(i)]->Start();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return camera.ouvertes.load() == 16; }, 20000));
    TH_RecupVideo& dernier = *flux[16];
    dernier.Start();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dernier.CodeDefaut.load() == 3; }, 10000));
    EXPECT_EQ(dernier.CameraEnDefaut.load(), 1);
    EXPECT_EQ(camera.connexions.load(), 16);
    // One stream goes: its slot is the next one's.
    Arrete(*flux[3]);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return camera.connexions.load() == 17; }, 10000));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Recu(dernier) > 0; }, 10000));
    for (auto& f : flux) Arrete(*f);
    EXPECT_TRUE(PlacesToutesLibres());
}

TEST_F(CgiConstructeur, ASilentCameraIsFaultSixAfterElevenSecondsAndIsConnectedAgain) {
    testsupport::FakeClock horloge;
    CameraMjpeg camera(2);
    auto s = Flux(4, camera.Port());
    s->Start();
    // Both parts in (nothing drains the stream here), then silence.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Recu(*s) == 2 * 364; }, 10000));
    horloge.AdvanceMs(10'000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(camera.connexions.load(), 1);
    EXPECT_NE(s->CodeDefaut.load(), 6);
    horloge.AdvanceMs(1'000);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return camera.connexions.load() == 2; }, 10000));
    EXPECT_EQ(s->CodeDefaut.load(), 6);
    Arrete(*s);
    EXPECT_TRUE(PlacesToutesLibres());
}

TEST_F(CgiConstructeur, ARefusedLoginIsFaultFourAndFreesTheSlot) {
    testsupport::FakeClock horloge;
    CameraMjpeg camera;
    auto s = Flux(5, camera.Port(), "faux");
    s->Start();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return camera.refusees.load() >= 2; }, 10000));
    EXPECT_EQ(s->CodeDefaut.load(), 4);
    EXPECT_EQ(s->CameraEnDefaut.load(), 1);
    Arrete(*s);
    EXPECT_TRUE(PlacesToutesLibres());
    const std::string journal =
        plat::ReadWholeFile(std::string(DossierDonnees) + "/historique.txt").value_or("");
    EXPECT_EQ(journal.find("faux"), std::string::npos);
}

// A stream without a slot turns in fault 3 without end: the journal and the
// alarm dispatcher hear of it once, not at every turn, and of its end once.
TEST_F(CgiConstructeur, TheStreamWithoutASlotIsReportedOnceWhileItWaitsAndOnceWhenItReads) {
    testsupport::FakeClock horloge;
    const int port = PortUdpLibre();
    Puits puits("127.0.0.1", port, dir / "alarmes.txt");
    ASSERT_TRUE(puits.Pret("127.0.0.1", port)) << "socat is needed";
    plat::CopyText(AdresseAlarmes, "127.0.0.1");
    PortAlarmes = port;
    CameraMjpeg camera;
    // Sixteen readers hold the slots.
    int prises[NbPlacesCgi];
    for (int& p : prises) ASSERT_GE(p = PrendPlaceCgi(), 0);
    auto s = Flux(16, camera.Port());
    s->Start();
    const std::string defaut = plat::Format("ALARME;DEF;%d;OUI;", s->NumeroCamera);
    // Each turn in fault pauses 500 ms on the test clock, which the faults
    // alone move: past the report's start delay, then twenty turns more.
    ASSERT_TRUE(WaitUntil([&] { return puits.Recu().find(defaut) != std::string::npos; }, 20000)) << puits.Recu();
    const int64_t dormi = horloge.SleptMs();
    ASSERT_TRUE(WaitUntil([&] { return horloge.SleptMs() > dormi + 20 * 500; }, 20000));
    EXPECT_EQ(s->CodeDefaut.load(), 3);
    EXPECT_EQ(camera.connexions.load(), 0);
    EXPECT_EQ(puits.Recu(), defaut);
    EXPECT_EQ(Occurrences(Journal(), "Etat Caméra"), 1u) << Journal();
    EXPECT_NE(Journal().find("Etat Caméra\tE\t\tC\tQuai\ten défaut (1,3,"), std::string::npos) << Journal();

    // A slot frees: the stream reads and, once its minute has pictures,
    // leaves its fault, told once too.
    LiberePlaceCgi(prises[7]);
    prises[7] = -1;
    ASSERT_TRUE(WaitUntil([&] { return Recu(*s) > 0; }, 10000));
    s->AucuneImageMinute = 0;
    const std::string retour = plat::Format("ALARME;DEF;%d;NON;", s->NumeroCamera);
    EXPECT_TRUE(WaitUntil([&] { return puits.Recu() == defaut + retour; }, 10000)) << puits.Recu();
    EXPECT_TRUE(WaitUntil([&] { return Occurrences(Journal(), "Etat Caméra") == 2; }, 10000)) << Journal();
    EXPECT_NE(Journal().find("Etat Caméra\tE\t\tC\tQuai\tretour à la normale"), std::string::npos) << Journal();
    Arrete(*s);
    for (int p : prises) LiberePlaceCgi(p);
    EXPECT_TRUE(PlacesToutesLibres());
}
