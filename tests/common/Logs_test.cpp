// Text logs: switches, line format, file names, rotation and the lock rule.
#include "ConstructeurFiches.h"
#include "FakeClock.h"
#include "common/U_Logs.h"
#include "common/U_Verrous.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <set>
#include <string>

namespace {

// Each test gets its own installation folder and a stopped clock, so expected lines can be written
// out in full. The switches and the lock set live outside the fixture: a test that changes them
// must put them back.
class Logs : public ::testing::Test {
protected:
    // The three switches are globals. One left on would carry over to the next test in the same
    // process, and InterrupteursEteints, which sets none itself, would then see files appear.
    void TearDown() override {
        LogNomActif = 0;
        LogEnregistreurActif = 0;
        LogCaisseActif = 0;
    }
    // A missing file reads as "<absent>", so it can't be mistaken for an empty log.
    std::string Lit(const std::string& chemin) const { return plat::ReadWholeFile(chemin).value_or("<absent>"); }
    // Gives the names only, "." and ".." included, so a comparison shows files created or removed
    // but not a file that grew. A folder that can't be opened gives an empty set.
    std::set<std::string> Fichiers(const std::string& dossier) const {
        std::set<std::string> noms;
        if (DIR* d = opendir(dossier.c_str())) {
            while (dirent* e = readdir(d)) noms.insert(e->d_name);
            closedir(d);
        }
        return noms;
    }

    testsupport::InstallationTest inst{false};
    // Time stands still here, which is why each expected line carries "01/01/2020 09:00:00".
    testsupport::FakeClock horloge{plat::LocalTime{2020, 1, 1, 9, 0, 0, 0, 3}};
};

} // namespace

TEST_F(Logs, InterrupteursEteints) {
    const auto avant = Fichiers(inst.Programme());
    EcritLogNom("texte", "camera");
    EcritLogEnregistreur("texte");
    EcritLogCaisse("trame", 5, 1);
    EXPECT_EQ(Fichiers(inst.Programme()), avant);
    EXPECT_FALSE(plat::FileExists(inst.Donnees() + "/caisse.log"));
}

TEST_F(Logs, JournalEnregistreur) {
    LogEnregistreurActif = 1;
    EcritLogEnregistreur("Test");
    const std::string suite = "Suite\t" + std::string(400, 'x'); // passes whole, as it is
    EcritLogEnregistreur(suite.c_str());
    EXPECT_EQ(Lit(inst.Programme() + "vuestore.log"),
              "01/01/2020 09:00:00 Test\r\n01/01/2020 09:00:00 " + suite + "\r\n");
}

TEST_F(Logs, LogParNom) {
    LogNomActif = 1;
    // Of these 30 characters the file name keeps the first 20, "a" to "t".
    const std::string long30 = "abcdefghijklmnopqrstuvwxyz0123";
    const std::string texte(500, 't'); // the text is not cut
    EcritLogNom(texte.c_str(), long30.c_str());
    EXPECT_EQ(Lit(inst.Programme() + "abcdefghijklmnopqrst.log"), "01/01/2020 09:00:00 " + texte + "\r\n");

    // Names come from camera records: they never reach outside the folder.
    const std::pair<const char*, const char*> noms[] = {
        {"../../etc/x", "_._.._etc_x.log"}, {"a/b\\c", "a_b_c.log"}, {".cache", "_cache.log"}, {"ca\nm", "ca_m.log"}};
    // Slashes, backslashes, line feeds and a leading dot each become '_', while later dots stay:
    // in "../../etc/x" the first dot and the three slashes change, giving "_._.._etc_x".
    for (auto [nom, fichier] : noms) {
        EcritLogNom("x", nom);
        EXPECT_TRUE(plat::FileExists(inst.Programme() + fichier)) << nom;
    }
}

// Above its limit a log keeps exactly its last bytes, cut anywhere.
TEST_F(Logs, RotationLogParNom) {
    LogNomActif = 1;
    const std::string ligne = "01/01/2020 09:00:00 fin\r\n";
    // The new line is 25 bytes long, so adding it brings the file to 15,000,001 bytes and sets off
    // the rotation.
    std::string ancien(15000001 - ligne.size(), '\0');
    // A pattern that repeats every 23 bytes makes a cut at a slightly wrong place visible; a
    // constant filler would hide it.
    for (size_t i = 0; i < ancien.size(); ++i) ancien[i] = static_cast<char>('a' + i % 23);
    const std::string chemin = inst.Programme() + "cam.log";
    ASSERT_TRUE(plat::ReplaceFileAtomically(chemin, ancien));
    EcritLogNom("fin", "cam");
    const std::string tout = ancien + ligne;
    const std::string log = Lit(chemin);
    ASSERT_EQ(log.size(), 10000000u);
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of text.
    EXPECT_TRUE(log == tout.substr(tout.size() - 10000000));
    EXPECT_FALSE(plat::FileExists(inst.Programme() + "cam.tmp"));
}

TEST_F(Logs, RotationJournalEnregistreurAuDessusDe1500000) {
    LogEnregistreurActif = 1;
    const std::string chemin = inst.Programme() + "vuestore.log";
    const std::string ligne = "01/01/2020 09:00:00 x\r\n";
    // Each line is 23 bytes: the first write ends at exactly 1,500,000 and is left alone, the
    // second reaches 1,500,023 and the file is cut to 1,000,000.
    ASSERT_TRUE(plat::ReplaceFileAtomically(chemin, std::string(1500000 - ligne.size(), 'a')));
    EcritLogEnregistreur("x");
    EXPECT_EQ(plat::FileSize(chemin), 1500000) << "at the limit: no rotation";
    EcritLogEnregistreur("x");
    const std::string log = Lit(chemin);
    ASSERT_EQ(log.size(), 1000000u);
    // The cut takes bytes from the front, so both new lines must survive whole at the end.
    EXPECT_EQ(log.substr(log.size() - 2 * ligne.size()), ligne + ligne);
}

TEST_F(Logs, LogCaisse) {
    LogCaisseActif = 1;
    // The zero byte and the line end inside the frame check that the length given decides what is
    // written, not the first NUL.
    const char trame[12] = {'A', 'B', 0, 'C', '\r', '\n', 1, 2, 3, 'x', 'y', 'z'};
    EcritLogCaisse(trame, 12, 3);
    EXPECT_EQ(Lit(inst.Donnees() + "/caisse.log"),
              std::string("3: 01/01/2020 09:00:00 ") + std::string(trame, 12) + "\r\n");
    // No lock is needed: with the lock set closed the line is still written.
    FermeVerrous();
    EcritLogCaisse("Z", 1, -1);
    // The lock set is recreated before the check, so a failure there doesn't leave later tests
    // without locks.
    CreeVerrous();
    // The first line takes 37 bytes: 3 for "3: ", 20 for the date and its space, 12 for the frame
    // and 2 for the line end.
    EXPECT_EQ(Lit(inst.Donnees() + "/caisse.log").substr(37), "-1: 01/01/2020 09:00:00 Z\r\n");
}

// Both switches are on, so only the closed lock set can explain the missing files. Unlike the
// caisse log, these two logs give up the line when they can't take their lock.
TEST_F(Logs, VerrouNonObtenuLigneAbandonnee) {
    LogNomActif = 1;
    LogEnregistreurActif = 1;
    FermeVerrous();
    EcritLogNom("x", "cam");
    EcritLogEnregistreur("x");
    CreeVerrous();
    EXPECT_FALSE(plat::FileExists(inst.Programme() + "cam.log"));
    EXPECT_FALSE(plat::FileExists(inst.Programme() + "vuestore.log"));
}

// A thread log kept open: the rotation keeps the last 1,000,000 bytes, and
// the lines after it, of this writer or of another one sharing the file,
// go to the rotated file.
TEST_F(Logs, RotationLogGardeOuvert) {
    const std::string chemin = inst.Programme() + "io.log";
    const std::string temporaire = inst.Programme() + "io.tmp";
    // Two writers on one path. Neither is opened here: the first AjouteLogTournant call made with
    // each has to do it.
    plat::AppendFile fichier, autre;
    ASSERT_TRUE(plat::ReplaceFileAtomically(chemin, std::string(1499999, 'a')));
    AjouteLogTournant(fichier, chemin.c_str(), temporaire.c_str(), "b");
    EXPECT_EQ(plat::FileSize(chemin), 1500000) << "at the limit: no rotation";
    AjouteLogTournant(autre, chemin.c_str(), temporaire.c_str(), "c\r\n");
    EXPECT_EQ(plat::FileSize(chemin), 1000000);
    // This writer opened the file before the other one rotated it. If it went on writing to the
    // old file, "d" would be missing from the log read below.
    AjouteLogTournant(fichier, chemin.c_str(), temporaire.c_str(), "d\r\n");
    AjouteLogTournant(autre, chemin.c_str(), temporaire.c_str(), "e\r\n");
    const std::string log = Lit(chemin);
    // 1,000,000 bytes kept by the rotation, plus 3 for "d" and 3 for "e".
    ASSERT_EQ(log.size(), 1000006u);
    EXPECT_EQ(log.substr(log.size() - 11), "abc\r\nd\r\ne\r\n");
    EXPECT_FALSE(plat::FileExists(temporaire));
}
