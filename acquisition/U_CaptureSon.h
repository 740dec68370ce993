#pragma once
// The one capture of the recorder's sound card, shared by the process: 8 kHz
// G.711 mu-law, one channel, in two buffers that the device fills in turn.
// The camera with the sound card takes each filled buffer and gives it back.
#include <atomic>
#include <cstdint>

inline constexpr int32_t TailleCaptureSon = 2000; // 250 ms

// The PCM opened: the user's ALSA default.
inline constexpr const char* PeripheriqueSonDefaut = "default";

// Set by the first opening (under the sound lock) and kept after a failed
// one: the capture is tried once for the life of the process.
extern std::atomic<uint8_t> CaptureOuverte;
// 1 once the device was stopped, 0 after an opening.
extern std::atomic<uint8_t> CaptureArretee;
// A buffer was filled: set by the capture under the sound lock, taken and
// cleared by the audio thread under the same lock.
extern std::atomic<uint8_t> DonneesSonPretes;
// The buffer the device fills next and the audio thread takes next (0 or 1).
extern std::atomic<int32_t> IndiceEnteteSon;
extern int32_t TailleTamponSon;

// Opens and starts the capture once per process; a failure is journalled once.
void OuvreCaptureSon(int32_t Taille);
// Stops and closes it.
void FermeCaptureSon();
// Queues buffer IndiceEnteteSon again and moves the index to the other one;
// -1 without a device.
int32_t AjouteTamponSon();
// True when a device is open and running.
bool CaptureEnMarche();
// Waits up to Ms for a filled buffer; takes and clears DonneesSonPretes under
// the sound lock. True when a buffer was ready.
bool AttendDonneesSon(int64_t Ms);
// Copies buffer IndiceEnteteSon (the bytes it recorded, at most
// TailleTamponSon) into Copie and queues it again. The count copied, 0
// without a device.
int32_t PrendTamponSon(uint8_t* Copie);
