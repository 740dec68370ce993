#include "U_Fiches.h"

#include "U_Dossiers.h"
#include "platform/Files.h"
#include "platform/Text.h"


ReglagesEnregistreur ReglagesCharges;

std::string CheminDonnees(const char* nomFichier) {
    char chemin[TailleDossier + 40];
    plat::FormatInto(chemin, "%.200s/%.30s", DossierDonnees, nomFichier);
    return chemin;
}

namespace {

constexpr const char* FichiersSecrets[] = {ReglagesEnregistreur::NomFichier, FicheCamera::NomFichier,
                                           FicheUtilisateur::NomFichier,   FichePeripherique::NomFichier,
                                           ReglagesTransmission::NomFichier, "securite.ini"};

} // namespace

bool FichierAvecSecret(std::string_view nomFichier) {
    for (const char* nom : FichiersSecrets)
        if (nomFichier == nom) return true;
    return false;
}

void ProtegeFichiersSecrets() {
    for (const char* nom : FichiersSecrets) plat::RestrictToOwner(CheminDonnees(nom));
}

LecteurFiches::LecteurFiches(const std::string& chemin, size_t tailleFiche) : fichier_(chemin), taille_(tailleFiche) {}

LecteurFiches::~LecteurFiches() = default;

bool LecteurFiches::Suivante(uint8_t* fiche) {
    if (!fichier_.IsOpen()) return false;
    if (fichier_.Read(fiche, taille_) == static_cast<int64_t>(taille_)) return true;
    fichier_.Close(); // a short record ends the file
    return false;
}

size_t LitDebutFichier(const std::string& chemin, uint8_t* destination, size_t taille) {
    std::memset(destination, 0, taille);
    plat::InputFile f(chemin);
    const int64_t lus = f.Read(destination, taille);
    return lus > 0 ? static_cast<size_t>(lus) : 0;
}

namespace {
// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t JoursDepuis1970(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}
} // namespace

double DateEnJours(const plat::LocalTime& t) {
    const int64_t jours = JoursDepuis1970(t.year, t.month, t.day) - JoursDepuis1970(1899, 12, 30);
    const double ms = ((t.hour * 60.0 + t.minute) * 60.0 + t.second) * 1000.0 + t.millisecond;
    return static_cast<double>(jours) + ms / 86400000.0;
}
