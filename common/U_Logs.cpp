/*
 * Appends lines to log files, nearly always behind a timestamp, and keeps each file bounded. The
 * public writers build the path and the line, then append; when the size reported by that append
 * exceeds a limit, the tail of the log is copied to a temporary file that replaces it. Three
 * writers first test their own flag and return at once while it is 0. Of these, the named and
 * recorder logs also hold the journal lock across append and rotation; the other writers take no
 * lock here.
 */
#include "U_Logs.h"

#include "U_Dossiers.h"
#include "U_Journal.h"
#include "U_Verrous.h"
#include "platform/Text.h"

#include "platform/Files.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

std::atomic<uint8_t> LogNomActif{0};
std::atomic<uint8_t> LogEnregistreurActif{0};
std::atomic<uint8_t> LogCaisseActif{0};

namespace {

constexpr size_t BlocRotation = 100000;
// Size past which a thread log keeps only its last part, and that part.
constexpr int64_t LimiteLogTournant = 1500000;
constexpr int64_t GardeLogTournant = 1000000;


// Keeps exactly the last `garde` bytes of a log, by way of its temporary
// file renamed over it.
void Tourne(const char* chemin, const char* temporaire, int64_t longueur, int64_t garde) {
    // A log of 1500100 bytes with 1000000 to keep is read from offset 500100, so the first line
    // kept may be cut in its middle. If the open or seek fails, the log stays as it is and the
    // next append over the limit tries again.
    plat::InputFile src(chemin);
    if (!src.IsOpen() || !src.Seek(longueur - garde)) return;
    plat::ReplaceOptions options;
    const char* nom = std::strrchr(temporaire, '/');
    // The option takes a bare name: "/data/caisse.tmp" gives "caisse.tmp".
    options.tempName = nom ? nom + 1 : temporaire;
    plat::ReplaceFileAtomically(
        chemin,
        [&](const std::function<bool(std::string_view)>& ecrit) {
            std::vector<char> bloc(BlocRotation);
            int64_t copies = 0;
            while (copies < garde) {
                const size_t voulu = static_cast<size_t>(std::min<int64_t>(garde - copies, BlocRotation));
                const int64_t r = src.Read(bloc.data(), voulu);
                if (r < 0) return false;
                // A file shorter than expected ends the copy normally, whereas a read error makes
                // the callback return false.
                if (r == 0) break;
                if (!ecrit(std::string_view(bloc.data(), static_cast<size_t>(r)))) return false;
                copies += r;
            }
            return true;
        },
        options);
}

// False when the line could not be appended.
bool Ajoute(const char* chemin, const char* temporaire, const std::string& ligne, int64_t limite, int64_t garde) {
    // Starting at -1 means an append that reports no size never triggers a rotation.
    int64_t taille = -1;
    const bool ecrite = plat::AppendToFile(chemin, ligne, &taille);
    if (taille > limite) Tourne(chemin, temporaire, taille, garde);
    return ecrite;
}

std::string LigneDatee(const char* texte) {
    char date[20];
    FormateHorodatage(date, plat::GetClock().Now());
    std::string ligne = date;
    ligne += ' ';
    if (texte) ligne += texte;
    ligne += "\r\n";
    return ligne;
}

// The first 20 characters of a name, reduced to a plain file name of the
// program folder.
std::string NomSur(const char* nom) {
    // Reads at most 20 characters, so a longer name needs no terminator within them; null gives an
    // empty name.
    std::string s(nom ? nom : "", nom ? strnlen(nom, 20) : 0);
    for (char& c : s) {
        // Compared unsigned, so accented bytes above 0x7F are kept instead of passing for control
        // characters.
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) c = '_';
    }
    // With separators already replaced, "../cam" ends as "_._cam".
    if (!s.empty() && s[0] == '.') s[0] = '_';
    return s;
}

} // namespace

bool AjouteLogTournant(const char* chemin, const char* temporaire, const std::string& ligne) {
    return Ajoute(chemin, temporaire, ligne, LimiteLogTournant, GardeLogTournant);
}

void AjouteLogTournant(plat::AppendFile& fichier, const char* chemin, const char* temporaire, const std::string& ligne) {
    int64_t taille = -1;
    fichier.Append(chemin, ligne, &taille);
    if (taille <= LimiteLogTournant) return;
    Tourne(chemin, temporaire, taille, GardeLogTournant);
    // The path now names a new file, so the handle must not stay open on the replaced one.
    fichier.Close();
}

void EcritLogNom(const char* texte, const char* nom) {
    if (!LogNomActif) return;
    PriseVerrou verrou(VerrouilleJournal, DeverrouilleJournal);
    // Without the lock the line is dropped.
    if (!verrou.Tenu()) return;
    const std::string base = NomSur(nom);
    char chemin[TailleDossier + 32], temporaire[TailleDossier + 32];
    // The name follows the folder directly, so DossierProgramme must end with its separator;
    // DossierDonnees, below, gets a "/" added.
    plat::FormatInto(chemin, "%.200s%s.log", DossierProgramme, base.c_str());
    plat::FormatInto(temporaire, "%.200s%s.tmp", DossierProgramme, base.c_str());
    Ajoute(chemin, temporaire, LigneDatee(texte), 15000000, 10000000);
}

void EcritLogEnregistreur(const char* texte) {
    if (!LogEnregistreurActif) return;
    PriseVerrou verrou(VerrouilleJournal, DeverrouilleJournal);
    if (!verrou.Tenu()) return;
    char chemin[TailleDossier + 16], temporaire[TailleDossier + 16];
    plat::FormatInto(chemin, "%.200svuestore.log", DossierProgramme);
    plat::FormatInto(temporaire, "%.200svuestore.tmp", DossierProgramme);
    Ajoute(chemin, temporaire, LigneDatee(texte), 1500000, 1000000);
}

bool EcritLogTournant(const char* chemin, const char* temporaire, const char* texte) {
    return AjouteLogTournant(chemin, temporaire, LigneDatee(texte));
}

void EcritLogTournant(plat::AppendFile& fichier, const char* chemin, const char* temporaire, const char* texte) {
    AjouteLogTournant(fichier, chemin, temporaire, LigneDatee(texte));
}

void EcritLogCaisse(const char* donnees, int32_t longueur, int32_t indice) {
    if (!LogCaisseActif) return;
    char date[20];
    FormateHorodatage(date, plat::GetClock().Now());
    char entete[140];
    plat::FormatInto(entete, "%d: %.100s ", indice, date);
    // The whole line goes out in one append, so two links never mix lines.
    std::string ligne = entete;
    // Appended by length, so zero bytes inside the data are kept.
    if (donnees && longueur > 0) ligne.append(donnees, static_cast<size_t>(longueur));
    ligne += "\r\n";
    char chemin[TailleDossier + 16], temporaire[TailleDossier + 16];
    plat::FormatInto(chemin, "%.200s/caisse.log", DossierDonnees);
    plat::FormatInto(temporaire, "%.200s/caisse.tmp", DossierDonnees);
    Ajoute(chemin, temporaire, ligne, 1500000, 1000000);
}

// No flag guards this one; index 3 writes to AVI3.log.
void EcritLogAvi(const char* texte, int32_t indice) {
    char chemin[TailleDossier + 32], temporaire[TailleDossier + 32];
    plat::FormatInto(chemin, "%.200sAVI%d.log", DossierProgramme, indice);
    plat::FormatInto(temporaire, "%.200sAVI%d.tmp", DossierProgramme, indice);
    Ajoute(chemin, temporaire, LigneDatee(texte), 1500000, 1000000);
}
