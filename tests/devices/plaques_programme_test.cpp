// Plate reading inside the real recorder, in a network namespace of its own:
// GStreamer's RTSP camera with a motion-JPEG viewing stream watched by two
// plate readers, each with the stand-in engine of tools/ that the recorder
// starts itself, or both through the one shared engine. A listed plate opens a network module's gate (its order at
// UDP 51 of 127.0.0.9) on the first camera and an Axis box's output on the
// second (tools/peripherique_http.py on 127.0.0.5:80), released 5 s later.
#include "AideIO.h"
#include "../core/AideProgramme.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

using testsupport::WaitUntil;

namespace {

using aideio::Fichiers;

// A camera of the H.264 model with its motion-JPEG viewing stream, whose
// plate grid is on all week.
FicheCamera& CameraPlaques(aideio::EnregistreurTest& enr, int32_t numero, const char* nom) {
    FicheCamera& c = testsupport::AjouteCamera(enr.Fiches(), numero, nom);
    c.Codec(2);
    c.IndexModele(0);
    c.NomHote("127.0.0.1");
    c.PortRtsp(8554);
    c.Utilisateur("admin");
    c.MotDePasse("secret");
    c.AvecFluxVisu(1);
    c.DossierCamera(enr.Prog() + "rec" + std::to_string(numero));
    for (int j = 0; j < 7; ++j)
        for (int q = 0; q < 96; ++q) c.PlanningsCamera(GrillePlaques).Fixe(j, q, 1);
    return c;
}

constexpr int BasePlaques = 7100, PortRelais = 7200, PortImpulsion = 7300;

class PlaquesProgramme : public ::testing::TestWithParam<bool> {};

} // namespace

INSTANTIATE_TEST_SUITE_P(Moteurs, PlaquesProgramme, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Partage" : "ParLecteur"; });

TEST_P(PlaquesProgramme, EachReaderActsOnAListedPlateAndOpensItsGate) {
    const bool partage = GetParam();
    for (const char* outil : {"socat", "djpeg"}) ASSERT_TRUE(testsupport::OnPath(outil)) << outil;
    ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
    aideio::EnregistreurTest enr("Generique", "generique.txt",
                                 "#H264:H264_DAHUA\n#CMD_RTSP/h264.sdp\n#CMD_REINIT/GET_PARAMETER\n"
                                 "#MJPEG:RTSP_VIVOTEK\n#MP4:RTSP_VIVOTEK\n");
    ASSERT_TRUE(enr.Pret());
    const std::string prog = enr.Prog();
    auto& r = enr.Reglages();
    enr.Enregistre({1, 2});
    r.PortClients(6000);
    r.BasePortPlaques(BasePlaques);
    r.ValeurRelaisPlaques(PortRelais);

    // Camera 1: every new-plate action, the gate a network module's output 3.
    FicheCamera& entree = CameraPlaques(enr, 1, "Entree");
    entree.PlaqueEnregistre(1);
    entree.PlaqueRelaisActif(1);
    entree.PlaqueRelaisHote("127.0.0.2");
    entree.PlaqueImpulsionActive(1);
    entree.PlaqueImpulsionAdresse("127.0.0.3");
    entree.PlaqueImpulsionPort(PortImpulsion);
    entree.PlaqueSortieActive(1);
    entree.PlaquePeripheriqueSortie(12);
    entree.PlaqueNumSortie(3);
    testsupport::AjoutePeripherique(enr.Fiches(), 12, "Barriere", TypeModuleNetio, "127.0.0.9");
    // Camera 2: the gate an Axis box's output 2.
    FicheCamera& sortie = CameraPlaques(enr, 2, "Sortie");
    sortie.PlaqueSortieActive(1);
    sortie.PlaquePeripheriqueSortie(13);
    sortie.PlaqueNumSortie(2);
    auto& boite = testsupport::AjoutePeripherique(enr.Fiches(), 13, "Portail", TypeBoitierAxis, "127.0.0.5");
    boite.PortPeripherique(80);
    boite.UserPeripherique("root");
    boite.MdpPeripherique("pass");
    auto& liste = enr.Fiches().Ajoute<FichePlaque>();
    liste.NumeroPlaque("AB123CD");
    liste.NbCamerasPlaque(2);
    liste.CamerasPlaque(0, 1);
    liste.CamerasPlaque(1, 2);
    liste.CodeRelaisPlaque(0x0102);

    // The engine the recorder starts for each reader (or the one it shares
    // between them): the stand-in, with a folder per port; each reader's
    // plate is read once, then nothing.
    const char* programme = partage ? "qn7_car" : "QOR_Plaques";
    ASSERT_TRUE(plat::ReplaceFileAtomically(prog + programme,
                                            "#!/bin/sh\nKAMSTOR_MOTEUR_PLAQUES='" + prog + "moteur_'$1 exec /usr/bin/python3 '" +
                                                testsupport::SourceFolder() + "/tools/moteur_plaques.py' \"$@\"\n"));
    ASSERT_EQ(testsupport::RunCommand("chmod +x '" + prog + programme + "'"), 0);
    if (partage) {
        ASSERT_TRUE(plat::ReplaceFileAtomically(enr.Donnees() + "/plaques.ini", "MoteurPartage=1\n"));
    }
    const std::vector<int> moteurs = partage ? std::vector<int>{0} : std::vector<int>{0, 1};
    for (int moteur : moteurs) {
        const std::string dossier = prog + "moteur_" + std::to_string(BasePlaques + moteur);
        ASSERT_TRUE(plat::MakeTree(dossier));
        ASSERT_TRUE(plat::ReplaceFileAtomically(dossier + "/reponses", "une-fois #1#AB123CD#\n"));
    }

    aideio::PeripheriqueScripte axis("127.0.0.5", 80);
    ASSERT_TRUE(axis.Pret());
    axis.Reponse("output.cgi", "HTTP/1.1 200 OK\r\n\r\nOK\r\n");
    axis.Reponse("input.cgi", "HTTP/1.1 200 OK\r\n\r\ninput1=0\r\n");
    const std::string relais = enr.Puits(PortRelais, "relais", "127.0.0.2");
    const std::string impulsions = enr.Puits(PortImpulsion, "impulsions", "127.0.0.3");
    const std::string module = enr.Puits(51, "module", "127.0.0.9");
    const std::string notices = enr.Puits(6001, "notices");
    ASSERT_TRUE(enr.Garde(plat::Process::Start(
        "/usr/bin/python3", {testsupport::SourceFolder() + "/tools/rtsp_camera.py", "8554", "--fps", "10", "--width", "160",
                             "--height", "120", "--mount",
                             "/h264.sdp", "--mjpeg-mount", "/live.sdp", "--mjpeg-control", "trackID=3"})));
    ASSERT_TRUE(enr.Demarre());
    // A station watching: the plate notices go to its address.
    ASSERT_TRUE(WaitUntil([] { return plat::TcpConnection().Connect("127.0.0.1", 6000, 500); }, 30000));
    ASSERT_TRUE(plat::ReplaceFileAtomically(prog + "station.sh", "printf 'XNC;Entree;'\nexec cat >/dev/null\n"));
    ASSERT_TRUE(enr.Garde(plat::Process::Start("/usr/bin/socat", {"EXEC:/bin/sh " + prog + "station.sh",
                                                                  "TCP4:127.0.0.1:6000"})));

    auto lu = &aideio::EnregistreurTest::Lu;
    // The readers wait 15 s after the start; each reading then acts at once.
    auto journaux = [&] { return lu(prog + "Plaques_0.log") + lu(prog + "Plaques_1.log"); };
    EXPECT_TRUE(WaitUntil([&] { return aideio::Compte(lu(relais), "AB123CD") >= 1; }, 60000)) << journaux();
    EXPECT_TRUE(WaitUntil([&] { return lu(module).size() >= 5; }, 30000));
    EXPECT_EQ(lu(module), std::string("\x23\x03\x05\x00\x25", 5));
    EXPECT_TRUE(WaitUntil([&] { return lu(impulsions).size() >= 5; }, 30000));
    EXPECT_EQ(lu(impulsions), std::string("\x23\x08\x01\x02\x24", 5));
    EXPECT_TRUE(WaitUntil([&] {
        const std::string n = lu(notices);
        return n.find("PLAQUE;1;AB123CD;") != std::string::npos && n.find("PLAQUE;2;AB123CD;") != std::string::npos;
    }, 30000)) << lu(notices);
    // The box is opened, then released 5 s later, each by one order.
    auto ordres = [&] {
        std::vector<std::string> o;
        for (const auto& q : axis.Requetes())
            if (q.find("output.cgi") != std::string::npos) o.push_back(q.substr(0, q.find(" HTTP/")));
        return o;
    };
    EXPECT_TRUE(WaitUntil([&] { return ordres().size() >= 2; }, 30000));
    EXPECT_EQ(ordres(), (std::vector<std::string>{"GET /axis-cgi/io/output.cgi?action=2:/",
                                                  "GET /axis-cgi/io/output.cgi?action=2:\\"}));

    EXPECT_TRUE(enr.Arrete());
    // The relay names each camera by its place in the recorder's table.
    const std::string r1 = lu(relais);
    EXPECT_EQ(r1.substr(0, 11), "#1#AB123CD#") << r1;
    EXPECT_EQ(aideio::Compte(r1, "#1#AB123CD#"), 1u) << r1;
    EXPECT_EQ(aideio::Compte(r1, "#"), 5u) << "only camera 1 relays: " << r1;
    // Camera 1 keeps its line and its snapshot beside the minute; camera 2
    // was told not to.
    const auto lignes = Fichiers(prog + "rec1", ".plq");
    ASSERT_EQ(lignes.size(), 1u);
    const std::string ligne = lu(lignes[0]);
    ASSERT_EQ(ligne.size(), 29u) << ligne;
    EXPECT_EQ(ligne.substr(19), "\tAB123CD\r\n");
    EXPECT_EQ(ligne[2], '/');
    EXPECT_EQ(ligne[13], ':');
    const std::string minute = lignes[0].substr(0, lignes[0].size() - 4);
    const std::string instantane = minute + ligne.substr(11, 2) + "_" + ligne.substr(14, 2) + "_" + ligne.substr(17, 2) + ".jpg";
    ASSERT_TRUE(plat::FileExists(instantane)) << instantane;
    EXPECT_EQ(testsupport::RunCommand("djpeg -outfile /dev/null '" + instantane + "'"), 0);
    EXPECT_TRUE(Fichiers(prog + "rec2", ".plq").empty());
    // The engines got the cameras' own pictures, with their path restored:
    // each its reader's, or the shared one both readers'.
    for (int moteur : moteurs) {
        const std::string dossier = prog + "moteur_" + std::to_string(BasePlaques + moteur);
        const std::string requetes = lu(dossier + "/requetes");
        EXPECT_NE(requetes.find("\t" + prog + "tmp__"), std::string::npos) << dossier;
        if (partage) {
            std::set<std::string> chemins;
            for (size_t p = requetes.find('\t'); p != std::string::npos; p = requetes.find('\t', p + 1))
                chemins.insert(requetes.substr(p + 1, requetes.find('\n', p) - p - 1));
            EXPECT_EQ(chemins.size(), 2u) << "one picture file per reader: " << requetes;
        }
        EXPECT_EQ(testsupport::RunCommand("djpeg -outfile /dev/null '" + dossier + "/images/1.jpg'"), 0) << dossier;
    }
}
