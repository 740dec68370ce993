/*
 * Joins a camera's recorded minute files into one film of 5 to 60 minutes and then removes those
 * minutes. A thread looks at the local minute turn after turn; on a period boundary the window
 * just ended goes, without its headers, into a work file that ffmpeg wraps as an avi. The minutes
 * are deleted only after ffmpeg has exited with 0 and left a film that is not empty, so an earlier
 * failure keeps them. The film may then be turned into a qn7 file and copied to the backup folder,
 * and a fault in either step does not undo it.
 */
#include "U_Th_TransfAVI.h"

#include "U_ConstantesFilms.h"
#include "U_EtatEnregistreur.h"
#include "U_FilmsBrouilles.h"
#include "U_Fiches.h"
#include "U_Journal.h"
#include "U_Logs.h"
#include "U_TH_RecupVideo.h"
#include "platform/Clock.h"
#include "platform/File.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

// Looked up on the path anew for each film; when it is not found no film is made and the minutes
// stay.
std::string ProgrammeFfmpeg = "ffmpeg";

namespace {

constexpr int64_t AttenteDemarrage = 1000;
// The longest ffmpeg may take per minute of film before it counts as failed.
constexpr int64_t DureeFfmpegParMinuteMs = 10000;
// Also the longest delay before a stop request is noticed while ffmpeg runs.
constexpr int64_t PasAttenteFfmpegMs = 1000;
constexpr int64_t RepriseSuppressionMs = 250;
// In seconds, unlike the pause above: it is compared with a difference of EpochSeconds.
constexpr int64_t DureeRepriseSuppression = 6;
constexpr size_t BlocFilm = 1000000;

// The range tests come before the table read, and callers must handle a null result.
TH_RecupVideo* Flux(int32_t Indice) {
    return Indice >= 0 && Indice < NbCameras.load() && Indice < NbMaxFlux ? TableCameras[Indice] : nullptr;
}

// Seconds are dropped, so two times within the same minute give equal arrays, which Tour relies
// on.
DateMinuteEnreg* Copie(DateMinuteEnreg& d, const plat::LocalTime& t) {
    d[AnneeMinute] = static_cast<uint16_t>(t.year);
    d[MoisMinute] = static_cast<uint16_t>(t.month);
    d[JourMinute] = static_cast<uint16_t>(t.day);
    d[HeureMinute] = static_cast<uint16_t>(t.hour);
    d[MinuteMinute] = static_cast<uint16_t>(t.minute);
    return &d;
}

// Copies a file block by block behind an optional head, each byte offset
// by decalage, into a whole-file replacement of the target.
bool CopieParBlocs(const char* Source, const char* Cible, mode_t mode, std::string_view tete, uint8_t decalage) {
    plat::InputFile src(Source);
    if (!src.IsOpen()) return false;
    plat::ReplaceOptions options;
    options.mode = mode;
    return plat::ReplaceFileAtomically(
        Cible,
        [&](const std::function<bool(std::string_view)>& ecrit) {
            // The head goes out as given: the offset applies only to the bytes read from the
            // source.
            if (!tete.empty() && !ecrit(tete)) return false;
            std::vector<char> bloc(BlocFilm);
            for (;;) {
                const int64_t lus = src.Read(bloc.data(), bloc.size());
                // A read error must not pass for the end of the file, or a truncated copy would be
                // reported as complete.
                if (lus < 0) return false;
                if (lus == 0) return true;
                // The sum wraps at 256: with an offset of 10, a byte of 250 is stored as 4, and
                // subtracting the offset gives it back.
                if (decalage)
                    for (int64_t i = 0; i < lus; ++i) bloc[i] = static_cast<char>(bloc[i] + decalage);
                if (!ecrit(std::string_view(bloc.data(), static_cast<size_t>(lus)))) return false;
            }
        },
        options);
}

// Start codes: 00 00 01 (and 00 00 00 01, which holds one) at p.
bool Code3(const uint8_t* o, int32_t lg, int32_t p) {
    return p >= 0 && p + 2 < lg && o[p] == 0 && o[p + 1] == 0 && o[p + 2] == 1;
}
// p must not be negative here, since o[p] is read before Code3 tests its sign.
bool Code4(const uint8_t* o, int32_t lg, int32_t p) { return p + 3 < lg && o[p] == 0 && Code3(o, lg, p + 1); }

// The last offset below borne where a start code begins (a four-byte one
// too when quatre), -1 when none: a later start code exists from some
// offset on exactly when this one lies there or beyond.
int32_t DernierCode(const uint8_t* o, int32_t lg, int32_t borne, bool quatre) {
    for (int32_t j = std::min(borne, lg) - 1; j >= 0; --j)
        if (Code3(o, lg, j) || (quatre && Code4(o, lg, j))) return j;
    return -1;
}

} // namespace

// An unknown code gives 0, which Tour takes as no film at all.
int PeriodeFilm(int32_t Code) {
    static constexpr int periodes[6] = {5, 10, 15, 20, 30, 60};
    return Code >= 0 && Code <= 5 ? periodes[Code] : 0;
}

// Returns the offset where decoding can begin, or -1. Strict accepts only a parameter set (type 7)
// or a key picture (0x65) with another start code far enough behind it; otherwise a start code
// followed by another one at least 4 bytes on is enough.
int32_t DebutFluxH264(const uint8_t* Octets, int32_t Lg, bool Strict) {
    if (!Octets || Lg < 8) return -1;
    // Found once before the loop, so that each candidate needs one comparison instead of a new
    // scan of the rest.
    const int32_t dernier4 = DernierCode(Octets, Lg, Lg - 6, true);
    const int32_t dernier3 = DernierCode(Octets, Lg, Lg - 3, false);
    for (int32_t i = 0; i < Lg - 7; ++i) {
        // With a four-byte code and 0x67 at offset 0, a last start code at 120 accepts it (120 >=
        // 100), while one at 90 does not.
        if (Code4(Octets, Lg, i) && (Octets[i + 4] & 0x0F) == 7 && dernier4 >= i + 100) return i;
        if (Code3(Octets, Lg, i)) {
            const uint8_t b = Octets[i + 3];
            const bool h264 = std::memcmp(Octets + i + 3, "H264", 4) == 0;
            if (!h264 && ((b & 0x0F) == 7 || b == 0x65) && dernier3 >= i + 400) return i;
            if (!Strict && dernier3 >= i + 4) return i;
        }
        if (!Strict && Code4(Octets, Lg, i) && dernier3 >= i + 4) return i;
    }
    return -1;
}

// Strict wants a sequence header (B0) with a picture start at least 400 bytes behind it; otherwise
// a picture start followed by another one also serves.
int32_t DebutFluxMpeg4(const uint8_t* Octets, int32_t Lg, bool Strict) {
    if (!Octets || Lg < 9) return -1;
    // The last picture start 00 00 01 B6 that ends before the last 4 bytes.
    int32_t derniereImage = -1;
    for (int32_t j = Lg - 5; j >= 0 && derniereImage < 0; --j)
        if (Code3(Octets, Lg, j) && Octets[j + 3] == 0xB6) derniereImage = j;
    for (int32_t i = 0; i < Lg - 8; ++i) {
        if (!Code3(Octets, Lg, i)) continue;
        if (Octets[i + 3] == 0xB0 && derniereImage >= i + 400) return i;
        if (!Strict && Octets[i + 3] == 0xB6 && derniereImage >= i + 4) return i;
    }
    return -1;
}

// Returns 0 when the file is gone, including when it never existed, and -1 once the retries run
// out. Each failed try is logged, and the call can block its thread for about six seconds per
// file.
int SupprimeAvecReprise(const char* Chemin, int32_t IndiceCamera) {
    plat::Clock& horloge = plat::GetClock();
    const int64_t debut = horloge.EpochSeconds();
    for (;;) {
        if (plat::GetFileSystem().RemoveFile(Chemin) || errno == ENOENT) return 0;
        char ligne[160];
        plat::FormatInto(ligne, "Erreur Suppression %.100s : %d", Chemin, errno);
        EcritLogAvi(ligne, IndiceCamera);
        // The work file of JPEG pictures is not waited for.
        if (std::strstr(Chemin, "tmp.mjp")) return -1;
        horloge.SleepMs(RepriseSuppressionMs);
        if (horloge.EpochSeconds() - debut >= DureeRepriseSuppression) return -1;
    }
}

// MotDePasse must hold TailleMotDePasseFilm bytes. The head stores each of them plus the low byte
// of its table entry, modulo 256, and the film follows with its own constant offset.
bool ChiffreFilm(const char* Avi, const char* Qn7, const uint8_t* MotDePasse) {
    char tete[TailleMotDePasseFilm];
    for (int i = 0; i < TailleMotDePasseFilm; ++i)
        tete[i] = static_cast<char>(MotDePasse[i] + static_cast<uint8_t>(TableMotDePasseQn7[i] & 0xFF));
    return CopieParBlocs(Avi, Qn7, 0600, std::string_view(tete, sizeof tete), OctetFilmQn7);
}

Th_TransfAVI::Th_TransfAVI(bool CreeSuspendu, int32_t Indice) : plat::Thread(CreeSuspendu), IndiceCamera(Indice) {}

// The thread works on this object, so it is asked to end and waited for before the members go.
Th_TransfAVI::~Th_TransfAVI() {
    Terminate();
    WaitFor(5000);
}

void Th_TransfAVI::Execute() {
    if (WaitTerminatedOrStop(ArretDemande, AttenteDemarrage) || !Flux(IndiceCamera)) return;
    // The turns of the cameras' threads are spread in time.
    while (Tour())
        if (WaitTerminatedOrStop(ArretDemande, (IndiceCamera + 1) * 100)) break;
}

// False ends the thread; true asks for another turn, whether or not a film was made.
bool Th_TransfAVI::Tour() {
    if (ArretDemande.load()) return false;
    TH_RecupVideo* f = Flux(IndiceCamera);
    if (!f) return false;
    plat::Clock& horloge = plat::GetClock();
    const plat::LocalTime t = horloge.Now();
    DateMinuteEnreg maintenant;
    Copie(maintenant, t);
    if (std::equal(maintenant, maintenant + 5, DerniereMinute)) return true;
    const int P = PeriodeFilm(ReglagesCharges.PeriodeFilmAvi());
    // With P = 10 at 14:20, the window runs from 14:10 to 14:19. Going back in epoch seconds lets
    // it cross an hour or a day.
    if (P > 0 && t.minute % P == 0) {
        const int64_t debutMinute = horloge.EpochSeconds() - t.second;
        DateMinuteEnreg premiere, derniere;
        Copie(premiere, plat::ToLocal(debutMinute - P * 60));
        Copie(derniere, plat::ToLocal(debutMinute - 60));
        // The window's last minute is joined only once its writer closed it.
        char chemin[TailleCheminMinute];
        CheminMinute(chemin, sizeof chemin, f->DossierCamera, derniere, ExtensionMinute(f->Codec, 1));
        // DerniereMinute is left unchanged, so the next turn within the same minute tries again.
        if (plat::HeldOpenForWriting(chemin)) return true;
        FabriqueFilm(premiere, P);
    }
    // Set whatever FabriqueFilm returned: a failed film is not tried again at the next turn.
    std::copy(maintenant, maintenant + 5, DerniereMinute);
    return true;
}

bool Th_TransfAVI::FabriqueFilm(const DateMinuteEnreg& Premiere, int P) {
    TH_RecupVideo* f = Flux(IndiceCamera);
    if (!f) return false;
    plat::FileSystem& fs = plat::GetFileSystem();
    const char* extension = ExtensionMinute(f->Codec, 1);
    // The 8 extra bytes of travail are "/tmp." and a three-letter extension.
    char dossier[TailleCheminMinute], travail[TailleCheminMinute + 8], film[TailleCheminMinute];
    DossierHeure(dossier, sizeof dossier, f->DossierCamera, Premiere);
    plat::FormatInto(travail, "%s/tmp.%.3s", dossier, extension);
    CheminMinute(film, sizeof film, f->DossierCamera, Premiere, "avi");

    // The join: headers off, the first minute from its first decodable point.
    auto sortie = fs.Open(travail, plat::OpenMode::CreateTruncate);
    if (!sortie) return false;
    std::vector<std::string> joints;
    uint64_t images = 0, duree = 0;
    DateMinuteEnreg d;
    std::copy(Premiere, Premiere + 5, d);
    bool ecrit = true, premier = true;
    for (int k = 0; k < P; ++k, MinuteSuivante(d)) {
        char minute[TailleCheminMinute];
        CheminMinute(minute, sizeof minute, f->DossierCamera, d, extension);
        const auto contenu = fs.ReadWhole(minute);
        // A missing minute leaves a gap in the film, and premier stays set for the next one found.
        if (!contenu) continue;
        const auto* octets = reinterpret_cast<const uint8_t*>(contenu->data());
        if (contenu->size() >= TailleEnteteMinute) {
            const uint32_t n = LitEntier32(octets), ms = LitEntier32(octets + 4);
            // Count and duration are added together or not at all, so a half-filled header does
            // not distort the rate.
            if (n && ms) {
                images += n;
                duree += ms;
            }
        }
        // Capped because the start searches take a 32-bit length; a file with nothing behind its
        // header gives 0.
        const int32_t lg = contenu->size() > TailleEnteteMinute
                               ? static_cast<int32_t>(std::min<size_t>(contenu->size() - TailleEnteteMinute, INT32_MAX))
                               : 0;
        const uint8_t* flux = octets + TailleEnteteMinute;
        int32_t debut = 0;
        if (premier) {
            premier = false;
            debut = f->Codec == 0 ? DebutFluxMpeg4(flux, lg, true) : f->Codec == 2 ? DebutFluxH264(flux, lg, true) : 0;
        }
        // A first minute without a usable start stays out of joints as well, and so is not
        // deleted.
        if (debut < 0) continue;
        if (debut < lg) ecrit = sortie->Append(flux + debut, static_cast<size_t>(lg - debut)) && ecrit;
        joints.emplace_back(minute);
    }
    // A failed close counts as a failed write, and the file must be complete before ffmpeg reads
    // it.
    ecrit = sortie->Close() && ecrit;
    sortie.reset();

    bool fait = false;
    const std::string ffmpeg = plat::FindOnPath(ProgrammeFfmpeg);
    if (ecrit && duree > 0 && !ffmpeg.empty()) {
        // 15000 pictures over 600000 ms give 25.0000 per second.
        double cadence = static_cast<double>(images) * 1000.0 / static_cast<double>(duree);
        if (!(cadence > 0)) cadence = 0.1;
        char texteCadence[32];
        plat::FormatInto(texteCadence, "%.4f", cadence);
        const char* format = f->Codec == 0 ? "mpeg4" : f->Codec == 2 ? "h264" : "mjpeg";
        // The rate stands before -i because the joined raw stream carries no timing of its own;
        // "copy" keeps the pictures as they are, without encoding them again.
        auto p = plat::Process::Start(ffmpeg, {"-nostdin", "-v", "error", "-y", "-r", texteCadence, "-f", format, "-i",
                                               travail, "-vcodec", "copy", film});
        if (p) {
            // Waited for with a bound; a stop or an overrun ends it, and the
            // minutes stay.
            bool fini = false;
            // For P = 10 this allows 100 waits of one second.
            for (int64_t attendu = 0; !fini && attendu < P * DureeFfmpegParMinuteMs && !ArretDemande.load();
                 attendu += PasAttenteFfmpegMs)
                fini = p->WaitFor(static_cast<int>(PasAttenteFfmpegMs));
            if (!fini) {
                p->Kill();
                p->WaitFor(5000);
            }
            fait = fini && p->ExitCode() == 0;
        }
    }
    SupprimeAvecReprise(travail, IndiceCamera);
    // Whatever ffmpeg left behind is removed, so a partial film does not lie beside the minutes
    // that stay.
    if (!fait || plat::FileSize(film) < 1) {
        SupprimeAvecReprise(film, IndiceCamera);
        return false;
    }
    EcritHistorique(film, 'E', "", 0, "Film généré"_cp, "");

    for (const std::string& minute : joints) {
        const int r = SupprimeAvecReprise(minute.c_str(), IndiceCamera);
        const int erreur = errno;
        EcritLogAvi(minute.c_str(), IndiceCamera);
        char ligne[64];
        plat::FormatInto(ligne, "Res = %d (%d)", r, r == 0 ? 0 : erreur);
        EcritLogAvi(ligne, IndiceCamera);
        // The index and sound files go with their minute.
        for (const char* annexe : {"ndx", "pcm"}) {
            char chemin[TailleCheminMinute];
            if (CheminAnnexe(chemin, sizeof chemin, minute.c_str(), annexe)) SupprimeAvecReprise(chemin, IndiceCamera);
        }
    }

    std::string final = film;
    if (ReglagesCharges.ProtectionFilms()) {
        EcritHistorique(film, 'E', "", 0, "Film crypté"_cp, "");
        uint8_t motDePasse[TailleMotDePasseFilm] = {};
        const std::string_view mdp = ReglagesCharges.MotDePasseFilms();
        // A longer password is cut, a shorter one is filled up with zeros.
        std::memcpy(motDePasse, mdp.data(), std::min(mdp.size(), sizeof motDePasse));
        char qn7[TailleCheminMinute];
        // The avi goes only once the qn7 file is written; if that fails, the avi remains the final
        // film.
        if (CheminAnnexe(qn7, sizeof qn7, film, "qn7") && ChiffreFilm(film, qn7, motDePasse)) {
            SupprimeAvecReprise(film, IndiceCamera);
            final = qn7;
        }
    }
    if (f->CopieSecours && f->DossierSecours[0]) {
        char secours[TailleCheminMinute], dossierSecours[TailleCheminMinute];
        // The last three characters of final, avi or qn7, give the copy its extension.
        CheminMinute(secours, sizeof secours, f->DossierSecours, Premiere, final.c_str() + final.size() - 3);
        DossierHeure(dossierSecours, sizeof dossierSecours, f->DossierSecours, Premiere);
        const mode_t mode = ReglagesCharges.ProtectionFilms() ? 0600 : 0644;
        if (fs.MakeTree(dossierSecours) && CopieParBlocs(final.c_str(), secours, mode, {}, 0)) {
            EcritHistorique(secours, 'E', "", 0, "Copie de secours générée"_cp, "");
        } else {
            EcritHistorique(final.c_str(), 'E', "", 0, "Défaut copie de secours"_cp, "");
            EcritHistorique(secours, 'E', "", 0, "Défaut copie de secours"_cp, "");
            // Only the flag and the history show this fault: the film stands and the result is
            // still true.
            DefautStockageSecours = 1;
        }
    }
    return true;
}
