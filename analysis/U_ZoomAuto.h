#pragma once
// The automatic zoom of a PTZ camera that follows motion: with blobs, centre
// on the one nearest to the picture's centre and zoom in a step while below
// the camera's maximum; once nothing has moved for the camera's delay, zoom
// out a step per analysed picture, then go back to preset 1. Only request
// fields of the stream are written; the PTZ dispatcher carries them out.
#include <cstdint>

class TH_RecupVideo;

// One analysed picture of stream IndiceCamera (F) at second Maintenant:
// its blob count, centres and size in pixels.
void ZoomAutomatique(TH_RecupVideo& F, int32_t IndiceCamera, int32_t N, const int32_t* X, const int32_t* Y,
                     int32_t Hauteur, int32_t Largeur, int64_t Maintenant);
