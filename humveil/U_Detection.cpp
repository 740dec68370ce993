/*
 * Turns successive pictures into a yes or no on a human being present. Detecteur::Image() drives
 * the chain: cell colours, changed cells, labels, blobs, zone filter, then a class for each blob
 * from the nearest template. The steps before it are free functions that keep nothing between
 * calls; the detector holds the previous grid, its picture size and the skip counter. Blobs are
 * measured in picture pixels, while zone and templates come in window coordinates and are shifted
 * where they are used.
 */
#include "U_Detection.h"

#include "common/U_ImageBmp.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

void MosaiqueImage(uint8_t* image, int32_t largeur, int32_t hauteur, CouleursCellules& couleurs, bool peint) {
    std::array<std::array<uint32_t, 3>, NbCellules> sommes{};
    std::array<uint32_t, NbCellules> nombres{};
    const int32_t pas = LongueurLigneBmp(largeur);
    // The column to cell mapping is worked out once for all rows: at width 640, columns 0 to 9
    // fall in cell 0 and column 639 in cell 63. The width must not be negative here; Image() has
    // checked that before.
    std::vector<int> celluleX(static_cast<size_t>(largeur));
    for (int32_t c = 0; c < largeur; ++c) celluleX[static_cast<size_t>(c)] = static_cast<int>(64LL * c / largeur);
    for (int32_t r = 0; r < hauteur; ++r) {
        // Rows are stored bottom-up, so row 0 belongs to the lowest cells (y 63) and the last row
        // to y 0.
        const int y = 63 - static_cast<int>(64LL * r / hauteur);
        const uint8_t* ligne = image + TailleEnteteBmp + static_cast<size_t>(r) * pas;
        for (int32_t c = 0; c < largeur; ++c) {
            const int i = IndexCellule(celluleX[static_cast<size_t>(c)], y);
            for (int k = 0; k < 3; ++k) sommes[i][k] += ligne[3 * c + k];
            ++nombres[i];
        }
    }
    // A picture under 64 pixels wide or high leaves some cells without pixels; the test on the
    // count avoids a division by zero.
    for (int i = 0; i < NbCellules; ++i)
        for (int k = 0; k < 3; ++k)
            couleurs[i][k] = nombres[i] ? static_cast<uint8_t>(sommes[i][k] / nombres[i]) : 0;
    if (!peint) return;
    // Painting needs a second pass, because a cell's mean is known only once its last pixel has
    // been summed.
    for (int32_t r = 0; r < hauteur; ++r) {
        const int y = 63 - static_cast<int>(64LL * r / hauteur);
        uint8_t* ligne = image + TailleEnteteBmp + static_cast<size_t>(r) * pas;
        for (int32_t c = 0; c < largeur; ++c)
            for (int k = 0; k < 3; ++k) ligne[3 * c + k] = couleurs[IndexCellule(celluleX[static_cast<size_t>(c)], y)][k];
    }
}

void CellulesChangees(const CouleursCellules& avant, const CouleursCellules& apres, int32_t seuil,
                      std::array<uint8_t, NbCellules>& changees) {
    for (int i = 0; i < NbCellules; ++i) {
        int ecart = 0;
        for (int k = 0; k < 3; ++k) ecart += std::abs(static_cast<int>(avant[i][k]) - static_cast<int>(apres[i][k]));
        // The comparison is strict: with a threshold of 30, differences of 10 in each colour leave
        // the cell unchanged, and one more marks it.
        changees[i] = ecart > seuil ? 1 : 0;
    }
}

namespace {

void FusionneEtiquettes(std::array<int32_t, NbCellules>& etiquettes, int voisin, int32_t etiquette) {
    // The old label must be read before it is overwritten: it tells whether the neighbour belonged
    // to another group, whose cells then all have to be renamed.
    const int32_t ancienne = etiquettes[voisin];
    etiquettes[voisin] = etiquette;
    if (ancienne < 0 || ancienne == etiquette) return;
    for (auto& e : etiquettes)
        if (e == ancienne) e = etiquette;
}

} // namespace

void DetecteSilhouettes(const std::array<uint8_t, NbCellules>& changees, std::array<int32_t, NbCellules>& etiquettes) {
    static constexpr int Voisins[8][2] = {{-1, 0}, {-1, -1}, {-1, 1}, {0, -1}, {0, 1}, {1, 0}, {1, -1}, {1, 1}};
    etiquettes.fill(-1);
    int32_t prochaine = 0;
    for (int x = 0; x < CellulesCote; ++x)
        for (int y = 0; y < CellulesCote; ++y) {
            const int i = IndexCellule(x, y);
            if (!changees[i]) continue;
            // The cell may already carry a label given by a neighbour visited earlier. Numbers
            // lost in a merge are not used again, so the final labels can have gaps.
            if (etiquettes[i] < 0) etiquettes[i] = prochaine++;
            for (const auto& v : Voisins) {
                const int vx = x + v[0], vy = y + v[1];
                if (vx < 0 || vx >= CellulesCote || vy < 0 || vy >= CellulesCote) continue;
                const int j = IndexCellule(vx, vy);
                if (changees[j]) FusionneEtiquettes(etiquettes, j, etiquettes[i]);
            }
        }
}

std::vector<Silhouette> ListeSilhouettes(const std::array<int32_t, NbCellules>& etiquettes, int32_t largeur,
                                         int32_t hauteur) {
    struct Bornes {
        int x0 = CellulesCote, x1 = -1, y0 = CellulesCote, y1 = -1;
        int64_t sx = 0, sy = 0;
        int32_t n = 0;
    };
    std::vector<Silhouette> liste;
    std::vector<Bornes> bornes;
    for (int i = 0; i < NbCellules; ++i) {
        const int32_t e = etiquettes[i];
        if (e < 0) continue;
        size_t k = 0;
        while (k < liste.size() && liste[k].Etiquette != e) ++k;
        if (k == liste.size()) {
            // Once ten blobs are listed, cells of further labels are ignored, while those of the
            // listed ones still count.
            if (liste.size() == MaxSilhouettes) continue;
            liste.push_back(Silhouette{e});
            bornes.emplace_back();
        }
        Bornes& b = bornes[k];
        // Reverses IndexCellule(): index 130 is x 2, y 2.
        const int x = i / CellulesCote, y = i % CellulesCote;
        b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x);
        b.y0 = std::min(b.y0, y), b.y1 = std::max(b.y1, y);
        b.sx += x, b.sy += y, ++b.n;
    }
    for (size_t k = 0; k < liste.size(); ++k) {
        const Bornes& b = bornes[k];
        Silhouette& s = liste[k];
        s.Cellules = b.n;
        // Half a cell plus the distance between the outermost cells: columns 10 to 13 at width 640
        // give 5 + 30 = 35 pixels.
        s.Largeur = largeur / 128 + largeur * (b.x1 - b.x0) / 64;
        s.Hauteur = hauteur / 128 + hauteur * (b.y1 - b.y0) / 64;
        // The centre is the mean of the cells, not the middle of the box, and is cut to a whole
        // cell before scaling: a mean of 11.5 at width 640 gives 110. The count is at least 1,
        // since an entry is made only for a labelled cell.
        s.X = static_cast<int32_t>(largeur * (b.sx / b.n) / 64);
        s.Y = static_cast<int32_t>(hauteur * (b.sy / b.n) / 64);
    }
    return liste;
}

std::vector<Silhouette> FiltreSilhouettes(const std::vector<Silhouette>& silhouettes, const RectangleHv& zone,
                                          int32_t bruit) {
    std::vector<Silhouette> dedans;
    if (zone.Largeur <= 0 || zone.Hauteur <= 0) return dedans;
    // Moves the zone from window to picture coordinates, where the blobs are measured.
    const int32_t gauche = zone.Gauche - GaucheImage, haut = zone.Haut - HautImage;
    for (const auto& s : silhouettes)
        if (s.X - s.Largeur / 2 >= gauche && s.X + s.Largeur / 2 <= gauche + zone.Largeur &&
            s.Y - s.Hauteur / 2 >= haut && s.Y + s.Hauteur / 2 <= haut + zone.Hauteur)
            dedans.push_back(s);
    std::vector<bool> retire(dedans.size(), false);
    for (size_t i = 0; i < dedans.size(); ++i) {
        // A dropped blob drops no others. The noise limit comes after this pass, so a blob too
        // small to be kept still removes later ones close to it.
        if (retire[i]) continue;
        for (size_t j = i + 1; j < dedans.size(); ++j)
            if (std::abs(dedans[j].X - dedans[i].X) < 20 || std::abs(dedans[j].Y - dedans[i].Y) < 20) retire[j] = true;
    }
    std::vector<Silhouette> gardees;
    for (size_t i = 0; i < dedans.size(); ++i)
        if (!retire[i] && dedans[i].Cellules >= bruit) gardees.push_back(dedans[i]);
    return gardees;
}

int GabaritProche(const Silhouette& s, const std::vector<RectangleHv>& gabarits, int32_t hauteur) {
    int choisi = -1;
    // Starting from the picture height means that a template at that distance or farther is never
    // chosen.
    int64_t meilleure = hauteur;
    for (size_t i = 0; i < gabarits.size() && i < MaxGabarits; ++i) {
        const auto& g = gabarits[i];
        const int64_t centre = static_cast<int64_t>(g.Haut) + g.Hauteur / 2 - HautImage;
        const int64_t distance = std::llabs(centre - s.Y);
        if (distance < meilleure) meilleure = distance, choisi = static_cast<int>(i);
    }
    return choisi;
}

int32_t CellulesAttendues(const RectangleHv& g, int32_t largeur, int32_t hauteur) {
    // Below 64 pixels the cell size would be 0 and the divisions underneath would fail.
    if (largeur < CellulesCote || hauteur < CellulesCote) return 1;
    return (g.Largeur / (largeur / 64)) * (g.Hauteur / (hauteur / 64));
}

Classe ClasseSilhouette(const Silhouette& s, const std::vector<RectangleHv>& gabarits, int32_t largeur,
                        int32_t hauteur) {
    const int g = GabaritProche(s, gabarits, hauteur);
    if (g < 0) return Classe::SansGabarit;
    // At 640 x 480 a cell counts as 10 x 7 pixels, so a 100 x 210 template expects 10 * 30 = 300
    // cells. Blobs of 60 to 450 cells then go on to the shape test, where equal height and width
    // give Autre.
    const int64_t attendues = CellulesAttendues(gabarits[static_cast<size_t>(g)], largeur, hauteur);
    if (s.Cellules > attendues * 150 / 100) return Classe::PlusGrand;
    if (s.Cellules < attendues / 5) return Classe::PlusPetit;
    return s.Hauteur > s.Largeur ? Classe::Humain : Classe::Autre;
}

bool Detecteur::Image(uint8_t* image, int32_t largeur, int32_t hauteur, const ReglagesDetection& r) {
    // Cleared before the skip test, so a skipped picture leaves no results and Comparee() is false
    // after it.
    silhouettes_.clear();
    classes_.clear();
    comparee_ = false;
    // With a period of 1 the first call after a reset is skipped and the second analysed; with 0
    // every picture is analysed.
    if (++compteur_ <= r.Periode) return false;
    compteur_ = 0;
    if (largeur <= 0 || hauteur <= 0) {
        premiere_ = true;
        return false;
    }
    CouleursCellules couleurs;
    MosaiqueImage(image, largeur, hauteur, couleurs, false);
    // A change of picture size makes the grids incomparable.
    const bool reference = premiere_ || largeur != largeur_ || hauteur != hauteur_;
    premiere_ = false;
    largeur_ = largeur, hauteur_ = hauteur;
    bool humain = false;
    comparee_ = !reference;
    if (!reference) {
        std::array<uint8_t, NbCellules> changees;
        std::array<int32_t, NbCellules> etiquettes;
        CellulesChangees(precedente_, couleurs, r.Seuil, changees);
        DetecteSilhouettes(changees, etiquettes);
        for (const auto& s : FiltreSilhouettes(ListeSilhouettes(etiquettes, largeur, hauteur), r.Zone, r.Bruit)) {
            const Classe c = ClasseSilhouette(s, r.Gabarits, largeur, hauteur);
            if (c == Classe::SansGabarit) continue;
            // The two lists grow together: an index in one names the same blob in the other.
            silhouettes_.push_back(s);
            classes_.push_back(c);
            humain = humain || c == Classe::Humain;
        }
    }
    // Done for a reference picture too: each comparison is with the last picture analysed, not
    // with a fixed background.
    precedente_ = couleurs;
    return humain;
}

std::string TexteResultatHumain(int32_t camera) { return "QN7_HUMVEIL;" + std::to_string(camera) + ";"; }
std::string TexteAlarmeHumain(int32_t camera) { return "ALARME;MVT;" + std::to_string(camera) + ";OUI;"; }
