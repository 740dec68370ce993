// JPEG decoding and encoding against real peers: ffmpeg makes the pictures and
// reads our ImageBmp files back; ImageMagick reads the encoded thumbnails.
#include "U_DecodageJpeg.h"
#include "U_ImageBmp.h"

#include "ConstructeurFiches.h"
#include "TestPaths.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

using testsupport::RunCommand;
using testsupport::TempDir;

namespace {

using Octets = std::vector<uint8_t>;

Octets Lit(const std::string& chemin) {
    auto t = plat::ReadWholeFile(chemin);
    return t ? Octets(t->begin(), t->end()) : Octets();
}

void Ecrit(const std::string& chemin, const uint8_t* d, size_t n) {
    ASSERT_TRUE(plat::ReplaceFileAtomically(chemin, std::string_view(reinterpret_cast<const char*>(d), n)));
}

int32_t Lit32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24; }

// One JPEG picture made by ffmpeg from its test pattern.
Octets FaitJpeg(const TempDir& dossier, int largeur, int hauteur, const std::string& nom = "source.jpg") {
    std::string sortie;
    const std::string chemin = dossier / nom;
    const int rc = RunCommand("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=" + std::to_string(largeur) + "x" +
                                  std::to_string(hauteur) + ":rate=1 -frames:v 1 -q:v 3 -y '" + chemin + "'",
                              &sortie);
    EXPECT_EQ(rc, 0) << sortie;
    return Lit(chemin);
}

// Raw RGB of a picture file as ffmpeg reads it, after a filter.
Octets RgbParFfmpeg(const TempDir& dossier, const std::string& entree, const std::string& filtre) {
    const std::string sortie = dossier / "lu.rgb";
    std::string texte;
    const int rc = RunCommand("ffmpeg -nostdin -v error -i '" + entree + "' -vf " + filtre +
                                  " -f rawvideo -pix_fmt rgb24 -y '" + sortie + "'",
                              &texte);
    EXPECT_EQ(rc, 0) << texte;
    return Lit(sortie);
}

double EcartMoyen(const Octets& a, const Octets& b) {
    if (a.size() != b.size() || a.empty()) return 1e9;
    double s = 0;
    for (size_t i = 0; i < a.size(); ++i) s += std::abs(int(a[i]) - int(b[i]));
    return s / double(a.size());
}

class DecodageJpeg : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(testsupport::OnPath("ffmpeg")) << "ffmpeg is needed"; }
    // Journal lines of broken pictures go to an installation of the test's
    // own, whose journal lock is removed with the process.
    testsupport::InstallationTest inst;
    TempDir dossier;
};

} // namespace

// Every scale gives the rounded-up size, padded bottom-up rows and the header;
// ffmpeg reads the files back as the same picture as its own decoding of the
// JPEG reduced by the same factor (compared on the whole blocks).
TEST_F(DecodageJpeg, ScalesGivePaddedBottomUpPicturesThatFfmpegReadsAsTheSame) {
    struct Cas {
        int largeur, hauteur;
    };
    // Widths whose row bytes need padding at some scale, and a 1080p picture.
    const Cas cas[] = {{250, 150}, {361, 241}, {722, 406}, {1920, 1080}};
    const int diviseurs[] = {1, 2, 4, 8};
    for (const Cas& c : cas) {
        const Octets jpeg = FaitJpeg(dossier, c.largeur, c.hauteur);
        ASSERT_FALSE(jpeg.empty());
        // One ffmpeg run reads our four files and reduces the source four ways.
        std::string commande = "ffmpeg -nostdin -v error";
        std::string filtres = "[4]split=4[s1][s2][s4][s8]";
        std::string sorties;
        for (int i = 0; i < 4; ++i) {
            const int d = diviseurs[i];
            SCOPED_TRACE(std::to_string(c.largeur) + "x" + std::to_string(c.hauteur) + " 1/" + std::to_string(d));
            Octets bmp(8 * 1024 * 1024, 0xAB);
            int32_t taille = -1, w = -1, h = -1;
            ASSERT_EQ(DecodeJpegBmp(jpeg.data(), int32_t(jpeg.size()), d, bmp.data(), int32_t(bmp.size()), &taille, &w,
                                    &h),
                      0);
            EXPECT_EQ(w, (c.largeur + d - 1) / d);
            EXPECT_EQ(h, (c.hauteur + d - 1) / d);
            const int32_t ligne = (w * 3 + 3) & ~3;
            ASSERT_EQ(taille, 54 + ligne * h);
            EXPECT_EQ(bmp[size_t(taille)], 0xAB) << "nothing written past the picture";
            // Header as PrepareEnteteBmp writes it.
            uint8_t entete[54];
            PrepareEnteteBmp(entete, h, w);
            EXPECT_EQ(std::memcmp(bmp.data(), entete, 54), 0);
            EXPECT_EQ(Lit32(&bmp[18]), w);
            EXPECT_EQ(Lit32(&bmp[22]), h);
            // Padding bytes are zero.
            for (int r = 0; r < h && ligne > w * 3; ++r)
                for (int k = w * 3; k < ligne; ++k) ASSERT_EQ(bmp[54 + size_t(r) * ligne + k], 0);
            const std::string nom = "nous" + std::to_string(d);
            Ecrit(dossier / (nom + ".bmp"), bmp.data(), size_t(taille));

            const std::string w0 = std::to_string(c.largeur / d), h0 = std::to_string(c.hauteur / d);
            const std::string n = std::to_string(d);
            commande += " -i '" + dossier / (nom + ".bmp") + "'";
            filtres += ";[" + std::to_string(i) + "]crop=" + w0 + ":" + h0 + ":0:0[n" + n + "]";
            filtres += ";[s" + n + "]crop=" + std::to_string(c.largeur / d * d) + ":" +
                       std::to_string(c.hauteur / d * d) + ":0:0,scale=" + w0 + ":" + h0 + ":flags=area[r" + n + "]";
            for (const char* cote : {"n", "r"})
                sorties += std::string(" -map '[") + cote + n + "]' -f rawvideo -pix_fmt rgb24 -y '" +
                           dossier / (cote + n + ".rgb") + "'";
        }
        commande += " -i '" + dossier / "source.jpg" + "' -filter_complex '" + filtres + "'" + sorties;
        std::string texte;
        ASSERT_EQ(RunCommand(commande, &texte), 0) << texte;
        for (int d : diviseurs) {
            SCOPED_TRACE(std::to_string(c.largeur) + "x" + std::to_string(c.hauteur) + " 1/" + std::to_string(d));
            const Octets lu = Lit(dossier / ("n" + std::to_string(d) + ".rgb"));
            const Octets ref = Lit(dossier / ("r" + std::to_string(d) + ".rgb"));
            ASSERT_EQ(lu.size(), size_t(c.largeur / d) * (c.hauteur / d) * 3);
            EXPECT_LT(EcartMoyen(lu, ref), 3.0);
        }
    }
}

TEST(EchelleJpeg, DivisorFollowsCodeAndLearnedWidth) {
    struct Cas {
        int8_t code;
        int32_t h, w, diviseur;
    };
    const Cas cas[] = {
        {4, 1080, 1920, 4},  {16, 1080, 1920, 8}, {4, 2160, 2880, 8}, {4, 2160, 2879, 4}, {4, 480, 720, 2},
        {4, 480, 719, 1},    {16, 240, 360, 1},   {16, 241, 361, 2},  {16, 576, 720, 2},  {16, 577, 721, 4},
        {16, 1080, 1440, 4}, {16, 1080, 1441, 8}, {1, 2160, 3840, 1}, {4, 0, 0, 1},       {16, 0, 3840, 1},
        {-3, 1080, 1920, 8},
    };
    for (const Cas& c : cas)
        EXPECT_EQ(DiviseurEchelleJpeg(c.code, c.h, c.w), c.diviseur)
            << int(c.code) << " " << c.h << "x" << c.w;
}

// Decoded widths of the scale rules on real pictures: the size comes out
// rounded up to a whole pixel.
TEST_F(DecodageJpeg, LearnedWidthChoosesTheDecodedWidth) {
    struct Cas {
        int largeur, hauteur;
        int8_t code;
        int32_t attendue;
    };
    const Cas cas[] = {{1920, 1080, 4, 480}, {1920, 1080, 16, 240}, {2880, 1620, 4, 360},
                       {2879, 1619, 4, 720}, {360, 240, 16, 360},    {361, 241, 16, 181}};
    Octets bmp(16 * 1024 * 1024);
    for (const Cas& c : cas) {
        const Octets jpeg = FaitJpeg(dossier, c.largeur, c.hauteur);
        int32_t taille, w, h;
        // First picture after a reset: nothing learned, full size.
        ASSERT_EQ(DecodeJpegBmp(jpeg.data(), int32_t(jpeg.size()), DiviseurEchelleJpeg(c.code, 0, 0), bmp.data(),
                                int32_t(bmp.size()), &taille, &w, &h),
                  0);
        EXPECT_EQ(w, c.largeur);
        const int32_t d = DiviseurEchelleJpeg(c.code, h, w);
        ASSERT_EQ(DecodeJpegBmp(jpeg.data(), int32_t(jpeg.size()), d, bmp.data(), int32_t(bmp.size()), &taille, &w,
                                &h),
                  0);
        EXPECT_EQ(w, c.attendue) << c.largeur << " code " << int(c.code);
    }
}

// The feed rules: pictures passed over, consumed counts, incomplete pictures.
TEST_F(DecodageJpeg, FeedPassesOverPicturesAndConsumesWhatItUsed) {
    const Octets a = FaitJpeg(dossier, 320, 240, "a.jpg");
    Octets flux;
    auto ajoute = [&](const Octets& o) { flux.insert(flux.end(), o.begin(), o.end()); };
    Octets bmp(1024 * 1024);
    int32_t taille, consomme, w, h;

    // Configured analyser (two pictures passed over): two pictures are not enough.
    ajoute(a);
    ajoute(a);
    EXPECT_EQ(DecodeFluxJpeg(flux.data(), int32_t(flux.size()), 2, 1, bmp.data(), int32_t(bmp.size()), &taille,
                             &consomme, &w, &h),
              -1);
    EXPECT_EQ(consomme, 0);
    // The third arrives: it is decoded and all three are consumed.
    ajoute(a);
    flux.push_back(0x00);  // start of a later block
    EXPECT_EQ(DecodeFluxJpeg(flux.data(), int32_t(flux.size()), 2, 1, bmp.data(), int32_t(bmp.size()), &taille,
                             &consomme, &w, &h),
              0);
    EXPECT_EQ(consomme, int32_t(3 * a.size()));
    EXPECT_EQ(w, 320);
    EXPECT_EQ(taille, 54 + 320 * 3 * 240);

    // Counting on (nothing passed over): the first picture is decoded.
    EXPECT_EQ(DecodeFluxJpeg(flux.data(), int32_t(flux.size()), 0, 2, bmp.data(), int32_t(bmp.size()), &taille,
                             &consomme, &w, &h),
              0);
    EXPECT_EQ(consomme, int32_t(a.size()));
    EXPECT_EQ(w, 160);

    // An incomplete picture waits whole.
    const Octets moitie(a.begin(), a.begin() + a.size() / 2);
    EXPECT_EQ(DecodeFluxJpeg(moitie.data(), int32_t(moitie.size()), 0, 1, bmp.data(), int32_t(bmp.size()), &taille,
                             &consomme, &w, &h),
              -1);
    EXPECT_EQ(consomme, 0);

    // A cut picture followed by a whole one runs to the first end marker: it
    // is undecodable and dropped with its bytes.
    Octets casse(moitie);
    casse.insert(casse.end(), a.begin(), a.end());
    EXPECT_EQ(DecodeFluxJpeg(casse.data(), int32_t(casse.size()), 0, 1, bmp.data(), int32_t(bmp.size()), &taille,
                             &consomme, &w, &h),
              -1);
    EXPECT_EQ(consomme, int32_t(casse.size()));
    EXPECT_EQ(taille, 0);
}

// A picture larger than the target: handled (0), nothing written, size 0.
TEST_F(DecodageJpeg, PictureLargerThanTargetIsLeftUnwritten) {
    const Octets jpeg = FaitJpeg(dossier, 640, 480);
    const int32_t capacite = 54 + 640 * 3 * 480 - 1;
    Octets bmp(size_t(capacite), 0x5A);
    int32_t taille = -1, w = -1, h = -1;
    EXPECT_EQ(DecodeJpegBmp(jpeg.data(), int32_t(jpeg.size()), 1, bmp.data(), capacite, &taille, &w, &h), 0);
    EXPECT_EQ(taille, 0);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    for (uint8_t o : bmp) ASSERT_EQ(o, 0x5A);
    // At half scale it fits.
    EXPECT_EQ(DecodeJpegBmp(jpeg.data(), int32_t(jpeg.size()), 2, bmp.data(), capacite, &taille, &w, &h), 0);
    EXPECT_EQ(w, 320);
}

// Truncated, corrupt and hostile pictures answer -1 and never abort; random
// damage never writes outside the target (AddressSanitizer watches).
TEST_F(DecodageJpeg, BrokenPicturesAnswerAnErrorWithoutAborting) {
    const Octets jpeg = FaitJpeg(dossier, 320, 240);
    Octets bmp(1024 * 1024);
    int32_t taille, w, h;
    auto decode = [&](const Octets& o, int d = 1) {
        return DecodeJpegBmp(o.data(), int32_t(o.size()), d, bmp.data(), int32_t(bmp.size()), &taille, &w, &h);
    };
    ASSERT_EQ(decode(jpeg), 0);

    Octets tronque(jpeg.begin(), jpeg.begin() + jpeg.size() * 2 / 3);
    EXPECT_EQ(decode(tronque), -1) << "truncated";
    EXPECT_EQ(taille, 0);

    Octets finAvancee(jpeg);  // an end marker in the middle of the entropy data
    finAvancee[jpeg.size() / 2] = 0xFF;
    finAvancee[jpeg.size() / 2 + 1] = 0xD9;
    EXPECT_EQ(decode(finAvancee), -1) << "premature end";

    Octets entete(jpeg.begin(), jpeg.begin() + 2);  // SOI then garbage
    for (int i = 0; i < 500; ++i) entete.push_back(uint8_t(i * 37));
    EXPECT_EQ(decode(entete), -1) << "garbage";

    Octets pasJpeg(1000, 0x42);
    EXPECT_EQ(decode(pasJpeg), -1) << "not a JPEG";
    EXPECT_EQ(DecodeJpegBmp(jpeg.data(), int32_t(jpeg.size()), 3, bmp.data(), int32_t(bmp.size()), &taille, &w, &h),
              -1)
        << "no such scale";

    // A header announcing 60000 x 60000 pixels is refused before any allocation.
    Octets geant(jpeg);
    for (size_t i = 0; i + 8 < geant.size(); ++i)
        if (geant[i] == 0xFF && geant[i + 1] == 0xC0) {
            geant[i + 5] = 0xEA;
            geant[i + 6] = 0x60;
            geant[i + 7] = 0xEA;
            geant[i + 8] = 0x60;
            break;
        }
    EXPECT_EQ(decode(geant, 8), -1) << "oversized";

    std::mt19937 alea(1234);
    int decodees = 0;
    for (int essai = 0; essai < 300; ++essai) {
        Octets abime(jpeg);
        const int n = 1 + int(alea() % 8);
        for (int k = 0; k < n; ++k) abime[alea() % abime.size()] = uint8_t(alea());
        if (essai % 3 == 0) abime.resize(alea() % abime.size());
        const int r = decode(abime, 1 << (essai % 4));
        ASSERT_TRUE(r == 0 || r == -1);
        if (r == 0) {
            ++decodees;
            ASSERT_GT(w, 0);
            ASSERT_EQ(taille, 54 + ((w * 3 + 3) & ~3) * h);
        }
    }
    RecordProperty("damaged_but_decodable", decodees);
}

// The thumbnail: a JPEG of quality 50 at the picture's own size, read back by
// ImageMagick as the same picture; a short capacity still gives the length.
TEST_F(DecodageJpeg, ThumbnailIsQuality50AndReadsBackAsThePicture) {
    ASSERT_TRUE(testsupport::OnPath("identify")) << "ImageMagick is needed";
    const Octets jpeg = FaitJpeg(dossier, 250, 150);
    Octets bmp(1024 * 1024);
    int32_t taille, w, h;
    ASSERT_EQ(DecodeJpegBmp(jpeg.data(), int32_t(jpeg.size()), 1, bmp.data(), int32_t(bmp.size()), &taille, &w, &h),
              0);
    Octets vignette(500000, 0x11);
    int32_t lg = -1;
    ASSERT_EQ(EncodeVignetteJpeg(bmp.data(), taille, vignette.data(), &lg, int32_t(vignette.size())), 0);
    ASSERT_GT(lg, 100);
    Ecrit(dossier / "vignette.jpg", vignette.data(), size_t(lg));
    std::string texte;
    ASSERT_EQ(RunCommand("identify -format '%w %h %Q' '" + dossier / "vignette.jpg" + "'", &texte), 0) << texte;
    EXPECT_EQ(texte, "250 150 50");
    const Octets relu = RgbParFfmpeg(dossier, dossier / "vignette.jpg", "null");
    const Octets source = RgbParFfmpeg(dossier, dossier / "source.jpg", "null");
    EXPECT_LT(EcartMoyen(relu, source), 6.0);

    // Too small a capacity: the full length, nothing copied, still 0.
    Octets petit(100, 0x22);
    int32_t lg2 = -1;
    EXPECT_EQ(EncodeVignetteJpeg(bmp.data(), taille, petit.data(), &lg2, 100), 0);
    EXPECT_EQ(lg2, lg);
    for (uint8_t o : petit) ASSERT_EQ(o, 0x22);

    // Not a 24-bit ImageBmp, or rows missing: -1.
    Octets faux(bmp.begin(), bmp.begin() + taille);
    faux[28] = 32;
    EXPECT_EQ(EncodeVignetteJpeg(faux.data(), taille, vignette.data(), &lg2, 500000), -1);
    EXPECT_EQ(EncodeVignetteJpeg(bmp.data(), taille - 1, vignette.data(), &lg2, 500000), -1);
    EXPECT_EQ(EncodeVignetteJpeg(bmp.data(), 40, vignette.data(), &lg2, 500000), -1);

    // Other qualities are honoured.
    ASSERT_EQ(EncodeJpegBmp(bmp.data(), taille, 90, vignette.data(), &lg2, 500000), 0);
    Ecrit(dossier / "q90.jpg", vignette.data(), size_t(lg2));
    ASSERT_EQ(RunCommand("identify -format '%Q' '" + dossier / "q90.jpg" + "'", &texte), 0);
    EXPECT_EQ(texte, "90");
}

// Black-and-white cameras (night mode) send one-component JPEGs: they come
// out as grey BGR rows, the same picture ffmpeg reads.
TEST_F(DecodageJpeg, GreyPicturesComeOutAsGreyRows) {
    ASSERT_TRUE(testsupport::OnPath("convert")) << "ImageMagick is needed";
    const std::string chemin = dossier / "gris.jpg";
    std::string texte;
    ASSERT_EQ(RunCommand("convert -size 250x150 gradient:white-black -colorspace gray -type grayscale '" + chemin + "'",
                         &texte),
              0)
        << texte;
    ASSERT_EQ(RunCommand("identify -format '%[channels]' '" + chemin + "'", &texte), 0);
    EXPECT_EQ(texte.substr(0, 4), "gray");
    const Octets jpeg = Lit(chemin);
    Octets bmp(1024 * 1024);
    int32_t taille, w, h;
    ASSERT_EQ(DecodeJpegBmp(jpeg.data(), int32_t(jpeg.size()), 2, bmp.data(), int32_t(bmp.size()), &taille, &w, &h),
              0);
    ASSERT_EQ(w, 125);
    ASSERT_EQ(h, 75);
    const int ligne = (w * 3 + 3) & ~3;
    Octets rgb;
    for (int r = h - 1; r >= 0; --r)
        for (int c = 0; c < w; ++c) {
            const uint8_t* p = &bmp[54 + size_t(r) * ligne + size_t(c) * 3];
            ASSERT_EQ(p[0], p[1]);
            ASSERT_EQ(p[1], p[2]);
            rgb.insert(rgb.end(), {p[2], p[1], p[0]});
        }
    // White at the top, black at the bottom.
    EXPECT_GT(rgb[0], 240);
    EXPECT_LT(rgb[rgb.size() - 1], 15);
    const Octets ref = RgbParFfmpeg(dossier, chemin, "crop=250:150:0:0,scale=125:75:flags=area");
    EXPECT_LT(EcartMoyen(rgb, ref), 3.0);
}

namespace {

// The size of a JPEG picture as libjpeg reads it (0 x 0 when it cannot).
std::pair<int32_t, int32_t> TailleJpeg(const Octets& jpeg) {
    Octets bmp(32 * 1024 * 1024);
    int32_t taille = 0, w = 0, h = 0;
    if (DecodeJpegBmp(jpeg.data(), int32_t(jpeg.size()), 1, bmp.data(), int32_t(bmp.size()), &taille, &w, &h) != 0)
        return {0, 0};
    return {w, h};
}

} // namespace

// Both directions at even and odd sizes: the turned picture, as ffmpeg reads
// it, is ffmpeg's own quarter turn of the source; the corners go where the
// turn sends them.
TEST_F(DecodageJpeg, TurnedPicturesAreFfmpegsTransposeOfTheSource) {
    struct Cas {
        int largeur, hauteur;
        uint8_t direction;
        const char* filtre;
    };
    const Cas table[] = {
        {640, 480, 1, "transpose=clock"}, {640, 480, 0, "transpose=cclock"}, {333, 171, 1, "transpose=clock"},
        {171, 333, 0, "transpose=cclock"}, {641, 359, 7, "transpose=clock"},
    };
    TravailJpeg travail;
    for (const Cas& c : table) {
        SCOPED_TRACE(std::to_string(c.largeur) + "x" + std::to_string(c.hauteur) + " direction " +
                     std::to_string(c.direction));
        const Octets jpeg = FaitJpeg(dossier, c.largeur, c.hauteur);
        Octets sortie(4 * 1024 * 1024);
        int32_t lg = -1;
        ASSERT_EQ(TourneJpegMemoire(c.direction, jpeg.data(), int32_t(jpeg.size()), sortie.data(), &lg,
                                    int32_t(sortie.size()), travail),
                  0);
        ASSERT_GT(lg, 0);
        sortie.resize(size_t(lg));
        EXPECT_EQ(TailleJpeg(sortie), std::make_pair(int32_t(c.hauteur), int32_t(c.largeur)));
        Ecrit(dossier / "tourne.jpg", sortie.data(), sortie.size());
        const Octets nous = RgbParFfmpeg(dossier, dossier / "tourne.jpg", "null");
        const Octets ref = RgbParFfmpeg(dossier, dossier / "source.jpg", c.filtre);
        ASSERT_EQ(nous.size(), size_t(c.largeur) * c.hauteur * 3);
        // A second encoding loses a little, most on small sharp pictures; a
        // wrong turn gives tens.
        EXPECT_LT(EcartMoyen(nous, ref), 8.0);
        // The top-left pixel: the source's bottom-left (clockwise) or
        // top-right (counter-clockwise) pixel.
        const Octets source = RgbParFfmpeg(dossier, dossier / "source.jpg", "null");
        const size_t coin = c.direction ? size_t(c.hauteur - 1) * c.largeur * 3 : size_t(c.largeur - 1) * 3;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(nous[k], source[coin + k], 24) << "component " << k;
    }
}

// A capacity equal to the turned size is enough; one byte short leaves the
// output untouched and tells the size needed. Broken and oversized pictures
// answer -1 the same way.
TEST_F(DecodageJpeg, TurnRespectsTheCapacityAndRefusesBrokenPictures) {
    const Octets jpeg = FaitJpeg(dossier, 320, 240);
    TravailJpeg travail;
    Octets sortie(1024 * 1024, 0x5A);
    int32_t besoin = 0;
    ASSERT_EQ(TourneJpegMemoire(1, jpeg.data(), int32_t(jpeg.size()), sortie.data(), &besoin, int32_t(sortie.size()),
                                travail),
              0);
    const Octets attendu(sortie.begin(), sortie.begin() + besoin);

    Octets juste(size_t(besoin) + 16, 0x5A);
    int32_t lg = 0;
    EXPECT_EQ(TourneJpegMemoire(1, jpeg.data(), int32_t(jpeg.size()), juste.data(), &lg, besoin, travail), 0);
    EXPECT_EQ(lg, besoin);
    EXPECT_TRUE(std::equal(attendu.begin(), attendu.end(), juste.begin())) << "the same picture every time";
    EXPECT_EQ(juste[size_t(besoin)], 0x5A);

    Octets court(size_t(besoin), 0x5A);
    EXPECT_EQ(TourneJpegMemoire(1, jpeg.data(), int32_t(jpeg.size()), court.data(), &lg, besoin - 1, travail), -1);
    EXPECT_EQ(lg, besoin) << "the size that was needed";
    EXPECT_TRUE(std::all_of(court.begin(), court.end(), [](uint8_t o) { return o == 0x5A; }));

    Octets geant(jpeg);
    for (size_t i = 0; i + 8 < geant.size(); ++i)
        if (geant[i] == 0xFF && geant[i + 1] == 0xC0) {
            geant[i + 5] = geant[i + 7] = 0xEA;
            geant[i + 6] = geant[i + 8] = 0x60;
            break;
        }
    const Octets casses[] = {Octets(jpeg.begin(), jpeg.begin() + jpeg.size() / 2), Octets(1000, 0x42), geant,
                             Octets(jpeg.begin(), jpeg.begin() + 3)};
    for (const Octets& o : casses) {
        Octets intact(4096, 0x5A);
        EXPECT_EQ(TourneJpegMemoire(1, o.data(), int32_t(o.size()), intact.data(), &lg, int32_t(intact.size()), travail),
                  -1)
            << o.size() << " bytes";
        EXPECT_TRUE(std::all_of(intact.begin(), intact.end(), [](uint8_t x) { return x == 0x5A; }));
    }
    // The work zones still serve a good picture after the broken ones.
    EXPECT_EQ(TourneJpegMemoire(1, jpeg.data(), int32_t(jpeg.size()), juste.data(), &lg, besoin, travail), 0);
    EXPECT_EQ(lg, besoin);
}

// 2, 4 and 8 by scaled decoding, pixels against djpeg's own scaled decoding;
// any other factor and broken pictures give -1.
TEST_F(DecodageJpeg, ReductionMatchesDjpegScaleAndRefusesOtherFactors) {
    ASSERT_TRUE(testsupport::OnPath("djpeg")) << "djpeg (libjpeg-turbo-progs) is needed";
    const Octets jpeg = FaitJpeg(dossier, 1280, 960);
    TravailJpeg travail;
    for (int facteur : {2, 4, 8}) {
        SCOPED_TRACE("factor " + std::to_string(facteur));
        const uint8_t* r = nullptr;
        int32_t lg = 0;
        ASSERT_EQ(RetailleJpegMemoire(jpeg.data(), int32_t(jpeg.size()), facteur, travail, &r, &lg), 0);
        const Octets reduit(r, r + lg);
        EXPECT_EQ(TailleJpeg(reduit), std::make_pair(1280 / facteur, 960 / facteur));
        Ecrit(dossier / "reduit.jpg", reduit.data(), reduit.size());
        std::string texte;
        ASSERT_EQ(RunCommand("djpeg -scale 1/" + std::to_string(facteur) + " -bmp -outfile '" + dossier / "djpeg.bmp" +
                                 "' '" + dossier / "source.jpg" + "'",
                             &texte),
                  0)
            << texte;
        EXPECT_LT(EcartMoyen(RgbParFfmpeg(dossier, dossier / "reduit.jpg", "null"),
                             RgbParFfmpeg(dossier, dossier / "djpeg.bmp", "null")),
                  5.0);
    }
    for (int facteur : {0, 1, 3, 16, -4}) {
        const uint8_t* r = nullptr;
        int32_t lg = 7;
        EXPECT_EQ(RetailleJpegMemoire(jpeg.data(), int32_t(jpeg.size()), facteur, travail, &r, &lg), -1) << facteur;
    }
    const Octets tronque(jpeg.begin(), jpeg.begin() + jpeg.size() / 3);
    const uint8_t* r = nullptr;
    int32_t lg = 0;
    EXPECT_EQ(RetailleJpegMemoire(tronque.data(), int32_t(tronque.size()), 2, travail, &r, &lg), -1);
}
