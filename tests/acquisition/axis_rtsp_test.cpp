// Readings through the Axis reader library against GStreamer's RTSP server
// on the library's default port (a network namespace of the test's own).
#include "../core/EspaceReseau.h"
#include "CameraRtspTest.h"
#include "FluxCamera.h"
#include "U_Th_Recup_Axis.h"
#include "ZIVIVOV.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using testsupport::TempDir;

namespace {

constexpr int PortAxis = 554;
// Used by the direct library calls of the last test, apart from the index 14 of the streams made
// by Flux.
constexpr int32_t IndiceLibrairie = 20;
constexpr int32_t CapaciteLecture = 4'000'000;

// Gives each test a temporary installation with two camera models, chosen by their position in the
// catalogue: 0 is the H.264 one, 1 the MJPEG one with its path and its 320x240 size. Flux builds a
// stream without running it; Lit runs it, drains it and stops it.
class AxisRtsp : public ::testing::Test {
protected:
    void SetUp() override {
        // The port is fixed, so the namespace comes before any server or stream: a server already
        // on that port of the host would otherwise clash with the test's camera.
        ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
        ASSERT_TRUE(testsupport::OnPath("ffprobe"));
        ASSERT_TRUE(InstalleFlux(dir.Path(), {{"Axis", "axis.txt", "#H264:H264_AXIS\n"},
                                              {"Generique", "generique.txt",
                                               "#MJPEG:MJPEG_RTSP_GENERIC\n#CHEMIN_RTSP:/mjpeg\n#HEIGHT:240\n"
                                               "#WIDTH:320\n"}}));
        journal = dir / "requetes.log";
    }
    // ArretDemande is global and outlives the fixture, so it is cleared for the tests that follow.
    void TearDown() override { ArretDemande = 0; }

    // The password holds "@", ":" and a space, characters that would split or break an RTSP URL if
    // they were put in unescaped. The stream is created suspended, so the caller can attach its
    // drain before Start.
    std::unique_ptr<TH_RecupVideo> Flux(int32_t codec, int32_t modele) {
        ConfigCamera c = ConfigEssai("Quai", 14, codec, "P@ss word:42");
        c.PortRtsp = PortAxis;
        c.IndexModele = modele;
        auto s = std::make_unique<TH_RecupVideo>(true, 14, c);
        s->EnregForce = 1;
        return s;
    }
    // What the stream stored while it read for the given seconds.
    std::string Lit(TH_RecupVideo& s, int secondes) {
        Vidange vidange(s);
        s.Start();
        // The seconds are counted from the first stored bytes, so a slow connection does not
        // shorten the reading.
        EXPECT_TRUE(testsupport::WaitUntil([&] { return vidange.Taille() > 0; }, 15000))
            << plat::ReadWholeFile(journal).value_or("");
        std::this_thread::sleep_for(std::chrono::seconds(secondes));
        EXPECT_EQ(s.CameraEnDefaut.load(), 0);
        // Checked before Terminate, while the reading is still under way; it proves that the
        // pictures come through the Axis library.
        EXPECT_EQ(s.LectureAxisActive.load(), 1);
        s.Terminate();
        EXPECT_TRUE(s.WaitFor(8000));
        // Taken once the stream has been told to end and waited for, so the block still in its
        // buffer is included.
        return vidange.Octets();
    }
    std::string LogAxis() const {
        // The log is in code page 1252; without the conversion, the UTF-8 "Terminé" of this source
        // would not be found in it.
        return plat::Cp1252ToUtf8(plat::ReadWholeFile(std::string(DossierProgramme) + "RecupAxis14.log").value_or(""));
    }

    TempDir dir;
    std::string journal;
};

} // namespace

TEST_F(AxisRtsp, H264IsReadByChannelAndRateAndEveryStoredPictureDecodes) {
    Camera camera(PortAxis, {"--mount", "/axis-media/media.amp", "--auth", "digest", "--user", "admin", "--password",
                             "P@ss word:42"},
                  journal);
    ASSERT_TRUE(camera.Prete()) << "GStreamer RTSP server (python3-gi, gir1.2-gst-rtsp-server-1.0) is needed";
    auto s = Flux(2, 0);
    // At 20 pictures a second, three seconds give about 60; the floor of 20 checked below still
    // passes at a third of that rate.
    const std::string octets = Lit(*s, 3);
    // Asked for 20 pictures a second, and kept.
    EXPECT_EQ(s->ImagesParSecondeH264, 20);
    EXPECT_NE(plat::ReadWholeFile(journal).value_or("").find("DESCRIBE /axis-media/media.amp"), std::string::npos);
    const std::string fichier = dir / "flux.h264";
    ASSERT_TRUE(plat::ReplaceFileAtomically(fichier, octets));
    const Sonde sonde = SondeFlux(fichier, "h264");
    EXPECT_EQ(sonde.erreurs, "");
    EXPECT_EQ(sonde.largeur, 320);
    EXPECT_EQ(sonde.hauteur, 240);
    EXPECT_GE(ImagesH264(octets), 20);
    // ffprobe counts the pictures it decodes, ImagesH264 the slices that begin one; equal counts
    // mean that no stored picture failed to decode.
    EXPECT_EQ(sonde.images, ImagesH264(octets));
    // The reading's log, and no password anywhere.
    const std::string log = LogAxis();
    EXPECT_NE(log.find("Lecture Buffer = "), std::string::npos) << log;
    EXPECT_NE(log.find("Terminé"), std::string::npos) << log;
    EXPECT_EQ(log.find("P@ss"), std::string::npos);
    EXPECT_EQ(plat::ReadWholeFile(std::string(DossierDonnees) + "/historique.txt").value_or("").find("P@ss"),
              std::string::npos);
}

// The camera encodes at quality 50, so finding the recorder's own tables in the pictures shows
// that they were put there on this side. The tables are compared byte by byte because a decoder
// would not complain: a different quantisation table changes the shades, not the reading of the
// coded data.
TEST_F(AxisRtsp, MjpegPicturesGetTheModelSizeAndTheQualitySeventyTables) {
    Camera camera(PortAxis, {"--jpeg-mount", "/mjpeg", "--jpeg-quality", "50"}, journal);
    ASSERT_TRUE(camera.Prete()) << "GStreamer RTSP server (python3-gi, gir1.2-gst-rtsp-server-1.0) is needed";
    auto s = Flux(1, 1);
    const std::string octets = Lit(*s, 2);
    const std::vector<std::string> images = testsupport::ImagesJpeg(octets);
    ASSERT_GE(images.size(), 10u);
    const std::string lum(TableLuminanceAxis.begin(), TableLuminanceAxis.end());
    const std::string chrom(TableChrominanceAxis.begin(), TableChrominanceAxis.end());
    for (const std::string& i : images) {
        // Two segments of one table each, both the quality-70 tables.
        const size_t dqt = i.find("\xFF\xDB");
        ASSERT_NE(dqt, std::string::npos);
        // Each segment is the marker FF DB, the length 0x0043 = 67 (2 for itself, 1 for the table
        // number, 64 values) and the table number. The first table thus starts at 5, the second
        // segment at 5 + 64 = 69 and its table at 74.
        EXPECT_EQ(i.substr(dqt, 5), std::string("\xFF\xDB\x00\x43\x00", 5));
        EXPECT_EQ(i.substr(dqt + 5, 64), lum);
        EXPECT_EQ(i.substr(dqt + 69, 5), std::string("\xFF\xDB\x00\x43\x01", 5));
        EXPECT_EQ(i.substr(dqt + 74, 64), chrom);
        const size_t sof = i.find("\xFF\xC0");
        ASSERT_NE(sof, std::string::npos);
        // After the marker (2 bytes), the length (2) and the precision (1) come the height, 0x00F0
        // = 240, and the width, 0x0140 = 320.
        EXPECT_EQ(i.substr(sof + 5, 4), std::string("\x00\xF0\x01\x40", 4));
    }
    const std::string fichier = dir / "flux.mjpeg";
    ASSERT_TRUE(plat::ReplaceFileAtomically(fichier, octets));
    const Sonde sonde = SondeFlux(fichier, "mjpeg");
    EXPECT_EQ(sonde.erreurs, "");
    EXPECT_EQ(sonde.images, static_cast<int>(images.size()));
}

TEST_F(AxisRtsp, NoCameraIsFaultTwoThenTheCameraComesAndIsRead) {
    auto s = Flux(2, 0);
    {
        Vidange vidange(*s);
        s->Start();
        // The fault must be seen before the camera is created, or the stream could connect at once
        // and never report it.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return s->CodeDefaut.load() == 2; }, 10000));
        EXPECT_EQ(s->CameraEnDefaut.load(), 1);
        Camera camera(PortAxis, {"--mount", "/axis-media/media.amp"}, journal);
        ASSERT_TRUE(camera.Prete());
        ASSERT_TRUE(testsupport::WaitUntil([&] { return vidange.Taille() > 0; }, 15000));
        // The camera goes mid-stream: the connect call returns, the loop connects again.
        camera.Arrete();
        // The first reading must be over before the second camera starts, so that the stream has
        // to make a new connection.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return s->LectureAxisActive.load() == 0; }, 10000));
        Camera deuxieme(PortAxis, {"--mount", "/axis-media/media.amp"}, journal);
        ASSERT_TRUE(deuxieme.Prete());
        // Taille grows over the whole test and already holds the first camera's bytes, so only
        // growth beyond this size counts.
        const size_t avant = vidange.Taille();
        EXPECT_TRUE(testsupport::WaitUntil([&] { return vidange.Taille() > avant; }, 15000));
        s->Terminate();
        EXPECT_TRUE(s->WaitFor(8000));
    }
}

// The library's wake-up, called for queued bytes once the queue's lock is
// released: the callback reads the queue itself (it would block for good on
// a lock still held). Once withdrawn, it is called no more, neither for the
// bytes still coming nor for the reading's end.
TEST_F(AxisRtsp, TheWakeUpFindsTheQueueFreeAndIsNeverCalledAfterItsWithdrawal) {
    Camera camera(PortAxis, {"--mount", "/axis-media/media.amp"}, journal);
    ASSERT_TRUE(camera.Prete()) << "GStreamer RTSP server (python3-gi, gir1.2-gst-rtsp-server-1.0) is needed";
    // The counters are atomic because the test reads them while the callback may be running;
    // tampon is used by the callback alone.
    struct Reveils {
        std::atomic<int> appels{0};
        std::atomic<int64_t> octets{0};
        std::vector<uint8_t> tampon = std::vector<uint8_t>(CapaciteLecture);
    } reveils;
    // Registered before the connection, so the first queued bytes can already call it. The lambda
    // captures nothing, as a plain function pointer requires, and gets its state through the void
    // pointer.
    ZIVIVOV_SignaleDonnees(
        IndiceLibrairie,
        [](void* c) {
            auto& r = *static_cast<Reveils*>(c);
            ++r.appels;
            const int32_t n = ZIVIVOV_LectureBuffer(IndiceLibrairie, r.tampon.data(), CapaciteLecture);
            if (n > 0) r.octets += n;
        },
        &reveils);
    // Starts at 1 so that the 0 expected at the end can only come from the connect call.
    std::atomic<int32_t> resultat{1};
    // The connect call returns only when the reading ends, so it needs a thread of its own.
    std::thread lecture([&] {
        resultat = ZIVIVOV_ConnectionCameraAutre(IndiceLibrairie, "127.0.0.1:554", "", "", "/axis-media/media.amp");
    });
    EXPECT_TRUE(testsupport::WaitUntil([&] { return reveils.appels.load() >= 10 && reveils.octets.load() > 0; }, 15000))
        << plat::ReadWholeFile(journal).value_or("");
    ZIVIVOV_SignaleDonnees(IndiceLibrairie, nullptr, nullptr);
    // Copied after the withdrawal; a later call would make the count differ at the end.
    const int appels = reveils.appels.load();
    std::vector<uint8_t> tampon(CapaciteLecture);
    // Bytes must still be there to read without the callback, otherwise an unchanged count would
    // prove little.
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return ZIVIVOV_LectureBuffer(IndiceLibrairie, tampon.data(), CapaciteLecture) > 0; }, 10000));
    // This makes the connect call return; joining first would wait on a reading that nobody ends.
    ZIVIVOV_DeconnectionCamera(IndiceLibrairie);
    lecture.join();
    EXPECT_EQ(resultat.load(), 0);
    // Compared after the join, so the end of the reading is covered too.
    EXPECT_EQ(reveils.appels.load(), appels);
}
