#include "U_ZoomAuto.h"

#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"

#include <algorithm>

namespace {

int64_t Carre(int64_t v) {
    // Blob centres are pixels; anything farther is far enough.
    v = std::clamp<int64_t>(v, -(int64_t{1} << 30), int64_t{1} << 30);
    return v * v;
}

} // namespace

void ZoomAutomatique(TH_RecupVideo& F, int32_t IndiceCamera, int32_t N, const int32_t* X, const int32_t* Y,
                     int32_t Hauteur, int32_t Largeur, int64_t Maintenant) {
    const int32_t n = std::min(N, 10);
    const int32_t maintenant = static_cast<int32_t>(Maintenant);
    if (n >= 1) {
        const int64_t cx = Largeur / 2, cy = Hauteur / 2;
        // No blob nearer than a corner: the first one.
        int64_t meilleure = cx * cx + cy * cy;
        int32_t k = 0;
        for (int32_t j = 0; j < n; ++j) {
            const int64_t d = Carre(X[j] - cx) + Carre(Y[j] - cy);
            if (d < meilleure) {
                meilleure = d;
                k = j;
            }
        }
        // The loop drops the pictures of the next 2 s: the head moves.
        F.HeureDernierPtz = maintenant;
        F.PtzBouge = 1;
        F.ZoomAutoEngage = 1;
        F.HeureZoomAuto = maintenant;
        PriseVerrouCamera verrou(IndiceCamera);
        if (!verrou.Tenu()) return;
        F.DemandeCentrage = 1;
        F.PtzX = X[k];
        F.PtzY = Y[k];
        F.PtzLargeur = Largeur;
        F.PtzHauteur = Hauteur;
        if (F.NiveauZoomAuto.load() < F.NiveauZoomMax) {
            F.DemandeZoomPlus = 1;
            F.NiveauZoomAuto += 2;
        }
        return;
    }
    if (!F.ZoomAutoEngage.load() || int64_t{maintenant} - F.HeureZoomAuto.load() <= F.DelaiRetourZoom) return;
    // Each picture still after the delay asks one more step back; the
    // dispatcher's pace of commands sets the pace of the steps.
    if (F.NiveauZoomAuto.load() > 0) {
        PriseVerrouCamera verrou(IndiceCamera);
        if (!verrou.Tenu()) return;
        F.DemandeZoomMoins = 1;
        F.NiveauZoomAuto -= 1;
        return;
    }
    F.ZoomAutoEngage = 0;
    PriseVerrouCamera verrou(IndiceCamera);
    if (!verrou.Tenu()) return;
    F.DemandeAllerPreset = 1;
    F.NumeroPreset = 1;
    F.DureePreset = 0;
}
