// The real recorder in a network namespace of its own, with three cameras:
// GStreamer's RTSP camera of tools/ serving the motion-JPEG camera and the
// H.264 camera with an extra H.264 stream, and a camera with a viewing
// stream nobody answers for; a Netio module played by socat at 127.0.0.5.
// Stations count the cameras, switch a module output, force the recording
// of cameras whose schedules are off, by name and by ordinal, and take the
// mobile live push with curl at the pace they asked for.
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
        return Garde(plat::Process::Start(programme, arguments, dossier));
    }
    plat::Process* Garde(std::unique_ptr<plat::Process> p) {
        if (!p) return nullptr;
        liste_.push_back(std::move(p));
        return liste_.back().get();
    }

private:
    std::vector<std::unique_ptr<plat::Process>> liste_;
};

// A minute file (of that extension) of a camera's folder that has grown
// past Taille bytes.
std::string MinutePlusGrandeQue(const std::string& racine, const char* extension, int64_t taille) {
    if (!plat::FolderExists(racine)) return "";
    for (const auto& e : std::filesystem::recursive_directory_iterator(racine))
        if (e.path().extension() == extension && plat::FileSize(e.path().string()) > taille) return e.path().string();
    return "";
}

// The files under a folder with their sizes, one a line.
std::string Fichiers(const std::string& racine) {
    std::string r;
    if (plat::FolderExists(racine))
        for (const auto& e : std::filesystem::recursive_directory_iterator(racine))
            if (e.is_regular_file()) r += e.path().string() + " " + std::to_string(e.file_size()) + "\n";
    return r;
}

// The pictures ffprobe reads in a file of that format; -1 when it fails.
int ImagesDecodees(const std::string& fichier, const char* format) {
    std::string sortie;
    if (testsupport::RunCommand(plat::Format("ffprobe -v error -f %s -count_frames -select_streams v:0 -show_entries "
                                             "stream=nb_read_frames -of csv=p=0 '%s'",
                                             format, fichier.c_str()),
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
    const std::string prog = inst.Programme();
    const int port = testsupport::FreeTcpPort();
    ASSERT_GT(port, 0);

    // The fault picture.
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -v error -y -f lavfi -i color=c=red:s=64x48:d=0.1 -frames:v 1 '" +
                                      inst.Web() + "/defaut.jpg'"),
              0);

    ASSERT_TRUE(testsupport::PlaceEnregistreurSeul(prog, "Generique", "generique.txt", testsupport::ModeleCameraGst));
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
        // The second is never answered: it stays in fault.
        c.PortRtsp(n == 2 ? 9 : port);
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
    // A camera that serves every session: on a loaded machine the recorder
    // may give a slow handshake up and ask again.
    ASSERT_TRUE(lances.Garde(testsupport::LanceCameraGst(port, prog + "camera.log")));
    plat::Process* kamstor = lances.Lance(prog + "Kamstor", {}, prog);
    ASSERT_TRUE(kamstor);
    ASSERT_TRUE(WaitUntil([] { return StationTest(6000).Connectee(); }, 20000)) << "the client port never opened";

    EXPECT_EQ(Demande("NB_CAMS;"), "3");
    EXPECT_EQ(Demande("CMD_NETIO;127.0.0.5;3;0;1;"), "");
    EXPECT_TRUE(WaitUntil([&] {
        return plat::ReadWholeFile(prog + "netio").value_or("").find(std::string("#\x03\x01\x00%", 5)) !=
               std::string::npos;
    }));

    // Forced recording of the cameras whose schedules are all off: the
    // motion-JPEG camera by its name, the H.264 camera by its ordinal.
    EXPECT_EQ(Demande("ENR;Quai;OUI;"), "");
    EXPECT_EQ(Demande("OCX_E;3;1;"), "");
    std::string minute;
    ASSERT_TRUE(WaitUntil([&] { return !(minute = MinutePlusGrandeQue(prog + "rec1", ".mjp", 60000)).empty(); }, 60000))
        << plat::ReadWholeFile(inst.Donnees() + "/historique.txt").value_or("")
        << plat::ReadWholeFile(prog + "camera.log").value_or("") << Fichiers(prog + "rec1");
    std::string contenu = plat::ReadWholeFile(minute).value_or("");
    ASSERT_TRUE(plat::ReplaceFileAtomically(prog + "minute.mjpeg", contenu.substr(8)));
    EXPECT_GE(ImagesDecodees(prog + "minute.mjpeg", "mjpeg"), 5);
    // The H.264 minute begins inside a group of pictures: it is read from
    // its first sequence parameter set, as a player joining it would.
    size_t sps = std::string::npos;
    ASSERT_TRUE(WaitUntil(
        [&] {
            minute = MinutePlusGrandeQue(prog + "rec3", ".264", 20000);
            contenu = minute.empty() ? "" : plat::ReadWholeFile(minute).value_or("");
            sps = contenu.find(std::string("\x00\x00\x01\x67", 4), 8);
            return sps != std::string::npos && contenu.size() > sps + 20000;
        },
        60000))
        << plat::ReadWholeFile(inst.Donnees() + "/historique.txt").value_or("");
    ASSERT_TRUE(plat::ReplaceFileAtomically(prog + "minute.264", contenu.substr(sps)));
    EXPECT_GE(ImagesDecodees(prog + "minute.264", "h264"), 5);

    // The mobile push: the motion-JPEG camera's pictures, never faster than
    // asked (the camera gives ten a second), then the fault picture of the
    // camera nobody answers for. curl listens longer each time until the
    // push has sent `minimum` pictures (its start is slow on a loaded
    // machine); the pace is checked against the time curl listened.
    struct Poussee {
        std::vector<std::string> images;
        double secondes = 0;
    };
    const auto pousse = [&](const std::string& requete, size_t minimum, const std::string& sortie) {
        Poussee p;
        for (int duree = 2; duree <= 32 && p.images.size() < minimum; duree *= 2) {
            std::string temps;
            testsupport::RunCommand(plat::Format("curl --http0.9 -N -s --max-time %d -w '%%{time_total}' "
                                                 "'http://127.0.0.1:6000/%s' -o '%s'",
                                                 duree, requete.c_str(), sortie.c_str()),
                                    &temps);
            p.secondes = std::atof(temps.c_str());
            p.images = testsupport::ImagesJpeg(plat::ReadWholeFile(sortie).value_or(""));
        }
        return p;
    };
    const auto quatre = pousse("APPLELIVE;1;bob;pw;4;", 3, prog + "live.mjpeg");
    EXPECT_GE(ImagesDecodees(prog + "live.mjpeg", "mjpeg"), 3);
    EXPECT_LE(quatre.images.size(), 4 * quatre.secondes + 1) << "four a second at most";
    const auto une = pousse("APPLELIVE;1;bob;pw;", 2, prog + "lent.mjpeg");
    EXPECT_GE(une.images.size(), 2u);
    EXPECT_LE(une.images.size(), une.secondes + 1) << "one a second at most without a pace";
    const auto images = pousse("APPLELIVE;2;bob;pw;4;", 3, prog + "defaut.mjpeg").images;
    const std::string defaut = plat::ReadWholeFile(inst.Web() + "/defaut.jpg").value_or("?");
    ASSERT_GE(images.size(), 3u);
    for (const auto& i : images) EXPECT_EQ(i, defaut);
    EXPECT_GE(ImagesDecodees(prog + "defaut.mjpeg", "mjpeg"), 3);

    ASSERT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "STOP"));
    EXPECT_TRUE(kamstor->WaitFor(15000));
}
