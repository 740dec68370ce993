/*
 * Cuts whole JPEG pictures out of a byte stream that arrives in pieces of any size, either bare or
 * inside an HTTP answer. The first bytes settle which; HTTP bytes then pass through the reader
 * lecteur_, and in both cases the picture bytes gather in attente_. After each addition the
 * complete pictures are handed to the callback in order and an unfinished one stays for the next
 * bytes. Once the state is Fini, further bytes are ignored until Nouvelle() is called.
 */
#include "U_ExtraitJpeg.h"

#include <algorithm>
#include <cstring>

namespace {

// Walks the segments of the picture whose start marker is at debut. Answers
// Complet with fin, Incomplet, or Absent when the segments are broken.
EtatJpeg ParcourtJpeg(const uint8_t* p, size_t n, size_t debut, size_t* fin) {
    // Starts just past the two bytes of the start marker.
    size_t i = debut + 2;
    bool donnees = false; // inside entropy-coded data (after a start of scan)
    for (;;) {
        if (donnees) {
            // Coded data run until an FF that is neither a stuffed 00 nor a
            // restart marker.
            while (i + 1 < n && !(p[i] == 0xFF && p[i + 1] != 0x00 && !(p[i + 1] >= 0xD0 && p[i + 1] <= 0xD7) &&
                                  p[i + 1] != 0xFF))
                ++i;
            if (i + 1 >= n) return EtatJpeg::Incomplet;
            donnees = false;
        }
        if (i >= n) return EtatJpeg::Incomplet;
        if (p[i] != 0xFF) return EtatJpeg::Absent;
        while (i < n && p[i] == 0xFF) ++i; // fill bytes
        if (i >= n) return EtatJpeg::Incomplet;
        const uint8_t m = p[i++];
        if (m == 0xD9) {
            *fin = i;
            return EtatJpeg::Complet;
        }
        // A second start marker breaks this picture. The caller's search then goes on and can take
        // up the later start.
        if (m == 0xD8 || m == 0x00) return EtatJpeg::Absent;
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;
        if (i + 2 > n) return EtatJpeg::Incomplet;
        // The length is big-endian and counts its own two bytes: 00 10 moves 16 bytes on. Skipping
        // segments whole keeps markers inside them, such as those of an embedded thumbnail, from
        // being taken for the picture's own.
        const size_t longueur = static_cast<size_t>(p[i]) << 8 | p[i + 1];
        if (longueur < 2) return EtatJpeg::Absent;
        if (i + longueur > n) return EtatJpeg::Incomplet;
        i += longueur;
        if (m == 0xDA) donnees = true;
    }
}

} // namespace

EtatJpeg ChercheJpeg(const uint8_t* p, size_t n, size_t* debut, size_t* fin) {
    // A start marker whose segments are broken is passed over; the first one that is complete or
    // still incomplete decides the answer. For an incomplete picture only debut is set.
    for (size_t i = 0; i + 1 < n; ++i) {
        if (p[i] != 0xFF || p[i + 1] != 0xD8) continue;
        const EtatJpeg e = ParcourtJpeg(p, n, i, fin);
        if (e == EtatJpeg::Absent) continue;
        *debut = i;
        return e;
    }
    return EtatJpeg::Absent;
}

RecepteurImages::RecepteurImages(std::function<void(const uint8_t*, size_t)> surImage)
    : surImage_(std::move(surImage)) {}

// Readies the receiver for a new stream. defi_ is not touched here: it is reset when a 401
// arrives.
void RecepteurImages::Nouvelle() {
    lecteur_.Vide();
    mode_ = Mode::Debut;
    debut_.clear();
    attente_.clear();
    code_ = 0;
}

void RecepteurImages::Accumule(const uint8_t* p, size_t n) {
    // A picture that never ends is given up rather than grown without bound.
    if (attente_.size() + n > TailleMaxAttenteJpeg) attente_.clear();
    // A single piece above the limit is dropped whole, and what was waiting has been cleared just
    // before.
    if (n > TailleMaxAttenteJpeg) return;
    attente_.insert(attente_.end(), p, p + n);
    Extrait();
}

void RecepteurImages::Extrait() {
    size_t pris = 0;
    for (;;) {
        size_t debut = 0, fin = 0;
        const EtatJpeg e = ChercheJpeg(attente_.data() + pris, attente_.size() - pris, &debut, &fin);
        if (e == EtatJpeg::Absent) {
            // Keep a last FF: it may begin the next start marker.
            const bool ff = attente_.size() > pris && attente_.back() == 0xFF;
            pris = attente_.size() - (ff ? 1 : 0);
            break;
        }
        if (e == EtatJpeg::Incomplet) {
            // Keeps the picture from its start marker on; it is walked again from there when more
            // bytes come.
            pris += debut;
            break;
        }
        // The bytes lie inside attente_, so the pointer holds only during the call: the erase
        // after the loop moves them. Offsets count from pris: with 10 stray bytes before a
        // 500-byte picture, debut is 10, fin 510, and the next search starts at 510.
        surImage_(attente_.data() + pris + debut, fin - debut);
        pris += fin;
    }
    attente_.erase(attente_.begin(), attente_.begin() + static_cast<std::ptrdiff_t>(pris));
}

RecepteurImages::Etat RecepteurImages::Ajoute(const uint8_t* octets, size_t nombre) {
    if (mode_ == Mode::Fini) return Etat::Fin;
    if (mode_ == Mode::Debut) {
        // A source that answers without an HTTP header sends the pictures bare.
        debut_.insert(debut_.end(), octets, octets + nombre);
        static constexpr char Http[] = "HTTP/";
        // Compares only what has come so far: "HT" still matches and waits for more, while a first
        // byte FF settles on bare pictures at once.
        const size_t k = std::min(debut_.size(), sizeof Http - 1);
        if (std::memcmp(debut_.data(), Http, k) != 0) {
            mode_ = Mode::Brut;
            std::vector<uint8_t> tout;
            tout.swap(debut_);
            Accumule(tout.data(), tout.size());
            return Etat::Continue;
        }
        if (k < sizeof Http - 1) return Etat::Continue;
        mode_ = Mode::Http;
        // debut_ already includes the bytes of this call, so it alone is passed on.
        std::vector<uint8_t> tout;
        tout.swap(debut_);
        lecteur_.Ajoute(tout.data(), tout.size());
        return Lit();
    }
    if (mode_ == Mode::Brut) {
        Accumule(octets, nombre);
        return Etat::Continue;
    }
    lecteur_.Ajoute(octets, nombre);
    return Lit();
}

RecepteurImages::Etat RecepteurImages::FinFlux() {
    if (mode_ != Mode::Http) return Etat::Fin;
    lecteur_.FinFlux();
    // Takes the events the reader still holds after the end of the stream, so a last picture can
    // be delivered. The result of Lit() is not used: the answer is Fin either way.
    Lit();
    mode_ = Mode::Fini;
    return Etat::Fin;
}

RecepteurImages::Etat RecepteurImages::Lit() {
    for (EvenementHttp e; (e = lecteur_.Suivant()) != EvenementHttp::Rien;) {
        switch (e) {
        case EvenementHttp::Entetes:
            code_ = lecteur_.Code();
            if (code_ == 401) {
                defi_ = DefiAuthHttp{};
                ChoisitDefiAuth(lecteur_.Entetes(), defi_);
                mode_ = Mode::Fini;
                return Etat::Authentification;
            }
            if (code_ < 200 || code_ > 299) {
                mode_ = Mode::Fini;
                return Etat::Fin;
            }
            break;
        case EvenementHttp::Corps:
        case EvenementHttp::PartieOctets:
            Accumule(lecteur_.Octets().data(), lecteur_.Octets().size());
            break;
        case EvenementHttp::PartieDebut:
        case EvenementHttp::PartieFin:
            // What a part left unfinished is no picture.
            attente_.clear();
            break;
        case EvenementHttp::MessageFin:
        case EvenementHttp::Erreur:
            attente_.clear();
            mode_ = Mode::Fini;
            return Etat::Fin;
        default:
            break;
        }
    }
    return Etat::Continue;
}
