// The kiosk reminder of the recorder program without a desktop: its text on
// standard error at each start while the station's marker is missing, and
// the data-folder command that ends it as ticking the dialog's box does.
#include "AideProgramme.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

using testsupport::WaitUntil;

namespace {

// Starts the recorder with its standard error appended to `erreurs`, and
// waits until its start went past the reminder: the local viewer, started
// after it, was called `lancements` times in all.
void LanceJusquAuVisualisateur(aideio::EnregistreurTest& enr, const std::string& erreurs, size_t lancements) {
    enr.inst.EcritFiches();
    plat::Process* p = enr.Garde(plat::Process::Start("/bin/sh", {"-c", "exec ./Kamstor 2>>'" + erreurs + "'"}, enr.Prog()));
    ASSERT_TRUE(p);
    std::string attendu;
    for (size_t i = 0; i < lancements; ++i) attendu += "MONITORING_LOCAL\n";
    ASSERT_TRUE(WaitUntil([&] { return testsupport::Appels(enr.Prog(), "Visualisateur") == attendu; }, 30000))
        << "the start never reached the local viewer";
    // The orderly stop, so the next start is a start like any other.
    plat::SendUdpText("127.0.0.1", 8000, "STOP");
    EXPECT_TRUE(p->WaitFor(30000));
}

size_t Rappels(const std::string& texte) {
    size_t n = 0;
    for (size_t p = texte.find("Le système n'a pas été sécurisé."); p != std::string::npos;
         p = texte.find("Le système n'a pas été sécurisé.", p + 1))
        ++n;
    return n;
}

} // namespace

TEST(RappelKiosqueProgramme, ShownOnStandardErrorAtEachStartUntilTheCommandTicksItsBox) {
    ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
    aideio::EnregistreurTest enr;
    ASSERT_TRUE(enr.Pret());
    const std::string erreurs = enr.Prog() + "erreurs.txt";
    const std::string marque = enr.Donnees() + "/vuestore.sec";

    // Without the marker: the reminder at each start, in UTF-8 on a
    // terminal, and nothing of it in the journal.
    ASSERT_NO_FATAL_FAILURE(LanceJusquAuVisualisateur(enr, erreurs, 1));
    ASSERT_NO_FATAL_FAILURE(LanceJusquAuVisualisateur(enr, erreurs, 2));
    std::string texte = enr.Lu(erreurs);
    EXPECT_EQ(Rappels(texte), 2u) << texte;
    EXPECT_NE(texte.find("[vueStoreNQ7] Le système n'a pas été sécurisé.\nPour sécuriser votre système de "
                         "vidéo-surveillance\nveuillez lancer l'utilitaire \"securQN7.exe\".\n"),
              std::string::npos)
        << texte;
    EXPECT_NE(texte.find("Ne plus afficher cette fenêtre : fichesdonnees --ne-plus-afficher"), std::string::npos)
        << texte;
    EXPECT_FALSE(plat::FileExists(marque)) << "OK without the box ticked writes nothing";
    EXPECT_EQ(plat::ReadWholeFile(enr.Donnees() + "/historique.txt").value_or("").find("curis"), std::string::npos);

    // The command writes what the ticked box writes: "0", for the owner only.
    std::string sortie;
    ASSERT_EQ(testsupport::RunCommand("'" + testsupport::BinFolder() + "/fichesdonnees' --ne-plus-afficher '" +
                                          enr.Donnees() + "'",
                                      &sortie),
              0)
        << sortie;
    EXPECT_EQ(plat::ReadWholeFile(marque).value_or("?"), "0");
    struct stat st {};
    ASSERT_EQ(stat(marque.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The next start shows no reminder (and the tray icon stays: not secured).
    ASSERT_NO_FATAL_FAILURE(LanceJusquAuVisualisateur(enr, erreurs, 3));
    texte = enr.Lu(erreurs);
    EXPECT_EQ(Rappels(texte), 2u) << texte;

    // A secured station stays so: the command leaves a marker that is there.
    ASSERT_TRUE(plat::ReplaceFileAtomically(marque, "1", 0600));
    ASSERT_EQ(testsupport::RunCommand("'" + testsupport::BinFolder() + "/fichesdonnees' --ne-plus-afficher '" +
                                          enr.Donnees() + "'",
                                      &sortie),
              0)
        << sortie;
    EXPECT_EQ(plat::ReadWholeFile(marque).value_or("?"), "1");
}
