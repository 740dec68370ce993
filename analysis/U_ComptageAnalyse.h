#pragma once
// People counting across a camera's first counting door, and the wrong-way
// watch on all four doors. Pure functions over the door settings and the
// door state a stream keeps (EtatPortesFlux): the analyser calls them with
// its stream's, tables and the fuzzer with their own.
//
// Door settings come from records a station can upload: every value is
// taken as it comes, sizes and products are computed wide enough that no
// setting or blob list can overflow them.
#include "U_TH_RecupVideo.h"

#include <cstdint>

inline constexpr int NbPortes = 4;

// The counting settings of one stream. A door takes part when counting is
// on, the door is on and its kind is 3. Points: the two ends of the line,
// then the reference point, x and y in percent of the picture's width and
// height.
struct ReglagesPortes {
    uint8_t ComptageActif = 0;
    uint8_t PorteActive[NbPortes] = {};
    int32_t TypePorte[NbPortes] = {};
    int32_t PointsPorte[NbPortes][3][2] = {};
    // Side in pixels of the square one person covers.
    int32_t TaillePersonne = 0;
    // Crossings away from the reference point are not subtracted.
    uint8_t ComptageSensUnique = 0;
};

ReglagesPortes ReglagesDuFlux(const TH_RecupVideo& Flux);

// The points a door notice carries: per door examined, its nearest blob and
// the two before it.
struct PointsPorteSignales {
    int32_t Nombre = 0, Hauteur = 0, Largeur = 0;
    int32_t X[10] = {}, Y[10] = {};
};

// Derives the lines of the four doors for pictures of that size and clears
// the nearest-blob history; the tracks stay.
void CalculePortes(const ReglagesPortes& R, EtatPortesFlux& E, int32_t Hauteur, int32_t Largeur);

// The net number of persons that crossed door 1 between the last picture
// with blobs and this one: towards the reference point adds, the other way
// subtracts. The tracks become this picture's blobs (at most ten).
int32_t ComptePassages(const ReglagesPortes& R, EtatPortesFlux& E, const int32_t* X, const int32_t* Y, int32_t N,
                       int32_t Hauteur, int32_t Largeur, const int32_t* Largeurs, const int32_t* Hauteurs);

// The blob nearest to the whole line of a door (the earlier on a tie), or
// (0, 0) when none is nearer than 100,000 pixels.
EtatPortesFlux::Point PointLePlusProche(int32_t Sens, double A, double B, const int32_t* X, const int32_t* Y,
                                        int32_t N);

// The first door (1..4) that the blob nearest to it crossed towards its
// reference point in this picture, 0 when none. The doors after it are not
// looked at; Points receives the triples of the doors examined while it
// holds fewer than seven points.
int32_t DetecteSensInterdit(const ReglagesPortes& R, EtatPortesFlux& E, const int32_t* X, const int32_t* Y,
                            int32_t N, int32_t Hauteur, int32_t Largeur, PointsPorteSignales& Points);
