/*
 * Builds the names of the recording tree and reads, opens and closes the files in it. A local time
 * becomes a five-number minute, from which the path functions format the folder and file names;
 * side files take their name from a finished minute path. Opening a minute file sorts it by size
 * and header into new, continued or foreign, so that a writer knows whether to write a header
 * first or append. The header and the path layout are shared by writers and readers, so a change
 * here makes existing recordings unreadable.
 */
#include "U_ArborescenceEnregistrement.h"

#include "platform/File.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <cstring>
#include <string_view>

int JoursDuMois(int Annee, int Mois) {
    static constexpr int jours[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Guards the table index; month 0 or 13 gives 0 days.
    if (Mois < 1 || Mois > 12) return 0;
    const bool bissextile = (Annee % 4 == 0 && Annee % 100 != 0) || Annee % 400 == 0;
    return jours[Mois - 1] + (Mois == 2 && bissextile ? 1 : 0);
}

// Each field carries into the next only when it overflows, so the early returns leave the larger
// ones alone: 31-12-2023 23:59 ends as 01-01-2024 00:00.
void MinuteSuivante(DateMinuteEnreg& Date) {
    if (++Date[MinuteMinute] <= 59) return;
    Date[MinuteMinute] = 0;
    if (++Date[HeureMinute] <= 23) return;
    Date[HeureMinute] = 0;
    // Measured against the month still in force, before it moves on: after 28-02-2024 comes the
    // 29th, after 28-02-2023 the 1st of March.
    if (++Date[JourMinute] <= JoursDuMois(Date[AnneeMinute], Date[MoisMinute])) return;
    Date[JourMinute] = 1;
    if (++Date[MoisMinute] <= 12) return;
    Date[MoisMinute] = 1;
    ++Date[AnneeMinute];
}

const char* ExtensionMinute(int32_t Codec, int32_t RoleFlux) {
    if (Codec == 0) return "mp4";
    if (Codec == 2) return RoleFlux == 3 ? "364" : "264";
    return "mjp";
}

const char* ExtensionIndex(int32_t RoleFlux) { return RoleFlux == 3 ? "nd3" : "ndx"; }

void DateMinuteDe(const plat::LocalTime& t, DateMinuteEnreg& date) {
    date[AnneeMinute] = static_cast<uint16_t>(t.year);
    date[MoisMinute] = static_cast<uint16_t>(t.month);
    date[JourMinute] = static_cast<uint16_t>(t.day);
    date[HeureMinute] = static_cast<uint16_t>(t.hour);
    date[MinuteMinute] = static_cast<uint16_t>(t.minute);
}

std::string CheminMinuteA(const char* racine, const plat::LocalTime& t, const char* extension) {
    DateMinuteEnreg date;
    DateMinuteDe(t, date);
    char chemin[TailleCheminMinute];
    CheminMinute(chemin, sizeof chemin, racine, date, extension);
    return chemin;
}

int CheminMinute(char* chemin, size_t taille, const char* racine, const DateMinuteEnreg& d, const char* extension) {
    // With two-digit fields and a four-digit year the longest result is 235 characters, well
    // inside TailleCheminMinute.
    return plat::FormatInto(chemin, taille, "%.200s/%02d-%02d-%04d/%02d/%02d-%02d-%04d-%02d-%02d.%.3s", racine,
                            d[JourMinute], d[MoisMinute], d[AnneeMinute], d[HeureMinute], d[JourMinute],
                            d[MoisMinute], d[AnneeMinute], d[HeureMinute], d[MinuteMinute], extension);
}

int DossierHeure(char* dossier, size_t taille, const char* racine, const DateMinuteEnreg& d) {
    return plat::FormatInto(dossier, taille, "%.200s/%02d-%02d-%04d/%02d", racine, d[JourMinute], d[MoisMinute],
                            d[AnneeMinute], d[HeureMinute]);
}

int CheminPhotoClip(char* chemin, size_t taille, const char* racine, const char* nomCamera,
                    const DateMinuteEnreg& d) {
    char nom[LongueurNomCameraMax + 1];
    // Cleans the name before it enters the path, so a "/" in a camera name cannot add a folder
    // level.
    NomSur(nom, sizeof nom, nomCamera, LongueurNomCameraMax);
    return plat::FormatInto(chemin, taille, "%.200s/%02d-%02d-%04d/%02d/%.20s_%02d-%02d-%04d_%02dH%02d.jpg", racine,
                            d[JourMinute], d[MoisMinute], d[AnneeMinute], d[HeureMinute], nom, d[JourMinute],
                            d[MoisMinute], d[AnneeMinute], d[HeureMinute], d[MinuteMinute]);
}

void NomSur(char* sortie, size_t taille, const char* nom, size_t longueurMax) {
    if (taille == 0) return;
    size_t n = 0;
    // A null name gives an empty text, and n + 1 keeps room for the final zero.
    for (; nom && nom[n] && n < longueurMax && n + 1 < taille; ++n) {
        const unsigned char c = static_cast<unsigned char>(nom[n]);
        // Only a leading dot is replaced, later ones stay: "../x" becomes "_._x".
        const bool interdit = c < 0x20 || c == 0x7F || c == '/' || c == '\\' || (n == 0 && c == '.');
        sortie[n] = interdit ? '_' : static_cast<char>(c);
    }
    sortie[n] = 0;
}

bool CheminAnnexe(char* sortie, size_t taille, const char* cheminMinute, const char* extension) {
    char copie[TailleCheminMinute];
    // Working on a copy lets sortie be the same buffer as cheminMinute.
    plat::FormatInto(copie, "%.300s", cheminMinute ? cheminMinute : "");
    const size_t lg = std::strlen(copie);
    // The output needs lg + 1 bytes, because the new name is exactly as long as the old one.
    if (lg <= 5 || taille <= lg) return false;
    std::memcpy(sortie, copie, lg - 3);
    // Takes exactly three bytes and no terminator, so extension must hold at least three.
    std::memcpy(sortie + lg - 3, extension, 3);
    sortie[lg] = 0;
    return true;
}

// Shifts fix the byte order whatever the processor: 0x0102 is stored as 02 01 00 00.
void EcritEntier32(uint8_t* o, uint32_t v) {
    o[0] = static_cast<uint8_t>(v);
    o[1] = static_cast<uint8_t>(v >> 8);
    o[2] = static_cast<uint8_t>(v >> 16);
    o[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t LitEntier32(const uint8_t* o) {
    // The casts come before the shifts: a byte of 0x80 or more shifted by 24 as a signed int would
    // reach the sign bit.
    return static_cast<uint32_t>(o[0]) | static_cast<uint32_t>(o[1]) << 8 | static_cast<uint32_t>(o[2]) << 16 |
           static_cast<uint32_t>(o[3]) << 24;
}

bool LitEnteteMinute(const char* chemin, EnteteMinute& entete) {
    auto f = plat::GetFileSystem().Open(chemin, plat::OpenMode::Read);
    if (!f) return false;
    uint8_t octets[TailleEnteteMinute];
    // A short read counts as a failure, and entete then keeps its former values.
    if (f->ReadAt(octets, sizeof octets, 0) != static_cast<int64_t>(sizeof octets)) return false;
    entete.NbImages = LitEntier32(octets);
    entete.DureeMs = LitEntier32(octets + 4);
    return true;
}

FichierMinute OuvreFichierMinute(const char* chemin) {
    FichierMinute m;
    m.fichier = plat::GetFileSystem().Open(chemin, plat::OpenMode::ReadWriteCreate);
    if (!m.fichier) return m;
    const int64_t taille = m.fichier->Size();
    uint8_t octets[TailleEnteteMinute];
    // The size is unknown, so the state stays Echec, its initial value, and the file is not kept
    // open.
    if (taille < 0) {
        m.fichier.reset();
        return m;
    }
    if (taille == 0) {
        // Nothing there to lose: a new minute.
        m.etat = FichierMinute::Nouveau;
        return m;
    }
    // Catches files of 1 to 7 bytes; the size test comes first, so these are not read at all.
    if (taille < TailleEnteteMinute ||
        m.fichier->ReadAt(octets, sizeof octets, 0) != static_cast<int64_t>(sizeof octets)) {
        m.fichier.reset();
        m.etat = FichierMinute::Etranger;
        return m;
    }
    m.entete.NbImages = LitEntier32(octets);
    m.entete.DureeMs = LitEntier32(octets + 4);
    // The stream bytes end at TailleEnteteMinute + Octets, which is where a continuing writer
    // appends.
    m.Octets = taille - TailleEnteteMinute;
    // Every picture takes at least one byte.
    if (static_cast<int64_t>(m.entete.NbImages) > m.Octets) {
        // For example, a 100-byte file holds 92 stream bytes, so a header counting 93 pictures
        // marks it as foreign.
        m.fichier.reset();
        m.etat = FichierMinute::Etranger;
        return m;
    }
    m.etat = FichierMinute::Continue;
    return m;
}

// A null pointer counts as success, so closing a second time does no harm.
bool FermeDurable(std::unique_ptr<plat::File>& fichier) {
    if (!fichier) return true;
    // The sync comes before the cache is dropped, since pages not yet written cannot be discarded.
    bool ok = fichier->DataSync();
    fichier->DropCache();
    // Closes even after a failed sync, so the handle is released while the result still reports
    // the failure.
    if (!fichier->Close()) ok = false;
    fichier.reset();
    return ok;
}

bool EcritMarqueur(const char* chemin, const void* octets, size_t n) {
    // With n at 0 octets is not looked at and may be null; the marker is then an empty file.
    const std::string_view donnees(n > 0 ? static_cast<const char*>(octets) : "", n);
    return plat::ReplaceFileAtomically(chemin, donnees);
}
