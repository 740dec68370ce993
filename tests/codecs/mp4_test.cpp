// MPEG-4 channels against ffmpeg and ffprobe: what we encode they read, what
// their encoders (ffmpeg's and Xvid) make we decode picture by picture.
#include "QORH264.h"
#include "QORMP4.h"
#include "Scenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace scenes;
using testsupport::TempDir;

namespace {

const Octets kVos = {0x00, 0x00, 0x01, 0xB0};

class Mp4 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::OnPath("ffmpeg")) << "ffmpeg is needed";
        ASSERT_TRUE(testsupport::OnPath("ffprobe")) << "ffprobe is needed";
    }
    TempDir dossier;
};

// Size and frame count of an elementary MPEG-4 stream as ffprobe reads it.
std::string Sonde(const std::string& chemin) {
    return Lance("ffprobe", "-f m4v -count_frames -select_streams v:0 -show_entries "
                            "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '" +
                                chemin + "'");
}

std::vector<Octets> Scene(const TempDir& dossier, int w, int h, int n) {
    return ImagesBgr(dossier,
                     "-f lavfi -i testsrc=size=" + std::to_string(w) + "x" + std::to_string(h) +
                         ":rate=25 -frames:v " + std::to_string(n),
                     w, h);
}

} // namespace

// The encoder output is a stream ffprobe reads at the right size and count,
// with the sequence header in front; after a re-initialisation to a new size
// (rows that need padding) the output starts again with 00 00 01 B0 and
// decodes at the new size, close to the source pictures.
TEST_F(Mp4, EncoderOutputReadsBackInFfprobeAndReinitChangesTheSize) {
    const int canal = 31;
    const std::vector<Octets> grandes = Scene(dossier, 640, 480, 30);
    const std::vector<Octets> petites = Scene(dossier, 322, 242, 12);
    ASSERT_EQ(grandes.size(), 30u);
    ASSERT_EQ(petites.size(), 12u);

    ASSERT_EQ(QORMP4_ENC_InitEncoderMPEG4(canal, 640, 480, 1048576, 20, 1), 0);
    Octets sortie(2'000'000);
    Octets flux1, flux2;
    for (size_t i = 0; i < grandes.size(); ++i) {
        const Octets bmp = VersImageBmp(grandes[i], 640, 480);
        const int32_t n = QORMP4_ENC_EncodeImageMP4(canal, bmp.data() + 54, int32_t(bmp.size() - 54), sortie.data(),
                                                    int32_t(sortie.size()), 0);
        ASSERT_GE(n, 1) << "picture " << i;
        if (i == 0) {
            EXPECT_TRUE(std::equal(kVos.begin(), kVos.end(), sortie.begin())) << "starts with the sequence";
        }
        flux1.insert(flux1.end(), sortie.begin(), sortie.begin() + n);
    }
    // A picture of another size is refused while the channel keeps its size.
    {
        const Octets bmp = VersImageBmp(petites[0], 322, 242);
        EXPECT_LT(QORMP4_ENC_EncodeImageMP4(canal, bmp.data() + 54, int32_t(bmp.size() - 54), sortie.data(),
                                            int32_t(sortie.size()), 0),
                  1);
    }
    ASSERT_EQ(QORMP4_ENC_ReinitMP4(canal, 262144, 322, 242), 0);
    for (size_t i = 0; i < petites.size(); ++i) {
        const Octets bmp = VersImageBmp(petites[i], 322, 242);
        const int32_t n = QORMP4_ENC_EncodeImageMP4(canal, bmp.data() + 54, int32_t(bmp.size() - 54), sortie.data(),
                                                    int32_t(sortie.size()), 0);
        ASSERT_GE(n, 1) << "picture " << i;
        if (i == 0) {
            EXPECT_TRUE(Contient(sortie.data(), size_t(n), kVos)) << "sequence start after the re-init";
        }
        flux2.insert(flux2.end(), sortie.begin(), sortie.begin() + n);
    }
    QORMP4_ENC_Mp4Close(canal);
    EXPECT_LT(QORMP4_ENC_EncodeImageMP4(canal, sortie.data(), 100, sortie.data(), 100, 0), 1) << "closed";

    ASSERT_TRUE(Ecrit(dossier / "un.m4v", flux1));
    ASSERT_TRUE(Ecrit(dossier / "deux.m4v", flux2));
    EXPECT_EQ(Sonde(dossier / "un.m4v"), "mpeg4,640,480,30\n");
    EXPECT_EQ(Sonde(dossier / "deux.m4v"), "mpeg4,322,242,12\n");

    // The pictures are the source's, the right way up and in the right colours.
    const std::vector<Octets> relues1 = ImagesBgr(dossier, "-f m4v -i '" + dossier / "un.m4v" + "'", 640, 480);
    const std::vector<Octets> relues2 = ImagesBgr(dossier, "-f m4v -i '" + dossier / "deux.m4v" + "'", 322, 242);
    ASSERT_EQ(relues1.size(), grandes.size());
    ASSERT_EQ(relues2.size(), petites.size());
    for (size_t i = 0; i < grandes.size(); i += 7) EXPECT_LT(EcartMoyen(relues1[i], grandes[i]), 6.0) << i;
    for (size_t i = 0; i < petites.size(); i += 5) EXPECT_LT(EcartMoyen(relues2[i], petites[i]), 8.0) << i;
}

// A re-initialisation that changes nothing still puts the sequence header and
// an intra picture in front of the next picture (a viewer re-initialises
// before each of its pictures and must be able to start anywhere); pictures
// in between are predicted ones without it. An output larger than the
// capacity fails, and the picture after it is intra again.
TEST_F(Mp4, EveryReinitGivesASequenceStartAndFailuresDoNotBreakTheStream) {
    const int canal = 5;
    const std::vector<Octets> images = Scene(dossier, 320, 240, 8);
    ASSERT_EQ(QORMP4_ENC_InitEncoderMPEG4(canal, 320, 240, 262144, 30, 1), 0);
    Octets sortie(1'000'000);
    auto encode = [&](size_t i, int32_t capacite) {
        const Octets bmp = VersImageBmp(images[i], 320, 240);
        return QORMP4_ENC_EncodeImageMP4(canal, bmp.data() + 54, int32_t(bmp.size() - 54), sortie.data(), capacite, 0);
    };
    ASSERT_GE(encode(0, 1'000'000), 1);
    int32_t n = encode(1, 1'000'000);
    ASSERT_GE(n, 1);
    EXPECT_FALSE(Contient(sortie.data(), size_t(n), kVos)) << "a predicted picture";
    ASSERT_EQ(QORMP4_ENC_ReinitMP4(canal, 262144, 320, 240), 0);
    n = encode(2, 1'000'000);
    ASSERT_GE(n, 1);
    EXPECT_TRUE(Contient(sortie.data(), size_t(n), kVos));
    EXPECT_LT(encode(3, 10), 1) << "does not fit";
    n = encode(4, 1'000'000);
    ASSERT_GE(n, 1);
    EXPECT_TRUE(Contient(sortie.data(), size_t(n), kVos)) << "intra after a lost picture";
    EXPECT_EQ(QORMP4_ENC_ReinitMP4(99, 262144, 320, 240), -1) << "channel never opened";
    EXPECT_EQ(QORMP4_ENC_InitEncoderMPEG4(QORMP4_NB_CANAUX, 320, 240, 262144, 30, 1), -1);
    EXPECT_EQ(QORMP4_ENC_InitEncoderMPEG4(6, 0, 240, 262144, 30, 1), -1);
    QORMP4_ENC_Mp4Close(canal);
}

// Streams of ffmpeg's MPEG-4 encoder and of Xvid, decoded picture by picture
// on a playback channel the way a playback walks a minute: each picture
// decodes into an ImageBmp equal to ffmpeg's own decoding, the intra
// pictures are flagged, and the last picture waits for its end.
TEST_F(Mp4, DecoderReadsFfmpegAndXvidStreamsPictureByPicture) {
    struct Cas {
        const char* encodeur;
        int w, h;
    };
    const Cas cas[] = {{"mpeg4", 320, 240}, {"libxvid", 250, 150}};
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.encodeur);
        const std::string chemin = dossier / "source.m4v";
        Lance("ffmpeg", "-f lavfi -i testsrc=size=" + std::to_string(c.w) + "x" + std::to_string(c.h) +
                            ":rate=25 -frames:v 25 -c:v " + c.encodeur + " -bf 0 -g 10 -q:v 4 -f m4v -y '" + chemin +
                            "'");
        const Octets flux = Lit(chemin);
        ASSERT_FALSE(flux.empty());
        // Compared with ffmpeg's decoding, converted with the same chroma sampling.
        const std::vector<Octets> attendues =
            ImagesBgr(dossier, "-f m4v -i '" + chemin + "' -sws_flags neighbor", c.w, c.h);
        ASSERT_EQ(attendues.size(), 25u);

        ASSERT_EQ(QORMP4_DEC_Init(60), 0);
        Octets bmp(4'000'000);
        int32_t p = 0, decodees = 0, cles = 0;
        while (p < int32_t(flux.size())) {
            int32_t taille = int32_t(bmp.size()), utilises = -1, cle = -1, w = 0, h = 0;
            const int32_t lg = std::min<int32_t>(int32_t(flux.size()) - p, 300000);
            const int32_t r = QORMP4_DEC_GetFrame(60, flux.data() + p, lg, bmp.data(), &taille, 0, &utilises, &cle, &w, &h);
            if (utilises < 1) break;
            p += utilises;
            ASSERT_EQ(r, 0) << "picture " << decodees;
            ASSERT_EQ(w, c.w);
            ASSERT_EQ(h, c.h);
            ASSERT_EQ(taille, 54 + LongueurLigneBmp(c.w) * c.h);
            uint8_t entete[54];
            PrepareEnteteBmp(entete, h, w);
            EXPECT_EQ(std::memcmp(bmp.data(), entete, 54), 0);
            EXPECT_LT(EcartMoyen(DepuisImageBmp(bmp.data(), w, h), attendues[size_t(decodees)]), 2.0)
                << "picture " << decodees;
            EXPECT_EQ(cle, decodees % 10 == 0 ? 1 : 0) << "picture " << decodees;
            cles += cle;
            ++decodees;
        }
        // The last picture has no start code after it: it is not taken.
        EXPECT_EQ(decodees, 24);
        EXPECT_EQ(cles, 3);
        QORMP4_DEC_Termine(60);
    }
}

// A playback that starts in the middle of a minute finds the next sequence
// start through the reference search and decodes from there; a picture
// larger than the capacity is reported with its bytes used and no picture;
// garbage is survived.
TEST_F(Mp4, DecoderStartsMidStreamAndSurvivesGarbage) {
    const std::string chemin = dossier / "source.m4v";
    Lance("ffmpeg", "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 25 -c:v mpeg4 -bf 0 -g 10 -f m4v -y '" +
                        chemin + "'");
    const Octets flux = Lit(chemin);
    const int32_t milieu = int32_t(flux.size()) / 2;
    int32_t etat = -1;
    const int32_t ref = QORH264_ChercheImageRef(flux.data() + milieu, int32_t(flux.size()) - milieu, &etat);
    ASSERT_GE(ref, 0);
    EXPECT_EQ(etat, 2);
    const int32_t debut = milieu + ref;
    EXPECT_TRUE(std::equal(kVos.begin(), kVos.end(), flux.begin() + debut));

    ASSERT_EQ(QORMP4_DEC_Init(61), 0);
    Octets bmp(1'000'000);
    int32_t taille = 1000, utilises = 0, cle = 0, w = 0, h = 0;
    EXPECT_EQ(QORMP4_DEC_GetFrame(61, flux.data() + debut, int32_t(flux.size()) - debut, bmp.data(), &taille, 0,
                                  &utilises, &cle, &w, &h),
              -1)
        << "capacity too small";
    EXPECT_GT(utilises, 0);
    EXPECT_EQ(taille, 0);
    ASSERT_EQ(QORMP4_DEC_Init(61), 0);
    taille = int32_t(bmp.size());
    EXPECT_EQ(QORMP4_DEC_GetFrame(61, flux.data() + debut, int32_t(flux.size()) - debut, bmp.data(), &taille, 0,
                                  &utilises, &cle, &w, &h),
              0);
    EXPECT_EQ(cle, 1);
    EXPECT_EQ(w, 320);

    // Garbage, and damaged copies of the stream, never crash the decoder.
    Octets abime(flux);
    for (size_t i = 100; i < abime.size(); i += 97) abime[i] ^= 0x5A;
    int32_t p = 0;
    while (p < int32_t(abime.size())) {
        taille = int32_t(bmp.size());
        QORMP4_DEC_GetFrame(61, abime.data() + p, int32_t(abime.size()) - p, bmp.data(), &taille, 0, &utilises, &cle,
                            &w, &h);
        p += utilises > 0 ? utilises : 1000;
    }
    const Octets bruit(5000, 0x01);
    taille = int32_t(bmp.size());
    EXPECT_EQ(QORMP4_DEC_GetFrame(61, bruit.data(), int32_t(bruit.size()), bmp.data(), &taille, 0, &utilises, &cle, &w,
                                  &h),
              -1);
    QORMP4_DEC_Termine(61);
    EXPECT_EQ(QORMP4_DEC_GetFrame(61, flux.data(), int32_t(flux.size()), bmp.data(), &taille, 0, &utilises, &cle, &w,
                                  &h),
              -1)
        << "closed channel";
}

// Encoder channels used from many threads at once give the same streams as
// one channel alone; two threads sharing one channel are served one call at
// a time; the two playback decoders run beside them.
TEST_F(Mp4, ChannelsWorkSideBySide) {
    const std::vector<Octets> images = Scene(dossier, 160, 120, 10);
    ASSERT_EQ(images.size(), 10u);
    std::vector<Octets> bmps;
    for (const Octets& i : images) bmps.push_back(VersImageBmp(i, 160, 120));
    auto encode = [&](int canal) {
        Octets flux, sortie(500'000);
        if (QORMP4_ENC_InitEncoderMPEG4(canal, 160, 120, 131072, 20, 1) != 0) return flux;
        for (const Octets& b : bmps) {
            const int32_t n = QORMP4_ENC_EncodeImageMP4(canal, b.data() + 54, int32_t(b.size() - 54), sortie.data(),
                                                        int32_t(sortie.size()), 0);
            if (n > 0) flux.insert(flux.end(), sortie.begin(), sortie.begin() + n);
        }
        QORMP4_ENC_Mp4Close(canal);
        return flux;
    };
    const Octets seul = encode(40);
    ASSERT_FALSE(seul.empty());

    constexpr int kFils = 31;
    std::vector<Octets> flux(kFils);
    std::vector<std::thread> fils;
    for (int c = 0; c < kFils; ++c) fils.emplace_back([&, c] { flux[size_t(c)] = encode(c); });
    // One channel shared by two threads that re-initialise and encode.
    ASSERT_EQ(QORMP4_ENC_InitEncoderMPEG4(50, 160, 120, 131072, 20, 1), 0);
    std::atomic<int> partages{0};
    for (int t = 0; t < 2; ++t)
        fils.emplace_back([&] {
            Octets sortie(500'000);
            for (const Octets& b : bmps) {
                QORMP4_ENC_ReinitMP4(50, 65536, 160, 120);
                if (QORMP4_ENC_EncodeImageMP4(50, b.data() + 54, int32_t(b.size() - 54), sortie.data(),
                                              int32_t(sortie.size()), 0) > 0)
                    ++partages;
            }
        });
    std::atomic<int> decodees{0};
    for (int canal : {60, 61})
        fils.emplace_back([&, canal] {
            if (QORMP4_DEC_Init(canal) != 0) return;
            Octets bmp(200'000);
            int32_t p = 0;
            while (p < int32_t(seul.size())) {
                int32_t taille = int32_t(bmp.size()), utilises = 0, cle, w, h;
                if (QORMP4_DEC_GetFrame(canal, seul.data() + p, int32_t(seul.size()) - p, bmp.data(), &taille, 0,
                                        &utilises, &cle, &w, &h) == 0)
                    ++decodees;
                if (utilises < 1) break;
                p += utilises;
            }
            QORMP4_DEC_Termine(canal);
        });
    for (std::thread& f : fils) f.join();
    QORMP4_ENC_Mp4Close(50);
    for (int c = 0; c < kFils; ++c) EXPECT_EQ(flux[size_t(c)], seul) << "channel " << c;
    EXPECT_EQ(partages.load(), 20);
    EXPECT_EQ(decodees.load(), 2 * 9);
}
