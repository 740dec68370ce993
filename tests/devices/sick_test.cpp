// The laser sensor link: the CoLa-A reply's pairs, the changes against the
// shared input states, the error and recovery journal edges and the end with
// the recorder, against a scripted sensor on 127.0.0.1
// (tools/capteur_sick.py).
#include "AideIO.h"
#include "ConfigurationChargee.h"
#include "FakeClock.h"
#include "U_TH_Sick.h"
#include "U_Verrous.h"

#include <gtest/gtest.h>

using aideio::Compte;
using aideio::Journal;

namespace {

const std::string Exemple = "\x02sRA LIDoutputstate 1 0 1 5 0 7 1 2 0 0\x03";

TEST(ReponseSick, PairsCountFromTheFirstAfterTheSkippedOneAndOnlyWhenABlankFollows) {
    struct Cas {
        std::string reponse;
        int32_t nb;
        std::vector<SortieSick> attendues;
    } cas[] = {
        {Exemple, 3, {{1, 1}, {2, 0}, {3, 1}}},
        {Exemple, 4, {{1, 1}, {2, 0}, {3, 1}}}, // the last pair ends with ETX
        {Exemple, 9, {{1, 1}, {2, 0}, {3, 1}}},
        {Exemple, 2, {{1, 1}, {2, 0}}},
        {Exemple, 0, {}},
        {"\x02sRA LIDoutputstat 1 0 1 5 0 7 ", 3, {}},
        {"\x02sRN LIDoutputstate 1 0 1 5 0 7 ", 3, {}},
        {"bruit\x02sRA LIDoutputstate 0 0 x 5 12 2 -3 4 ", 3, {{2, 12}, {3, -3}}},
        {"\x02sRA LIDoutputstate 0 0 1 5", 1, {}},
    };
    for (const Cas& c : cas)
        EXPECT_EQ(LitSortiesSick(c.reponse.data(), c.reponse.size(), c.nb), c.attendues) << c.reponse << " " << c.nb;
}

class Sick : public ::testing::Test {
public:
    void SetUp() override { aideio::VideEtatIO(); }
    void TearDown() override {
        fil.reset();
        aideio::VideEtatIO();
    }
    // Sensor 51 with three outputs after a record of five inputs.
    void Fiches(int port, std::array<int32_t, 3> niveaux) {
        testsupport::AjoutePeripherique(inst.fiches, 4, "Avant", TypeModuleNetio, "127.0.0.9").NbEntrees(5);
        auto& s = testsupport::AjoutePeripherique(inst.fiches, 51, "Laser", TypeCapteurSick, "127.0.0.1");
        s.PortPeripherique(port);
        s.NbEntrees(3);
        for (int i = 0; i < 3; ++i) s.PointsES(i).NiveauActif(niveaux[i]);
        inst.EcritFiches();
        fil = std::make_unique<TH_Sick>(true, 51, port, "127.0.0.1");
        fil->Start();
    }
    std::vector<EvenementIO> File() {
        PriseVerrou v(VerrouilleGeneral, DeverrouilleGeneral);
        return {FileEvenementsIO.Evenements, FileEvenementsIO.Evenements + FileEvenementsIO.Nombre};
    }
    testsupport::FakeClock horloge;
    testsupport::InstallationTest inst;
    aideio::PuitsAlarmes puits;
    std::unique_ptr<TH_Sick> fil;
};

TEST_F(Sick, TheOutputsFoundActiveAreReportedOnceAndTheLinkEndsWithTheRecorder) {
    aideio::PairScripte capteur("capteur_sick.py", "127.0.0.1", testsupport::FreeTcpPort());
    ASSERT_TRUE(capteur.Pret());
    capteur.Ecrit("reponse", Exemple);
    Fiches(capteur.Port(), {1, 1, 1});
    EXPECT_EQ(puits.Recoit(), "IOSICK;51;1;1;");
    EXPECT_EQ(puits.Recoit(), "IOSICK;51;3;1;");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Compte(capteur.Lit("requetes"), "sRN LIDoutputstate\n") > 5; }));
    EXPECT_EQ(puits.Recoit(300), "") << "the same reply again is no change";
    EXPECT_EQ(Compte(capteur.Lit("requetes"), "connexion"), 1u);
    const auto file = File();
    ASSERT_EQ(file.size(), 2u);
    EXPECT_EQ(file[0].IdPeripherique, 51);
    EXPECT_EQ(file[0].Point, 1);
    EXPECT_EQ(file[0].Etat, 1);
    EXPECT_EQ(file[1].Point, 3);
    EXPECT_EQ(EtatsEntrees[5], 1);
    EXPECT_EQ(EtatsEntrees[6], 0);
    EXPECT_EQ(EtatsEntrees[7], 1);

    ArretDemande = 1;
    plat::WakeAllThreads();
    EXPECT_TRUE(fil->WaitFor(10000));
}

TEST_F(Sick, AnOutputActiveAtZeroIsReportedWithItsFlagAndQueuedWithItsLevel) {
    aideio::PairScripte capteur("capteur_sick.py", "127.0.0.1", testsupport::FreeTcpPort());
    ASSERT_TRUE(capteur.Pret());
    capteur.Ecrit("reponse", Exemple);
    Fiches(capteur.Port(), {1, 0, 1});
    EXPECT_EQ(puits.Recoit(), "IOSICK;51;1;1;");
    EXPECT_EQ(puits.Recoit(), "IOSICK;51;2;1;");
    EXPECT_EQ(puits.Recoit(), "IOSICK;51;3;1;");
    const auto file = File();
    ASSERT_EQ(file.size(), 3u);
    EXPECT_EQ(file[1].Point, 2);
    EXPECT_EQ(file[1].Etat, 0);
    EXPECT_EQ(EtatsEntrees[6], 1);
}

TEST_F(Sick, RefusedConnectionsAreJournalledOnceAndTheFirstReplyAfterThemToo) {
    const int port = testsupport::FreeTcpPort();
    Fiches(port, {1, 1, 1});
    ASSERT_TRUE(testsupport::WaitUntil([] { return Journal().find("Erreur Capteur Sick") != std::string::npos; }));
    const int64_t depuis = horloge.SleptMs();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return horloge.SleptMs() - depuis > 20000; }));
    aideio::PairScripte capteur("capteur_sick.py", "127.0.0.1", port);
    ASSERT_TRUE(capteur.Pret());
    capteur.Ecrit("reponse", Exemple);
    EXPECT_EQ(puits.Recoit(), "IOSICK;51;1;1;");
    ASSERT_TRUE(testsupport::WaitUntil([] { return Journal().find("Capteur Sick OK") != std::string::npos; }));
    fil.reset();
    const std::string journal = Journal();
    EXPECT_EQ(Compte(journal, "Periphériques\tE\t\t\t\tErreur Capteur Sick\t"), 1u) << journal;
    EXPECT_EQ(Compte(journal, "Periphériques\tE\t\t\t\tCapteur Sick OK\t"), 1u) << journal;
}

// A change asks for the clip of every extra stream that waits for that
// output's new state, whatever device its camera's record names; the
// streams are those the recorder loads from its records (on the system
// clock: the loaded streams' threads must not run a test clock forward).
TEST(SickFlux, AChangeAsksForTheClipsWaitingForThatOutputAndState) {
    aideio::VideEtatIO();
    testsupport::InstallationTest inst;
    aideio::PuitsAlarmes puits;
    puits.NeGardeQue("IOSICK;"); // not the loaded cameras' reports
    aideio::PairScripte capteur("capteur_sick.py", "127.0.0.1", testsupport::FreeTcpPort());
    ASSERT_TRUE(capteur.Pret());
    capteur.Ecrit("reponse", Exemple);
    auto& s = testsupport::AjoutePeripherique(inst.fiches, 51, "Laser", TypeCapteurSick, "127.0.0.1");
    s.PortPeripherique(capteur.Port());
    s.NbEntrees(3);
    for (int i = 0; i < 3; ++i) s.PointsES(i).NiveauActif(1);
    testsupport::AjouteCameraClip(inst, 5, "Export", "10.0.0.9", 3, 1);
    testsupport::AjouteCameraClip(inst, 6, "Autre", "127.0.0.1", 2, 1);
    {
        // The loaded streams end with this scope, before the state below is
        // emptied: their writers read the camera table until they are gone.
        testsupport::ConfigurationChargee configuration(inst);
        TH_RecupVideo* export_ = testsupport::FluxCharge(5, 3);
        TH_RecupVideo* autre = testsupport::FluxCharge(6, 3);
        ASSERT_NE(export_, nullptr);
        ASSERT_NE(autre, nullptr);
        {
            TH_Sick fil(true, 51, capteur.Port(), "127.0.0.1"); // ends before the streams go
            fil.Start();
            EXPECT_EQ(puits.Recoit(), "IOSICK;51;1;1;");
            EXPECT_EQ(puits.Recoit(), "IOSICK;51;3;1;");
            EXPECT_TRUE(testsupport::WaitUntil([&] { return export_->DemandeExport.load() == 1; }));
        }
        EXPECT_EQ(autre->DemandeExport.load(), 0) << "output 2 stays inactive";
    }
    aideio::VideEtatIO();
}

} // namespace
