/*
 * Holds a folder's record files in memory, keyed by file name, and turns them into bytes only on
 * demand. Adding a record hands out a pointer into the builder's own storage, so callers may go on
 * filling it until Contenu joins the pieces. Ecrit writes what Contenu gives at that moment; later
 * changes reach the disk only through another Ecrit.
 */
#include "U_ConstructeurFiches.h"

#include "U_Utilisateurs.h"
#include "platform/Files.h"

#include <cstring>
#include <stdexcept>

ConstructeurFiches::Fichier& ConstructeurFiches::Trouve(const std::string& nomFichier, size_t tailleFiche) {
    // Creates the entry when the name is new, so even a Premiere that finds no record leaves a
    // file that Ecrit writes empty.
    Fichier& f = fichiers_[nomFichier];
    if (tailleFiche != 0) {
        // Size 0 means the caller has no record size to state; the first real size then binds the
        // file.
        if (f.tailleFiche == 0) f.tailleFiche = tailleFiche;
        else if (f.tailleFiche != tailleFiche)
            throw std::logic_error("records of two sizes in " + nomFichier);
    }
    return f;
}

uint8_t* ConstructeurFiches::AjouteBrut(const std::string& nomFichier, size_t tailleFiche) {
    Fichier& f = Trouve(nomFichier, tailleFiche);
    // Each record has its own allocation: growing the vector moves only the pointers, never the
    // records already handed out.
    f.fiches.push_back(std::make_unique<uint8_t[]>(tailleFiche)); // zeroed
    return f.fiches.back().get();
}

uint8_t* ConstructeurFiches::Premiere(const std::string& nomFichier, size_t tailleFiche) {
    Fichier& f = Trouve(nomFichier, tailleFiche);
    return f.fiches.empty() ? nullptr : f.fiches.front().get();
}

void ConstructeurFiches::AjouteQueue(const std::string& nomFichier, std::string_view octets) {
    Trouve(nomFichier, 0).queue.append(octets);
}

void ConstructeurFiches::Coupe(const std::string& nomFichier, size_t taille) {
    Trouve(nomFichier, 0).coupe = static_cast<int64_t>(taille);
}

size_t ConstructeurFiches::Nombre(const std::string& nomFichier) const {
    auto it = fichiers_.find(nomFichier);
    return it == fichiers_.end() ? 0 : it->second.fiches.size();
}

std::string ConstructeurFiches::Contenu(const std::string& nomFichier) const {
    auto it = fichiers_.find(nomFichier);
    if (it == fichiers_.end()) return {};
    const Fichier& f = it->second;
    std::string octets;
    octets.reserve(f.fiches.size() * f.tailleFiche + f.queue.size());
    for (const auto& fiche : f.fiches) octets.append(reinterpret_cast<const char*>(fiche.get()), f.tailleFiche);
    octets += f.queue;
    // The cut comes last and counts the tail: two 100-byte records, 5 tail bytes and a cut at 150
    // give 150 bytes. A larger cut adds nothing.
    if (f.coupe >= 0 && static_cast<size_t>(f.coupe) < octets.size()) octets.resize(static_cast<size_t>(f.coupe));
    return octets;
}

std::vector<std::string> ConstructeurFiches::Fichiers() const {
    std::vector<std::string> noms;
    for (const auto& [nom, f] : fichiers_) noms.push_back(nom);
    return noms;
}

bool ConstructeurFiches::Ecrit(const std::string& dossier, std::string* erreur) const {
    if (!plat::MakeTree(dossier)) {
        if (erreur) *erreur = "cannot create " + dossier;
        return false;
    }
    for (const auto& [nom, f] : fichiers_) {
        const mode_t mode = FichierAvecSecret(nom) ? 0600 : 0644;
        const std::string chemin = plat::JoinPath(dossier, nom);
        if (!plat::ReplaceFileAtomically(chemin, Contenu(nom), mode)) {
            if (erreur) *erreur = "cannot write " + chemin;
            // Files replaced before the failure stay replaced.
            return false;
        }
    }
    return true;
}

void FixeMotDePasseUtilisateur(FicheUtilisateur& fiche, std::string_view clair, bool masque) {
    uint8_t champ[TailleMotDePasse] = {};
    // Bytes past the 20th are dropped; a shorter password leaves zeros behind it.
    std::memcpy(champ, clair.data(), clair.size() < 20 ? clair.size() : 20);
    if (masque) MasqueMotDePasse(champ, champ);
    std::memcpy(fiche.MotDePasseUtilisateur().data(), champ, TailleMotDePasse);
    fiche.MotDePasseMasque(masque ? 1 : 0);
}
