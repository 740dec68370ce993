#pragma once
// Finding people in a camera's pictures: each analysed picture is reduced to
// a 64 x 64 grid of cell colours and compared with the previous one; the
// changed cells form blobs, the blobs inside the detection zone that are
// large enough and far enough apart are compared with the size template
// drawn at about the same height. A blob of the expected size that is taller
// than wide is a human.
//
// Pictures are ImageBmp file images (54-byte header, bottom-up BGR rows
// padded to 4 bytes): every row is read with the padded stride it was
// written with, whatever the width.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr int CellulesCote = 64;
inline constexpr int NbCellules = CellulesCote * CellulesCote;
inline constexpr int MaxSilhouettes = 10;
inline constexpr int MaxGabarits = 10;
// Where the picture sat in the settings window: templates and zone are
// stored in that window's coordinates.
inline constexpr int32_t GaucheImage = 8;
inline constexpr int32_t HautImage = 14;

// A rectangle as the settings files store it.
struct RectangleHv {
    int32_t Haut = 0, Gauche = 0, Hauteur = 0, Largeur = 0;
    bool operator==(const RectangleHv&) const = default;
};

// Cell (x, y): x 0 (left) to 63, y 0 (top) to 63; index x * 64 + y.
inline int IndexCellule(int x, int y) { return x * CellulesCote + y; }

// Mean blue, green and red of each cell; a cell without pixels (a picture
// narrower or lower than 64) is black.
using CouleursCellules = std::array<std::array<uint8_t, 3>, NbCellules>;

// The mean colour of every cell. When peint, every pixel of the picture
// then takes its cell's colour.
void MosaiqueImage(uint8_t* image, int32_t largeur, int32_t hauteur, CouleursCellules& couleurs, bool peint);

// 1 for the cells whose colours differ by more than seuil (sum over blue,
// green and red of the absolute differences).
void CellulesChangees(const CouleursCellules& avant, const CouleursCellules& apres, int32_t seuil,
                      std::array<uint8_t, NbCellules>& changees);

// 8-connected labels of the changed cells, -1 elsewhere. Labels are numbered
// in visiting order (x outer, y inner); when two labelled groups touch, the
// later one takes the label of the cell being visited.
void DetecteSilhouettes(const std::array<uint8_t, NbCellules>& changees, std::array<int32_t, NbCellules>& etiquettes);

struct Silhouette {
    int32_t Etiquette = -1;
    int32_t X = 0, Y = 0;             // centre, picture pixels from the top left
    int32_t Largeur = 0, Hauteur = 0; // picture pixels
    int32_t Cellules = 0;
};

// The first ten labels met in visiting order, with their centre and size.
std::vector<Silhouette> ListeSilhouettes(const std::array<int32_t, NbCellules>& etiquettes, int32_t largeur,
                                         int32_t hauteur);

// Keeps the blobs wholly inside the zone (window coordinates; an empty zone
// keeps nothing), then drops every blob whose x or y lies within 20 pixels of
// an earlier kept one, then the blobs of fewer than bruit cells.
std::vector<Silhouette> FiltreSilhouettes(const std::vector<Silhouette>& silhouettes, const RectangleHv& zone,
                                          int32_t bruit);

enum class Classe : uint8_t { SansGabarit, PlusGrand, PlusPetit, Humain, Autre };

// The template (window coordinates) whose vertical centre is nearest the
// blob's, within the picture's height; the first on equal distances. -1
// when none.
int GabaritProche(const Silhouette& s, const std::vector<RectangleHv>& gabarits, int32_t hauteur);
// Grid cells a template covers; 1 when the picture is smaller than the grid.
int32_t CellulesAttendues(const RectangleHv& gabarit, int32_t largeur, int32_t hauteur);
Classe ClasseSilhouette(const Silhouette& s, const std::vector<RectangleHv>& gabarits, int32_t largeur,
                        int32_t hauteur);

struct ReglagesDetection {
    int32_t Seuil = 30;
    int32_t Bruit = 20;
    int32_t Periode = 1; // one picture analysed, then this many skipped
    std::vector<RectangleHv> Gabarits;
    RectangleHv Zone;
};

// The detection of one instance across pictures.
class Detecteur {
public:
    // One picture taken from the mailbox. True when it was analysed and a
    // human was found in it.
    bool Image(uint8_t* image, int32_t largeur, int32_t hauteur, const ReglagesDetection& r);
    // Detection switched on or off, or a picture lost: the next analysed
    // picture only becomes the reference.
    void Reinitialise() {
        premiere_ = true;
        compteur_ = 0;
    }
    // The last picture was compared with the previous analysed one: its
    // blobs (possibly none) replace those shown.
    bool Comparee() const { return comparee_; }
    const std::vector<Silhouette>& Silhouettes() const { return silhouettes_; }
    const std::vector<Classe>& Classes() const { return classes_; }

private:
    bool premiere_ = true;
    bool comparee_ = false;
    int32_t compteur_ = 0;
    int32_t largeur_ = 0, hauteur_ = 0;
    CouleursCellules precedente_{};
    std::vector<Silhouette> silhouettes_;
    std::vector<Classe> classes_;
};

// The two result datagrams of a human seen by the camera.
std::string TexteResultatHumain(int32_t camera);
std::string TexteAlarmeHumain(int32_t camera);
