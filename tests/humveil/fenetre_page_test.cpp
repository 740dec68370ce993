// The window's answers to its page: the commands and their bounds, the
// files they write, the boxes they answer with, the delayed save and a
// change saved when the window closes.
#include "ConstructeurFiches.h"
#include "TestPaths.h"
#include "U_HV_Principale.h"
#include "common/U_Dossiers.h"
#include "common/U_Messages.h"
#include "platform/EventLoop.h"
#include "platform/Files.h"
#include "platform/Lock.h"
#include "platform/MessageBus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testsupport::TempDir;

namespace {

class FenetrePage : public ::testing::Test {
protected:
    void SetUp() override {
        EnregistreMessages();
        plat::SetInstallationScope(inst.Path());
        FixeDossierProgramme(inst.Path().c_str());
        std::string erreur;
        ASSERT_TRUE(fiches.Ecrit(inst / "DONNEES", &erreur)) << erreur;
        ASSERT_TRUE(plat::ReplaceFileAtomically(inst / "param_hv_3.ini",
                                                "127.0.0.1\r\n81\r\nu\r\npw\r\n12\r\n0\r\n30\r\n20\r\nclef\r\n"));
    }
    void TearDown() override { plat::RemoveTree(plat::MessageBus::Folder()); }
    static std::string Commande(THV_Principale& f, const ChampsHv& c) { return f.CommandePage(c); }
    std::string Lu(const std::string& nom) { return plat::ReadWholeFile(inst / nom).value_or(""); }

    TempDir inst;
    ConstructeurFiches fiches;
};

TEST_F(FenetrePage, CommandesEtBornes) {
    THV_Principale f(3);
    // No source is asked for here.
    f.TimerConnect.SetEnabled(false);
    f.TimerDetect.SetEnabled(false);
    EXPECT_EQ(f.MotDePasseReglages, "clef");
    // Locked, the state tells the alarm and nothing else.
    EXPECT_EQ(f.EtatPage(false), R"({"verrou":true,"alarme":false})");
    // Values out of range, or not numbers, change nothing.
    for (const ChampsHv& c : std::vector<ChampsHv>{{{"c", "Seuil"}, {"v", "0"}},
                                                   {{"c", "Seuil"}, {"v", "101"}},
                                                   {{"c", "Bruit"}, {"v", "2x"}},
                                                   {{"c", "Modele"}, {"v", "13"}},
                                                   {{"c", "FreqAnalyse"}, {"v", "3"}},
                                                   {{"c", "FlagDetection"}, {"v", "2"}},
                                                   {{"c", "UserCamera"}},
                                                   {{"c", "Gabarit"}, {"haut", "1"}, {"gauche", "1"}, {"hauteur", "1"}},
                                                   {{"c", "Zone"}, {"haut", "1"}, {"gauche", "1"}, {"hauteur", "1"},
                                                    {"largeur", "100001"}},
                                                   {{"c", "Inconnu"}},
                                                   {{"v", "1"}}})
        EXPECT_EQ(Commande(f, c), "") << c[0].second;
    EXPECT_FALSE(f.TimerParam.Enabled());
    EXPECT_EQ(f.Detection.Seuil, 30);

    // A line end typed into a field never starts a settings line of its own.
    EXPECT_NE(Commande(f, {{"c", "UserCamera"}, {"v", "op\xE9rateur\r\n12\r\nx"}}), "");
    EXPECT_NE(Commande(f, {{"c", "PortCamera"}, {"v", "8082123"}}), "");
    EXPECT_NE(Commande(f, {{"c", "FreqAnalyse"}, {"v", "1"}}), "");
    EXPECT_NE(Commande(f, {{"c", "Seuil"}, {"v", "55"}}), "");
    EXPECT_EQ(f.Detection.Periode, 2);
    EXPECT_EQ(f.Detection.Seuil, 55);
    EXPECT_TRUE(f.TimerParam.Enabled());
    const std::string valeurs = f.ValeursPage();
    EXPECT_NE(valeurs.find(R"("UserCamera":"op\u00e9rateur12x")"), std::string::npos) << valeurs;
    EXPECT_NE(valeurs.find(R"("Mdp":"clef")"), std::string::npos) << valeurs;
    // The delayed save, a second after the last change.
    const std::string attendu = "127.0.0.1\r\n80821\r\nop\xE9rateur12x\r\npw\r\n12\r\n1\r\n55\r\n20\r\nclef\r\n";
    EXPECT_TRUE(plat::EventLoop::Main().RunUntil([&] { return Lu("param_hv_3.ini") == attendu; }, 3000))
        << Lu("param_hv_3.ini");
    EXPECT_FALSE(f.TimerParam.Enabled());

    // Ten templates, then the eleventh refused with the box; the sizes of a
    // window without a picture.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(Commande(f, {{"c", "Gabarit"}, {"haut", std::to_string(i)}, {"gauche", "-8"}, {"hauteur", "20"},
                               {"largeur", "30"}})
                      .find("boite"),
                  std::string::npos);
    const std::string refus =
        Commande(f, {{"c", "Gabarit"}, {"haut", "1"}, {"gauche", "1"}, {"hauteur", "1"}, {"largeur", "1"}});
    EXPECT_NE(refus.find(R"("boite":{"titre":"Limite Gabarits","texte":"Le nombre maximal est atteint"})"),
              std::string::npos)
        << refus;
    EXPECT_EQ(f.Detection.Gabarits.size(), 10u);
    std::string gabarits;
    for (int i = 0; i < 10; ++i) gabarits += std::to_string(i) + ",-8,20,30\r\n";
    EXPECT_EQ(Lu("gabari_hv_3.ini"), gabarits);
    EXPECT_NE(Commande(f, {{"c", "Button4"}}).find(R"("texte":"1 1 1 1 1 1 1 1 1 1 ")"), std::string::npos);
    EXPECT_NE(Commande(f, {{"c", "Button2"}}), "");
    EXPECT_EQ(f.Detection.Gabarits.size(), 9u);
    EXPECT_NE(Commande(f, {{"c", "Button3"}}), "");
    EXPECT_EQ(Lu("gabari_hv_3.ini"), "");
    EXPECT_NE(Commande(f, {{"c", "Zone"}, {"haut", "14"}, {"gauche", "8"}, {"hauteur", "10"}, {"largeur", "10"}}), "");
    EXPECT_EQ(Lu("zone_hv_3.ini"), "14,8,10,10\r\n");
    // A change not saved yet is not lost with the window.
    EXPECT_NE(Commande(f, {{"c", "Bruit"}, {"v", "7"}}), "");
}

TEST_F(FenetrePage, ChangementRecentEnregistreALaFermeture) {
    {
        THV_Principale f(3);
        EXPECT_NE(f.CommandePage({{"c", "Bruit"}, {"v", "7"}}), "");
    }
    EXPECT_EQ(Lu("param_hv_3.ini"), "127.0.0.1\r\n81\r\nu\r\npw\r\n12\r\n0\r\n30\r\n7\r\nclef\r\n");
}

} // namespace
