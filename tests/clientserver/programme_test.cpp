// The real recorder in a network namespace of its own, on a built data
// folder, with scripted stations on its client port: the version answer,
// sign-ins accepted and refused, the journalled station sign-in, a user
// signed in from a second address asking the first to leave, and "STOP" on
// the command port closing every station as the recorder ends.
#include "../core/AideEnregistreur.h"
#include "../core/EspaceReseau.h"
#include "ConstructeurFiches.h"
#include "StationTest.h"
#include "TestPaths.h"
#include "common/U_Verrous.h"
#include "platform/Files.h"
#include "platform/Lock.h"
#include "platform/MessageBus.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using testsupport::StationTest;
using testsupport::TempDir;
using testsupport::WaitUntil;

namespace {

bool EcouteTcp(int port) {
    std::string sortie;
    testsupport::RunCommand("ss -ltnH 'sport = :" + std::to_string(port) + "'", &sortie);
    return sortie.find(":" + std::to_string(port)) != std::string::npos;
}

class Enregistreur : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
        plat::SetInstallationScope(inst.Path());
        std::filesystem::copy_file(testsupport::BinFolder() + "/Kamstor", inst / "Kamstor");
        testsupport::PlaceProgrammesEnregistreur(inst.Path());

        auto& r = fiches.Unique<ReglagesEnregistreur>();
        r.IpEnregistreur("127.0.0.1");
        r.NbCamerasEnregistreur(2);
        r.CamerasEnregistreur(0, 1);
        r.CamerasEnregistreur(1, 2);
        r.PortClients(6000);
        r.PortNotification(6001);
        r.PortCommande(8000);
        r.PortHttps(-1);
        r.SessionUniqueParUtilisateur(1);
        for (int n : {1, 2}) {
            auto& c = testsupport::AjouteCamera(fiches, n, n == 1 ? "Entrée"_cp : "Quai");
            c.NomHote("127.0.0.1");
            c.PortRtsp(9);
            c.Codec(1);
        }
        auto& bob = testsupport::AjouteUtilisateur(fiches, "bob", "pw");
        bob.DroitsCameras(0).NumeroCamera(2);
        bob.DroitsCameras(0).DroitVisu(1);
        // The second station of the test is a trusted one.
        fiches.AjouteQueue("securite.ini", "Station=127.0.0.2\r\n");
        std::string erreur;
        ASSERT_TRUE(fiches.Ecrit(inst / "DONNEES", &erreur)) << erreur;
    }
    void TearDown() override {
        for (auto* p : {&kamstor, &puits})
            if (*p && (*p)->Running()) {
                (*p)->Terminate();
                if (!(*p)->WaitFor(15000)) (*p)->Kill(), (*p)->WaitFor(5000);
            }
        testsupport::RetireObjetsPartages();
    }

    std::string Journal() const { return plat::ReadWholeFile(inst / "DONNEES/historique.txt").value_or(""); }

    TempDir inst;
    ConstructeurFiches fiches;
    std::unique_ptr<plat::Process> kamstor, puits;
};

} // namespace

TEST_F(Enregistreur, StationsSignInOpenLiveSessionsAndAreClosedByTheStop) {
    // The notices of 127.0.0.1 arrive at a sink.
    const std::string notices = inst / "notices";
    puits = plat::Process::Start("/usr/bin/socat",
                                 {"-u", "UDP4-RECV:6001,bind=127.0.0.1", "OPEN:" + notices + ",creat,append"});
    ASSERT_TRUE(WaitUntil([] { return testsupport::UdpPortBound(6001); }));
    kamstor = plat::Process::Start(inst / "Kamstor", {}, inst.Path());
    ASSERT_TRUE(kamstor);
    ASSERT_TRUE(WaitUntil([] { return EcouteTcp(6000); }, 20000)) << "the client port never opened";

    EXPECT_EQ(StationTest::Demande(6000, "VERSION?"), "  ");
    bool fermee = false;
    EXPECT_EQ(StationTest::Demande(6000, "OCXTEST;1;bob;faux;", &fermee), "");
    EXPECT_TRUE(fermee) << "a wrong password is not answered";
    EXPECT_EQ(StationTest::Demande(6000, "OCXTEST;2;bob;pw;"), "REFUSE: UTILISATEUR INCONNU OU CAMERA INCORRECTE");
    StationTest sequence(6000);
    ASSERT_TRUE(sequence.Envoie("OCXTEST;1;bob;pw;"));
    EXPECT_EQ(sequence.Lit(7), "ACCEPTE");
    EXPECT_EQ(StationTest::Demande(6000, "INFO_QN7;CNX;poste1;"), "");
    ASSERT_TRUE(WaitUntil([&] { return Journal().find("Identification\tE\tposte1\t\tAcc\xE8s distant\tD\xE9" "but") !=
                                      std::string::npos; }))
        << Journal();

    // bob watches from here, then from 127.0.0.2: this host is asked to let go.
    StationTest ici(6000);
    ASSERT_TRUE(ici.Envoie("XNC_WEB;Quai;1;bob;"));
    EXPECT_EQ(ici.Lit(1, 300), "") << "no pictures before their handlers come";
    EXPECT_FALSE(ici.Fermee()) << "the session is open";
    const std::string requete = inst / "requete";
    ASSERT_TRUE(plat::ReplaceFileAtomically(requete, "XNC_WEB;Quai;1;bob;"));
    ASSERT_EQ(testsupport::RunCommand("/usr/bin/socat -u OPEN:" + requete + " TCP4:127.0.0.1:6000,bind=127.0.0.2"), 0);
    // Among the live sessions' own notices (recording state, fault).
    ASSERT_TRUE(WaitUntil([&] {
        return plat::ReadWholeFile(notices).value_or("").find("ARRET_DEMANDE;") != std::string::npos;
    }))
        << plat::ReadWholeFile(notices).value_or("");
    StationTest live(6000);
    ASSERT_TRUE(live.Envoie("XNC;Entr\xE9" "e;"));
    EXPECT_EQ(live.Lit(1, 300), "");
    EXPECT_FALSE(live.Fermee()) << "the camera's name is read in code page 1252";

    // The recorder's stop closes every station.
    ASSERT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "STOP"));
    for (StationTest* s : {&sequence, &ici, &live}) {
        EXPECT_EQ(s->Lit(), "");
        EXPECT_TRUE(s->Fermee());
    }
    EXPECT_TRUE(kamstor->WaitFor(20000)) << "the recorder did not end";
    EXPECT_EQ(Journal().find("pw"), std::string::npos) << "no password in the journal";
}

// The recorder started from its records: a viewing station outside the
// trust list opens a mosaic, every connection first, each sign-in coming a
// few hundred milliseconds later over the network. Each is served; none is
// taken for a flood.
TEST_F(Enregistreur, AStationOutsideTheTrustListOpeningAMosaicIsServedOnEveryConnection) {
    kamstor = plat::Process::Start(inst / "Kamstor", {}, inst.Path());
    ASSERT_TRUE(kamstor);
    ASSERT_TRUE(WaitUntil([] { return EcouteTcp(6000); }, 20000)) << "the client port never opened";
    constexpr int mosaique = 36;
    std::vector<std::unique_ptr<StationTest>> connexions;
    for (int i = 0; i < mosaique; ++i) {
        connexions.push_back(std::make_unique<StationTest>(6000, "127.0.0.4"));
        ASSERT_TRUE(connexions.back()->Connectee()) << i;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (auto& c : connexions) ASSERT_TRUE(c->Envoie("OCXTEST;1;bob;pw;"));
    for (int i = 0; i < mosaique; ++i) EXPECT_EQ(connexions[i]->Lit(7, 5000), "ACCEPTE") << i;
    EXPECT_EQ(Journal().find("Trop de connexions clients"), std::string::npos) << Journal();
}

// The recorder started from its records: a station of the viewer program
// that asks for a block and leaves ends its session as a failed send of a
// query does, journalled.
TEST_F(Enregistreur, AViewerProgramsQueryWhoseStationLeavesIsJournalledAsEnded) {
    kamstor = plat::Process::Start(inst / "Kamstor", {}, inst.Path());
    ASSERT_TRUE(kamstor);
    ASSERT_TRUE(WaitUntil([] { return EcouteTcp(6000); }, 20000)) << "the client port never opened";
    StationTest station(6000);
    ASSERT_TRUE(station.Envoie("MAGNETO;OCX_OMC;05-03-2019\\14\\absent;1;bob;pw;"));
    EXPECT_EQ(station.Lit(14, 20000), "##HORSLIMITE##");
    station.Ferme();
    EXPECT_TRUE(WaitUntil([&] { return Journal().find("\tOCX FIN 9\t") != std::string::npos; })) << Journal();
}
