#include "U_DepaqueteurRtp.h"

#include <cstring>

namespace {

const uint8_t CodeDebut[4] = {0, 0, 0, 1};

// Room an appended payload must leave in the work buffer.
constexpr int32_t MargeTravail = 623;
// Room a frame must leave in the held-frame buffer: one more read of the
// smallest size must always fit behind it.
constexpr int32_t MargeTrame = 1500;
// An answer header inside the stream longer than this is not an answer.
constexpr int32_t TailleMaxEnteteReponse = 4096;
// Largest body an answer inside the stream may announce: the answers to
// keep-alives carry a few bytes, if any.
constexpr int32_t TailleMaxCorpsReponse = 65536;

int32_t Cherche(const uint8_t* d, int32_t debut, int32_t fin, const char* motif, int32_t lg) {
    for (int32_t i = debut; i + lg <= fin; ++i)
        if (std::memcmp(d + i, motif, static_cast<size_t>(lg)) == 0) return i;
    return -1;
}

// First slice of a picture: first_mb_in_slice is 0, coded as a single 1 bit.
bool PremiereTranche(const uint8_t* corps, int32_t n) { return n > 0 && (corps[0] & 0x80) != 0; }

// A slice unit (non-IDR or IDR) that begins a picture.
bool DebutImage(int32_t type, const uint8_t* corps, int32_t n) {
    return (type == 1 || type == 5) && PremiereTranche(corps, n);
}

bool Chiffre(uint8_t c) { return c >= '0' && c <= '9'; }

uint8_t Minuscule(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c - 'A' + 'a') : c; }

} // namespace

int32_t StatutReponseRtsp(const uint8_t* d, int32_t n) {
    // "RTSP/", the version, one space, three digits, then a space or the line's end.
    if (n < 12 || std::memcmp(d, "RTSP/", 5) != 0) return 0;
    int32_t i = 5;
    while (i < n && i < 12 && d[i] != ' ' && d[i] != '\r' && d[i] != '\n') ++i;
    if (i + 4 > n || d[i] != ' ' || !Chiffre(d[i + 1]) || !Chiffre(d[i + 2]) || !Chiffre(d[i + 3])) return 0;
    if (i + 4 < n && d[i + 4] != ' ' && d[i + 4] != '\r' && d[i + 4] != '\n') return 0;
    return (d[i + 1] - '0') * 100 + (d[i + 2] - '0') * 10 + (d[i + 3] - '0');
}

int32_t LongueurCorpsRtsp(const uint8_t* Entete, int32_t n) {
    static const char Nom[] = "\ncontent-length:";
    const int32_t lgNom = static_cast<int32_t>(sizeof Nom - 1);
    for (int32_t i = 0; i + lgNom <= n; ++i) {
        int32_t k = 0;
        while (k < lgNom && Minuscule(Entete[i + k]) == static_cast<uint8_t>(Nom[k])) ++k;
        if (k < lgNom) continue;
        int32_t p = i + lgNom;
        while (p < n && (Entete[p] == ' ' || Entete[p] == '\t')) ++p;
        int64_t v = 0;
        const int32_t debut = p;
        while (p < n && Chiffre(Entete[p]) && v <= TailleMaxCorpsReponse) v = v * 10 + (Entete[p++] - '0');
        if (p == debut || v > TailleMaxCorpsReponse) return 0;
        return static_cast<int32_t>(v);
    }
    return 0;
}

DepaqueteurRtp& DepaqueteurRtp::operator=(const DepaqueteurRtp& autre) {
    // A copy is a fresh parser of the same kind: held bytes and bindings to
    // another owner's buffers never travel.
    if (this == &autre) return *this;
    reglages_ = autre.reglages_;
    receveur_ = nullptr;
    lies_ = false;
    recu_ = travail_ = nullptr;
    parametresPropres_ = ParametresH264();
    LieParametres(parametresPropres_.Sps, &parametresPropres_.LgSps, parametresPropres_.Pps, &parametresPropres_.LgPps);
    lgRecu_ = lgTravail_ = 0;
    Raz();
    return *this;
}

void DepaqueteurRtp::Regle(const ReglagesDepaqueteur& r) {
    if (r.Codec != reglages_.Codec) compteur_.Raz(r.Codec);
    reglages_ = r;
    if (reglages_.Capacite < 2 * MargeTrame) reglages_.Capacite = 2 * MargeTrame;
}

void DepaqueteurRtp::LieParametres(uint8_t* Sps, int32_t* LgSps, uint8_t* Pps, int32_t* LgPps) {
    sps_ = Sps;
    lgSps_ = LgSps;
    pps_ = Pps;
    lgPps_ = LgPps;
}

void DepaqueteurRtp::LieTampons(uint8_t* Recu, int32_t LgRecu, uint8_t* Travail, int32_t LgTravail) {
    lies_ = true;
    recu_ = Recu;
    travail_ = Travail;
    lgRecu_ = LgRecu;
    // The owner emptied its work buffer: nothing of it is counted any more.
    if (LgTravail != lgTravail_) {
        imagesFinies_ = 0;
        imageFu_ = 0;
        if (LgTravail < debutNal_ || LgTravail == 0) {
            fuEnCours_ = false;
            debutNal_ = 0;
        }
        if (LgTravail <= debutPrefixe_) debutPrefixe_ = -1;
    }
    lgTravail_ = LgTravail;
}

void DepaqueteurRtp::Raz() {
    lgRecu_ = 0;
    lgTravail_ = 0;
    premiereLecture_ = true;
    motPremiereTrame_ = -1;
    finSignalee_ = false;
    videoPrise_ = false;
    statutReponse_ = 0;
    resteCorps_ = 0;
    fuEnCours_ = false;
    debutNal_ = 0;
    debutPrefixe_ = -1;
    dernierSeq_ = -1;
    imagesFinies_ = 0;
    imageFu_ = 0;
    compteur_.Raz(reglages_.Codec);
}

void DepaqueteurRtp::Prepare() {
    if (lies_) return;
    const size_t taille = static_cast<size_t>(reglages_.Capacite);
    if (recuPropre_.size() < taille) recuPropre_.resize(taille);
    if (travailPropre_.size() < taille) travailPropre_.resize(taille);
    recu_ = recuPropre_.data();
    travail_ = travailPropre_.data();
}

void DepaqueteurRtp::Donne(const uint8_t* d, int32_t n, int32_t images) {
    if (n > 0 && receveur_) receveur_(d, n, images);
}

// ---- H.264 ----

bool DepaqueteurRtp::AjouteTravail(const uint8_t* d, int32_t n) {
    if (n <= 0) return true;
    if (static_cast<int64_t>(lgTravail_) + n > reglages_.Capacite) return false;
    std::memcpy(travail_ + lgTravail_, d, static_cast<size_t>(n));
    lgTravail_ += n;
    return true;
}

void DepaqueteurRtp::StockeSps(const uint8_t* p, int32_t u) {
    const int32_t n = u < 200 ? u : 200;
    std::memcpy(sps_, CodeDebut, 4);
    std::memcpy(sps_ + 4, p, static_cast<size_t>(n));
    *lgSps_ = n + 4;
}

void DepaqueteurRtp::StockePps(const uint8_t* p, int32_t u) {
    const int32_t n = u < 100 ? u : 100;
    std::memcpy(pps_, CodeDebut, 4);
    std::memcpy(pps_ + 4, p, static_cast<size_t>(n));
    // Kept in the block's layout: a start code and the IDR slice header
    // that matches the set's own header byte follow it.
    std::memcpy(pps_ + 4 + n, CodeDebut, 4);
    pps_[8 + n] = p[0] == 0x28 ? 0x25 : 0x65;
    *lgPps_ = n + 9;
}

// The held parameter sets in front of a key picture (the picture
// parameter set without the slice header its block ends with).
bool DepaqueteurRtp::AjouteParametres() {
    bool ok = AjouteTravail(sps_, *lgSps_);
    if (*lgPps_ > 5) ok = ok && AjouteTravail(pps_, *lgPps_ - 5);
    return ok;
}

// The header byte of a unit rebuilt from its fragments. Slices of a unit
// that other pictures refer to keep the bytes stored minutes have always
// had, which players of those minutes look for: 41 for a slice (also for a
// start that names no type), and for a key picture the slice header that
// ends the held picture set's block (65, or 25 behind a set headed 28),
// whatever importance the camera's fragment header gives them. A unit
// nothing refers to (importance 0) and the other types keep the camera's
// importance, which a decoder needs to manage its reference pictures.
uint8_t DepaqueteurRtp::EnteteFragmente(uint8_t h, int32_t typeUnite) const {
    const bool reference = (h & 0x60) != 0;
    if (typeUnite == 0 || (typeUnite == 1 && reference)) return 0x41;
    if (typeUnite == 5 && reference) return *lgPps_ > 5 ? pps_[*lgPps_ - 1] : 0x65;
    return static_cast<uint8_t>((h & 0xE0) | typeUnite);
}

void DepaqueteurRtp::AbandonneFu() {
    if (fuEnCours_) lgTravail_ = debutNal_;
    if (debutPrefixe_ >= lgTravail_) debutPrefixe_ = -1;
    fuEnCours_ = false;
    imageFu_ = 0;
}

// One whole NAL unit (header byte first) from a single-unit packet or an aggregate.
void DepaqueteurRtp::UniteEntiere(const uint8_t* p, int32_t u) {
    if (u < 1) return;
    const int32_t type = p[0] & 0x1F;
    if (type == 7) {
        if (*lgSps_ <= 0 || reglages_.ParametresRemplacables) StockeSps(p, u);
        return;
    }
    if (type == 8) {
        if (*lgPps_ <= 0 || reglages_.ParametresRemplacables) StockePps(p, u);
        return;
    }
    if (type == 0 || type > 23) return;
    // A unit that is not the end of the one being rebuilt: that one lost its end.
    AbandonneFu();
    const int32_t avant = lgTravail_, prefixeAvant = debutPrefixe_;
    NoteUnite(type, avant);
    bool ok = true;
    if (type == 5 && PremiereTranche(p + 1, u - 1)) ok = AjouteParametres();
    ok = ok && AjouteTravail(CodeDebut, 4) && AjouteTravail(p, u);
    if (!ok) {
        lgTravail_ = avant; // a unit is stored whole or not at all
        debutPrefixe_ = prefixeAvant;
        return;
    }
    if (DebutImage(type, p + 1, u - 1)) ++imagesFinies_;
}

void DepaqueteurRtp::DepaquetteH264(const uint8_t* p, int32_t u, int32_t Sequence) {
    Prepare();
    if (p == nullptr || u < 1) return;
    // A lost packet in the middle of a fragmented unit: the unit is dropped
    // whole rather than stored with a hole.
    if (Sequence >= 0) {
        if (dernierSeq_ >= 0 && Sequence != ((dernierSeq_ + 1) & 0xFFFF) && fuEnCours_) AbandonneFu();
        dernierSeq_ = Sequence;
    }
    const uint8_t h = p[0];
    const uint8_t b = u > 1 ? p[1] : 0;

    // Camera patterns: a trailer packet carrying the end of a fragmented
    // unit behind a marker, and slices sent with the forbidden bit set.
    if (u > 1 && b == 0x0F && (h == 0x10 || h == 0x09)) {
        for (int32_t i = 0; i < u - 2; ++i) {
            if ((p[i] == 0x7C || p[i] == 0x5C || p[i] == 0x3C) && (p[i + 1] == 0x45 || p[i + 1] == 0x41)) {
                if (fuEnCours_) {
                    if (!AjouteTravail(p + i + 2, u - i - 2)) {
                        AbandonneFu();
                    } else {
                        imagesFinies_ += imageFu_;
                        imageFu_ = 0;
                        fuEnCours_ = false;
                    }
                }
                break;
            }
        }
        return;
    }
    if (h == 0x9A || h == 0x9B) {
        AbandonneFu();
        const int32_t avant = lgTravail_;
        NoteUnite(1, avant);
        if (!(AjouteTravail(CodeDebut, 4) && AjouteTravail(p, u))) lgTravail_ = avant;
        return;
    }
    if (h & 0x80) return; // forbidden bit: not a NAL unit

    const int32_t type = h & 0x1F;
    if (type == 28) { // FU-A
        if (u < 2) return;
        const bool debut = (b & 0x80) != 0, fin = (b & 0x40) != 0;
        if (debut) {
            AbandonneFu(); // the previous unit lost its end
            debutNal_ = lgTravail_;
            const int32_t typeUnite = b & 0x1F;
            const int32_t prefixeAvant = debutPrefixe_;
            NoteUnite(typeUnite == 0 ? 1 : typeUnite, debutNal_);
            const uint8_t entete = EnteteFragmente(h, typeUnite);
            bool ok = true;
            if (typeUnite == 5 && PremiereTranche(p + 2, u - 2)) ok = AjouteParametres();
            ok = ok && AjouteTravail(CodeDebut, 4) && AjouteTravail(&entete, 1) && AjouteTravail(p + 2, u - 2);
            if (!ok) {
                lgTravail_ = debutNal_;
                debutPrefixe_ = prefixeAvant;
                fuEnCours_ = false;
                imageFu_ = 0;
                return;
            }
            const int32_t image = DebutImage(entete & 0x1F, p + 2, u - 2) ? 1 : 0;
            if (fin) imagesFinies_ += image;
            else imageFu_ = image;
            fuEnCours_ = !fin;
            return;
        }
        if (!fuEnCours_) return; // its start was lost
        if (!AjouteTravail(p + 2, u - 2)) {
            AbandonneFu();
            return;
        }
        if (fin) {
            imagesFinies_ += imageFu_;
            imageFu_ = 0;
            fuEnCours_ = false;
        }
        return;
    }
    if (type == 24) { // STAP-A: 16-bit sizes, each unit whole
        int32_t i = 1;
        while (i + 2 <= u) {
            const int32_t n = (p[i] << 8) | p[i + 1];
            i += 2;
            if (n == 0 || i + n > u) break; // a size past the packet ends it
            UniteEntiere(p + i, n);
            i += n;
        }
        return;
    }
    UniteEntiere(p, u);
}

void DepaqueteurRtp::NoteUnite(int32_t type, int32_t debut) {
    if (type >= 1 && type <= 5) debutPrefixe_ = -1; // a slice: the picture is there
    else if ((type == 6 || type == 9) && debutPrefixe_ < 0) debutPrefixe_ = debut;
}

void DepaqueteurRtp::Livre() {
    Prepare();
    int32_t fini = fuEnCours_ ? debutNal_ : lgTravail_;
    // The opening units of a picture wait for its first slice, unless they
    // are no opening at all but a flood that would fill the buffer.
    if (reglages_.H264Rtp && debutPrefixe_ >= 0 && debutPrefixe_ < fini &&
        lgTravail_ - debutPrefixe_ < reglages_.Capacite / 4)
        fini = debutPrefixe_;
    if (fini > 0) {
        const int32_t images =
            reglages_.H264Rtp ? imagesFinies_ : reglages_.Codec == CodecJpeg ? 0 : compteur_.Ajoute(travail_, fini);
        imagesFinies_ = 0;
        Donne(travail_, fini, images);
    }
    if (fini > 0 && fini < lgTravail_)
        std::memmove(travail_, travail_ + fini, static_cast<size_t>(lgTravail_ - fini));
    lgTravail_ -= fini;
    debutNal_ = fuEnCours_ ? debutNal_ - fini : 0;
    debutPrefixe_ = debutPrefixe_ >= fini ? debutPrefixe_ - fini : -1;
}

// ---- UDP ----

void DepaqueteurRtp::AjouteDatagramme(const uint8_t* d, size_t n) {
    Prepare();
    if (d == nullptr || n <= 12 || n > static_cast<size_t>(reglages_.Capacite)) return;
    const int32_t u = static_cast<int32_t>(n - 12);
    // Room for the payload: what is finished goes over first.
    if (static_cast<int64_t>(lgTravail_) + u + MargeTravail > reglages_.Capacite) Livre();
    if (reglages_.H264Rtp) {
        // Every payload counts, however short: the end fragment of a unit
        // may carry a single byte (3 bytes of payload), and a unit lost its
        // end, so its whole slice, when such a datagram was passed over.
        DepaquetteH264(d + 12, u, (d[2] << 8) | d[3]);
        return;
    }
    if (AjouteTravail(d + 12, u)) return;
    // Larger than what a unit being rebuilt leaves: it goes over on its own.
    Donne(d + 12, u, reglages_.Codec == CodecJpeg ? 0 : compteur_.Ajoute(d + 12, u));
}

// ---- Interleaved frames ----

DepaqueteurRtp::Resultat DepaqueteurRtp::Ajoute(const uint8_t* d, size_t n) {
    Prepare();
    Resultat r = Pris;
    bool video = false;
    int32_t statut = 0;
    while (n > 0) {
        // Behind the held bytes, as much as the buffer takes; a frame that
        // cannot be completed in it never will be.
        const int32_t place = reglages_.Capacite - 1 - lgRecu_;
        if (place <= 0) {
            lgRecu_ = 0;
            return TropLong;
        }
        const int32_t pris = n < static_cast<size_t>(place) ? static_cast<int32_t>(n) : place;
        std::memcpy(recu_ + lgRecu_, d, static_cast<size_t>(pris));
        r = AjouteEnPlace(pris);
        video = video || videoPrise_;
        if (statutReponse_ != 0) statut = statutReponse_;
        if (r == TropLong) return r;
        d += pris;
        n -= static_cast<size_t>(pris);
    }
    videoPrise_ = video;
    statutReponse_ = statut;
    return r;
}

DepaqueteurRtp::Resultat DepaqueteurRtp::AjouteEnPlace(int32_t n) {
    Prepare();
    finSignalee_ = false;
    videoPrise_ = false;
    statutReponse_ = 0;
    if (n <= 0) return Pris;
    const ReglagesDepaqueteur& rg = reglages_;
    uint8_t* nouveaux = recu_ + lgRecu_;

    // Resynchronisation of the models that send other bytes before their frames.
    if (premiereLecture_ && (rg.Resync2402 || rg.Resync2400) && lgRecu_ == 0) {
        int32_t p = -1;
        for (int32_t i = 0; i <= n - 4; ++i) {
            if (nouveaux[i] == '$' && nouveaux[i + 1] == (rg.Resync2402 ? 2 : 0)) {
                p = i;
                if (rg.Resync2402) premiereLecture_ = false;
                break;
            }
        }
        if (p > 0 && p < n) {
            std::memmove(nouveaux, nouveaux + p, static_cast<size_t>(n - p));
            n -= p;
            if (rg.Resync2400 && !rg.Resync2402 && n < 16) return Ecarte;
        }
        if (rg.Resync2402 && premiereLecture_) {
            lgRecu_ = 0;
            return Ecarte;
        }
    }
    return Analyse(n);
}

DepaqueteurRtp::Resultat DepaqueteurRtp::Analyse(int32_t n) {
    const ReglagesDepaqueteur& rg = reglages_;
    uint8_t* d = recu_;
    lgRecu_ += n;

    if (rg.PaquetParLecture) {
        // Each read is one RTP packet without interleaving, its 12-byte
        // header first. An answer to a request of ours is no video.
        if (lgRecu_ >= 4 && std::memcmp(d, "RTSP", 4) == 0) {
            lgRecu_ = 0;
            return Pris;
        }
        if (lgRecu_ > 12) {
            const int32_t u = lgRecu_ - 12;
            videoPrise_ = true;
            Donne(d + 12, u, rg.Codec == CodecJpeg ? 0 : compteur_.Ajoute(d + 12, u));
        }
        lgRecu_ = 0;
        return Pris;
    }

    const int32_t o = rg.Decalage;
    // Standard frames: '$', channel, length, then exactly that many bytes.
    const bool standard = o == 16;
    const int32_t lg = lgRecu_;
    const int32_t capacite = rg.Capacite - MargeTrame;

    int32_t c = 0;
    if (rg.Eneo && lg >= 2 && d[0] == '$' && d[1] == 2) c = 84 < lg ? 84 : lg;

    for (;;) {
        if (c >= lg) break;
        if (resteCorps_ > 0) {
            // The rest of an answer's body.
            const int32_t pris = resteCorps_ < lg - c ? resteCorps_ : lg - c;
            c += pris;
            resteCorps_ -= pris;
            continue;
        }
        // An RTSP answer in the stream (a keep-alive's): skipped, with the
        // body its head announces.
        if (lg - c >= 4 && std::memcmp(d + c, "RTSP", 4) == 0) {
            const int32_t vide = Cherche(d, c, lg, "\r\n\r\n", 4);
            const int32_t corps = vide >= 0 ? LongueurCorpsRtsp(d + c, vide + 2 - c) : 0;
            if (rg.H264Rtp) {
                if (vide < 0) {
                    if (lg - c < TailleMaxEnteteReponse) break; // the rest of it comes with the next read
                    c = lg;
                    break;
                }
                const int64_t saut = static_cast<int64_t>(vide) + 4 + rg.SautReponse;
                if (saut > lg || rg.SautReponse < 0) {
                    c = lg;
                    break;
                }
                statutReponse_ = StatutReponseRtsp(d + c, lg - c);
                c = static_cast<int32_t>(saut);
                // A model's own skip behind the head stands for the body.
                if (rg.SautReponse == 0) resteCorps_ = corps;
                continue;
            }
            // The last line end followed by a channel-1 frame, else the end of the answer's header.
            int32_t suite = -1;
            for (int32_t i = lg - 4; i >= c; --i)
                if (d[i] == '\r' && d[i + 1] == '\n' && d[i + 2] == '$' && d[i + 3] == 1) {
                    suite = i + 2;
                    break;
                }
            if (suite < 0 && vide >= 0) suite = vide + 4;
            if (suite < 0) {
                if (lg - c < TailleMaxEnteteReponse) break;
                c = lg;
                break;
            }
            statutReponse_ = StatutReponseRtsp(d + c, lg - c);
            // Behind its head comes its body, when it has one; a frame
            // found behind the answer's last line is where the stream goes on.
            if (vide >= 0 && suite == vide + 4) resteCorps_ = corps;
            c = suite;
            continue;
        }
        if (standard && d[c] != '$') {
            // Not a frame: an answer still incomplete, or bytes to skip up
            // to the next frame or answer.
            if (lg - c < 4 && std::memcmp(d + c, "RTSP", static_cast<size_t>(lg - c)) == 0) break;
            int32_t j = c + 1;
            while (j < lg && d[j] != '$' && !(d[j] == 'R' && lg - j >= 4 && std::memcmp(d + j, "RTSP", 4) == 0)) ++j;
            c = j;
            continue;
        }
        if (lg - c < 4) break;
        const int32_t L = (d[c + 2] << 8) | d[c + 3];
        const int32_t mot = (d[c] << 8) | d[c + 1];
        // The channel of the turn's video is that of its first RTP frame: a
        // control report (RTCP packet types 200 to 204) sent first must not
        // make every video frame of the turn foreign.
        if (motPremiereTrame_ < 0) {
            const bool controle = lg - c >= 6 && (d[c + 4] >> 6) == 2 && d[c + 5] >= 200 && d[c + 5] <= 204;
            if (!controle) motPremiereTrame_ = mot;
        }
        const bool pris = rg.ToutesVoies || mot == motPremiereTrame_;
        // Payload length and the frame's whole length.
        const int32_t u = rg.Eneo ? L - 48 : L - 12;
        const int32_t longueur = standard ? 4 + L : o + u;
        if (pris && u == 0) {
            if (rg.FinSurVide) finSignalee_ = true;
            c = lg;
            break;
        }
        if (pris && rg.FinSurVide && u > 5000) {
            finSignalee_ = true;
            c = lg;
            break;
        }
        if (longueur <= 0 || (!standard && u < 0)) {
            // A length that cannot be a frame of this layout.
            c = lg;
            break;
        }
        if (longueur > capacite) {
            // It can never be held whole.
            lgRecu_ = 0;
            return TropLong;
        }
        if (static_cast<int64_t>(c) + longueur > lg) break; // the rest comes with the next reads
        if (pris && u > 0) videoPrise_ = true;
        if (pris && u > 0 && rg.H264Rtp && static_cast<int64_t>(lgTravail_) + u + MargeTravail > rg.Capacite) {
            // A unit larger than the work buffer: what is held goes over
            // now and the unit goes on behind it, as it comes. Its picture
            // is counted with the piece where it begins.
            Donne(travail_, lgTravail_, imagesFinies_ + imageFu_);
            imagesFinies_ = 0;
            imageFu_ = 0;
            lgTravail_ = 0;
            debutNal_ = 0;
            debutPrefixe_ = -1;
        }
        // Other payloads are plain bytes of the stream: what is held goes
        // over first when the next one would not fit behind it, rather than
        // the payload being dropped from the middle of a picture.
        if (pris && u > 0 && !rg.H264Rtp && static_cast<int64_t>(lgTravail_) + u + MargeTravail > rg.Capacite)
            Livre();
        if (pris && u > 0 && static_cast<int64_t>(lgTravail_) + u + MargeTravail <= rg.Capacite) {
            if (rg.H264Rtp) {
                const int32_t sequence = standard ? ((d[c + 6] << 8) | d[c + 7]) : -1;
                DepaquetteH264(d + c + o, u, sequence);
            } else {
                std::memcpy(travail_ + lgTravail_, d + c + o, static_cast<size_t>(u));
                lgTravail_ += u;
            }
        }
        c += longueur;
    }

    Livre();
    if (c > lg) c = lg;
    if (c > 0 && c < lg) std::memmove(d, d + c, static_cast<size_t>(lg - c));
    lgRecu_ = lg - c;
    return Pris;
}
