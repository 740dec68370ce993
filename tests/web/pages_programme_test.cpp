// The real recorder's web pages in a network namespace of its own, with
// GStreamer's RTSP camera: curl checks the exact replies (sign-in page,
// ranges, 304, the text wrap, the clock commands, a snapshot, paths that
// would leave the web folder) and headless Chromium signs in with Basic,
// loads the page with its lists, tables, timeline, gallery, snapshot, live
// picture and a recorded minute converted by the streaming server.
#include "../core/AideEnregistreur.h"
#include "../core/EspaceReseau.h"
#include "ConstructeurFiches.h"
#include "TestPaths.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

using testsupport::RunCommand;
using testsupport::WaitUntil;

namespace {

constexpr int PortPages = 8080, PortCaisses = 9000;

constexpr const char* Modele = R"PAGE(<html><head><meta charset="iso-8859-1"><title>Kamstor</title>
<style>td{height:16px} .cur{cursor:pointer}</style>
<script>function GS(n){} function HeureCommande(h){} function GerePhoto(h,m){}</script></head>
<body>
<p id="horloge"><!--I36--> <!--I37--></p>
<p id="qui"><!--I08--></p>
<select id="cameras"><!--I02--></select>
<table id="entrees" border="1" width="400"><!--I13--></table>
<table id="sorties" border="1" width="400"><!--I14--></table>
<table width="1440" cellspacing="0" cellpadding="0"><tr><!--I90--></tr></table>
<table id="galerie" width="300"><!--I95--></table>
<p id="ticket"><!--I91--></p>
<img id="snap" src="DEBUTSNAP_1.jpg;x;<!--I08-->;" width="240" onload="this.setAttribute('data-vu', this.naturalWidth)">
<img id="live" src="http://127.0.0.1:<!--I03-->/CNX_WEB_MJPEG;1;0;<!--I08-->;" width="240" onload="this.setAttribute('data-vu', this.naturalWidth)">
<video id="film" src="tmp.mp4" muted autoplay width="240" onloadeddata="this.setAttribute('data-vu', this.videoWidth)"></video>
</body></html>
)PAGE";

class PagesProgramme : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* outil : {"curl", "ffmpeg", "identify", "chromium"}) ASSERT_TRUE(testsupport::OnPath(outil)) << outil;
        ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
        const std::string prog = inst.Programme();
        ASSERT_TRUE(testsupport::PlaceEnregistreurCameraGst(prog,
                                                "#H264:H264_DAHUA\n#CMD_RTSP/h264.sdp\n#CMD_REINIT/GET_PARAMETER\n"
                                                "#MJPEG:RTSP_VIVOTEK\n#MP4:RTSP_VIVOTEK\n"));
        auto& r = inst.fiches.Unique<ReglagesEnregistreur>();
        r.IpEnregistreur("127.0.0.1");
        r.NbCamerasEnregistreur(1);
        r.CamerasEnregistreur(0, 1);
        r.PortClients(6000);
        r.PortCommande(8000);
        r.PortHttps(-1);
        r.PortWeb(PortPages);
        r.PortCaisses(PortCaisses);
        auto& c = testsupport::AjouteCamera(inst.fiches, 1, "Quai");
        c.Codec(2);
        c.IndexModele(0);
        c.NomHote("127.0.0.1");
        c.PortRtsp(8554);
        c.Utilisateur("admin");
        c.MotDePasse("secret");
        c.DossierCamera(prog + "rec1");
        c.AvecFluxVisu(1);
        // Recorded all week.
        std::fill(std::begin(c.PlanningsCamera(GrilleEnregistrement).Plages),
                  std::end(c.PlanningsCamera(GrilleEnregistrement).Plages), uint8_t{10});
        auto& bob = testsupport::AjouteUtilisateur(inst.fiches, "bob", "pw");
        bob.CompteWebActif(1);
        bob.DroitsCameras(0).NumeroCamera(1);
        bob.DroitsCameras(0).DroitVisu(1);
        bob.DroitsCameras(0).DroitMagneto(1);
        // Till 3 shows its ticket on the camera.
        auto& caisse = inst.fiches.Ajoute<FicheCaisse>();
        caisse.NumeroCaisse(3);
        caisse.TypeCaisse(0);
        caisse.NbCamerasCaisse(1);
        caisse.CamerasCaisse(0, 1);
        auto& boitier = testsupport::AjoutePeripherique(inst.fiches, 1, "Boitier", 0, "127.0.0.2");
        boitier.NbEntrees(7);
        boitier.NbSorties(2);
        inst.EcritFiches();
        const std::string web = inst.Web() + "/";
        ASSERT_TRUE(plat::ReplaceFileAtomically(web + "index.html", Modele));
        ASSERT_TRUE(plat::ReplaceFileAtomically(
            web + "pass.html", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Kamstor\"\r\n"
                               "Content-Type: text/html\r\nContent-Length: 17\r\n\r\n<p>Connexion</p>\n"));
        ASSERT_TRUE(plat::ReplaceFileAtomically(web + "dix.txt", "abcdefghij"));
    }
    void TearDown() override {
        for (auto* p : {&kamstor, &camera})
            if (*p && (*p)->Running()) {
                (*p)->Terminate();
                if (!(*p)->WaitFor(15000)) (*p)->Kill(), (*p)->WaitFor(5000);
            }
        testsupport::RetireObjetsPartages();
    }

    std::string Curl(const std::string& options, const std::string& chemin) {
        std::string sortie;
        RunCommand("curl -s --max-time 20 --path-as-is " + options + " 'http://127.0.0.1:" +
                       std::to_string(PortPages) + "/" + chemin + "'",
                   &sortie);
        return sortie;
    }

    // A loaded machine may keep Chromium from its page past its time-out: a
    // DOM dump that gave no whole page is made again.
    std::string Chromium(const std::string& options) {
        std::string sortie;
        const bool dom = options.find("--dump-dom") != std::string::npos;
        for (int essai = 0; essai == 0 || (dom && essai < 3 && sortie.find("</html>") == std::string::npos); ++essai)
            RunCommand("timeout 90 chromium --headless --no-sandbox --disable-gpu --no-first-run --disable-extensions --disable-background-networking --user-data-dir='" + inst.Programme() +
                       "chromium' --virtual-time-budget=8000 " + options + " 'http://bob:pw@127.0.0.1:" +
                       std::to_string(PortPages) + "/index.html?1' 2>/dev/null",
                   &sortie);
        return sortie;
    }

    testsupport::InstallationTest inst;
    std::unique_ptr<plat::Process> kamstor, camera;
};

} // namespace

TEST_F(PagesProgramme, CurlAndChromiumSignInAndSeeTheCamerasDay) {
    const std::string dossier = inst.Programme();
    camera = plat::Process::Start("/usr/bin/python3",
                                  {testsupport::SourceFolder() + "/tools/rtsp_camera.py", "8554", "--fps", "10",
                                   "--mount", "/h264.sdp", "--mjpeg-mount", "/live.sdp", "--mjpeg-control",
                                   "trackID=3", "--log", dossier + "camera.log"});
    ASSERT_TRUE(camera);
    kamstor = plat::Process::Start(dossier + "Kamstor", {}, dossier);
    ASSERT_TRUE(kamstor);
    ASSERT_TRUE(WaitUntil([] { return plat::TcpConnection().Connect("127.0.0.1", PortPages, 500); }, 30000))
        << "the web port never opened";
    const plat::LocalTime t = plat::GetClock().Now();
    const std::string jour = plat::Format("%02d-%02d-%04d", t.day, t.month, t.year);
    const std::string date = plat::Format("%02d/%02d/%04d", t.day, t.month, t.year);
    // Recording has begun: the minute's file grows.
    std::string minute;
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const auto& e : std::filesystem::recursive_directory_iterator(dossier + "rec1"))
                if (e.path().extension() == ".264" && e.file_size() > 20000) minute = e.path().string();
            return !minute.empty();
        },
        40000));

    // Both streams play before the pictures are asked for: a camera not yet
    // heard from is in fault.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::string j = plat::ReadWholeFile(dossier + "camera.log").value_or("");
            size_t n = 0;
            for (size_t p = j.find(" PLAY "); p != std::string::npos; p = j.find(" PLAY ", p + 1)) ++n;
            return n >= 2;
        },
        60000));

    // Without credentials the sign-in page answers with its own 401.
    EXPECT_EQ(Curl("-o /dev/null -w '%{http_code}'", "index.html"), "401");
    // 304, a two-byte range with the first stepped ETag, the text wrap.
    EXPECT_EQ(Curl("-i -H 'If-Modified-Since: Sat, 1 Jan 2000 00:00:00 GMT'", "x"),
              "HTTP/1.1 304 Not Modified\r\nETag: \"123456789\"\r\nServer: vuestoreQN7\r\n\r\n");
    const std::string deux = Curl("-i -u bob:pw -r 0-1", "dix.txt");
    EXPECT_NE(deux.find("HTTP/1.1 206 Partial Content"), std::string::npos) << deux;
    EXPECT_NE(deux.find("ETag: \"8889-8889\""), std::string::npos);
    EXPECT_EQ(deux.substr(deux.find("\r\n\r\n") + 4), "ab");
    EXPECT_EQ(Curl("-u bob:pw -D -", "dix.txt").substr(Curl("-u bob:pw -D -", "dix.txt").find("Content-Length")),
              "Content-Length: 17\r\nContent:\r\n\r\n<p>abcdefghij</p>");
    // No spelling of a path reads the users file.
    const std::string utilisateurs = plat::ReadWholeFile(inst.Donnees() + "/utilisateurs_v1.dat").value_or("");
    for (const char* chemin : {"../DONNEES/utilisateurs_v1.dat", "x/../../DONNEES/utilisateurs_v1.dat",
                               "..%2fDONNEES/utilisateurs_v1.dat", "C:/DONNEES/utilisateurs_v1.dat"})
        EXPECT_EQ(Curl("-u bob:pw", chemin).find(utilisateurs.substr(0, 40)), std::string::npos) << chemin;

    // The shared playback clock: MODIF, then SUIVANT over midnight.
    EXPECT_NE(Curl("-u bob:pw", "cgi?MODIF&DATE&5/3/2021;9H5;").find("05/03/2021 09:05"), std::string::npos);
    Curl("-u bob:pw", "cgi?MODIF&DATE&" + date + ";23:59;");
    EXPECT_NE(Curl("-u bob:pw", "cgi?SUIVANT&DATE").find(date + " 00:00"), std::string::npos);

    // A live snapshot into the web folder, at the camera's size.
    // (A camera not yet heard from is in fault: the snapshot ends without
    // a reply and is asked again.)
    const std::string snap = dossier + "snap.jpg";
    EXPECT_TRUE(WaitUntil(
        [&] {
            Curl("-u bob:pw -o '" + snap + "'", "DEBUTSNAP_1.jpg;x;bob;");
            return plat::FileSize(snap) > 2;
        },
        90000));
    std::string taille;
    EXPECT_EQ(RunCommand("identify -format '%w %h' '" + snap + "'", &taille), 0);
    EXPECT_EQ(taille, "320 240");
    // It stands for a detection picture of this hour: the gallery shows it.
    const std::string heure = plat::Format("%02d", t.hour);
    ASSERT_TRUE(std::filesystem::exists(dossier + "rec1/" + jour + "/" + heure));
    std::filesystem::copy_file(snap, dossier + "rec1/" + jour + "/" + heure + "/" + jour + "-" + heure + "-" +
                                         plat::Format("%02d", t.minute) + ".jpg");

    // The streaming server converts a closed minute (one of ours: an open
    // minute has no picture count yet) into tmp.mp4.
    const std::string h264 = dossier + "film.h264";
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=320x240:rate=10 -t 2 -c:v libx264 -threads 1 "
                         "-pix_fmt yuv420p -f h264 '" + h264 + "'"),
              0);
    const std::string nomMinute = std::filesystem::path(minute).stem().string(); // dd-mm-yyyy-hh-mm
    const std::string fermee = t.hour == 0 ? "12" : "00";
    std::string octets(8, '\0');
    const uint32_t entete[2] = {20, 2000}; // pictures, milliseconds (little-endian on this machine)
    std::memcpy(octets.data(), entete, sizeof entete);
    octets += plat::ReadWholeFile(h264).value_or("");
    ASSERT_TRUE(plat::MakeTree(dossier + "rec1/" + jour + "/" + fermee));
    ASSERT_TRUE(plat::ReplaceFileAtomically(dossier + "rec1/" + jour + "/" + fermee + "/" + jour + "-" + fermee +
                                                "-00.264",
                                            octets));
    const std::string mag = "CNX_WEB_MAG;1;" + date + ";" + fermee + ":00;bob;";
    RunCommand("curl -s --max-time 30 --http0.9 -u bob:pw -o /dev/null 'http://127.0.0.1:" +
               std::to_string(PortPages + 1) + "/" + mag + "'");
    EXPECT_TRUE(WaitUntil([&] { return plat::FileSize(inst.Web() + "/tmp.mp4") > 1000; }, 30000))
        << mag << plat::ReadWholeFile(inst.Donnees() + "/webmjpeg.log").value_or("");

    // A till's frame: its ticket's title goes into the page.
    plat::TcpConnection caisse;
    ASSERT_TRUE(caisse.Connect("127.0.0.1", PortCaisses, 5000));
    ASSERT_TRUE(caisse.WriteAll(std::string("000003xxxxxxxxxxxxx1Caf\xE9 <N\xB0" "3>\x04")));
    EXPECT_TRUE(WaitUntil([&] { return Curl("-u bob:pw", "index.html").find("id=\"ticket\">Caf") != std::string::npos; },
                          30000));

    // Chromium signs in with Basic and sees the page whole.
    const std::string dom = Chromium("--dump-dom");
    EXPECT_NE(dom.find("id=\"ticket\">Café &lt;N°3&gt;</p>"), std::string::npos)
        << dom.substr(dom.find("id=\"ticket\""), 200);
    EXPECT_NE(dom.find("<option>Quai</option>"), std::string::npos) << dom.substr(0, 3000);
    EXPECT_NE(dom.find("id=\"qui\">bob<"), std::string::npos);
    EXPECT_NE(dom.find("bgcolor=\"#00C64F\">Boitier (e7)</td>"), std::string::npos);
    EXPECT_NE(dom.find("onclick=\"GS(2);\""), std::string::npos);
    EXPECT_NE(dom.find("bgcolor=\"blue\" title=\"" + nomMinute.substr(11, 2) + "H" + nomMinute.substr(14, 2)),
              std::string::npos);
    EXPECT_NE(dom.find("src=\"0.jpg\""), std::string::npos);
    // The snapshot and the live picture loaded at the camera's width.
    const size_t image = dom.find("id=\"snap\" src=\"DEBUTSNAP_1.jpg;x;_____ALL_USERS_____;\"");
    ASSERT_NE(image, std::string::npos);
    EXPECT_NE(dom.substr(image, dom.find("<img", image) - image).find("data-vu=\"320\""), std::string::npos)
        << dom.substr(dom.find("id=\"snap\""), 600) << plat::ReadWholeFile(inst.Donnees() + "/web.log").value_or("");
    const size_t live = dom.find("id=\"live\" src=\"http://127.0.0.1:8081/CNX_WEB_MJPEG;1;0;_____ALL_USERS_____;\"");
    ASSERT_NE(live, std::string::npos);
    EXPECT_NE(dom.substr(live, dom.find("<video", live) - live).find("data-vu=\"320\""), std::string::npos);
    EXPECT_NE(dom.find("id=\"film\""), std::string::npos);
    const size_t film = dom.find("id=\"film\"");
    EXPECT_NE(dom.find("data-vu=\"", film), std::string::npos) << "the recorded minute did not play";
    // Chromium's screenshot paints what the page says: the inputs' green
    // cells, the outputs' blue ones, the blue of the recorded minutes. A
    // loaded machine may keep Chromium from its picture: it is taken again.
    const std::string capture = dossier + "page.png";
    for (int essai = 0; essai < 3 && plat::FileSize(capture) <= 10000; ++essai)
        Chromium("--window-size=1500,1000 --screenshot='" + capture + "'");
    ASSERT_GT(plat::FileSize(capture), 10000);
    std::string couleurs;
    RunCommand("convert '" + capture + "' -format %c histogram:info:-", &couleurs);
    const auto pixels = [&](const std::string& couleur) {
        const size_t p = couleurs.find(couleur);
        if (p == std::string::npos) return 0L;
        const size_t debut = couleurs.rfind('\n', p);
        return std::atol(couleurs.c_str() + (debut == std::string::npos ? 0 : debut + 1));
    };
    EXPECT_GT(pixels("#00C64F"), 1000) << "the inputs' cells";
    EXPECT_GT(pixels("#78A4ED"), 1000) << "the outputs' cells";
    EXPECT_GT(pixels("#0000FF"), 0) << "the recorded minutes";
    // Kept for a person to look at: KAMSTOR_CAPTURE_PAGE=file.png.
    if (const char* garde = std::getenv("KAMSTOR_CAPTURE_PAGE"))
        std::filesystem::copy_file(capture, garde, std::filesystem::copy_options::overwrite_existing);
    // The log keeps no credential.
    const std::string log = plat::ReadWholeFile(inst.Donnees() + "/web.log").value_or("");
    EXPECT_EQ(log.find("Ym9iOnB3"), std::string::npos);
}
