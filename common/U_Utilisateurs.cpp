#include "U_Utilisateurs.h"

#include "U_Fiches.h"

#include "platform/Files.h"

#include <cstring>
#include <string>

const uint8_t TableMasque[TailleMotDePasse] = {0x5A, 0x13, 0xC7, 0x2E, 0x91, 0x64, 0xB8, 0x0F, 0x3D, 0xE2, 0x76,
                                               0xA9, 0x48, 0x1C, 0xD3, 0x85, 0x27, 0xF0, 0x6B, 0x9E, 0x31};

void (*ObservateurMigration)(int etape) = nullptr;

void MasqueMotDePasse(const void* source, void* destination) {
    const uint8_t* s = static_cast<const uint8_t*>(source);
    uint8_t* d = static_cast<uint8_t*>(destination);
    for (int i = 0; i < TailleMotDePasse; ++i) d[i] = static_cast<uint8_t>(s[i] + TableMasque[i]);
    d[TailleMotDePasse - 1] = 0;
}

void DemasqueMotDePasse(const void* source, void* destination) {
    const uint8_t* s = static_cast<const uint8_t*>(source);
    uint8_t* d = static_cast<uint8_t*>(destination);
    for (int i = 0; i < TailleMotDePasse; ++i) d[i] = static_cast<uint8_t>(s[i] - TableMasque[i]);
    d[TailleMotDePasse - 1] = 0;
}

namespace {

constexpr const char* FicheUtilisateurTemporaire = "tmp.tmp";

void Etape(int e) {
    if (ObservateurMigration) ObservateurMigration(e);
}


} // namespace

void MigreUtilisateurs() {
    const std::string chemin = CheminDonnees(FicheUtilisateur::NomFichier);
    const std::string temporaire = CheminDonnees(FicheUtilisateurTemporaire);

    // A missing users file is created empty: to the login checks an empty
    // file and a missing one mean the same.
    if (!plat::EnsureFile(chemin, 0600)) return;
    // A "tmp.tmp" left by an interrupted pass is stale: the users file is whole.
    plat::DeleteNoFollow(temporaire);

    std::string contenu = plat::ReadWholeFile(chemin).value_or(std::string());

    bool change = false;
    const size_t nbFiches = contenu.size() / FicheUtilisateur::Taille;
    for (size_t i = 0; i < nbFiches; ++i) {
        FicheUtilisateur f;
        uint8_t* p = reinterpret_cast<uint8_t*>(contenu.data()) + i * FicheUtilisateur::Taille;
        std::memcpy(f.octets, p, FicheUtilisateur::Taille);
        if (f.MotDePasseMasque() != 0) continue;
        MasqueMotDePasse(f.MotDePasseUtilisateur().data(), f.MotDePasseUtilisateur().data());
        f.MotDePasseMasque(1);
        std::memcpy(p, f.octets, FicheUtilisateur::Taille);
        change = true;
    }
    if (!change) return;

    // The bytes of a short last record are no record to any reader; they are
    // carried over unchanged rather than dropped.
    plat::ReplaceOptions options;
    options.mode = 0600;
    options.tempName = FicheUtilisateurTemporaire;
    options.onStep = [](plat::ReplaceStep pas) {
        switch (pas) {
        case plat::ReplaceStep::TempCreated: Etape(EtapeTemporaireCree); break;
        case plat::ReplaceStep::TempWritten: Etape(EtapeTemporaireEcrit); break;
        case plat::ReplaceStep::TempFlushed: Etape(EtapeTemporaireSur); break;
        case plat::ReplaceStep::Renamed: Etape(EtapeRemplace); break;
        }
    };
    plat::ReplaceFileAtomically(chemin, contenu, options);
}
