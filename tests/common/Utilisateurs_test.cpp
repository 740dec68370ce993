// Password masking and the start-up pass that masks clear passwords of the
// users file.
#include "ConstructeurFiches.h"
#include "common/U_Utilisateurs.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>

namespace {

std::string CheminUtilisateurs() { return CheminDonnees("utilisateurs_v1.dat"); }

// Empty optional when the file can't be read, which keeps a missing users file distinct from an
// empty one.
std::optional<std::string> Contenu() { return plat::ReadWholeFile(CheminUtilisateurs()); }

// If stat fails the structure stays all zero, so a missing file shows mode 0 and inode 0. The word
// struct is required because the function stat hides the type of the same name.
struct stat Etat(const std::string& chemin) {
    struct stat st {};
    stat(chemin.c_str(), &st);
    return st;
}

} // namespace

TEST(Masquage, AllerRetour) {
    // A fixed seed gives the same 200 inputs on each run, so a failure can be reproduced.
    std::mt19937 alea(7);
    for (int essai = 0; essai < 200; ++essai) {
        uint8_t clair[21], masque[21], retour[21];
        for (uint8_t& b : clair) b = static_cast<uint8_t>(alea());
        MasqueMotDePasse(clair, masque);
        EXPECT_EQ(masque[20], 0);
        DemasqueMotDePasse(masque, retour);
        // Only 20 bytes make the round trip. The 21st is random on input and comes back as 0, so
        // it is left out of this comparison.
        EXPECT_EQ(0, std::memcmp(clair, retour, 20));
        EXPECT_EQ(retour[20], 0);
    }
}

TEST(Masquage, MotsDePasseCourtLongEtSurPlace) {
    // The lengths go from empty to 20, the longest password that still leaves the last byte of the
    // field for the terminator.
    for (std::string mdp : {std::string(""), std::string("a"), std::string("secret"), std::string(20, 'Z')}) {
        char champ[21] = {};
        std::memcpy(champ, mdp.data(), mdp.size());
        MasqueMotDePasse(champ, champ); // same area
        // With an empty password memcmp would compare zero bytes and return 0, and the check would
        // fail for no reason.
        if (!mdp.empty()) {
            EXPECT_NE(0, std::memcmp(champ, mdp.data(), mdp.size())) << "stored in clear: " << mdp;
        }
        EXPECT_EQ(champ[20], 0);
        DemasqueMotDePasse(champ, champ);
        EXPECT_EQ(std::string(champ), mdp);
    }
    // The bytes behind a short password are masked too, so two fields that
    // differ only there stay different once masked.
    uint8_t a[21] = {'x', 0, 0}, b[21] = {'x', 0, 9}, ma[21], mb[21];
    MasqueMotDePasse(a, ma);
    MasqueMotDePasse(b, mb);
    EXPECT_NE(0, std::memcmp(ma, mb, 21));
}

TEST(Migration, FichierManquantCreeVide) {
    testsupport::InstallationTest inst;
    MigreUtilisateurs();
    // Comparing the optional itself checks two things at once: the file now exists, and it is
    // empty.
    ASSERT_EQ(Contenu(), std::string());
    EXPECT_EQ(Etat(CheminUtilisateurs()).st_mode & 0777, 0600u);
}

TEST(Migration, ToutMasqueResteIntact) {
    testsupport::InstallationTest inst;
    testsupport::AjouteUtilisateur(inst.fiches, "a", "un");
    testsupport::AjouteUtilisateur(inst.fiches, "b", "deux");
    inst.EcritFiches();
    // A temporary file left by an earlier pass: it must go even when there is no password to mask.
    ASSERT_TRUE(plat::ReplaceFileAtomically(CheminDonnees("tmp.tmp"), "vieux"));
    const std::string avant = *Contenu();
    const struct stat st = Etat(CheminUtilisateurs());

    MigreUtilisateurs();
    EXPECT_EQ(Contenu(), avant);
    const struct stat apres = Etat(CheminUtilisateurs());
    // Replacing the file by a temporary one would change its inode, and writing it in place would
    // change its time. Equal contents alone would show neither.
    EXPECT_EQ(apres.st_ino, st.st_ino) << "the file must not be rewritten";
    EXPECT_EQ(apres.st_mtim.tv_nsec, st.st_mtim.tv_nsec);
    EXPECT_FALSE(plat::FileExists(CheminDonnees("tmp.tmp")));
}

// Three records, the second in clear: only the second changes; it stays
// readable by the login check; a second pass changes nothing.
TEST(Migration, SeuleLaFicheEnClairChangeEtUneSeuleFois) {
    testsupport::InstallationTest inst;
    testsupport::AjouteUtilisateur(inst.fiches, "premier", "alpha");
    testsupport::AjouteUtilisateur(inst.fiches, "second", "motdepasse", false);
    testsupport::AjouteUtilisateur(inst.fiches, "troisieme", "gamma");
    // These 12 bytes are too few for a record. They must not be counted as a fourth user, and must
    // not be lost when the file is rewritten.
    inst.fiches.AjouteQueue(FicheUtilisateur::NomFichier, "queue courte");
    inst.EcritFiches();
    // Starts with wider rights, so that the 0600 found afterwards comes from the migration.
    chmod(CheminUtilisateurs().c_str(), 0644);
    const std::string avant = *Contenu();

    MigreUtilisateurs();
    const std::string apres = *Contenu();
    ASSERT_EQ(apres.size(), avant.size());
    // Record k starts at k * T, so the second one, the only one allowed to change, covers the
    // bytes from T up to 2 * T.
    const size_t T = FicheUtilisateur::Taille;
    EXPECT_EQ(apres.substr(0, T), avant.substr(0, T));
    EXPECT_EQ(apres.substr(2 * T), avant.substr(2 * T)) << "third record and the short tail unchanged";
    EXPECT_EQ(Etat(CheminUtilisateurs()).st_mode & 0777, 0600u);

    auto fiches = LitFiches<FicheUtilisateur>();
    ASSERT_EQ(fiches.size(), 3u);
    EXPECT_EQ(fiches[1].MotDePasseMasque(), 1);
    EXPECT_EQ(fiches[1].NomUtilisateur(), "second");
    char clair[21];
    DemasqueMotDePasse(fiches[1].MotDePasseUtilisateur().data(), clair);
    EXPECT_STREQ(clair, "motdepasse");
    // Every byte of the record but the password field and its flag is kept.
    std::string attendu = avant.substr(T, T);
    // The expected record is the old one with just two changes: the 21 password bytes at offset 39
    // and the flag at 2877. The masked bytes are copied from the result, their value having been
    // checked by unmasking them above.
    std::memcpy(attendu.data() + 39, fiches[1].MotDePasseUtilisateur().data(), 21);
    attendu[2877] = 1;
    EXPECT_EQ(apres.substr(T, T), attendu);

    const ino_t inode = Etat(CheminUtilisateurs()).st_ino;
    MigreUtilisateurs();
    EXPECT_EQ(Contenu(), apres) << "a masked password is never masked twice";
    EXPECT_EQ(Etat(CheminUtilisateurs()).st_ino, inode);
    EXPECT_FALSE(plat::FileExists(CheminDonnees("tmp.tmp")));
}

// The pass dies between two of its steps (a crash or a power cut): the users
// file is still there, whole, old or new; the next start finishes the job.
TEST(Migration, ArretBrutalEntreDeuxEtapes) {
    for (int etape : {EtapeTemporaireCree, EtapeTemporaireEcrit, EtapeTemporaireSur, EtapeRemplace}) {
        SCOPED_TRACE(etape);
        testsupport::InstallationTest inst;
        testsupport::AjouteUtilisateur(inst.fiches, "admin", "clair", false);
        testsupport::AjouteUtilisateur(inst.fiches, "autre", "masque");
        inst.EcritFiches();
        const std::string ancien = *Contenu();

        static int etapeFatale;
        // Assigned apart from the declaration because a static is initialised once only, and each
        // turn needs its own step. Being static, it can be read by the lambda without a capture.
        etapeFatale = etape;
        // The stop takes place in a child process, so the test itself survives to examine the
        // files left behind.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ObservateurMigration = [](int e) {
                // _exit ends the child at once without running destructors, so inst isn't
                // destroyed in the child while the parent still uses the folder.
                if (e == etapeFatale) _exit(42);
            };
            MigreUtilisateurs();
            // Reached only if the chosen step was never announced; the parent then sees 0 instead
            // of 42 and the test fails.
            _exit(0);
        }
        int statut = 0;
        ASSERT_EQ(waitpid(pid, &statut, 0), pid);
        ASSERT_TRUE(WIFEXITED(statut));
        EXPECT_EQ(WEXITSTATUS(statut), 42);

        auto apresArret = Contenu();
        ASSERT_TRUE(apresArret.has_value()) << "users file missing after the stop";
        ASSERT_EQ(apresArret->size(), ancien.size());
        const bool nouveau = *apresArret != ancien;
        // The three steps before the replacement must leave the old contents, and only
        // EtapeRemplace the new ones.
        EXPECT_EQ(nouveau, etape == EtapeRemplace);

        // The observer was set in the child's memory only, so this pass runs to its end in the
        // parent, starting from whatever the stopped one left.
        MigreUtilisateurs();
        auto fiches = LitFiches<FicheUtilisateur>();
        ASSERT_EQ(fiches.size(), 2u);
        EXPECT_EQ(fiches[0].MotDePasseMasque(), 1);
        char clair[21];
        DemasqueMotDePasse(fiches[0].MotDePasseUtilisateur().data(), clair);
        EXPECT_STREQ(clair, "clair");
        EXPECT_FALSE(plat::FileExists(CheminDonnees("tmp.tmp")));
    }
}
