// The device threads inside the real recorder, in a network namespace of its
// own: a maker camera's inputs read from a scripted device on 127.0.0.2:80,
// an Axis box played by lighttpd on 127.0.0.3:80 behind Basic
// authentication, their datagrams at a socat sink on the alarm port and the
// change broadcast to a window of this test.
#include "AideIO.h"
#include "../core/AideProgramme.h"
#include "common/U_Messages.h"
#include "common/U_Verrous.h"
#include "platform/EventLoop.h"
#include "platform/Lock.h"
#include "platform/MessageBus.h"

#include <gtest/gtest.h>

using testsupport::WaitUntil;

namespace {

TEST(ProgrammeIO, TheRecorderReportsTheInputsOfItsDevices) {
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
    c.Utilisateur("admin");
    c.MotDePasse("s3cret");
    auto& qor = testsupport::AjoutePeripherique(fiches, 7, "Gpio", TypeBoitierQOR, "127.0.0.2");
    qor.IdCameraLiee(1);
    qor.NbEntrees(1);
    qor.PointsES(0).NiveauActif(1);
    auto& boite = testsupport::AjoutePeripherique(fiches, 12, "Portail", TypeBoitierAxis, "127.0.0.3");
    boite.PortPeripherique(80);
    boite.NbEntrees(1);
    boite.PointsES(0).NiveauActif(1);
    boite.UserPeripherique("root");
    boite.MdpPeripherique("Pa:ss w0rd");

    aideio::PeripheriqueScripte camera("127.0.0.2", 80);
    ASSERT_TRUE(camera.Pret());
    camera.Reponse("GetGPIO.cgi", "HTTP/1.1 200 OK\r\n\r\n<br>Input1Trig=1<br>Input2Trig=0");
    aideio::BoiteLighttpd axis(enr.Prog() + "lighttpd", "127.0.0.3", 80);
    ASSERT_TRUE(axis.Prete());
    const std::string puits = enr.Puits(6003, "puits");

    plat::EventLoop boucle;
    plat::Window fenetre("Test E/S", boucle);
    std::vector<plat::WindowMessage> dispatch;
    fenetre.OnMessage = [&](const plat::WindowMessage& m) {
        if (m.msg == MessagesFenetre[Msg::DISPATCH_AL]) dispatch.push_back(m);
    };

    ASSERT_TRUE(enr.Demarre());
    auto lu = [&] { return enr.Lu(puits); };
    // Both GetGPIO forms' values every second, the Axis activation once.
    ASSERT_TRUE(WaitUntil([&] { return aideio::Compte(lu(), "IOQOR;7;1;1;IOQOR;7;2;0;") >= 2; }, 30000)) << lu();
    ASSERT_TRUE(boucle.RunUntil([&] { return !dispatch.empty(); }, 30000)) << lu();
    EXPECT_EQ(dispatch[0].wParam, (12u << 16) + 14u);
    EXPECT_EQ(dispatch[0].lParam, (1 << 16) + 1);
    // The datagram and the window message leave together; either may come first.
    EXPECT_TRUE(WaitUntil([&] { return aideio::Compte(lu(), "IOAXIS;12;1;1;") >= 1; })) << lu();
    EXPECT_EQ(aideio::Compte(lu(), "IOAXIS;12;1;1;"), 1u);
    ASSERT_TRUE(WaitUntil([&] { return enr.JournalContient("Périphérique"_cp, 6, "Activation Portail:1"); }));
    EXPECT_EQ(camera.Requetes().at(0).find("GET /GetGPIO.cgi HTTP/1.1\r\nHost: 127.0.0.2\r\nAuthorization: Basic "), 0u);

    EXPECT_TRUE(enr.Arrete());
    const std::string acces = axis.Acces();
    EXPECT_NE(acces.find("200 root"), std::string::npos) << acces;
    EXPECT_EQ(acces.find("401"), std::string::npos) << acces;
    const std::string journal = enr.Lu(enr.inst.Donnees() + "/historique.txt");
    EXPECT_EQ(journal.find("Pa:ss"), std::string::npos);
    EXPECT_EQ(journal.find("s3cret"), std::string::npos);
}

} // namespace
