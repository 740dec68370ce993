// The start's look at the drop folder after a crash: a file that a
// session's end had taken is appended to its minute's upload whole and
// once, whatever part of it the end had appended; what the start cannot
// deal with stays, journalled; an upload the server was still writing
// (never answered 226) goes.
#include "MinutesTest.h"
#include "U_ArborescenceEnregistrement.h"
#include "U_Dossiers.h"
#include "U_Principale.h"
#include "U_Verrous.h"
#include "FakeClock.h"
#include "TestPaths.h"
#include "platform/Files.h"
#include "platform/Lock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

std::string Lit(const std::string& chemin) { return plat::ReadWholeFile(chemin).value_or(""); }

std::string Entete(uint32_t images, uint32_t duree) { return testsupport::EnteteMinuteOctets(images, duree); }

class RepriseDepot : public ::testing::Test {
protected:
    void SetUp() override {
        plat::SetInstallationScope(dir.Path());
        ASSERT_EQ(CreeVerrouJournal(), 0);
        FixeDossierProgramme(dir.Path().c_str());
        ASSERT_TRUE(plat::MakeTree(DossierDonnees));
        ASSERT_TRUE(plat::MakeTree(DossierFtp));
    }
    void TearDown() override {
        FermeVerrous();
        testsupport::RetireObjetsPartages(dir.Path());
    }
    std::string Minute(int m, const char* extension) const {
        const DateMinuteEnreg d = {2026, 12, 15, 9, static_cast<uint16_t>(m)};
        char chemin[TailleCheminMinute];
        CheminMinute(chemin, sizeof chemin, (dir / "cam").c_str(), d, extension);
        return chemin;
    }
    std::string Ftp(const std::string& nom) const { return std::string(DossierFtp) + "/" + nom; }
    // A note as a session's end writes it before it takes the file.
    void Note(const std::string& prise, const std::string& depot, int64_t avant, const std::string& nom) {
        ASSERT_TRUE(plat::ReplaceFileAtomically(Ftp(prise + ".note"), depot + "\n" + std::to_string(avant) + "\n" +
                                                                           Ftp(nom) + "\nPorte\nfin\n"));
    }
    int RecordsJournal(const std::string& texte) const {
        const std::string journal = Lit(std::string(DossierDonnees) + "/historique.txt");
        int n = 0;
        for (size_t p = journal.find(texte); p != std::string::npos; p = journal.find(texte, p + 1)) ++n;
        return n;
    }

    testsupport::TempDir dir;
    testsupport::FakeClock horloge{plat::LocalTime{2026, 12, 15, 9, 30, 0, 0, 2}};
};

TEST_F(RepriseDepot, ATakenFileIsAppendedWholeOnceWhereverTheCrashCutItsAppend) {
    const std::string deja = "\xFF\xD8" "first\xFF\xD9";      // appended by an earlier end
    const std::string photo = "\xFF\xD8" "the taken one\xFF\xD9"; // the file being appended
    struct Cas {
        const char* nom;
        int minute;
        std::string depot; // the minute's upload when the crash came
    } const cas[] = {
        {"the append had not begun", 1, deja},
        {"half of the file appended", 2, deja + photo.substr(0, 7)},
        {"all of it appended, the file not yet removed", 3, deja + photo},
        {"the upload file not yet made", 4, ""},
    };
    for (const Cas& c : cas) {
        const std::string depot = Minute(c.minute, "mjq");
        ASSERT_TRUE(plat::MakeTree(depot.substr(0, depot.find_last_of('/'))));
        if (c.minute != 4) ASSERT_TRUE(plat::ReplaceFileAtomically(depot, c.depot));
        const std::string prise = "\x01" "1.0-" + std::to_string(c.minute);
        Note(prise, depot, c.minute == 4 ? 0 : static_cast<int64_t>(deja.size()), "p.jpg");
        ASSERT_TRUE(plat::ReplaceFileAtomically(Ftp(prise), photo));
    }
    // A note whose file is gone (its end finished); a taken file without a
    // note; an upload the server was still writing, in a folder of the
    // camera's.
    ASSERT_TRUE(plat::ReplaceFileAtomically(Ftp("\x01" "2.0-0.note"), "whatever\n"));
    ASSERT_TRUE(plat::ReplaceFileAtomically(Ftp("\x01" "2.0-1"), photo));
    ASSERT_TRUE(plat::MakeTree(Ftp("a")));
    ASSERT_TRUE(plat::ReplaceFileAtomically(Ftp("a/\x02" "7"), "part"));
    // A camera's file under its own name waits for a session's end.
    ASSERT_TRUE(plat::ReplaceFileAtomically(Ftp("q.jpg"), photo));

    RepriseDepotFtp();
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        // The upload made whole became its minute.
        const std::string attendu =
            c.minute == 4 ? Entete(1, 1000) + photo : Entete(2, 2000) + deja + photo;
        EXPECT_TRUE(Lit(Minute(c.minute, "mjp")) == attendu) << Lit(Minute(c.minute, "mjp")).size() << " bytes";
        EXPECT_FALSE(plat::FileExists(Minute(c.minute, "mjq")));
    }
    EXPECT_EQ(RecordsJournal("Envoi ajout"), 4);
    EXPECT_EQ(RecordsJournal("Fichier pris laiss"), 1);
    std::vector<std::string> restes = plat::FolderEntries(DossierFtp);
    std::sort(restes.begin(), restes.end());
    EXPECT_EQ(restes, (std::vector<std::string>{"\x01" "2.0-1", "a", "q.jpg"}));
    EXPECT_TRUE(plat::FolderEntries(Ftp("a")).empty());

    // A second start has nothing more to do, and journals only what it
    // still cannot deal with.
    RepriseDepotFtp();
    EXPECT_EQ(RecordsJournal("Envoi ajout"), 4);
    EXPECT_EQ(RecordsJournal("Fichier pris laiss"), 2);
    EXPECT_TRUE(Lit(Minute(3, "mjp")) == Entete(2, 2000) + deja + photo);
}

} // namespace
