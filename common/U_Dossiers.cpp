#include "U_Dossiers.h"

#include "platform/Text.h"

#include <cstring>

char DossierProgramme[TailleDossier];
char DossierDonnees[TailleDossier];
char DossierDevices[TailleDossier];
char DossierWeb[TailleDossier];
char DossierFtp[TailleDossier];
char DossierMessages[TailleDossier];
char DossierPhotosDonnees[TailleDossier];
char DossierPlans[TailleDossier];

namespace {
void Derive() {
    plat::FormatInto(DossierDonnees, "%.180s/DONNEES", DossierProgramme);
    plat::FormatInto(DossierDevices, "%.180s/DEVICES", DossierProgramme);
    plat::FormatInto(DossierWeb, "%.180s/WEB", DossierProgramme);
    plat::FormatInto(DossierFtp, "%.180sFTP", DossierProgramme);
    plat::FormatInto(DossierMessages, "%.180s/MESSAGES", DossierDonnees);
    plat::FormatInto(DossierPhotosDonnees, "%.180s/PHOTOS", DossierDonnees);
    plat::FormatInto(DossierPlans, "%.180s/PLANS", DossierDonnees);
}
} // namespace

void FixeDossiersDepuisExecutable(const char* chemin) {
    const char* fin = std::strrchr(chemin, '/');
    size_t n = fin ? static_cast<size_t>(fin - chemin) + 1 : 0;
    if (n > TailleDossier - 1) n = TailleDossier - 1;
    std::memcpy(DossierProgramme, chemin, n);
    DossierProgramme[n] = 0;
    Derive();
}

void FixeDossierProgramme(const char* dossier) {
    size_t len = std::strlen(dossier);
    if (len > 0 && dossier[len - 1] == '/') plat::FormatInto(DossierProgramme, "%.200s", dossier);
    else plat::FormatInto(DossierProgramme, "%.199s/", dossier);
    Derive();
}

std::string NomFichierSur(std::string_view Nom) {
    std::string n;
    for (unsigned char c : Nom) n += (c < 32 || c == 127 || c == '/' || c == '\\' || c == ':') ? '_' : char(c);
    if (n.empty() || n == "." || n == "..") n = "_";
    // A leading dot would hide the file or climb with the rest of the name.
    if (n[0] == '.') n[0] = '_';
    return n;
}
