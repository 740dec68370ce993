#pragma once
// Builds the record files of a data folder record by record, each field set
// through the record's own accessors (U_Fiches.h). Test fixtures and the
// data-folder command of tools/ write their folders with it; the recorder
// itself never does.
#include "U_Fiches.h"

#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

class ConstructeurFiches {
public:
    // Appends a zeroed record to a file (the record type's own file unless
    // another is named) and returns it for filling. The reference stays
    // valid as long as the builder.
    template <class T>
    T& Ajoute(const char* nomFichier = T::NomFichier) {
        return *new (AjouteBrut(nomFichier, T::Taille)) T();
    }
    // The first record of a file, made when the file has none yet: the one
    // record of a settings file.
    template <class T>
    T& Unique(const char* nomFichier = T::NomFichier) {
        if (uint8_t* p = Premiere(nomFichier, T::Taille)) return *std::launder(reinterpret_cast<T*>(p));
        return Ajoute<T>(nomFichier);
    }

    // The same, by size, for records known only by their description.
    uint8_t* AjouteBrut(const std::string& nomFichier, size_t tailleFiche);
    uint8_t* Premiere(const std::string& nomFichier, size_t tailleFiche);

    // Raw bytes written after the whole records of a file: a short last
    // record, or the whole content of an odd file. With no bytes, makes sure
    // the file is written (empty when it has no record).
    void AjouteQueue(const std::string& nomFichier, std::string_view octets = {});
    // Cuts the written file to its first `taille` bytes: a short settings file.
    void Coupe(const std::string& nomFichier, size_t taille);

    size_t Nombre(const std::string& nomFichier) const;
    // The bytes of one file as Ecrit() writes them ("" for an unknown file).
    std::string Contenu(const std::string& nomFichier) const;
    std::vector<std::string> Fichiers() const;

    // Writes every file into the folder (created when missing), each one
    // replaced whole. The files that hold a secret (FichierAvecSecret) get
    // mode 0600, the others 0644.
    bool Ecrit(const std::string& dossier, std::string* erreur = nullptr) const;

private:
    struct Fichier {
        size_t tailleFiche = 0;
        std::vector<std::unique_ptr<uint8_t[]>> fiches;
        std::string queue;
        int64_t coupe = -1;
    };
    Fichier& Trouve(const std::string& nomFichier, size_t tailleFiche);
    std::map<std::string, Fichier> fichiers_;
};

// Sets a user's password: masked and flagged as the recorder keeps it, or
// in clear with MotDePasseMasque 0 as a configuration tool may leave it.
void FixeMotDePasseUtilisateur(FicheUtilisateur& fiche, std::string_view clair, bool masque = true);
