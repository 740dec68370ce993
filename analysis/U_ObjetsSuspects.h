#pragma once
// Suspect objects: places where something showed up and stayed. Candidates
// are places just seen and watched; a place seen at every picture for
// longer than the confirmation delay becomes a confirmed object, forgotten
// once nothing has been seen there for longer than the forget delay.
#include <cstdint>

inline constexpr int NbMaxObjets = 10;

// A place and a second: the first sighting of a candidate, the last one of
// a confirmed object.
struct ObjetCandidat {
    int32_t X = 0, Y = 0;
    int64_t Heure = 0;
};

struct ListesObjets {
    // Both in order of arrival; entries leave in place, the others keeping
    // their order.
    ObjetCandidat ObjetsCandidats[NbMaxObjets];
    int32_t NbObjetsCandidats = 0;
    ObjetCandidat ObjetsConfirmes[NbMaxObjets];
    int32_t NbObjetsConfirmes = 0;

    // Brings both lists up to date with the blobs of one picture at second
    // Maintenant. Delays compare strictly: an elapsed time equal to a delay
    // does not yet confirm nor forget.
    void MetAJourObjets(int32_t N, const int32_t* X, const int32_t* Y, int64_t Maintenant,
                        int32_t DelaiConfirmation, int32_t DelaiOubli);
    // Append an entry stamped Maintenant, unless the list is full or holds
    // the same place already; true when it was added.
    bool AjouteObjetCandidat(int32_t X, int32_t Y, int64_t Maintenant);
    bool AjouteObjetConfirme(int32_t X, int32_t Y, int64_t Maintenant);
};

// Two positions within 20 pixels each way are the same place.
bool MemePlace(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
