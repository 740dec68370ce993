// The recorder program's FTP drop box on port 21: a camera that only pushes
// pictures uploads three JPEGs with curl, by three roads to a data
// connection; they become the minute's .mjq, and the writer's close at the
// minute change turns it into a minute of JPEG pictures that ffprobe decodes.
#include "AideEnregistreur.h"
#include "AideIntegration.h"
#include "ConstructeurFiches.h"
#include "EspaceReseau.h"
#include "TestPaths.h"
#include "U_ArborescenceEnregistrement.h"
#include "U_Fiches.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

TEST(DepotFtpProgramme, CameraUploadsBecomeItsMinuteWhichTheWriterClosesIntoDecodablePictures) {
    for (const char* p : {"curl", "ffmpeg", "ffprobe"}) ASSERT_TRUE(testsupport::OnPath(p)) << p << " is needed";
    ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
    NettoyageEnregistreur nettoyage;
    testsupport::InstallationTest inst;
    const std::string prog = inst.Programme();
    ASSERT_TRUE(testsupport::PlaceEnregistreurSeul(prog, "Generique", "generique.txt",
                                                   "#MJPEG:CGI\n#CGI_MJPEG:/video.mjpg\n"));
    ReglagesEnregistreur& r = inst.fiches.Unique<ReglagesEnregistreur>();
    r.NbCamerasEnregistreur(1);
    r.CamerasEnregistreur(0, 1);
    r.PortCommande(8000);
    r.PortHttps(-1);
    // A JPEG camera with no schedule at all: the uploads are its recording.
    FicheCamera& c = testsupport::AjouteCamera(inst.fiches, 1, "Porte");
    c.Codec(1);
    c.IndexModele(0);
    c.NomHote("127.0.0.4");
    c.Utilisateur("cam");
    c.MotDePasse("pw");
    c.DossierCamera(prog + "rec");
    inst.EcritFiches();

    testsupport::TempDir envois;
    std::string sortie;
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=1 -frames:v 3 '" +
                                          (envois / "p%d.jpg") + "' 2>&1",
                                      &sortie),
              0)
        << sortie;
    std::string photos;
    for (int i = 1; i <= 3; ++i) photos += plat::ReadWholeFile(envois / ("p" + std::to_string(i) + ".jpg")).value_or("");

    auto kamstor = plat::Process::Start(prog + "Kamstor", {}, prog);
    ASSERT_TRUE(kamstor);
    ASSERT_TRUE(testsupport::WaitUntil([] {
        const auto p = testsupport::PortsEcoutes();
        return std::find(p.begin(), p.end(), "tcp 21") != p.end();
    }, 60000)) << "the drop box never listened";
    // The writer has opened the camera's minute (as it has long before a
    // camera's event, outside a test).
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !FichiersSous(prog + "rec", ".mjp").empty(); }, 60000));

    for (const std::string road : {"", "--disable-epsv ", "--ftp-port 127.0.0.4 "}) {
        const int n = road.empty() ? 1 : road[2] == 'd' ? 2 : 3;
        const std::string commande = "curl -sS " + road + "--interface 127.0.0.4 -T '" +
                                     (envois / ("p" + std::to_string(n) + ".jpg")) +
                                     "' ftp://127.0.0.1/ -u cam:pw 2>&1";
        ASSERT_EQ(testsupport::RunCommand(commande, &sortie), 0) << commande << "\n" << sortie;
        // Each session is appended when it ends, before the next one opens.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return plat::FolderEntries(prog + "FTP").empty(); }, 30000));
    }
    // Back to back in one minute's upload file, in the hour folder the
    // drop box made; the drop folder stays, empty. At the minute's close
    // the writer turns it into the minute (should the minute turn between
    // two uploads, the pictures are in two minutes). The close waited for
    // is the minute change: the stop's is bounded in time and may leave a
    // minute to the repair of the next start on a starved machine.
    EXPECT_TRUE(plat::FolderExists(prog + "FTP"));
    std::string tout;
    std::vector<std::string> minutes;
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        tout.clear();
        minutes.clear();
        for (const std::string& m : FichiersSous(prog + "rec", ".mjp")) {
            EnteteMinute e;
            if (!LitEnteteMinute(m.c_str(), e) || e.NbImages == 0) continue;
            minutes.push_back(m);
            tout += plat::ReadWholeFile(m).value_or("").substr(TailleEnteteMinute);
        }
        return FichiersSous(prog + "rec", ".mjq").empty() && tout.size() >= photos.size();
    }, 150000));
    EXPECT_TRUE(tout == photos);
    uint32_t images = 0, duree = 0;
    for (const std::string& d : minutes) {
        EnteteMinute e;
        ASSERT_TRUE(LitEnteteMinute(d.c_str(), e)) << d;
        images += e.NbImages;
        duree += e.DureeMs;
        // Every picture decodes, without a word on standard error.
        ASSERT_EQ(testsupport::RunCommand("tail -c +9 '" + d +
                                              "' | ffprobe -v error -f mjpeg -count_frames -select_streams v:0 "
                                              "-show_entries stream=nb_read_frames -of csv=p=0 -",
                                          &sortie),
                  0);
        EXPECT_EQ(sortie, std::to_string(e.NbImages) + "\n") << d;
    }
    EXPECT_EQ(images, 3u);
    EXPECT_EQ(duree, 3000u);

    ASSERT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "STOP"));
    EXPECT_TRUE(kamstor->WaitFor(30000));
    EXPECT_EQ(kamstor->ExitCode(), 0);
    std::vector<std::string> serveur;
    for (const auto& e : testsupport::Enregistrements(prog + "DONNEES"))
        if (e[1] == "Serveur FTP" && e.size() > 6) serveur.push_back(e[6]);
    EXPECT_EQ(serveur, std::vector<std::string>{"DEMARRAGE DU SERVEUR"});
}

} // namespace
