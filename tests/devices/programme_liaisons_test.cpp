// The device links inside the real recorder, in a network namespace of its
// own: a thermal camera (tools/camera_thermique.py on 127.0.0.2), a laser
// sensor (tools/capteur_sick.py on 127.0.0.4) and a door intercom calling
// from 127.0.0.3 with socat, their datagrams at socat sinks on the alarm and
// notification ports.
#include "AideIO.h"
#include "../core/AideProgramme.h"

#include <gtest/gtest.h>

using testsupport::WaitUntil;

namespace {

TEST(ProgrammeLiaisons, TheRecorderReportsItsThermalCameraLaserSensorAndIntercom) {
    ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
    aideio::EnregistreurTest enr;
    ASSERT_TRUE(enr.Pret());
    auto& fiches = enr.Fiches();
    auto& r = enr.Reglages();
    r.PortNetio(50);
    r.NbCamerasEnregistreur(1);
    r.CamerasEnregistreur(0, 1);
    auto& c = testsupport::AjouteCamera(fiches, 1, "Quai");
    c.NomHote("127.0.0.2");
    c.PortHttp(80);
    c.PortRtsp(9);
    c.PortFlir(1024);
    auto& flir = testsupport::AjoutePeripherique(fiches, 9, "Thermique", TypeCameraFlir, "127.0.0.2");
    flir.IdCameraLiee(1);
    flir.NbEntrees(1);
    flir.Seuil1(65);
    auto& portier = testsupport::AjoutePeripherique(fiches, 31, "Portier", TypePortier, "127.0.0.3");
    portier.PortPeripherique(7000);
    auto& sick = testsupport::AjoutePeripherique(fiches, 51, "Laser", TypeCapteurSick, "127.0.0.4");
    sick.PortPeripherique(2111);
    sick.NbEntrees(3);
    for (int i = 0; i < 3; ++i) sick.PointsES(i).NiveauActif(1);

    aideio::PairScripte thermique("camera_thermique.py", "127.0.0.2", 1024);
    ASSERT_TRUE(thermique.Pret());
    thermique.Ecrit("mesure", "30000");
    aideio::PairScripte laser("capteur_sick.py", "127.0.0.4", 2111);
    ASSERT_TRUE(laser.Pret());
    laser.Ecrit("reponse", "\x02sRA LIDoutputstate 1 0 1 5 0 7 1 2 0 0\x03");
    const std::string alarmes = enr.Puits(6003, "alarmes"), notices = enr.Puits(6001, "notices");

    ASSERT_TRUE(enr.Demarre());
    auto lu = &aideio::EnregistreurTest::Lu;
    // The intercom calls as soon as its listener is up.
    const std::string trame = enr.Prog() + "trame";
    ASSERT_TRUE(plat::ReplaceFileAtomically(trame, "porte 1 trame appel"));
    ASSERT_TRUE(WaitUntil([&] {
        auto socat = plat::Process::Start("/usr/bin/socat", {"-u", "OPEN:" + trame, "TCP4:127.0.0.1:7000,bind=127.0.0.3"});
        return socat && socat->WaitFor(10000) && socat->ExitCode() == 0;
    }, 30000));
    for (const char* d : {"IOAXIS;31;1;1;", "IOSICK;51;1;1;", "IOSICK;51;3;1;", "IOAXIS;9;1;1;"})
        EXPECT_TRUE(WaitUntil([&] { return lu(alarmes).find(d) != std::string::npos; }, 30000)) << d << lu(alarmes);
    EXPECT_TRUE(WaitUntil([&] { return lu(notices).find("NETIO;9;1;1;") != std::string::npos; }, 30000))
        << lu(notices);
    EXPECT_EQ(aideio::Compte(lu(alarmes), "IOSICK;"), 2u) << lu(alarmes);
    EXPECT_TRUE(WaitUntil([&] { return enr.JournalContient("Prise en compte", 5, "127.0.0.3"); }));
    EXPECT_TRUE(enr.Arrete());
}

} // namespace
