/*
 * Checks the gate that decides which peers, names and paths from outside are accepted. The peer
 * tests write or omit securite.ini in a temporary installation, load it with ChargeConfiance,
 * clear the addresses granted at run time, then question PairAutorise and count the refusals it
 * leaves in historique.txt. The remaining tests need no such setup: they pass texts to the name,
 * date and time checks, and paths through symbolic links to CheminConfine.
 */
#include "U_Confiance.h"

#include "ConstructeurFiches.h"
#include "FakeClock.h"
#include "TestPaths.h"
#include "platform/Files.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Journal lines titled "Accès refusé".
int Refus(const std::string& donnees) {
    auto j = plat::ReadWholeFile(donnees + "/historique.txt");
    if (!j) return 0;
    int n = 0;
    // Stepping one byte past the start of each hit lets the next find move on; without it the same
    // line would be found forever.
    for (size_t p = 0; (p = j->find("Accès refusé"_cp, p)) != std::string::npos; ++p) ++n;
    return n;
}

// Gives an empty string when the lookup fails or lists nothing, so that the caller can skip its
// check on a machine without a network.
std::string AdresseNonBouclage() {
    std::vector<uint32_t> a;
    return plat::HostIpv4Addresses(a) && !a.empty() ? plat::Ipv4ToText(a.front()) : std::string();
}

} // namespace

TEST(Confiance, WhoMayTalkToEachRole) {
    testsupport::InstallationTest inst;
    testsupport::FakeClock horloge;
    // The file must be in place before ChargeConfiance runs. It mixes line endings, spaces around
    // the equals sign and two unusable values, and the good lines must still count.
    ASSERT_TRUE(plat::ReplaceFileAtomically(inst.Donnees() + "/securite.ini",
                                            "PassPhraseVelkast=x\r\nStation = 192.0.2.10\r\nReseau=198.51.100.0/24\n"
                                            "Reseau=203.0.113.7/40\nStation=not an address\n"));
    ChargeConfiance();
    // Clears only what AutoriseAdresse granted: the station and network loaded just before are
    // still expected to be admitted below.
    OublieAdressesAutorisees();
    AutoriseAdresse(RolePair::DepotFtp, "192.0.2.50"); // a camera that uploads pictures
    AutoriseAdresse(RolePair::Commande, "nonsense");
    AutoriseAdresse(RolePair::DepotFtp, "127.0.0.3"); // a camera played on loopback

    struct Cas {
        RolePair role;
        std::string adresse;
        bool admis;
    } cas[] = {
        {RolePair::Commande, "127.0.0.1", true},
        {RolePair::Commande, "::1", true},
        {RolePair::Commande, "127.0.0.2", false},     // the rest of 127/8 is outside hosts
        {RolePair::Commande, "127.3.2.1", false},
        {RolePair::DepotFtp, "127.0.0.3", true},
        {RolePair::Commande, "127.0.0.3", false},
        {RolePair::Commande, "192.0.2.10", true},     // station of securite.ini
        {RolePair::Commande, "198.51.100.77", true},  // its network
        {RolePair::Commande, "198.51.101.1", false},
        {RolePair::Commande, "203.0.113.7", false},   // a network line with a bad mask is ignored
        {RolePair::Commande, "192.0.2.50", false},    // a camera is no commander
        {RolePair::DepotFtp, "192.0.2.50", true},
        {RolePair::Commande, "192.0.2.11", false},
        {RolePair::Commande, "", false},
        {RolePair::Commande, "localhost", false},     // only dotted addresses name a peer
    };
    for (const auto& c : cas) EXPECT_EQ(PairAutorise(c.role, c.adresse), c.admis) << c.adresse;
    std::string propre = AdresseNonBouclage();
    if (!propre.empty()) {
        EXPECT_TRUE(PairAutorise(RolePair::Alarme, propre)) << propre;
    }
}

TEST(Confiance, ARefusalIsJournalledOncePerAddressAndMinute) {
    testsupport::InstallationTest inst;
    // A clock that moves only on request keeps the fifty calls below within one minute, however
    // slowly the test runs.
    testsupport::FakeClock horloge(plat::LocalTime{2026, 12, 14, 10, 0, 5, 0, 1});
    ChargeConfiance(); // no securite.ini: this host only
    OublieAdressesAutorisees();
    // Each call is still refused; only the journal line is held back after the first.
    for (int i = 0; i < 50; ++i) EXPECT_FALSE(PairAutorise(RolePair::Commande, "192.0.2.99"));
    EXPECT_EQ(Refus(inst.Donnees()), 1);
    // The limit is kept per address, so a second address gets its own line within the same minute.
    EXPECT_FALSE(PairAutorise(RolePair::Commande, "192.0.2.98"));
    EXPECT_EQ(Refus(inst.Donnees()), 2);
    horloge.AdvanceMs(60000);
    EXPECT_FALSE(PairAutorise(RolePair::Commande, "192.0.2.99"));
    EXPECT_EQ(Refus(inst.Donnees()), 3);
    auto j = plat::ReadWholeFile(inst.Donnees() + "/historique.txt");
    ASSERT_TRUE(j);
    // The two tabs in a row enclose an empty field, and the last tab makes sure the address ends
    // there.
    EXPECT_NE(j->find("\tCommande\t\t192.0.2.99\t"), std::string::npos) << *j;
}

namespace {

TEST(Confiance, OutsideNamesDatesAndTimes) {
    // The three checks are independent: 05-03-2019 is both a name and a date, while slashes or a
    // colon rule out a name. A name may have 100 characters but not 101. The text with a zero byte
    // is built with its length, since the literal alone would stop at "a".
    struct Cas {
        std::string texte;
        bool nom, date, heure;
    } cas[] = {
        {"porte_2.jpg", true, false, false},
        {"Cam-1", true, false, false},
        {"05/03/2019", false, true, false},
        {"05-03-2019", true, true, false},
        {"05.03.2019", true, true, false},
        {"08:30", false, false, true},
        {"..", false, false, false},
        {"a..b", false, false, false},
        {"../x", false, false, false},
        {"a/b", false, false, false},
        {"a\\b", false, false, false},
        {"-y", false, false, false},
        {"", false, false, false},
        {"a b", false, false, false},
        {"caf\xE9", false, false, false},
        {std::string("a\0b", 3), false, false, false},
        {std::string(100, 'a'), true, false, false},
        {std::string(101, 'a'), false, false, false},
        {"05/03-2019", false, false, false},
        {"5/03/2019x", false, false, false},
        {"05/03/201a", false, false, false},
        {"8:300", false, false, false},
        {"08h30", true, false, false},
        {"08:3a", false, false, false},
    };
    for (const Cas& c : cas) {
        EXPECT_EQ(NomExterieurSur(c.texte), c.nom) << c.texte;
        EXPECT_EQ(DateExterieureSure(c.texte), c.date) << c.texte;
        EXPECT_EQ(HeureExterieureSure(c.texte), c.heure) << c.texte;
    }
}

TEST(Confiance, APathStaysUnderItsRealRoot) {
    testsupport::TempDir dir;
    const std::string racine = dir / "racine";
    ASSERT_TRUE(plat::MakeTree(racine + "/sous"));
    ASSERT_TRUE(plat::MakeTree(dir / "dehors"));
    std::filesystem::create_directory_symlink(dir / "dehors", racine + "/lien");
    // The target dehors/f is never created, so this link dangles and must be refused all the same.
    std::filesystem::create_symlink(dir / "dehors/f", racine + "/sous/lienfichier");
    std::filesystem::create_directory_symlink(racine, dir / "racine-lien");
    // The file need not exist yet, but its folder must: the same question under absent is refused
    // below.
    EXPECT_TRUE(CheminConfine(racine, racine + "/sous/nouveau.jpg"));
    EXPECT_TRUE(CheminConfine(dir / "racine-lien", racine + "/sous/f")); // the root's own link is followed
    EXPECT_FALSE(CheminConfine(racine, racine + "/lien/f"));
    EXPECT_FALSE(CheminConfine(racine, racine + "/sous/../../dehors/f"));
    EXPECT_FALSE(CheminConfine(racine, racine + "/sous/lienfichier"));
    EXPECT_FALSE(CheminConfine(racine, racine + "/absent/f"));
    // Sharing the leading text "racine" does not make racine2 a child of the root.
    EXPECT_FALSE(CheminConfine(racine, dir / "racine2/f"));
    EXPECT_FALSE(CheminConfine(dir / "absent", racine + "/sous/f"));
}

} // namespace
