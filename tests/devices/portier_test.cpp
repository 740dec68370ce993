// The door intercom: the call frame, the report of a call from the intercom
// (journal, queue, the two datagrams 10 s apart, camera triggers and the
// alarm picture) and the connections from elsewhere. Calls are sent by socat
// from the intercom's address.
#include "AideIO.h"
#include "ConfigurationChargee.h"
#include "FakeClock.h"
#include "U_TH_IO_Portier.h"
#include "U_Verrous.h"

#include <gtest/gtest.h>

using aideio::Compte;
using aideio::Journal;

namespace {

TEST(TrameAppel, OnlyTheFirstEightHundredBytesAreSearched) {
    struct Cas {
        std::string trame;
        bool appel;
    } cas[] = {
        {"trame appel", true},
        {"\x02porte 3 trame appel\x03", true},
        {"trame  appel", false},
        {"Trame Appel", false},
        {"", false},
        {std::string(789, 'x') + "trame appel", true},
        {std::string(790, 'x') + "trame appel", false},
    };
    for (const Cas& c : cas) EXPECT_EQ(EstTrameAppel(c.trame.data(), c.trame.size()), c.appel) << c.trame.size();
}

class Portier : public ::testing::Test {
public:
    void SetUp() override {
        aideio::VideEtatIO();
        port = testsupport::FreeTcpPort();
    }
    void TearDown() override {
        fil.reset();
        aideio::VideEtatIO();
    }
    void Demarre(int32_t p) {
        fil = std::make_unique<TH_IO_Portier>(true, p, "127.0.0.2", 31);
        fil->Start();
    }
    // One connection from source that sends the frame, then closes.
    void Appelle(const std::string& source, const std::string& trame) {
        const std::string fichier = dossier / "trame";
        ASSERT_TRUE(plat::ReplaceFileAtomically(fichier, trame));
        ASSERT_TRUE(testsupport::WaitUntil([&] {
            auto socat = plat::Process::Start("/usr/bin/socat", {"-u", "OPEN:" + fichier,
                                                                  "TCP4:127.0.0.1:" + std::to_string(port) +
                                                                      ",bind=" + source});
            return socat && socat->WaitFor(10000) && socat->ExitCode() == 0;
        }));
    }
    testsupport::InstallationTest inst;
    testsupport::TempDir dossier;
    aideio::PuitsAlarmes puits;
    int port = 0;
    std::unique_ptr<TH_IO_Portier> fil;
};

TEST_F(Portier, ACallFromTheIntercomIsReportedAndEndsTenSecondsLater) {
    testsupport::FakeClock horloge;
    testsupport::ArretAvantHorloge arret([&] { fil.reset(); });
    Demarre(port);
    // Read before the call: on the test clock the device thread may sleep
    // its 10 s before the test has read the first datagram.
    const int64_t avant = horloge.SleptMs();
    Appelle("127.0.0.2", "\x02porte 1 trame appel\x03");
    EXPECT_EQ(puits.Recoit(), "IOAXIS;31;1;1;");
    EXPECT_EQ(puits.Recoit(), "IOAXIS;31;1;0;");
    EXPECT_GE(horloge.SleptMs() - avant, 10000);

    const std::string journal = Journal();
    const size_t entree = journal.find("connexion entrante\tE\t\tP\t127.0.0.2\t");
    const size_t trame = journal.find(" porte 1 trame appel \tE\t\tP\t127.0.0.2\t");
    const size_t prise = journal.find("Prise en compte\tE\t\tP\t127.0.0.2\t");
    EXPECT_LT(entree, trame) << journal;
    EXPECT_LT(trame, prise) << journal;
    EXPECT_NE(prise, std::string::npos) << journal;
    {
        PriseVerrou v(VerrouilleGeneral, DeverrouilleGeneral);
        ASSERT_EQ(FileEvenementsIO.Nombre, 1);
        EXPECT_EQ(FileEvenementsIO.Evenements[0].IdPeripherique, 31);
        EXPECT_EQ(FileEvenementsIO.Evenements[0].Point, 1);
        EXPECT_EQ(FileEvenementsIO.Evenements[0].Etat, 1);
    }
    fil.reset();
}

// The camera triggers of a call, on the streams the recorder loads from its
// records (on the system clock: the loaded streams' threads must not run
// the test clock forward).
TEST_F(Portier, ACallRaisesTheCameraOfTheIntercomAndTheClipsWaitingForAnInputOne) {
    // A JPEG camera that input 1 of the intercom triggers during its
    // input-alarm schedule; two cameras whose extra streams make clips, one
    // on an input 1 going active (its record names another device), the
    // other on an input 2.
    FicheCamera& quai = testsupport::AjouteCameraJpeg(inst, 3, "Quai", "127.0.0.61", 9);
    quai.IpDeclencheur("127.0.0.2");
    quai.EntreeDeclencheur(1);
    quai.EtatDeclencheur(1);
    testsupport::ToujoursActif(quai.PlanningsCamera(GrilleEntreesAlarme));
    testsupport::AjouteCameraClip(inst, 5, "Export", "10.0.0.9", 1, 1);
    testsupport::AjouteCameraClip(inst, 6, "Autre", "127.0.0.2", 2, 1);
    puits.NeGardeQue("IOAXIS;"); // not the loaded cameras' reports
    testsupport::ConfigurationChargee configuration(inst);
    struct Fin {
        std::unique_ptr<TH_IO_Portier>& fil;
        ~Fin() { fil.reset(); } // the intercom ends before the streams go
    } fin{fil};
    TH_RecupVideo* camera = testsupport::FluxCharge(3, 1);
    TH_RecupVideo* export_ = testsupport::FluxCharge(5, 3);
    TH_RecupVideo* autre = testsupport::FluxCharge(6, 3);
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(export_, nullptr);
    ASSERT_NE(autre, nullptr);
    const std::string image = inst.Donnees() + "/__Quai";
    ASSERT_TRUE(plat::ReplaceFileAtomically(image + ".bmp", "ancienne"));
    ASSERT_TRUE(plat::ReplaceFileAtomically(image + ".jpg", "ancienne"));
    // A picture of an earlier request under way: the call's request begins
    // its own at the next start marker, never in that picture's middle.
    camera->PhotoEnCours = 1;

    Demarre(port);
    Appelle("127.0.0.2", "\x02porte 1 trame appel\x03");
    EXPECT_EQ(puits.Recoit(), "IOAXIS;31;1;1;");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return export_->DemandeExport.load() == 1; }));
    // (The camera's minute writer clears AlarmeEntree at its next minute change.)
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return camera->AlarmeExterieure.load() == 1 && camera->AlarmeEntree.load() == 1; }));
    EXPECT_FALSE(plat::FileExists(image + ".bmp"));
    EXPECT_FALSE(plat::FileExists(image + ".jpg"));
    EXPECT_EQ(camera->DemandePhotoJpeg.load(), 1);
    EXPECT_EQ(camera->PhotoEnCours.load(), 0);
    EXPECT_EQ(std::string(camera->CheminPhoto), image + ".jpg");
    EXPECT_EQ(camera->NbAlarmes.load(), 0);
    EXPECT_EQ(export_->AlarmeExterieure.load(), 0) << "another intercom's input";
    EXPECT_EQ(testsupport::FluxCharge(5, 1)->AlarmeExterieure.load(), 0);
    EXPECT_EQ(autre->DemandeExport.load(), 0) << "a clip of input 2";
}

TEST_F(Portier, ConnectionsFromElsewhereAreJournalledOncePerAddressAndMinuteAndNeverRead) {
    testsupport::FakeClock horloge;
    testsupport::ArretAvantHorloge arret([&] { fil.reset(); });
    Demarre(port);
    for (int i = 0; i < 3; ++i) Appelle("127.0.0.3", "trame appel");
    // A frame without the call from the intercom itself is journalled, nothing more.
    Appelle("127.0.0.2", "bonjour");
    ASSERT_TRUE(testsupport::WaitUntil([] { return Journal().find("bonjour") != std::string::npos; }));
    horloge.AdvanceMs(60000);
    Appelle("127.0.0.3", "trame appel");
    Appelle("127.0.0.2", "fin");
    ASSERT_TRUE(testsupport::WaitUntil([] { return Journal().find("fin\tE") != std::string::npos; }));
    const std::string journal = Journal();
    EXPECT_EQ(Compte(journal, "connexion entrante\tE\t\tP\t127.0.0.3\t"), 2u) << journal;
    EXPECT_EQ(Compte(journal, "trame appel"), 0u) << journal;
    EXPECT_EQ(Compte(journal, "Prise en compte"), 0u) << journal;
    EXPECT_EQ(puits.Recoit(200), "");
}

TEST_F(Portier, NoPortNoListener) {
    Demarre(0);
    EXPECT_TRUE(fil->WaitFor(10000));
}

} // namespace
