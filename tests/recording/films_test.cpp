#include "U_ConstantesFilms.h"
#include "U_FilmsBrouilles.h"
#include "TestPaths.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

namespace {

// What an outside viewer does with a descriptor: take the tables off and
// read both texts up to their first zero.
struct Descripteur {
    std::string motDePasse, nom;
};
Descripteur Decode(const uint8_t* d) {
    Descripteur r;
    for (int i = 0; i < 20; ++i) {
        const char c = static_cast<char>(d[13 + i] - TableMotDePasseFilm[i]);
        if (c == 0) break;
        r.motDePasse += c;
    }
    for (int i = 0; i < 30; ++i) {
        const char c = static_cast<char>(d[50 + i] - TableNomFilm[i]);
        if (c == 0) break;
        r.nom += c;
    }
    return r;
}

TEST(FilmsBrouilles, ScrambleRoundTripForEveryByteValue) {
    uint8_t octets[256], origine[256];
    for (int i = 0; i < 256; ++i) octets[i] = origine[i] = static_cast<uint8_t>(i);
    BrouilleFlux(octets, 256);
    int changes = 0;
    for (int i = 0; i < 256; ++i) changes += octets[i] != origine[i];
    EXPECT_EQ(changes, 256);
    DebrouilleFlux(octets, 256);
    EXPECT_EQ(0, std::memcmp(octets, origine, 256));
    // Nothing happens for an empty or negative length.
    BrouilleFlux(octets, 0);
    BrouilleFlux(octets, -5);
    EXPECT_EQ(0, std::memcmp(octets, origine, 256));
}

TEST(FilmsBrouilles, BaseNames) {
    struct Cas {
        const char* chemin;
        int32_t max;
        const char* attendu;
    } cas[] = {
        // Whatever separator the path uses, the name keeps a backslash in front.
        {"/rec/cam/07-03-2026/09/07-03-2026-09-05.264", 99, "\\07-03-2026-09-05"},
        {"C:\\rec\\07-03-2026-09-05.mjp", 99, "\\07-03-2026-09-05"},
        {"/rec.v2/cam/minute", 99, "\\rec"}, // no dot in the name: the folder's dot cuts
        {"/rec/cam/sans_point", 99, "\\sans_point"},
        {"nom_seul.264", 99, "nom_seul"},
        {"/rec/cam/07-03-2026-09-05.264", 5, "\\07-0"},
    };
    for (const Cas& c : cas) {
        char nom[100];
        NomDeBase(c.chemin, nom, c.max);
        EXPECT_STREQ(nom, c.attendu) << c.chemin;
    }
}

TEST(FilmsBrouilles, DescriptorCarriesPasswordAndNameBehindTheTables) {
    uint8_t motDePasse[20];
    std::memcpy(motDePasse, "secret08\0XYZabcdefgh", 20); // bytes behind the zero as the record holds them
    char nom[100] = {};
    std::strcpy(nom, "\\07-03-2026-09-05");
    uint8_t a[80], b[80];
    ComposeDescripteurFilm(motDePasse, nom, a);
    ComposeDescripteurFilm(motDePasse, nom, b);
    const Descripteur d = Decode(a);
    EXPECT_EQ(d.motDePasse, "secret08");
    EXPECT_EQ(d.nom, "\\07-03-2026-09-05");
    // The 8 characters, the offset zero, then the offset bytes behind it.
    EXPECT_EQ(static_cast<uint8_t>(a[13 + 8] - TableMotDePasseFilm[8]), 0);
    EXPECT_EQ(static_cast<uint8_t>(a[13 + 9] - TableMotDePasseFilm[9]), 'X');
    EXPECT_EQ(0, std::memcmp(a + 13, b + 13, 20));
    EXPECT_EQ(0, std::memcmp(a + 50, b + 50, 18));
    for (int i : {0, 5, 12, 33, 40, 49}) EXPECT_LE(a[i], 254) << i;
}

TEST(FilmsBrouilles, DescriptorFileIs80BytesAndOnlyItsOwnerReadsIt) {
    testsupport::TempDir dir;
    ASSERT_TRUE(plat::MakeTree(dir / "07-03-2026/09"));
    const std::string minute = dir / "07-03-2026/09/07-03-2026-09-05.264";
    const std::string mdp = dir / "07-03-2026/09/07-03-2026-09-05.mdp";
    // Left by an older run with a wider mode: the new descriptor is private too.
    ASSERT_TRUE(plat::ReplaceFileAtomically(mdp, std::string(200, 'x'), 0644));
    uint8_t motDePasse[20] = {};
    std::memcpy(motDePasse, "un mot de passe long", 20); // 20 characters, no zero
    EcritDescripteurFilm(minute.c_str(), motDePasse);
    const std::string contenu = plat::ReadWholeFile(mdp).value_or("");
    ASSERT_EQ(contenu.size(), 80u);
    const Descripteur d = Decode(reinterpret_cast<const uint8_t*>(contenu.data()));
    EXPECT_EQ(d.motDePasse, "un mot de passe long");
    EXPECT_EQ(d.nom, "\\07-03-2026-09-05");
    struct stat st{};
    ASSERT_EQ(stat(mdp.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A very long path still gives 80 bytes; a too short one gives no file.
    const std::string longue = dir / (std::string(250, 'n') + ".264");
    EcritDescripteurFilm(longue.c_str(), motDePasse);
    EXPECT_EQ(plat::FileSize(longue.substr(0, longue.size() - 3) + "mdp"), 80);
    EcritDescripteurFilm("a.b", motDePasse);
    EXPECT_FALSE(plat::FileExists("mdp"));
}

// The descriptor of a minute of the tree, byte for byte as the format lays it
// out for outside viewers: the settings field's 20 password bytes as stored
// (bytes behind its zero included) offset by the first table, and 30 bytes of
// the name buffer, a backslash, dd-mm-yyyy-hh-mm and zeros, offset by the
// second; only the filler may vary, within 0..254.
TEST(FilmsBrouilles, DescriptorBytesAreThoseOutsideViewersRead) {
    testsupport::TempDir dir;
    ASSERT_TRUE(plat::MakeTree(dir / "cam/14-12-2026/10"));
    const std::string minute = dir / "cam/14-12-2026/10/14-12-2026-10-07.264";
    uint8_t champ[20];
    std::memcpy(champ, "secret08\0XYZabcdefgh", 20);
    EcritDescripteurFilm(minute.c_str(), champ);
    const std::string lu = plat::ReadWholeFile(dir / "cam/14-12-2026/10/14-12-2026-10-07.mdp").value_or("");
    ASSERT_EQ(lu.size(), 80u);
    const auto* d = reinterpret_cast<const uint8_t*>(lu.data());

    uint8_t nom[30] = {};
    const char texte[] = "\\14-12-2026-10-07";
    static_assert(sizeof texte == 18);
    std::memcpy(nom, texte, sizeof texte);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(d[13 + i], static_cast<uint8_t>(champ[i] + TableMotDePasseFilm[i])) << "password byte " << i;
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(d[50 + i], static_cast<uint8_t>(nom[i] + TableNomFilm[i])) << "name byte " << i;
    for (int i = 0; i < 13; ++i) EXPECT_LE(d[i], 254) << i;
    for (int i = 33; i < 50; ++i) EXPECT_LE(d[i], 254) << i;
    // The separator a viewer finds first: a backslash, never a slash.
    EXPECT_EQ(static_cast<uint8_t>(d[50] - TableNomFilm[0]), 0x5C);
}

} // namespace
