// Files read or written when the main window is made: the deferred file
// operations, the names of the I/O points and the front end's settings.
#include "U_OperationsDifferees.h"

#include "AideEnregistreur.h"
#include "ConstructeurFiches.h"
#include "TestPaths.h"
#include "U_Configuration.h"
#include "U_Dossiers.h"
#include "U_PointsIO.h"
#include "U_Velkast.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

using testsupport::TempDir;

namespace {

// Gives each test a fresh installation and a scratch folder, zone. SetUp writes camera records
// that name three folders: videos/Cam1 and secours/Cam1 for camera 1, and videos/Quai for camera
// 2. A test then builds trees with Arbre, hands over commands with Ecrit, runs the operations, and
// looks at the disk and at Refus. None of the named folders exists until a test makes it.
class OperationsDifferees : public ::testing::Test {
protected:
    void SetUp() override {
        videos = zone.Path() + "/videos";
        // Two cameras: the first records with a backup copy.
        FicheCamera& c1 = testsupport::AjouteCamera(inst.fiches, 1, "Entree");
        c1.DossierCamera(videos + "/Cam1");
        c1.DossierSecours(zone.Path() + "/secours/Cam1/");
        testsupport::AjouteCamera(inst.fiches, 2, "Quai").DossierCamera(videos + "/Quai");
        // The records go to disk after both folders are set, because ExecuteOperationsDifferees
        // takes no arguments and has to find the named folders in the installation's own files.
        inst.EcritFiches();
    }
    // A recording tree: folder/day/hour/minute files.
    void Arbre(const std::string& dossier) {
        // MakeTree is given the deepest path and makes the missing parents too, so the camera
        // folder itself need not exist. A failed ASSERT in a helper leaves the helper, not the
        // test that called it.
        ASSERT_TRUE(plat::MakeTree(dossier + "/14-12-2026/10"));
        ASSERT_TRUE(plat::MakeTree(dossier + "/14-12-2026/11"));
        for (const char* f : {"/14-12-2026/10/a.mjp", "/14-12-2026/10/a.idx", "/14-12-2026/11/b.mjp"})
            ASSERT_TRUE(plat::ReplaceFileAtomically(dossier + f, "x"));
    }
    // Replaces the whole command file, so a test's commands are those of its last call and never
    // add up.
    void Ecrit(const std::string& texte) {
        ASSERT_TRUE(plat::ReplaceFileAtomically(inst.Donnees() + "/filemanager.txt", texte));
    }
    // Counts the refusals in the journal of this installation since the test began. The count is
    // never reset, so a test that runs the operations twice reads the sum of both runs.
    int Refus() {
        int n = 0;
        for (const auto& t : testsupport::Titres(inst.Donnees()))
            if (t == "Opération refusée"_cp) ++n;
        return n;
    }

    testsupport::InstallationTest inst;
    TempDir zone;
    std::string videos;
};

} // namespace

// The first command names camera 1's video folder and the second its backup folder, so both fields
// of a camera record have to count as recording folders.
TEST_F(OperationsDifferees, RemovalEmptiesTheRecordingTreeOfANamedFolder) {
    Arbre(videos + "/Cam1");
    Arbre(zone.Path() + "/secours/Cam1");
    // CR LF lines; the keyword may stand anywhere; the last line has no end.
    Ecrit("1 RemoveDir\t" + videos + "/Cam1\r\nxxRemoveDir\t" + zone.Path() + "/secours/Cam1/");
    ExecuteOperationsDifferees();
    EXPECT_FALSE(plat::FolderExists(videos + "/Cam1"));
    EXPECT_FALSE(plat::FolderExists(zone.Path() + "/secours/Cam1"));
    // The command file is used up by the run, so the next start finds nothing to do again.
    EXPECT_FALSE(plat::FileExists(inst.Donnees() + "/filemanager.txt"));
    EXPECT_EQ(Refus(), 0);
}

// Two links are planted at different depths: one stands for a file inside an hour folder, the
// other for a whole day folder. Both point to data outside the camera folder that has to survive.
TEST_F(OperationsDifferees, RemovalLeavesWhatIsNotOfTheTreeShapeAndNeverFollowsLinks) {
    Arbre(videos + "/Cam1");
    ASSERT_TRUE(plat::ReplaceFileAtomically(videos + "/Cam1/notes.txt", "garde"));
    ASSERT_TRUE(plat::ReplaceFileAtomically(zone.Path() + "/precieux", "garde"));
    ASSERT_EQ(symlink((zone.Path() + "/precieux").c_str(), (videos + "/Cam1/14-12-2026/10/lien").c_str()), 0);
    ASSERT_TRUE(plat::MakeTree(zone.Path() + "/dehors/h"));
    // The name has the form of a day folder, so a removal that went by the name alone would go
    // through the link and delete dehors/h/f.
    ASSERT_EQ(symlink((zone.Path() + "/dehors").c_str(), (videos + "/Cam1/15-12-2026").c_str()), 0);
    ASSERT_TRUE(plat::ReplaceFileAtomically(zone.Path() + "/dehors/h/f", "garde"));
    Ecrit("RemoveDir\t" + videos + "/Cam1\n");
    ExecuteOperationsDifferees();
    EXPECT_TRUE(plat::FileExists(videos + "/Cam1/notes.txt"));
    // The day folder can go only once the link inside it is gone too, so the link itself is
    // deleted while its target, read just below, keeps its text.
    EXPECT_FALSE(plat::FolderExists(videos + "/Cam1/14-12-2026"));
    EXPECT_EQ(plat::ReadWholeFile(zone.Path() + "/precieux").value_or(""), "garde");
    EXPECT_EQ(plat::ReadWholeFile(zone.Path() + "/dehors/h/f").value_or(""), "garde");
}

// One command file holds all the bad commands, which also shows that a refused line does not stop
// the reading of the lines after it.
TEST_F(OperationsDifferees, AnythingButANamedRecordingFolderIsRefusedAndJournalled) {
    const std::string autre = zone.Path() + "/autre";
    Arbre(autre);
    Arbre(videos + "/Cam1");
    Ecrit("RemoveDir\t" + autre + "\n" +                              // not a recording folder
          "RemoveDir\t" + videos + "/Quai/../autre\n" +                // climbing out
          "RemoveDir\tvideos/Cam1\n" +                                 // relative
          "RenameDir\t" + autre + "\t" + videos + "/Quai\n" +          // from elsewhere
          "RenameDir\t" + videos + "/Cam1\t" + videos + "/Quai\n" +    // another camera's folder
          "RenameDir\t" + videos + "/Vieux\t" + zone.Path() + "/x\n" + // target not named
          "Rien\t" + autre + "\n");
    ExecuteOperationsDifferees();
    EXPECT_TRUE(plat::FileExists(autre + "/14-12-2026/10/a.mjp"));
    EXPECT_TRUE(plat::FileExists(videos + "/Cam1/14-12-2026/10/a.mjp"));
    // Quai was never made, so finding it here would mean that one of the two renames towards it
    // had been carried out.
    EXPECT_FALSE(plat::FolderExists(videos + "/Quai"));
    // Seven lines give six refusals: three for RemoveDir and three for RenameDir. The unknown
    // keyword Rien is passed over without a journal entry.
    EXPECT_EQ(Refus(), 6);
    // Refused commands are dropped with the file and are not kept for another try.
    EXPECT_FALSE(plat::FileExists(inst.Donnees() + "/filemanager.txt"));
}

// Ancien belongs to no camera but lies beside the camera folders, which makes it an acceptable
// source. The target is camera 2's folder, which does not exist before the rename.
TEST_F(OperationsDifferees, RenameMovesAnOldFolderToItsCameraWithOrWithoutTheLastLineEnd) {
    for (const char* fin : {"\r\n", ""}) {
        SCOPED_TRACE(fin[0] ? "CR LF" : "no end");
        Arbre(videos + "/Ancien");
        Ecrit(std::string("RenameDir\t") + videos + "/Ancien\t" + videos + "/Quai" + fin);
        ExecuteOperationsDifferees();
        EXPECT_TRUE(plat::FileExists(videos + "/Quai/14-12-2026/10/a.mjp"));
        EXPECT_FALSE(plat::FolderExists(videos + "/Ancien"));
        EXPECT_FALSE(plat::FileExists(inst.Donnees() + "/filemanager.txt"));
        EXPECT_EQ(Refus(), 0);
        // The second pass needs a free target again; with Quai left in place it would test a
        // rename onto an existing folder.
        ASSERT_TRUE(plat::RemoveTree(videos + "/Quai"));
    }
}

// Covers the names of input and output points: the order of the two tables, the names read from a
// device's CSV file, the default form used when a name is lacking, and the empty tables without a
// device file.
TEST(PointsIO, NamesFromTheDeviceFilesOrByDefault) {
    testsupport::InstallationTest inst;
    FichePeripherique& m = testsupport::AjoutePeripherique(inst.fiches, 7, "Module1", 0, "192.0.2.1");
    m.NbEntrees(4);
    m.NbSorties(2);
    FichePeripherique& n = testsupport::AjoutePeripherique(inst.fiches, 8, "Portail", 0, "192.0.2.2");
    n.NbEntrees(3);
    n.NbSorties(3);
    inst.EcritFiches();
    // Line 3: both names; line 2: the input name only; line 1 empty names.
    ASSERT_TRUE(plat::ReplaceFileAtomically(inst.Donnees() + "/Portail.csv",
                                            "\t\t\nBouton\nBarriere ouverte\tFeu rouge\t\n"));
    // Reads what EcritFiches and the CSV file left on disk, so both have to be written first.
    ChargeNomsPointsIO();

    // 4 inputs of Module1 and 3 of Portail make 7; the outputs make 2 + 3 = 5 in the same way.
    // Devices follow each other in the order they were added.
    ASSERT_EQ(NomsEntrees.Nombre, 7);
    // Line 1 has empty names and line 2 no TAB: the default names.
    const char* entrees[] = {"Module1 (e1)", "Module1 (e2)", "Module1 (e3)",    "Module1 (e4)",
                             "Portail (e1)", "Portail (e2)", "Barriere ouverte"};
    for (int i = 0; i < 7; ++i) EXPECT_STREQ(NomsEntrees.Noms[i], entrees[i]) << i;
    ASSERT_EQ(NomsSorties.Nombre, 5);
    EXPECT_STREQ(NomsSorties.Noms[0], "Module1 (s1)");
    EXPECT_STREQ(NomsSorties.Noms[1], "Module1 (s2)");
    // Point numbers start at 1 within their device, not within the table. Index 1 is output 2 of
    // device 7, and index 4, after Module1's two outputs, is output 3 of device 8.
    EXPECT_EQ(NomsSorties.NumeroPoint[1], 2);
    EXPECT_EQ(NomsSorties.IdPeripherique[1], 7);
    EXPECT_STREQ(NomsSorties.Noms[3], "Portail (s2)");
    EXPECT_STREQ(NomsSorties.Noms[4], "Feu rouge");
    EXPECT_EQ(NomsSorties.IdPeripherique[4], 8);
    EXPECT_EQ(NomsSorties.NumeroPoint[4], 3);

    // A device name is never a path out of the data folder.
    ASSERT_TRUE(plat::MakeTree(inst.Donnees() + "/sous"));
    // The file really exists with a name on its first line, so the default name found below comes
    // from the slash in the device name and not from a file that is absent.
    ASSERT_TRUE(plat::ReplaceFileAtomically(inst.Donnees() + "/sous/x.csv", "Vole\tVole\t\n"));
    char nom[60];
    // The true asks for an input, hence the e of the default name, and 1 is the point number.
    LitNomPointIO("sous/x", true, 1, nom, sizeof nom);
    EXPECT_STREQ(nom, "sous/x (e1)");

    // No device file: no names.
    plat::DeleteNoFollow(inst.Donnees() + "/peripheriques_v2.dat");
    ChargeNomsPointsIO();
    // Loading again has to empty tables that still held 7 and 5 names, not leave the old ones in
    // place.
    EXPECT_EQ(NomsEntrees.Nombre, 0);
    EXPECT_EQ(NomsSorties.Nombre, 0);
}

// Writes the settings of Velkast for port 4443 in an installation without a security file, then
// checks the text and the access rights of the result.
TEST(Velkast, HistoricalPassPhraseWithoutTheSecurityFile) {
    testsupport::InstallationTest inst;
    ASSERT_TRUE(EcritVelkast(4443));
    const std::string texte = plat::ReadWholeFile(inst.Programme() + "Velkast.ini").value_or("");
    // The line ends on both sides make sure that the key starts its line, that nothing follows the
    // value, and that the file uses CR LF.
    EXPECT_NE(texte.find("\r\nPort=4443\r\n"), std::string::npos);
    EXPECT_NE(texte.find("\r\nPassPhrase=quetzals\r\n"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat((inst.Programme() + "Velkast.ini").c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type. The file holds a pass phrase, so
    // just its owner may read and write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
