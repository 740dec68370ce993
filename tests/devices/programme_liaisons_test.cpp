// The device links inside the real recorder, in a network namespace of its
// own: a thermal camera (tools/camera_thermique.py on 127.0.0.2), a laser
// sensor (tools/capteur_sick.py on 127.0.0.4) and a door intercom calling
// from 127.0.0.3 with socat, their datagrams at socat sinks on the alarm and
// notification ports.
#include "../core/AideEnregistreur.h"
#include "../core/EspaceReseau.h"
#include "AideIO.h"
#include "platform/Lock.h"

#include <gtest/gtest.h>

#include <filesystem>

using testsupport::TempDir;
using testsupport::WaitUntil;

namespace {

std::unique_ptr<plat::Process> Puits(int port, const std::string& fichier) {
    auto socat = plat::Process::Start("/usr/bin/socat", {"-u", "UDP4-RECV:" + std::to_string(port) + ",bind=127.0.0.1",
                                                          "OPEN:" + fichier + ",creat,append"});
    EXPECT_TRUE(WaitUntil([port] { return testsupport::UdpPortBound(port); }));
    return socat;
}

TEST(ProgrammeLiaisons, TheRecorderReportsItsThermalCameraLaserSensorAndIntercom) {
    ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
    TempDir inst;
    plat::SetInstallationScope(inst.Path());
    struct Retrait {
        ~Retrait() { testsupport::RetireObjetsPartages(); }
    } retrait;
    std::filesystem::copy_file(testsupport::BinFolder() + "/Kamstor", inst / "Kamstor");
    testsupport::PlaceProgrammesEnregistreur(inst.Path());

    ConstructeurFiches fiches;
    auto& r = fiches.Unique<ReglagesEnregistreur>();
    r.IpEnregistreur("127.0.0.1");
    r.AdresseAlarmes("127.0.0.1");
    r.PortAlarmes(6003);
    r.PortCommande(8000);
    r.PortNotification(6001);
    r.PortNetio(50);
    r.PortHttps(-1);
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
    std::string erreur;
    ASSERT_TRUE(fiches.Ecrit(inst / "DONNEES", &erreur)) << erreur;

    aideio::PairScripte thermique("camera_thermique.py", "127.0.0.2", 1024);
    ASSERT_TRUE(thermique.Pret());
    thermique.Ecrit("mesure", "30000");
    aideio::PairScripte laser("capteur_sick.py", "127.0.0.4", 2111);
    ASSERT_TRUE(laser.Pret());
    laser.Ecrit("reponse", "\x02sRA LIDoutputstate 1 0 1 5 0 7 1 2 0 0\x03");
    const std::string alarmes = inst / "alarmes", notices = inst / "notices";
    auto puitsAlarmes = Puits(6003, alarmes);
    auto puitsNotices = Puits(6001, notices);

    auto kamstor = plat::Process::Start(inst / "Kamstor", {}, inst.Path());
    ASSERT_TRUE(kamstor);
    auto lu = [](const std::string& f) { return plat::ReadWholeFile(f).value_or(""); };
    // The intercom calls as soon as its listener is up.
    const std::string trame = inst / "trame";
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
    EXPECT_TRUE(WaitUntil([&] {
        for (const auto& e : testsupport::Enregistrements(inst / "DONNEES"))
            if (e.size() > 5 && e[1] == "Prise en compte" && e[5] == "127.0.0.3") return true;
        return false;
    }));

    kamstor->Terminate();
    if (!kamstor->WaitFor(15000)) kamstor->Kill(), kamstor->WaitFor(5000);
    for (auto* p : {puitsAlarmes.get(), puitsNotices.get()})
        if (p) p->Kill(), p->WaitFor(5000);
}

} // namespace
