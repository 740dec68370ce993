// RTP interleaved on the RTSP connection ('$', channel, 16-bit length, RTP
// packet) and the H.264 payloads turned into an Annex B byte stream.
//
// Every length comes from the camera: each move and cut is checked against
// the bytes held and the buffers' sizes, and a frame that can never fit
// ends the session instead of waiting for ever.
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "platform/Clock.h"

#include <cstring>

namespace {

int32_t Maintenant() { return static_cast<int32_t>(plat::GetClock().EpochSeconds()); }

const uint8_t CodeDebut[4] = {0, 0, 0, 1};

// Room an appended payload must leave in the work buffer.
constexpr int32_t MargeTravail = 623;
// An answer header inside the stream longer than this is not an answer.
constexpr int32_t TailleMaxEnteteReponse = 4096;

int32_t Cherche(const uint8_t* d, int32_t debut, int32_t fin, const char* motif, int32_t lg) {
    for (int32_t i = debut; i + lg <= fin; ++i)
        if (std::memcmp(d + i, motif, static_cast<size_t>(lg)) == 0) return i;
    return -1;
}

} // namespace

// ---- H.264 ----

namespace {

// Appends to BufferTravail when it fits; false when it would not.
bool Ajoute(TH_RecupVideo& s, const uint8_t* d, int32_t n) {
    if (n <= 0) return true;
    if (static_cast<int64_t>(s.LgTravail) + n > s.TailleBufferReception) return false;
    std::memcpy(s.BufferTravail + s.LgTravail, d, static_cast<size_t>(n));
    s.LgTravail += n;
    return true;
}

void StockeSps(TH_RecupVideo& s, const uint8_t* p, int32_t u) {
    int32_t n = u < 200 ? u : 200;
    std::memcpy(s.BlocSps, CodeDebut, 4);
    std::memcpy(s.BlocSps + 4, p, static_cast<size_t>(n));
    s.LgBlocSps = n + 4;
}

void StockePps(TH_RecupVideo& s, const uint8_t* p, int32_t u) {
    int32_t n = u < 100 ? u : 100;
    std::memcpy(s.BlocPps, CodeDebut, 4);
    std::memcpy(s.BlocPps + 4, p, static_cast<size_t>(n));
    // Kept in the block's layout: a start code and the IDR slice header
    // that matches the set's own header byte follow it.
    std::memcpy(s.BlocPps + 4 + n, CodeDebut, 4);
    s.BlocPps[8 + n] = p[0] == 0x28 ? 0x25 : 0x65;
    s.LgBlocPps = n + 9;
}

// The held parameter sets in front of a key picture (the picture
// parameter set without the slice header its block ends with).
bool AjouteParametres(TH_RecupVideo& s) {
    bool ok = Ajoute(s, s.BlocSps, s.LgBlocSps);
    if (s.LgBlocPps > 5) ok = ok && Ajoute(s, s.BlocPps, s.LgBlocPps - 5);
    return ok;
}

// First slice of a picture: first_mb_in_slice is 0, coded as a single 1 bit.
bool PremiereTranche(const uint8_t* corps, int32_t n) { return n > 0 && (corps[0] & 0x80) != 0; }

// One whole NAL unit (header byte first) from a single-unit packet or an aggregate.
void UniteEntiere(TH_RecupVideo& s, TourRtsp& t, const uint8_t* p, int32_t u) {
    if (u < 1) return;
    const int32_t type = p[0] & 0x1F;
    if (type == 7) {
        if (s.LgBlocSps <= 0 || s.Rtsp2400) StockeSps(s, p, u);
        return;
    }
    if (type == 8) {
        if (s.LgBlocPps <= 0 || s.Rtsp2400) StockePps(s, p, u);
        return;
    }
    if (type == 0 || type > 23) return;
    // A unit that is not the end of the one being rebuilt: that one lost its end.
    if (t.FuEnCours) {
        s.LgTravail = t.DebutNal;
        t.FuEnCours = false;
    }
    const int32_t avant = s.LgTravail;
    bool ok = true;
    if (type == 5 && PremiereTranche(p + 1, u - 1)) ok = AjouteParametres(s);
    ok = ok && Ajoute(s, CodeDebut, 4) && Ajoute(s, p, u);
    if (!ok) s.LgTravail = avant; // a unit is stored whole or not at all
}

} // namespace

void TH_RecupVideo::DepaquetteH264(TourRtsp& Tour, const uint8_t* p, int32_t u, int32_t Sequence) {
    if (p == nullptr || u < 1) return;
    // A lost packet in the middle of a fragmented unit: the unit is dropped
    // whole rather than stored with a hole.
    if (Sequence >= 0) {
        if (Tour.DernierSeq >= 0 && Sequence != ((Tour.DernierSeq + 1) & 0xFFFF) && Tour.FuEnCours) {
            LgTravail = Tour.DebutNal;
            Tour.FuEnCours = false;
        }
        Tour.DernierSeq = Sequence;
    }
    const uint8_t h = p[0];
    const uint8_t b = u > 1 ? p[1] : 0;

    // Camera patterns: a trailer packet carrying the end of a fragmented
    // unit behind a marker, and slices sent with the forbidden bit set.
    if (u > 1 && b == 0x0F && (h == 0x10 || h == 0x09)) {
        for (int32_t i = 0; i < u - 2; ++i) {
            if ((p[i] == 0x7C || p[i] == 0x5C || p[i] == 0x3C) && (p[i + 1] == 0x45 || p[i + 1] == 0x41)) {
                if (Tour.FuEnCours) {
                    if (!Ajoute(*this, p + i + 2, u - i - 2)) LgTravail = Tour.DebutNal;
                    Tour.FuEnCours = false;
                }
                break;
            }
        }
        return;
    }
    if (h == 0x9A || h == 0x9B) {
        const int32_t avant = LgTravail;
        if (Tour.FuEnCours) {
            LgTravail = Tour.DebutNal;
            Tour.FuEnCours = false;
        }
        if (!(Ajoute(*this, CodeDebut, 4) && Ajoute(*this, p, u))) LgTravail = avant;
        return;
    }
    if (h & 0x80) return; // forbidden bit: not a NAL unit

    const int32_t type = h & 0x1F;
    if (type == 28) { // FU-A
        if (u < 2) return;
        const bool debut = (b & 0x80) != 0, fin = (b & 0x40) != 0;
        if (debut) {
            if (Tour.FuEnCours) LgTravail = Tour.DebutNal; // the previous unit lost its end
            Tour.DebutNal = LgTravail;
            const int32_t typeUnite = b & 0x1F;
            // A start that names no type is a slice of a picture that is not a key picture.
            const uint8_t entete = typeUnite == 0 ? 0x41 : static_cast<uint8_t>((h & 0xE0) | typeUnite);
            bool ok = true;
            if (typeUnite == 5 && PremiereTranche(p + 2, u - 2)) ok = AjouteParametres(*this);
            ok = ok && Ajoute(*this, CodeDebut, 4) && Ajoute(*this, &entete, 1) && Ajoute(*this, p + 2, u - 2);
            if (!ok) {
                LgTravail = Tour.DebutNal;
                Tour.FuEnCours = false;
                return;
            }
            Tour.FuEnCours = !fin;
            return;
        }
        if (!Tour.FuEnCours) return; // its start was lost
        if (!Ajoute(*this, p + 2, u - 2)) {
            LgTravail = Tour.DebutNal;
            Tour.FuEnCours = false;
            return;
        }
        if (fin) Tour.FuEnCours = false;
        return;
    }
    if (type == 24) { // STAP-A: 16-bit sizes, each unit whole
        int32_t i = 1;
        while (i + 2 <= u) {
            const int32_t n = (p[i] << 8) | p[i + 1];
            i += 2;
            if (n == 0 || i + n > u) break; // a size past the packet ends it
            UniteEntiere(*this, Tour, p + i, n);
            i += n;
        }
        return;
    }
    UniteEntiere(*this, Tour, p, u);
}

void TH_RecupVideo::LivreTravail(TourRtsp& Tour) {
    const int32_t fini = Tour.FuEnCours ? Tour.DebutNal : LgTravail;
    if (fini > 0) StockeFlux(BufferTravail, fini);
    if (fini > 0 && fini < LgTravail)
        std::memmove(BufferTravail, BufferTravail + fini, static_cast<size_t>(LgTravail - fini));
    LgTravail -= fini;
    Tour.DebutNal = 0;
}

// ---- Interleaved frames ----

bool TH_RecupVideo::TramesApresPlay(TourRtsp& Tour, int32_t n) {
    const uint8_t* d = BufferReception;
    const int32_t vide = Cherche(d, 0, n, "\r\n\r\n", 4);
    if (vide < 0) return false;
    const int32_t trame = vide + 4;
    if (n - trame >= 4 && d[trame] == '$' && ((d[trame + 2] << 8) | d[trame + 3]) == 12) return false;
    // The frames behind the answer go through the parser like every other
    // read, so a frame cut by the read's end is completed, not lost.
    LgReception = 0;
    if (n - trame > 0 && d[trame] == '$') {
        std::memmove(BufferReception, BufferReception + trame, static_cast<size_t>(n - trame));
        AnalyseEntrelace(Tour, n - trame);
    }
    return true;
}

int32_t TH_RecupVideo::AnalyseEntrelace(TourRtsp& Tour, int32_t n) {
    uint8_t* d = BufferReception;

    // Resynchronisation of the models that send other bytes before their frames.
    if (Tour.PremiereLecture && n > 0 && (Rtsp2402 || Rtsp2400) && LgReception == 0) {
        int32_t p = -1;
        for (int32_t i = 0; i <= n - 4; ++i) {
            if (d[i] == '$' && d[i + 1] == (Rtsp2402 ? 2 : 0)) {
                p = i;
                if (Rtsp2402) Tour.PremiereLecture = false;
                break;
            }
        }
        if (p > 0 && p < n) {
            std::memmove(d, d + p, static_cast<size_t>(n - p));
            n -= p;
            if (Rtsp2400 && !Rtsp2402 && n < 16) return 0;
        }
        if (Rtsp2402 && Tour.PremiereLecture) {
            LgReception = 0;
            return 0;
        }
    }

    if (n > 0) {
        HeureDerniereDonnee = Maintenant();
        if (AucuneImageMinute.load() == 0) CameraEnDefaut = 0;
    }
    const bool compteVides = (Codec == 2 && TypeFluxH264 == 3) || (Codec == 0 && TypeFluxMp4 == 7) || TypeFluxMp4 == 10;
    if (compteVides) {
        if (n > 0) LecturesVides = 0;
        else if (++LecturesVides > 3) return 0;
    }
    if (n <= 0) return 0;
    LgReception += n;

    if (TypeFluxMp4 == 9) {
        // The thermal kind on the RTSP connection: each read is one RTP
        // packet without interleaving, its 12-byte header first. An answer
        // to a request of ours is no video.
        if (LgReception >= 4 && std::memcmp(d, "RTSP", 4) == 0) {
            LgReception = 0;
            return 0;
        }
        if (LgReception > 12) StockeFlux(d + 12, LgReception - 12);
        LgReception = 0;
        return 0;
    }

    const bool dahua = Codec == 2 && TypeFluxH264 == 6;
    const bool eneo = Codec == 0 && TypeFluxMp4 == 7;
    int32_t o = 16; // payload offset from the frame's '$'
    if ((Codec == 1 && TypeFluxMjpeg == 5) || (Codec == 2 && TypeFluxH264 == 3)) o = 24;
    if (eneo) o = 52;
    // Standard frames: '$', channel, length, then exactly that many bytes.
    const bool standard = o == 16;
    const int32_t lg = LgReception;
    const int32_t capacite = TailleBufferReception - 1500;

    int32_t c = 0;
    if (eneo && lg >= 2 && d[0] == '$' && d[1] == 2) c = 84 < lg ? 84 : lg;

    bool premiere = true;
    for (;;) {
        if (c >= lg) break;
        // An RTSP answer in the stream (a keep-alive's): skipped.
        if (lg - c >= 4 && std::memcmp(d + c, "RTSP", 4) == 0) {
            const int32_t vide = Cherche(d, c, lg, "\r\n\r\n", 4);
            if (dahua) {
                if (vide < 0) {
                    if (lg - c < TailleMaxEnteteReponse) break; // the rest of it comes with the next read
                    c = lg;
                    break;
                }
                const int64_t saut = static_cast<int64_t>(vide) + 4 + LostReinit;
                if (saut > lg || LostReinit < 0) {
                    c = lg;
                    break;
                }
                c = static_cast<int32_t>(saut);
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
        if (Tour.MotPremiereTrame < 0) {
            const bool controle = lg - c >= 6 && (d[c + 4] >> 6) == 2 && d[c + 5] >= 200 && d[c + 5] <= 204;
            if (!controle) Tour.MotPremiereTrame = mot;
        }
        const bool pris = CmdNoIdent || mot == Tour.MotPremiereTrame || (Codec == 1 && TypeFluxMjpeg == 8);
        // Payload length and the frame's whole length.
        int32_t u = eneo ? L - 48 : L - 12;
        const int32_t longueur = standard ? 4 + L : o + u;
        if (pris && u == 0) {
            if (TypeFluxMp4 == 10) LecturesVides = 4;
            c = lg;
            break;
        }
        if (pris && TypeFluxMp4 == 10 && u > 5000) {
            LecturesVides = 4;
            c = lg;
            break;
        }
        if (longueur <= 0 || (!standard && u < 0)) {
            // A length that cannot be a frame of this layout.
            c = lg;
            break;
        }
        if (longueur > capacite) {
            // It can never be held whole: the session ends.
            LgReception = 0;
            return DefautLectureVide;
        }
        if (static_cast<int64_t>(c) + longueur > lg) break; // the rest comes with the next reads
        if (!premiere && Tour.PauseEntreTrames) plat::Sleep(1);
        premiere = false;
        if (FluxInutile()) break;
        if (pris && u > 0 && dahua && static_cast<int64_t>(LgTravail) + u + MargeTravail > TailleBufferReception) {
            // A unit larger than the work buffer: what is held goes to the
            // store now and the unit goes on behind it, as it comes.
            StockeFlux(BufferTravail, LgTravail);
            LgTravail = 0;
            Tour.DebutNal = 0;
        }
        if (pris && u > 0 && static_cast<int64_t>(LgTravail) + u + MargeTravail <= TailleBufferReception) {
            if (dahua) {
                const int32_t sequence = standard ? ((d[c + 6] << 8) | d[c + 7]) : -1;
                DepaquetteH264(Tour, d + c + o, u, sequence);
            } else {
                std::memcpy(BufferTravail + LgTravail, d + c + o, static_cast<size_t>(u));
                LgTravail += u;
            }
        }
        c += longueur;
    }

    LivreTravail(Tour);
    if (c > lg) c = lg;
    if (c > 0 && c < lg) std::memmove(d, d + c, static_cast<size_t>(lg - c));
    LgReception = lg - c;
    return 0;
}

int32_t TH_RecupVideo::LitEntrelace(TourRtsp& Tour) {
    if (LgReception >= TailleBufferReception - 1500) {
        // Held bytes that no frame ever used up: they never will.
        LgReception = 0;
        SortieDefaut(DefautLectureVide);
        return DefautLectureVide;
    }
    int32_t n = SocketCamera.Read(BufferReception + LgReception, 1500);
    if (n < 0) {
        SocketCamera.Close();
        {
            PriseVerrouCamera verrou(IndiceCamera);
            LgRecu = 0;
        }
        CodeDefaut = 21;
        CameraEnDefaut = 1;
        SignaleEtat(0);
        Pause(500);
        return 21;
    }
    if (n == 0) {
        // The camera closed: its silence is timed like any other, without
        // turning round on a socket that is always readable.
        Tour.Fermee = true;
        Pause(100);
    }
    if (n == 0 && SilenceDepasse()) {
        SortieDefaut(DefautLectureVide);
        return DefautLectureVide;
    }
    const int32_t code = AnalyseEntrelace(Tour, n);
    if (code != 0) SortieDefaut(code);
    return code;
}
