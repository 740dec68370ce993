#pragma once
// The work of the motion-grid helper: H.264 pieces as the recorder cuts them
// go through libavcodec's decoder with motion vectors exported, and each
// decoded picture leaves a 16 x 16 grid of motion shares.
#include <cstddef>
#include <cstdint>
#include <memory>

inline constexpr int CotesGrille = 16;
inline constexpr int CellulesGrille = CotesGrille * CotesGrille;
// A reply: the count field and the 256 cells, each at most 10 digits and a TAB.
inline constexpr int TailleMaxReponseGrille = (CellulesGrille + 1) * 11;
// What the recorder sends to close the exchange.
inline constexpr char TrameFinGrille[] = "#####FIN#####";

// Removes every "00 00 01 H264" marker in place (its 0x48 would read as a
// parameter set); the new length.
size_t RetireMarqueursH264(uint8_t* Donnees, size_t Longueur);

// The helper loads the decoder after it listens, through these entries of
// the module ModuleGrille (beside the program): open (nullptr when the
// decoder cannot be had), feed one request, format the reply, close.
inline constexpr char ModuleGrille[] = "libqormv264.so";
extern "C" {
void* QORMV264_Ouvre();
void QORMV264_Decode(void* Decodeur, uint8_t* Donnees, size_t Longueur);
size_t QORMV264_Reponse(const void* Decodeur, char* Sortie);
void QORMV264_Ferme(void* Decodeur);
}

class DecodeurGrille {
public:
    DecodeurGrille();
    ~DecodeurGrille();
    DecodeurGrille(const DecodeurGrille&) = delete;
    DecodeurGrille& operator=(const DecodeurGrille&) = delete;

    // False when the decoder could not be opened.
    bool Pret() const;
    // Feeds one request (markers removed here, so the bytes may change).
    // Pictures it completes replace the grid; bad data is skipped.
    void Decode(uint8_t* Donnees, size_t Longueur);
    // Cell (i, j): i horizontal, j vertical; the share of the cell covered by
    // inter blocks that move at least one pixel, in ten-thousandths. An intra
    // picture gives zeros.
    uint32_t Cellule(int i, int j) const { return grille_[i][j]; }
    // Pictures decoded so far.
    int64_t Images() const { return images_; }
    // The reply text of the newest grid: the count of moving cells, then the
    // cells with the first index outer, each field ended by a TAB. Returns
    // its length (at most TailleMaxReponseGrille).
    size_t FormateReponse(char* Sortie) const;

private:
    struct Etat;
    void Recoit();
    std::unique_ptr<Etat> etat_;
    uint32_t grille_[CotesGrille][CotesGrille] = {};
    int64_t images_ = 0;
};
