/*
 * Handles call audio in two independent directions. Outgoing, 16-bit samples are encoded to mu-law
 * and a packet is laid out around 160 such bytes. Incoming, payloads gather in a window that
 * passes them to a tone detector, which decodes them, takes a spectrum and matches its two
 * strongest peaks to a keypad. Outside the arguments and the window, the only lasting state is a
 * per-thread cache of transform factors.
 */
#include "U_Rtp.h"

#include "common/U_G711.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <unordered_map>

// The caller provides room for TaillePaquetRtp (172) bytes at p and 160 readable bytes at Voix,
// and advances the sequence and time stamp itself.
void ConstruitPaquetRtp(uint8_t* p, uint16_t Sequence, uint32_t Horodatage, uint32_t Source, const uint8_t* Voix) {
    p[0] = 0x80;
    p[1] = 0x00;
    p[2] = static_cast<uint8_t>(Sequence >> 8);
    p[3] = static_cast<uint8_t>(Sequence);
    for (int i = 0; i < 4; ++i) {
        p[4 + i] = static_cast<uint8_t>(Horodatage >> (24 - 8 * i));
        p[8 + i] = static_cast<uint8_t>(Source >> (8 * i));
    }
    std::memcpy(p + 12, Voix, OctetsParPaquet);
}

std::string MuLawDuMessage(std::string_view Fichier, size_t& Position, size_t OctetsFichier) {
    std::string r;
    if (Position >= Fichier.size()) return r;
    // Halving rounds down to whole samples: with 161 bytes left and 320 asked for, 80 samples are
    // read and Position moves by 160. The odd byte stays, and a further call returns nothing
    // without moving.
    const size_t n = std::min(OctetsFichier, Fichier.size() - Position) / 2;
    r.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const auto* o = reinterpret_cast<const uint8_t*>(Fichier.data() + Position + 2 * i);
        r[i] = static_cast<char>(EncodeUnUlaw(static_cast<int16_t>(o[0] | (o[1] << 8))));
    }
    Position += 2 * n;
    return r;
}

namespace {

using Complexe = std::complex<long double>;

// e^(+2 pi i j / n) for j < n, computed once per size.
const std::vector<Complexe>& Facteurs(size_t n) {
    // One cache per thread needs no lock, and references into an unordered_map stay valid when
    // other sizes are added.
    thread_local std::unordered_map<size_t, std::vector<Complexe>> tables;
    std::vector<Complexe>& t = tables[n];
    if (t.empty()) {
        t.resize(n);
        for (size_t j = 0; j < n; ++j) t[j] = std::polar(1.0L, 2 * std::numbers::pi_v<long double> * j / n);
    }
    return t;
}

// The transform of the n values v[0], v[pas], v[2 pas], ... into sortie;
// travail holds the halves of every level below (2 n at most).
void Spectre(const Complexe* v, size_t pas, size_t n, Complexe* sortie, Complexe* travail) {
    if (n <= 1) {
        if (n == 1) sortie[0] = v[0];
        return;
    }
    const size_t h = n / 2;
    Complexe* pairs = travail;
    Complexe* impairs = travail + h;
    Spectre(v, 2 * pas, h, pairs, travail + 2 * h);
    // Both halves can use the same deeper scratch space, because the first call has already left
    // its result in pairs.
    Spectre(v + pas, 2 * pas, h, impairs, travail + 2 * h);
    const std::vector<Complexe>& w = Facteurs(n);
    for (size_t j = 0; j < n; ++j) sortie[j] = pairs[j % h] + w[j] * impairs[j % h];
}

} // namespace

std::vector<std::complex<long double>> TransformeeSpectre(const std::vector<std::complex<long double>>& v) {
    std::vector<Complexe> x(v.size()), travail(2 * v.size() + 2);
    Spectre(v.data(), 1, v.size(), x.data(), travail.data());
    return x;
}

char DetecteDtmf(const uint8_t* Octets, size_t Nombre) {
    if (Nombre < TailleAnalyseDtmf) return 0;
    std::vector<std::complex<long double>> v(TailleAnalyseDtmf);
    for (size_t i = 0; i < TailleAnalyseDtmf; ++i) v[i] = DecodeUnUlaw(Octets[i]);
    const auto x = TransformeeSpectre(v);
    constexpr size_t Bins = TailleAnalyseDtmf / 2;
    long double niveau[Bins];
    long double moyenne = 0;
    for (size_t k = 0; k < Bins; ++k) {
        const long double m = std::abs(x[k]);
        // std::log is the natural logarithm, so the margin of 20 tested below means a magnitude
        // more than e (about 2.72) times the geometric mean of the bins.
        niveau[k] = m > 0 ? 20 * std::log(m) : 0;
        moyenne += niveau[k];
    }
    moyenne /= Bins;
    // Bin k is taken as (k + 1) x 4 Hz.
    auto pic = [&](long double exclue) {
        long double meilleur = 0;
        int trouve = -1;
        for (size_t k = 0; k < Bins; ++k) {
            // Skips the flanks of the first peak. Two peaks under 40 Hz apart could otherwise both
            // fall within 20 Hz of the same keypad frequency.
            if (exclue > 0 && std::fabs((k + 1) * 4.0L - exclue) < 40) continue;
            if (niveau[k] > meilleur) meilleur = niveau[k], trouve = static_cast<int>(k);
        }
        return trouve;
    };
    const int p1 = pic(0);
    if (p1 < 0) return 0;
    const long double f1 = (p1 + 1) * 4.0L;
    const int p2 = pic(f1);
    if (p2 < 0) return 0;
    const long double f2 = (p2 + 1) * 4.0L;
    if (niveau[p1] - moyenne <= 20 || niveau[p2] - moyenne <= 20) return 0;

    static constexpr int Frequences[8] = {697, 770, 852, 941, 1209, 1336, 1477, 1633};
    static constexpr char Clavier[4][4] = {
        {'1', '2', '3', 'A'}, {'4', '5', '6', 'B'}, {'7', '8', '9', 'C'}, {'*', '0', '#', 'D'}};
    for (int i = 0; i < 8; ++i) {
        if (std::fabs(f1 - Frequences[i]) >= 20) continue;
        for (int j = 0; j < 8; ++j) {
            if (std::fabs(f2 - Frequences[j]) >= 20) continue;
            // The peaks may come in either order: 1336 then 770 gives j = 1, i = 5, hence
            // Clavier[1][1], '5'.
            if (i < 4 && j >= 4) return Clavier[i][j - 4];
            if (j < 4 && i >= 4) return Clavier[j][i - 4];
            return 0; // two rows or two columns
        }
    }
    return 0;
}

char FenetreReception::Ajoute(const uint8_t* Voix, size_t Nombre) {
    // A payload that does not fit is dropped whole.
    if (n_ + Nombre > TailleFenetreReception) return 0;
    std::memcpy(octets_ + n_, Voix, Nombre);
    n_ += Nombre;
    if (n_ < TailleAnalyseDtmf) return 0;
    const char touche = DetecteDtmf(octets_, n_);
    // With 160-byte payloads the first analysis comes at 2,080 bytes and keeps 1,040, so six more
    // payloads bring the next. A held key can therefore be returned more than once.
    const size_t garde = n_ / 2;
    std::memmove(octets_, octets_ + (n_ - garde), garde);
    n_ = garde;
    return touche;
}
