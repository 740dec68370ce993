// The device links inside the real recorder, in a network namespace of its
// own: a thermal camera (tools/camera_thermique.py on 127.0.0.2), a laser
// sensor (tools/capteur_sick.py on 127.0.0.4), a door intercom calling
// from 127.0.0.3 with socat and a power supply played by Debian's snmpd on
// 127.0.0.21:161, their datagrams at socat sinks on the alarm and
// notification ports, the power supply's changes broadcast to a window of
// this test.
#include "AideIO.h"
#include "../core/AideProgramme.h"
#include "common/U_Messages.h"
#include "platform/EventLoop.h"
#include "platform/MessageBus.h"

#include <gtest/gtest.h>

using testsupport::WaitUntil;

namespace {

TEST(ProgrammeLiaisons, TheRecorderReportsItsThermalCameraLaserSensorIntercomAndPowerSupply) {
    ASSERT_TRUE(testsupport::OnPath("socat"));
    ASSERT_TRUE(plat::FileExists("/usr/sbin/snmpd"));
    ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
    EnregistreMessages();
    aideio::EnregistreurTest enr;
    ASSERT_TRUE(enr.Pret());
    auto& fiches = enr.Fiches();
    enr.Reglages().PortNetio(50);
    enr.Enregistre({1});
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
    auto& onduleur = testsupport::AjoutePeripherique(fiches, 21, "Onduleur", TypeAlimentationSlat, "127.0.0.21");
    onduleur.Seuil1(50);
    onduleur.Seuil2(80);

    aideio::PairScripte thermique("camera_thermique.py", "127.0.0.2", 1024);
    ASSERT_TRUE(thermique.Pret());
    thermique.Ecrit("mesure", "30000");
    aideio::PairScripte laser("capteur_sick.py", "127.0.0.4", 2111);
    ASSERT_TRUE(laser.Pret());
    laser.Ecrit("reponse", "\x02sRA LIDoutputstate 1 0 1 5 0 7 1 2 0 0\x03");
    // A charge of 128 / 255 (50 %) is under the upper threshold only.
    aideio::AgentSnmp agent("127.0.0.21", 161);
    ASSERT_TRUE(agent.Pret());
    agent.Valeur(128, 0, 0);
    const std::string alarmes = enr.Puits(6003, "alarmes"), notices = enr.Puits(6001, "notices");
    plat::EventLoop boucle;
    plat::Window fenetre("Test liaisons", boucle);
    std::vector<plat::WindowMessage> dispatch;
    fenetre.OnMessage = [&](const plat::WindowMessage& m) {
        if (m.msg == MessagesFenetre[Msg::DISPATCH_AL] && (m.wParam >> 16) == 21) dispatch.push_back(m);
    };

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

    // The power supply, polled from 15 s after the start: each state change
    // once, as a datagram, a window message and a journal line.
    auto journal = [&] { return plat::Cp1252ToUtf8(lu(enr.inst.Donnees() + "/historique.txt")); };
    auto attend = [&](const char* d) {
        EXPECT_TRUE(WaitUntil([&] { return lu(alarmes).find(d) != std::string::npos; }, 60000)) << d << lu(alarmes);
    };
    attend("IOAXIS;21;3;1;");
    ASSERT_TRUE(boucle.RunUntil([&] { return !dispatch.empty(); }, 30000));
    EXPECT_EQ(dispatch[0].wParam, (21u << 16) + 14u);
    EXPECT_EQ(dispatch[0].lParam, (1 << 16) + 3);
    EXPECT_NE(journal().find("DEBUT Charge Batterie Sous Seuil Haut (50 %)"), std::string::npos) << journal();
    agent.Valeur(128, 0, 0x30);
    attend("IOAXIS;21;8;1;");
    attend("IOAXIS;21;9;1;");
    agent.Arrete();
    attend("IOAXIS;21;1;1;");
    EXPECT_NE(journal().find("DEBUT Périphérique injoignable"), std::string::npos) << journal();
    agent.Relance();
    ASSERT_TRUE(agent.Pret());
    attend("IOAXIS;21;1;0;");
    EXPECT_TRUE(enr.Arrete());
    EXPECT_EQ(aideio::Compte(lu(alarmes), "IOAXIS;21;"), 5u) << lu(alarmes);
    EXPECT_NE(journal().find("FIN Périphérique injoignable"), std::string::npos) << journal();
    EXPECT_EQ(journal().find("kobalt"), std::string::npos);
    // The charge of the first poll, beside the program.
    const std::string charge = lu(enr.Prog() + "Onduleur.txt");
    ASSERT_EQ(aideio::Compte(charge, "\r\n"), 1u) << charge;
    EXPECT_EQ(charge.substr(charge.size() - 5), ";50\r\n") << charge;
}

} // namespace
