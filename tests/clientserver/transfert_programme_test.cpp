// The real recorder in a network namespace of its own records GStreamer's
// H.264 camera; a configuration station uploads a new set over the client
// port and ends it with "FIN_TRF;RELOAD;": the old files are saved, the new
// ones installed with the local address carried over, and the recorder
// restarts through its launcher with the camera under its new name. A phone
// then plays the minute recorded before the restart ("APPLEMAG;").
#include "../core/AideEnregistreur.h"
#include "../core/EspaceReseau.h"
#include "AideImages.h"
#include "ConstructeurFiches.h"
#include "StationTest.h"
#include "TestPaths.h"
#include "U_LectureMobile.h"
#include "U_TransfertConfiguration.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using aideimages::Decodables;
using aideimages::Jpegs;
using aideimages::PlusGrandeMinute;
using testsupport::StationTest;
using testsupport::WaitUntil;

namespace {

// The bytes of an H.264 minute from its first key picture on: a playback
// starts there.
size_t OctetsApresCle(const std::string& minute) {
    const std::string d = plat::ReadWholeFile(minute).value_or("");
    const std::string debut("\x00\x00\x01", 3);
    for (size_t p = d.find(debut); p != std::string::npos && p + 3 < d.size(); p = d.find(debut, p + 3))
        if ((d[p + 3] & 0x1F) == 5) return d.size() - p;
    return 0;
}

// The picture count of a minute's header.
uint32_t ImagesEntete(const std::string& minute) {
    const std::string d = plat::ReadWholeFile(minute).value_or("");
    uint32_t n = 0;
    if (d.size() >= 4) std::memcpy(&n, d.data(), 4);
    return n;
}

class TransfertProgramme : public ::testing::Test {
protected:
    void TearDown() override {
        for (auto* p : {&kamstor, &camera})
            if (*p && (*p)->Running()) {
                (*p)->Terminate();
                if (!(*p)->WaitFor(15000)) (*p)->Kill(), (*p)->WaitFor(5000);
            }
        testsupport::RetireObjetsPartages();
    }

    // Back once the recorder takes stations.
    void Lance() {
        kamstor = plat::Process::Start(inst.Programme() + "Kamstor", {}, inst.Programme());
        ASSERT_TRUE(kamstor);
        ASSERT_TRUE(WaitUntil([] { return StationTest(6000).Connectee(); }, 60000)) << "the client port never opened";
    }

    std::string Historique() const {
        return plat::Cp1252ToUtf8(plat::ReadWholeFile(inst.Donnees() + "/historique.txt").value_or(""));
    }

    testsupport::InstallationTest inst;
    std::unique_ptr<plat::Process> kamstor, camera;
};

} // namespace

TEST_F(TransfertProgramme, AnUploadedSetIsInstalledAndTheRecorderRestartsWithIt) {
    ASSERT_TRUE(testsupport::OnPath("djpeg"));
    ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
    const std::string prog = inst.Programme();
    ASSERT_TRUE(testsupport::PlaceEnregistreurCameraGst(prog));
    auto& r = inst.fiches.Unique<ReglagesEnregistreur>();
    r.IpEnregistreur("127.0.0.1");
    r.NbCamerasEnregistreur(1);
    r.CamerasEnregistreur(0, 1);
    r.PortClients(6000);
    r.PortNotification(6001);
    r.PortCommande(8000);
    r.PortHttps(-1);
    r.TransfertDistantAutorise(1);
    auto& c = testsupport::AjouteCamera(inst.fiches, 1, "Quai");
    c.Codec(2);
    c.IndexModele(0);
    c.NomHote("127.0.0.1");
    c.PortRtsp(8554);
    c.Utilisateur("admin");
    c.MotDePasse("secret");
    c.DossierCamera(prog + "rec1");
    std::fill(std::begin(c.PlanningsCamera(GrilleEnregistrement).Plages),
              std::end(c.PlanningsCamera(GrilleEnregistrement).Plages), uint8_t{10});
    auto& bob = testsupport::AjouteUtilisateur(inst.fiches, "bob", "pw");
    bob.DroitsCameras(0).NumeroCamera(1);
    bob.DroitsCameras(0).DroitVisu(1);
    bob.DroitsCameras(0).DroitMagneto(1);
    inst.EcritFiches();
    const std::string anciennesCameras = plat::ReadWholeFile(inst.Donnees() + "/cameras_v1.dat").value_or("");

    camera = testsupport::LanceCameraGst(8554, prog + "camera.log");
    ASSERT_TRUE(camera);
    Lance();
    // A couple of seconds of the camera on disk past a key picture.
    std::array<std::string, 3> minute;
    ASSERT_TRUE(WaitUntil(
        [&] {
            minute = PlusGrandeMinute(prog + "rec1");
            return !minute[0].empty() && OctetsApresCle(minute[0]) > 20000;
        },
        60000))
        << "nothing recorded" << Historique();

    // The station's set: the camera renamed, the settings from another
    // machine (its own address must not replace the recorder's).
    c.NomCamera("Parvis");
    r.IpEnregistreur("192.168.1.1");
    for (const std::string& nom : inst.fiches.Fichiers()) {
        if (TailleFicheTransfert(nom) < 0) continue;
        StationTest station(6000);
        ASSERT_TRUE(station.Envoie("TRF_BDD;" + nom + ";" + inst.fiches.Contenu(nom))) << nom;
        station.Ferme();
        ASSERT_TRUE(WaitUntil([&] { return plat::FileExists(prog + "TMP_TRF/" + nom); }, 60000)) << nom << Historique();
    }
    ASSERT_TRUE(plat::FileExists(prog + "TMP_TRF/cameras_v1.dat"));
    StationTest fin(6000);
    ASSERT_TRUE(fin.Envoie("FIN_TRF;RELOAD;"));

    // The recorder ends through its launcher.
    ASSERT_TRUE(WaitUntil([&] { return plat::FileExists(prog + "lanceur.txt"); }, 60000)) << Historique();
    ASSERT_TRUE(kamstor->WaitFor(60000)) << "the recorder did not end for its restart";
    // Read once the recorder has ended, before it starts again: restarted
    // within the same minute, it continues that minute, whose header then
    // says 0 pictures while it is open, as every open minute's does.
    ASSERT_GT(ImagesEntete(minute[0]), 0u) << "the minute was closed with its header";
    EXPECT_EQ(plat::ReadWholeFile(prog + "lanceur.txt").value_or(""), "0\n");
    const std::string installees = plat::ReadWholeFile(inst.Donnees() + "/cameras_v1.dat").value_or("");
    EXPECT_TRUE(installees == inst.fiches.Contenu("cameras_v1.dat")) << installees.size() << " bytes";
    const std::string reglages = plat::ReadWholeFile(inst.Donnees() + "/enregistreurs_v1.dat").value_or("");
    ASSERT_EQ(reglages.size(), ReglagesEnregistreur::Taille);
    ReglagesEnregistreur installes;
    std::memcpy(installes.octets, reglages.data(), reglages.size());
    EXPECT_EQ(installes.IpEnregistreur(), "127.0.0.1") << "the local address carried over";
    const std::vector<std::string> sauvegardes = plat::FolderEntries(prog + "DONNEES.BAK");
    ASSERT_EQ(sauvegardes.size(), 1u);
    EXPECT_TRUE(plat::ReadWholeFile(prog + "DONNEES.BAK/" + sauvegardes[0] + "/cameras_v1.dat") == anciennesCameras);
    const std::string historique = Historique();
    EXPECT_NE(historique.find("INSTALLE"), std::string::npos) << historique;

    // Started again as the launcher does: the camera answers under its new
    // name only, with the minute recorded before.
    Lance();
    const std::string jour = minute[1].substr(0, 2) + "-" + minute[1].substr(3, 2) + "-" + minute[1].substr(6, 4);
    const std::string quand = jour + ";" + minute[2].substr(0, 2) + ";" + minute[2].substr(3, 2) + ";0;";
    const std::string marque = "##HORSLIMITE##";
    std::string reduit;
    // The stream's table is filled a while after the port opens.
    ASSERT_TRUE(WaitUntil(
        [&] {
            reduit = StationTest::Demande(6000, "MAG_ADSL_REDUIT;Parvis;2;" + quand, nullptr, 60000);
            return reduit.size() > 8 + marque.size();
        },
        60000))
        << Historique();
    EXPECT_EQ(reduit.substr(reduit.size() - marque.size()), marque);
    std::vector<std::string> images = Jpegs(reduit.substr(8));
    ASSERT_GE(images.size(), 3u);
    images.resize(3);
    EXPECT_EQ(Decodables(images, prog + "image.jpg"), 3u);
    EXPECT_EQ(StationTest::Demande(6000, "MAG_ADSL_REDUIT;Quai;2;" + quand, nullptr, 20000), "")
        << "the old name is gone";

    // A phone plays the minute closed at the restart: the 82-byte header
    // with its zero, then pictures that decode, at the recording's pace.
    // Restarted within that minute, the recorder continues it until the
    // minute changes, and a phone plays no minute while it is open (its
    // header says 0 pictures then): the phone asks once the minute is over
    // and closed.
    const auto minuteEnCours = [] {
        const plat::LocalTime t = plat::GetClock().Now();
        return plat::Format("%02d/%02d/%04d %02d:%02d", t.day, t.month, t.year, t.hour, t.minute);
    };
    ASSERT_TRUE(WaitUntil(
        [&] { return minuteEnCours() != minute[1] + " " + minute[2] && ImagesEntete(minute[0]) > 0; }, 120000))
        << "the minute was never closed after the restart" << Historique();
    StationTest telephone(6000);
    ASSERT_TRUE(telephone.Envoie("GET /APPLEMAG;1;" + minute[1] + ";" + minute[2] + ";bob;pw; HTTP/1.1\r\n\r\n"));
    const std::string entete(EnteteLectureMobile, sizeof EnteteLectureMobile);
    std::string recu;
    for (const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(90);
         !telephone.Fermee() && std::chrono::steady_clock::now() < limite &&
         (recu.size() <= entete.size() || Jpegs(recu.substr(entete.size())).size() < 3);)
        recu += telephone.Lit(65536, 1000);
    ASSERT_GT(recu.size(), entete.size()) << "closed " << telephone.Fermee() << Historique();
    EXPECT_EQ(recu.substr(0, entete.size()), entete);
    images = Jpegs(recu.substr(entete.size()));
    ASSERT_GE(images.size(), 3u);
    images.resize(3);
    EXPECT_EQ(Decodables(images, prog + "image.jpg"), 3u);
    telephone.Ferme();

    ASSERT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "STOP"));
    EXPECT_TRUE(kamstor->WaitFor(20000)) << "the recorder did not end";
}
