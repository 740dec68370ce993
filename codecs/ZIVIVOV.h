#pragma once
// The maker's Axis reader library, on libavformat: a reading per index
// (the stream's IndiceCamera), RTSP over TCP to the camera, its video
// packets queued for ZIVIVOV_LectureBuffer. The connect calls block for the
// whole reading; ZIVIVOV_DeconnectionCamera from another thread ends it.
//
// What comes out is what the frame store expects: H.264 as an Annex B byte
// stream with the parameter sets before each key picture, motion JPEG as
// whole JPEG files whose quantisation tables sit in two segments of one
// table each (the reader thread's header correction counts on it).
#include <cstdint>
#include <vector>

extern "C" {

inline constexpr int32_t ZIVIVOV_NB_LECTURES = 128;

// Once at start: network layer ready, the library's own log silenced (its
// messages may carry the camera's URL with its credentials). Answers 0.
int32_t ZIVIVOV_InitGeneral();

// Address "host" or "host:port" (port 554 when none is given). Each call
// returns when the reading has ended: 0 when a reading took place, -1 when
// no connection was made (refused, unreachable, wrong credentials, an
// index out of range or already reading, a disconnect before the answer).
int32_t ZIVIVOV_ConnectionCamera(int32_t index, const char* adresse, const char* utilisateur, const char* motDePasse,
                                 int32_t canal, int32_t imagesParSeconde);
int32_t ZIVIVOV_ConnectionCameraAutre(int32_t index, const char* adresse, const char* utilisateur,
                                      const char* motDePasse, const char* chemin);
int32_t ZIVIVOV_ConnectionCameraAvecProfile(int32_t index, const char* adresse, const char* utilisateur,
                                            const char* motDePasse, int32_t canal, const char* profil);

// The bytes received since the last call, whole packets as far as they fit
// (a packet larger than the capacity comes in pieces). Their count; 0 when
// nothing new, -1 for an index out of range.
int32_t ZIVIVOV_LectureBuffer(int32_t index, uint8_t* tampon, int32_t capacite);

// Ends the reading of that index: its connect call returns.
int32_t ZIVIVOV_DeconnectionCamera(int32_t index);

// Our addition, so that a reader blocks instead of polling: rappel(contexte)
// is called when bytes were queued for the index or its reading ended, from
// the reading's thread, after the index's queue lock is released (a reader
// it wakes may read at once; it must only wake someone, and not call
// ZIVIVOV_SignaleDonnees). nullptr withdraws it; once withdrawn it is never
// called again.
void ZIVIVOV_SignaleDonnees(int32_t index, void (*rappel)(void*), void* contexte);

}

namespace codecs {
// The JPEG as the reader thread expects it: a quantisation segment holding
// several tables is cut into segments of one table each (4 bytes longer per
// extra table). Bytes without that layout come back unchanged. Out gets the result.
void SepareTablesJpeg(const uint8_t* jpeg, int32_t longueur, std::vector<uint8_t>& sortie);
} // namespace codecs
