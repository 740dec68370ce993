#pragma once
// The voice path of the alarm calls as plain computation: the RTP packet we
// send, the message files turned into mu-law, the window of received audio
// and the DTMF tone detector that runs over it.
#include <complex>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr size_t TailleTamponVoix = 6400;
inline constexpr size_t TailleFenetreReception = 8000;
inline constexpr size_t TailleAnalyseDtmf = 2000;
inline constexpr size_t OctetsParPaquet = 160;
inline constexpr size_t TaillePaquetRtp = 12 + OctetsParPaquet;
// The header of a voice message file, skipped unread.
inline constexpr size_t EnteteMessage = 88;

// One PCMU packet: version 2, payload type 0, the sequence number and time
// stamp big-endian, the source id in little-endian order, 160 mu-law bytes.
void ConstruitPaquetRtp(uint8_t* Paquet, uint16_t Sequence, uint32_t Horodatage, uint32_t Source,
                        const uint8_t* Voix);

// The next mu-law bytes of a message file held in memory: at most
// OctetsFichier bytes of 16-bit little-endian samples from Position, one
// mu-law byte per sample. Position advances by what was read.
std::string MuLawDuMessage(std::string_view Fichier, size_t& Position, size_t OctetsFichier);
// A message has ended when fewer than 1,600 bytes are left after Position
// (its tail is not played).
inline bool MessageTermine(std::string_view Fichier, size_t Position) { return Fichier.size() < Position + 1600; }

// The spectrum of the values by halving: sizes that are odd drop their last
// value, so for 2,000 values this is the recursive approximation the
// detector's thresholds were set on, not an exact Fourier transform.
std::vector<std::complex<long double>> TransformeeSpectre(const std::vector<std::complex<long double>>& Valeurs);

// The key ('0'-'9', '*', '#', 'A'-'D') of the tone pair in the first 2,000
// mu-law bytes, 0 when none. Fewer bytes: 0.
char DetecteDtmf(const uint8_t* Octets, size_t Nombre);

// The received audio of a call: payloads are added while they fit; from
// 2,000 bytes on the oldest 2,000 are analysed and the newer half of the
// window is kept, so successive analyses overlap.
class FenetreReception {
public:
    // The key heard, 0 when none.
    char Ajoute(const uint8_t* Voix, size_t Nombre);
    void Vide() { n_ = 0; }
    size_t Nombre() const { return n_; }

private:
    uint8_t octets_[TailleFenetreReception]{};
    size_t n_ = 0;
};
