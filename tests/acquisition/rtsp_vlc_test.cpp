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
#include "CameraVlc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testsupport::TempDir;

namespace {

constexpr int PortVlc = 8554;

using testsupport::CameraVlc;
using testsupport::Empreintes;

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
        boucle = testsupport::FilmEnBoucle(dir.Path(), GetParam().filmBoucle);
        ASSERT_FALSE(boucle.empty());
    }
    CameraVlc camera(PortVlc, dir.Path(), GetParam().delaiSession, boucle);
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
