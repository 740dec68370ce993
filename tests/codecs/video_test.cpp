// The motion engine: on ffmpeg scenes (a textured box moving over colour bars,
// still bars with camera-like noise) and on drawn pictures whose answer is
// known to the pixel.
#include "QORVIDEO.h"
#include "Scenes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace scenes;
using testsupport::TempDir;

namespace {

struct Reponse {
    int32_t resultat = -9, n = -9;
    std::array<int32_t, 10> x{}, y{}, l{}, h{};
    bool operator==(const Reponse&) const = default;
};

Reponse Analyse(int32_t canal, Octets& bmp, int32_t sensibilite = 50, uint8_t drapeau = 0, int32_t parametre = 25) {
    Reponse r;
    int32_t reserve[20], sortie = -9;
    r.resultat = QORVIDEO_NouvelleImage_PLUS(canal, sensibilite, bmp.data(), int32_t(bmp.size()), &r.n, r.x.data(),
                                             r.y.data(), drapeau, parametre, &sortie, reserve, r.l.data(), r.h.data());
    EXPECT_EQ(sortie, r.n) << "the last argument gets the count too";
    return r;
}

// A plain picture with rectangles drawn on it (x, y of the top-left corner,
// top-left origin), as an ImageBmp.
struct Rectangle {
    int x, y, l, h;
    uint8_t gris;
};
Octets Dessin(int largeur, int hauteur, const std::vector<Rectangle>& rectangles, uint8_t fond = 90) {
    Octets bgr(size_t(largeur) * hauteur * 3, fond);
    for (const Rectangle& r : rectangles)
        for (int j = r.y; j < r.y + r.h; ++j)
            for (int i = r.x; i < r.x + r.l; ++i)
                for (int k = 0; k < 3; ++k) bgr[(size_t(j) * largeur + i) * 3 + k] = r.gris;
    return VersImageBmp(bgr, largeur, hauteur);
}

class Video : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(testsupport::OnPath("ffmpeg")) << "ffmpeg is needed"; }
    // A 60 x 40 test pattern moving 4 pixels right and 1 down per picture.
    std::vector<Octets> BoiteMobile(int n) {
        std::vector<Octets> images;
        for (const Octets& bgr :
             ImagesBgr(dossier,
                       "-f lavfi -i smptebars=s=480x270:r=25 -f lavfi -i testsrc=s=60x40:r=25 -filter_complex "
                       "\"[0][1]overlay=x='40+4*n':y='100+n'\" -frames:v " +
                           std::to_string(n),
                       480, 270))
            images.push_back(VersImageBmp(bgr, 480, 270));
        return images;
    }
    TempDir dossier;
};

} // namespace

// The centre follows the box (x right, y down from the top-left corner), the
// box size comes with _PLUS, one object per picture; the first picture of a
// set-up only becomes the reference.
TEST_F(Video, CentresFollowAMovingBoxFromTheTopLeftCorner) {
    std::vector<Octets> images = BoiteMobile(12);
    ASSERT_EQ(images.size(), 12u);
    ASSERT_EQ(QORVIDEO_InitVideo(4, 270, 480), 0);
    Reponse precedente;
    for (size_t k = 0; k < images.size(); ++k) {
        SCOPED_TRACE("picture " + std::to_string(k));
        const Reponse r = Analyse(4, images[k]);
        ASSERT_EQ(r.resultat, 0);
        if (k == 0) {
            EXPECT_EQ(r.n, 0);
            continue;
        }
        ASSERT_EQ(r.n, 1);
        // The box covered x 40+4k .. 99+4k and y 100+k .. 139+k; what moved
        // is the union with the picture before.
        const int x0 = 40 + 4 * int(k) - 4, x1 = 99 + 4 * int(k), y0 = 100 + int(k) - 1, y1 = 139 + int(k);
        EXPECT_NEAR(r.x[0], (x0 + x1) / 2, 5);
        EXPECT_NEAR(r.y[0], (y0 + y1) / 2, 3);
        EXPECT_NEAR(r.l[0], 64, 5);
        EXPECT_NEAR(r.h[0], 41, 3);
        if (k > 1) {
            EXPECT_EQ(r.x[0] - precedente.x[0], 4);
            EXPECT_NEAR(r.y[0] - precedente.y[0], 1, 1);
        }
        precedente = r;
    }
    EXPECT_EQ(QORVIDEO_ResetVideo(4), 0);
}

// Still colour bars with temporal noise of a camera: nothing moves, at the
// motion sensitivities the settings give.
TEST_F(Video, StillNoisySceneGivesNoObject) {
    std::vector<Octets> images;
    for (const Octets& bgr : ImagesBgr(dossier,
                                       "-f lavfi -i smptebars=s=480x270:r=25 -vf noise=alls=8:allf=t -frames:v 10",
                                       480, 270))
        images.push_back(VersImageBmp(bgr, 480, 270));
    ASSERT_EQ(images.size(), 10u);
    for (int32_t sensibilite : {20, 50, 90}) {
        ASSERT_EQ(QORVIDEO_InitVideo(8, 270, 480), 0);
        for (Octets& image : images) {
            const Reponse r = Analyse(8, image, sensibilite);
            EXPECT_EQ(r.resultat, 0);
            EXPECT_EQ(r.n, 0) << "sensitivity " << sensibilite;
        }
    }
    QORVIDEO_ResetVideo(8);
}

// Drawn pictures with rows that need padding: exact centres and sizes, the
// ten largest objects first, the smallest size kept, the sensitivity.
TEST(VideoDessins, ExactObjectsOnPaddedRows) {
    const int W = 250, H = 150;  // 750 bytes of pixels, rows of 752
    ASSERT_EQ(QORVIDEO_InitVideo(20, H, W), 0);
    Octets fond = Dessin(W, H, {});
    Octets un = Dessin(W, H, {{100, 20, 40, 30, 200}});
    EXPECT_EQ(Analyse(20, fond).n, 0);
    Reponse r = Analyse(20, un);
    ASSERT_EQ(r.resultat, 0);
    ASSERT_EQ(r.n, 1);
    EXPECT_EQ(r.x[0], 119);
    EXPECT_EQ(r.y[0], 34);
    EXPECT_EQ(r.l[0], 40);
    EXPECT_EQ(r.h[0], 30);

    // The same change against a parameter just above and at its pixel count.
    Octets fond2 = Dessin(W, H, {});
    EXPECT_EQ(Analyse(20, fond2, 50, 0, 1200).n, 1) << "1,200 moving pixels are kept at 1,200";
    Octets un2 = Dessin(W, H, {{100, 20, 40, 30, 200}});
    EXPECT_EQ(Analyse(20, un2, 50, 0, 1201).n, 0) << "and dropped above";

    // Twelve separate objects of growing size: the ten largest, largest first.
    std::vector<Rectangle> douze;
    for (int i = 0; i < 12; ++i) douze.push_back({8 + (i % 6) * 40, 8 + (i / 6) * 72, 8 + 2 * i, 8 + 2 * i, 220});
    Octets base = Dessin(W, H, {});
    Octets plusieurs = Dessin(W, H, douze);
    Analyse(20, base);
    r = Analyse(20, plusieurs);
    ASSERT_EQ(r.n, 10);
    for (int i = 0; i < 10; ++i) {
        const Rectangle& q = douze[size_t(11 - i)];
        EXPECT_EQ(r.l[size_t(i)], q.l) << i;
        EXPECT_EQ(r.h[size_t(i)], q.h) << i;
        EXPECT_EQ(r.x[size_t(i)], q.x + (q.l - 1) / 2) << i;
        EXPECT_EQ(r.y[size_t(i)], q.y + (q.h - 1) / 2) << i;
    }

    // A change of 15 grey levels: seen at sensitivity 1, not at 100.
    struct Cas {
        int32_t sensibilite;
        int32_t objets;
    };
    for (const Cas& c : {Cas{1, 1}, Cas{20, 1}, Cas{30, 0}, Cas{100, 0}}) {
        Octets avant = Dessin(W, H, {});
        Octets apres = Dessin(W, H, {{60, 60, 30, 30, 105}});
        Analyse(20, avant, c.sensibilite);
        EXPECT_EQ(Analyse(20, apres, c.sensibilite).n, c.objets) << "sensitivity " << c.sensibilite;
    }
    QORVIDEO_ResetVideo(20);
}

// With the flag byte 1 the picture becomes the motion mask: three bytes of 255
// where blocks move, 0 elsewhere (what the object composite reads back).
TEST(VideoDessins, FlagOneWritesTheMotionMask) {
    const int W = 160, H = 128;
    ASSERT_EQ(QORVIDEO_InitVideo(21, H, W), 0);
    Octets avant = Dessin(W, H, {});
    Analyse(21, avant, 50, 1);
    for (size_t i = 54; i < avant.size(); ++i) ASSERT_EQ(avant[i], 0) << "first picture: nothing moves";
    Octets apres = Dessin(W, H, {{64, 32, 16, 16, 250}});  // exactly blocks (8..9, 4..5)
    const Reponse r = Analyse(21, apres, 50, 1);
    ASSERT_EQ(r.n, 1);
    const Octets masque = DepuisImageBmp(apres.data(), W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool dedans = x >= 64 && x < 80 && y >= 32 && y < 48;
            const uint8_t* p = &masque[(size_t(y) * W + x) * 3];
            ASSERT_EQ(p[0], dedans ? 255 : 0) << x << "," << y;
            ASSERT_EQ(p[1], p[0]);
            ASSERT_EQ(p[2], p[0]);
        }
    // The channel kept the real picture, not the mask: the same picture
    // again shows nothing.
    Octets encore = Dessin(W, H, {{64, 32, 16, 16, 250}});
    EXPECT_EQ(Analyse(21, encore).n, 0);
    QORVIDEO_ResetVideo(21);
}

// Failures: -1 and no objects, never a read outside the picture.
TEST(VideoDessins, WrongSizesAndUnknownChannelsAnswerMinusOne) {
    const int W = 250, H = 150;
    Octets image = Dessin(W, H, {});
    struct Cas {
        const char* nom;
        int32_t canal;
        int32_t taille;
    };
    ASSERT_EQ(QORVIDEO_InitVideo(30, H, W), 0);
    ASSERT_EQ(QORVIDEO_InitVideo(31, H, W + 1), 0);
    const int32_t juste = int32_t(image.size());
    const Cas cas[] = {
        {"one byte short", 30, juste - 1},
        {"rows without padding", 30, 54 + W * H * 3},
        {"one byte more", 30, juste + 1},
        {"size 0 (small pictures are not copied)", 30, 0},
        {"another size set up", 31, juste},
        {"never set up", 32, juste},
        {"channel out of range", QORVIDEO_NB_CANAUX, juste},
        {"negative channel", -1, juste},
    };
    for (const Cas& c : cas) {
        int32_t n = 7, x[10], y[10], sortie = 7;
        EXPECT_EQ(QORVIDEO_NouvelleImage(c.canal, 50, image.data(), c.taille, &n, x, y, 0, 25, &sortie), -1) << c.nom;
        EXPECT_EQ(n, 0) << c.nom;
    }
    int32_t n, x[10], y[10];
    EXPECT_EQ(QORVIDEO_NouvelleImage(30, 50, image.data(), juste, &n, x, y, 0, 25, nullptr), 0);
    EXPECT_EQ(QORVIDEO_NouvelleImage(30, 50, nullptr, juste, &n, x, y, 0, 25, nullptr), -1);
    EXPECT_EQ(QORVIDEO_ResetVideo(30), 0);
    EXPECT_EQ(QORVIDEO_NouvelleImage(30, 50, image.data(), juste, &n, x, y, 0, 25, nullptr), -1) << "after a reset";
    EXPECT_EQ(QORVIDEO_InitVideo(30, 0, W), -1);
    EXPECT_EQ(QORVIDEO_InitVideo(30, H, 100000), -1);
    EXPECT_EQ(QORVIDEO_ResetVideo(QORVIDEO_NB_CANAUX), -1);
    QORVIDEO_ResetVideo(31);
}

// Sixty channels used from sixty threads at once answer exactly what they
// answer one by one.
TEST_F(Video, SixtyThreadsGiveTheSameAnswersAsOneByOne) {
    const std::vector<Octets> images = BoiteMobile(8);
    ASSERT_EQ(images.size(), 8u);
    constexpr int kCanaux = 60;
    auto parcours = [&](int canal) {
        std::vector<Reponse> reponses;
        // Each channel sees the scene from its own starting picture, with
        // its own sensitivity, every third one in mask mode.
        EXPECT_EQ(QORVIDEO_InitVideo(canal, 270, 480), 0);
        for (size_t k = 0; k < images.size(); ++k) {
            Octets image = images[(k + size_t(canal)) % images.size()];
            reponses.push_back(Analyse(canal, image, 10 + canal, canal % 3 == 0 ? 1 : 0));
        }
        EXPECT_EQ(QORVIDEO_ResetVideo(canal), 0);
        return reponses;
    };
    std::vector<std::vector<Reponse>> seuls(kCanaux), ensemble(kCanaux);
    for (int c = 0; c < kCanaux; ++c) seuls[size_t(c)] = parcours(c);
    std::vector<std::thread> fils;
    for (int c = 0; c < kCanaux; ++c) fils.emplace_back([&, c] { ensemble[size_t(c)] = parcours(c); });
    for (std::thread& f : fils) f.join();
    int objets = 0;
    for (int c = 0; c < kCanaux; ++c) {
        EXPECT_EQ(seuls[size_t(c)], ensemble[size_t(c)]) << "channel " << c;
        for (const Reponse& r : seuls[size_t(c)]) objets += r.n;
    }
    EXPECT_GT(objets, kCanaux * 4) << "the scene moves";
}
