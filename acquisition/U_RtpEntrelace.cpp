// The stream's shells over its RTP depacketiser (U_DepaqueteurRtp): the
// camera kind's framing handed to it, the stream's buffers lent to it, and
// the bytes it finishes handed to the frame store with their picture count.
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "platform/Clock.h"

#include <cstring>

namespace {

int32_t Maintenant() { return static_cast<int32_t>(plat::GetClock().EpochSeconds()); }

int32_t Cherche(const uint8_t* d, int32_t debut, int32_t fin, const char* motif, int32_t lg) {
    for (int32_t i = debut; i + lg <= fin; ++i)
        if (std::memcmp(d + i, motif, static_cast<size_t>(lg)) == 0) return i;
    return -1;
}

} // namespace

ReglagesDepaqueteur TH_RecupVideo::ReglagesRtp() const {
    ReglagesDepaqueteur r;
    r.Codec = Codec;
    const bool eneo = Codec == CodecMpeg4 && TypeFluxMp4 == Mp4Eneo;
    r.Decalage = 16;
    if ((Codec == CodecJpeg && TypeFluxMjpeg == MjpegBrickcom) || (Codec == CodecH264 && TypeFluxH264 == H264Dynlan))
        r.Decalage = 24;
    if (eneo) r.Decalage = 52;
    r.Eneo = eneo;
    r.H264Rtp = Codec == CodecH264 && TypeFluxH264 == H264Dahua;
    r.SautReponse = LostReinit;
    r.PaquetParLecture = TypeFluxMp4 == Mp4Thermovision;
    r.ToutesVoies = CmdNoIdent || (Codec == CodecJpeg && TypeFluxMjpeg == MjpegNg);
    r.Resync2400 = Rtsp2400 != 0;
    r.Resync2402 = Rtsp2402 != 0;
    r.ParametresRemplacables = Rtsp2400 != 0;
    r.FinSurVide = TypeFluxMp4 == Mp4Ivs;
    r.Capacite = TailleBufferReception;
    return r;
}

DepaqueteurRtp& TH_RecupVideo::LieDepaqueteur(TourRtsp& Tour) {
    DepaqueteurRtp& dp = Tour.Depaqueteur;
    dp.Regle(ReglagesRtp());
    dp.FixeReceveur([this](const uint8_t* d, int32_t n, int32_t images) { StockeFlux(d, n, images); });
    dp.LieTampons(BufferReception, LgReception, BufferTravail, LgTravail);
    dp.LieParametres(BlocSps, &LgBlocSps, BlocPps, &LgBlocPps);
    return dp;
}

void TH_RecupVideo::DepaquetteH264(TourRtsp& Tour, const uint8_t* p, int32_t u, int32_t Sequence) {
    DepaqueteurRtp& dp = LieDepaqueteur(Tour);
    dp.DepaquetteH264(p, u, Sequence);
    LgTravail = dp.EnTravail();
}

void TH_RecupVideo::LivreTravail(TourRtsp& Tour) {
    DepaqueteurRtp& dp = LieDepaqueteur(Tour);
    dp.Livre();
    LgTravail = dp.EnTravail();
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
    const bool compteVides = (Codec == CodecH264 && TypeFluxH264 == H264Dynlan) ||
                             (Codec == CodecMpeg4 && TypeFluxMp4 == Mp4Eneo) || TypeFluxMp4 == Mp4Ivs;
    if (n <= 0) {
        if (compteVides) ++LecturesVides;
        return 0;
    }
    if (FluxInutile()) {
        // Nobody needs the stream any more: its reader ends the turn, and
        // the bytes are only held until then.
        LgReception += n;
        return 0;
    }
    DepaqueteurRtp& dp = LieDepaqueteur(Tour);
    const DepaqueteurRtp::Resultat r = dp.AjouteEnPlace(n);
    LgReception = dp.Tenus();
    LgTravail = dp.EnTravail();
    if (dp.StatutReponse() != 0) NoteReponseEntretien(Tour, dp.StatutReponse());
    if (r == DepaqueteurRtp::Ecarte) return 0;
    // Only video is news from the camera: its control reports and the
    // answers to keep-alives go on when its pictures stopped.
    if (dp.VideoPrise()) {
        HeureDerniereDonnee = Maintenant();
        if (AucuneImageMinute.load() == 0) CameraEnDefaut = 0;
    }
    if (compteVides) LecturesVides = 0;
    if (dp.FinSignalee()) LecturesVides = 4;
    return r == DepaqueteurRtp::TropLong ? DefautLectureVide : 0;
}

int32_t TH_RecupVideo::LitEntrelace(TourRtsp& Tour) {
    if (LgReception >= TailleBufferReception - 1500) {
        // Held bytes that no frame ever used up: they never will.
        LgReception = 0;
        SortieDefaut(DefautLectureVide);
        return DefautLectureVide;
    }
    // What is there, up to the room behind the held bytes.
    const int32_t place = TailleBufferReception - 1 - LgReception;
    int32_t n = SocketCamera.ReadWithTimeout(BufferReception + LgReception, static_cast<size_t>(place), 0);
    Tour.FluxCoule = n > 0;
    Tour.LecturePleine = n >= place;
    if (n == -2) {
        // A step that found nothing: the next wait is the socket's.
        const int32_t code = SilenceDepasse() ? DefautLectureVide : 0;
        if (code != 0) SortieDefaut(code);
        return code;
    }
    if (n < 0) {
        SocketCamera.Close();
        {
            PriseVerrouCamera verrou(IndiceCamera);
            LgRecu = 0;
            NbImagesRecu = 0;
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
    int32_t code = AnalyseEntrelace(Tour, n);
    // A closed connection, or bytes that keep coming without video (control
    // reports, answers), do not hide a silent camera: the session ends and
    // the next turn connects again.
    if (code == 0 && SilenceDepasse()) code = DefautLectureVide;
    if (code != 0) SortieDefaut(code);
    return code;
}
