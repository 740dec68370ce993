// RTP over UDP: client ports, the receiver report, the source check and a
// real RTSP server (tools/rtsp_camera.py) streaming H.264 over UDP.
#include "U_Arret.h"
#include "U_Configuration.h"
#include "U_Dossiers.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "CameraRtspTest.h"
#include "TestPaths.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

using testsupport::TempDir;

namespace {

TEST(RtpUdpPorts, ClientPortsByStreamIndex) {
    struct Cas {
        int32_t base, indice, attendu;
    };
    for (const Cas& c : {Cas{5000, 0, 5000}, Cas{5000, 7, 5014}, Cas{5000, 8, 5016}, Cas{6000, 119, 6238},
                         Cas{65534, 1, 0} /* 16-bit wrap */}) {
        SCOPED_TRACE(c.indice);
        EXPECT_EQ(TH_RecupVideo::PortClientRtp(c.base, c.indice), c.attendu);
    }
    // Every stream of a recorder holds its RTP port and the next one: no
    // two streams ever share a port.
    std::set<int32_t> pris;
    for (int32_t i = 0; i < 120; ++i) {
        const int32_t u1 = TH_RecupVideo::PortClientRtp(5000, i);
        EXPECT_TRUE(pris.insert(u1).second) << i;
        EXPECT_TRUE(pris.insert(u1 + 1).second) << i;
    }
}

TEST(RtpUdpKeepAlive, SlashBehindThePathRemoved) {
    struct Cas {
        const char *avant, *apres;
    };
    for (const Cas& c :
         {Cas{"GET_PARAMETER rtsp://127.0.0.1:8554/film/ RTSP/1.0\r\nCSeq: 9\r\n",
              "GET_PARAMETER rtsp://127.0.0.1:8554/film RTSP/1.0\r\nCSeq: 9\r\n"},
          Cas{"GET_PARAMETER rtsp://h/a/b/ RTSP/1.0\r\n", "GET_PARAMETER rtsp://h/a/b RTSP/1.0\r\n"},
          // Nothing else to take: the host alone, no slash, no request line.
          Cas{"GET_PARAMETER rtsp://h:554/ RTSP/1.0\r\n", "GET_PARAMETER rtsp://h:554/ RTSP/1.0\r\n"},
          Cas{"GET_PARAMETER rtsp://h/film RTSP/1.0\r\n", "GET_PARAMETER rtsp://h/film RTSP/1.0\r\n"},
          Cas{"/ RTSP/1.0\r\n", "/ RTSP/1.0\r\n"}, Cas{"", ""}}) {
        char requete[128];
        std::strcpy(requete, c.avant);
        TH_RecupVideo::RetireBarreFinale(requete);
        EXPECT_STREQ(requete, c.apres);
    }
}

TEST(RtpUdpRtcp, ReceiverReportWithSdes) {
    uint8_t p[256];
    const int32_t lg = TH_RecupVideo::PaquetRtcp(p, sizeof p, "op@poste");
    const uint8_t attendu[] = {0x80, 0xC9, 0x00, 0x01, 0x14, 0x0A, 0x02, 0xD2, 0x81, 0xCA, 0x00, 0x0A, 0x14,
                               0x0A, 0x02, 0xD2, 0x01, 0x08, 'o',  'p',  '@',  'p',  'o',  's',  't',  'e',
                               0x06, 0x0E, 'Q',  'O',  'R',  'A',  'T',  'E',  ' ',  'Q',  'N',  '7',  ' ',
                               '1',  '.',  '0',  0x08, 0x04, 0x02, 'P',  'S',  '1',  0x00, 0x00, 0x00, 0x00};
    ASSERT_EQ(lg, static_cast<int32_t>(sizeof attendu));
    EXPECT_EQ(std::memcmp(p, attendu, sizeof attendu), 0);
    // Whatever the name's length: whole 32-bit words, the length field
    // agreeing with them, and at least one zero byte ending the items.
    for (const char* nom : {"", "a", "ab", "abc", "abcd"}) {
        SCOPED_TRACE(nom);
        const int32_t n = TH_RecupVideo::PaquetRtcp(p, sizeof p, nom);
        EXPECT_EQ(n % 4, 0);
        EXPECT_EQ(((p[10] << 8) | p[11]) + 1, (n - 8) / 4);
        EXPECT_GE(n, 41 + static_cast<int32_t>(std::strlen(nom)));
        EXPECT_EQ(p[40 + std::strlen(nom)], 0);
    }
    EXPECT_EQ(TH_RecupVideo::PaquetRtcp(p, 20, "op@poste"), 0);
}

class FluxUdp : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(InstalleFlux(dir.Path(), {{"Dahua", "dahua.txt",
                                               "#H264:H264_DAHUA\n#CMD_RTSP/live.sdp\n#CMD_REINIT/GET_PARAMETER\n"
                                               "#TRANSP_RTSP_UDP\n"},
                                              {"Ttlink", "ttlink.txt", "#MP4:RTSP_TTLINK\n"},
                                              {"Thermo", "thermo.txt", "#MP4:RTSP_THERMOVISION\n"}}));
        config = ConfigEssai("Quai", 6, 2);
        config.PortRtp = BaseUdpLibre();
        ASSERT_GT(config.PortRtp, 0);
    }
    void TearDown() override { ArretDemande = 0; }
    std::unique_ptr<TH_RecupVideo> Flux(int32_t indice) {
        ConfigCamera c = config;
        c.IndiceCamera = indice;
        auto s = std::make_unique<TH_RecupVideo>(true, indice, c);
        s->EnregForce = 1;
        return s;
    }
    std::string Journal() const {
        return plat::Cp1252ToUtf8(plat::ReadWholeFile(std::string(DossierDonnees) + "/historique.txt").value_or(""));
    }
    TempDir dir;
    ConfigCamera config;
};

TEST_F(FluxUdp, ReceiverReportLeavesFromTheRtcpClientPortToTheCamera) {
    auto s = Flux(6);
    plat::UdpSocket camera;
    ASSERT_TRUE(camera.Bind(0, "127.0.0.1"));
    s->PortRtcpCamera = camera.LocalPort();
    s->EnvoieRtcp();
    uint8_t p[512];
    std::string source;
    int port = 0;
    const int n = camera.ReceiveFrom(p, sizeof p, 2000, &source, &port);
    ASSERT_GT(n, 40);
    EXPECT_EQ(source, "127.0.0.1");
    EXPECT_EQ(port, TH_RecupVideo::PortClientRtp(config.PortRtp, 6) + 1);
    const uint8_t tete[] = {0x80, 0xC9, 0x00, 0x01, 0x14, 0x0A, 0x02, 0xD2, 0x81, 0xCA};
    EXPECT_EQ(std::memcmp(p, tete, sizeof tete), 0);
    EXPECT_NE(std::string(reinterpret_cast<char*>(p), static_cast<size_t>(n)).find("QORATE QN7 1.0"),
              std::string::npos);
    EXPECT_EQ(n % 4, 0);
}

// Only the camera's address feeds the frame store; another host's datagrams
// (here from 127.0.0.2) are dropped before anything is noted.
TEST_F(FluxUdp, DatagramsFromAnotherAddressAreDropped) {
    config.IndexModele = 1; // TTLINK: each datagram's payload goes to the store
    config.Codec = 0;
    auto s = Flux(6);
    ASSERT_EQ(s->TypeFluxMp4, 3);
    s->SocketRtpUdp = std::make_unique<plat::UdpSocket>();
    ASSERT_TRUE(s->SocketRtpUdp->Bind(0, "127.0.0.1"));
    const int port = s->SocketRtpUdp->LocalPort();
    std::string datagramme(12, '\x80');
    datagramme += std::string("\x00\x00\x01\xB6payload", 11);

    plat::UdpSocket intrus;
    ASSERT_TRUE(intrus.Bind(0, "127.0.0.2")) << "loopback 127.0.0.2 is needed";
    ASSERT_TRUE(intrus.SendTo("127.0.0.1", port, datagramme.data(), datagramme.size()));
    s->HeureDerniereDonnee = 0;
    s->CameraEnDefaut = 1;
    EXPECT_EQ(s->RecoitRtpUdp(1000), -1);
    EXPECT_EQ(s->LgRecu, 0);
    EXPECT_EQ(s->HeureDerniereDonnee.load(), 0);
    EXPECT_EQ(s->CameraEnDefaut.load(), 1);

    plat::UdpSocket camera;
    ASSERT_TRUE(camera.Bind(0, "127.0.0.1"));
    ASSERT_TRUE(camera.SendTo("127.0.0.1", port, datagramme.data(), datagramme.size()));
    EXPECT_EQ(s->RecoitRtpUdp(1000), static_cast<int32_t>(datagramme.size()));
    ASSERT_EQ(s->LgRecu, 11);
    EXPECT_EQ(std::memcmp(s->BufferRecu, datagramme.data() + 12, 11), 0);
    EXPECT_GT(s->HeureDerniereDonnee.load(), 0);
    EXPECT_EQ(s->CameraEnDefaut.load(), 0);
}

// Two cameras with neighbouring indices play over UDP from one server at
// the same time: each gets its own pictures, and every stored picture decodes.
TEST_F(FluxUdp, H264OverUdpTwoNeighbouringStreamsDecode) {
    ASSERT_TRUE(testsupport::OnPath("ffprobe")) << "ffprobe is needed";
    const int port = PortLibre();
    ASSERT_GT(port, 0);
    config.PortRtsp = port;
    const std::string requetes = dir / "requetes.log";
    Camera camera(port, {"--codec", "h264"}, requetes);
    ASSERT_TRUE(camera.Prete()) << "GStreamer RTSP server (python3-gi, gir1.2-gst-rtsp-server-1.0) is needed";
    auto a = Flux(6);
    auto b = Flux(7);
    ASSERT_EQ(a->TransportRtspUdp, 1);
    std::string octets[2];
    {
        Vidange va(*a), vb(*b);
        a->Start();
        b->Start();
        ASSERT_TRUE(testsupport::WaitUntil([&] { return va.Taille() > 0 && vb.Taille() > 0; }, 15000))
            << plat::ReadWholeFile(requetes).value_or("") << Journal();
        std::this_thread::sleep_for(std::chrono::seconds(4));
        EXPECT_EQ(a->CameraEnDefaut.load(), 0);
        EXPECT_EQ(b->CameraEnDefaut.load(), 0);
        // Still at PLAY: the pictures came over UDP, not in the TCP connection.
        EXPECT_EQ(a->EtapeRtsp, 5);
        EXPECT_EQ(b->EtapeRtsp, 5);
        a->Terminate();
        b->Terminate();
        EXPECT_TRUE(a->WaitFor(8000));
        EXPECT_TRUE(b->WaitFor(8000));
        octets[0] = va.Octets();
        octets[1] = vb.Octets();
    }
    const std::string r = plat::ReadWholeFile(requetes).value_or("");
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const std::string fichier = dir / ("flux" + std::to_string(i) + ".h264");
        ASSERT_TRUE(plat::ReplaceFileAtomically(fichier, octets[i]));
        const Sonde sonde = SondeFlux(fichier, "h264");
        EXPECT_EQ(sonde.erreurs, "");
        EXPECT_EQ(sonde.largeur, 320);
        EXPECT_EQ(sonde.hauteur, 240);
        EXPECT_GE(ImagesH264(octets[i]), 30);
        EXPECT_EQ(sonde.images, ImagesH264(octets[i]));
    }
}


// The MPEG-4 kind served over UDP: each datagram's payload is stored as it comes.
TEST_F(FluxUdp, Mpeg4OverUdpDecodes) {
    ASSERT_TRUE(testsupport::OnPath("ffprobe")) << "ffprobe is needed";
    config.IndexModele = 1;
    config.Codec = 0;
    const int port = PortLibre();
    ASSERT_GT(port, 0);
    config.PortRtsp = port;
    const std::string requetes = dir / "requetes.log";
    Camera camera(port, {"--codec", "mpeg4", "--mount", "/video.mp4", "--control", "streamid=0"}, requetes);
    ASSERT_TRUE(camera.Prete()) << "GStreamer RTSP server (python3-gi, gir1.2-gst-rtsp-server-1.0) is needed";
    auto s = Flux(6);
    std::string octets;
    {
        Vidange vidange(*s);
        s->Start();
        ASSERT_TRUE(testsupport::WaitUntil([&] { return vidange.Taille() > 0; }, 15000))
            << plat::ReadWholeFile(requetes).value_or("") << Journal();
        std::this_thread::sleep_for(std::chrono::seconds(4));
        EXPECT_EQ(s->CameraEnDefaut.load(), 0);
        EXPECT_EQ(s->EtapeRtsp, 5);
        s->Terminate();
        EXPECT_TRUE(s->WaitFor(8000));
        octets = SansDerniereImageMpeg4(vidange.Octets());
    }
    const std::string fichier = dir / "flux.m4v";
    ASSERT_TRUE(plat::ReplaceFileAtomically(fichier, octets));
    const Sonde sonde = SondeFlux(fichier, "m4v");
    EXPECT_EQ(sonde.erreurs, "");
    EXPECT_EQ(sonde.largeur, 320);
    EXPECT_EQ(sonde.hauteur, 240);
    EXPECT_GE(ImagesMpeg4(octets), 30);
    EXPECT_EQ(sonde.images, ImagesMpeg4(octets));
}

// The kind whose datagrams are taken between the looks of a watch loop
// that also sends the receiver reports.
TEST_F(FluxUdp, ThermalKindStreamsAndJournalsItsPort) {
    config.IndexModele = 2;
    config.Codec = 0;
    const int port = PortLibre();
    ASSERT_GT(port, 0);
    config.PortRtsp = port;
    const std::string requetes = dir / "requetes.log";
    Camera camera(port, {"--codec", "mpeg4", "--mount", "/sid=96", "--control", "", "--rtcp-log"}, requetes);
    ASSERT_TRUE(camera.Prete()) << "GStreamer RTSP server (python3-gi, gir1.2-gst-rtsp-server-1.0) is needed";
    auto s = Flux(6);
    Vidange vidange(*s);
    s->Start();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return vidange.Taille() > 0; }, 15000))
        << plat::ReadWholeFile(requetes).value_or("") << Journal();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    EXPECT_EQ(s->CameraEnDefaut.load(), 0);
    s->Terminate();
    EXPECT_TRUE(s->WaitFor(8000));
    char ligne[32];
    plat::FormatInto(ligne, "Port %d OK", TH_RecupVideo::PortClientRtp(config.PortRtp, 6));
    EXPECT_NE(Journal().find(ligne), std::string::npos) << Journal();
    EXPECT_GE(ImagesMpeg4(vidange.Octets()), 10);
    // The receiver reports reached the server's RTCP port.
    const std::string r = plat::ReadWholeFile(requetes).value_or("");
    EXPECT_NE(r.find("RTCP QORATE QN7 1.0"), std::string::npos) << r;
}

// The camera stops sending (its server frozen) while the stream waits on
// UDP: after more than 10 s of silence the stream goes in fault with code 20
// instead of waiting for ever with its fault cleared.
TEST_F(FluxUdp, SilentCameraOverUdpGivesFault20) {
    const int port = PortLibre();
    ASSERT_GT(port, 0);
    config.PortRtsp = port;
    Camera camera(port, {"--codec", "h264", "--silence-after", "2"}, dir / "requetes.log");
    ASSERT_TRUE(camera.Prete()) << "GStreamer RTSP server (python3-gi, gir1.2-gst-rtsp-server-1.0) is needed";
    auto s = Flux(6);
    Vidange vidange(*s);
    s->Start();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return vidange.Taille() > 0; }, 15000));
    const auto debut = std::chrono::steady_clock::now();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return s->CodeDefaut.load() == 20; }, 20000));
    const double secondes = std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count();
    EXPECT_GT(secondes, 8.0); // about 2 s of pictures, then more than 10 s of silence
    EXPECT_EQ(s->CameraEnDefaut.load(), 1);
    s->Terminate();
    EXPECT_TRUE(s->WaitFor(8000));
}

// Another program holds the stream's RTP port: code 120 with the port and
// the system's error in the journal, and no picture.
TEST_F(FluxUdp, RtpPortAlreadyTakenGivesFault120) {
    const int port = PortLibre();
    ASSERT_GT(port, 0);
    config.PortRtsp = port;
    Camera camera(port, {"--codec", "h264"}, dir / "requetes.log");
    ASSERT_TRUE(camera.Prete()) << "GStreamer RTSP server (python3-gi, gir1.2-gst-rtsp-server-1.0) is needed";
    const int u1 = TH_RecupVideo::PortClientRtp(config.PortRtp, 6);
    plat::UdpSocket autre;
    ASSERT_TRUE(autre.Bind(u1));
    auto s = Flux(6);
    Vidange vidange(*s);
    s->Start();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return s->CodeDefaut.load() == 120; }, 15000));
    char ligne[64];
    plat::FormatInto(ligne, "Port %d, erreur %d", u1, EADDRINUSE);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Journal().find(ligne) != std::string::npos; }, 5000))
        << Journal();
    EXPECT_EQ(s->CameraEnDefaut.load(), 1);
    s->Terminate();
    EXPECT_TRUE(s->WaitFor(8000));
    EXPECT_EQ(vidange.Taille(), 0u);
}

} // namespace

namespace {
// An index whose camera-push port (42000 + index) is free on this machine now.
int IndiceLibre(int apres) {
    for (int i = apres; i < 120; ++i) {
        plat::UdpSocket s;
        if (s.Bind(42000 + i, "0.0.0.0")) return i;
    }
    return -1;
}
int PortLocal(int fd) {
    sockaddr_in sa{};
    socklen_t n = sizeof sa;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &n) != 0) return -1;
    return ntohs(sa.sin_port);
}
} // namespace

// The port the HTTP kind's camera pushes its RTP to: opened once, retried
// while it cannot be, closed with the stream.
TEST_F(FluxUdp, CameraPushPortOpensOnceAndRetriesWhileTaken) {
    const int i = IndiceLibre(20);
    ASSERT_GE(i, 0);
    {
        auto s = Flux(i);
        s->DemandePhotoJpeg = 1;
        s->OuvrePortRtp();
        EXPECT_EQ(s->DemandePhotoJpeg.load(), 0);
        ASSERT_GE(s->SocketRtpCamera, 0);
        EXPECT_EQ(PortLocal(s->SocketRtpCamera), 42000 + i);
        const int fd = s->SocketRtpCamera;
        s->OuvrePortRtp();
        EXPECT_EQ(s->SocketRtpCamera, fd);
    }
    // Closed with the stream: the port is free again.
    plat::UdpSocket apres;
    EXPECT_TRUE(apres.Bind(42000 + i, "0.0.0.0"));

    // Held by another program: -1, and the next call after its release opens it.
    auto s = Flux(i);
    s->OuvrePortRtp();
    EXPECT_EQ(s->SocketRtpCamera, -1);
    apres.Close();
    s->OuvrePortRtp();
    EXPECT_GE(s->SocketRtpCamera, 0);
}

namespace {

// Pictures the frame store counted for the stream so far.
int32_t ImagesComptees(TH_RecupVideo& s) {
    PriseVerrouCamera verrou(s.IndiceCamera);
    return s.NbImagesMinute;
}

} // namespace

// A record without an RTP base: the stream binds a free pair (even RTP port,
// the next one for RTCP), offers those in SETUP and receives on them.
TEST_F(FluxUdp, PortRtpZeroOffersBoundPortsAndReceives) {
    config.PortRtp = 0;
    const int port = PortLibre();
    ASSERT_GT(port, 0);
    config.PortRtsp = port;
    const std::string requetes = dir / "requetes.log";
    Camera camera(port, {"--codec", "h264"}, requetes);
    ASSERT_TRUE(camera.Prete()) << "GStreamer RTSP server (python3-gi, gir1.2-gst-rtsp-server-1.0) is needed";
    auto s = Flux(6);
    Vidange vidange(*s);
    s->Start();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ImagesH264(vidange.Octets()) >= 5; }, 15000))
        << plat::ReadWholeFile(requetes).value_or("") << Journal();
    EXPECT_EQ(s->EtapeRtsp, 5); // the pictures came over UDP
    s->Terminate();
    EXPECT_TRUE(s->WaitFor(8000));
    const std::string r = plat::ReadWholeFile(requetes).value_or("");
    const size_t p = r.find("client_port=");
    ASSERT_NE(p, std::string::npos) << r;
    int u1 = 0, u2 = 0;
    ASSERT_EQ(std::sscanf(r.c_str() + p, "client_port=%d-%d", &u1, &u2), 2) << r;
    EXPECT_GT(u1, 0);
    EXPECT_EQ(u1 % 2, 0);
    EXPECT_EQ(u2, u1 + 1);
    // Both were held by the stream while it played, and are free again now.
    plat::UdpSocket a, b;
    EXPECT_EQ(a.BindExclusive(u1), 0);
    EXPECT_EQ(b.BindExclusive(u2), 0);
}

// A 25 pictures/s camera at 2 Mbit/s over UDP for a minute: every picture
// it sent reaches the frame store, counted by the store and in the bytes.
TEST_F(FluxUdp, EveryPictureOfAMinuteAt25PerSecondArrives) {
    constexpr int Envoyees = 25 * 62;
    const int port = PortLibre();
    ASSERT_GT(port, 0);
    config.PortRtsp = port;
    const std::string requetes = dir / "requetes.log";
    Camera camera(port,
                  {"--codec", "h264", "--width", "1280", "--height", "720", "--fps", "25", "--frames",
                   std::to_string(Envoyees)},
                  requetes);
    ASSERT_TRUE(camera.Prete()) << "GStreamer RTSP server (python3-gi, gir1.2-gst-rtsp-server-1.0) is needed";
    auto s = Flux(6);
    std::string octets;
    {
        Vidange vidange(*s);
        s->Start();
        // The camera sends its pictures, then nothing: the count stops moving
        // once they are all in, or short of them when some were lost. A
        // loaded machine slows the camera's encoder (a minute of its pictures
        // took 78 s beside a few other tests): the wait ends on the count,
        // its bound is only for a camera that never stops.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return ImagesComptees(*s) > 0; }, 60000))
            << plat::ReadWholeFile(requetes).value_or("") << Journal();
        int32_t avant = -1;
        EXPECT_TRUE(testsupport::WaitUntil(
            [&] {
                const int32_t n = ImagesComptees(*s);
                if (n >= Envoyees) return true;
                const bool fige = n == avant && s->SilenceDepasse();
                avant = n;
                return fige;
            },
            240000))
            << ImagesComptees(*s) << " pictures and still coming";
        s->Terminate();
        EXPECT_TRUE(s->WaitFor(8000));
        octets = vidange.Octets();
    }
    EXPECT_EQ(ImagesComptees(*s), Envoyees);
    EXPECT_EQ(ImagesH264(octets), Envoyees);
    // The RTP port was given room for a key picture's burst: more than the
    // 20,000 bytes (reported doubled by the system) that lose one whenever
    // the reading thread is a little late.
    EXPECT_GT(s->TamponUdpAccorde, 2 * 20000);
}

// The recorder's stop while a stream receives over UDP, the distributor
// behind (here it takes nothing): every picture the reader stored and
// counted is still in the store for the distributor, whole, as it is when
// the stream reads over its RTSP connection.
TEST_F(FluxUdp, AtTheRecordersStopThePicturesStoredOverUdpStayForTheDistributor) {
    const int port = PortLibre();
    ASSERT_GT(port, 0);
    config.PortRtsp = port;
    const std::string requetes = dir / "requetes.log";
    Camera camera(port, {"--codec", "h264"}, requetes);
    ASSERT_TRUE(camera.Prete()) << "GStreamer RTSP server (python3-gi, gir1.2-gst-rtsp-server-1.0) is needed";
    auto s = Flux(6);
    s->Start();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ImagesComptees(*s) >= 10; }, 60000))
        << plat::ReadWholeFile(requetes).value_or("") << Journal();
    EXPECT_EQ(s->EtapeRtsp, 5); // at PLAY: the pictures came over UDP
    ArretDemande = 1;
    ASSERT_TRUE(s->WaitFor(8000));
    std::string octets;
    int32_t comptees = 0;
    {
        PriseVerrouCamera verrou(s->IndiceCamera);
        ASSERT_TRUE(verrou.Tenu());
        octets.assign(reinterpret_cast<const char*>(s->BufferRecu), static_cast<size_t>(std::max(s->LgRecu, 0)));
        comptees = s->NbImagesMinute;
    }
    EXPECT_GE(comptees, 10);
    EXPECT_EQ(ImagesH264(octets), comptees);
    const std::string fichier = dir / "flux.h264";
    ASSERT_TRUE(plat::ReplaceFileAtomically(fichier, octets));
    const Sonde sonde = SondeFlux(fichier, "h264");
    EXPECT_EQ(sonde.erreurs, "");
    EXPECT_EQ(sonde.images, comptees);
}
