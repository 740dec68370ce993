// The instance's settings files, the source of each model and the window's
// start: its camera, where its results go and how its files are written.
#include "ConstructeurFiches.h"
#include "TestPaths.h"
#include "U_HV_Principale.h"
#include "common/U_Dossiers.h"
#include "common/U_Messages.h"
#include "platform/Files.h"
#include "platform/Lock.h"
#include "platform/MessageBus.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// The nine lines are read by position: address, port, user, password, model, frequency, threshold,
// noise, settings password. The input stops right after "clef", so the ninth line counts although
// nothing ends it.
TEST(Parametres, LignesSansFinDeLigneNiRetourChariot) {
    const auto p = LitParametres("10.1.2.3\r\n8080\r\nadmin\r\nsecret\r\n10\r\n2\r\n45\r\n12\r\nclef");
    EXPECT_EQ(p.Adresse, "10.1.2.3");
    EXPECT_EQ(p.Port, "8080");
    EXPECT_EQ(p.Utilisateur, "admin");
    EXPECT_EQ(p.MotDePasse, "secret");
    EXPECT_EQ(p.Modele, 10);
    EXPECT_EQ(p.Frequence, 2);
    EXPECT_EQ(p.Seuil, 45);
    EXPECT_EQ(p.Bruit, 12);
    EXPECT_EQ(p.MotDePasseReglages, "clef"); // the last line keeps its last character
    EXPECT_EQ(p.LignesAppliquees, 9);
    // Writing and reading back must keep the password, so the writer has to use the same line
    // order as the reader.
    EXPECT_EQ(LitParametres(EcritParametres(p)).MotDePasse, "secret");
}

// Model 13, frequency 3, threshold 0 and noise 101 are each refused on their own: the field ends
// up at the value expected here and the lines after it are still read. Nine lines less these four
// refusals give the count of 5.
TEST(Parametres, HorsLimitesIgnorees) {
    const auto p = LitParametres("a\r\n81\r\n\r\n\r\n13\r\n3\r\n0\r\n101\r\n\r\n");
    EXPECT_EQ(p.Modele, -1);
    EXPECT_EQ(p.Frequence, 0);
    EXPECT_EQ(p.Seuil, 30);
    EXPECT_EQ(p.Bruit, 20);
    EXPECT_EQ(p.LignesAppliquees, 5); // four texts and the empty settings password
    const ParametresHv defaut;
    EXPECT_EQ(defaut.Utilisateur, "");
    EXPECT_EQ(defaut.MotDePasse, "");
}

// Twelve valid rectangles alternate with twelve junk lines. Reading stops at ten rectangles, and
// the tenth being 9,2,3,4 shows that a junk line takes no place in the list.
TEST(Parametres, GabaritsEtZone) {
    std::string t;
    for (int i = 0; i < 12; ++i) t += std::to_string(i) + ",2,3,4\r\nnot a template\r\n";
    const auto g = LitGabarits(t);
    ASSERT_EQ(g.size(), 10u);
    EXPECT_EQ(g[9], (RectangleHv{9, 2, 3, 4}));
    // A bare line feed ends a line as well as CR LF does, and only the first rectangle counts as
    // the zone.
    EXPECT_EQ(LitZone("14,8,480,640\n1,1,1,1\n"), (RectangleHv{14, 8, 480, 640}));
    EXPECT_EQ(LitZone(""), RectangleHv{});
    EXPECT_EQ(LitGabarits(EcritRectangles(g)), g);
}

TEST(Parametres, SourceDeChaqueModele) {
    struct Cas {
        int32_t modele;
        const char* utilisateur;
        const char* chemin;
        bool instantane;
    };
    // For models 2 and 0 the path carries the model plus one (3 and 1), and an empty user becomes
    // the all-users name. Models 11 and 12 are snapshots of channels 1 and 2. Model -1, which a
    // refused model line gives, takes the same source as 12.
    for (const Cas& c : {Cas{2, "marc", "/CNX_WEB_MJPEG;3;0;marc;", false},
                         Cas{0, "", "/CNX_WEB_MJPEG;1;0;_____ALL_USERS_____;", false},
                         Cas{10, "x", "/axis-cgi/mjpg/video.cgi?camera=1&fps=10", false},
                         Cas{11, "x", "/cgi-bin/snapshot.cgi?channel=1&subtype=1", true},
                         Cas{12, "x", "/cgi-bin/snapshot.cgi?channel=2&subtype=1", true},
                         Cas{-1, "x", "/cgi-bin/snapshot.cgi?channel=2&subtype=1", true}}) {
        EXPECT_EQ(CheminModele(c.modele, c.utilisateur), c.chemin) << c.modele;
        EXPECT_EQ(InstantaneModele(c.modele), c.instantane) << c.modele;
    }
    // The recorder's streams never challenge: a named user's credentials go
    // with the first request; a camera gets them only when it asks.
    struct CasBasic {
        int32_t modele;
        const char* utilisateur;
        bool basic;
    };
    // A password is set in all four cases, so it alone does not bring credentials forward: model 0
    // without a user sends none at first, nor do the camera models 10 and 11 with one.
    for (const CasBasic& c : {CasBasic{2, "marc", true}, CasBasic{0, "", false}, CasBasic{10, "x", false},
                              CasBasic{11, "x", false}}) {
        ParametresHv p;
        p.Adresse = "127.0.0.9";
        p.Port = "8081";
        p.Utilisateur = c.utilisateur;
        p.MotDePasse = "pw";
        p.Modele = c.modele;
        const SourceImages s = SourceParametres(p);
        EXPECT_EQ(s.Chemin, CheminModele(c.modele, c.utilisateur));
        EXPECT_EQ(s.Instantane, InstantaneModele(c.modele));
        EXPECT_EQ(s.Adresse, "127.0.0.9");
        EXPECT_EQ(s.Port, 8081);
        EXPECT_EQ(s.BasicDEmblee, c.basic) << c.modele;
    }
    // The setting is an index, not a period: 0 gives 1 and 2 gives 4, while -1 falls to 10.
    EXPECT_EQ(PeriodeFrequence(0), 1);
    EXPECT_EQ(PeriodeFrequence(2), 4);
    EXPECT_EQ(PeriodeFrequence(-1), 10);
}

// A well-formed address is not enough: broadcast, multicast and all-zero addresses are refused, as
// is a last number of 255, while 254 passes. Names, short forms and trailing characters are
// refused too.
TEST(Parametres, AdresseDeResultats) {
    for (const char* bonne : {"127.0.0.1", "192.168.1.10", "10.0.0.254"}) EXPECT_TRUE(AdresseResultatValide(bonne));
    for (const char* mauvaise :
         {"255.255.255.255", "192.168.1.255", "0.0.0.0", "224.0.0.1", "enregistreur", "1.2.3", "1.2.3.4x", ""})
        EXPECT_FALSE(AdresseResultatValide(mauvaise)) << mauvaise;
}

// The window reads its files while it is constructed, so a test writes the records and settings
// first and creates THV_Principale afterwards.
class Fenetre : public ::testing::Test {
protected:
    void SetUp() override {
        EnregistreMessages();
        plat::SetInstallationScope(inst.Path());
        FixeDossierProgramme(inst.Path().c_str());
    }
    void TearDown() override { plat::RemoveTree(plat::MessageBus::Folder()); }
    // Has to return void, because ASSERT_TRUE leaves the function with a plain return.
    void Ecrit() {
        std::string erreur;
        ASSERT_TRUE(fiches.Ecrit(inst / "DONNEES", &erreur)) << erreur;
    }
    testsupport::TempDir inst;
    ConstructeurFiches fiches;
};

TEST_F(Fenetre, CameraDeLInstanceEtDestinationDesResultats) {
    testsupport::AjouteCamera(fiches, 4, "a");
    testsupport::AjouteCamera(fiches, 5, "b");
    auto& r = fiches.Unique<ReglagesEnregistreur>();
    r.IpEnregistreur("10.0.0.7");
    r.PortRecoFace(9105);
    r.PortAlarmes(6103);
    Ecrit();
    {
        // The instance number is a zero-based position among the camera records, not a camera
        // number: instance 1 gets the second record, camera 5.
        THV_Principale f(1);
        EXPECT_EQ(f.CameraSurveillee, 5);
        EXPECT_EQ(f.AdresseResultats, "10.0.0.7");
        EXPECT_EQ(f.PortResultats, 9105);
        EXPECT_EQ(f.PortAlarmes, 6103);
        EXPECT_FALSE(f.TimerConnect.Enabled()); // no settings file
    }
    // Fewer records than the instance number: no camera rather than the last one.
    THV_Principale f(2);
    EXPECT_EQ(f.CameraSurveillee, 0);
}

// Follows one set of files through loading and saving: permissions tightened by the constructor,
// values handed to the detection, then the same bytes written back.
TEST_F(Fenetre, ReglagesLusEtReecritsPourLeSeulProprietaire) {
    Ecrit();
    ASSERT_TRUE(plat::ReplaceFileAtomically(inst / "param_hv_2.ini",
                                            "127.0.0.1\r\n8082\r\nu\r\npw\r\n10\r\n1\r\n40\r\n15\r\n\r\n"));
    ASSERT_TRUE(plat::ReplaceFileAtomically(inst / "gabari_hv_2.ini", "214,308,120,40\r\n"));
    ASSERT_TRUE(plat::ReplaceFileAtomically(inst / "zone_hv_2.ini", "14,8,480,640\r\n"));
    const auto proprietaire = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    // Files written by hand, readable by everyone: owner-only from the start, before any save.
    for (const char* n : {"param_hv_2.ini", "gabari_hv_2.ini", "zone_hv_2.ini"})
        std::filesystem::permissions(inst / n, proprietaire | std::filesystem::perms::group_read |
                                                   std::filesystem::perms::others_read);
    THV_Principale f(2);
    // The mask keeps only the nine read, write and execute bits, so special mode bits cannot
    // affect the comparison.
    for (const char* n : {"param_hv_2.ini", "gabari_hv_2.ini", "zone_hv_2.ini"})
        EXPECT_EQ(std::filesystem::status(inst / n).permissions() & std::filesystem::perms::all, proprietaire)
            << n << " at the start";
    // With a settings file present both timers run, unlike the window without one in the previous
    // test.
    EXPECT_TRUE(f.TimerConnect.Enabled());
    EXPECT_TRUE(f.TimerDetect.Enabled());
    EXPECT_EQ(f.Detection.Seuil, 40);
    EXPECT_EQ(f.Detection.Bruit, 15);
    EXPECT_EQ(f.Detection.Periode, 2);
    EXPECT_EQ(f.Detection.Gabarits.size(), 1u);
    EXPECT_EQ(f.Detection.Zone, (RectangleHv{14, 8, 480, 640}));
    ASSERT_TRUE(f.SauveReglages());
    // Checked again because saving rewrites the files, and a replaced file could come back with
    // wider permissions.
    for (const char* n : {"param_hv_2.ini", "gabari_hv_2.ini", "zone_hv_2.ini"})
        EXPECT_EQ(std::filesystem::status(inst / n).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << n;
    // Nothing was changed in between, so the save must reproduce the file exactly, including the
    // empty last line for the settings password.
    EXPECT_EQ(*plat::ReadWholeFile(inst / "param_hv_2.ini"),
              "127.0.0.1\r\n8082\r\nu\r\npw\r\n10\r\n1\r\n40\r\n15\r\n\r\n");
    EXPECT_EQ(*plat::ReadWholeFile(inst / "gabari_hv_2.ini"), "214,308,120,40\r\n");
}

} // namespace
