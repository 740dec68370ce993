#include "U_Journal.h"

#include "U_Dossiers.h"
#include "U_Verrous.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

std::atomic<int32_t> TailleHistorique{TailleHistoriqueDefaut};

int32_t TailleHistoriqueDepuisReglage(int32_t kiloOctets) {
    if (kiloOctets > 10000) kiloOctets = 10000;
    const int64_t octets = static_cast<int64_t>(kiloOctets) * 1000;
    return octets <= 0 ? TailleHistoriqueDefaut : static_cast<int32_t>(octets);
}

void FormateHorodatage(char (&texte)[20], const plat::LocalTime& t) {
    plat::FormatInto(texte, "%02d/%02d/%04d %02d:%02d:%02d", t.day, t.month, t.year, t.hour, t.minute, t.second);
}

namespace {

constexpr int LargeurChamp = 100;
constexpr int64_t MargeCoupe = 50000;  // the trim keeps the limit less this
constexpr size_t BlocCopie = 10000;
constexpr size_t TailleExtraitGarde = 10000;

bool EstControle(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The first 100 bytes of a text, control characters turned into blanks.
void CopieChamp(char (&dst)[LargeurChamp + 1], const char* src) {
    size_t n = 0;
    if (src)
        for (; n < LargeurChamp && src[n]; ++n) dst[n] = EstControle(static_cast<unsigned char>(src[n])) ? ' ' : src[n];
    dst[n] = 0;
}


// Keeps the complete lines that begin in the last part of the journal, by
// way of "journal.tmp" renamed over it.
void CoupeJournal(const char* chemin, int64_t longueur, int64_t limite) {
    int64_t garde = limite - MargeCoupe;
    if (garde <= 0) garde = limite * 9 / 10; // a small limit must not empty the journal
    plat::InputFile src(chemin);
    if (!src.IsOpen() || !src.Seek(longueur - garde)) return;
    plat::ReplaceOptions options;
    options.tempName = "journal.tmp";
    plat::ReplaceFileAtomically(
        chemin,
        [&src](const std::function<bool(std::string_view)>& ecrit) {
            std::vector<char> bloc(BlocCopie);
            // Skip to just after the next CR and the byte that follows it (its LF).
            bool debutTrouve = false;
            bool sauterUn = false;
            for (;;) {
                const int64_t r = src.Read(bloc.data(), bloc.size());
                if (r < 0) return false;
                if (r == 0) return true;
                size_t debut = 0;
                const size_t n = static_cast<size_t>(r);
                if (!debutTrouve) {
                    if (sauterUn) {
                        debut = 1;
                        debutTrouve = true;
                    } else {
                        const void* cr = std::memchr(bloc.data(), '\r', n);
                        if (!cr) continue;
                        debut = static_cast<size_t>(static_cast<const char*>(cr) - bloc.data()) + 1;
                        if (debut < n) {
                            ++debut;
                            debutTrouve = true;
                        } else {
                            sauterUn = true;
                            continue;
                        }
                    }
                }
                if (debut < n && !ecrit(std::string_view(bloc.data() + debut, n - debut))) return false;
            }
        },
        options);
}

// Accented lower-case letters of the excerpt lose their accent.
char Replie(char c) {
    switch (static_cast<unsigned char>(c)) {
    case 0xE0:
    case 0xE2: return 'a';
    case 0xE8:
    case 0xE9:
    case 0xEA: return 'e';
    case 0xF9:
    case 0xFB: return 'u';
    case 0xF4: return 'o';
    case 0xEE: return 'i';
    default: return c;
    }
}

// Appends a text of the excerpt: at most `largeur` bytes, folded, and
// escaped so that no text can become markup of the page that shows it.
void AjouteExtrait(std::string& ligne, const char* texte, size_t largeur) {
    for (size_t i = 0; i < largeur && texte[i]; ++i) {
        char c = Replie(texte[i]);
        switch (c) {
        case '<': ligne += "&lt;"; break;
        case '>': ligne += "&gt;"; break;
        case '&': ligne += "&amp;"; break;
        case '"': ligne += "&quot;"; break;
        case '\'': ligne += "&#39;"; break;
        default: ligne += c;
        }
    }
}

void EcritExtrait(const char* date, const char* titre, const char* texte, const char* nom, const char* detail) {
    if (!plat::FolderExists(DossierWeb)) return;
    char extrait[TailleDossier + 20];
    plat::FormatInto(extrait, "%.200s/histo.txt", DossierWeb);

    std::string ligne;
    AjouteExtrait(ligne, date, 20);
    ligne += ' ';
    AjouteExtrait(ligne, titre, 100);
    ligne += ' ';
    AjouteExtrait(ligne, texte, 20);
    ligne += ' ';
    AjouteExtrait(ligne, nom, 100);
    ligne += ' ';
    AjouteExtrait(ligne, detail, 100);
    ligne += "</br>";

    // The newest line first, then the start of the previous excerpt.
    std::vector<char> ancien(TailleExtraitGarde);
    int64_t lus = 0;
    {
        plat::InputFile f(extrait);
        if (f.IsOpen()) lus = std::max<int64_t>(0, f.Read(ancien.data(), ancien.size()));
    }
    ligne.append(ancien.data(), static_cast<size_t>(lus));
    plat::ReplaceOptions options;
    options.tempName = "journal.tmp";
    plat::ReplaceFileAtomically(extrait, ligne, options);
}

} // namespace

bool EcritHistorique(const char* Titre, char Origine, const char* Texte, uint8_t Type, const char* Nom,
                     const char* Detail) {
    PriseVerrou verrou(VerrouilleJournal, DeverrouilleJournal);

    char date[20];
    FormateHorodatage(date, plat::GetClock().Now());
    char titre[LargeurChamp + 1], texte[LargeurChamp + 1], nom[LargeurChamp + 1], detail[LargeurChamp + 1];
    CopieChamp(titre, Titre);
    CopieChamp(texte, Texte);
    CopieChamp(nom, Nom);
    CopieChamp(detail, Detail);
    const char origine = EstControle(static_cast<unsigned char>(Origine)) ? ' ' : Origine;
    const char* genre = Type == 1 ? "C" : Type == 2 ? "P" : "";

    char chemin[TailleDossier + 20];
    plat::FormatInto(chemin, "%.200s/historique.txt", DossierDonnees);
    char ligne[512];
    const int n = plat::FormatInto(ligne, "%s\t%s\t%c\t%s\t%s\t%s\t%s\t\r\n", date, titre, origine, texte, genre, nom,
                                   detail);

    // One write on a file opened for appending: whole records never mix,
    // even with a writer that could not take the lock.
    int64_t taille = -1;
    const bool ecrit = plat::AppendToFile(chemin, std::string_view(ligne, static_cast<size_t>(n)), &taille);
    if (!ecrit && taille < 0) return false;
    if (!verrou.Tenu()) return ecrit;

    int64_t limite = TailleHistorique.load();
    if (limite <= 0) limite = TailleHistoriqueDefaut;
    if (taille > limite) CoupeJournal(chemin, taille, limite);
    EcritExtrait(date, titre, texte, nom, detail);
    return ecrit;
}
