#include "U_ArborescenceEnregistrement.h"

#include "platform/Files.h"
#include "platform/Text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

const char* ExtensionMinute(int32_t Codec, int32_t RoleFlux) {
    if (Codec == 0) return "mp4";
    if (Codec == 2) return RoleFlux == 3 ? "364" : "264";
    return "mjp";
}

const char* ExtensionIndex(int32_t RoleFlux) { return RoleFlux == 3 ? "nd3" : "ndx"; }

int CheminMinute(char* chemin, size_t taille, const char* racine, const DateMinuteEnreg& d, const char* extension) {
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
    NomSur(nom, sizeof nom, nomCamera, LongueurNomCameraMax);
    return plat::FormatInto(chemin, taille, "%.200s/%02d-%02d-%04d/%02d/%.20s_%02d-%02d-%04d_%02dH%02d.jpg", racine,
                            d[JourMinute], d[MoisMinute], d[AnneeMinute], d[HeureMinute], nom, d[JourMinute],
                            d[MoisMinute], d[AnneeMinute], d[HeureMinute], d[MinuteMinute]);
}

void NomSur(char* sortie, size_t taille, const char* nom, size_t longueurMax) {
    if (taille == 0) return;
    size_t n = 0;
    for (; nom && nom[n] && n < longueurMax && n + 1 < taille; ++n) {
        const unsigned char c = static_cast<unsigned char>(nom[n]);
        const bool interdit = c < 0x20 || c == 0x7F || c == '/' || c == '\\' || (n == 0 && c == '.');
        sortie[n] = interdit ? '_' : static_cast<char>(c);
    }
    sortie[n] = 0;
}

bool CheminAnnexe(char* sortie, size_t taille, const char* cheminMinute, const char* extension) {
    char copie[TailleCheminMinute];
    plat::FormatInto(copie, "%.300s", cheminMinute ? cheminMinute : "");
    const size_t lg = std::strlen(copie);
    if (lg <= 5 || taille <= lg) return false;
    std::memcpy(sortie, copie, lg - 3);
    std::memcpy(sortie + lg - 3, extension, 3);
    sortie[lg] = 0;
    return true;
}

int CreeFichierMinute(const char* chemin, int mode) {
    // Created and emptied first, then opened again for the writer: the
    // descriptor the writer keeps is an ordinary shared one.
    int fd = ::open(chemin, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    ::close(fd);
    return ::open(chemin, O_RDWR | O_CLOEXEC);
}

void EcritEntier32(uint8_t* o, uint32_t v) {
    o[0] = static_cast<uint8_t>(v);
    o[1] = static_cast<uint8_t>(v >> 8);
    o[2] = static_cast<uint8_t>(v >> 16);
    o[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t LitEntier32(const uint8_t* o) {
    return static_cast<uint32_t>(o[0]) | static_cast<uint32_t>(o[1]) << 8 | static_cast<uint32_t>(o[2]) << 16 |
           static_cast<uint32_t>(o[3]) << 24;
}

bool LitEnteteMinute(const char* chemin, EnteteMinute& entete) {
    int fd = ::open(chemin, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    uint8_t octets[TailleEnteteMinute];
    const bool lu = ::pread(fd, octets, sizeof octets, 0) == static_cast<ssize_t>(sizeof octets);
    ::close(fd);
    if (!lu) return false;
    entete.NbImages = LitEntier32(octets);
    entete.DureeMs = LitEntier32(octets + 4);
    return true;
}

bool EcritMarqueur(const char* chemin, const void* octets, size_t n) {
    int fd = ::open(chemin, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = n == 0 || plat::WriteAll(fd, octets, n);
    ::close(fd);
    return ok;
}
