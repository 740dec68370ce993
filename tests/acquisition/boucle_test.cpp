#include "U_Arret.h"
#include "U_Configuration.h"
#include "U_Dossiers.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "FakeClock.h"
#include "TestPaths.h"
#include "platform/Files.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using testsupport::TempDir;

namespace {

int32_t Maintenant() { return static_cast<int32_t>(plat::GetClock().EpochSeconds()); }

// The test clocks here move with the stream's own sleeps: a stream that a
// loaded machine holds back takes long in real time to reach a time on
// them. The real-time bound of a wait only ends a test that hangs.
constexpr int BorneMs = 120000;

// Waits (real time) until the condition holds.
bool Attend(const std::function<bool()>& condition, int ms = BorneMs) {
    auto fin = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < fin) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

// A stream whose RTSP reader is a stand-in that keeps the reader contract:
// it either stays silent or delivers small JPEG pictures.
class FluxFactice : public TH_RecupVideo {
public:
    using TH_RecupVideo::LigneLecteur;
    FluxFactice(int32_t numero, const ConfigCamera& c) : TH_RecupVideo(true, numero, c) {}
    ~FluxFactice() override {
        Terminate();
        WaitFor(5000);
    }

    std::atomic<int> connexions{0};
    // Sessions still to run without any data (then the reader delivers).
    std::atomic<int> silencieuses{0};
    std::atomic<int32_t> premiereConnexion{-1};
    std::atomic<int32_t> silenceAuDefaut{-1};
    std::mutex m;
    std::vector<int32_t> reboots; // when each reboot request went out

protected:
    FinLecture LectureRtsp() override {
        if (premiereConnexion.load() < 0) premiereConnexion = Maintenant();
        ++connexions;
        const bool silencieux = silencieuses.load() > 0;
        if (silencieux) --silencieuses;
        static const std::string image = std::string("\xFF\xD8", 2) + std::string(300, 'p') + "\xFF\xD9";
        for (int32_t tour = 1;; ++tour) {
            if (FinDemandee(tour) || FluxInutile()) return FinLecture::Normale;
            SignaleEtat(0);
            if (silencieux) {
                if (SilenceDepasse()) {
                    silenceAuDefaut = Maintenant() - HeureDerniereDonnee.load();
                    SortieDefaut(DefautAttenteVide);
                    return FinLecture::Defaut;
                }
                plat::Sleep(100);
                continue;
            }
            RecoitBloc(reinterpret_cast<const uint8_t*>(image.data()), static_cast<int32_t>(image.size()));
            plat::Sleep(40);
        }
    }
    void EnvoieReboot() override {
        {
            std::lock_guard<std::mutex> l(m);
            reboots.push_back(Maintenant());
        }
        TH_RecupVideo::EnvoieReboot();
    }
};

class AcquisitionLoop : public ::testing::Test {
protected:
    void SetUp() override {
        CreeVerrous();
        ArretDemande = 0;
        RedemarrageDemande = 0;
        RebootCamerasAuDemarrage = 0;
        AdresseAlarmes[0] = 0;
        FixeDossierProgramme(dir.Path().c_str());
        ASSERT_TRUE(plat::MakeTree(DossierDevices));
        ASSERT_TRUE(plat::MakeTree(DossierDonnees));
        ASSERT_TRUE(plat::ReplaceFileAtomically(std::string(DossierDevices) + "/modeles.lst",
                                                "Rtsp;rtsp.txt\nSansLecteur;rien.txt\n"));
        ASSERT_TRUE(plat::ReplaceFileAtomically(std::string(DossierDevices) + "/rtsp.txt",
                                                "#MJPEG:RTSP_NG\n#H264:RTSP_NG\n#CGI_REBOOT:/cgi-bin/reboot.cgi\n"));
        ASSERT_TRUE(plat::ReplaceFileAtomically(std::string(DossierDevices) + "/rien.txt", "#H264:RTSP\n"));
        std::memset(&config, 0, sizeof config);
        plat::CopyText(config.NomCamera, "Entrepot");
        plat::CopyText(config.NomHote, "127.0.0.1");
        plat::CopyText(config.Utilisateur, "admin");
        plat::CopyText(config.MotDePasse, "secret");
        config.IndiceCamera = 2;
        config.RoleFlux = 1;
        config.Codec = 1;
        config.IndexModele = 0;
    }
    void TearDown() override {
        ArretDemande = 0;
        RedemarrageDemande = 0;
        RebootCamerasAuDemarrage = 0;
        AdresseAlarmes[0] = 0;
        PortAlarmes = 6003;
        PortNotification = 6001;
    }
    std::unique_ptr<FluxFactice> Make(int32_t numero = 12) { return std::make_unique<FluxFactice>(numero, config); }
    std::string Journal() const {
        return plat::Cp1252ToUtf8(plat::ReadWholeFile(std::string(DossierDonnees) + "/historique.txt").value_or(""));
    }
    TempDir dir;
    ConfigCamera config;
};

} // namespace

TEST_F(AcquisitionLoop, DispatchByCodecAndModelKind) {
    struct Cas {
        int32_t codec, mjpeg, mp4, h264, ligne;
    };
    const Cas table[] = {
        {1, 16, 0, 0, 1}, {2, 0, 0, 4, 2},  {1, 13, 0, 0, 3},  {0, 0, 12, 0, 4}, {0, 0, 13, 0, 4}, {0, 0, 15, 0, 4},
        {1, 1, 0, 0, 4},  {1, 3, 0, 0, 4},  {1, 14, 0, 0, 4},  {1, 15, 0, 0, 4}, {2, 0, 0, 8, 4},  {1, 2, 0, 0, 5},
        {0, 0, 1, 0, 6},  {0, 0, 11, 0, 6}, {0, 0, 14, 0, 6},  {1, 4, 0, 0, 6},  {1, 12, 0, 0, 6}, {1, 0, 5, 0, 6},
        {2, 0, 0, 2, 6},  {2, 0, 0, 6, 6},  {2, 0, 8, 0, 6},   {1, 9, 0, 0, 7},  {1, 10, 0, 0, 7}, {1, 0, 0, 0, 7},
        {2, 0, 0, 1, 7},  {2, 0, 0, 7, 7},  {3, 1, 1, 1, 7},   {0, 0, 0, 0, 7},
    };
    auto s = Make();
    for (const Cas& c : table) {
        s->Codec = c.codec;
        s->TypeFluxMjpeg = c.mjpeg;
        s->TypeFluxMp4 = c.mp4;
        s->TypeFluxH264 = c.h264;
        EXPECT_EQ(s->LigneLecteur(), c.ligne) << c.codec << "/" << c.mjpeg << "/" << c.mp4 << "/" << c.h264;
    }
}

// Connects while in fault, goes idle once data flow and nobody needs the
// stream, and connects again for each kind of need.
TEST_F(AcquisitionLoop, ConnectsOnlyWhenTheStreamIsNeeded) {
    testsupport::FakeClock horloge;
    plat::UdpSocket visionneuse;
    ASSERT_TRUE(visionneuse.Bind(0, "127.0.0.1"));
    PortNotification = visionneuse.LocalPort();
    auto s = Make();
    s->Start();
    ASSERT_TRUE(Attend([&] { return s->connexions.load() >= 1 && s->FluxInactif.load() == 1; }));
    EXPECT_EQ(s->CameraEnDefaut.load(), 0);
    const int avant = s->connexions.load();
    ASSERT_TRUE(Attend([&] { return Maintenant() > s->HeureDebutAcquisition.load() + 60; }));
    EXPECT_EQ(s->connexions.load(), avant); // nobody needs it: it stays idle
    EXPECT_EQ(s->FluxInactif.load(), 1);

    struct Besoin {
        const char* nom;
        Drapeau& drapeau;
    };
    const Besoin besoins[] = {{"viewer", s->SlotClientLibre[5]}, {"schedule", s->EnregPlanifie},
                              {"forced recording", s->EnregForce}, {"snapshot", s->DemandePhotoJpeg}};
    for (const Besoin& b : besoins) {
        const int n = s->connexions.load();
        const uint8_t repos = &b.drapeau == &s->SlotClientLibre[5] ? 1 : 0;
        b.drapeau = static_cast<uint8_t>(1 - repos);
        if (&b.drapeau == &s->SlotClientLibre[5]) {
            plat::CopyText(s->AdresseSlotClient[0], "127.0.0.1");
            s->IndexSlotClient[5] = 0;
        }
        EXPECT_TRUE(Attend([&] { return s->connexions.load() > n; })) << b.nom;
        if (&b.drapeau == &s->DemandePhotoJpeg) {
            // An RTSP stream drops a pending snapshot as it connects.
            EXPECT_EQ(s->DemandePhotoJpeg.load(), 0);
        } else {
            EXPECT_EQ(s->FluxInactif.load(), 0) << b.nom;
        }
        b.drapeau = repos;
        EXPECT_TRUE(Attend([&] { return s->FluxInactif.load() == 1; })) << b.nom;
    }

    // A recorder restart request gives the viewers one notice only.
    s->SlotClientLibre[5] = 0;
    RedemarrageDemande = 1;
    char tampon[64];
    int n = visionneuse.ReceiveFrom(tampon, sizeof tampon, BorneMs);
    EXPECT_EQ(std::string(tampon, n > 0 ? static_cast<size_t>(n) : 0), "RELOAD;");
    // Thirty seconds later, and a second of the stream's turns after them:
    // the test moves the clock at once, for the stream now reads its camera
    // and would take 750 turns of 40 ms to get there.
    horloge.AdvanceMs(30000);
    const int64_t dormi = horloge.SleptMs();
    ASSERT_TRUE(Attend([&] { return horloge.SleptMs() > dormi + 1000; }));
    EXPECT_EQ(visionneuse.ReceiveFrom(tampon, sizeof tampon, 200), 0);
    EXPECT_EQ(s->RechargeSignalee.load(), 1);
}

TEST_F(AcquisitionLoop, ViewingStreamWaitsTwoSecondsAndUnknownKindNeverConnects) {
    testsupport::FakeClock horloge;
    config.RoleFlux = 2;
    auto s = Make();
    s->Start();
    ASSERT_TRUE(Attend([&] { return s->premiereConnexion.load() >= 0; }));
    EXPECT_GE(s->premiereConnexion.load() - s->HeureDebutAcquisition.load(), 1); // 2 s after the thread began
    EXPECT_GE(s->premiereConnexion.load() - (s->HeureDebutAcquisition.load() - 1), 2);

    config.RoleFlux = 1;
    config.Codec = 2;
    config.IndexModele = 1; // "#H264:RTSP" selects no reader
    auto sans = Make(13);
    sans->Start();
    ASSERT_TRUE(Attend([&] {
        return sans->HeureDebutAcquisition.load() > 0 && Maintenant() > sans->HeureDebutAcquisition.load() + 30;
    }));
    EXPECT_EQ(sans->connexions.load(), 0);
    EXPECT_EQ(sans->CameraEnDefaut.load(), 1);
    EXPECT_EQ(sans->CodeDefaut.load(), TH_RecupVideo::DefautDemarrage);
    EXPECT_EQ(sans->FluxInactif.load(), 0);
}

// Silence of more than 10 s gives code 22 with its datagram and journal
// line; data then clear the fault, with the return to normal reported.
TEST_F(AcquisitionLoop, ReaderFaultIsReportedAndClears) {
    testsupport::FakeClock horloge;
    plat::UdpSocket puits;
    ASSERT_TRUE(puits.Bind(0, "127.0.0.1"));
    plat::CopyText(AdresseAlarmes, "127.0.0.1");
    PortAlarmes = puits.LocalPort();
    auto s = Make(12);
    s->silencieuses = 1;
    s->Start();
    auto recoit = [&](int ms = BorneMs) {
        char tampon[64];
        int n = puits.ReceiveFrom(tampon, sizeof tampon, ms);
        return std::string(tampon, n > 0 ? static_cast<size_t>(n) : 0);
    };
    EXPECT_EQ(recoit(), "ALARME;DEF;12;OUI;"); // nothing came in the first 5 s
    EXPECT_EQ(recoit(), "ALARME;DEF;12;OUI;"); // the reader's silence, reported again
    EXPECT_GT(s->silenceAuDefaut.load(), 10);
    EXPECT_LE(s->silenceAuDefaut.load(), 11);
    EXPECT_EQ(s->CodeDefaut.load(), TH_RecupVideo::DefautAttenteVide);
    EXPECT_EQ(recoit(), "ALARME;DEF;12;NON;"); // the next session brings data
    EXPECT_EQ(s->CameraEnDefaut.load(), 0);
    // The journal line follows its datagram.
    Attend([&] { return Journal().find("retour") != std::string::npos; });
    const std::string journal = Journal();
    const size_t code1 = journal.find("Etat Caméra\tE\t\tC\tEntrepot\ten défaut (1,1,0)");
    const size_t code22 = journal.find("Etat Caméra\tE\t\tC\tEntrepot\ten défaut (1,22,0)");
    const size_t retour = journal.find("Etat Caméra\tE\t\tC\tEntrepot\tretour à la normale");
    ASSERT_NE(code1, std::string::npos) << journal;
    ASSERT_NE(code22, std::string::npos) << journal;
    ASSERT_NE(retour, std::string::npos) << journal;
    EXPECT_LT(code1, code22);
    EXPECT_LT(code22, retour);
}

// A main stream in fault asks its camera to reboot at start (when the
// setting says so) and then at most once per 601 s; the request reaches a
// real HTTP listener.
TEST_F(AcquisitionLoop, RebootRequestsAtStartAndEvery601Seconds) {
    plat::TcpListener camera;
    ASSERT_TRUE(camera.Listen(0, "127.0.0.1"));
    config.PortHttp = camera.LocalPort();
    config.RebootSurDefaut = 1;
    RebootCamerasAuDemarrage = 1;
    std::vector<std::string> requetes;
    std::mutex m;
    std::thread ecoute([&] {
        while (!camera.Stopped()) {
            auto c = camera.Accept(100);
            if (!c) continue;
            std::string recu;
            char tampon[512];
            while (recu.find("\r\n\r\n") == std::string::npos) {
                int n = c->ReadWithTimeout(tampon, sizeof tampon, 2000);
                if (n <= 0) break;
                recu.append(tampon, static_cast<size_t>(n));
            }
            std::lock_guard<std::mutex> l(m);
            requetes.push_back(recu);
        }
    });
    // However the test ends, the listener stops and its thread is joined:
    // a failed assertion fails this test, not the whole program.
    struct FinEcoute {
        plat::TcpListener& camera;
        std::thread& ecoute;
        ~FinEcoute() {
            camera.Stop();
            if (ecoute.joinable()) ecoute.join();
        }
    } finEcoute{camera, ecoute};
    {
        // One stream at a time, so that the clock moves only with its pauses.
        testsupport::FakeClock horloge;
        auto s = Make();
        s->silencieuses = 1000000;
        s->Start();
        ASSERT_TRUE(Attend([&] {
            std::lock_guard<std::mutex> l(s->m);
            return s->reboots.size() >= 3;
        }));
        s->Terminate();
        s->WaitFor(5000);
        std::lock_guard<std::mutex> l(s->m);
        const int32_t debut = s->HeureDebutAcquisition.load();
        EXPECT_LE(s->reboots[0] - debut, 0); // the start request
        for (size_t i = 1; i < s->reboots.size(); ++i) {
            EXPECT_GE(s->reboots[i] - s->reboots[i - 1], 601) << i;
            EXPECT_LE(s->reboots[i] - s->reboots[i - 1], 620) << i;
        }
        EXPECT_EQ(s->CameraEnDefaut.load(), 1);
    }
    {
        // Only a main stream reboots its camera.
        testsupport::FakeClock horloge;
        config.RoleFlux = 2;
        auto vue = Make(14);
        vue->silencieuses = 1000000;
        vue->Start();
        ASSERT_TRUE(Attend([&] {
            return vue->HeureDebutAcquisition.load() > 0 && Maintenant() - vue->HeureDebutAcquisition.load() > 1300;
        }));
        vue->Terminate();
        vue->WaitFor(5000);
        std::lock_guard<std::mutex> l(vue->m);
        EXPECT_TRUE(vue->reboots.empty());
    }
    ASSERT_TRUE(Attend([&] {
        std::lock_guard<std::mutex> l(m);
        return requetes.size() >= 3;
    }));
    camera.Stop();
    ecoute.join();
    for (const auto& r : requetes)
        EXPECT_EQ(r, "GET /cgi-bin/reboot.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic YWRtaW46c2VjcmV0\r\n\r\n");
}

// The stop flag ends an idle stream, a reading stream and a stream in its
// start pause within about 100 ms.
TEST_F(AcquisitionLoop, StopsWithinAboutOneHundredMilliseconds) {
    struct Cas {
        const char* nom;
        int attenteDemarrageMs; // real time before the stop
        bool lisant;
        bool parTerminate;
    };
    const Cas table[] = {
        {"start pause", 0, false, false},
        {"idle", 1200, false, false},
        {"reading", 1200, true, false},
        {"reading, terminate request", 1200, true, true},
    };
    for (const Cas& c : table) {
        ArretDemande = 0;
        auto s = Make();
        s->silencieuses = 1000000;
        if (!c.lisant) s->CameraUtilisable = 0; // nobody can need it
        s->Start();
        if (c.attenteDemarrageMs) {
            ASSERT_TRUE(Attend([&] { return c.lisant ? s->connexions.load() > 0 : s->FluxInactif.load() == 1; }))
                << c.nom;
        }
        auto t0 = std::chrono::steady_clock::now();
        if (c.parTerminate) {
            s->Terminate();
        } else {
            // As the recorder's stop raises it: the flag, then every waiting
            // worker woken.
            ArretDemande = 1;
            plat::WakeAllThreads();
        }
        EXPECT_TRUE(s->WaitFor(2000)) << c.nom;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(ms, 300) << c.nom; // about 100 ms, with room for a loaded machine
        EXPECT_EQ(s->FluxInactif.load(), 1) << c.nom;
    }
    ArretDemande = 0;
}
