#pragma once
// The camera's mask polygons, asked for each moving blob's centre: is this
// point of the analysed picture to be analysed?
#include <cstdint>

class TH_RecupVideo;

inline constexpr int NbPolygonesMasque = 4;
inline constexpr int NbMaxPointsMasque = 20;

// The mask settings of one stream: points in percent of the picture's width
// and height.
struct MasquesCamera {
    uint8_t Actifs = 0;
    // Non-zero: the polygons are excluded zones; zero: the only analysed ones.
    uint8_t Exclusion = 0;
    uint8_t PolygoneActif[NbPolygonesMasque] = {};
    int32_t NbPoints[NbPolygonesMasque] = {};
    int32_t Points[NbPolygonesMasque][NbMaxPointsMasque][2] = {};
};

MasquesCamera MasquesDuFlux(const TH_RecupVideo& Flux);

// 1 when (X, Y) is to be analysed, 0 when masked. A polygon is filled with
// the non-zero winding rule, pixel by pixel as a region is: a pixel belongs
// to it when its centre lies inside, so a pixel on a left or top edge is in
// and one on a right or bottom edge is out. A polygon of fewer than three
// points contains nothing; at most the first twenty points are used.
uint8_t PointDansMasques(const MasquesCamera& Masques, int32_t X, int32_t Y, int32_t Hauteur, int32_t Largeur);

// The same under the masks of stream IndiceCamera (1 for a stream that does
// not exist); the H.264 analysis asks it for its own stream.
uint8_t PointAAnalyser(int32_t IndiceCamera, int32_t X, int32_t Y, int32_t Hauteur, int32_t Largeur);
