// Counting across door 1, the wrong-way watch on the four doors, suspect
// objects on a seconds clock and the automatic zoom, on tables of blob
// pictures. Pictures are 1000 x 1000 pixels: a door point of p percent
// lies at 10 p pixels.
#include "U_ComptageAnalyse.h"
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_ObjetsSuspects.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "U_ZoomAuto.h"
#include "TestPaths.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Width and height of every picture handed to the counting and wrong-way code; the zoom tests use
// 320 x 240 instead.
constexpr int32_t Cote = 1000;

// A pixel position, for blobs and door points alike. y grows downwards, so a reference "below" a
// line is one with the larger y.
struct P {
    int32_t x, y;
};

// A door given in pixels of the 1000 x 1000 picture (multiples of 10).
void Porte(ReglagesPortes& r, int d, P a, P b, P reference) {
    // CalculePortes gives a door a direction only when counting is on and the door is of kind 3;
    // otherwise its SensPorte stays 0. The index d starts at 0, so d = 0 is door 1. The other
    // doors' settings are left alone, so several calls build up several doors in one record.
    r.ComptageActif = 1;
    r.PorteActive[d] = 1;
    r.TypePorte[d] = 3;
    const P points[3] = {a, b, reference};
    for (int i = 0; i < 3; ++i) {
        // The settings hold whole percents and this division drops the remainder: 495 would be
        // stored as 49 and come back as 490 pixels. Blobs are not converted, so they may lie
        // anywhere.
        r.PointsPorte[d][i][0] = points[i].x / 10;
        r.PointsPorte[d][i][1] = points[i].y / 10;
    }
}

// One picture's blobs, all of one size unless given.
struct Image {
    std::vector<P> blobs;
    // 20 x 20 is less area than one person of 40, and a blob counts for at least one person, so
    // the default blob counts as exactly one.
    int32_t largeur = 20, hauteur = 20;
};

// Hands one picture to ComptePassages as parallel arrays and returns its signed count. The tracks
// live in e, so successive calls on the same e act as successive pictures; CalculePortes must have
// run on that e first to give the door its direction.
int32_t Compte(const ReglagesPortes& r, EtatPortesFlux& e, const Image& im) {
    std::vector<int32_t> x, y, w, h;
    for (const P& b : im.blobs) {
        x.push_back(b.x);
        y.push_back(b.y);
        w.push_back(im.largeur);
        h.push_back(im.hauteur);
    }
    return ComptePassages(r, e, x.data(), y.data(), static_cast<int32_t>(x.size()), Cote, Cote, w.data(), h.data());
}

// Door 1: a vertical line at x = 500 from y = 400 to 600.
ReglagesPortes Verticale(int32_t xReference, int32_t taille = 40) {
    ReglagesPortes r;
    Porte(r, 0, {500, 400}, {500, 600}, {xReference, 500});
    // The person's size sets the matching radius at three eighths of it: 40 gives 15 pixels, so
    // the usual move from x = 495 to 505 still finds its track.
    r.TaillePersonne = taille;
    return r;
}

} // namespace

// Checks how three points become a direction, a slope and an intercept. For a vertical line the
// slope field holds the line's x and the intercept is 0. Directions 1 and 2 are vertical doors
// with the reference right or not right of the line; 3 and 4 are the others, with the reference
// below or not below. A reference exactly on the line therefore falls in 2 or 4. The falling line
// has slope (400 - 600) / (200 - 0) = -1 and intercept 600; at x = 500 it passes y = 100, so a
// reference at y = 900 is below it.
TEST(Comptage, DoorOrientationsFromTheirPoints) {
    struct {
        const char* quoi;
        P a, b, r;
        int32_t sens;
        double pente, ordonnee;
    } cas[] = {
        {"vertical, reference right", {500, 400}, {500, 600}, {600, 500}, 1, 500, 0},
        {"vertical, reference left", {500, 400}, {500, 600}, {400, 500}, 2, 500, 0},
        {"vertical, reference on the line", {500, 400}, {500, 600}, {500, 100}, 2, 500, 0},
        {"oblique, reference below", {400, 400}, {600, 600}, {400, 600}, 3, 1, 0},
        {"oblique, reference above", {400, 400}, {600, 600}, {600, 400}, 4, 1, 0},
        {"horizontal, reference at the middle's y", {400, 500}, {600, 500}, {500, 500}, 4, 0, 500},
        {"falling line", {0, 600}, {200, 400}, {500, 900}, 3, -1, 600},
    };
    for (const auto& c : cas) {
        ReglagesPortes r;
        Porte(r, 2, c.a, c.b, c.r);
        EtatPortesFlux e;
        // Stale values are planted before the call so that the checks can tell clearing from
        // keeping: the wrong-way history must go back to 0 when the doors change, while the
        // counting tracks must survive.
        e.DernierPointPorte[2] = {7, 7};
        e.PistesComptage.XPiste[0] = 9;
        CalculePortes(r, e, Cote, Cote);
        EXPECT_EQ(e.SensPorte[2], c.sens) << c.quoi;
        EXPECT_DOUBLE_EQ(e.PentePorte[2], c.pente) << c.quoi;
        EXPECT_DOUBLE_EQ(e.OrdonneePorte[2], c.ordonnee) << c.quoi;
        EXPECT_EQ(e.DernierPointPorte[2].X, 0) << "history cleared";
        EXPECT_EQ(e.PistesComptage.XPiste[0], 9) << "tracks kept";
        // Door index 2 is the one defined, so the other three must keep direction 0, which means
        // not in use.
        for (int d : {0, 1, 3}) EXPECT_EQ(e.SensPorte[d], 0) << c.quoi;
    }
    // A door not of kind 3, or counting off: not in use.
    ReglagesPortes r;
    Porte(r, 0, {500, 400}, {500, 600}, {600, 500});
    r.TypePorte[0] = 2;
    EtatPortesFlux e;
    CalculePortes(r, e, Cote, Cote);
    EXPECT_EQ(e.SensPorte[0], 0);
    r.TypePorte[0] = 3;
    r.ComptageActif = 0;
    CalculePortes(r, e, Cote, Cote);
    EXPECT_EQ(e.SensPorte[0], 0);
}

// Two pictures: the blobs of the first become the tracks the second's are
// judged against.
TEST(Comptage, CrossingsTable) {
    // A door on the line y = x, between x = 400 and 600. A blob at (500, 495) is above it and one
    // at (500, 505) below it.
    auto oblique = [](P reference) {
        ReglagesPortes r;
        Porte(r, 0, {400, 400}, {600, 600}, reference);
        r.TaillePersonne = 40;
        return r;
    };
    // Takes the settings by value, so the one-way switch is set on a copy and the record passed in
    // stays as it was.
    auto unique = [](ReglagesPortes r) {
        r.ComptageSensUnique = 1;
        return r;
    };
    auto taille = [](int32_t t) { return Verticale(600, t); };
    // avant only lays down tracks and apres is the picture being judged. attendu is signed: moving
    // to the reference's side adds persons, the other way subtracts them, so two opposite
    // crossings in one picture cancel to 0. With one-way counting the subtraction is dropped and
    // the same pair gives 1. Persons are the blob's area over the person's square, rounded down:
    // 40 x 45 = 1800 over 20 x 20 = 400 gives 4. For the tie cases, a blob at 501 is 5 pixels from
    // both tracks 496 and 506 and takes the first, hence a crossing; at 502 it is nearer to 506,
    // already on its side, hence 0.
    struct {
        const char* quoi;
        ReglagesPortes r;
        Image avant, apres;
        int32_t attendu;
    } cas[] = {
        // Orientations and directions.
        {"vertical, towards the reference", Verticale(600), {{{495, 500}}}, {{{505, 500}}}, 1},
        {"vertical, away from the reference", Verticale(600), {{{505, 500}}}, {{{495, 500}}}, -1},
        {"reference left, rightwards", Verticale(400), {{{495, 500}}}, {{{505, 500}}}, -1},
        {"reference left, leftwards", Verticale(400), {{{505, 500}}}, {{{495, 500}}}, 1},
        {"reference on the line counts as left", Verticale(500), {{{495, 500}}}, {{{505, 500}}}, -1},
        {"staying on the line", Verticale(600), {{{500, 500}}}, {{{500, 500}}}, 0},
        {"leaving the line", Verticale(600), {{{500, 500}}}, {{{505, 500}}}, 1},
        {"reaching the line", Verticale(600), {{{495, 500}}}, {{{500, 500}}}, 0},
        {"along the line, beyond its end", Verticale(600), {{{495, 610}}}, {{{505, 610}}}, 0},
        {"at the line's end", Verticale(600), {{{495, 600}}}, {{{505, 600}}}, 1},
        {"oblique, downwards to a reference below", oblique({400, 600}), {{{500, 495}}}, {{{500, 505}}}, 1},
        {"oblique, upwards from below", oblique({400, 600}), {{{500, 505}}}, {{{500, 495}}}, -1},
        {"oblique, reference above", oblique({600, 400}), {{{500, 495}}}, {{{500, 505}}}, -1},
        {"oblique, outside the door's x range", oblique({400, 600}), {{{390, 380}}}, {{{390, 400}}}, 0},
        {"oblique, leaving the x range inside the y range", oblique({400, 600}), {{{600, 595}}}, {{{610, 605}}}, 0},
        // One-way counting.
        {"one way: the other way counts nothing", unique(Verticale(600)), {{{505, 500}}}, {{{495, 500}}}, 0},
        {"one way: towards and away in one picture", unique(Verticale(600)), {{{495, 450}, {505, 550}}},
         {{{505, 450}, {495, 550}}}, 1},
        {"both ways in one picture", Verticale(600), {{{495, 450}, {505, 550}}}, {{{505, 450}, {495, 550}}}, 0},
        // Radius: three eighths of a person, strictly.
        {"person of 0: no radius", taille(0), {{{499, 500}}}, {{{501, 500}}}, 0},
        {"person of 2: no radius", taille(2), {{{499, 500}}}, {{{501, 500}}}, 0},
        {"person of 8: radius 3", taille(8), {{{499, 500}}, 8, 8}, {{{501, 500}}, 8, 8}, 1},
        {"a move of the radius is too far", taille(16), {{{497, 500}}}, {{{503, 500}}}, 0},
        {"a move under the radius", taille(16), {{{498, 500}}}, {{{503, 500}}}, 1},
        {"negative person", taille(-40), {{{495, 500}}}, {{{505, 500}}}, 0},
        // Persons: the blob's area in persons, at least one.
        {"a 40 x 45 blob is 4 persons of 20", taille(20), {{{497, 500}}, 40, 45}, {{{502, 500}}, 40, 45}, 4},
        {"a 10 x 10 blob is one person", taille(20), {{{497, 500}}, 10, 10}, {{{502, 500}}, 10, 10}, 1},
        {"largest person", taille(TaillePersonneMax + 1000), {{{495, 500}}, 50000, 50000},
         {{{505, 500}}, 50000, 50000}, 1},
        // Scores and ties.
        {"two blobs on one track both count", Verticale(600), {{{495, 500}}}, {{{505, 498}, {505, 502}}}, 2},
        {"equal scores: the lower slot", Verticale(600), {{{496, 500}, {506, 500}}}, {{{501, 500}}}, 1},
        {"the smaller score in the higher slot", Verticale(600), {{{496, 500}, {506, 500}}}, {{{502, 500}}}, 0},
        {"a track of another size is no match", Verticale(600), {{{495, 500}}, 300, 300}, {{{505, 500}}}, 0},
        // Empty slots and the list's end.
        {"a first picture", Verticale(600), {}, {{{505, 500}}}, 0},
    };
    for (const auto& c : cas) {
        // A fresh state for each case: tracks left by the case before would be matched by this
        // one's first picture, which must count 0 because all its slots are still empty.
        EtatPortesFlux e;
        CalculePortes(c.r, e, Cote, Cote);
        EXPECT_EQ(Compte(c.r, e, c.avant), 0) << c.quoi;
        EXPECT_EQ(Compte(c.r, e, c.apres), c.attendu) << c.quoi;
    }
}

TEST(Comptage, TracksHoldTheLastPictureWithBlobsAndNoMore) {
    ReglagesPortes r;
    // The door lies on the picture's left edge and passes through (0, 0), the very position that
    // marks an empty slot. This is the one place where an empty slot could be mistaken for a blob
    // standing on the line.
    Porte(r, 0, {0, 0}, {0, 600}, {100, 300});
    r.TaillePersonne = 40;
    EtatPortesFlux e;
    CalculePortes(r, e, Cote, Cote);
    // A blob at (0, 0) is an empty slot: what comes from there counts nothing.
    EXPECT_EQ(Compte(r, e, {{{0, 0}}}), 0);
    // (5, 5) is about 7 pixels from (0, 0), inside the radius of 15, and leaving the line towards
    // the reference would count 1. The 0 shows that the empty slot was skipped.
    EXPECT_EQ(Compte(r, e, {{{5, 5}}}), 0);
    EXPECT_EQ(Compte(r, e, {{{8, 5}}}), 0) << "still on the same side";

    // An eleventh blob is neither counted nor remembered.
    r = Verticale(600);
    // Needed after each change of the settings: the direction and line kept in e still describe
    // the previous door until this runs.
    CalculePortes(r, e, Cote, Cote);
    Image onze;
    // Ten blobs from x = 50 to 410, far from the door, fill the ten slots. The eleventh stands at
    // (495, 500), just left of the door, where it would make the next picture's blob at 505 count
    // if it had been remembered.
    for (int i = 0; i < 10; ++i) onze.blobs.push_back({50 + 40 * i, 100});
    onze.blobs.push_back({495, 500});
    EXPECT_EQ(Compte(r, e, onze), 0);
    EXPECT_EQ(e.PistesComptage.XPiste[9], 410);
    EXPECT_EQ(Compte(r, e, {{{505, 500}}}), 0);
    // The slots after the picture's blobs are emptied.
    EXPECT_EQ(e.PistesComptage.XPiste[0], 505);
    EXPECT_EQ(e.PistesComptage.LargeurPiste[0], 20);
    // The OR is 0 only when both coordinates are 0, so one check covers the pair that marks a slot
    // as empty.
    for (int k = 1; k < 10; ++k) EXPECT_EQ(e.PistesComptage.XPiste[k] | e.PistesComptage.YPiste[k], 0);

    // Door 1 off: nothing counts on doors 2 to 4 and the tracks stay.
    ReglagesPortes autres;
    for (int d = 1; d < 4; ++d) Porte(autres, d, {500, 400}, {500, 600}, {600, 500});
    autres.TaillePersonne = 40;
    CalculePortes(autres, e, Cote, Cote);
    // The picture's blob is at 495, yet slot 0 must still hold 505: with door 1 out of use the
    // call leaves before it rewrites the tracks.
    EXPECT_EQ(Compte(autres, e, {{{495, 500}}}), 0);
    EXPECT_EQ(e.PistesComptage.XPiste[0], 505);
}

namespace {

// The nearest points door by door: one blob per picture; the results.
std::vector<int32_t> SensInterdit(const ReglagesPortes& r, EtatPortesFlux& e, const std::vector<P>& suite,
                                  PointsPorteSignales* points = nullptr) {
    std::vector<int32_t> resultats;
    for (const P& p : suite) {
        PointsPorteSignales s;
        // The two members of one P serve as arrays of length 1. The result is 0 or the number,
        // from 1, of the door crossed the wrong way; the two previous nearest points are kept in
        // e, so the order of the suite matters.
        resultats.push_back(DetecteSensInterdit(r, e, &p.x, &p.y, 1, Cote, Cote, s));
        if (points) *points = s;
    }
    return resultats;
}

} // namespace

TEST(SensInterdit, SequencesTable) {
    // Door: x = 100 from y = 50 to 150.
    auto droite = [](int32_t xReference, int32_t yHaut = 50) {
        ReglagesPortes r;
        Porte(r, 0, {100, yHaut}, {100, 150}, {xReference, 100});
        return r;
    };
    ReglagesPortes oblique;
    Porte(oblique, 0, {200, 200}, {400, 400}, {200, 400}); // y = x, reference below
    using V = std::vector<int32_t>;
    // An alarm needs three successive points within the door's range: the first two on the side
    // away from the reference, without moving back, and the last across. 90, 95, 105 raises it,
    // while 95, 90, 105 does not because the second step moves away. An empty history counts as
    // two points at (0, 0): outside a door from y = 50, but inside one from y = 0, where a single
    // picture at (105, 50) is enough.
    struct {
        const char* quoi;
        ReglagesPortes r;
        std::vector<P> suite;
        V attendu;
    } cas[] = {
        {"towards the reference", droite(150), {{90, 100}, {95, 100}, {105, 100}}, V{0, 0, 1}},
        {"coming back first", droite(150), {{95, 100}, {90, 100}, {105, 100}}, V{0, 0, 0}},
        {"reference on the other side", droite(50), {{90, 100}, {95, 100}, {105, 100}}, V{0, 0, 0}},
        {"mirrored towards it", droite(50), {{110, 100}, {105, 100}, {95, 100}}, V{0, 0, 1}},
        {"last point beyond the door's end", droite(150), {{90, 100}, {95, 100}, {105, 160}}, V{0, 0, 0}},
        {"middle point beyond the door's end", droite(150), {{90, 100}, {95, 40}, {105, 100}}, V{0, 0, 0}},
        {"empty history on a door from y = 0", droite(150, 0), {{105, 50}}, V{1}},
        {"empty history outside the door's range", droite(150), {{105, 100}}, V{0}},
        {"oblique, downwards", oblique, {{300, 290}, {300, 295}, {300, 305}}, V{0, 0, 1}},
        {"oblique, upwards", oblique, {{300, 310}, {300, 305}, {300, 295}}, V{0, 0, 0}},
        {"oblique, outside the x range", oblique, {{500, 490}, {500, 495}, {500, 505}}, V{0, 0, 0}},
    };
    for (const auto& c : cas) {
        // The history must start at (0, 0) for each case, since the first expected results rely on
        // it.
        EtatPortesFlux e;
        CalculePortes(c.r, e, Cote, Cote);
        EXPECT_EQ(SensInterdit(c.r, e, c.suite), c.attendu) << c.quoi;
    }
}

TEST(SensInterdit, NearestBlobToTheWholeLine) {
    // The first two blobs are 5 pixels either side of x = 100, so they tie for the vertical line
    // and, being both at y = 100, for y = x too. The third is far off but exactly on y = 3 x, so
    // it wins for that line alone.
    const int32_t x[] = {95, 105, 300}, y[] = {100, 100, 900};
    EXPECT_EQ(PointLePlusProche(1, 100, 0, x, y, 3).X, 95) << "equal distances: the earlier";
    // Moving the arrays on by one drops the blob at 95, leaving 105 as the nearest with the other
    // vertical direction.
    EXPECT_EQ(PointLePlusProche(2, 100, 0, x + 1, y + 1, 2).X, 105);
    EXPECT_EQ(PointLePlusProche(3, 1, 0, x, y, 3).X, 95) << "both 5 / sqrt(2) from y = x";
    // The whole line counts, not only the door: (300, 900) lies on y = 3 x.
    EXPECT_EQ(PointLePlusProche(4, 3, 0, x, y, 3).X, 300);
    // Nothing within 100,000 pixels, or no blob: (0, 0).
    const auto loin = PointLePlusProche(1, 200000, 0, x, y, 3);
    EXPECT_EQ(loin.X, 0);
    EXPECT_EQ(loin.Y, 0);
    EXPECT_EQ(PointLePlusProche(1, 100, 0, x, y, 0).X, 0);
}

TEST(SensInterdit, TriplesAndTheEarlyReturn) {
    ReglagesPortes r;
    // Four vertical doors at x = 100, 300, 500 and 700, each with its reference 50 pixels to the
    // right, so a left to right move is the wrong way on all of them.
    for (int d = 0; d < 4; ++d) Porte(r, d, {100 + 200 * d, 50}, {100 + 200 * d, 150}, {150 + 200 * d, 100});
    EtatPortesFlux e;
    CalculePortes(r, e, Cote, Cote);
    // Blobs left of doors 1 and 2 only: four doors, no alarm, nine points.
    PointsPorteSignales s;
    const int32_t x1[] = {90, 290}, y1[] = {100, 100};
    // Each door examined writes three points, newest first, and the nine here are those of doors 1
    // to 3: door 4 is examined without adding its own.
    EXPECT_EQ(DetecteSensInterdit(r, e, x1, y1, 2, Cote, Cote, s), 0);
    EXPECT_EQ(s.Nombre, 9);
    EXPECT_EQ(s.Hauteur, Cote);
    EXPECT_EQ(s.X[0], 90);
    EXPECT_EQ(s.X[3], 290);
    EXPECT_EQ(s.X[6], 290) << "door 3's nearest blob";
    const int32_t x2[] = {90, 295}, y2[] = {100, 100};
    EXPECT_EQ(DetecteSensInterdit(r, e, x2, y2, 2, Cote, Cote, s), 0);
    // Door 2 crossed at the third picture: doors 3 and 4 are not looked at.
    const P avant3 = {e.DernierPointPorte[2].X, e.DernierPointPorte[2].Y};
    const int32_t x3[] = {90, 305}, y3[] = {100, 100};
    EXPECT_EQ(DetecteSensInterdit(r, e, x3, y3, 2, Cote, Cote, s), 2);
    EXPECT_EQ(s.Nombre, 6);
    // Door 1 has seen 90 in all three pictures. Door 2 has seen 290, 295 then 305, listed here
    // from the newest back to the oldest.
    const int32_t triples[6][2] = {{90, 100}, {90, 100}, {90, 100}, {305, 100}, {295, 100}, {290, 100}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(s.X[i], triples[i][0]) << i;
        EXPECT_EQ(s.Y[i], triples[i][1]) << i;
    }
    EXPECT_EQ(e.DernierPointPorte[1].X, 305) << "the crossed door's history moves";
    EXPECT_EQ(e.DernierPointPorte[2].X, avant3.x) << "door 3 untouched";
    EXPECT_EQ(e.AvantDernierPointPorte[2].X, 290);
}

TEST(ObjetsSuspects, ListsTable) {
    // Delays: 10 s to confirm, 5 s to forget.
    struct Pas {
        int64_t t;
        std::vector<P> blobs;
        std::vector<P> candidats, confirmes;
    };
    // Both delays are strict. A candidate watched from 0 is still one at 10 and confirmed at 11;
    // the object last seen at 11 stays at 16 and goes at 17. A blob 15 pixels off in x and y is
    // the same place, one 21 off in x is not. The candidate reappears in the picture that confirms
    // it, because the blob is watched again at once. In the step at 30 the object last seen at 11
    // stays since it is seen in that picture: sightings are noted before anything is forgotten.
    struct {
        const char* quoi;
        std::vector<Pas> pas;
    } cas[] = {
        {"confirmed strictly after the delay, forgotten strictly after the other",
         {{0, {{100, 100}}, {{100, 100}}, {}},
          {10, {{110, 90}}, {{100, 100}}, {}},
          {11, {{100, 100}}, {{100, 100}}, {{100, 100}}},
          {12, {}, {}, {{100, 100}}},
          {16, {}, {}, {{100, 100}}},
          {17, {}, {}, {}}}},
        {"a missed picture starts the watch again",
         {{0, {{100, 100}}, {{100, 100}}, {}},
          {5, {}, {}, {}},
          {6, {{100, 100}}, {{100, 100}}, {}},
          {16, {{100, 100}}, {{100, 100}}, {}},
          {17, {{100, 100}}, {{100, 100}}, {{100, 100}}}}},
        {"one candidate for blobs at the same place, at the first's position",
         {{0, {{100, 100}, {115, 115}, {121, 100}}, {{100, 100}, {121, 100}}, {}}}},
        {"a seen confirmed object is never forgotten, a moved candidate is dropped",
         {{0, {{100, 100}, {500, 500}}, {{100, 100}, {500, 500}}, {}},
          {11, {{100, 100}, {500, 500}}, {{100, 100}, {500, 500}}, {{100, 100}, {500, 500}}},
          {30, {{105, 95}, {521, 500}}, {{105, 95}, {521, 500}}, {{100, 100}}},
          {50, {{100, 100}}, {{100, 100}}, {{100, 100}}}}},
        {"the place of a confirmed object is refused and watched again",
         {{0, {{100, 100}}, {{100, 100}}, {}},
          {11, {{100, 100}}, {{100, 100}}, {{100, 100}}},
          {22, {{100, 100}}, {{100, 100}}, {{100, 100}}},
          {23, {{100, 100}}, {{100, 100}}, {{100, 100}}}}},
        {"removal keeps the order",
         {{0, {{100, 100}, {300, 300}, {500, 500}}, {{100, 100}, {300, 300}, {500, 500}}, {}},
          {11, {{100, 100}, {300, 300}, {500, 500}}, {{100, 100}, {300, 300}, {500, 500}},
           {{100, 100}, {300, 300}, {500, 500}}},
          {12, {{100, 100}, {500, 500}}, {{100, 100}, {500, 500}}, {{100, 100}, {300, 300}, {500, 500}}},
          {17, {{100, 100}, {500, 500}}, {{100, 100}, {500, 500}}, {{100, 100}, {500, 500}}}}},
    };
    for (const auto& c : cas) {
        ListesObjets l;
        for (const Pas& p : c.pas) {
            std::vector<int32_t> x, y;
            for (const P& b : p.blobs) {
                x.push_back(b.x);
                y.push_back(b.y);
            }
            l.MetAJourObjets(static_cast<int32_t>(x.size()), x.data(), y.data(), p.t, 10, 5);
            // Both lists are turned into text such as "(100,100)(300,300)", so one comparison
            // covers count, order and positions, and a failure prints the whole list.
            auto liste = [](const ObjetCandidat* o, int32_t n) {
                std::string t;
                for (int32_t i = 0; i < n; ++i) t += plat::Format("(%d,%d)", o[i].X, o[i].Y);
                return t;
            };
            auto attendu = [](const std::vector<P>& v) {
                std::string t;
                for (const P& q : v) t += plat::Format("(%d,%d)", q.x, q.y);
                return t;
            };
            EXPECT_EQ(liste(l.ObjetsCandidats, l.NbObjetsCandidats), attendu(p.candidats)) << c.quoi << " at " << p.t;
            EXPECT_EQ(liste(l.ObjetsConfirmes, l.NbObjetsConfirmes), attendu(p.confirmes)) << c.quoi << " at " << p.t;
        }
    }
}

TEST(ObjetsSuspects, FullListsRefuse) {
    ListesObjets l;
    int32_t x[10], y[10];
    for (int i = 0; i < 10; ++i) {
        // Places 50 pixels apart, from x = 50 to 500, so that no two blobs share a candidate.
        x[i] = 50 + 50 * i;
        y[i] = 100;
    }
    l.MetAJourObjets(10, x, y, 0, 10, 5);
    ASSERT_EQ(l.NbObjetsCandidats, 10);
    // A new place is not watched while ten are.
    int32_t x11[11], y11[11];
    std::copy(x, x + 10, x11);
    std::copy(y, y + 10, y11);
    x11[10] = 900;
    y11[10] = 900;
    l.MetAJourObjets(11, x11, y11, 1, 10, 5);
    EXPECT_EQ(l.NbObjetsCandidats, 10);
    EXPECT_FALSE(l.AjouteObjetCandidat(900, 900, 1));
    // Ten confirmed: a due candidate elsewhere is dropped, and watched
    // afresh from the same picture.
    l.MetAJourObjets(10, x, y, 11, 10, 100);
    ASSERT_EQ(l.NbObjetsConfirmes, 10);
    const int32_t ax[] = {50, 900}, ay[] = {300, 900};
    l.MetAJourObjets(2, ax, ay, 12, 10, 100);
    // The candidates date from 12, so at 23 they are 11 s old and due. The confirmed list has no
    // room, so they leave the watch, and the same picture's blobs enter it again with the time 23.
    l.MetAJourObjets(2, ax, ay, 23, 10, 100);
    EXPECT_EQ(l.NbObjetsConfirmes, 10);
    EXPECT_EQ(l.ObjetsConfirmes[9].X, 500);
    ASSERT_EQ(l.NbObjetsCandidats, 2);
    EXPECT_EQ(l.ObjetsCandidats[0].Heure, 23);
}

// The automatic zoom on a stream object, second by second.
class ZoomAuto : public ::testing::Test {
protected:
    // The stream is built on cleared settings with only the automatic zoom's needs filled in, then
    // placed in the global camera table as camera 0. The table holds a plain pointer: ownership
    // stays with flux.
    void SetUp() override {
        FixeDossierProgramme(dir.Path().c_str());
        CreeVerrous();
        ConfigCamera c;
        std::memset(&c, 0, sizeof c);
        plat::CopyText(c.NomCamera, "Dome");
        c.RoleFlux = 1;
        c.AutoZoom = 1;
        flux = std::make_unique<TH_RecupVideo>(true, 4, c);
        TableCameras[0] = flux.get();
        NbCameras = 1;
        flux->DelaiRetourZoom = 5;
    }
    // The table entry is cleared before the stream is destroyed, so that it never points at a dead
    // object.
    void TearDown() override {
        TableCameras[0] = nullptr;
        NbCameras = 0;
        flux.reset();
        testsupport::RetireObjetsPartages();
    }
    // One picture of 320 x 240 at second t; the requests it left (taken).
    std::string Image(int64_t t, std::vector<P> blobs) {
        std::vector<int32_t> x, y;
        for (const P& b : blobs) {
            x.push_back(b.x);
            y.push_back(b.y);
        }
        // The height goes before the width here, unlike the usual order: 240 then 320.
        ZoomAutomatique(*flux, 0, static_cast<int32_t>(x.size()), x.data(), y.data(), 240, 320, t);
        std::string r;
        // Each exchange reads a request and clears it, so the text shows what this picture alone
        // asked for; a request left set would show up again in the next one's result.
        if (flux->DemandeCentrage.exchange(0))
            r += plat::Format("centre %d,%d/%dx%d ", flux->PtzX.load(), flux->PtzY.load(), flux->PtzLargeur.load(),
                              flux->PtzHauteur.load());
        if (flux->DemandeZoomPlus.exchange(0)) r += "+ ";
        if (flux->DemandeZoomMoins.exchange(0)) r += "- ";
        if (flux->DemandeAllerPreset.exchange(0))
            r += plat::Format("preset %d/%d ", flux->NumeroPreset.load(), flux->DureePreset.load());
        return r + plat::Format("level %d", flux->NiveauZoomAuto.load());
    }
    testsupport::TempDir dir;
    std::unique_ptr<TH_RecupVideo> flux;
};

TEST_F(ZoomAuto, StateTable) {
    // The blob nearest the centre (160, 120) is followed. The zoom goes in by 2 while the level is
    // under the maximum, so 3 is passed to 4, and comes out by 1 per picture once more than 5 s
    // have gone by since the last motion: after motion at 102, nothing at 107, then a step at 108.
    // One picture after level 0 the head is sent to preset 1. Motion during the return restarts
    // the wait: at 8 the level goes from 1 to 3, and the next step out comes only at 14.
    struct {
        const char* quoi;
        int32_t maximum;
        std::vector<std::pair<int64_t, std::vector<P>>> images;
        std::vector<std::string> attendu;
    } cas[] = {
        {"two steps in, four out, then the preset",
         4,
         {{100, {{10, 10}, {150, 130}}}, {101, {{170, 110}}}, {102, {{160, 120}}}, {106, {}}, {107, {}},
          {108, {}}, {109, {}}, {110, {}}, {111, {}}, {112, {}}},
         {"centre 150,130/320x240 + level 2", "centre 170,110/320x240 + level 4", "centre 160,120/320x240 level 4",
          "level 4", "level 4", "- level 3", "- level 2", "- level 1", "- level 0", "preset 1/0 level 0"}},
        {"an odd maximum is passed by one", 3, {{1, {{1, 1}}}, {2, {{1, 1}}}, {3, {{1, 1}}}},
         {"centre 1,1/320x240 + level 2", "centre 1,1/320x240 + level 4", "centre 1,1/320x240 level 4"}},
        {"no blob nearer than a corner: the first; a tie: the earlier", 0,
         {{1, {{319, 239}, {0, 0}}}, {2, {{150, 120}, {170, 120}}}},
         {"centre 319,239/320x240 level 0", "centre 150,120/320x240 level 0"}},
        {"motion during the return zooms in again", 2,
         {{1, {{5, 5}}}, {7, {}}, {8, {{6, 6}}}, {9, {}}, {14, {}}},
         {"centre 5,5/320x240 + level 2", "- level 1", "centre 6,6/320x240 + level 3", "level 3", "- level 2"}},
        {"idle: nothing", 2, {{1, {}}, {100, {}}}, {"level 0", "level 0"}},
    };
    for (const auto& c : cas) {
        flux->NiveauZoomMax = c.maximum;
        flux->NiveauZoomAuto = 0;
        // The stream is shared by all cases. Without this reset one that ended zoomed in would
        // leave the next in the middle of a return, and the idle case would no longer be idle.
        flux->ZoomAutoEngage = 0;
        // Stops the test on a row with unequal lists, as the loop indexes attendu by picture.
        ASSERT_EQ(c.images.size(), c.attendu.size());
        for (size_t i = 0; i < c.images.size(); ++i)
            EXPECT_EQ(Image(c.images[i].first, c.images[i].second), c.attendu[i]) << c.quoi << " #" << i;
    }
    // Motion marks the head as moving: the loop drops the next 2 s.
    Image(500, {{5, 5}});
    EXPECT_EQ(flux->PtzBouge.load(), 1);
    EXPECT_EQ(flux->HeureDernierPtz.load(), 500);
    EXPECT_EQ(flux->HeureZoomAuto.load(), 500);
}
