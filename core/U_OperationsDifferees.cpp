/*
 * Replays a text queue of folder renames and removals against the list of recording folders.
 * ExecuteOperationsDifferees builds that list once from the camera records, then cuts each line
 * into fields and hands them to Renomme or Supprime, which check the paths before touching the
 * disk and journal what they refuse. Folders are matched as plain strings, so both sides of a
 * comparison lose their trailing separators first.
 */
#include "U_OperationsDifferees.h"

#include "U_Dossiers.h"
#include "U_Fiches.h"
#include "U_Journal.h"
#include "platform/Files.h"
#include "platform/Text.h"


#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// A lone "/" is kept: "/rec/a//" gives "/rec/a", and "/" stays "/".
std::string SansSeparateurFinal(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// Expects a path already without its trailing separator: "/rec/a" gives "/rec", "/rec" gives "/",
// and a name with no slash gives an empty string.
std::string Parent(const std::string& p) {
    const size_t i = p.rfind('/');
    if (i == std::string::npos) return "";
    return i == 0 ? "/" : p.substr(0, i);
}

bool Contient(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

void Refuse(const char* operation, const std::string& chemin) {
    char detail[120];
    // Both operation names are 9 characters long, so at most 9 + 1 + 100 characters and the
    // terminator go into detail.
    plat::FormatInto(detail, "%.9s %.100s", operation, chemin.c_str());
    EcritHistorique("Opération refusée"_cp, 'E', "", 0, "filemanager.txt", detail);
}

bool EstDossierReel(const std::string& p) { return plat::IsRealFolder(p); }

// Entries of a folder, "." and ".." left out, names cut to 20 characters.
std::vector<std::string> Entrees(const std::string& dossier) {
    std::vector<std::string> noms = plat::FolderEntries(dossier);
    for (std::string& n : noms)
        if (n.size() > 20) n.resize(20);
    return noms;
}

// Empties a recording tree of the shape folder/day/hour/files. What does not
// have that shape stays, with the folders that hold it; links are never
// followed.
void SupprimeArborescence(const std::string& dossier) {
    for (const std::string& e1 : Entrees(dossier)) {
        const std::string jour = dossier + "/" + e1;
        if (!EstDossierReel(jour)) continue;
        for (const std::string& e2 : Entrees(jour)) {
            const std::string heure = jour + "/" + e2;
            if (!EstDossierReel(heure)) continue;
            for (const std::string& f : Entrees(heure)) {
                const std::string fichier = heure + "/" + f;
                if (plat::IsNotFolderNoFollow(fichier)) plat::DeleteNoFollow(fichier);
            }
            // The work goes from the bottom up: an hour folder has to lose its files before it can
            // go, and a day folder its hours.
            plat::RemoveEmptyFolder(heure);
        }
        plat::RemoveEmptyFolder(jour);
    }
    plat::RemoveEmptyFolder(dossier);
}

void Renomme(const std::string& source, const std::string& cible, const std::vector<std::string>& dossiers) {
    const std::string s = SansSeparateurFinal(source), c = SansSeparateurFinal(cible);
    // The records must already name the target and no longer the source. With /rec/b recorded and
    // /rec/a not, /rec/a -> /rec/b passes; /rec/a -> /other/b fails on the parent even if /other/b
    // is recorded.
    bool accepte = CheminAcceptable(s) && CheminAcceptable(c) && Contient(dossiers, c) && !Contient(dossiers, s) &&
                   Parent(s) == Parent(c);
    if (!accepte) {
        Refuse("RenameDir", s + " -> " + c);
        return;
    }
    std::rename(s.c_str(), c.c_str()); // a failure is left as it is
}

void Supprime(const std::string& dossier, const std::vector<std::string>& dossiers) {
    const std::string d = SansSeparateurFinal(dossier);
    if (!CheminAcceptable(d) || !Contient(dossiers, d) || !EstDossierReel(d)) {
        Refuse("RemoveDir", d);
        return;
    }
    SupprimeArborescence(d);
}

} // namespace

bool CheminAcceptable(const std::string& p) {
    if (p.empty() || p[0] != '/') return false;
    size_t debut = 0;
    while (debut <= p.size()) {
        size_t fin = p.find('/', debut);
        if (fin == std::string::npos) fin = p.size();
        // Whole names between slashes are compared, so "/a/../b" is refused while "/a..b" is
        // accepted.
        if (p.compare(debut, fin - debut, "..") == 0 && fin - debut == 2) return false;
        debut = fin + 1;
    }
    return true;
}

std::vector<std::string> DossiersEnregistrement() {
    std::vector<std::string> dossiers;
    LecteurFiches lecteur(CheminDonnees(FicheCamera::NomFichier), FicheCamera::Taille);
    auto f = std::make_unique<FicheCamera>();
    while (lecteur.Suivante(f->octets)) {
        for (std::string_view d : {f->DossierCamera(), f->DossierSecours()}) {
            if (d.empty()) continue;
            const std::string p = SansSeparateurFinal(std::string(d));
            // A record naming "/" is left out, or a removal of the root would match the list.
            // Duplicates stay, since Contient only asks whether a path is present.
            if (CheminAcceptable(p) && p != "/") dossiers.push_back(p);
        }
    }
    return dossiers;
}

void ExecuteOperationsDifferees() {
    char chemin[TailleDossier + 32];
    plat::FormatInto(chemin, "%.200s/filemanager.txt", DossierDonnees);
    FILE* f = std::fopen(chemin, "r");
    if (!f) return;
    const std::vector<std::string> dossiers = DossiersEnregistrement();
    char ligne[800];
    while (std::fgets(ligne, sizeof ligne, f)) {
        // The last field runs to the end of the line, so a leftover CR or LF would become part of
        // the path and keep it from matching its recorded folder.
        size_t lg = std::strlen(ligne);
        while (lg > 0 && (ligne[lg - 1] == '\n' || ligne[lg - 1] == '\r')) ligne[--lg] = 0;
        if (std::strstr(ligne, "RenameDir")) {
            const char* tab1 = std::strchr(ligne, '\t');
            const char* tab2 = tab1 ? std::strchr(tab1 + 1, '\t') : nullptr;
            if (!tab2) continue;
            const std::string source(tab1 + 1, std::min<size_t>(static_cast<size_t>(tab2 - tab1 - 1), 300));
            const std::string cible(tab2 + 1, std::min<size_t>(std::strlen(tab2 + 1), 300));
            if (source.empty() || cible.empty()) continue;
            Renomme(source, cible, dossiers);
        } else if (std::strstr(ligne, "RemoveDir")) {
            const char* tab = std::strchr(ligne, '\t');
            if (!tab || !tab[1]) continue;
            Supprime(std::string(tab + 1, std::min<size_t>(std::strlen(tab + 1), 200)), dossiers);
        }
    }
    std::fclose(f);
    // Deleted whatever became of each line, so a refused or failed operation is not tried again at
    // the next start.
    plat::DeleteNoFollow(chemin);
}
