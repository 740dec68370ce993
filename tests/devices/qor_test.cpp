// The maker camera's I/O threads and the output-only camera threads.
#include "AideIO.h"
#include "ConfigurationChargee.h"
#include "U_CommunIO.h"
#include "U_Th_io_QOR.h"
#include "U_Th_io_isinptz.h"
#include "U_Th_io_parkit.h"
#include "U_Verrous.h"
#include "U_Base64.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Expected request in full, compared byte for byte, so header order and the closing blank line
// count. The account goes in as user:password, and Host carries no port although the scripted
// camera listens on one of its own choosing.
std::string Requete(const std::string& chemin, const std::string& compte) {
    char tampon[TailleTamponEncodage];
    return "GET " + chemin + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
           EncodeTexte(tampon, 1, compte.c_str()) + "\r\n\r\n";
}

TEST(LectureGpio, BothKeyFormsAreReadInTurnAndTheValueFormEndsTheReading) {
    // In the fourth case Input1Trig and Input2Trig are read, then the value form gives input 3
    // because the point is 3, and Input4Trig is never reached. With point 2, Input1_Value=1 gives
    // nothing. A value keeps all its digits, so 10 stays 10, and one that is no number reads as 0.
    struct Cas {
        const char* reponse;
        int32_t point;
        std::vector<std::pair<int32_t, int32_t>> attendu;
    } cas[] = {
        {"<br>Input1Trig=0<br>Input2Trig=1", 1, {{1, 0}, {2, 1}}},
        {"Input1_Value=1", 1, {{1, 1}}},
        {"Input1_Value=1", 2, {}},
        {"<br>Input1Trig=1<br>Input2Trig=0 Input3_Value=1 <br>Input4Trig=1", 3, {{1, 1}, {2, 0}, {3, 1}}},
        {"<br>Input1Trig=10", 1, {{1, 10}}},
        {"<br>Input2Trig=x", 1, {{2, 0}}},
        {"nothing here", 1, {}},
    };
    for (const Cas& c : cas) {
        std::vector<std::pair<int32_t, int32_t>> lu;
        for (const ValeurGpio& v : LitValeursGpio(c.reponse, c.point)) lu.emplace_back(v.Entree, v.Valeur);
        EXPECT_EQ(lu, c.attendu) << c.reponse << " point " << c.point;
    }
}

class CameraIO : public ::testing::Test {
protected:
    void SetUp() override {
        aideio::VideEtatIO();
        ASSERT_TRUE(camera.Pret());
    }
    // The threads must be gone before the shared I/O state is emptied, since they write to it
    // until they end.
    void TearDown() override {
        fils.clear();
        aideio::VideEtatIO();
    }
    // Keeps the order of arrival. Only the beginning is compared, so "/SetGPIO.cgi?Out3" finds an
    // order for output 3 whatever its state.
    std::vector<std::string> RequetesVers(const std::string& debut) const {
        std::vector<std::string> r;
        for (const std::string& q : camera.Requetes())
            if (q.rfind("GET " + debut, 0) == 0) r.push_back(q);
        return r;
    }
    testsupport::InstallationTest inst;
    aideio::PeripheriqueScripte camera;
    // Declared last, so destroyed first: no thread outlives the camera or the records it uses.
    std::vector<std::unique_ptr<plat::Thread>> fils;
};

TEST_F(CameraIO, EveryValueReadIsReportedEverySecondAndQueued) {
    aideio::PuitsAlarmes puits;
    // Its three inputs take the first places of EtatsEntrees, so the two inputs of device 7 fall
    // at indexes 3 and 4.
    auto& avant = testsupport::AjoutePeripherique(inst.fiches, 2, "Avant", TypeBoitierAxis, "127.0.0.9");
    avant.NbEntrees(3);
    auto& p = testsupport::AjoutePeripherique(inst.fiches, 7, "Quai", TypeBoitierQOR, "");
    p.IdCameraLiee(4);
    p.NbEntrees(2);
    inst.EcritFiches();
    auto flux = aideio::FluxCamera(4, 0, camera.Port());
    camera.Reponse("GetGPIO.cgi", "HTTP/1.1 200 OK\r\n\r\n<br>Input1Trig=0<br>Input2Trig=10");
    fils.push_back(std::unique_ptr<plat::Thread>(
        plat::Thread::Create<Th_io_QOR>(false, 4, 0, 1, "s3cret", "admin", camera.Port(), "127.0.0.1")));
    for (int tour = 0; tour < 2; ++tour) {
        EXPECT_EQ(puits.Recoit(), "IOQOR;7;1;0;");
        EXPECT_EQ(puits.Recoit(), "IOQOR;7;2;10;");
    }
    EXPECT_EQ(RequetesVers("/GetGPIO.cgi")[0], Requete("/GetGPIO.cgi", "admin:s3cret"));
    {
        // NiveauActif 0: the queue carries 1 for a value 0 and 0 for any other.
        PriseVerrou v(VerrouilleGeneral, DeverrouilleGeneral);
        // A lower bound, because the thread goes on polling and may already have queued a third
        // round.
        ASSERT_GE(FileEvenementsIO.Nombre, 4);
        EXPECT_EQ(FileEvenementsIO.Evenements[0].Etat, 1);
        EXPECT_EQ(FileEvenementsIO.Evenements[1].Point, 2);
        EXPECT_EQ(FileEvenementsIO.Evenements[1].Etat, 0);
        // Unlike the queue, this table is not inverted: value 0 is kept as 0 and value 10 as 1.
        EXPECT_EQ(EtatsEntrees[3], 0);
        EXPECT_EQ(EtatsEntrees[4], 1);
    }

    // The value form names the thread's own point only.
    camera.Reponse("GetGPIO.cgi", "HTTP/1.1 200 OK\r\n\r\nInput1_Value=1");
    std::string d;
    // Skips reports of the former reply still on their way. A timeout gives an empty string, which
    // matches neither condition, so the loop ends and the next check fails instead of waiting for
    // ever.
    while ((d = puits.Recoit()).rfind("IOQOR;7;2;", 0) == 0 || d == "IOQOR;7;1;0;") {
    }
    EXPECT_EQ(d, "IOQOR;7;1;1;");
    EXPECT_EQ(puits.Recoit(), "IOQOR;7;1;1;") << "re-reported at the next second";
    fils.clear(); // before the stream and the sink go
}

// A value read asks for the clip of every extra stream that waits for that
// input and value, whatever device its camera's record names; the streams
// are those the recorder loads from its records.
TEST_F(CameraIO, AValueReadAsksForTheClipsWaitingForThatInputAndValue) {
    aideio::PuitsAlarmes puits;
    puits.NeGardeQue("IOQOR;"); // not the loaded cameras' reports
    auto& p = testsupport::AjoutePeripherique(inst.fiches, 7, "Quai", TypeBoitierQOR, "");
    p.IdCameraLiee(4);
    p.NbEntrees(2);
    testsupport::AjouteCameraJpeg(inst, 4, "Quai", "127.0.0.1", camera.Port());
    // Both extra streams wait for input 2, this one at value 1 and the next at value 0. The
    // address here is not the scripted camera's, which shows that the match rests on input and
    // value.
    testsupport::AjouteCameraClip(inst, 5, "Export", "10.0.0.9", 2, 1);
    testsupport::AjouteCameraClip(inst, 6, "Autre", "127.0.0.1", 2, 0);
    testsupport::ConfigurationChargee configuration(inst);
    // Declared after the configuration, so its destructor runs first, even when an ASSERT below
    // leaves the test early.
    aideio::FinFils fin(fils); // the thread ends before the streams go
    TH_RecupVideo* export_ = testsupport::FluxCharge(5, 3);
    TH_RecupVideo* autre = testsupport::FluxCharge(6, 3);
    ASSERT_NE(export_, nullptr);
    ASSERT_NE(autre, nullptr);
    camera.Reponse("GetGPIO.cgi", "HTTP/1.1 200 OK\r\n\r\n<br>Input1Trig=0<br>Input2Trig=1");
    fils.push_back(std::unique_ptr<plat::Thread>(
        plat::Thread::Create<Th_io_QOR>(false, 4, 0, 1, "s3cret", "admin", camera.Port(), "127.0.0.1")));
    EXPECT_EQ(puits.Recoit(), "IOQOR;7;1;0;");
    EXPECT_EQ(puits.Recoit(), "IOQOR;7;2;1;");
    EXPECT_TRUE(testsupport::WaitUntil([&] { return export_->DemandeExport.load() == 1; }));
    EXPECT_EQ(autre->DemandeExport.load(), 0) << "it waits for the value 0";
}

TEST_F(CameraIO, AnOrderIsSentOnceByWhicheverThreadOfTheCameraTakesIt) {
    inst.EcritFiches();
    auto principal = aideio::FluxCamera(4, 0, camera.Port());
    auto visu = aideio::FluxCamera(4, 1, camera.Port(), 2);
    // Four threads compete for each order, one per point, so an order taken twice would show as a
    // third request below.
    for (int point = 1; point <= 4; ++point)
        fils.push_back(std::unique_ptr<plat::Thread>(
            plat::Thread::Create<Th_io_QOR>(false, 4, 1, point, "s3cret", "admin", camera.Port(), "127.0.0.1")));
    // Orders set in the viewing stream, as the web server sets them.
    auto ordre = [&](int32_t sortie, int32_t etat) {
        {
            // The flag and the two values it covers are written under one lock, so a thread cannot
            // take the order with the output or state of the one before.
            PriseVerrouCamera v(1);
            visu->NumSortieQor = sortie;
            visu->EtatSortieQor = etat;
            visu->DemandeSortieQor = 1;
        }
        SignaleOrdreSortie();
        ASSERT_TRUE(testsupport::WaitUntil([&] {
            return RequetesVers("/SetGPIO.cgi?Out" + std::to_string(sortie)).size() >= 1;
        }));
    };
    ordre(3, 1);
    ordre(4, 0);
    fils.clear(); // before the streams go
    // Read once the threads have ended, when no further request can be sent.
    const auto envoyees = RequetesVers("/SetGPIO.cgi");
    ASSERT_EQ(envoyees.size(), 2u);
    EXPECT_EQ(envoyees[0], Requete("/SetGPIO.cgi?Out3STA=1", "admin:s3cret"));
    EXPECT_EQ(envoyees[1], Requete("/SetGPIO.cgi?Out4STA=0", "admin:s3cret"));
}

TEST_F(CameraIO, OutputOnlyCamerasTakeOrdersForTheirOutputOneOnly) {
    inst.EcritFiches();
    auto flux = aideio::FluxCamera(6, 0, camera.Port());
    Th_io_parkit parkit(true, 6, 1, 1, "s3cret", "admin", 8000, "127.0.0.1");
    // Replaces the port 8000 given above, so the order reaches the scripted camera.
    parkit.PortParkit = camera.Port();

    flux->NumSortieParkit = 2;
    flux->EtatSortieParkit = 1;
    flux->DemandeSortieParkit = 1;
    // Called directly on a thread object that is never started, so each step is finished when the
    // call returns and the pending flag can be checked at once.
    parkit.TraiteSortie();
    EXPECT_EQ(flux->DemandeSortieParkit.load(), 1) << "an order for output 2 stays pending";
    flux->NumSortieParkit = 1;
    parkit.TraiteSortie();
    EXPECT_EQ(flux->DemandeSortieParkit.load(), 0);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return camera.NbRequetes() >= 1; }));
    EXPECT_EQ(camera.Requetes(), std::vector<std::string>{Requete("/trigger/gpiotrigger?gpout=1&wfilter=1", "admin:s3cret")});

    // Three threads of one PTZ camera: the order goes out once, to its HTTP port.
    for (int point = 1; point <= 3; ++point)
        fils.push_back(std::unique_ptr<plat::Thread>(
            plat::Thread::Create<Th_io_isinptz>(false, 6, 1, point, "s3cret", "admin", 1, "127.0.0.1")));
    // State 0 goes out as command 94 and state 1 as 95. The threads were given port 1, so the
    // requests can only arrive through the port held by the stream.
    auto ordre = [&](int32_t etat) {
        {
            PriseVerrouCamera v(0);
            flux->NumSortieIsin = 1;
            flux->EtatSortieIsin = etat;
            flux->DemandeSortieIsin = 1;
        }
        SignaleOrdreSortie();
        ASSERT_TRUE(testsupport::WaitUntil([&] {
            return RequetesVers(std::string("/decoder_control.cgi?command=") + (etat ? "95" : "94")).size() >= 1;
        }));
    };
    ordre(0);
    ordre(1);
    fils.clear(); // before the stream goes
    // The prefix leaves out the request that the first half of the test sent to the same camera.
    const auto envoyees = RequetesVers("/decoder_control.cgi");
    ASSERT_EQ(envoyees.size(), 2u);
    EXPECT_EQ(envoyees[0], Requete("/decoder_control.cgi?command=94", "admin:s3cret"));
    EXPECT_EQ(envoyees[1], Requete("/decoder_control.cgi?command=95", "admin:s3cret"));
}

} // namespace
