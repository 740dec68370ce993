// The RTSP client against GStreamer's RTSP server (tools/rtsp_camera.py):
// what reaches the frame store must decode cleanly, picture for picture.
#include "U_Arret.h"
#include "U_Configuration.h"
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_TH_Distrib.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "CameraRtspTest.h"
#include "TestPaths.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using testsupport::TempDir;

namespace {

using Horloge = std::chrono::steady_clock;


class RtspCamera : public ::testing::Test {
protected:
    void SetUp() override {
        RedemarrageDemande = 0;
        ASSERT_TRUE(InstalleFlux(dir.Path(), {{"Generique", "generique.txt",
                                               "#H264:H264_DAHUA\n#CMD_RTSP/live.sdp\n#CMD_REINIT/GET_PARAMETER\n"},
                                              {"Vivotek", "vivotek.txt", "#MP4:RTSP_VIVOTEK\n"}}));
        config = ConfigEssai("Parking", 6, 2);
        port = PortLibre();
        ASSERT_GT(port, 0);
        config.PortRtsp = port;
        requetes = dir / "requetes.log";
        ASSERT_TRUE(testsupport::OnPath("ffprobe"));
    }
    void TearDown() override { ArretDemande = 0; }

    std::unique_ptr<TH_RecupVideo> Flux() {
        auto s = std::make_unique<TH_RecupVideo>(true, 14, config);
        s->EnregForce = 1; // the stream is needed for the whole test
        return s;
    }
    static void Arrete(TH_RecupVideo& s) {
        s.Terminate();
        EXPECT_TRUE(s.WaitFor(8000));
    }
    std::string Journal() const {
        return plat::Cp1252ToUtf8(plat::ReadWholeFile(std::string(DossierDonnees) + "/historique.txt").value_or(""));
    }
    std::string Requetes() const { return plat::ReadWholeFile(requetes).value_or(""); }

    // Streams for the given time and checks what was stored.
    void JoueEtVerifie(const std::vector<std::string>& options, const std::string& format, int secondes) {
        Camera camera(port, options, requetes);
        ASSERT_TRUE(camera.Prete()) << "GStreamer RTSP server (python3-gi, gir1.2-gst-rtsp-server-1.0) is needed";
        auto s = Flux();
        std::string octets;
        {
            Vidange vidange(*s);
            s->Start();
            ASSERT_TRUE(testsupport::WaitUntil([&] { return vidange.Taille() > 0; }, 15000)) << Requetes();
            std::this_thread::sleep_for(std::chrono::seconds(secondes));
            EXPECT_EQ(s->CameraEnDefaut.load(), 0);
            EXPECT_EQ(s->EtapeRtsp, 6);
            Arrete(*s);
            octets = vidange.Octets();
            if (format == "m4v") octets = SansDerniereImageMpeg4(octets);
        }
        const std::string fichier = dir / ("flux." + format);
        ASSERT_TRUE(plat::ReplaceFileAtomically(fichier, octets));
        const Sonde sonde = SondeFlux(fichier, format);
        EXPECT_EQ(sonde.erreurs, "");
        EXPECT_EQ(sonde.largeur, 320);
        EXPECT_EQ(sonde.hauteur, 240);
        const int images = format == "h264" ? ImagesH264(octets) : ImagesMpeg4(octets);
        EXPECT_GE(images, (secondes - 1) * 10);
        // Every picture stored decodes, and nothing else does.
        EXPECT_EQ(sonde.images, images);
    }

    TempDir dir;
    ConfigCamera config;
    int port = 0;
    std::string requetes;
};

} // namespace

// Long enough for one keep-alive: its answer comes back inside the stream
// and must cost no picture.
TEST_F(RtspCamera, H264PlaysAndEveryStoredPictureDecodes) {
    JoueEtVerifie({"--codec", "h264"}, "h264", 13);
    const std::string r = Requetes();
    EXPECT_NE(r.find("DESCRIBE /live.sdp"), std::string::npos) << r;
    EXPECT_NE(r.find("SETUP /live.sdp/trackID=1"), std::string::npos) << r;
    EXPECT_NE(r.find("PLAY /live.sdp"), std::string::npos) << r;
    EXPECT_NE(r.find("GET_PARAMETER /live.sdp"), std::string::npos) << r;
}

TEST_F(RtspCamera, H264WithBasicAndWithDigest) {
    JoueEtVerifie({"--codec", "h264", "--auth", "basic", "--user", "admin", "--password", "Bonjour42"}, "h264", 3);
    port = PortLibre();
    config.PortRtsp = port;
    JoueEtVerifie({"--codec", "h264", "--auth", "digest", "--user", "admin", "--password", "Bonjour42"}, "h264", 3);
}

TEST_F(RtspCamera, Mpeg4PlaysAndEveryStoredPictureDecodes) {
    config.Codec = 0;
    config.IndexModele = 1;
    JoueEtVerifie({"--codec", "mpeg4"}, "m4v", 4);
}

TEST_F(RtspCamera, WrongCredentialsNeverPlayAndKeepThePasswordOutOfTheJournal) {
    for (const char* mode : {"digest", "basic"}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(plat::ReplaceFileAtomically(std::string(DossierDonnees) + "/historique.txt", ""));
        port = PortLibre();
        config.PortRtsp = port;
        plat::CopyText(config.MotDePasse, "Mauvais77");
        Camera camera(port, {"--codec", "h264", "--auth", mode, "--user", "admin", "--password", "Bonjour42"},
                      requetes);
        ASSERT_TRUE(camera.Prete());
        auto s = Flux();
        Vidange vidange(*s);
        s->Start();
        // The dialogue never reaches playing: fault 17 after its 5 s guard.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return s->CodeDefaut.load() == 17; }, 12000));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return Journal().find("Etat Caméra") != std::string::npos; }, 5000));
        EXPECT_EQ(s->CameraEnDefaut.load(), 1);
        EXPECT_EQ(vidange.Taille(), 0u);
        Arrete(*s);
        const std::string j = Journal();
        EXPECT_NE(j.find("Parking"), std::string::npos) << j;
        EXPECT_EQ(j.find("Mauvais77"), std::string::npos) << j;
        EXPECT_EQ(Requetes().find("PLAY"), std::string::npos);
    }
}

namespace {

// Fault codes of the stream as they change, with when.
class Releve {
public:
    explicit Releve(TH_RecupVideo& s) : s_(s), debut_(Horloge::now()), t_([this] { Boucle(); }) {}
    ~Releve() {
        fin_ = true;
        t_.join();
    }
    // Seconds from the start to the first time the code was seen, -1 never.
    double Premier(int32_t code, double apres = 0) {
        std::lock_guard<std::mutex> l(m_);
        for (auto& [c, t] : vus_)
            if (c == code && t >= apres) return t;
        return -1;
    }
    double Maintenant() const { return std::chrono::duration<double>(Horloge::now() - debut_).count(); }

private:
    void Boucle() {
        int32_t dernier = -1;
        while (!fin_) {
            int32_t c = s_.CodeDefaut.load();
            if (c != dernier) {
                std::lock_guard<std::mutex> l(m_);
                vus_.push_back({c, Maintenant()});
                dernier = c;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    TH_RecupVideo& s_;
    Horloge::time_point debut_;
    std::mutex m_;
    std::vector<std::pair<int32_t, double>> vus_;
    std::atomic<bool> fin_{false};
    std::thread t_;
};

} // namespace

// The camera dies while streaming (its connection closes), or stops
// answering with the connection left open: the stream goes in fault with the
// code of each case after its 10 s, and streams again once a camera is back.
TEST_F(RtspCamera, CameraClosedOrSilentMidStreamThenBack) {
    struct Cas {
        const char* option;
        int32_t code;
    };
    for (const Cas& cas : {Cas{"--close-after", 20}, Cas{"--silence-after", 22}}) {
        SCOPED_TRACE(cas.option);
        port = PortLibre();
        config.PortRtsp = port;
        auto camera = std::make_unique<Camera>(port, std::vector<std::string>{"--codec", "h264", cas.option, "2"},
                                               requetes);
        ASSERT_TRUE(camera->Prete());
        auto s = Flux();
        Vidange vidange(*s);
        Releve releve(*s);
        s->Start();
        ASSERT_TRUE(testsupport::WaitUntil([&] { return vidange.Taille() > 0; }, 15000));
        // The last byte arrives about 2 s after PLAY; the fault follows more than 10 s later.
        size_t taille = 0;
        double derniereDonnee = releve.Maintenant();
        while (releve.Premier(cas.code) < 0 && releve.Maintenant() < 40) {
            if (vidange.Taille() != taille) {
                taille = vidange.Taille();
                derniereDonnee = releve.Maintenant();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const double defaut = releve.Premier(cas.code);
        ASSERT_GT(defaut, 0);
        EXPECT_GT(defaut - derniereDonnee, 9.5);
        EXPECT_LT(defaut - derniereDonnee, 12.5);
        EXPECT_EQ(s->CameraEnDefaut.load(), 1);

        // A camera again on the same port: a new session streams.
        camera.reset();
        const size_t avant = vidange.Taille();
        Camera nouvelle(port, {"--codec", "h264"}, requetes);
        ASSERT_TRUE(nouvelle.Prete());
        EXPECT_TRUE(testsupport::WaitUntil([&] { return vidange.Taille() > avant + 1000; }, 20000));
        Arrete(*s);
    }
}

// The configuration is released while the readers stream and run their
// distributors' turns: the distributors go while the readers are only
// asked to stop, and no reader turns after its distributor is gone (the
// sanitizer builds see any use of what went).
TEST_F(RtspCamera, ConfigurationReleasedWhileReadersStreamAndTurn) {
    Camera camera(port, {"--codec", "h264", "--shared", "--fps", "25"}, requetes);
    ASSERT_TRUE(camera.Prete()) << "GStreamer RTSP server (python3-gi, gir1.2-gst-rtsp-server-1.0) is needed";
    constexpr int NbFlux = 4;
    for (int i = 0; i < NbFlux; ++i) {
        ConfigCamera c = config;
        c.IndiceCamera = i;
        TableCameras[i] = new TH_RecupVideo(true, 14 + i, c);
        TableCameras[i]->EnregForce = 1;
        TableDistrib[i] = new TH_Distrib(true, i);
    }
    NbCameras = NbFlux;
    for (int i = 0; i < NbFlux; ++i) {
        TableCameras[i]->Start();
        TableDistrib[i]->Start();
    }
    // Every stream plays, its turn open: its pictures reach the viewers' copy.
    for (int i = 0; i < NbFlux; ++i) {
        TH_RecupVideo& s = *TableCameras[i];
        EXPECT_TRUE(testsupport::WaitUntil([&] {
            return s.EtatTour.load() != TH_RecupVideo::TourFerme && s.CompteurImage.load() >= 25;
        }, 30000)) << i << Requetes();
    }
    LibereConfiguration();
    for (int i = 0; i < NbFlux; ++i) {
        EXPECT_EQ(TableCameras[i], nullptr);
        EXPECT_EQ(TableDistrib[i], nullptr);
    }
    EXPECT_EQ(NbCameras.load(), 0);
}
