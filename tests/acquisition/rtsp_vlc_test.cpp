// H.264 over UDP from a second RTSP server, VLC's video-on-demand server
// (tools/vlc_camera.sh), which plays over UDP only. Each session gets the
// film from its first picture at PLAY, so what the camera sent is known
// picture by picture: the stored stream, decoded, must be the film's own
// pictures from the first on, none missing and none damaged.
//
// Besides the script's drawn film, a film kept in the tree whose sixth
// picture VLC ends with a fragment carrying a single byte of its slice (a
// 15-byte datagram), looped to the length the test wants.
#include "../core/EspaceReseau.h"
#include "CameraRtspTest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using testsupport::TempDir;

namespace {

constexpr int PortVlc = 8554;

// The fingerprints of the decoded pictures of a file, in order.
std::vector<std::string> Empreintes(const std::string& fichier, const std::string& format) {
    std::string sortie;
    testsupport::RunCommand("ffmpeg -v quiet " + (format.empty() ? "" : "-f " + format) + " -i " + fichier +
                                " -map 0:v:0 -f framemd5 - | grep -v '^#' | awk -F, '{print $6}'",
                            &sortie);
    std::vector<std::string> e;
    std::istringstream lignes(sortie);
    for (std::string l; std::getline(lignes, l);)
        if (!l.empty()) e.push_back(l);
    return e;
}

// VLC serving the test film on PortVlc, started by the script the bench
// uses too; the film's path is the last line it writes on its log.
class CameraVlc {
public:
    // film: the film to serve, or empty for the script's own.
    CameraVlc(const std::string& dossier, int delaiSession, const std::string& film)
        : journal_(dossier + "/vlc.log") {
        std::vector<std::string> args = {testsupport::SourceFolder() + "/tools/vlc_camera.sh",
                                         std::to_string(PortVlc), "20", journal_, std::to_string(delaiSession)};
        if (!film.empty()) args.push_back(film);
        p_ = plat::Process::Start("/bin/sh", args);
        if (!p_) return;
        prete_ = testsupport::WaitUntil(
                     [&] {
                         plat::TcpConnection c;
                         return c.Connect("127.0.0.1", PortVlc, 200) || !p_->Running();
                     },
                     120000) &&
                 p_->Running();
    }
    ~CameraVlc() {
        if (p_) {
            p_->Kill();
            p_->WaitFor(5000);
        }
    }
    bool Prete() const { return prete_; }
    std::string Film() const {
        const std::string j = plat::ReadWholeFile(journal_).value_or("");
        const size_t p = j.find("film ");
        return p == std::string::npos ? "" : j.substr(p + 5, j.find('\n', p) - p - 5);
    }
    std::string Journal() const { return plat::ReadWholeFile(journal_).value_or(""); }

private:
    std::string journal_;
    std::unique_ptr<plat::Process> p_;
    bool prete_ = false;
};

int32_t ImagesComptees(TH_RecupVideo& s) {
    PriseVerrouCamera verrou(s.IndiceCamera);
    return s.NbImagesMinute;
}

struct CasVlc {
    const char* nom;
    bool portsLibres; // no RTP base in the record: free ports bound and offered
    // Pictures taken before the stream is stopped (within the film's 20 s)
    // and the seconds VLC keeps a session that sends no request.
    int32_t images;
    int delaiSession;
    // A film of the tree's tests/acquisition/films served looped to 504
    // pictures, or nullptr for the script's film.
    const char* filmBoucle = nullptr;
};

class FluxVlc : public ::testing::TestWithParam<CasVlc> {
protected:
    void SetUp() override {
        // VLC's server listens on every address when it is given a path to
        // serve: a namespace of its own keeps it to this test's loopback.
        ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
        ASSERT_TRUE(testsupport::OnPath("cvlc")) << "VLC (vlc-bin, vlc-plugin-base) is needed";
        ASSERT_TRUE(InstalleFlux(dir.Path(), {{"Dahua", "dahua.txt",
                                               "#H264:H264_DAHUA\n#CMD_RTSP/film\n#CMD_REINIT/GET_PARAMETER\n"
                                               "#TRANSP_RTSP_UDP\n"}}));
        config = ConfigEssai("Quai", 6, 2);
        config.PortRtsp = PortVlc;
        config.PortRtp = GetParam().portsLibres ? 0 : 30000;
    }
    void TearDown() override { ArretDemande = 0; }
    TempDir dir;
    ConfigCamera config;
};

TEST_P(FluxVlc, EveryPictureSentIsStoredAndDecodes) {
    const int32_t voulues = GetParam().images;
    std::string boucle;
    if (GetParam().filmBoucle) {
        // VLC reads the film as nobody when the test runs as root.
        std::error_code ec;
        std::filesystem::permissions(dir.Path(), std::filesystem::perms(0755), ec);
        ASSERT_FALSE(ec) << ec.message();
        boucle = dir / "boucle.mp4";
        ASSERT_EQ(testsupport::RunCommand("ffmpeg -nostdin -v error -y -stream_loop 62 -i " +
                                          testsupport::SourceFolder() + "/tests/acquisition/films/" +
                                          GetParam().filmBoucle + " -c copy " + boucle),
                  0);
    }
    CameraVlc camera(dir.Path(), GetParam().delaiSession, boucle);
    ASSERT_TRUE(camera.Prete()) << camera.Journal();
    const std::vector<std::string> film = Empreintes(camera.Film(), "");
    ASSERT_GE(film.size(), 500u) << camera.Journal();

    auto s = std::make_unique<TH_RecupVideo>(true, 6, config);
    s->EnregForce = 1;
    ASSERT_EQ(s->TransportRtspUdp, 1);
    std::string octets;
    {
        Vidange vidange(*s);
        s->Start();
        ASSERT_TRUE(testsupport::WaitUntil([&] { return ImagesComptees(*s) >= voulues; }, 60000))
            << ImagesComptees(*s) << "\n" << camera.Journal();
        EXPECT_EQ(s->EtapeRtsp, 5); // at PLAY: the pictures came over UDP
        EXPECT_EQ(s->CameraEnDefaut.load(), 0);
        s->Terminate();
        EXPECT_TRUE(s->WaitFor(8000));
        octets = vidange.Octets(); // with what the store still holds
    }
    const int32_t stockees = ImagesH264(octets);
    EXPECT_EQ(ImagesComptees(*s), stockees);
    EXPECT_GE(stockees, voulues);
    const std::string fichier = dir / "flux.h264";
    ASSERT_TRUE(plat::ReplaceFileAtomically(fichier, octets));
    const Sonde sonde = SondeFlux(fichier, "h264");
    EXPECT_EQ(sonde.erreurs, "");
    EXPECT_EQ(sonde.images, stockees);
    // The film's pictures in order from its first: a lost datagram would
    // drop a picture or damage it and those that refer to it.
    const std::vector<std::string> recues = Empreintes(fichier, "h264");
    ASSERT_EQ(static_cast<int32_t>(recues.size()), stockees);
    for (size_t i = 0; i < recues.size(); ++i) ASSERT_EQ(recues[i], film[i]) << "picture " << i;
}

INSTANTIATE_TEST_SUITE_P(Ports, FluxVlc,
                         // Six seconds, three key pictures; then sixteen
                         // seconds of a session that lives 13 s unless a
                         // keep-alive (one every 10 s) is taken.
                         ::testing::Values(CasVlc{"RecordBase", false, 150, 60}, CasVlc{"FreePorts", true, 150, 60},
                                           CasVlc{"KeepAliveHoldsTheSession", false, 400, 13},
                                           // Eighteen times the picture that ends on a one-byte fragment.
                                           CasVlc{"OneByteEndFragment", false, 150, 60,
                                                  "h264-640x480-8-pictures-udp-damage.mp4"}),
                         [](const auto& i) { return std::string(i.param.nom); });

} // namespace
