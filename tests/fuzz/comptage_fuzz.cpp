// Door settings, person size, object delays and blob lists, all as a station
// could upload or an engine could answer, against the counter, the wrong-way
// watch and the suspect-object lists: no index leaves its array, no
// arithmetic overflows, and every result stays in its range.
#include "U_ComptageAnalyse.h"
#include "U_ObjetsSuspects.h"
#include "Verifie.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

using fuzz::Verifie;

// Reads the input front to back; zeros once it runs out.
class Lecteur {
public:
    Lecteur(const uint8_t* d, size_t n) : d_(d), n_(n) {}
    template <class T>
    T Lit() {
        T v{};
        const size_t k = std::min(sizeof v, n_);
        std::memcpy(&v, d_, k);
        d_ += k;
        n_ -= k;
        return v;
    }
    bool Fini() const { return n_ == 0; }

private:
    const uint8_t* d_;
    size_t n_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
    if (n > 4096) return 0;
    Lecteur l(d, n);
    ReglagesPortes r;
    r.ComptageActif = l.Lit<uint8_t>();
    for (int p = 0; p < NbPortes; ++p) {
        r.PorteActive[p] = l.Lit<uint8_t>();
        // Mostly doors in use, any kind now and then.
        const int32_t type = l.Lit<int8_t>();
        r.TypePorte[p] = type >= 0 ? 3 : type;
        for (auto& point : r.PointsPorte[p])
            for (int32_t& v : point) v = l.Lit<int32_t>();
    }
    r.TaillePersonne = l.Lit<int32_t>();
    r.ComptageSensUnique = l.Lit<uint8_t>();
    const int32_t hauteur = l.Lit<int32_t>(), largeur = l.Lit<int32_t>();
    const int32_t confirmation = l.Lit<int32_t>(), oubli = l.Lit<int32_t>();

    EtatPortesFlux e;
    CalculePortes(r, e, hauteur, largeur);
    for (int p = 0; p < NbPortes; ++p) Verifie(e.SensPorte[p] >= 0 && e.SensPorte[p] <= 4);
    ListesObjets objets;
    int64_t maintenant = l.Lit<int32_t>();
    while (!l.Fini()) {
        // The loop's lists hold ten; the count is taken as it comes.
        const int32_t nb = l.Lit<int8_t>();
        int32_t x[10], y[10], w[10], h[10];
        for (int i = 0; i < 10; ++i) {
            x[i] = l.Lit<int32_t>();
            y[i] = l.Lit<int32_t>();
            w[i] = l.Lit<int32_t>();
            h[i] = l.Lit<int32_t>();
        }
        ComptePassages(r, e, x, y, nb, hauteur, largeur, w, h);
        PointsPorteSignales points;
        const int32_t porte = DetecteSensInterdit(r, e, x, y, nb, hauteur, largeur, points);
        Verifie(porte >= 0 && porte <= NbPortes);
        Verifie(points.Nombre >= 0 && points.Nombre <= 9);
        maintenant += l.Lit<uint8_t>();
        objets.MetAJourObjets(nb, x, y, maintenant, confirmation, oubli);
        Verifie(objets.NbObjetsCandidats >= 0 && objets.NbObjetsCandidats <= NbMaxObjets);
        Verifie(objets.NbObjetsConfirmes >= 0 && objets.NbObjetsConfirmes <= NbMaxObjets);
        for (int32_t i = 0; i < objets.NbObjetsConfirmes; ++i)
            for (int32_t j = i + 1; j < objets.NbObjetsConfirmes; ++j)
                Verifie(!MemePlace(objets.ObjetsConfirmes[i].X, objets.ObjetsConfirmes[i].Y,
                                   objets.ObjetsConfirmes[j].X, objets.ObjetsConfirmes[j].Y));
    }
    return 0;
}
