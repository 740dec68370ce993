// The real recorder in a network namespace of its own, with GStreamer's RTSP
// camera and its motion-JPEG viewing stream: curl gets the streaming
// server's exact bytes, ffmpeg decodes the stream as multipart JPEG, a
// user's snapshot decodes at the camera's size, and the stop answers
// exactly.
#include "../core/AideEnregistreur.h"
#include "../core/EspaceReseau.h"
#include "ConstructeurFiches.h"
#include "TestPaths.h"
#include "U_ProtocoleFlux.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using testsupport::WaitUntil;

namespace {

constexpr int PortFlux = 8081;

class WebProgramme : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* outil : {"curl", "ffmpeg", "identify"}) ASSERT_TRUE(testsupport::OnPath(outil)) << outil;
        ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
        const std::string prog = inst.Programme();
        ASSERT_TRUE(testsupport::PlaceEnregistreurCameraGst(prog));
        auto& r = inst.fiches.Unique<ReglagesEnregistreur>();
        r.IpEnregistreur("127.0.0.1");
        r.NbCamerasEnregistreur(1);
        r.CamerasEnregistreur(0, 1);
        r.PortClients(6000);
        r.PortCommande(8000);
        r.PortHttps(-1);
        r.PortWeb(PortFlux - 1);
        auto& c = testsupport::AjouteCamera(inst.fiches, 1, "Quai");
        c.Codec(2);
        c.IndexModele(0);
        c.NomHote("127.0.0.1");
        c.PortRtsp(8554);
        c.Utilisateur("admin");
        c.MotDePasse("secret");
        c.DossierCamera(prog + "rec1");
        c.AvecFluxVisu(1);
        auto& bob = testsupport::AjouteUtilisateur(inst.fiches, "bob", "pw");
        bob.CompteWebActif(1);
        bob.DroitsCameras(0).NumeroCamera(1);
        bob.DroitsCameras(0).DroitVisu(1);
        inst.EcritFiches();
    }
    void TearDown() override {
        for (auto* p : {&kamstor, &camera})
            if (*p && (*p)->Running()) {
                (*p)->Terminate();
                if (!(*p)->WaitFor(15000)) (*p)->Kill(), (*p)->WaitFor(5000);
            }
        testsupport::RetireObjetsPartages();
    }

    static std::string Url(const std::string& commande) {
        return "'http://127.0.0.1:" + std::to_string(PortFlux) + "/" + commande + "'";
    }

    testsupport::InstallationTest inst;
    std::unique_ptr<plat::Process> kamstor, camera;
};

} // namespace

TEST_F(WebProgramme, CurlAndFfmpegWatchTheCameraAndASnapshotDecodes) {
    camera = testsupport::LanceCameraGst(8554, inst.Programme() + "camera.log");
    ASSERT_TRUE(camera);
    kamstor = plat::Process::Start(inst.Programme() + "Kamstor", {}, inst.Programme());
    ASSERT_TRUE(kamstor);
    ASSERT_TRUE(WaitUntil([] { return plat::TcpConnection().Connect("127.0.0.1", PortFlux, 500); }, 20000))
        << "the streaming port never opened";
    const std::string dossier = inst.Programme();
    // The streams play before the viewers come: a camera not yet heard from
    // is in fault.
    ASSERT_TRUE(WaitUntil([&] { return testsupport::LecturesCameraGst(dossier + "camera.log") >= 2; }, 20000));

    // curl: the body after the status and type lines is the header's zero
    // byte, then parts whose length counts the CR LF that follows them.
    const std::string flux = dossier + "flux.bin";
    // A few pictures of 320 x 240 are enough; head ends curl.
    testsupport::RunCommand("curl -sN --max-time 8 " + Url("CNX_WEB_MJPEG;1;0;_____ALL_USERS_____;") +
                            " | head -c 40000 > '" + flux + "'");
    const std::string corps = plat::ReadWholeFile(flux).value_or("");
    const std::string debut = std::string(1, '\0') + "\r\n--lxboundary\r\nContent-Type: image/jpeg\r\nContent-Length: ";
    ASSERT_EQ(corps.compare(0, debut.size(), debut), 0)
        << corps.size() << plat::ReadWholeFile(inst.Donnees() + "/webmjpeg.log").value_or("");
    const size_t lg = std::stoul(corps.substr(debut.size()));
    const size_t image = corps.find("\r\n\r\n", debut.size()) + 4;
    ASSERT_GT(corps.size(), image + lg);
    EXPECT_EQ(corps.compare(image, 2, "\xFF\xD8"), 0);
    EXPECT_EQ(corps.compare(image + lg - 4, 2, "\xFF\xD9"), 0) << "the length counts two bytes past the picture";
    EXPECT_EQ(corps.compare(image + lg - 2, 16, "\r\n--lxboundary\r\n"), 0);

    // ffmpeg decodes three pictures of the multipart stream (another mode
    // field: the same text from the same address would be a repeat).
    std::string sortie;
    EXPECT_EQ(testsupport::RunCommand("ffmpeg -nostdin -v error -f mpjpeg -i " +
                                          Url("CNX_WEB_MJPEG;1;1;_____ALL_USERS_____;") + " -frames:v 3 -f null -",
                                      &sortie),
              0)
        << sortie;

    // A user's snapshot, signed in by Basic: the status line, then a JPEG
    // at the camera's size.
    const std::string instantane = dossier + "instantane.bin";
    testsupport::RunCommand("curl -s --max-time 12 --http0.9 -u bob:pw -o '" + instantane + "' " +
                            Url("CNX_WEB_SNAP;1;5;bob;"));
    std::string jpeg = plat::ReadWholeFile(instantane).value_or("");
    ASSERT_GT(jpeg.size(), 2u);
    if (jpeg.rfind(ReponseInstantane, 0) == 0) jpeg.erase(0, std::string(ReponseInstantane).size());
    ASSERT_TRUE(plat::ReplaceFileAtomically(dossier + "instantane.jpg", jpeg));
    std::string taille;
    EXPECT_EQ(testsupport::RunCommand("identify -format '%w %h' '" + dossier + "instantane.jpg'", &taille), 0);
    EXPECT_EQ(taille, "320 240");

    // The stop answers exactly.
    plat::TcpConnection c;
    ASSERT_TRUE(c.Connect("127.0.0.1", PortFlux, 2000));
    ASSERT_TRUE(c.WriteAll(std::string("GET /CNX_WEB_STOP; HTTP/1.1\r\n\r\n")));
    std::string stop;
    char t[256];
    for (int r; (r = c.ReadWithTimeout(t, sizeof t, 5000)) > 0;) stop.append(t, static_cast<size_t>(r));
    EXPECT_EQ(stop, ReponseStop);
}
