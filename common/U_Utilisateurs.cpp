#include "U_Utilisateurs.h"

#include "U_Fiches.h"

#include "platform/Files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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

void Etape(int e) {
    if (ObservateurMigration) ObservateurMigration(e);
}


// Flushes the folder so that a rename in it survives a power cut.
void SynchroniseDossier(const char* dossier) {
    int fd = open(dossier, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

} // namespace

void MigreUtilisateurs() {
    const std::string chemin = CheminDonnees(FicheUtilisateur::NomFichier);
    const std::string temporaire = CheminDonnees("tmp.tmp");

    // A missing users file is created empty: to the login checks an empty
    // file and a missing one mean the same.
    int fd = open(chemin.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    fchmod(fd, 0600);
    // A "tmp.tmp" left by an interrupted pass is stale: the users file is whole.
    unlink(temporaire.c_str());

    std::string contenu;
    uint8_t bloc[65536];
    for (;;) {
        ssize_t r = read(fd, bloc, sizeof bloc);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        contenu.append(reinterpret_cast<const char*>(bloc), static_cast<size_t>(r));
    }
    close(fd);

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
    int tmp = open(temporaire.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (tmp < 0) return;
    fchmod(tmp, 0600);
    Etape(EtapeTemporaireCree);
    bool ok = plat::WriteAll(tmp, reinterpret_cast<const uint8_t*>(contenu.data()), contenu.size());
    Etape(EtapeTemporaireEcrit);
    if (ok) ok = fsync(tmp) == 0;
    if (close(tmp) != 0) ok = false;
    if (!ok) {
        unlink(temporaire.c_str());
        return;
    }
    Etape(EtapeTemporaireSur);
    if (rename(temporaire.c_str(), chemin.c_str()) != 0) {
        unlink(temporaire.c_str());
        return;
    }
    std::string dossier = chemin.substr(0, chemin.find_last_of('/'));
    SynchroniseDossier(dossier.c_str());
    Etape(EtapeRemplace);
}
