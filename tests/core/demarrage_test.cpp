/*
 * Checks the start-up helpers through the globals they fill: the command line flags, the bounded
 * wait for the network, the choice of the local address and the reading of multisites.ini. The
 * waits run on a FakeClock, so the tests read how long the code slept instead of sleeping
 * themselves. The address test compares with what the host's own ip command prints, and the table
 * tests each work in a temporary program folder.
 */
#include "U_Demarrage.h"

#include "FakeClock.h"
#include "TestPaths.h"
#include "U_Dossiers.h"
#include "platform/Files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

using testsupport::FakeClock;
using testsupport::TempDir;

TEST(LigneCommande, FlagsAndTheServiceWait) {
    struct Cas {
        const char* ligne;
        int service;
        int instance;
        int64_t attente;
    };
    // SERVICE counts anywhere in the line but only in capitals, and brings the 30 s wait. When
    // both digits are present 1 wins whatever their order, so "12" and "21" both give 1.
    const Cas cas[] = {
        {"SERVICE 2", 1, 2, 30000}, {"12", 0, 1, 0},     {"21", 0, 1, 0},          {"2", 0, 2, 0},
        {"", 0, 0, 0},              {"service 2", 0, 2, 0}, {"xSERVICEx", 1, 0, 30000}, {"SERVICE1", 1, 1, 30000},
    };
    for (const Cas& c : cas) {
        FakeClock clock;
        // Start from a value no row expects, so that a result of 0 has to be written by the call
        // and cannot be left over from the row before.
        ModeService = 9;
        InstanceVisualisateur = 9;
        LitLigneCommande(c.ligne);
        EXPECT_EQ(ModeService, c.service) << c.ligne;
        EXPECT_EQ(InstanceVisualisateur, c.instance) << c.ligne;
        EXPECT_EQ(clock.SleptMs(), c.attente) << c.ligne;
    }
}

namespace {
int gEssais = 0;
EtatReseau gReponse[8];
// The probe takes no argument, so its script and its call count live in the variables above. Calls
// past the eighth keep getting the last answer.
EtatReseau SondeEssai() {
    int i = gEssais++;
    return i < 8 ? gReponse[i] : gReponse[7];
}
// Takes one to eight answers; the last one fills the rest of the table, so a single ReseauPasPret
// makes a network that never comes up.
void Reponses(std::initializer_list<EtatReseau> l) {
    gEssais = 0;
    int i = 0;
    for (EtatReseau e : l) gReponse[i++] = e;
    while (i < 8) gReponse[i++] = *(l.end() - 1);
}
} // namespace

TEST(AttenteReseau, RetriesEvery250msAndIsBounded) {
    {
        FakeClock clock;
        Reponses({ReseauPasPret, ReseauPasPret, ReseauPret});
        EXPECT_TRUE(AttendReseau(SondeEssai));
        EXPECT_EQ(gEssais, 3);
        // Three probes have two pauses between them: 2 x 250 ms.
        EXPECT_EQ(clock.SleptMs(), 500);
    }
    {
        FakeClock clock;
        Reponses({ReseauPasPret, ReseauErreur});
        EXPECT_FALSE(AttendReseau(SondeEssai));
        EXPECT_EQ(gEssais, 2) << "another error ends the wait";
        EXPECT_EQ(clock.SleptMs(), 250);
    }
    {
        // A network that never comes up: the wait ends all the same.
        FakeClock clock;
        Reponses({ReseauPasPret});
        EXPECT_FALSE(AttendReseau(SondeEssai));
        EXPECT_EQ(gEssais, NbEssaisReseau);
        // No pause follows the last try, hence one fewer than the number of probes.
        EXPECT_EQ(clock.SleptMs(), (NbEssaisReseau - 1) * 250);
    }
}

TEST(AdresseLocale, IsTheFirstAddressOfTheHostThatIsNotLoopback) {
    ASSERT_TRUE(testsupport::OnPath("ip")) << "iproute2's ip is needed";
    std::string sortie;
    ASSERT_EQ(testsupport::RunCommand("ip -4 -o addr show up", &sortie), 0);
    std::vector<std::string> adresses;
    for (size_t p = sortie.find(" inet "); p != std::string::npos; p = sortie.find(" inet ", p + 1)) {
        // Skips the 6 characters of " inet " and stops before the slash of the prefix length.
        size_t debut = p + 6, fin = sortie.find('/', debut);
        std::string a = sortie.substr(debut, fin - debut);
        if (a.rfind("127.", 0) != 0) adresses.push_back(a);
    }
    AdresseLocale[0] = 0;
    // The call succeeds even on a host with loopback only; the address is then left empty.
    EXPECT_TRUE(LitAdresseIP());
    if (adresses.empty()) {
        EXPECT_STREQ(AdresseLocale, "");
    } else {
        EXPECT_NE(std::string(AdresseLocale).rfind("127.", 0), 0u);
        EXPECT_NE(std::find(adresses.begin(), adresses.end(), std::string(AdresseLocale)), adresses.end())
            << AdresseLocale << " is none of the host's addresses:\n"
            << sortie;
        EXPECT_EQ(SondeReseau(), ReseauPret);
    }
}

class Multisites : public ::testing::Test {
protected:
    void SetUp() override {
        FixeDossierProgramme(inst.Path().c_str());
        mkdir(DossierDonnees, 0755);
    }
    void Ecrit(const std::string& texte) {
        ASSERT_TRUE(plat::ReplaceFileAtomically(std::string(DossierDonnees) + "/multisites.ini", texte));
    }
    TempDir inst;
};

TEST_F(Multisites, MissingFileGivesAnEmptyTable) {
    // A stale count shows that a missing file resets the table.
    NbMultisites = 7;
    LitMultisites();
    EXPECT_EQ(NbMultisites, 0);
}

TEST_F(Multisites, AtMostFiftyEntries) {
    std::string texte;
    for (int i = 0; i < 60; ++i) texte += "Site" + std::to_string(i) + ":10.0.0." + std::to_string(i) + "\n";
    Ecrit(texte);
    LitMultisites();
    ASSERT_EQ(NbMultisites, 50);
    EXPECT_STREQ(TableMultisites[0].Nom, "Site0");
    EXPECT_STREQ(TableMultisites[49].Nom, "Site49");
    EXPECT_STREQ(TableMultisites[49].Valeur, "10.0.0.49");
}

TEST_F(Multisites, LinesAreCutSkippedAndKept) {
    const std::string nom45(45, 'N'), valeur25 = "192.168.100.200:8080/xy";
    Ecrit("Paris:192.168.1.10\r\n"
          "une ligne sans deux-points\n"
          "\n"
          "\r\n" +
          nom45 + ":" + valeur25 +
          "\n"
          "Lyon:10.1.1.1:81\n"
          ":sans nom\n"
          "Marseille:172.16.0.1"); // the last line has no line end
    LitMultisites();
    // Eight lines give five entries: the one without a colon and the two blank ones are skipped,
    // while an empty name is kept.
    ASSERT_EQ(NbMultisites, 5);
    EXPECT_STREQ(TableMultisites[0].Nom, "Paris");
    EXPECT_STREQ(TableMultisites[0].Valeur, "192.168.1.10");
    EXPECT_EQ(std::string(TableMultisites[1].Nom), nom45.substr(0, 40));
    EXPECT_EQ(std::string(TableMultisites[1].Valeur), valeur25.substr(0, 20));
    EXPECT_STREQ(TableMultisites[2].Nom, "Lyon");
    EXPECT_STREQ(TableMultisites[2].Valeur, "10.1.1.1:81");
    EXPECT_STREQ(TableMultisites[3].Nom, "");
    EXPECT_STREQ(TableMultisites[3].Valeur, "sans nom");
    EXPECT_STREQ(TableMultisites[4].Nom, "Marseille");
    EXPECT_STREQ(TableMultisites[4].Valeur, "172.16.0.1");
}

