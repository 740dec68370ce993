#include "U_LectureMinute.h"

#include "U_ArborescenceEnregistrement.h"
#include "U_EtatEnregistreur.h"
#include "U_ImagesClient.h"
#include "U_Magneto.h"
#include "U_RequeteMagneto.h"
#include "U_Requetes.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "codecs/QORH264.h"
#include "codecs/QORMP4.h"
#include "platform/Clock.h"
#include "platform/Files.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string>

namespace {

// Busy marks of channels 60 and 61, read and written under the general lock.
bool gCanauxLecture[2] = {};

constexpr int32_t MaxMpeg4 = 300000, MaxH264 = 900000;

bool CodeDebut(const uint8_t* d, size_t p) { return d[p] == 0 && d[p + 1] == 0 && d[p + 2] == 1; }

} // namespace

int32_t PrendCanalLecture() {
    PriseVerrou general(VerrouilleGeneral, DeverrouilleGeneral);
    if (!general.Tenu()) return -1;
    for (int32_t i = 0; i < 2; ++i)
        if (!gCanauxLecture[i]) {
            gCanauxLecture[i] = true;
            return PremierCanalLecture + i;
        }
    return -1;
}

void RendCanalLecture(int32_t Canal) {
    if (Canal < PremierCanalLecture || Canal > PremierCanalLecture + 1) return;
    // Given back even when the lock is slow to come: a channel lost for good
    // would halve the recorder's playbacks.
    PriseVerrou general(VerrouilleGeneral, DeverrouilleGeneral);
    gCanauxLecture[Canal - PremierCanalLecture] = false;
}

size_t CapaciteBmpLecture(int32_t TailleImageStream) {
    constexpr size_t Image1080p = 54 + 1920 * 1088 * 3;
    return std::max(static_cast<size_t>(std::max(TailleImageStream, 0)), Image1080p);
}

LecteurMinute::LecteurMinute(int32_t Codec, size_t CapaciteBmp) : codec_(Codec), jpeg_(Codec != 0 && Codec != 2) {
    if (jpeg_) return;
    canal_ = PrendCanalLecture();
    if (canal_ < 0) return;
    const int32_t init = codec_ == 0 ? QORMP4_DEC_Init(canal_) : QORH264_InitDecodeur(canal_);
    try {
        if (init == 0) Bmp.assign(CapaciteBmp, 0);
    } catch (const std::bad_alloc&) {
    }
    if (init != 0 || Bmp.empty()) {
        if (init == 0) codec_ == 0 ? QORMP4_DEC_Termine(canal_) : QORH264_FermeDecodeur(canal_);
        RendCanalLecture(canal_);
        canal_ = -1;
    }
}

LecteurMinute::~LecteurMinute() {
    if (canal_ < 0) return;
    if (codec_ == 0) QORMP4_DEC_Termine(canal_);
    else QORH264_FermeDecodeur(canal_);
    RendCanalLecture(canal_);
}

bool LecteurMinute::DebutImage(std::string_view Flux, size_t& Position) {
    const auto* d = reinterpret_cast<const uint8_t*>(Flux.data());
    const size_t n = Flux.size();
    if (Position >= n) return false;
    if (codec_ == 2) {
        const int32_t reste = static_cast<int32_t>(std::min<size_t>(n - Position, INT32_MAX));
        const int32_t r = synchro_ ? QORH264_ChercheImage(d + Position, reste)
                                   : QORH264_ChercheImageRef(d + Position, reste, nullptr);
        if (r < 0) return false;
        Position += static_cast<size_t>(r);
        synchro_ = true;
        return true;
    }
    // MPEG-4: a sequence header or an intra picture first, then any picture.
    for (size_t p = Position; n >= 5 && p < n - 4; ++p) {
        if (!CodeDebut(d, p)) continue;
        if (d[p + 3] == 0xB0 || (d[p + 3] == 0xB6 && (synchro_ || (d[p + 4] & 0xC0) == 0))) {
            Position = p;
            synchro_ = true;
            return true;
        }
    }
    return false;
}

LecteurMinute::Issue LecteurMinute::Suivante(std::string_view Flux, size_t& Position) {
    LgBmp = Largeur = Hauteur = 0;
    JpegStocke = {};
    if (jpeg_) {
        const size_t soi = Flux.find("\xFF\xD8", Position);
        if (soi == std::string_view::npos) return Position = Flux.size(), Issue::Fin;
        const size_t eoi = Flux.find("\xFF\xD9", soi + 2);
        if (eoi == std::string_view::npos) return Position = Flux.size(), Issue::Fin;
        JpegStocke = Flux.substr(soi, eoi + 2 - soi);
        Position = eoi + 2;
        return Issue::Image;
    }
    if (!Pret() || !DebutImage(Flux, Position)) return Issue::Fin;
    const auto* d = reinterpret_cast<const uint8_t*>(Flux.data()) + Position;
    const size_t reste = Flux.size() - Position;
    int32_t taille = static_cast<int32_t>(std::min<size_t>(Bmp.size(), INT32_MAX));
    int32_t utilises = 0, cle = 0;
    const int32_t r =
        codec_ == 0
            ? QORMP4_DEC_GetFrame(canal_, d, static_cast<int32_t>(std::min<size_t>(reste, MaxMpeg4)), Bmp.data(), &taille,
                                  0, &utilises, &cle, &Largeur, &Hauteur)
            : QORH264_DecodePaquet(canal_, d, static_cast<int32_t>(std::min<size_t>(reste, MaxH264)), Bmp.data(),
                                   &taille, &utilises, 0, &Hauteur, &Largeur);
    if (utilises <= 0) {
        // Nothing the decoder could take: pass over this stretch and start
        // again from a key picture.
        Position = std::min(Flux.size(), Position + 1000);
        synchro_ = false;
        return Issue::Echec;
    }
    Position += static_cast<size_t>(utilises);
    if (r != 0 || taille <= 0) return Issue::Echec;
    LgBmp = taille;
    return Issue::Image;
}

uint8_t TraiteMagAdslReduit(SessionClient& Session, ConnexionClient& Connexion, const char* Requete) {
    if (ReglagesCharges.ProtectionFilms()) return 0;
    LecteurChamps l(Requete, "MAG_ADSL_REDUIT;");
    char nom[31], date[21];
    int32_t genre = 0, heure = 0, minute = 0, seconde = 0;
    if (!l.Texte(nom) || !l.Nombre(genre) || !l.Texte(date) || !l.Nombre(heure) || !l.Nombre(minute) ||
        !l.Nombre(seconde))
        return 0;
    int32_t position = 0;
    for (int32_t i = 0; i < NbCameras && i < NbMaxFlux && !position; ++i)
        if (TableCameras[i] && TableCameras[i]->RoleFlux == 1 && std::strcmp(TableCameras[i]->NomCamera, nom) == 0)
            position = i + 1;
    if (!position) return 0;
    Session.PositionCamera = position;
    const TH_RecupVideo& f = *TableCameras[position - 1];
    if (f.Codec < 0 || f.Codec > 2) return 0;
    // The date and time are rebuilt from their digits, so the path names a
    // minute of this camera's tree and nothing else.
    char jour[11];
    const std::string chemin = DateDuChamp(date, jour) ? CheminMinuteFlux(f, jour, heure, minute) : "";
    if (chemin.empty()) return 0;
    const std::optional<std::string> contenu = plat::ReadWholeFile(chemin);
    if (!contenu || contenu->size() < TailleEnteteMinute) return 0;
    Connexion.Envoie(contenu->data(), TailleEnteteMinute);

    LecteurMinute lecteur(f.Codec, CapaciteBmpLecture(f.TailleImageBmp));
    if (!lecteur.Pret()) return 0;
    size_t p = TailleEnteteMinute;
    // A second into the minute starts at its share of the file (64 bits: a
    // product of int32 overflows on most minutes), then at the next key
    // picture the reader looks for.
    if (seconde > 0)
        p = std::max<size_t>(p, static_cast<size_t>(static_cast<int64_t>(seconde) *
                                                    static_cast<int64_t>(contenu->size()) / 60));
    const std::string_view flux(*contenu);
    std::vector<uint8_t> jpeg(static_cast<size_t>(std::max(f.TailleBufferFlux, 65536)));
    // JPEG minutes are decoded here, at the scale of the size code.
    std::vector<uint8_t> decodee(lecteur.Jpeg() ? CapaciteBmpLecture(f.TailleImageBmp) : 0);
    int32_t echecs = 0;
    bool present = true;
    while (present) {
        const LecteurMinute::Issue issue = lecteur.Suivante(flux, p);
        if (issue == LecteurMinute::Issue::Fin) break;
        if (issue == LecteurMinute::Issue::Echec) {
            // A stream that decodes nothing is not read to its end picture by picture.
            if (++echecs > 50) break;
            continue;
        }
        echecs = 0;
        int32_t lgBmp = lecteur.LgBmp, largeur = lecteur.Largeur, hauteur = lecteur.Hauteur;
        uint8_t* bmp = lecteur.Bmp.data();
        if (lecteur.Jpeg()) {
            int32_t consomme = 0;
            const auto* j = reinterpret_cast<const uint8_t*>(lecteur.JpegStocke.data());
            if (DecodeJpeg(Session, j, static_cast<int32_t>(lecteur.JpegStocke.size()), decodee.data(),
                           static_cast<int32_t>(decodee.size()), &lgBmp, &consomme, &largeur, &hauteur, genre) != 0 ||
                lgBmp <= 0)
                continue;
            bmp = decodee.data();
        }
        // The first JPEG picture decodes at full size (the camera's width is
        // not known yet): reduced here like the decoded codecs' pictures.
        lgBmp = ReduitBmp(Session, bmp, lgBmp, hauteur, largeur, genre);
        if (lgBmp <= 0) continue;
        int32_t lgJpeg = 0;
        if (BmpVersJpeg(bmp, lgBmp, jpeg.data(), &lgJpeg, static_cast<int32_t>(jpeg.size())) != 0 || lgJpeg <= 0 ||
            lgJpeg > static_cast<int32_t>(jpeg.size()))
            continue;
        if (!Session.Patiente(10)) break;
        present = Connexion.Envoie(jpeg.data(), static_cast<size_t>(lgJpeg));
    }
    if (present) Connexion.Envoie(MarqueHorsLimite);
    plat::Sleep(100);
    return 0;
}
