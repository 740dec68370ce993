/*
 * Checks the names and text lines the analysis builds for its files: side files next to a minute's
 * video, the motion trace, and per-camera files in the data folder.
 */
#include "U_Dossiers.h"
#include "U_FichiersAnalyse.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

// The last three characters are replaced, wherever the dot is: "a.mp4x" keeps "a.m".
TEST(FichiersAnalyse, SideFilesTakeTheMinutesPathWithTheirLetters) {
    EXPECT_EQ(CheminAnnexeMinute("/v/cam/14-12-2026/17/14-12-2026-17-05.mjp", "crd"),
              "/v/cam/14-12-2026/17/14-12-2026-17-05.crd");
    EXPECT_EQ(CheminAnnexeMinute("a.mp4x", "dtc"), "a.mdtc");
    EXPECT_EQ(CheminAnnexeMinute("1234", "jpg"), "") << "four characters or fewer: no side file";
    EXPECT_EQ(CheminAnnexeMinute("", "jpg"), "");
}

// The first number is padded to two digits; each blob adds x then y.
TEST(FichiersAnalyse, TraceLineListsTheBlobs) {
    const int32_t x[] = {40, 120}, y[] = {30, 100};
    EXPECT_EQ(LigneTraceMouvement(7, 2, 144, 176, x, y), "07;2;144;176;40;30;120;100;\r\n");
}

TEST(FichiersAnalyse, CameraNamesStayInTheDataFolder) {
    testsupport::TempDir dir;
    FixeDossierProgramme(dir.Path().c_str());
    const std::string donnees = std::string(DossierDonnees) + "/";
    // Slashes and a leading dot become "_", as does an empty name.
    struct {
        const char* nom;
        std::string attendu;
    } cas[] = {
        {"Quai 3", donnees + "__Quai 3.bmp"},
        {"../x", donnees + "___._x.bmp"},
        {"a/b\\c", donnees + "__a_b_c.bmp"},
        {"", donnees + "___.bmp"},
    };
    for (const auto& c : cas) EXPECT_EQ(CheminImageAlarme(c.nom), c.attendu) << c.nom;
    EXPECT_EQ(CheminReference(".."), donnees + "_.ref");
    EXPECT_EQ(CheminReference("123456789012345678901234"), donnees + "12345678901234567890.ref");
    EXPECT_EQ(CheminImageObjets(0), donnees + "001.bmp");
}
