// A real RTSP server that ends its sessions after the timeout it announces
// (GStreamer's, tools/rtsp_camera.py --session-timeout): a model without a
// keep-alive of its own keeps its session, over interleaved TCP and over
// UDP, and loses no picture.
#include "U_Arret.h"
#include "U_Configuration.h"
#include "U_Dossiers.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "CameraRtspTest.h"
#include "TestPaths.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

using testsupport::TempDir;

namespace {

// Pictures the frame store counted for the stream so far.
int32_t ImagesDuFlux(TH_RecupVideo& s) {
    PriseVerrouCamera verrou(s.IndiceCamera);
    return s.NbImagesMinute;
}

int Occurrences(const std::string& texte, const std::string& motif) {
    int n = 0;
    for (size_t p = 0; (p = texte.find(motif, p)) != std::string::npos; p += motif.size()) ++n;
    return n;
}

} // namespace

// Two servers that end a session 6 s after the last request they accepted,
// counting neither the client's reports nor its open connection: one takes
// GET_PARAMETER, the other refuses it (501) and takes only OPTIONS. Each
// streams 21 s of pictures (three and a half timeouts) to two streams of
// the configurable kind without "#CMD_REINIT", one over interleaved TCP and
// one over UDP. Every picture each server sent is stored, each stream on
// its one session: no session ended, no second SETUP. Runs for about half
// a minute: the point is several timeouts of a real server.
TEST(SessionRtsp, ServerTimeoutNeverEndsTheSessionAndNoPictureIsLost) {
    constexpr int Delai = 6;
    constexpr int Images = 210; // 21 s at 10 pictures/s
    TempDir dir;
    ASSERT_TRUE(InstalleFlux(dir.Path(), {{"Tcp", "tcp.txt", "#H264:H264_DAHUA\n#CMD_RTSP/live.sdp\n"},
                                          {"Udp", "udp.txt", "#H264:H264_DAHUA\n#CMD_RTSP/live.sdp\n#TRANSP_RTSP_UDP\n"}}));
    struct Serveur {
        std::string journal, compte;
        int port = 0;
        std::unique_ptr<Camera> camera;
    };
    std::array<Serveur, 2> serveurs;
    for (int i = 0; i < 2; ++i) {
        Serveur& sv = serveurs[static_cast<size_t>(i)];
        sv.journal = dir / ("requetes" + std::to_string(i) + ".log");
        sv.compte = dir / ("envoyees" + std::to_string(i));
        sv.port = PortLibre();
        ASSERT_GT(sv.port, 0);
        std::vector<std::string> options = {"--codec", "h264", "--session-timeout", std::to_string(Delai), "--frames",
                                            std::to_string(Images), "--count", sv.compte};
        if (i == 1) options.push_back("--refuse-get-parameter");
        sv.camera = std::make_unique<Camera>(sv.port, options, sv.journal);
        ASSERT_TRUE(sv.camera->Prete()) << "GStreamer RTSP server (python3-gi, gir1.2-gst-rtsp-server-1.0) is needed";
    }
    const int base = BaseUdpLibre();
    ASSERT_GT(base, 0);
    // Streams 6 and 7 on the first server, 8 and 9 on the second; the even
    // ones over TCP, the odd ones over UDP.
    std::array<std::unique_ptr<TH_RecupVideo>, 4> flux;
    for (int k = 0; k < 4; ++k) {
        ConfigCamera c = ConfigEssai("Quai", 6 + k, 2);
        c.IndexModele = k % 2;
        c.PortRtsp = serveurs[static_cast<size_t>(k / 2)].port;
        c.PortRtp = base;
        flux[static_cast<size_t>(k)] = std::make_unique<TH_RecupVideo>(true, 6 + k, c);
        flux[static_cast<size_t>(k)]->EnregForce = 1;
    }
    ASSERT_EQ(flux[1]->TransportRtspUdp, 1);
    ASSERT_EQ(flux[0]->TransportRtspUdp, 0);
    std::array<std::string, 4> octets;
    {
        Vidange v0(*flux[0]), v1(*flux[1]), v2(*flux[2]), v3(*flux[3]);
        for (auto& s : flux) s->Start();
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] {
                for (auto& s : flux)
                    if (ImagesDuFlux(*s) == 0) return false;
                return true;
            },
            20000))
            << plat::ReadWholeFile(serveurs[0].journal).value_or("") << plat::ReadWholeFile(serveurs[1].journal).value_or("");
        // Each server sends its pictures, then nothing: the counts stop
        // moving once they are all in, or short of them when some were lost.
        std::array<int32_t, 4> avant = {-1, -1, -1, -1};
        testsupport::WaitUntil(
            [&] {
                bool fini = true;
                for (size_t k = 0; k < 4; ++k) {
                    const int32_t n = ImagesDuFlux(*flux[k]);
                    const bool fige = n == avant[k] && flux[k]->SilenceDepasse();
                    avant[k] = n;
                    fini = fini && (n >= Images || fige);
                }
                return fini;
            },
            90000);
        for (auto& s : flux) s->Terminate();
        for (auto& s : flux) EXPECT_TRUE(s->WaitFor(8000));
        octets = {v0.Octets(), v1.Octets(), v2.Octets(), v3.Octets()};
    }
    for (size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE("stream " + std::to_string(6 + k));
        EXPECT_EQ(ImagesDuFlux(*flux[k]), Images);
        EXPECT_EQ(ImagesH264(octets[k]), Images);
    }
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("server " + std::to_string(i));
        const std::string journal = plat::ReadWholeFile(serveurs[i].journal).value_or("");
        // One session each for its two streams, never ended by the server,
        // and every picture it sent counted above.
        EXPECT_EQ(Occurrences(journal, " SETUP "), 2) << journal;
        EXPECT_EQ(Occurrences(journal, "EXPIRED"), 0) << journal;
        EXPECT_EQ(std::atoi(plat::ReadWholeFile(serveurs[i].compte).value_or("0").c_str()), 2 * Images) << journal;
        // A keep-alive every 3 s on each session.
        const int attendus = 2 * (Images / 10 / (Delai / 2) - 1);
        if (i == 0) {
            EXPECT_GE(Occurrences(journal, " GET_PARAMETER /live.sdp\n"), attendus) << journal;
            EXPECT_EQ(Occurrences(journal, " OPTIONS "), 0) << journal;
        } else {
            // Refused once per session, then OPTIONS.
            EXPECT_EQ(Occurrences(journal, " GET_PARAMETER /live.sdp REFUSED\n"), 2) << journal;
            EXPECT_GE(Occurrences(journal, " OPTIONS /live.sdp\n"), attendus) << journal;
        }
    }
}
