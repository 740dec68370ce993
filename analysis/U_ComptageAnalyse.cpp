/*
 * Counts people crossing a door line in the picture and detects steps across a door towards its
 * reference point, from the blob centres of successive pictures. CalculePortes turns the percent
 * settings into a line and an orientation per door, kept in EtatPortesFlux; it must run before the
 * two detectors, and again when the settings or the picture size change. ComptePassages compares
 * the blobs with those of its previous call, for door 0 alone. DetecteSensInterdit instead
 * follows, for each door in service, the point nearest its line over three pictures. Both keep
 * their history in the same EtatPortesFlux.
 */
#include "U_ComptageAnalyse.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// A track and a blob are the same thing only when their edges differ by
// less than this, squares summed.
constexpr int64_t ScoreMax = 50000;

// Doors of another type are skipped by everything here. The index d is not checked and must be
// below NbPortes.
bool EnService(const ReglagesPortes& R, int d) {
    return R.ComptageActif && R.PorteActive[d] && R.TypePorte[d] == 3;
}

// Percent to pixels, the division rounding toward zero; wide, since the
// percentages are whatever a record held.
int64_t Pixel(int32_t Pourcent, int32_t Taille) { return int64_t{Pourcent} * Taille / 100; }

// The two ends of the door may come in either order, hence the min and max helpers. XR, YR is the
// reference point whose side of the line gives the orientation.
struct Porte {
    int64_t X1, Y1, X2, Y2, XR, YR;
    int64_t XMin() const { return std::min(X1, X2); }
    int64_t XMax() const { return std::max(X1, X2); }
    int64_t YMin() const { return std::min(Y1, Y2); }
    int64_t YMax() const { return std::max(Y1, Y2); }
};

// Horizontal percentages are scaled by the width, vertical ones by the height: (50, 20) in a 640
// by 480 picture gives (320, 96). Note that the height comes first in the parameters.
Porte PorteEnPixels(const ReglagesPortes& R, int d, int32_t Hauteur, int32_t Largeur) {
    const auto& p = R.PointsPorte[d];
    return {Pixel(p[0][0], Largeur), Pixel(p[0][1], Hauteur), Pixel(p[1][0], Largeur),
            Pixel(p[1][1], Hauteur), Pixel(p[2][0], Largeur), Pixel(p[2][1], Hauteur)};
}

bool Entre(int64_t v, int64_t bas, int64_t haut) { return bas <= v && v <= haut; }

// The step from (px, py) to (x, y) crosses a door of that orientation
// towards its reference point. The other way is the same step across the
// mirrored door (1 and 2, 3 and 4 swap their sides).
bool VersReference(int32_t Sens, double A, double B, int64_t px, int64_t py, int64_t x, int64_t y) {
    // Height of the door line at abscissa v, for orientations 3 and 4. For 1 and 2 the door is
    // vertical and A is its abscissa, not a slope.
    auto L = [&](int64_t v) { return A * static_cast<double>(v) + B; };
    const double dpx = static_cast<double>(px), dx = static_cast<double>(x);
    const double dpy = static_cast<double>(py), dy = static_cast<double>(y);
    switch (Sens) {
    // A step may start on the line but must end strictly beyond it: with A = 100, 90 to 100 does
    // not cross, 100 to 110 does.
    case 1: return dpx <= A && dx > A;
    case 2: return dpx >= A && dx < A;
    case 3: return dpy <= L(px) && dy > L(x);
    case 4: return dpy >= L(px) && dy < L(x);
    default: return false;
    }
}

// An unset orientation maps to 0, for which VersReference is false, so such a door has no crossing
// either way.
int32_t Miroir(int32_t Sens) {
    switch (Sens) {
    case 1: return 2;
    case 2: return 1;
    case 3: return 4;
    case 4: return 3;
    default: return 0;
    }
}

int64_t Carre(int64_t v) {
    // Beyond this one difference alone rules the track out: no square sum
    // needs to be exact there, and none may overflow.
    v = std::clamp<int64_t>(v, -1000000, 1000000);
    // At most 10^12 each, so the four squares of a score fit easily. An edge off by 224 already
    // gives 50176, above ScoreMax.
    return v * v;
}

} // namespace

// The copies take the size of the destination arrays, so the stream's arrays must have the same
// layout and dimensions.
ReglagesPortes ReglagesDuFlux(const TH_RecupVideo& f) {
    ReglagesPortes r;
    r.ComptageActif = f.ComptageActif.load();
    std::memcpy(r.PorteActive, f.PorteActive, sizeof r.PorteActive);
    std::memcpy(r.TypePorte, f.TypePorte, sizeof r.TypePorte);
    std::memcpy(r.PointsPorte, f.PointsPorte, sizeof r.PointsPorte);
    r.TaillePersonne = f.TaillePersonne;
    r.ComptageSensUnique = f.ComptageSensUnique;
    return r;
}

void CalculePortes(const ReglagesPortes& R, EtatPortesFlux& E, int32_t Hauteur, int32_t Largeur) {
    // Every door is reset, even those out of service, so a door switched off keeps neither an
    // orientation nor old points. The tracks of ComptePassages are left alone.
    for (int d = 0; d < NbPortes; ++d) {
        E.DernierPointPorte[d] = {};
        E.AvantDernierPointPorte[d] = {};
        E.PentePorte[d] = 0;
        E.OrdonneePorte[d] = 0;
        E.SensPorte[d] = 0;
        if (!EnService(R, d)) continue;
        const Porte p = PorteEnPixels(R, d, Hauteur, Largeur);
        // A vertical door has no slope and would divide by zero below, so PentePorte holds its
        // abscissa. The test is made on pixels, after rounding. A reference point on the line
        // itself gives orientation 2.
        if (p.X1 == p.X2) {
            E.PentePorte[d] = static_cast<double>(p.X1);
            E.SensPorte[d] = p.XR > p.X1 ? 1 : 2;
        } else {
            // For a door from (100, 50) to (300, 150) the slope is 0.5 and the ordinate 0. The
            // middle height is 100, so a reference point at height 180 gives orientation 3.
            const double a = static_cast<double>(p.Y1 - p.Y2) / static_cast<double>(p.X1 - p.X2);
            E.PentePorte[d] = a;
            E.OrdonneePorte[d] = static_cast<double>(p.Y1) - static_cast<double>(p.X1) * a;
            E.SensPorte[d] = (p.Y1 + p.Y2) / 2 < p.YR ? 3 : 4;
        }
    }
}

// Returns the people who crossed towards the reference point minus those who came back. X and Y
// are blob centres, Largeurs and Hauteurs their sizes in the same order.
int32_t ComptePassages(const ReglagesPortes& R, EtatPortesFlux& E, const int32_t* X, const int32_t* Y, int32_t N,
                       int32_t Hauteur, int32_t Largeur, const int32_t* Largeurs, const int32_t* Hauteurs) {
    if (!EnService(R, 0)) return 0;
    const Porte porte = PorteEnPixels(R, 0, Hauteur, Largeur);
    const int32_t sens = E.SensPorte[0];
    const double a = E.PentePorte[0], b = E.OrdonneePorte[0];
    const int64_t taille = std::clamp(R.TaillePersonne, -TaillePersonneMax, TaillePersonneMax);
    // A person size of 80 gives a reach of 30 pixels and an area of 6400. A size of zero or less
    // leaves no track in reach, so nothing is counted.
    const int64_t rayon = taille * 3 / 8;
    const int64_t personne = taille * taille;
    auto& pistes = E.PistesComptage;
    // There are ten track slots; further blobs are ignored and a negative N counts as none.
    const int32_t n = std::clamp(N, 0, 10);

    int64_t net = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int64_t x = X[i], y = Y[i], w = Largeurs[i], h = Hauteurs[i];
        int choisie = -1;
        int64_t meilleur = ScoreMax;
        for (int k = 0; k < 10; ++k) {
            const int64_t px = pistes.XPiste[k], py = pistes.YPiste[k];
            // (0, 0) marks an empty slot.
            if (px == 0 && py == 0) continue;
            if (std::llabs(x - px) >= rayon || std::llabs(y - py) >= rayon) continue;
            const int64_t pw = pistes.LargeurPiste[k], ph = pistes.HauteurPiste[k];
            // Compares left, right, top and bottom edges. The same centre with widths 40 and 60
            // moves two edges by 10, a score of 200. On equal scores the first track wins.
            const int64_t score = Carre((x - w / 2) - (px - pw / 2)) + Carre((x + w / 2) - (px + pw / 2)) +
                                  Carre((y - h / 2) - (py - ph / 2)) + Carre((y + h / 2) - (py + ph / 2));
            if (score < meilleur) {
                meilleur = score;
                choisie = k;
            }
        }
        // Tracks in reach that all look too different: no crossing to judge.
        if (choisie < 0) continue;
        const int64_t px = pistes.XPiste[choisie], py = pistes.YPiste[choisie];
        bool dansPorte;
        // At a vertical door both heights must lie within its span. Otherwise the old abscissa
        // must, while the new point may fit by either coordinate.
        if (sens == 1 || sens == 2)
            dansPorte = Entre(py, porte.YMin(), porte.YMax()) && Entre(y, porte.YMin(), porte.YMax());
        else
            dansPorte = Entre(px, porte.XMin(), porte.XMax()) &&
                        (Entre(x, porte.XMin(), porte.XMax()) || Entre(y, porte.YMin(), porte.YMax()));
        if (!dansPorte) continue;
        // A wide blob counts as several people: 160 by 90 is 14400, and 14400 / 6400 gives 2. A
        // small one still counts as one.
        const int64_t personnes = personne > 0 ? std::max<int64_t>(1, w * h / personne) : 1;
        if (VersReference(sens, a, b, px, py, x, y))
            net += personnes;
        else if (VersReference(Miroir(sens), a, b, px, py, x, y) && !R.ComptageSensUnique)
            net -= personnes;
    }

    // Done after the loop, since each blob is judged against the previous picture's tracks. Unused
    // slots are zeroed, which marks them empty.
    for (int k = 0; k < 10; ++k) {
        const bool blob = k < n;
        pistes.XPiste[k] = blob ? X[k] : 0;
        pistes.YPiste[k] = blob ? Y[k] : 0;
        pistes.HauteurPiste[k] = blob ? Hauteurs[k] : 0;
        pistes.LargeurPiste[k] = blob ? Largeurs[k] : 0;
    }
    return static_cast<int32_t>(std::clamp<int64_t>(net, INT32_MIN, INT32_MAX));
}

EtatPortesFlux::Point PointLePlusProche(int32_t Sens, double A, double B, const int32_t* X, const int32_t* Y,
                                        int32_t N) {
    EtatPortesFlux::Point p;
    double meilleure = 100000.0;
    const int32_t n = std::clamp(N, 0, 10);
    for (int32_t i = 0; i < n; ++i) {
        const double x = X[i], y = Y[i];
        // Distance to the endless line, not to the door segment: with A = 0.5 and B = 0, the point
        // (100, 80) lies 30 / sqrt(1.25), about 26.8 pixels away.
        const double d = (Sens == 1 || Sens == 2) ? std::fabs(x - A) : std::fabs(A * x - y + B) / std::sqrt(A * A + 1);
        if (d < meilleure) {
            meilleure = d;
            p = {X[i], Y[i]};
        }
    }
    return p;
}

// Returns the number of the first door crossed, counted from 1, or 0. P receives the points
// examined, door by door, up to that one.
int32_t DetecteSensInterdit(const ReglagesPortes& R, EtatPortesFlux& E, const int32_t* X, const int32_t* Y,
                            int32_t N, int32_t Hauteur, int32_t Largeur, PointsPorteSignales& P) {
    P.Nombre = 0;
    P.Hauteur = Hauteur;
    P.Largeur = Largeur;
    for (int d = 0; d < NbPortes; ++d) {
        if (!EnService(R, d)) continue;
        const Porte porte = PorteEnPixels(R, d, Hauteur, Largeur);
        const int32_t sens = E.SensPorte[d];
        const EtatPortesFlux::Point n = PointLePlusProche(sens, E.PentePorte[d], E.OrdonneePorte[d], X, Y, N);
        const EtatPortesFlux::Point p1 = E.DernierPointPorte[d], p2 = E.AvantDernierPointPorte[d];
        // Three points go in per door, so Nombre runs 0, 3, 6, 9 and a fourth door adds none. The
        // arrays of P need nine places.
        if (P.Nombre < 7) {
            for (const auto& q : {n, p1, p2}) {
                P.X[P.Nombre] = q.X;
                P.Y[P.Nombre] = q.Y;
                ++P.Nombre;
            }
        }
        bool interdit = false;
        // With orientation 1 and A = 100, abscissas 80, 95, 110 raise the alarm; 120, 95, 110 do
        // not, because the point was moving back before.
        if (sens == 1 || sens == 2) {
            // The history must not have been moving back: the point before
            // the last stood on the outer side as well.
            interdit = Entre(p1.Y, porte.YMin(), porte.YMax()) && Entre(p2.Y, porte.YMin(), porte.YMax()) &&
                       Entre(n.Y, porte.YMin(), porte.YMax()) &&
                       VersReference(sens, E.PentePorte[d], 0, p1.X, p1.Y, n.X, n.Y) &&
                       (sens == 1 ? p2.X <= p1.X : p2.X >= p1.X);
        } else if (sens == 3 || sens == 4) {
            interdit = Entre(p1.X, porte.XMin(), porte.XMax()) && Entre(p2.X, porte.XMin(), porte.XMax()) &&
                       Entre(n.X, porte.XMin(), porte.XMax()) &&
                       VersReference(sens, E.PentePorte[d], E.OrdonneePorte[d], p1.X, p1.Y, n.X, n.Y) &&
                       (sens == 3 ? p2.Y <= p1.Y : p2.Y >= p1.Y);
        }
        // No blob gives (0, 0), and the history then stays, so an empty picture does not break a
        // sequence.
        if (n.X != 0 || n.Y != 0) {
            E.AvantDernierPointPorte[d] = p1;
            E.DernierPointPorte[d] = n;
        }
        // Returned after the history update, so the next call starts from the far side and does
        // not report the same step again. Later doors are not examined in this call.
        if (interdit) return d + 1;
    }
    return 0;
}
