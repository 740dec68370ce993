/*
 * Follows blob positions from picture to picture in two fixed-size lists. Each update first
 * refreshes or forgets confirmed entries, then drops candidates with no blob nearby, promotes
 * those old enough, and last adds the picture's blobs as candidates. Both lists go through the
 * same helpers, which compare places with MemePlace and keep entries packed from index 0.
 */
#include "U_ObjetsSuspects.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int64_t EcartPlace = 20;

bool BlobA(const ObjetCandidat& o, int32_t n, const int32_t* x, const int32_t* y) {
    for (int32_t i = 0; i < n; ++i)
        if (MemePlace(o.X, o.Y, x[i], y[i])) return true;
    return false;
}

bool Ajoute(ObjetCandidat* liste, int32_t& nombre, int32_t x, int32_t y, int64_t maintenant) {
    nombre = std::clamp(nombre, 0, NbMaxObjets);
    if (nombre >= NbMaxObjets) return false;
    for (int32_t i = 0; i < nombre; ++i)
        if (MemePlace(liste[i].X, liste[i].Y, x, y)) return false;
    liste[nombre++] = {x, y, maintenant};
    return true;
}

// Removes entry i; the ones behind it move down by one.
void Retire(ObjetCandidat* liste, int32_t& nombre, int32_t i) {
    // The ranges overlap; a forward copy is right because the destination starts before the
    // source.
    std::copy(liste + i + 1, liste + nombre, liste + i);
    --nombre;
}

} // namespace

bool MemePlace(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
    // Widened before subtracting, so coordinates far apart cannot overflow 32 bits.
    return std::llabs(int64_t{X1} - X2) <= EcartPlace && std::llabs(int64_t{Y1} - Y2) <= EcartPlace;
}

bool ListesObjets::AjouteObjetCandidat(int32_t X, int32_t Y, int64_t Maintenant) {
    return Ajoute(ObjetsCandidats, NbObjetsCandidats, X, Y, Maintenant);
}

bool ListesObjets::AjouteObjetConfirme(int32_t X, int32_t Y, int64_t Maintenant) {
    return Ajoute(ObjetsConfirmes, NbObjetsConfirmes, X, Y, Maintenant);
}

void ListesObjets::MetAJourObjets(int32_t N, const int32_t* X, const int32_t* Y, int64_t Maintenant,
                                  int32_t DelaiConfirmation, int32_t DelaiOubli) {
    const int32_t n = std::clamp(N, 0, NbMaxObjets);
    NbObjetsConfirmes = std::clamp(NbObjetsConfirmes, 0, NbMaxObjets);
    NbObjetsCandidats = std::clamp(NbObjetsCandidats, 0, NbMaxObjets);
    for (int32_t i = 0; i < NbObjetsConfirmes;) {
        ObjetCandidat& o = ObjetsConfirmes[i];
        if (BlobA(o, n, X, Y)) {
            // Only the time is refreshed: the place stays the first one, so it cannot drift with
            // the blobs.
            o.Heure = Maintenant;
        } else if (Maintenant - o.Heure > DelaiOubli) {
            Retire(ObjetsConfirmes, NbObjetsConfirmes, i);
            // The next entry now sits at i, so i must not advance.
            continue;
        }
        ++i;
    }
    // A candidate must be seen at every picture, at its first place.
    for (int32_t i = 0; i < NbObjetsCandidats;) {
        if (BlobA(ObjetsCandidats[i], n, X, Y)) {
            ++i;
        } else {
            Retire(ObjetsCandidats, NbObjetsCandidats, i);
        }
    }
    for (int32_t i = 0; i < NbObjetsCandidats;) {
        // A copy, since Retire overwrites this slot.
        const ObjetCandidat c = ObjetsCandidats[i];
        // Heure is still the first sighting: with a delay of 5, a candidate from second 100 is
        // confirmed at 106, not 105.
        if (Maintenant - c.Heure > DelaiConfirmation) {
            // Refused (full list, place already confirmed) it is lost all the same.
            AjouteObjetConfirme(c.X, c.Y, Maintenant);
            Retire(ObjetsCandidats, NbObjetsCandidats, i);
        } else {
            ++i;
        }
    }
    for (int32_t i = 0; i < n; ++i) AjouteObjetCandidat(X[i], Y[i], Maintenant);
}
