// The detection stages on synthetic pictures: the cell grid, the blob labels,
// the filters and the choice of template, then whole pictures.
#include "U_Detection.h"
#include "common/U_ImageBmp.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

// A BMP file image of one grey, its padding bytes set to a colour no pixel has.
std::vector<uint8_t> Image(int32_t largeur, int32_t hauteur, uint8_t gris = 128) {
    const int32_t pas = LongueurLigneBmp(largeur);
    std::vector<uint8_t> img(TailleEnteteBmp + static_cast<size_t>(pas) * hauteur, 0xEE);
    PrepareEnteteBmp(img.data(), hauteur, largeur);
    for (int32_t r = 0; r < hauteur; ++r)
        std::fill_n(img.begin() + TailleEnteteBmp + static_cast<std::ptrdiff_t>(r) * pas, largeur * 3, gris);
    return img;
}

// A filled rectangle, in picture coordinates from the top left.
void Rectangle(std::vector<uint8_t>& img, int32_t largeur, int32_t hauteur, int x, int y, int l, int h,
               uint8_t v = 255) {
    const int32_t pas = LongueurLigneBmp(largeur);
    for (int yy = y; yy < y + h && yy < hauteur; ++yy)
        for (int xx = x; xx < x + l && xx < largeur; ++xx)
            for (int k = 0; k < 3; ++k)
                img[TailleEnteteBmp + static_cast<size_t>(hauteur - 1 - yy) * pas + 3 * xx + k] = v;
}

std::array<uint8_t, NbCellules> Grille(const std::vector<std::pair<int, int>>& cellules) {
    std::array<uint8_t, NbCellules> g{};
    for (auto [x, y] : cellules) g[IndexCellule(x, y)] = 1;
    return g;
}

struct CasMosaique {
    int32_t largeur, hauteur;
};
class Mosaique : public ::testing::TestWithParam<CasMosaique> {};

// A picture whose left half is white: every cell wholly in it is white, every
// cell wholly in the grey half is grey, whatever the padding of the rows.
TEST_P(Mosaique, CellulesSuiventLesPixelsSansLeRembourrage) {
    const auto [w, h] = GetParam();
    auto img = Image(w, h);
    Rectangle(img, w, h, 0, 0, w / 2, h);
    CouleursCellules c;
    MosaiqueImage(img.data(), w, h, c, true);
    // Below 64 pixels some cells get no pixel at all: they stay black.
    std::set<int> colonnes, lignes;
    for (int32_t c = 0; c < w; ++c) colonnes.insert(64 * c / w);
    for (int32_t r = 0; r < h; ++r) lignes.insert(63 - 64 * r / h);
    for (int x = 0; x < CellulesCote; ++x) {
        const int c0 = (x * w + 63) / 64, c1 = ((x + 1) * w - 1) / 64; // first and last column of the cell
        for (int y = 0; y < CellulesCote; ++y) {
            const auto& v = c[IndexCellule(x, y)];
            if (!colonnes.count(x) || !lignes.count(y)) {
                EXPECT_EQ(v[0], 0) << "empty cell " << x << "," << y;
            } else if (c1 < w / 2) {
                EXPECT_EQ(v[1], 255) << x << "," << y;
            } else if (c0 >= w / 2) {
                EXPECT_EQ(v[1], 128) << x << "," << y;
            }
        }
    }
    // Painted, the rows still end in their padding untouched.
    const int32_t pas = LongueurLigneBmp(w);
    for (int32_t r = 0; r < h; ++r)
        for (int32_t k = w * 3; k < pas; ++k) EXPECT_EQ(img[TailleEnteteBmp + r * pas + k], 0xEE);
}

INSTANTIATE_TEST_SUITE_P(Tailles, Mosaique,
                         ::testing::Values(CasMosaique{640, 480}, CasMosaique{642, 481}, CasMosaique{130, 70},
                                           CasMosaique{33, 20}));

TEST(Mosaique, CellulesChangeesAuDessusDuSeuilSeulement) {
    CouleursCellules a{}, b{};
    b[IndexCellule(1, 2)] = {10, 10, 10}; // 30: not above
    b[IndexCellule(3, 4)] = {10, 10, 11}; // 31
    std::array<uint8_t, NbCellules> ch;
    CellulesChangees(a, b, 30, ch);
    EXPECT_EQ(ch, Grille({{3, 4}}));
}

struct CasEtiquettes {
    const char* nom;
    std::vector<std::pair<int, int>> cellules;
    std::vector<std::set<std::pair<int, int>>> groupes; // cells sharing one label
    std::vector<int32_t> etiquettes;                   // the label of each group
};
class Etiquettes : public ::testing::TestWithParam<CasEtiquettes> {};

TEST_P(Etiquettes, GroupesHuitConnexes) {
    const auto& cas = GetParam();
    std::array<int32_t, NbCellules> e;
    DetecteSilhouettes(Grille(cas.cellules), e);
    for (size_t g = 0; g < cas.groupes.size(); ++g)
        for (auto [x, y] : cas.groupes[g]) EXPECT_EQ(e[IndexCellule(x, y)], cas.etiquettes[g]) << x << "," << y;
    int marquees = 0;
    for (int32_t v : e) marquees += v >= 0;
    EXPECT_EQ(marquees, static_cast<int>(cas.cellules.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Grilles, Etiquettes,
    ::testing::Values(
        CasEtiquettes{"Separes", {{0, 0}, {0, 1}, {5, 5}}, {{{0, 0}, {0, 1}}, {{5, 5}}}, {0, 1}},
        CasEtiquettes{"Diagonale", {{5, 5}, {6, 6}, {7, 5}}, {{{5, 5}, {6, 6}, {7, 5}}}, {0}},
        // (0,2) opens label 1 and meets (1,1), already of label 0: label 0 is
        // renamed 1 everywhere.
        CasEtiquettes{"Fusion", {{0, 0}, {0, 2}, {1, 1}}, {{{0, 0}, {0, 2}, {1, 1}}}, {1}},
        CasEtiquettes{"Coins", {{0, 0}, {63, 63}, {0, 63}, {63, 0}}, {{{0, 0}}, {{0, 63}}, {{63, 0}}, {{63, 63}}},
                      {0, 1, 2, 3}}),
    [](const auto& i) { return std::string(i.param.nom); });

TEST(Silhouettes, CentreEtTailleEnPixels) {
    std::vector<std::pair<int, int>> c;
    for (int x = 10; x <= 12; ++x)
        for (int y = 20; y <= 29; ++y) c.push_back({x, y});
    std::array<int32_t, NbCellules> e;
    DetecteSilhouettes(Grille(c), e);
    const auto l = ListeSilhouettes(e, 640, 480);
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].Cellules, 30);
    EXPECT_EQ(l[0].Largeur, 5 + 640 * 2 / 64);
    EXPECT_EQ(l[0].Hauteur, 3 + 480 * 9 / 64);
    EXPECT_EQ(l[0].X, 640 * 11 / 64);
    EXPECT_EQ(l[0].Y, 480 * 24 / 64); // 735 / 30 cut to 24
}

TEST(Silhouettes, DixAuPlusDansLOrdreDeVisite) {
    std::vector<std::pair<int, int>> c;
    for (int k = 0; k < 12; ++k) c.push_back({k * 3, 0});
    std::array<int32_t, NbCellules> e;
    DetecteSilhouettes(Grille(c), e);
    const auto l = ListeSilhouettes(e, 640, 480);
    ASSERT_EQ(l.size(), 10u);
    EXPECT_EQ(l[9].X, 640 * 27 / 64);
}

Silhouette Blob(int x, int y, int l, int h, int n) { return Silhouette{0, x, y, l, h, n}; }

struct CasFiltre {
    const char* nom;
    std::vector<Silhouette> entree;
    RectangleHv zone;
    int32_t bruit;
    std::vector<int32_t> xGardes;
};
class Filtres : public ::testing::TestWithParam<CasFiltre> {};

TEST_P(Filtres, ZoneProximiteBruit) {
    const auto& cas = GetParam();
    std::vector<int32_t> x;
    for (const auto& s : FiltreSilhouettes(cas.entree, cas.zone, cas.bruit)) x.push_back(s.X);
    EXPECT_EQ(x, cas.xGardes);
}

// The zone is in window coordinates: the picture starts at (8, 14).
const RectangleHv Tout{14, 8, 480, 640};
INSTANTIATE_TEST_SUITE_P(
    Cas, Filtres,
    ::testing::Values(
        CasFiltre{"ZoneVide", {Blob(100, 100, 20, 40, 30)}, {}, 1, {}},
        CasFiltre{"Dedans", {Blob(100, 100, 20, 40, 30)}, Tout, 1, {100}},
        // Left edge at 90 - 10 = 80 against a zone from 88 - 8 = 80: inside; one pixel more is not.
        CasFiltre{"BordGauche", {Blob(90, 300, 20, 40, 30)}, {14, 88, 480, 400}, 1, {90}},
        CasFiltre{"HorsBordGauche", {Blob(89, 300, 20, 40, 30)}, {14, 88, 480, 400}, 1, {}},
        CasFiltre{"Debordant", {Blob(630, 100, 30, 40, 30)}, Tout, 1, {}},
        // Side by side at one height: the later one goes, also when its x is far.
        CasFiltre{"MemeHauteur", {Blob(100, 200, 20, 40, 30), Blob(300, 210, 20, 40, 30)}, Tout, 1, {100}},
        CasFiltre{"MemeColonne", {Blob(100, 100, 20, 40, 30), Blob(110, 300, 20, 40, 30)}, Tout, 1, {100}},
        CasFiltre{"Eloignes", {Blob(100, 100, 20, 40, 30), Blob(300, 300, 20, 40, 30)}, Tout, 1, {100, 300}},
        CasFiltre{"Bruit", {Blob(100, 100, 20, 40, 19), Blob(300, 300, 20, 40, 20)}, Tout, 20, {300}},
        // A small blob still removes its neighbour before the noise rule drops it.
        CasFiltre{"BruitApresProximite", {Blob(100, 100, 20, 40, 5), Blob(300, 110, 20, 40, 50)}, Tout, 20, {}}),
    [](const auto& i) { return std::string(i.param.nom); });

struct CasClasse {
    const char* nom;
    Silhouette s;
    std::vector<RectangleHv> gabarits;
    int32_t largeur, hauteur;
    Classe attendue;
};
class Classes : public ::testing::TestWithParam<CasClasse> {};

TEST_P(Classes, GabaritLePlusProche) {
    const auto& c = GetParam();
    EXPECT_EQ(ClasseSilhouette(c.s, c.gabarits, c.largeur, c.hauteur), c.attendue);
}

// On 640 x 480 a cell is 10 x 7 pixels: a 40 x 70 template expects 4 x 10 = 40 cells.
const RectangleHv G40{14 + 100, 8, 70, 40}; // centre y 135 in the picture
INSTANTIATE_TEST_SUITE_P(
    Cas, Classes,
    ::testing::Values(CasClasse{"SansGabarit", Blob(100, 135, 20, 60, 40), {}, 640, 480, Classe::SansGabarit},
                      CasClasse{"Humain", Blob(100, 135, 20, 60, 40), {G40}, 640, 480, Classe::Humain},
                      CasClasse{"JusteLaLimiteHaute", Blob(100, 135, 20, 60, 60), {G40}, 640, 480, Classe::Humain},
                      CasClasse{"PlusGrand", Blob(100, 135, 20, 60, 61), {G40}, 640, 480, Classe::PlusGrand},
                      CasClasse{"JusteLaLimiteBasse", Blob(100, 135, 20, 60, 8), {G40}, 640, 480, Classe::Humain},
                      CasClasse{"PlusPetit", Blob(100, 135, 20, 60, 7), {G40}, 640, 480, Classe::PlusPetit},
                      CasClasse{"Carre", Blob(100, 135, 40, 40, 40), {G40}, 640, 480, Classe::Autre},
                      // The nearer template (expecting 1 x 1 cell) makes the blob too big.
                      CasClasse{"LePlusProche",
                                Blob(100, 400, 20, 60, 40),
                                {G40, RectangleHv{14 + 395, 8, 10, 10}},
                                640,
                                480,
                                Classe::PlusGrand},
                      // Equal distances: the first wins.
                      CasClasse{"EgaliteLePremier",
                                Blob(100, 135, 20, 60, 40),
                                {RectangleHv{114, 8, 30, 10}, RectangleHv{134, 8, 70, 40}}, // centres 115 and 155
                                640,
                                480,
                                Classe::PlusGrand},
                      CasClasse{"TropLoin", Blob(100, 10, 20, 60, 40), {RectangleHv{14 + 900, 8, 70, 40}}, 640, 480,
                                Classe::SansGabarit},
                      // Below 64 pixels every template expects one cell.
                      CasClasse{"PetiteImage", Blob(10, 20, 5, 30, 1), {RectangleHv{14, 8, 40, 10}}, 50, 40,
                                Classe::Humain}),
    [](const auto& i) { return std::string(i.param.nom); });

struct CasScene {
    const char* nom;
    int32_t largeur, hauteur;
    int boiteL, boiteH;
    bool humain;
};
class Scenes : public ::testing::TestWithParam<CasScene> {};

// A white box moves 8 pixels between two analysed pictures of a grey scene,
// with the template of a 40 x 120 person at its height. The edges of a low
// box never make enough cells to pass the noise rule.
TEST_P(Scenes, BoiteQuiMarche) {
    const auto& c = GetParam();
    ReglagesDetection r;
    r.Periode = 0;
    r.Zone = {HautImage, GaucheImage, c.hauteur, c.largeur};
    r.Gabarits = {{HautImage + 200, GaucheImage + 300, 120, 40}};
    Detecteur d;
    bool vu = false;
    for (int k = 0; k < 6; ++k) {
        auto img = Image(c.largeur, c.hauteur);
        Rectangle(img, c.largeur, c.hauteur, 200 + 8 * k, 260 - c.boiteH / 2, c.boiteL, c.boiteH);
        const bool h = d.Image(img.data(), c.largeur, c.hauteur, r);
        if (k == 0) {
            EXPECT_FALSE(h) << "the first picture is the reference";
        }
        vu = vu || h;
    }
    EXPECT_EQ(vu, c.humain);
}

INSTANTIATE_TEST_SUITE_P(Cas, Scenes,
                         ::testing::Values(CasScene{"Debout", 640, 480, 40, 120, true},
                                           CasScene{"DeboutLargeurImpaire", 642, 481, 40, 120, true},
                                           CasScene{"Couche", 640, 480, 120, 40, false}),
                         [](const auto& i) { return std::string(i.param.nom); });

TEST(Scenes, SceneFixeRienEtPeriodeEspaceLesAnalyses) {
    ReglagesDetection r;
    r.Periode = 2;
    r.Zone = {HautImage, GaucheImage, 480, 640};
    r.Gabarits = {{HautImage + 200, GaucheImage + 300, 120, 40}};
    Detecteur d;
    auto img = Image(640, 480);
    for (int k = 0; k < 6; ++k) EXPECT_FALSE(d.Image(img.data(), 640, 480, r));
    // Pictures 3 and 6 are analysed; picture 9 is the next one.
    for (int k = 0; k < 2; ++k) EXPECT_FALSE(d.Image(img.data(), 640, 480, r));
    auto bouge = Image(640, 480);
    Rectangle(bouge, 640, 480, 300, 200, 40, 120);
    EXPECT_TRUE(d.Image(bouge.data(), 640, 480, r));
}

TEST(Messages, Textes) {
    EXPECT_EQ(TexteResultatHumain(7), "QN7_HUMVEIL;7;");
    EXPECT_EQ(TexteAlarmeHumain(7), "ALARME;MVT;7;OUI;");
}

} // namespace
