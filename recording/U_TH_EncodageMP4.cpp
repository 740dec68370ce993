/*
 * Runs a thread that turns closed JPEG minute files into MPEG-4 ones, deleting the JPEG file once
 * its replacement is in place. Execute sets the cursor to the current minute, then repeats Tour
 * and sleeps for the time it returns. Tour decides whether the cursor's minute is waited for,
 * skipped or given to TranscodeMinute, which reads blocks, cuts pictures out with JpegVersBmp,
 * encodes them and appends the result. The encoder channel stays open from one minute to the next
 * and is closed when the loop ends, so its state and the picture counter outlive a single file.
 */
#include "U_TH_EncodageMP4.h"

#include "QORMP4.h"
#include "U_DecodageJpeg.h"
#include "U_EtatEnregistreur.h"
#include "U_FilmsBrouilles.h"
#include "U_ImageBmp.h"
#include "U_Plannings.h"
#include "U_TH_RecupVideo.h"
#include "platform/Clock.h"
#include "platform/File.h"
#include "platform/Files.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// The bytes are left uninitialised. A size of zero or less still allocates one byte, so a null
// TamponJpeg means that the constructor found no stream object.
std::unique_ptr<uint8_t[]> Tampon(int32_t taille) {
    return std::make_unique_for_overwrite<uint8_t[]>(taille > 0 ? static_cast<size_t>(taille) : 1);
}

// Pictures between two re-initialisations of the encoder.
constexpr int32_t ImagesEntreReinit = 20;
// Waits of the loop: before the first minute, while a minute is still being
// written, after a minute passed outside the schedule, after a converted one.
constexpr int64_t AttenteDemarrage = 2000;
constexpr int64_t AttenteMinuteOuverte = 250;
constexpr int64_t AttenteMinutePassee = 1000;
constexpr int64_t AttenteMinuteConvertie = 500;
// Kept short so that the cursor crosses a gap in the recordings quickly: 60 absent minutes cost
// about 0.6 s of waiting.
constexpr int64_t AttenteMinuteAbsente = 10;

bool Protection() { return ReglagesCharges.ProtectionFilms() != 0 && ReglagesCharges.ModeFilmAvi() == 0; }

// Compares the five fields in order, year first. Equal minutes give false, which is what makes
// Tour wait while the cursor is on the current minute.
bool Avant(const DateMinuteEnreg& a, const DateMinuteEnreg& b) {
    return std::lexicographical_compare(a, a + 5, b, b + 5);
}

// Weekday of a date, 1 Sunday .. 7 Saturday.
int JourSemaine(const DateMinuteEnreg& d) {
    plat::LocalTime t;
    t.year = d[AnneeMinute];
    t.month = d[MoisMinute];
    t.day = d[JourMinute];
    // Noon keeps the conversion away from midnight, where a clock change could move the result to
    // a neighbouring day.
    t.hour = 12;
    return plat::ToLocal(plat::FromLocal(t)).weekday + 1;
}

} // namespace

TH_EncodageMP4::TH_EncodageMP4(bool CreeSuspendu, const PlanningHebdo* Planning, int32_t Qualite, int32_t Indice,
                               int32_t Numero)
    : plat::Thread(CreeSuspendu), IndiceCamera(Indice), CanalEncodeur(Numero + 31), QualiteMp4(Qualite) {
    if (Planning) PlanningEncodage = *Planning;
    const TH_RecupVideo* flux = (Indice >= 0 && Indice < NbMaxFlux) ? TableCameras[Indice] : nullptr;
    if (flux) {
        TailleTamponJpeg = 2 * flux->TailleImageBmp;
        TailleTamponBmp = flux->TailleImageBmp;
        TailleTamponMp4 = flux->TailleBufferFlux;
        TamponJpeg = Tampon(TailleTamponJpeg);
        TamponBmp = Tampon(TailleTamponBmp);
        TamponMp4 = Tampon(TailleTamponMp4);
    }
}

TH_EncodageMP4::~TH_EncodageMP4() {
    // Stop and wait here, because the buffers and the schedule used by the thread are destroyed
    // right after this body.
    Terminate();
    WaitFor(5000);
}

int32_t TH_EncodageMP4::Debit() const {
    switch (QualiteMp4) {
    case 0: return 131072;
    case 1: return 262144;
    case 2: return 524288;
    // Values other than 0, 1 and 2 take the highest rate.
    default: return 1048576;
    }
}

bool TH_EncodageMP4::MinuteAEncoder(int JourSemaine, int Heure, int Minute) const {
    const TH_RecupVideo* f = TableCameras[IndiceCamera];
    if (f && f->EnregForce.load()) return true;
    // Rows run from Monday to Sunday: Monday (2) gives 0, Saturday (7) gives 5, Sunday and
    // holidays give 6. Columns are quarter hours: 13:50 gives 13 * 4 + 3 = 55.
    const int ligne = (EstJourFerie() || JourSemaine == 1) ? 6 : JourSemaine - 2;
    return PlanningEncodage.Valeur(ligne, Heure * 4 + Minute / 15) != 0;
}

void TH_EncodageMP4::Execute() {
    const bool valide = IndiceCamera >= 0 && IndiceCamera < NbCameras.load() && TableCameras[IndiceCamera] &&
                        CanalEncodeur >= 31 && CanalEncodeur <= 61 && TamponJpeg;
    if (valide && !WaitTerminatedOrStop(ArretDemande, AttenteDemarrage)) {
        const plat::LocalTime t = plat::GetClock().Now();
        // Starting from the current minute means that minutes already recorded before the thread
        // started are not converted.
        DateMinuteDe(t, Curseur);
        for (int64_t attente; (attente = Tour()) >= 0;)
            if (WaitTerminatedOrStop(ArretDemande, attente)) break;
    }
    if (encodeurOuvert_) QORMP4_ENC_Mp4Close(CanalEncodeur);
    encodeurOuvert_ = false;
}

int64_t TH_EncodageMP4::Tour() {
    if (ArretDemande.load()) return -1;
    const TH_RecupVideo* f = TableCameras[IndiceCamera];
    if (!f) return -1;
    // When the cursor is not behind the clock, the wait runs to the end of the current minute:
    // 39500 ms at 20.5 s past. The 250 ms floor applies in the last moments of the minute.
    const plat::LocalTime t = plat::GetClock().Now();
    DateMinuteEnreg maintenant;
    DateMinuteDe(t, maintenant);
    // The minute being recorded (or one ahead, when the clock went back):
    // wait for its end.
    if (!Avant(Curseur, maintenant)) return std::max<int64_t>(AttenteMinuteOuverte, 60000 - t.second * 1000 - t.millisecond);
    if (!MinuteAEncoder(JourSemaine(Curseur), Curseur[HeureMinute], Curseur[MinuteMinute])) {
        MinuteSuivante(Curseur);
        return AttenteMinutePassee;
    }
    char source[TailleCheminMinute], destination[TailleCheminMinute];
    CheminMinute(source, sizeof source, f->DossierCamera, Curseur, "mjp");
    CheminMinute(destination, sizeof destination, f->DossierCamera, Curseur, "mp4");
    if (!plat::FileExists(source)) {
        MinuteSuivante(Curseur);
        return AttenteMinuteAbsente;
    }
    // Its writer has not closed it yet: it may still grow.
    if (plat::HeldOpenForWriting(source)) return AttenteMinuteOuverte;
    switch (TranscodeMinute(source, destination)) {
    case Issue::Arret:
    // Both outcomes end the thread and leave the cursor on this minute; a minute that was merely
    // kept is passed like a converted one and not tried again.
    case Issue::EncodeurEnEchec: return -1;
    case Issue::Converti:
    case Issue::Garde: break;
    }
    MinuteSuivante(Curseur);
    return AttenteMinuteConvertie;
}

TH_EncodageMP4::Issue TH_EncodageMP4::TranscodeMinute(const char* Source, const char* Destination) {
    plat::FileSystem& fs = plat::GetFileSystem();
    auto src = fs.Open(Source, plat::OpenMode::Read);
    if (!src || !TamponJpeg) return Issue::Garde;
    const int64_t lg = src->Size();
    // Written aside and put in place whole, so that a crash never leaves a
    // cut MPEG-4 minute beside its source.
    const std::string enCours = std::string(Destination) + ".tmp";
    auto dst = fs.Open(enCours, plat::OpenMode::CreateTruncate);
    if (!dst) return Issue::Garde;
    // What is not converted whole leaves no MPEG-4 minute: the source stays.
    const auto abandonne = [&](Issue issue) {
        dst.reset();
        fs.RemoveFile(enCours);
        return issue;
    };
    uint8_t entete[TailleEnteteMinute] = {};
    if (lg > 0) src->ReadAt(entete, static_cast<size_t>(std::min<int64_t>(lg, TailleEnteteMinute)), 0);
    // The picture count stays 0 until the whole minute is encoded; the rest of the header is
    // carried over from the source.
    EcritEntier32(entete, 0);
    if (!dst->WriteAt(entete, sizeof entete, 0)) return abandonne(Issue::Garde);

    // Read once per minute, so a settings change cannot leave one file partly shifted.
    const bool protege = Protection();
    uint8_t* const jpeg = TamponJpeg.get();
    int64_t position = TailleEnteteMinute;
    // Bytes waiting at the front of the JPEG buffer, already unshifted.
    int32_t tenus = 0;
    uint32_t encodees = 0;
    bool debutMinute = true, fin = lg <= TailleEnteteMinute;
    for (;;) {
        if (ArretDemande.load()) return abandonne(Issue::Arret);
        if (!fin && tenus < TailleTamponJpeg) {
            const int32_t aLire = std::min(TailleTamponBmp, TailleTamponJpeg - tenus);
            const int64_t lus = src->ReadAt(jpeg + tenus, static_cast<size_t>(aLire), position);
            if (lus <= 0) {
                fin = true;
            } else {
                // Unshift just the new bytes: those kept from the previous block have been through
                // this, and a second pass would corrupt them.
                if (protege) DebrouilleFlux(jpeg + tenus, static_cast<int32_t>(lus));
                tenus += static_cast<int32_t>(lus);
                position += lus;
            }
        }
        while (tenus > 0) {
            if (ArretDemande.load()) return abandonne(Issue::Arret);
            int32_t taille = 0, consomme = 0, largeur = 0, hauteur = 0;
            const int32_t r =
                JpegVersBmp(jpeg, tenus, TamponBmp.get(), TailleTamponBmp, &taille, &consomme, &largeur, &hauteur);
            // A picture too large for the bitmap buffer comes back with r at 0 and zero
            // dimensions; it is skipped but still consumed below.
            if (r == 0 && largeur > 0 && hauteur > 0) {
                bool vientDOuvrir = false;
                if (!encodeurOuvert_) {
                    if (QORMP4_ENC_InitEncoderMPEG4(CanalEncodeur, largeur, hauteur, Debit(), ImagesEntreReinit, 1) != 0)
                        return abandonne(Issue::EncodeurEnEchec);
                    encodeurOuvert_ = vientDOuvrir = true;
                }
                // Every minute file starts with the stream headers and an
                // intra picture, so that it plays on its own.
                if (debutMinute && !vientDOuvrir) {
                    // After this restart on picture 1, pictures 2 to 20 count 1 to 19 and picture
                    // 21 restarts the encoder again. On a freshly opened encoder picture 1 is
                    // itself counted, so the next restart falls on picture 20.
                    compteurImages_ = 0;
                    QORMP4_ENC_ReinitMP4(CanalEncodeur, Debit(), largeur, hauteur);
                } else if (++compteurImages_ >= ImagesEntreReinit) {
                    compteurImages_ = 0;
                    QORMP4_ENC_ReinitMP4(CanalEncodeur, Debit(), largeur, hauteur);
                }
                debutMinute = false;
                // The encoder is given the pixels without the bitmap header.
                const int32_t n = QORMP4_ENC_EncodeImageMP4(CanalEncodeur, TamponBmp.get() + TailleEnteteBmp,
                                                            taille - TailleEnteteBmp, TamponMp4.get(),
                                                            TailleTamponMp4, 0);
                if (n >= 1) {
                    // The shift does not depend on a byte's position, so shifting picture by
                    // picture equals shifting the whole stream.
                    if (protege) BrouilleFlux(TamponMp4.get(), n);
                    if (!dst->Append(TamponMp4.get(), static_cast<size_t>(n))) return abandonne(Issue::Garde);
                    ++encodees;
                }
            }
            // Zero means that an unfinished picture already sits at the front: leave to read more,
            // otherwise this loop would spin on the same bytes.
            if (consomme <= 0) break;
            std::memmove(jpeg, jpeg + consomme, static_cast<size_t>(tenus - consomme));
            tenus -= consomme;
        }
        if (fin) break;
        // Twice a block without a whole picture: no picture of this size fits.
        if (tenus >= TailleTamponJpeg) tenus = 0;
    }
    if (encodees == 0 && lg > TailleEnteteMinute) return abandonne(Issue::Garde);
    EcritEntier32(entete, encodees);
    // Count, sync and close come before the rename, so the final name does not appear on a file
    // still being completed.
    if (!dst->WriteAt(entete, 4, 0) || !dst->DataSync() || !dst->Close()) return abandonne(Issue::Garde);
    dst.reset();
    // An MPEG-4 minute already there is not overwritten; the move fails, the temporary file goes
    // and the source stays.
    if (!fs.MoveNoReplace(enCours, Destination)) return abandonne(Issue::Garde);
    src.reset();
    // Removed last: a crash before this point leaves the source on disk.
    fs.RemoveFile(Source);
    return Issue::Converti;
}

// With 5 stray bytes, a start at 5 and an end marker at 104, Consomme is 106 and 101 bytes are
// decoded. Without a start marker, the whole block is given up.
int32_t JpegVersBmp(const uint8_t* Octets, int32_t Lg, uint8_t* Bmp, int32_t TailleBmp, int32_t* Taille,
                    int32_t* Consomme, int32_t* Largeur, int32_t* Hauteur) {
    *Taille = *Largeur = *Hauteur = 0;
    *Consomme = Lg;
    int32_t debut = -1;
    for (int32_t i = 0; i + 2 < Lg; ++i) {
        if (Octets[i] == 0xFF && Octets[i + 1] == 0xD8 && Octets[i + 2] == 0xFF) {
            debut = i;
            break;
        }
    }
    if (debut < 0) return -1;
    int32_t fin = -1;
    for (int32_t i = debut + 2; i + 1 < Lg; ++i) {
        if (Octets[i] == 0xFF && Octets[i + 1] == 0xD9) {
            fin = i;
            break;
        }
    }
    if (fin < 0) {
        *Consomme = debut;
        return -1;
    }
    *Consomme = fin + 2;
    int32_t taille = 0, largeur = 0, hauteur = 0;
    // Consomme is already past the end marker, so a picture that fails to decode is dropped and
    // the caller continues with the next.
    if (DecodeJpegBmp(Octets + debut, fin + 2 - debut, 1, Bmp, TailleBmp, &taille, &largeur, &hauteur) != 0) return -1;
    *Taille = taille;
    *Largeur = taille > 0 ? largeur : 0;
    *Hauteur = taille > 0 ? hauteur : 0;
    return 0;
}
