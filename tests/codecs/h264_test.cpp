// H.264 playback channels and the Annex-B scanners against streams that
// ffmpeg's libx264 makes: one slice per picture, several slices, access unit
// delimiters.
#include "QORH264.h"
#include "Scenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace scenes;
using testsupport::TempDir;

namespace {

class H264 : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(testsupport::OnPath("ffmpeg")) << "ffmpeg is needed"; }
    // 25 pictures of 320 x 240, an IDR picture (with its parameter sets)
    // every 10, no B pictures (cameras send none).
    Octets Flux(const std::string& x264) {
        const std::string chemin = dossier / "source.264";
        Lance("ffmpeg", "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 25 -c:v libx264 -threads 1 -preset veryfast -bf 0 "
                        "-g 10 -keyint_min 10 -sc_threshold 0 -pix_fmt yuv420p -x264-params '" +
                            x264 + "' -f h264 -y '" + chemin + "'");
        return Lit(chemin);
    }
    std::vector<Octets> Attendues() {
        return ImagesBgr(dossier, "-f h264 -i '" + dossier / "source.264" + "' -sws_flags neighbor", 320, 240);
    }
    TempDir dossier;
};

struct Variante {
    const char* nom;
    const char* x264;
};
const Variante kVariantes[] = {
    {"one slice", "log-level=error"},
    {"four slices", "log-level=error:slices=4"},
    {"delimiters", "log-level=error:aud=1"},
};

} // namespace

// The playback walk of a minute: the reference search, then for each picture
// the picture search and one decode; every picture equals ffmpeg's decoding.
// The searches agree with the decoder's cuts, and a search that starts inside
// a picture lands on a later picture start.
TEST_F(H264, PlaybackWalkDecodesEveryPictureOfFfmpegStreams) {
    for (const Variante& v : kVariantes) {
        SCOPED_TRACE(v.nom);
        const Octets flux = Flux(v.x264);
        ASSERT_FALSE(flux.empty());
        const std::vector<Octets> attendues = Attendues();
        ASSERT_EQ(attendues.size(), 25u);

        int32_t etat = -1;
        EXPECT_EQ(QORH264_ChercheImageRef(flux.data(), int32_t(flux.size()), &etat), 0);
        EXPECT_EQ(etat, 1);

        ASSERT_EQ(QORH264_InitDecodeur(60), 0);
        Octets bmp(1'000'000);
        std::vector<int32_t> debuts;
        int32_t p = 0;
        for (;;) {
            const int32_t reste = int32_t(flux.size()) - p;
            const int32_t o = QORH264_ChercheImage(flux.data() + p, reste);
            if (o < 0) break;
            EXPECT_EQ(o, 0) << "the decoder stops on a picture start";
            p += o;
            debuts.push_back(p);
            int32_t taille = int32_t(bmp.size()), utilises = -1, h = 0, w = 0;
            const int32_t r = QORH264_DecodePaquet(60, flux.data() + p, std::min(reste, 900000), bmp.data(), &taille,
                                                   &utilises, 0, &h, &w);
            if (utilises < 1) break;
            ASSERT_EQ(r, 0) << "picture " << debuts.size() - 1;
            ASSERT_EQ(w, 320);
            ASSERT_EQ(h, 240);
            ASSERT_EQ(taille, 54 + 960 * 240);
            EXPECT_LT(EcartMoyen(DepuisImageBmp(bmp.data(), w, h), attendues[debuts.size() - 1]), 2.0)
                << "picture " << debuts.size() - 1;
            p += utilises;
        }
        // The last picture has nothing after it: it waits for more data.
        EXPECT_EQ(debuts.size(), 25u);
        QORH264_FermeDecodeur(60);

        // A search begun 4 bytes into a picture finds a later picture start
        // (the next, or the one after when nothing marks where a picture ends).
        for (size_t k = 0; k + 2 < debuts.size(); ++k) {
            const int32_t depuis = debuts[k] + 4;
            const int32_t o = QORH264_ChercheImage(flux.data() + depuis, int32_t(flux.size()) - depuis);
            ASSERT_GE(o, 0);
            EXPECT_TRUE(depuis + o == debuts[k + 1] || depuis + o == debuts[k + 2]) << "picture " << k;
        }
    }
}

// The reference search from the middle of a stream lands on the next picture
// with parameter sets; a decoder started there decodes at once.
TEST_F(H264, ReferenceSearchFromTheMiddleStartsADecoder) {
    const Octets flux = Flux("log-level=error:aud=1");
    const std::vector<Octets> attendues = Attendues();
    const int32_t milieu = int32_t(flux.size()) / 2;
    int32_t etat = 0;
    const int32_t o = QORH264_ChercheImageRef(flux.data() + milieu, int32_t(flux.size()) - milieu, &etat);
    ASSERT_GE(o, 0);
    EXPECT_EQ(etat, 1);
    const int32_t debut = milieu + o;
    // The access unit delimiter in front of the parameter sets comes with them.
    EXPECT_EQ(flux[size_t(debut) + 4] & 0x1F, 9);

    ASSERT_EQ(QORH264_InitDecodeur(61), 0);
    Octets bmp(1'000'000);
    int32_t taille = int32_t(bmp.size()), utilises = 0, h = 0, w = 0;
    ASSERT_EQ(QORH264_DecodePaquet(61, flux.data() + debut, int32_t(flux.size()) - debut, bmp.data(), &taille,
                                   &utilises, 0, &h, &w),
              0);
    // It is one of the IDR pictures (every 10th).
    const Octets image = DepuisImageBmp(bmp.data(), w, h);
    EXPECT_TRUE(EcartMoyen(image, attendues[10]) < 2.0 || EcartMoyen(image, attendues[20]) < 2.0);

    // A capacity too small: the unit is used, no picture.
    const int32_t suivant = debut + utilises;
    taille = 1000;
    EXPECT_EQ(QORH264_DecodePaquet(61, flux.data() + suivant, int32_t(flux.size()) - suivant, bmp.data(), &taille,
                                   &utilises, 0, &h, &w),
              -1);
    EXPECT_GT(utilises, 0);
    EXPECT_EQ(taille, 0);
    QORH264_FermeDecodeur(61);
}

// What the export hands to the reference search besides H.264, and data with
// nothing to find.
TEST(H264Recherche, OtherPayloadsAndEmptyOnes) {
    struct Cas {
        const char* nom;
        Octets donnees;
        int32_t offset;
        int32_t etat;
    };
    const Cas cas[] = {
        {"JPEG minute", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10}, 0, 3},
        {"MPEG-4 sequence", {0x12, 0x00, 0x00, 0x01, 0xB6, 0x40, 0x00, 0x00, 0x01, 0xB0, 0x01}, 6, 2},
        {"MPEG-4 intra plane after its layer header",
         {0x00, 0x00, 0x01, 0xB6, 0x50, 0x00, 0x00, 0x01, 0x20, 0x08, 0x00, 0x00, 0x01, 0xB6, 0x10},
         5,
         2},
        {"SPS with a zero reference byte is no SPS", {0x00, 0x00, 0x01, 0x07, 0x42, 0x00, 0x00}, -1, 0},
        {"SEI then SPS", {0x00, 0x00, 0x00, 0x01, 0x06, 0x05, 0x00, 0x00, 0x01, 0x67, 0x42}, 0, 1},
        {"IDR without parameter sets", {0xAA, 0x00, 0x00, 0x01, 0x65, 0x88, 0x84}, 1, 1},
        {"no start code", Octets(1000, 0x33), -1, 0},
        {"too short", {0x00, 0x00}, -1, 0},
    };
    for (const Cas& c : cas) {
        int32_t etat = -7;
        EXPECT_EQ(QORH264_ChercheImageRef(c.donnees.data(), int32_t(c.donnees.size()), &etat), c.offset) << c.nom;
        EXPECT_EQ(etat, c.etat) << c.nom;
    }
    EXPECT_EQ(QORH264_ChercheImageRef(cas[0].donnees.data(), 6, nullptr), 0);
    EXPECT_EQ(QORH264_ChercheImage(nullptr, 0), -1);
    const Octets milieu = {0x9A, 0x00, 0x00, 0x01, 0x41, 0x9A, 0x00, 0x00, 0x01, 0x41, 0x9B};
    // Inside a picture: the next first slice follows unknown data, the one
    // after follows a slice and starts a picture.
    EXPECT_EQ(QORH264_ChercheImage(milieu.data(), int32_t(milieu.size())), 6);
}

// Damaged streams and garbage never crash a channel; an unopened or
// out-of-range channel answers -1.
TEST_F(H264, DamagedStreamsAndBadChannelsAreSurvived) {
    const Octets flux = Flux("log-level=error:slices=4");
    ASSERT_EQ(QORH264_InitDecodeur(7), 0);
    Octets bmp(1'000'000);
    std::mt19937 alea(99);
    for (int essai = 0; essai < 4; ++essai) {
        Octets abime(flux);
        for (size_t i = 50; i < abime.size(); i += 50 + alea() % 200) abime[i] = uint8_t(alea());
        int32_t p = 0;
        while (p < int32_t(abime.size())) {
            const int32_t o = QORH264_ChercheImage(abime.data() + p, int32_t(abime.size()) - p);
            if (o < 0) break;
            p += o;
            int32_t taille = int32_t(bmp.size()), utilises = 0, h, w;
            const int32_t r = QORH264_DecodePaquet(7, abime.data() + p, int32_t(abime.size()) - p, bmp.data(), &taille,
                                                   &utilises, 0, &h, &w);
            if (r == 0) {
                ASSERT_EQ(taille, 54 + LongueurLigneBmp(w) * h);
            }
            p += utilises > 0 ? utilises : 1000;
        }
    }
    QORH264_FermeDecodeur(7);
    int32_t taille = 100, utilises, h, w;
    EXPECT_EQ(QORH264_DecodePaquet(7, flux.data(), int32_t(flux.size()), bmp.data(), &taille, &utilises, 0, &h, &w), -1);
    EXPECT_EQ(QORH264_DecodePaquet(-1, flux.data(), int32_t(flux.size()), bmp.data(), &taille, &utilises, 0, &h, &w),
              -1);
    EXPECT_EQ(QORH264_InitDecodeur(QORH264_NB_CANAUX), -1);
}
