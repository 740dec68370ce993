// Plate text rules, the known-plates list, the relay pulse and the plate
// readers' picture conversions.
#include "U_DecodageJpeg.h"
#include "U_Dossiers.h"
#include "U_ImageBmp.h"
#include "U_Plaques.h"

#include "ConstructeurFiches.h"
#include "TestPaths.h"
#include "platform/Files.h"
#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Octets = std::vector<uint8_t>;

struct CasNormalise {
    const char* entree;
    bool attendu;
    const char* sortie;
};

TEST(PlaquesTexte, NormalisePlaque) {
    const CasNormalise cas[] = {
        {"A8123C0", true, "AB123CD"},   // letters read as digits in the letter places
        {"AB12BCD", true, "AB128CD"},   // and a digit read as a letter
        {"XAB123CDY", true, "AB123CD"}, // a stray character on each side
        {"XAB123CD", true, "AB123CD"},  // one before
        {"AB123CDE", true, "AB123CD"},  // one after: the first seven
        {"AB12CD", false, "AB12CD"},    // too short
        {"AB1234CDEF", false, "AB1234CDEF"},
        {"1234567", false, "1234567"},
        {"XX1234567", false, "XX1234567"},
        {"ab123cd", false, "ab123cd"}, // lower case is in neither class
    };
    for (const auto& c : cas) {
        char t[21] = {};
        std::strcpy(t, c.entree);
        EXPECT_EQ(NormalisePlaque(t), c.attendu) << c.entree;
        EXPECT_STREQ(t, c.sortie) << c.entree;
    }
}

TEST(PlaquesTexte, CorrigeLecturePlaque) {
    const std::pair<const char*, const char*> cas[] = {
        {"1A823", "1AB23"},         // D L L D D
        {"1AB0D8", "1ABD08"},       // D L L L D D: the fourth place becomes a letter
        {"1Q8A23", "10BA23"},       // both shapes in turn, the second on the first one's result
        {"12AB8Q5", "12ABB05"},     // D D L L L D D
        {"123AB45", "123AB45"},     // D D D L L D D, nothing to repair
        {"1234AB0D8", "1234ABD08"}, // nine characters
        {"1A82", "1A82"},           // four characters: untouched
        {"1A823456789", "1A823456789"},
        {"ZZZZZ", "ZZZZZ"}, // no shape
    };
    for (const auto& [entree, sortie] : cas) {
        char t[21] = {};
        std::strcpy(t, entree);
        CorrigeLecturePlaque(t);
        EXPECT_STREQ(t, sortie) << entree;
    }
}

struct CasCompare {
    const char* reference;
    const char* candidat;
    uint8_t souple;
    int32_t minimum;
    bool attendu;
};

TEST(PlaquesTexte, ComparePlaques) {
    const CasCompare cas[] = {
        {"AB123CD", "A8123C0", 0, 0, true}, // same comparison form
        {"AB123CD", "AB-123-CD", 0, 0, false},
        {"AB123CD", "AB-123-CD", 1, 7, true},
        {"AB123CD", "AB-123-CD", 1, 8, false},
        {"AB123CD", "", 0, 0, true},         // an empty candidate matches
        {"", "ZZ999ZZ", 0, 0, true},         // an empty list entry matches every plate
        {"AB123", "XAB123CDY", 0, 0, true},  // one inside the other, either way
        {"XAB123CDY", "AB123", 0, 0, true},
        {"AB125CD", "ABI2SCD", 0, 0, false}, // 1 and I are not a confusion
        {"AB123CD", "EF456GH", 1, 3, false},
    };
    for (const auto& c : cas)
        EXPECT_EQ(ComparePlaques(c.reference, c.candidat, c.souple, c.minimum), c.attendu)
            << c.reference << " / " << c.candidat << " " << int(c.souple) << " " << c.minimum;
}

TEST(PlaquesTexte, CaracteresCommunsSuitLOrdre) {
    EXPECT_EQ(CaracteresCommuns("ABC", "AXBXC"), 3);
    EXPECT_EQ(CaracteresCommuns("CBA", "ABC"), 1); // B and A lie before C in the second text
    EXPECT_EQ(CaracteresCommuns("AQB", "AB"), 2);  // a missing character does not move the start
    EXPECT_EQ(CaracteresCommuns("", "AB"), 0);
}

TEST(PlaquesTexte, FractionTaille) {
    const int32_t cas[][3] = {{1280, 0, 1280}, {1280, 1, 960}, {1280, 2, 640}, {1280, 3, 426},
                              {1280, 4, 320},  {1280, 9, 256}, {1280, -1, 256}, {-7, 2, -3}};
    for (const auto& c : cas) EXPECT_EQ(FractionTaille(c[0], c[1]), c[2]) << c[0] << " code " << c[1];
}

// The list file of a test installation, records built by hand.
class ListePlaques : public ::testing::Test {
protected:
    FichePlaque& Ajoute(const char* plaque, std::vector<int32_t> cameras, int32_t code, int32_t nb = -1) {
        auto& f = inst.fiches.Ajoute<FichePlaque>();
        f.NumeroPlaque(plaque);
        f.NbCamerasPlaque(nb >= 0 ? nb : static_cast<int32_t>(cameras.size()));
        for (size_t i = 0; i < cameras.size(); ++i) f.CamerasPlaque(static_cast<int>(i), cameras[i]);
        f.CodeRelaisPlaque(code);
        return f;
    }
    testsupport::InstallationTest inst{false};
};

TEST_F(ListePlaques, ChercheParCameraEtPlaque) {
    Ajoute("AB123CD", {5}, 0x0102);
    Ajoute("EF456GH", {6, 7}, 0x0304);
    Ajoute("", {9}, 0x0506); // every plate for camera 9
    // A count above the record's ten numbers reads the ten.
    Ajoute("KL111MN", {1, 2, 3, 4, 8, 10, 11, 12, 13, 14}, 0x0708, 1000);
    Ajoute("ZZ999ZZ", {20}, 0x0909, 0); // a count of 0 lists no camera
    inst.fiches.AjouteQueue(FichePlaque::NomFichier, std::string(100, 'x')); // a partial record
    inst.EcritFiches();

    struct Cas {
        const char* plaque;
        int32_t camera;
        bool attendu;
        int32_t code;
    };
    const Cas cas[] = {
        {"AB123CD", 5, true, 0x0102}, {"A8123C0", 5, true, 0x0102}, {"AB123CD", 6, false, 0},
        {"EF456GH", 7, true, 0x0304}, {"WHATEVER", 9, true, 0x0506}, {"KL111MN", 14, true, 0x0708},
        {"ZZ999ZZ", 20, false, 0},    {"", 5, false, 0},
    };
    for (const auto& c : cas) {
        int32_t code = -1;
        EXPECT_EQ(ChercheListePlaques(c.plaque, c.camera, 0, 0, &code), c.attendu) << c.plaque << " " << c.camera;
        if (c.attendu) {
            EXPECT_EQ(code, c.code) << c.plaque;
        }
    }
}

TEST_F(ListePlaques, PremiereFicheGagneEtFichierAbsent) {
    int32_t code = 0;
    EXPECT_FALSE(ChercheListePlaques("AB123CD", 5, 0, 0, &code)); // no file yet
    Ajoute("AB123", {5}, 11);
    Ajoute("AB123CD", {5}, 22);
    inst.EcritFiches();
    EXPECT_TRUE(ChercheListePlaques("AB123CD", 5, 0, 0, &code));
    EXPECT_EQ(code, 11);
    EXPECT_FALSE(ChercheListePlaques("AB-123-CD", 5, 0, 0, &code));
    EXPECT_TRUE(ChercheListePlaques("AB-123-CD", 5, 1, 5, &code));
}

TEST(PlaquesImpulsion, UnDatagrammeDeCinqOctets) {
    plat::UdpSocket recepteur;
    ASSERT_TRUE(recepteur.Bind(0, "127.0.0.1"));
    const int port = recepteur.LocalPort();
    // Each number is taken modulo 256: 383 is 127.
    ImpulsionRelais("383.0.0.1", port, 0x1234);
    uint8_t recu[16] = {};
    ASSERT_EQ(recepteur.ReceiveFrom(recu, sizeof recu, 5000), 5);
    const uint8_t attendu[5] = {0x23, 0x08, 0x12, 0x34, 0x24};
    EXPECT_EQ(0, std::memcmp(recu, attendu, 5));
    // Nothing for a bad address or port; a later good one still arrives first.
    ImpulsionRelais("127.0.0", port, 1);
    ImpulsionRelais("127.0.0.1", 0, 2);
    ImpulsionRelais("127.0.0.1", port, 3);
    ASSERT_EQ(recepteur.ReceiveFrom(recu, sizeof recu, 5000), 5);
    EXPECT_EQ(recu[3], 3);
}

// A picture whose red grows with the column and green with the row, so a
// decoded pixel tells where it came from.
Octets Degrade(int32_t largeur, int32_t hauteur) {
    Octets bmp(TailleEnteteBmp + static_cast<size_t>(LongueurLigneBmp(largeur)) * hauteur);
    PrepareEnteteBmp(bmp.data(), hauteur, largeur);
    for (int32_t ligne = 0; ligne < hauteur; ++ligne) {
        uint8_t* p = bmp.data() + TailleEnteteBmp + static_cast<size_t>(hauteur - 1 - ligne) * LongueurLigneBmp(largeur);
        for (int32_t x = 0; x < largeur; ++x) {
            p[3 * x] = 0;
            p[3 * x + 1] = static_cast<uint8_t>(ligne * 255 / (hauteur - 1));
            p[3 * x + 2] = static_cast<uint8_t>(x * 255 / (largeur - 1));
        }
    }
    Octets jpeg(bmp.size());
    int32_t lg = 0;
    EXPECT_EQ(BmpVersJpegPlaque(bmp.data(), static_cast<int32_t>(bmp.size()), jpeg.data(), &lg,
                                static_cast<int32_t>(jpeg.size()), hauteur, largeur),
              0);
    jpeg.resize(static_cast<size_t>(lg));
    return jpeg;
}

// Red and green of the pixel at (x, y) from the top left of a BMP.
std::pair<int, int> Pixel(const Octets& bmp, int32_t largeur, int32_t hauteur, int32_t x, int32_t y) {
    const uint8_t* p =
        bmp.data() + TailleEnteteBmp + static_cast<size_t>(hauteur - 1 - y) * LongueurLigneBmp(largeur) + 3 * x;
    return {p[2], p[1]};
}

TEST(PlaquesImages, JpegVersBmpAuxQuatreEchelles) {
    const Octets jpeg = Degrade(1280, 960);
    Octets bmp(TailleTravailPlaque);
    const int32_t cas[][3] = {{0, 1280, 960}, {2, 640, 480}, {4, 320, 240}, {8, 160, 120}, {3, 1280, 960}};
    for (const auto& c : cas) {
        int32_t taille = 0, h = 0, w = 0;
        ASSERT_EQ(JpegVersBmp(jpeg.data(), static_cast<int32_t>(jpeg.size()), bmp.data(), &taille,
                              static_cast<int32_t>(bmp.size()), &h, &w, c[0]),
                  0);
        EXPECT_EQ(w, c[1]);
        EXPECT_EQ(h, c[2]);
        EXPECT_EQ(taille, TailleEnteteBmp + LongueurLigneBmp(w) * h);
    }
    int32_t taille = 7, h = 0, w = 0;
    // Too small a buffer and a broken picture both fail with size 0.
    EXPECT_EQ(JpegVersBmp(jpeg.data(), static_cast<int32_t>(jpeg.size()), bmp.data(), &taille, 1000, &h, &w, 0), -1);
    EXPECT_EQ(taille, 0);
    EXPECT_EQ(JpegVersBmp(jpeg.data(), 100, bmp.data(), &taille, static_cast<int32_t>(bmp.size()), &h, &w, 0), -1);
}

TEST(PlaquesImages, JpegGrisDevientBgr) {
    testsupport::TempDir dir;
    std::string sortie;
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -nostdin -v error -f lavfi -i color=c=gray:size=64x48 -frames:v 1 "
                                      "-pix_fmt gray -y '" + dir / "gris.jpg" + "'",
                                      &sortie),
              0)
        << sortie;
    const auto gris = plat::ReadWholeFile(dir / "gris.jpg");
    ASSERT_TRUE(gris);
    Octets bmp(1 << 20);
    int32_t taille = 0, h = 0, w = 0;
    ASSERT_EQ(JpegVersBmp(reinterpret_cast<const uint8_t*>(gris->data()), static_cast<int32_t>(gris->size()),
                          bmp.data(), &taille, static_cast<int32_t>(bmp.size()), &h, &w, 0),
              0);
    EXPECT_EQ(bmp[28], 24); // 24 bits per pixel
    EXPECT_EQ(taille, TailleEnteteBmp + LongueurLigneBmp(64) * 48);
    const uint8_t* p = bmp.data() + TailleEnteteBmp;
    EXPECT_NEAR(p[0], 128, 4);
    EXPECT_EQ(p[0], p[1]);
    EXPECT_EQ(p[1], p[2]);
}

struct CasZone {
    int32_t x, y, largeur, hauteur;
    int32_t gauche, haut; // where the crop lands, moved back inside
};

TEST(PlaquesImages, ExtraitZoneJpeg) {
    const Octets source = Degrade(1280, 960);
    const CasZone cas[] = {
        {100, 200, 426, 320, 100, 200},
        {1000, 800, 426, 320, 1280 - 426, 960 - 320}, // past the right and bottom edges
        {-50, -10, 640, 480, 0, 0},
    };
    for (const auto& c : cas) {
        Octets jpeg = source;
        int32_t lg = 0;
        ASSERT_EQ(ExtraitZoneJpeg(jpeg.data(), static_cast<int32_t>(jpeg.size()), c.x, c.y, &lg, c.hauteur, c.largeur),
                  0);
        ASSERT_GT(lg, 0);
        ASSERT_LT(lg, static_cast<int32_t>(source.size()));
        Octets bmp(TailleTravailPlaque);
        int32_t taille = 0, h = 0, w = 0;
        ASSERT_EQ(JpegVersBmp(jpeg.data(), lg, bmp.data(), &taille, static_cast<int32_t>(bmp.size()), &h, &w, 0), 0);
        EXPECT_EQ(w, c.largeur);
        EXPECT_EQ(h, c.hauteur);
        // 426 pixels of 3 bytes make rows of 1,280 bytes once padded.
        EXPECT_EQ(taille, TailleEnteteBmp + LongueurLigneBmp(c.largeur) * c.hauteur);
        for (auto [dx, dy] : {std::pair{2, 2}, std::pair{c.largeur - 3, c.hauteur - 3}}) {
            const auto [rouge, vert] = Pixel(bmp, w, h, dx, dy);
            EXPECT_NEAR(rouge, (c.gauche + dx) * 255 / 1279, 8) << c.x << "," << c.y;
            EXPECT_NEAR(vert, (c.haut + dy) * 255 / 959, 8) << c.x << "," << c.y;
        }
    }
    // A crop larger than the picture keeps it; a broken picture says so.
    Octets jpeg = source;
    int32_t lg = 0;
    EXPECT_EQ(ExtraitZoneJpeg(jpeg.data(), static_cast<int32_t>(jpeg.size()), 0, 0, &lg, 961, 100), 0);
    EXPECT_EQ(lg, static_cast<int32_t>(source.size()));
    EXPECT_EQ(jpeg, source);
    EXPECT_EQ(ExtraitZoneJpeg(jpeg.data(), 200, 0, 0, &lg, 10, 10), -2);
}

} // namespace
