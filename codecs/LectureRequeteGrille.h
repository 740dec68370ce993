#pragma once
// How the grid helper takes one request off its connection. A request has
// no length: it ends where the data pauses. Its reply does not depend on it
// (the newest grid decoded so far), so it goes at the request's first bytes:
// the recorder's wait, and the lock every camera's exchanges share, then last
// a round trip rather than the pause.
#include "GrilleMv264.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

enum class FinRequeteGrille { Requete, TrameFin, Fermee };

// The request ends with the end frame.
inline bool EstTrameFin(const uint8_t* Donnees, size_t Longueur) {
    const size_t t = sizeof TrameFinGrille - 1;
    return Longueur >= t && std::memcmp(Donnees + Longueur - t, TrameFinGrille, t) == 0;
}

// Reads into Requete (Taille bytes at most) what comes until the data pauses
// Pause ms; *Longueur gets the count. Repond() writes one reply: at the first
// bytes, unless they may still grow into the end frame, and once more at the
// end when bytes came after it. Those may be the recorder's next request,
// sent as soon as the first reply was read: caught in this pause, it still
// gets an answer (a reply too many is dropped by the recorder). A connection
// closed by the recorder gets no reply at its end.
// Lien: int Read(void*, size_t) (0 when closed, < 0 on error) and
// int WaitData(int ms) (1 when data waits).
template <class Lien, class Reponse>
FinRequeteGrille LitRequeteGrille(Lien& lien, uint8_t* Requete, size_t Taille, int Pause, Reponse&& Repond,
                                  size_t* Longueur) {
    size_t n = 0, repondu = 0;
    bool ferme = false;
    do {
        const int lus = lien.Read(Requete + n, Taille - n);
        if (lus <= 0) {
            ferme = lus == 0;
            break;
        }
        n += size_t(lus);
        if (!repondu && std::memcmp(Requete, TrameFinGrille, std::min(n, sizeof TrameFinGrille - 1)) != 0) {
            Repond();
            repondu = n;
        }
    } while (n < Taille && lien.WaitData(Pause) == 1);
    *Longueur = n;
    if (EstTrameFin(Requete, n)) return FinRequeteGrille::TrameFin;
    if (ferme) return FinRequeteGrille::Fermee;
    if (n > repondu) Repond();
    return FinRequeteGrille::Requete;
}
