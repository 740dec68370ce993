#pragma once
// The maker's CGI reader library: one HTTP connection per slot (0..15) to
// a camera's MJPEG stream, Basic or Digest, handing out the body of the
// answer (its head taken off) as it comes. A slot is used by one thread.
#include <cstdint>

extern "C" {

inline constexpr int32_t DAVEZU_NB_PLACES = 16;

// Opens the stream of path chemin on adresse:port for the slot (a slot
// still open is closed first). 0 when the camera answered 200, negative
// otherwise (-1 no connection, -2 refused or unreadable answer, -3 wrong
// slot or text). Waits 5 s at most for each of the connection and the answer.
int32_t DAVEZU_Connect(int32_t place, const char* adresse, int32_t port, const char* utilisateur,
                       const char* motDePasse, const char* chemin);
// The body bytes received since the last call, up to capacite; waits a few
// ms at most for them. 0 when nothing came, -1 when the slot is not open or
// the camera closed.
int32_t DAVEZU_Read(int32_t place, uint8_t* tampon, int32_t capacite);
int32_t DAVEZU_Disconnect(int32_t place);

// Our addition, so that a reader blocks instead of polling: waits up to ms
// for bytes (or the camera's close) on the slot. 1 when something is there.
int32_t DAVEZU_Attend(int32_t place, int32_t ms);

}

