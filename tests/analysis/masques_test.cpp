/*
 * Checks which pixels of a camera picture are to be analysed once its polygon masks are applied.
 * Small helpers build a mask set with corners in percent of the picture; a table then pairs each
 * set with a pixel and the answer expected, 1 to analyse and 0 to skip. Separate tests pin how
 * percents become pixels and what an unknown stream number gets.
 */
#include "U_MasquesAnalyse.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace {

// A square from 25 % to 75 % each way: pixels 80..239 of a 320 x 240 picture
// across, 60..179 down.
void Carre(MasquesCamera& m, int p, int x0 = 25, int y0 = 25, int x1 = 75, int y1 = 75) {
    // Fills slot p and switches it on, but leaves Actifs and Exclusion alone: those belong to the
    // whole set and come from Avec.
    m.PolygoneActif[p] = 1;
    m.NbPoints[p] = 4;
    // The corners follow the outline in turn; swapping two neighbours would make its sides cross.
    const int pts[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    for (int i = 0; i < 4; ++i) {
        m.Points[p][i][0] = pts[i][0];
        m.Points[p][i][1] = pts[i][1];
    }
}

// One row of the table: quoi is printed when the row fails, and attendu is 1 where the pixel must
// be analysed.
struct Cas {
    const char* quoi;
    MasquesCamera masques;
    int x, y;
    uint8_t attendu;
};

// Builds a mask set with a default square in each listed slot. With exclusion at 0 only pixels
// inside a polygon are analysed, with 1 only those outside.
MasquesCamera Avec(uint8_t actifs, uint8_t exclusion, std::initializer_list<int> carres = {}) {
    MasquesCamera m;
    m.Actifs = actifs;
    m.Exclusion = exclusion;
    for (int p : carres) Carre(m, p);
    return m;
}

} // namespace

TEST(Masques, TableOfCases) {
    MasquesCamera deuxPoints = Avec(1, 0);
    deuxPoints.PolygoneActif[0] = 1;
    deuxPoints.NbPoints[0] = 2;
    MasquesCamera inactif = Avec(1, 0);
    Carre(inactif, 1);
    // The points and their count stay stored, so only this flag can make the polygon count for
    // nothing.
    inactif.PolygoneActif[1] = 0;
    // Counter-clockwise drawing: the winding sign does not matter.
    MasquesCamera inverse = Avec(1, 1);
    inverse.PolygoneActif[2] = 1;
    inverse.NbPoints[2] = 4;
    const int pts[4][2] = {{25, 25}, {25, 75}, {75, 75}, {75, 25}};
    for (int i = 0; i < 4; ++i) {
        inverse.Points[2][i][0] = pts[i][0];
        inverse.Points[2][i][1] = pts[i][1];
    }
    // A count of 25 stored: the twenty points there are are the polygon.
    MasquesCamera vingtCinq = Avec(1, 1);
    vingtCinq.PolygoneActif[3] = 1;
    vingtCinq.NbPoints[3] = 25;
    for (int i = 0; i < NbMaxPointsMasque; ++i) {
        const int coin[4][2] = {{0, 0}, {40, 0}, {40, 40}, {0, 40}};
        // With twenty points, i * 4 / 20 gives five successive points to each corner: 0 to 4 the
        // first, 5 to 9 the second. The repeated points add sides of zero length, which must not
        // change the answer.
        vingtCinq.Points[3][i][0] = coin[i * 4 / NbMaxPointsMasque][0];
        vingtCinq.Points[3][i][1] = coin[i * 4 / NbMaxPointsMasque][1];
    }
    // Two overlapping squares.
    MasquesCamera deux = Avec(1, 0);
    // On 320 x 240 the squares cover pixels 0..159 by 0..119 and 128..287 by 96..215, so (140,
    // 110) lies in both.
    Carre(deux, 0, 0, 0, 50, 50);
    Carre(deux, 1, 40, 40, 90, 90);
    MasquesCamera deuxExclus = deux;
    deuxExclus.Exclusion = 1;
    // A square reaching the full width: 100 % is the width itself.
    MasquesCamera bord = Avec(1, 0);
    Carre(bord, 0, 50, 0, 100, 100);

    // The first row takes a pixel outside its square in inclusion mode: with masks on it would
    // give 0, so the 1 comes from Actifs being 0.
    const Cas cas[] = {
        {"masks off", Avec(0, 0, {0}), 10, 10, 1},
        {"exclusion, no polygon", Avec(1, 1), 160, 120, 1},
        {"inclusion, no polygon", Avec(1, 0), 160, 120, 0},
        {"inclusion, inside", Avec(1, 0, {0}), 160, 120, 1},
        {"inclusion, outside", Avec(1, 0, {0}), 10, 10, 0},
        {"exclusion, inside", Avec(1, 1, {0}), 160, 120, 0},
        {"exclusion, outside", Avec(1, 1, {0}), 10, 10, 1},
        {"left edge is in", Avec(1, 0, {0}), 80, 120, 1},
        {"top edge is in", Avec(1, 0, {0}), 160, 60, 1},
        {"right edge is out", Avec(1, 0, {0}), 240, 120, 0},
        {"last pixel before the right edge", Avec(1, 0, {0}), 239, 179, 1},
        {"bottom edge is out", Avec(1, 0, {0}), 160, 180, 0},
        {"two points contain nothing", deuxPoints, 160, 120, 0},
        {"stored but not enabled", inactif, 160, 120, 0},
        {"drawn the other way round", inverse, 160, 120, 0},
        {"count above twenty: inside", vingtCinq, 50, 50, 0},
        {"count above twenty: outside", vingtCinq, 250, 195, 1},
        {"overlap, inclusion, first only", deux, 20, 20, 1},
        {"overlap, inclusion, second only", deux, 250, 200, 1},
        {"overlap, inclusion, neither", deux, 300, 10, 0},
        {"overlap, exclusion, both", deuxExclus, 140, 110, 0},
        {"overlap, exclusion, neither", deuxExclus, 300, 10, 1},
        {"full width: last column in", bord, 319, 120, 1},
        {"full width: beyond out", bord, 320, 120, 0},
    };
    // The picture's height is passed before its width.
    for (const Cas& c : cas) EXPECT_EQ(PointDansMasques(c.masques, c.x, c.y, 240, 320), c.attendu) << c.quoi;
}

// Percent to pixels rounds toward zero: 33 % of 100 pixels is pixel 33.
TEST(Masques, PercentRoundsTowardZero) {
    MasquesCamera m = Avec(1, 0);
    // Full height, so that x alone decides: columns 33 to 66 are in.
    Carre(m, 0, 33, 0, 67, 100);
    EXPECT_EQ(PointDansMasques(m, 32, 50, 100, 100), 0);
    EXPECT_EQ(PointDansMasques(m, 33, 50, 100, 100), 1);
    EXPECT_EQ(PointDansMasques(m, 66, 50, 100, 100), 1);
    EXPECT_EQ(PointDansMasques(m, 67, 50, 100, 100), 0);
    // 33 % of 99 is 32.67: pixel 32.
    EXPECT_EQ(PointDansMasques(m, 32, 50, 99, 99), 1);
}

// A point never in the table's range answers "analyse it".
TEST(Masques, UnknownStreamAnalysesEverything) { EXPECT_EQ(PointAAnalyser(-1, 1, 1, 10, 10), 1); }
