/*
 * Empties one camera's queue in the ZIVIVOV library into the stream's frame store, on a thread of
 * its own, and works out from the stream's settings which library call the reading uses. Execute
 * registers a wake-up with the library, then loops: read, correct the JPEG headers if asked,
 * store, test for an end, serve the PTZ command, sleep. AttendDonnees tells the library's callback
 * whether the sleeping thread wants waking; FinDeLecture and ResteLu carry the handshake by which
 * DerniereLecture waits for a last read.
 */
#include "U_Th_Recup_Axis.h"

#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_Logs.h"
#include "ZIVIVOV.h"
#include "platform/Clock.h"
#include "platform/Text.h"

#include <array>
#include <new>
#include <random>

namespace {

// ITU-T T.81 Annex K, tables K.1 and K.2, in natural order.
constexpr std::array<int, 64> LuminanceK1 = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24, 40,  57,
    69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35, 55,  64,
    81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<int, 64> ChrominanceK2 = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Position in natural order of the n-th coefficient in zigzag order.
constexpr std::array<int, 64> OrdreZigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Quality 70 by the IJG rule: 60 % of the base table, rounded, within 1..255.
constexpr std::array<uint8_t, 64> Qualite70(const std::array<int, 64>& base) {
    std::array<uint8_t, 64> t{};
    for (int i = 0; i < 64; ++i) {
        // Adding 50 before the division rounds to nearest: the first luminance entry 16 gives 1010
        // / 100 = 10, and the third, taken from natural position 8, is 12 and gives 770 / 100 = 7.
        // The bounds keep a divisor from being 0 or overflowing its byte.
        const int q = (base[OrdreZigzag[i]] * 60 + 50) / 100;
        t[i] = static_cast<uint8_t>(q < 1 ? 1 : q > 255 ? 255 : q);
    }
    return t;
}
constexpr int32_t PtzHikvision = 13, PtzDynlan690 = 21;

} // namespace

const std::array<uint8_t, 64> TableLuminanceAxis = Qualite70(LuminanceK1);
const std::array<uint8_t, 64> TableChrominanceAxis = Qualite70(ChrominanceK2);

void CorrigeJpegAxis(uint8_t* d, int32_t n, int32_t Hauteur, int32_t Largeur) {
    for (int32_t i = 0; i < n - 2; ++i) {
        if (d[i] != 0xFF || d[i + 1] != 0xD8) continue;
        // The last j is n - 11 and the farthest write j + 8, so the four size bytes stay inside
        // the block. They follow the marker (2), the length (2) and the precision (1).
        for (int32_t j = i + 2; j < n - 10; ++j) {
            if (d[j] == 0xFF && d[j + 1] == 0xC0) {
                // High byte first: a height of 1080 (0x0438) is written as 04 then 38.
                d[j + 5] = static_cast<uint8_t>(Hauteur >> 8);
                d[j + 6] = static_cast<uint8_t>(Hauteur);
                d[j + 7] = static_cast<uint8_t>(Largeur >> 8);
                d[j + 8] = static_cast<uint8_t>(Largeur);
                break;
            }
        }
        // With two segments the last byte written is j + 73 + 64 = j + 137, hence the margin of
        // 138.
        for (int32_t j = i + 2; j < n - 138; ++j) {
            if (d[j] != 0xFF || d[j + 1] != 0xDB) continue;
            d[j + 4] = 0;
            std::copy(TableLuminanceAxis.begin(), TableLuminanceAxis.end(), d + j + 5);
            // One segment of both tables (length 2 + 2 x 65) holds the second
            // right behind the first; two segments hold it behind the second
            // segment's marker and length.
            const int32_t longueur = (d[j + 2] << 8) | d[j + 3];
            // The first table's identifier is at j + 4 and its 64 values end at j + 68. In a
            // shared segment the second identifier follows at j + 69; otherwise four bytes of
            // marker and length push it to j + 73.
            const int32_t second = longueur == 132 ? j + 69 : j + 73;
            d[second] = 1;
            std::copy(TableChrominanceAxis.begin(), TableChrominanceAxis.end(), d + second + 1);
            break;
        }
    }
}

ConnexionAxis ChoixConnexionAxis(TH_RecupVideo& c) {
    // Chemin is a bare pointer to a literal or to text reached through the stream, so the result
    // must not be used after that text changes or goes.
    ConnexionAxis r;
    if (c.Codec == 1) {
        r.Sorte = ConnexionAxis::Appel::Autre;
        r.Chemin = c.CheminRtsp;
    } else if (c.H264Mobotix) {
        r.Sorte = ConnexionAxis::Appel::Autre;
        r.Chemin = "/mobotix.h264";
    } else if (c.TypePtz == PtzHikvision) {
        r.Canal = 0;
        r.ImagesParSeconde = 20;
    } else if (c.TypePtz == PtzDynlan690) {
        r.Sorte = ConnexionAxis::Appel::Autre;
        r.Chemin = "/video1";
    } else {
        // Only this last branch touches the stream's rate; the Mobotix path and the two PTZ heads
        // leave it as they found it.
        if (c.ImagesParSecondeH264 < 1) c.ImagesParSecondeH264 = 20;
        r.Canal = c.Canal;
        r.ImagesParSeconde = c.ImagesParSecondeH264;
        // Role 3 looks at the live profile and every other role at the recording one. If the
        // profile for the role is empty, Sorte keeps its default Canal and the channel and rate
        // set above are used.
        if (c.RoleFlux == 3 && c.ProfilLive[0]) {
            r.Sorte = ConnexionAxis::Appel::Profil;
            r.Chemin = c.ProfilLive;
        } else if (c.RoleFlux != 3 && c.ProfilRecord[0]) {
            r.Sorte = ConnexionAxis::Appel::Profil;
            r.Chemin = c.ProfilRecord;
        }
    }
    return r;
}

// The buffer is requested without an exception, so a failed allocation leaves a null pointer that
// Execute tests. Camera is held by reference and must outlive the thread.
Th_Recup_Axis::Th_Recup_Axis(bool CreeSuspendu, TH_RecupVideo& Camera_, uint8_t CorrigeJpeg_, int32_t HauteurForcee_,
                             int32_t LargeurForcee_)
    : plat::Thread(CreeSuspendu), IndiceCamera(Camera_.IndiceCamera), CorrigeJpeg(CorrigeJpeg_),
      HauteurForcee(HauteurForcee_), LargeurForcee(LargeurForcee_), Camera(Camera_),
      TamponAxis(new (std::nothrow) uint8_t[TailleTamponAxis]) {
    EcritLogAxis("Début Thread"_cp);
}

Th_Recup_Axis::~Th_Recup_Axis() {
    // The thread must have ended before its log line and its buffer go.
    Terminate();
    // There is no overall limit: each WaitFor gives the thread one more second, until it has
    // really ended.
    while (!WaitFor(1000)) {
    }
    EcritLogAxis("Fin Thread");
}

void Th_Recup_Axis::EcritLogAxis(const char* Texte) {
    // The 32 extra bytes cover the file name: 9 letters, up to 11 characters of index, 4 of
    // extension and the final zero make 25.
    char chemin[TailleDossier + 32], temporaire[TailleDossier + 32];
    plat::FormatInto(chemin, "%sRecupAxis%d.log", DossierProgramme, IndiceCamera);
    plat::FormatInto(temporaire, "%sRecupAxis%d.tmp", DossierProgramme, IndiceCamera);
    EcritLogTournant(JournalAxis, chemin, temporaire, Texte);
}

int32_t Th_Recup_Axis::LitTampon(uint8_t* Tampon, int32_t Capacite) {
    return ZIVIVOV_LectureBuffer(IndiceCamera, Tampon, Capacite);
}

void Th_Recup_Axis::Deconnecte() { ZIVIVOV_DeconnectionCamera(IndiceCamera); }

void Th_Recup_Axis::InscritReveil(bool Oui) {
    ZIVIVOV_SignaleDonnees(IndiceCamera, Oui ? &Th_Recup_Axis::Reveil : nullptr, this);
}

void Th_Recup_Axis::Reveil(void* Contexte) { static_cast<Th_Recup_Axis*>(Contexte)->DonneesEnFile(); }

void Th_Recup_Axis::DonneesEnFile() {
    if (AttendDonnees.load()) Wake();
}

void Th_Recup_Axis::DerniereLecture(int64_t BorneMs) {
    // The flag goes up before the wake-up, so the woken thread finds it set.
    FinDeLecture = true;
    Wake();
    ResteLu.Wait(BorneMs);
}

void Th_Recup_Axis::Execute() {
    auto& horloge = plat::GetClock();
    // Readings of many streams that start together do not all begin at once.
    std::minstd_rand aleatoire(static_cast<uint32_t>(horloge.EpochSeconds()) ^
                               static_cast<uint32_t>(IndiceCamera * 7919));
    // The delay runs from 250 to 2749 ms. Working from a fixed end time lets a wait that returns
    // early resume for the remainder only.
    const int64_t fin = plat::NowMs() + 250 + static_cast<int64_t>(aleatoire() % 2500);
    for (int64_t reste = fin - plat::NowMs(); reste > 0 && !Terminated() && !FinDeLecture.load();
         reste = fin - plat::NowMs())
        WaitTerminated(reste);
    if (!TamponAxis) {
        // No read will ever come, so a caller of DerniereLecture is released at once.
        ResteLu.Set();
        return;
    }

    int64_t derniereDonnee = horloge.EpochSeconds();
    InscritReveil(true);
    while (!Terminated() && Camera.LectureAxisActive.load()) {
        // Raised before the read: bytes queued once it found nothing wake the wait below.
        AttendDonnees = true;
        // Sampled before the read on purpose: if the end is announced while the read runs, bytes
        // may have been missed, so ResteLu waits for the next round, whose read starts after the
        // announcement.
        const bool derniere = FinDeLecture.load();
        const int64_t debutLecture = plat::NowMs();
        const int32_t n = LitTampon(TamponAxis.get(), TailleTamponAxis);
        if (n > 0) AttendDonnees = false;
        if (n <= 0) {
            // The clock counts whole seconds, so a difference of 10 is still tolerated and 11 ends
            // the reading.
            if (horloge.EpochSeconds() - derniereDonnee > 10) {
                EcritLogAxis("TimeOut");
                Camera.CameraEnDefaut = 1;
                Deconnecte();
                EcritLogAxis("Déconnecté"_cp);
                break;
            }
        } else {
            char ligne[48];
            plat::FormatInto(ligne, "Lecture Buffer = %d", n);
            EcritLogAxis(ligne);
            derniereDonnee = horloge.EpochSeconds();
            if (CorrigeJpeg) CorrigeJpegAxis(TamponAxis.get(), n, HauteurForcee, LargeurForcee);
            Camera.StockeFlux(TamponAxis.get(), n);
            // Bytes alone do not clear the fault: AucuneImageMinute must be zero as well.
            if (Camera.AucuneImageMinute.load() == 0) Camera.CameraEnDefaut = 0;
        }
        if (derniere) ResteLu.Set();
        if (ArretDemande.load() || Camera.Terminated() || Camera.FluxInutile()) {
            EcritLogAxis("Terminé"_cp);
            Deconnecte();
            EcritLogAxis("Déconnecté"_cp);
            break;
        }
        if (!Camera.LectureAxisActive.load()) {
            EcritLogAxis("Fin demandée"_cp);
            Deconnecte();
            EcritLogAxis("Déconnecté"_cp);
            break;
        }
        Camera.TraiteCommandePTZ();
        // Nothing waiting: blocked until the library queues bytes or the
        // reading ends, the stop, or a second (the silence rule's step).
        // Bytes read: the next read one step later, whatever comes meanwhile.
        if (n <= 0) {
            WaitTerminatedOrStop(ArretDemande, 1000);
        } else {
            // A read begun at 1000 ms that took 15 ms leaves 25 ms to wait; one that took over 40
            // ms is followed by the next without a pause. The break leaves only this wait, and the
            // main loop's own tests end the reading.
            const int64_t suivante = debutLecture + PasLectureMs;
            for (int64_t reste = suivante - plat::NowMs(); reste > 0 && !FinDeLecture.load();
                 reste = suivante - plat::NowMs())
                if (WaitTerminatedOrStop(ArretDemande, reste)) break;
        }
    }
    InscritReveil(false);
    // Set whichever way the loop ended, so that DerniereLecture does not sit out its full bound.
    ResteLu.Set();
}
