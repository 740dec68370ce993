/*
 * Hands out the body of a camera's HTTP answer piece by piece, through a fixed table of slots.
 * Connect sends the request and marks the slot open; Attend and Read need that mark, and Read
 * clears it when the connection ends or fails, until the next successful Connect. Body bytes wait
 * in the request's Corps, and the connection is read only once that is empty.
 */
#include "DAVEZU.h"

#include "RequeteCamera.h"

#include <array>
#include <algorithm>
#include <cstring>

namespace {

constexpr int AttenteLectureMs = 5;

struct Place {
    codecs::RequeteCamera requete;
    bool ouverte = false;
};

std::array<Place, DAVEZU_NB_PLACES> g_places;

} // namespace

extern "C" {

int32_t DAVEZU_Connect(int32_t place, const char* adresse, int32_t port, const char* utilisateur,
                       const char* motDePasse, const char* chemin) {
    if (place < 0 || place >= DAVEZU_NB_PLACES) return -3;
    Place& p = g_places[place];
    p.ouverte = false;
    const int code = p.requete.Get(adresse, port, utilisateur, motDePasse, chemin);
    if (code != 200) {
        p.requete.Ferme();
        return code < 0 ? -1 : -2;
    }
    p.ouverte = true;
    return 0;
}

int32_t DAVEZU_Attend(int32_t place, int32_t ms) {
    if (place < 0 || place >= DAVEZU_NB_PLACES || !g_places[place].ouverte) return 0;
    Place& p = g_places[place];
    // Bytes already in Corps no longer show on the connection, so they are checked before waiting.
    return !p.requete.Corps.empty() || p.requete.Connexion.WaitData(ms) == 1 ? 1 : 0;
}

int32_t DAVEZU_Read(int32_t place, uint8_t* tampon, int32_t capacite) {
    if (place < 0 || place >= DAVEZU_NB_PLACES || !tampon || capacite < 1) return -1;
    Place& p = g_places[place];
    if (!p.ouverte) return -1;
    if (p.requete.Corps.empty()) {
        if (p.requete.Connexion.WaitData(AttenteLectureMs) != 1) return 0;
        // The head is off already: the bytes go through the reader for the
        // chunked framing (read into the caller's buffer, taken out of it
        // before it is written again).
        const int n = p.requete.Connexion.Read(tampon, static_cast<size_t>(capacite));
        if (n <= 0) {
            p.ouverte = false;
            return -1;
        }
        p.requete.Lecteur.Ajoute(tampon, static_cast<size_t>(n));
        p.requete.VideCorps();
    }
    // With 1500 bytes in Corps and capacite 1000, this call gives 1000 and the next one 500
    // without reading the connection. Corps can still be empty after a read that brought only
    // chunk framing; the answer is then 0.
    const size_t n = std::min(p.requete.Corps.size(), static_cast<size_t>(capacite));
    std::memcpy(tampon, p.requete.Corps.data(), n);
    p.requete.Corps.erase(p.requete.Corps.begin(), p.requete.Corps.begin() + static_cast<long>(n));
    return static_cast<int32_t>(n);
}

int32_t DAVEZU_Disconnect(int32_t place) {
    if (place < 0 || place >= DAVEZU_NB_PLACES) return -1;
    Place& p = g_places[place];
    p.ouverte = false;
    p.requete.Ferme();
    return 0;
}

}
