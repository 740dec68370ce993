/*
 * Finds moving objects in a run of BMP pictures by comparing each picture's luma with that of the
 * one before. A channel is first given its size, which allocates two luma planes; a new picture
 * then fills one plane, is compared with the other, and the two are swapped. Both exported picture
 * calls go through one internal function that checks the arguments, runs the analysis under the
 * channel's lock and turns object boxes into centres and sizes. The channels live in one global
 * array, so their state lasts between calls until it is reset or set up again.
 */
#include "QORVIDEO.h"

#include "common/U_ImageBmp.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr int32_t CoteMaxVideo = 8192;
constexpr int32_t Bloc = 8;
// Matches the ten-entry arrays of the exported functions; raising it alone would write past the
// callers' arrays.
constexpr int32_t NbObjetsMax = 10;

// The fields below verrou are read and written under it. While pret is true, both planes hold
// hauteur * largeur bytes, which the analysis relies on when it indexes them.
struct Canal {
    std::mutex verrou;
    bool pret = false;
    bool reference = false;  // a previous picture is held
    int32_t hauteur = 0;
    int32_t largeur = 0;
    std::vector<uint8_t> precedente;  // luma, top row first
    std::vector<uint8_t> courante;
};

std::array<Canal, QORVIDEO_NB_CANAUX> g_canaux;

bool CanalValide(int32_t canal) { return canal >= 0 && canal < QORVIDEO_NB_CANAUX; }

// Luma difference a pixel must exceed to count as moving.
int32_t SeuilLuma(int32_t sensibilite) {
    // Out-of-range sensitivities are clamped, not refused. The division is an integer one: 1 gives
    // 6 + 0 = 6, 50 gives 26 and 100 gives 46.
    const int32_t s = std::clamp(sensibilite, 1, 100);
    return 6 + s * 40 / 100;
}

// The box means something only once mouvants is above 0; the first moving pixel overwrites the
// starting values.
struct BlocActif {
    int32_t mouvants = 0;
    int32_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // box of its moving pixels
};

struct Objet {
    int64_t mouvants = 0;
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The analysis proper; the channel is locked and the arguments checked.
int32_t Analyse(Canal& c, int32_t sensibilite, uint8_t* image, int32_t parametre, bool masque,
                std::array<Objet, NbObjetsMax>& objets) {
    const int32_t w = c.largeur;
    const int32_t h = c.hauteur;
    const int32_t pas = LongueurLigneBmp(w);
    uint8_t* const lignes = image + TailleEnteteBmp;
    // Luma of the new picture, top row first (rows are stored bottom-up).
    for (int32_t r = 0; r < h; ++r) {
        const uint8_t* p = lignes + static_cast<int64_t>(h - 1 - r) * pas;
        uint8_t* y = c.courante.data() + static_cast<int64_t>(r) * w;
        // The weights follow the B, G, R byte order and add up to 256, so the shift by 8 keeps
        // white at 255 and the result fits a byte.
        for (int32_t k = 0; k < w; ++k, p += 3) y[k] = static_cast<uint8_t>((29 * p[0] + 150 * p[1] + 77 * p[2]) >> 8);
    }
    int32_t nb = 0;
    // Rounded up so a partial block at the right or bottom edge still counts: a width of 20 gives
    // 27 / 8 = 3 blocks, the last one 4 pixels wide.
    const int32_t bw = (w + Bloc - 1) / Bloc;
    const int32_t bh = (h + Bloc - 1) / Bloc;
    std::vector<BlocActif> blocs;
    std::vector<uint8_t> actif;
    // Without a reference, actif stays empty and nb stays 0, so a first picture reports no object
    // and its mask, if asked for, is all black.
    if (c.reference) {
        blocs.assign(static_cast<size_t>(bw) * bh, BlocActif{});
        const int32_t seuil = SeuilLuma(sensibilite);
        for (int32_t r = 0; r < h; ++r) {
            const uint8_t* a = c.precedente.data() + static_cast<int64_t>(r) * w;
            const uint8_t* b = c.courante.data() + static_cast<int64_t>(r) * w;
            BlocActif* ligne = blocs.data() + static_cast<int64_t>(r / Bloc) * bw;
            for (int32_t k = 0; k < w; ++k) {
                if (std::abs(a[k] - b[k]) <= seuil) continue;
                BlocActif& bl = ligne[k / Bloc];
                if (bl.mouvants++ == 0) {
                    bl.x0 = bl.x1 = k;
                    bl.y0 = bl.y1 = r;
                } else {
                    bl.x0 = std::min(bl.x0, k);
                    bl.x1 = std::max(bl.x1, k);
                    // Rows are scanned downward, so the latest row is the lowest one and y0, set
                    // by the first moving pixel, needs no update.
                    bl.y1 = r;
                }
            }
        }
        // A block is active when an eighth of its pixels move.
        actif.assign(blocs.size(), 0);
        for (int32_t j = 0; j < bh; ++j)
            for (int32_t i = 0; i < bw; ++i) {
                // Edge blocks are judged on their real area: a full block of 64 pixels needs 8
                // moving ones, a 4 x 8 block needs 4. For areas under 8 the division gives 0,
                // hence the floor of 1.
                const int32_t aire = (std::min(Bloc, w - i * Bloc)) * (std::min(Bloc, h - j * Bloc));
                const BlocActif& bl = blocs[static_cast<size_t>(j) * bw + i];
                actif[static_cast<size_t>(j) * bw + i] = bl.mouvants > 0 && bl.mouvants >= std::max(1, aire / 8);
            }
        // 8-connected groups of active blocks, in scan order.
        std::vector<uint8_t> vu(actif.size(), 0);
        std::vector<int32_t> pile;
        std::vector<Objet> trouves;
        // A zero or negative parametre acts as 1.
        const int64_t minimum = std::max(1, parametre);
        for (size_t depart = 0; depart < actif.size(); ++depart) {
            if (!actif[depart] || vu[depart]) continue;
            Objet o;
            // The box starts inside out, so the first block's limits replace all four values
            // through min and max.
            o.x0 = w;
            o.y0 = h;
            o.x1 = -1;
            o.y1 = -1;
            // Blocks are marked when pushed, not when popped. Otherwise a block with several
            // active neighbours could be stacked twice and its moving pixels counted twice.
            vu[depart] = 1;
            pile.assign(1, static_cast<int32_t>(depart));
            while (!pile.empty()) {
                const int32_t n = pile.back();
                pile.pop_back();
                const BlocActif& bl = blocs[static_cast<size_t>(n)];
                o.mouvants += bl.mouvants;
                o.x0 = std::min(o.x0, bl.x0);
                o.y0 = std::min(o.y0, bl.y0);
                o.x1 = std::max(o.x1, bl.x1);
                o.y1 = std::max(o.y1, bl.y1);
                // Turns the flat index back into column and row: with bw = 3, block 7 is column 1,
                // row 2.
                const int32_t bi = n % bw;
                const int32_t bj = n / bw;
                for (int32_t dj = -1; dj <= 1; ++dj)
                    for (int32_t di = -1; di <= 1; ++di) {
                        const int32_t i = bi + di;
                        const int32_t j = bj + dj;
                        if (i < 0 || j < 0 || i >= bw || j >= bh) continue;
                        const size_t v = static_cast<size_t>(j) * bw + i;
                        if (actif[v] && !vu[v]) {
                            vu[v] = 1;
                            pile.push_back(static_cast<int32_t>(v));
                        }
                    }
            }
            if (o.mouvants >= minimum) trouves.push_back(o);
        }
        // Largest first; equal ones in picture order, top-left first.
        std::stable_sort(trouves.begin(), trouves.end(),
                         [](const Objet& a, const Objet& b) { return a.mouvants > b.mouvants; });
        nb = static_cast<int32_t>(std::min<size_t>(trouves.size(), NbObjetsMax));
        for (int32_t i = 0; i < nb; ++i) objets[static_cast<size_t>(i)] = trouves[static_cast<size_t>(i)];
    }
    // The mask overwrites the caller's pixels, so it must come after the luma has been taken; the
    // next comparison then still uses the real picture. The padding bytes at the row ends are left
    // alone.
    if (masque) {
        for (int32_t r = 0; r < h; ++r) {
            uint8_t* p = lignes + static_cast<int64_t>(h - 1 - r) * pas;
            for (int32_t k = 0; k < w; ++k, p += 3) {
                const bool bouge = !actif.empty() && actif[static_cast<size_t>(r / Bloc) * bw + k / Bloc];
                std::memset(p, bouge ? 255 : 0, 3);
            }
        }
    }
    // The new luma becomes the reference without a copy. The old plane needs no clearing, since
    // the next picture overwrites all of it.
    c.precedente.swap(c.courante);
    c.reference = true;
    return nb;
}

int32_t NouvelleImage(int32_t canal, int32_t sensibilite, uint8_t* image, int32_t taille, int32_t* nb, int32_t* x,
                      int32_t* y, uint8_t drapeau, int32_t parametre, int32_t* sortie, int32_t* reserve,
                      int32_t* largeurs, int32_t* hauteurs) {
    // Counts are cleared before any check, so a refused call still leaves zero objects to the
    // caller.
    if (nb) *nb = 0;
    if (sortie) *sortie = 0;
    if (reserve) std::memset(reserve, 0, 20 * sizeof(int32_t));
    if (!CanalValide(canal) || !image || !nb || !x || !y) return -1;
    Canal& c = g_canaux[canal];
    std::lock_guard<std::mutex> garde(c.verrou);
    if (!c.pret) return -1;
    // The analysis indexes the picture from the channel's size alone, so this equality is what
    // keeps it inside the caller's buffer.
    if (taille != TailleEnteteBmp + static_cast<int64_t>(LongueurLigneBmp(c.largeur)) * c.hauteur) return -1;
    std::array<Objet, NbObjetsMax> objets{};
    int32_t n = 0;
    // An allocation failure becomes -1 here, so no exception crosses the C interface; the previous
    // reference is then kept.
    try {
        n = Analyse(c, sensibilite, image, parametre, drapeau == 1, objets);
    } catch (...) {
        return -1;
    }
    for (int32_t i = 0; i < n; ++i) {
        const Objet& o = objets[static_cast<size_t>(i)];
        // Box limits are inclusive: x0 = 8 and x1 = 15 give centre 11 (rounded down) and width 8.
        // Entries from n onward are not written.
        x[i] = (o.x0 + o.x1) / 2;
        y[i] = (o.y0 + o.y1) / 2;
        if (largeurs) largeurs[i] = o.x1 - o.x0 + 1;
        if (hauteurs) hauteurs[i] = o.y1 - o.y0 + 1;
    }
    *nb = n;
    if (sortie) *sortie = n;
    return 0;
}

} // namespace

extern "C" {

// The height comes before the width here.
int32_t QORVIDEO_InitVideo(int32_t canal, int32_t hauteur, int32_t largeur) {
    if (!CanalValide(canal)) return -1;
    Canal& c = g_canaux[canal];
    std::lock_guard<std::mutex> garde(c.verrou);
    // The channel is disabled before the size is checked, so a refused size or failed allocation
    // leaves it unset rather than on its old set-up.
    c.pret = false;
    c.reference = false;
    if (hauteur < 1 || largeur < 1 || hauteur > CoteMaxVideo || largeur > CoteMaxVideo) return -1;
    try {
        const size_t n = static_cast<size_t>(hauteur) * static_cast<size_t>(largeur);
        c.precedente.assign(n, 0);
        c.courante.assign(n, 0);
    } catch (...) {
        return -1;
    }
    c.hauteur = hauteur;
    c.largeur = largeur;
    c.pret = true;
    return 0;
}

int32_t QORVIDEO_ResetVideo(int32_t canal) {
    if (!CanalValide(canal)) return -1;
    Canal& c = g_canaux[canal];
    std::lock_guard<std::mutex> garde(c.verrou);
    c.pret = false;
    c.reference = false;
    c.hauteur = c.largeur = 0;
    // Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
    std::vector<uint8_t>().swap(c.precedente);
    std::vector<uint8_t>().swap(c.courante);
    return 0;
}

int32_t QORVIDEO_NouvelleImage(int32_t canal, int32_t sensibilite, uint8_t* image, int32_t taille, int32_t* nb,
                               int32_t x[10], int32_t y[10], uint8_t drapeau, int32_t parametre, int32_t* sortie) {
    return NouvelleImage(canal, sensibilite, image, taille, nb, x, y, drapeau, parametre, sortie, nullptr, nullptr,
                         nullptr);
}

int32_t QORVIDEO_NouvelleImage_PLUS(int32_t canal, int32_t sensibilite, uint8_t* image, int32_t taille, int32_t* nb,
                                    int32_t x[10], int32_t y[10], uint8_t drapeau, int32_t parametre, int32_t* sortie,
                                    int32_t reserve[20], int32_t largeurs[10], int32_t hauteurs[10]) {
    return NouvelleImage(canal, sensibilite, image, taille, nb, x, y, drapeau, parametre, sortie, reserve, largeurs,
                         hauteurs);
}

}
