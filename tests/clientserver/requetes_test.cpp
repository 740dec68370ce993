// The request grammar and the dispatcher's common rules: fields, numbers,
// the length limit, unknown requests, "VERSION?", "INFO_QN7;", who may ask.
#include "AideClients.h"

using aideclients::SessionsClients;
using aideclients::StationMemoire;

// Each reader is drained with repeated Texte calls until one returns false, so a case checks the
// fields and also where reading stops. With "xxOCXTEST;1;bob", "1" is read, then "bob" fails for
// want of a closing semicolon and is not delivered.
TEST(LecteurChamps, FieldsAreCutToTheirWidthAndStopAtTheFirstMissingSemicolon) {
    struct Cas {
        const char* texte;
        const char* cle;
        size_t largeur;
        std::vector<std::string> attendus; // the fields read before the first failure
    };
    const Cas cas[] = {
        {"OCXTEST;1;bob;pw;", "OCXTEST;", 20, {"1", "bob", "pw"}},
        {"xxOCXTEST;1;bob", "OCXTEST;", 20, {"1"}},             // found anywhere; "bob" has no ";"
        {"OCXTEST;;;", "OCXTEST;", 20, {"", ""}},                // empty fields are fields
        {"XNC;abcdefghij;", "XNC;", 4, {"abcd"}},                 // cut to the width, the rest skipped
        {"XNC;ab;cd;", "XNC;", 4, {"ab", "cd"}},
        {"NOPE;ab;", "XNC;", 4, {}},                              // no keyword, no field
    };
    for (const Cas& c : cas) {
        LecteurChamps l(c.texte, c.cle);
        std::vector<std::string> lus;
        // The width passed to Texte doesn't count the closing zero: width 4 yields the four
        // letters "abcd". The widest case, 20, therefore needs 21 bytes; a wider case needs a
        // larger buffer.
        char champ[21];
        while (l.Texte(champ, c.largeur)) lus.emplace_back(champ);
        EXPECT_EQ(lus, c.attendus) << c.texte;
    }
}

TEST(LecteurChamps, NumbersReadLikeTheStationsWriteThem) {
    // Leading blanks and a sign are accepted, reading stops at the first other character ("4 5"
    // gives 4), text without digits gives 0, and values out of range stick at the 32-bit limits
    // instead of wrapping.
    const std::pair<const char*, int32_t> cas[] = {
        {"12", 12},   {"  -7x", -7}, {"+3", 3}, {"", 0}, {"abc", 0}, {"4 5", 4},
        {"99999999999", INT32_MAX},  {"-99999999999", INT32_MIN},
    };
    for (const auto& [texte, valeur] : cas) EXPECT_EQ(NombreChamp(texte), valeur) << texte;
}

TEST(MasqueMotsDePasse, OnlyThePasswordFieldsOfTheSigningInRequestsAreHidden) {
    // The password is the third field after the keyword. It becomes one star whatever its length,
    // even when its semicolon is missing, while an absent one adds no star.
    const std::pair<const char*, const char*> cas[] = {
        {"OCXLIVE;99;bob;secret;5;", "OCXLIVE;99;bob;*;5;"},
        {"OCXTEST;1;bob;secret", "OCXTEST;1;bob;*"},
        {"OCXLIVE_WEB;1;bob;s;", "OCXLIVE_WEB;1;bob;*;"},
        {"OCXLIVE;1;bob;", "OCXLIVE;1;bob;"},
        {"XNC;cam;", "XNC;cam;"},
    };
    for (const auto& [requete, masquee] : cas) {
        char sortie[201];
        MasqueMotsDePasse(requete, sortie, sizeof sortie);
        EXPECT_STREQ(sortie, masquee);
    }
}

TEST_F(SessionsClients, VersionIsAnsweredWithTwoBlanksAndAnythingElseIsNot) {
    struct Cas {
        std::string requete;
        const char* reponse;
    };
    // "VERSION?" has 8 characters, so 192 + 8 = 200 is still answered and 193 + 8 = 201 is not.
    const std::string longue200 = std::string(192, 'a') + "VERSION?";
    const std::string longue201 = std::string(193, 'a') + "VERSION?";
    const Cas cas[] = {
        {"VERSION?", "  "}, {"xxVERSION?yy", "  "}, {longue200, "  "}, {longue201, ""},
        {"BONJOUR;", ""},   {"", ""},               {std::string("VER\0SION?", 9), ""},
    };
    // Sessions and stations are new for each case, but the clock is shared, so its pauses add up
    // over the loop.
    for (const Cas& c : cas) {
        SessionClient s;
        StationMemoire station;
        EXPECT_EQ(Requete(s, c.requete, station), 0) << c.requete.size();
        EXPECT_EQ(station.recu, c.reponse) << c.requete.size();
    }
    // Three of the seven requests are answered, which makes 100 ms for each answer. Adding an
    // answered case changes this sum.
    EXPECT_EQ(horloge.SleptMs(), 300) << "a pause after each answer";
}

TEST_F(SessionsClients, InfoQn7JournalsTheStationsSignInAndOut) {
    // Each case has its own station name, so a journal line left by one cannot satisfy another. A
    // null line marks a request that must leave no trace.
    const std::pair<const char*, const char*> cas[] = {
        {"INFO_QN7;CNX;poste1;", "Identification\tE\tposte1\t\tAccès distant\tDébut\t"},
        {"INFO_QN7;DCNX;poste2;", "Identification\tE\tposte2\t\tAccès distant\tFin\t"},
        {"INFO_QN7;AUTRE;poste3;", nullptr},
        {"INFO_QN7;CNX;poste4", nullptr}, // served, but incomplete
    };
    for (const auto& [requete, ligne] : cas) {
        SessionClient s;
        StationMemoire station;
        EXPECT_EQ(Requete(s, requete, station), 0);
        EXPECT_EQ(station.recu, "");
        if (ligne) {
            EXPECT_NE(Journal().find(ligne), std::string::npos) << Journal();
        }
    }
    // The bare name is searched for, so a journal line of whatever form would fail the test.
    EXPECT_EQ(Journal().find("poste3"), std::string::npos);
    EXPECT_EQ(Journal().find("poste4"), std::string::npos);
}

TEST_F(SessionsClients, RequestsWithoutCredentialsAreServedOnlyToTrustedStations) {
    // The file must be in place before ChargeConfiance reads the trust list.
    ASSERT_TRUE(plat::ReplaceFileAtomically(std::string(DossierDonnees) + "/securite.ini", "Station=127.0.0.3\n"));
    ChargeConfiance();
    // Refusals are journalled once per address and minute: a minute no other
    // test of this program uses.
    horloge.AdvanceMs(17 * 60000);
    AjouteFlux("Quai", 4, 1, 1);
    auto& u = testsupport::AjouteUtilisateur(inst.fiches, "bob", "pw");
    u.DroitsCameras(0).NumeroCamera(4);
    u.DroitsCameras(0).DroitVisu(1);
    // The user and the rights set above have to be complete before the records are written.
    inst.EcritFiches();

    struct Cas {
        const char* adresse;
        const char* requete;
        const char* reponse;
    };
    const Cas cas[] = {
        {"127.0.0.1", "VERSION?", "  "},
        {"127.0.0.3", "VERSION?", "  "},                   // a station of securite.ini
        {"127.0.0.2", "VERSION?", ""},                     // anyone else
        {"127.0.0.2", "OCXTEST;1;bob;pw;", "ACCEPTE"},     // signs in: anyone
        {"127.0.0.2", "OCXTEST;1;", ""},                   // without its credentials: trusted only
        {"127.0.0.2", "OCXTEST;1;bob;pw;VERSION?", "ACCEPTE"}, // nothing else rides on a sign-in
    };
    for (const Cas& c : cas) {
        SessionClient s;
        StationMemoire station;
        Requete(s, c.requete, station, c.adresse);
        EXPECT_EQ(station.recu, c.reponse) << c.adresse << " " << c.requete;
    }
    EXPECT_NE(Journal().find("Accès refusé\tE\tClient\t\t127.0.0.2"), std::string::npos) << Journal();
}
