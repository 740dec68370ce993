#include "U_MasquesAnalyse.h"

#include "U_EtatEnregistreur.h"
#include "U_TH_RecupVideo.h"

#include <algorithm>
#include <cstring>

namespace {

// Winding number of the polygon around the centre of pixel (x, y). Work in
// half pixels: the centre (2x + 1, 2y + 1) never lies on a horizontal edge
// nor on a vertex, so the half-open edge rule decides every case alike.
int Enroulement(const int64_t (*p)[2], int n, int64_t x, int64_t y) {
    int w = 0;
    for (int i = 0; i < n; ++i) {
        const int64_t* a = p[i];
        const int64_t* b = p[(i + 1) % n];
        const int64_t cote = (b[0] - a[0]) * (y - a[1]) - (x - a[0]) * (b[1] - a[1]);
        if (a[1] <= y) {
            if (b[1] > y && cote > 0) ++w;
        } else if (b[1] <= y && cote < 0) {
            --w;
        }
    }
    return w;
}

} // namespace

MasquesCamera MasquesDuFlux(const TH_RecupVideo& f) {
    MasquesCamera m;
    m.Actifs = f.MasquesActifs;
    m.Exclusion = f.ExclusionMasque;
    std::memcpy(m.PolygoneActif, f.PolygoneActif, sizeof m.PolygoneActif);
    std::memcpy(m.NbPoints, f.NbPointsMasque, sizeof m.NbPoints);
    std::memcpy(m.Points, f.PointsMasque, sizeof m.Points);
    return m;
}

uint8_t PointDansMasques(const MasquesCamera& m, int32_t X, int32_t Y, int32_t Hauteur, int32_t Largeur) {
    if (!m.Actifs) return 1;
    for (int p = 0; p < NbPolygonesMasque; ++p) {
        if (!m.PolygoneActif[p]) continue;
        const int n = std::clamp(m.NbPoints[p], 0, NbMaxPointsMasque);
        if (n < 3) continue;
        int64_t points[NbMaxPointsMasque][2];
        for (int i = 0; i < n; ++i) {
            // Percent to pixels, the division rounding toward zero.
            points[i][0] = 2 * (int64_t{m.Points[p][i][0]} * Largeur / 100);
            points[i][1] = 2 * (int64_t{m.Points[p][i][1]} * Hauteur / 100);
        }
        if (Enroulement(points, n, 2 * int64_t{X} + 1, 2 * int64_t{Y} + 1) != 0) return m.Exclusion ? 0 : 1;
    }
    return m.Exclusion ? 1 : 0;
}

uint8_t PointAAnalyser(int32_t IndiceCamera, int32_t X, int32_t Y, int32_t Hauteur, int32_t Largeur) {
    if (IndiceCamera < 0 || IndiceCamera >= NbMaxFlux) return 1;
    const TH_RecupVideo* f = TableCameras[IndiceCamera];
    if (!f) return 1;
    return PointDansMasques(MasquesDuFlux(*f), X, Y, Hauteur, Largeur);
}
