// The real recorder in a network namespace of its own, with three cameras:
// the scripted motion-JPEG camera of tools/ and two RTSP cameras nobody
// answers for (one with a viewing stream, one with an extra H.264 stream),
// a Netio module played by socat at 127.0.0.5. Stations count the cameras,
// switch a module output, force the recording of a camera whose schedules
// are off and take the mobile live push with curl.
#include "../core/AideEnregistreur.h"
#include "../core/EspaceReseau.h"
#include "AideClients.h"
#include "ConstructeurFiches.h"
#include "FluxCamera.h"
#include "StationTest.h"
#include "TestPaths.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using testsupport::StationTest;
using testsupport::WaitUntil;

namespace {

// Every program the test starts, ended with it however it ends, and the
// recorder's shared objects removed after them.
class Lances {
public:
    ~Lances() {
        for (auto& p : liste_) {
            p->Kill();
            p->WaitFor(5000);
        }
        testsupport::RetireObjetsPartages();
    }
    plat::Process* Lance(const std::string& programme, const std::vector<std::string>& arguments,
                         const std::string& dossier = "") {
        auto p = plat::Process::Start(programme, arguments, dossier);
        if (!p) return nullptr;
        liste_.push_back(std::move(p));
        return liste_.back().get();
    }

private:
    std::vector<std::unique_ptr<plat::Process>> liste_;
};

// A minute file of a camera's folder that has grown past Taille bytes.
std::string MinutePlusGrandeQue(const std::string& racine, int64_t taille) {
    if (!plat::FolderExists(racine)) return "";
    for (const auto& e : std::filesystem::recursive_directory_iterator(racine))
        if (e.path().extension() == ".mjp" && plat::FileSize(e.path().string()) > taille) return e.path().string();
    return "";
}

// The pictures ffprobe reads in a motion-JPEG file; -1 when it fails.
int ImagesDecodees(const std::string& fichier) {
    std::string sortie;
    if (testsupport::RunCommand("ffprobe -v error -f mjpeg -count_frames -select_streams v:0 -show_entries "
                                "stream=nb_read_frames -of csv=p=0 '" + fichier + "'",
                                &sortie) != 0)
        return -1;
    // The count is the last line: the decoder's complaints about a picture
    // cut at the end come before it.
    while (!sortie.empty() && sortie.back() == '\n') sortie.pop_back();
    return std::atoi(sortie.c_str() + (sortie.rfind('\n') == std::string::npos ? 0 : sortie.rfind('\n') + 1));
}

std::string Demande(const std::string& requete) { return StationTest::Demande(6000, requete); }

} // namespace

TEST(OrdresProgramme, StationsCountSwitchForceRecordingAndTakeTheMobilePush) {
    for (const char* p : {"ffmpeg", "ffprobe", "socat", "curl"}) ASSERT_TRUE(testsupport::OnPath(p)) << p;
    ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
    Lances lances;
    testsupport::InstallationTest inst;
    const std::string prog = inst.Programme(), medias = prog + "medias";
    const int port = testsupport::FreeTcpPort();
    ASSERT_TRUE(port > 0 && plat::MakeTree(medias));

    // The film of the scripted camera (longer than the test: the camera
    // still plays when the push comes on a loaded machine), and the fault
    // picture.
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=s=320x240:r=10:d=30 -q:v 5 -f mjpeg '" +
                                      medias + "/video.mjpeg'"),
              0);
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -v error -y -f lavfi -i color=c=red:s=64x48:d=0.1 -frames:v 1 '" +
                                      inst.Web() + "/defaut.jpg'"),
              0);
    std::ifstream source(testsupport::SourceFolder() + "/tests/acquisition/dialogues/rtsp_vivotek_mjpeg.txt");
    std::string script, ligne;
    while (std::getline(source, ligne) && ligne.rfind("video ", 0) != 0) script += ligne + "\n";
    script += "video video.mjpeg\ntrames entete=16 canal=0 morceau=1400 rythme=10\npause 1000\n";
    ASSERT_TRUE(plat::ReplaceFileAtomically(prog + "camera.txt", script));

    ASSERT_TRUE(testsupport::PlaceEnregistreurSeul(prog, "Vivotek", "vivotek.txt",
                                                   "#MP4:RTSP_VIVOTEK\n#MJPEG:RTSP_VIVOTEK\n#H264:RTSP_VIVOTEK\n"));
    auto& r = inst.fiches.Unique<ReglagesEnregistreur>();
    r.NbCamerasEnregistreur(3);
    for (int n = 0; n < 3; ++n) r.CamerasEnregistreur(n, n + 1);
    r.PortClients(6000);
    r.PortNotification(6001);
    r.PortCommande(8000);
    r.PortHttps(-1);
    const char* noms[] = {"Quai", "Rue", "Parc"};
    for (int n = 1; n <= 3; ++n) {
        FicheCamera& c = testsupport::AjouteCamera(inst.fiches, n, noms[n - 1]);
        c.Codec(n == 1 ? 1 : 2);
        c.IndexModele(0);
        c.NomHote("127.0.0.1");
        // The two others are never answered: they stay in fault.
        c.PortRtsp(n == 1 ? port : 9);
        c.Utilisateur("admin");
        c.MotDePasse("Bonjour42");
        c.DossierCamera(prog + "rec" + std::to_string(n));
        c.AvecFluxVisu(n == 2 ? 1 : 0);
        c.AvecFluxH264(n == 3 ? 1 : 0);
    }
    auto& bob = testsupport::AjouteUtilisateur(inst.fiches, "bob", "pw");
    for (int n = 0; n < 3; ++n) {
        bob.DroitsCameras(n).NumeroCamera(n + 1);
        bob.DroitsCameras(n).DroitVisu(1);
    }
    testsupport::AjoutePeripherique(inst.fiches, 7, "Netio", 0, "127.0.0.5").NbSorties(4);
    inst.EcritFiches();

    ASSERT_TRUE(lances.Lance("/usr/bin/socat",
                             {"-u", "UDP-RECV:51,bind=127.0.0.5", "OPEN:" + prog + "netio,creat,append"}));
    ASSERT_TRUE(lances.Lance("/usr/bin/python3",
                             {testsupport::SourceFolder() + "/tools/camera_scriptee.py", std::to_string(port),
                              prog + "camera.txt", "--medias", medias, "--attendu", prog + "envoye", "--resultat",
                              prog + "resultat"}));
    ASSERT_TRUE(WaitUntil([&] { return plat::ReadWholeFile(prog + "resultat").value_or("").find("PRET") !=
                                       std::string::npos; }));
    plat::Process* kamstor = lances.Lance(prog + "Kamstor", {}, prog);
    ASSERT_TRUE(kamstor);
    ASSERT_TRUE(WaitUntil([] { return StationTest(6000).Connectee(); }, 20000)) << "the client port never opened";

    EXPECT_EQ(Demande("NB_CAMS;"), "3");
    EXPECT_EQ(Demande("CMD_NETIO;127.0.0.5;3;0;1;"), "");
    EXPECT_TRUE(WaitUntil([&] {
        return plat::ReadWholeFile(prog + "netio").value_or("").find(std::string("#\x03\x01\x00%", 5)) !=
               std::string::npos;
    }));

    // Forced recording of the camera whose schedules are all off.
    EXPECT_EQ(Demande("ENR;Quai;OUI;"), "");
    std::string minute;
    ASSERT_TRUE(WaitUntil([&] { return !(minute = MinutePlusGrandeQue(prog + "rec1", 60000)).empty(); }, 25000))
        << plat::ReadWholeFile(inst.Donnees() + "/historique.txt").value_or("");
    const std::string contenu = plat::ReadWholeFile(minute).value_or("");
    ASSERT_TRUE(plat::ReplaceFileAtomically(prog + "minute.mjpeg", contenu.substr(8)));
    EXPECT_GE(ImagesDecodees(prog + "minute.mjpeg"), 5);

    // The mobile push: the scripted camera's pictures, then the fault
    // picture of the camera nobody answers for.
    const auto pousse = [&](int ordinal, const std::string& sortie) {
        return testsupport::RunCommand(plat::Format("curl --http0.9 -N -s --max-time 2 "
                                                    "'http://127.0.0.1:6000/APPLELIVE;%d;bob;pw;4;' -o '%s'",
                                                    ordinal, sortie.c_str()));
    };
    pousse(1, prog + "live.mjpeg");
    EXPECT_GE(ImagesDecodees(prog + "live.mjpeg"), 3);
    pousse(2, prog + "defaut.mjpeg");
    const auto images = testsupport::ImagesJpeg(plat::ReadWholeFile(prog + "defaut.mjpeg").value_or(""));
    const std::string defaut = plat::ReadWholeFile(inst.Web() + "/defaut.jpg").value_or("?");
    ASSERT_GE(images.size(), 3u);
    for (const auto& i : images) EXPECT_EQ(i, defaut);
    EXPECT_GE(ImagesDecodees(prog + "defaut.mjpeg"), 3);

    ASSERT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "STOP"));
    EXPECT_TRUE(kamstor->WaitFor(15000));
}
