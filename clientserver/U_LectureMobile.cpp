/*
 * Streams one recorded minute to a client as a run of JPEG pictures, while other connections
 * count, pause or resume it. The playback handler checks the fields, the stream and the sign-in,
 * enters the client in gLecteurs, sends the header, and then runs Joue on its own session until
 * the end. A control request finds the entry by client address and changes its Pause flag, which
 * Joue reads before each picture. That table, indexed by 0-based stream and guarded by
 * gMutexLecteurs, is the only link between the sessions, so the entry must be made before Joue and
 * cleared after it.
 */
#include "U_LectureMobile.h"

#include "U_ArborescenceEnregistrement.h"
#include "U_EtatEnregistreur.h"
#include "U_Identification.h"
#include "U_ImagesClient.h"
#include "U_Journal.h"
#include "U_LectureMinute.h"
#include "U_Magneto.h"
#include "U_Requetes.h"
#include "U_TH_RecupVideo.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Mutex.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

static_assert(sizeof EnteteLectureMobile == 82, "the header goes with its terminating zero");

namespace {

// The playback running on each stream: who plays it and whether it is
// paused. Its own small lock: the controls come from other sessions, and no
// disk or socket work happens under it.
struct LecteurMobile {
    // Twenty characters and a zero; an empty text marks a stream that nobody plays.
    char Adresse[21] = {};
    bool Pause = false;
};
plat::Mutex gMutexLecteurs;
LecteurMobile gLecteurs[NbMaxFlux] GUARDED_BY(gMutexLecteurs);

// The last client to start on a stream owns its entry. Pause is reset so that a playback does not
// inherit the previous one's pause.
void DebuteLecture(int32_t i, const char* adresse) {
    plat::MutexLock g(gMutexLecteurs);
    plat::FormatInto(gLecteurs[i].Adresse, "%.20s", adresse);
    gLecteurs[i].Pause = false;
}

// Clears the stream's playback when it is still this client's: another
// client may have started one on the stream since.
void FinitLecture(int32_t i, const char* adresse) {
    plat::MutexLock g(gMutexLecteurs);
    // Compared over 20 characters because the stored address is cut to that length.
    if (std::strncmp(gLecteurs[i].Adresse, adresse, 20) != 0) return;
    gLecteurs[i] = LecteurMobile{};
}

struct ChampsMobile {
    int32_t Ordinal = 0;
    char Date[21] = {}, Heure[21] = {}, Utilisateur[51] = {}, MotDePasse[51] = {};
    ~ChampsMobile() { std::memset(MotDePasse, 0, sizeof MotDePasse); }
};

// The fields are read in the order they have in the request, and the first one that fails stops
// the reading.
bool LitChamps(const char* requete, const char* cle, ChampsMobile& c) {
    LecteurChamps l(requete, cle);
    return l.Nombre(c.Ordinal, 30) && l.Texte(c.Date) && l.Texte(c.Heure) && l.Texte(c.Utilisateur) &&
           l.Texte(c.MotDePasse);
}

// The 0-based index of the n-th main stream, counted whatever the user's
// rights; -1 when there are fewer.
int32_t FluxMobile(int32_t ordinal) {
    // Only main streams advance the count: with roles 1, 2, 1, ordinal 2 skips index 1 and gives
    // index 2.
    int32_t compte = 0;
    for (int32_t i = 0; i < NbCameras && i < NbMaxFlux; ++i) {
        const TH_RecupVideo* f = TableCameras[i];
        if (f && f->RoleFlux != 2 && f->RoleFlux != 3 && ++compte == ordinal) return i;
    }
    return -1;
}

// The minute file the fields name; "" when the date or time names none.
std::string CheminMinuteMobile(const TH_RecupVideo& f, const ChampsMobile& c) {
    char jour[11];
    if (!DateLectureMobile(c.Date, jour)) return "";
    const std::string_view h(c.Heure);
    // Fixed places: "14:05" gives 14 and 5, "14" gives minute 0. The size test also keeps substr
    // from throwing on a short text.
    const int32_t heure = NombreChamp(h.substr(0, 2)), minute = h.size() > 3 ? NombreChamp(h.substr(3, 2)) : 0;
    return CheminMinuteFlux(f, jour, heure, minute);
}

// The sign-in and the playback right on the stream.
bool Permis(SessionClient& s, const TH_RecupVideo& f, ChampsMobile& c, const char* adresse) {
    // The right is asked only once the sign-in has succeeded; a missing right is refused without
    // this journal entry.
    if (!VerifieUtilisateur(s, f.NumeroCamera, c.Utilisateur, c.MotDePasse)) {
        JournaliseRefusIdentification(c.Utilisateur, adresse);
        return false;
    }
    return s.DroitCamera(f.NumeroCamera, GenreDroit::Magneto);
}

// The playback once the header went: the minute's pictures at its pace,
// until its end, the client's departure, the recorder's stop or 50 pictures
// in a row that do not decode.
void Joue(SessionClient& s, ConnexionClient& c, const TH_RecupVideo& f, int32_t i, const std::string& chemin) {
    // The whole minute stays in memory for the loop: the stored JPEG pictures are views into it,
    // not copies.
    const std::optional<std::string> minute = chemin.empty() ? std::nullopt : plat::ReadWholeFile(chemin);
    if (!minute || minute->size() <= TailleEnteteMinute) return;
    const auto* entete = reinterpret_cast<const uint8_t*>(minute->data());
    const int64_t nbImages = LitEntier32(entete), duree = LitEntier32(entete + 4);
    // A zero duration would divide by zero just below.
    if (nbImages <= 0 || duree <= 0 || nbImages > INT32_MAX || duree > INT32_MAX) return;
    // 360 pictures in 60,000 ms give 6 a second and a period of 166 ms. Slower than one a second
    // counts as one, which also keeps the next division from a zero.
    const int64_t cadence = std::max<int64_t>(1, nbImages * 1000 / duree);
    const int64_t periode = 1000 / cadence;

    // Holds a decoder channel for MPEG-4 and H.264 until this function returns, by whichever path.
    LecteurMinute lecteur(f.Codec, CapaciteBmpLecture(f.TailleImageBmp));
    if (!lecteur.Pret()) return;
    std::vector<uint8_t> jpeg(lecteur.Jpeg() ? 0 : static_cast<size_t>(std::max(f.TailleBufferFlux, 65536)));
    const std::string_view flux = std::string_view(*minute).substr(TailleEnteteMinute);
    size_t p = 0;
    int32_t echecs = 0;
    int64_t dernier = plat::NowMs();
    while (!ArretDemande) {
        // The position does not move during a pause, so the playback resumes at the next picture.
        if (LecturePause(i)) {
            if (!s.Patiente(100)) return;
            continue;
        }
        const LecteurMinute::Issue issue = lecteur.Suivante(flux, p);
        if (issue == LecteurMinute::Issue::Fin) {
            s.Patiente(1000);
            return;
        }
        if (issue == LecteurMinute::Issue::Echec) {
            // Only failures in a row count: the 51st ends the playback, and a decoded picture
            // resets the count.
            if (++echecs > 50 || !s.Patiente(50)) return;
            continue;
        }
        echecs = 0;
        std::string_view image = lecteur.JpegStocke;
        if (!lecteur.Jpeg()) {
            // Reduced in place, in the reader's own buffer, which the next decoded picture
            // overwrites.
            const int32_t lg = ReduitBmp(s, lecteur.Bmp.data(), lecteur.LgBmp, lecteur.Hauteur, lecteur.Largeur, 4);
            int32_t lgJpeg = 0;
            if (lg <= 0 || BmpVersJpeg(lecteur.Bmp.data(), lg, jpeg.data(), &lgJpeg, static_cast<int32_t>(jpeg.size())) != 0 ||
                lgJpeg <= 0 || lgJpeg > static_cast<int32_t>(jpeg.size()))
                continue;
            image = std::string_view(reinterpret_cast<const char*>(jpeg.data()), static_cast<size_t>(lgJpeg));
        }
        if (!c.Envoie(image.data(), image.size())) return;
        // The time deducted is what reading, encoding and sending took since the last wait ended.
        if (!s.Patiente(PauseLectureMobile(periode, plat::NowMs() - dernier))) return;
        dernier = plat::NowMs();
    }
}

} // namespace

// With a period of 166 ms and 20 ms spent, 146 remain and the pause is 156. With 40 and 10, or
// 1000 and 20, the remainder is outside the range and the pause is 100.
int64_t PauseLectureMobile(int64_t PeriodeMs, int64_t EcouleMs) {
    const int64_t reste = PeriodeMs - EcouleMs;
    return reste > 100 && reste < 200 ? reste + 10 : 100;
}

bool DateLectureMobile(const char* Champ, char (&Sortie)[11]) {
    Sortie[0] = 0;
    const std::string_view c(Champ);
    // A place beyond the end of the text reads as 0, so a missing day or month is refused below,
    // while a missing year becomes 2000.
    const auto nombre = [&](size_t debut, size_t n) { return debut < c.size() ? NombreChamp(c.substr(debut, n)) : 0; };
    const int32_t jour = nombre(0, 2), mois = nombre(3, 2);
    int32_t annee = nombre(6, 4);
    // "05/03/24" gives 24, then 2024, and comes out as "05-03-2024".
    if (annee < 2000) annee += 2000;
    // The month is checked first, so JoursDuMois is asked only about months 1 to 12.
    if (mois < 1 || mois > 12 || jour < 1 || jour > JoursDuMois(annee, mois) || annee > 9999) return false;
    plat::FormatInto(Sortie, "%02d-%02d-%04d", jour, mois, annee);
    return true;
}

void AdresseLecteurMobile(int32_t Indice, char (&Adresse)[21]) {
    Adresse[0] = 0;
    if (Indice < 0 || Indice >= NbMaxFlux) return;
    // Copied under the lock, so the caller holds a text that a starting or ending playback cannot
    // change.
    plat::MutexLock g(gMutexLecteurs);
    std::memcpy(Adresse, gLecteurs[Indice].Adresse, sizeof Adresse);
}

bool LecturePause(int32_t Indice) {
    if (Indice < 0 || Indice >= NbMaxFlux) return false;
    plat::MutexLock g(gMutexLecteurs);
    return gLecteurs[Indice].Pause;
}

bool TraiteAppleMag(SessionClient& Session, ConnexionClient& Connexion, const char* Requete, const char* Adresse) {
    if (ReglagesCharges.ProtectionFilms()) return true;
    ChampsMobile champs;
    if (!LitChamps(Requete, "APPLEMAG;", champs)) return true;
    // NbCameras counts secondary streams too, so an ordinal can pass here and still find no main
    // stream below.
    if (champs.Ordinal < 1 || champs.Ordinal > NbCameras) return true;
    const int32_t i = FluxMobile(champs.Ordinal);
    if (i < 0) {
        EcritHistorique("Connexion WEB (magnéto)"_cp, 'E', "REFUSE : CAMERA INCORRECTE", 0, "", Adresse);
        return true;
    }
    Session.PositionCamera = i + 1;
    const TH_RecupVideo& f = *TableCameras[i];
    if (!Permis(Session, f, champs, Adresse)) return true;
    EcritHistorique("Connexion WEB (magnéto)"_cp, 'E', "ACCEPTE", 0, f.NomCamera, Adresse);
    // Only a signed-in playback is named: the controls of an address reach
    // nothing else.
    DebuteLecture(i, Adresse);
    // The header goes out before the minute is looked for: a minute that is not there gives the
    // header alone.
    if (Connexion.Envoie(EnteteLectureMobile, sizeof EnteteLectureMobile))
        Joue(Session, Connexion, f, i, CheminMinuteMobile(f, champs));
    FinitLecture(i, Adresse);
    return true;
}

bool TraiteAppleControle(SessionClient& Session, ConnexionClient& Connexion, const char* Requete,
                         const char* Adresse) {
    const std::string_view texte(Requete);
    const char* const cles[] = {"APPLE_NBIMG;", "APPLE_PAUSE;", "APPLE_REPRISE;"};
    // Index into cles, tested below as 0 for the count and 1 for the pause; the order of the
    // keywords matters.
    int action = -1;
    for (int k = 0; k < 3 && action < 0; ++k)
        if (texte.find(cles[k]) != std::string_view::npos) action = k;
    if (action < 0) return false;
    ChampsMobile champs;
    if (!LitChamps(Requete, cles[action], champs) || champs.Ordinal < 1 || champs.Ordinal > NbCameras) return true;
    const int32_t i = FluxMobile(champs.Ordinal);
    if (i < 0) return true;
    Session.PositionCamera = i + 1;
    const TH_RecupVideo& f = *TableCameras[i];
    if (!Permis(Session, f, champs, Adresse)) return true;
    if (action == 0) {
        // Stays 0 when the minute cannot be named, opened or read, so the client still gets an
        // answer.
        uint32_t nbImages = 0;
        const std::string chemin = CheminMinuteMobile(f, champs);
        plat::InputFile minute;
        uint8_t entete[4] = {};
        if (!chemin.empty() && minute.Open(chemin) && minute.Read(entete, 4) == 4) nbImages = LitEntier32(entete);
        char reponse[301] = {};
        plat::FormatInto(reponse, "%u", nbImages);
        Connexion.Envoie(reponse, sizeof reponse);
        plat::Sleep(250);
        return true;
    }
    // The ordinal served only for the sign-in and the right: the playback is found by address, the
    // first match in stream order. Idle entries are skipped.
    plat::MutexLock g(gMutexLecteurs);
    for (LecteurMobile& l : gLecteurs)
        if (l.Adresse[0] && std::strncmp(l.Adresse, Adresse, 20) == 0) {
            l.Pause = action == 1;
            break;
        }
    return true;
}
