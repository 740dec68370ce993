/*
 * Checks how recordings are laid out on disk: the day and hour folders, the names of minutes,
 * indexes, snapshots and side files, and the eight-byte header at the start of a minute. The path
 * functions write into a buffer of given size and are compared as text, including with buffers or
 * roots that are too small or too long. The marker and header functions are run on files in a
 * temporary folder.
 */
#include "U_ArborescenceEnregistrement.h"
#include "TestPaths.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ArborescenceEnregistrement, MinutePathsOfEveryKindOfStream) {
    const DateMinuteEnreg date = {2026, 3, 7, 9, 5};
    struct Cas {
        int32_t codec, role;
        const char* extension;
    } cas[] = {{0, 1, "mp4"}, {1, 1, "mjp"}, {1, 2, "mjp"}, {7, 1, "mjp"}, {2, 1, "264"}, {2, 3, "364"}};
    // Codec 2 alone depends on the role in this table: role 3 turns 264 into 364. Codec 7 shares
    // the extension of codec 1.
    for (const Cas& c : cas) {
        char chemin[TailleCheminMinute];
        CheminMinute(chemin, sizeof chemin, "/rec/cam", date, ExtensionMinute(c.codec, c.role));
        EXPECT_EQ(std::string(chemin), std::string("/rec/cam/07-03-2026/09/07-03-2026-09-05.") + c.extension)
            << "codec " << c.codec << " role " << c.role;
    }
    char dossier[TailleCheminMinute];
    DossierHeure(dossier, sizeof dossier, "/rec/cam", date);
    EXPECT_STREQ(dossier, "/rec/cam/07-03-2026/09");
    // The extra stream's index never shares the main stream's name.
    EXPECT_STREQ(ExtensionIndex(1), "ndx");
    EXPECT_STREQ(ExtensionIndex(3), "nd3");
}

TEST(ArborescenceEnregistrement, RootIsCutTo200AndPathsNeverOverflow) {
    const DateMinuteEnreg date = {2026, 12, 31, 23, 59};
    const std::string racine = "/" + std::string(260, 'r');
    char chemin[TailleCheminMinute];
    CheminMinute(chemin, sizeof chemin, racine.c_str(), date, "264");
    // The root has 261 characters; its slash and the first 199 letters are kept, which leaves room
    // for the date and name after it.
    EXPECT_EQ(std::string(chemin), racine.substr(0, 200) + "/31-12-2026/23/31-12-2026-23-59.264");
    char court[40];
    const int n = CheminMinute(court, sizeof court, racine.c_str(), date, "264");
    // The result stays positive although the path was cut to 39 characters and a terminator.
    EXPECT_GT(n, 0);
    EXPECT_EQ(std::string(court), racine.substr(0, 39));
}

TEST(ArborescenceEnregistrement, SnapshotNamesCutAndMadeSafe) {
    const DateMinuteEnreg date = {2026, 1, 2, 14, 3};
    struct Cas {
        const char* nom;
        const char* attendu;
    } cas[] = {
        {"Quai 3", "Quai 3"},
        {"Une camera au nom bien trop long", "Une camera au nom bi"},
        {"../../etc/passwd", "_._.._etc_passwd"},
        {"a/b\\c", "a_b_c"},
        {"\x01tab\tfin", "_tab_fin"},
        {".cachee", "_cachee"},
        {"", ""},
    };
    // Names are cut to 20 characters; slashes, backslashes, control characters and a leading dot
    // become underscores. Later dots stay, so "../../etc/passwd" keeps three of its four.
    for (const Cas& c : cas) {
        char chemin[401];
        CheminPhotoClip(chemin, sizeof chemin, "/rec/cam", c.nom, date);
        EXPECT_EQ(std::string(chemin), std::string("/rec/cam/02-01-2026/14/") + c.attendu + "_02-01-2026_14H03.jpg")
            << c.nom;
    }
}

TEST(ArborescenceEnregistrement, SideFilesReplaceTheLastThreeCharacters) {
    char annexe[TailleCheminMinute];
    ASSERT_TRUE(CheminAnnexe(annexe, sizeof annexe, "/r/07-03-2026/09/07-03-2026-09-05.264", "cai"));
    EXPECT_STREQ(annexe, "/r/07-03-2026/09/07-03-2026-09-05.cai");
    ASSERT_TRUE(CheminAnnexe(annexe, sizeof annexe, "abcdef", "ndx"));
    EXPECT_STREQ(annexe, "abcndx");
    // Five characters are refused here, while the six of "abcdef" were enough.
    EXPECT_FALSE(CheminAnnexe(annexe, sizeof annexe, "a.264", "ndx"));
    EXPECT_FALSE(CheminAnnexe(annexe, sizeof annexe, "", "ndx"));
}

TEST(ArborescenceEnregistrement, HeaderAndMarkersAreLittleEndian) {
    testsupport::TempDir dir;
    const std::string minute = dir / "m.264";
    uint8_t octets[8];
    EcritEntier32(octets, 0x01020304u);
    EcritEntier32(octets + 4, 60000u);
    ASSERT_TRUE(EcritMarqueur(minute.c_str(), octets, sizeof octets));
    // 60000 is 0xEA60, stored as 60 EA 00 00. The length is explicit because the expected bytes
    // contain zeros.
    EXPECT_EQ(plat::ReadWholeFile(minute).value(), std::string("\x04\x03\x02\x01\x60\xEA\x00\x00", 8));
    EnteteMinute e;
    ASSERT_TRUE(LitEnteteMinute(minute.c_str(), e));
    EXPECT_EQ(e.NbImages, 0x01020304u);
    EXPECT_EQ(e.DureeMs, 60000u);
    ASSERT_TRUE(EcritMarqueur((dir / "m.obj").c_str(), nullptr, 0));
    EXPECT_EQ(plat::FileSize(dir / "m.obj"), 0);
    // An empty marker file is valid, but it has no eight bytes to read a header from.
    EXPECT_FALSE(LitEnteteMinute((dir / "m.obj").c_str(), e));
    EXPECT_FALSE(EcritMarqueur((dir / "absent/m.mvt").c_str(), octets, 4));
}

} // namespace
