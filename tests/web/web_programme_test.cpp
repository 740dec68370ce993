// The real recorder in a network namespace of its own, with GStreamer's RTSP
// camera, its motion-JPEG viewing stream and its extra H.264 stream: curl
// gets the streaming server's exact bytes, ffmpeg decodes the stream as
// multipart JPEG, headless Chromium shows it in a page, Humveil's picture
// client signs in with Basic and gets the camera's pictures, a user's
// snapshot decodes at the camera's size, curl's H.264 parts decode until the
// stop (which answers exactly) ends them, and a till's frame changes the
// ticket picture.
#include "../core/AideEnregistreur.h"
#include "../core/EspaceReseau.h"
#include "ConstructeurFiches.h"
#include "TestPaths.h"
#include "U_ProtocoleFlux.h"
#include "U_ReglagesHv.h"
#include "U_Th_RecupJpg.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using testsupport::WaitUntil;

namespace {

constexpr int PortFlux = 8081, PortCaisses = 9000;

// The parts of a multipart body as received (the last one whole only),
// each as long as its Content-Length says: a JPEG part ends with the CR LF
// that opens the next boundary.
std::vector<std::string> Parties(const std::string& corps) {
    std::vector<std::string> parties;
    const std::string limite = "--lxboundary\r\n";
    for (size_t p = corps.find(limite); p != std::string::npos; p = corps.find(limite, p)) {
        const size_t entete = corps.find("\r\n\r\n", p + limite.size());
        const size_t champ = corps.find("Content-Length: ", p);
        if (entete == std::string::npos || champ == std::string::npos || champ > entete) break;
        const size_t lg = std::stoul(corps.substr(champ + 16));
        if (corps.size() < entete + 4 + lg) break;
        parties.push_back(corps.substr(entete + 4, lg));
        p = entete + 4 + lg;
    }
    return parties;
}

// One figure of ImageMagick about a region of a picture ("%[fx:mean]"...).
double Mesure(const std::string& image, const std::string& region, const std::string& format) {
    std::string sortie;
    if (testsupport::RunCommand("convert '" + image + "' -crop " + region + " +repage -colorspace Gray -format '" +
                                    format + "' info:",
                                &sortie) != 0)
        return -1;
    return std::atof(sortie.c_str());
}

// True when the last rows of the page's picture (320 x 240 at 40,30), inside
// the frame Chromium draws around a picture still loading, are still the
// page's own colour: the screenshot came before the stream's first picture
// was drawn whole (or none was taken).
bool ImageNonDessinee(const std::string& ecran) {
    const std::string bas = "300x8+50+254";
    return std::abs(Mesure(ecran, bas, "%[fx:mean]") - Mesure(ecran, "20x20+5+5", "%[fx:mean]")) < 0.02 &&
           Mesure(ecran, bas, "%[fx:standard_deviation]") < 0.01;
}

class WebProgramme : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* outil : {"curl", "ffmpeg", "ffprobe", "identify", "chromium"})
            ASSERT_TRUE(testsupport::OnPath(outil)) << outil;
        ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
        const std::string prog = inst.Programme();
        ASSERT_TRUE(testsupport::PlaceEnregistreurCameraGst(prog));
        auto& r = inst.fiches.Unique<ReglagesEnregistreur>();
        r.IpEnregistreur("127.0.0.1");
        r.NbCamerasEnregistreur(2);
        r.CamerasEnregistreur(0, 1);
        r.CamerasEnregistreur(1, 2);
        r.PortClients(6000);
        r.PortCommande(8000);
        r.PortHttps(-1);
        r.PortWeb(PortFlux - 1);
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
        // A camera with a viewing stream publishes only that one; the
        // H.264 stream for browsers is the extra stream of a camera
        // without one.
        auto& h = testsupport::AjouteCamera(inst.fiches, 2, "Rue");
        h.Codec(2);
        h.IndexModele(0);
        h.NomHote("127.0.0.1");
        h.PortRtsp(8554);
        h.DossierCamera(prog + "rec2");
        h.AvecFluxH264(1);
        // Till 3 shows on the camera.
        auto& caisse = inst.fiches.Ajoute<FicheCaisse>();
        caisse.NumeroCaisse(3);
        caisse.TypeCaisse(0);
        caisse.NbCamerasCaisse(1);
        caisse.CamerasCaisse(0, 1);
        auto& bob = testsupport::AjouteUtilisateur(inst.fiches, "bob", "pw");
        bob.CompteWebActif(1);
        bob.DroitsCameras(0).NumeroCamera(1);
        bob.DroitsCameras(0).DroitVisu(1);
        inst.EcritFiches();
    }
    void TearDown() override {
        for (auto* p : {&navigateur, &veilleur, &kamstor, &camera})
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
    std::unique_ptr<plat::Process> kamstor, camera, navigateur, veilleur;
};

} // namespace

TEST_F(WebProgramme, CurlFfmpegChromiumAndHumveilWatchTheCamerasAndATillFrameShows) {
    camera = plat::Process::Start("/usr/bin/python3",
                                  {testsupport::SourceFolder() + "/tools/rtsp_camera.py", "8554", "--fps", "10",
                                   "--mount", "/h264.sdp", "--mjpeg-mount", "/live.sdp", "--mjpeg-control",
                                   "trackID=3", "--log", inst.Programme() + "camera.log"});
    ASSERT_TRUE(camera);
    kamstor = plat::Process::Start(inst.Programme() + "Kamstor", {}, inst.Programme());
    ASSERT_TRUE(kamstor);
    ASSERT_TRUE(WaitUntil([] { return plat::TcpConnection().Connect("127.0.0.1", PortFlux, 500); }, 30000))
        << "the streaming port never opened";
    const std::string dossier = inst.Programme();
    // The streams play before the viewers come: a camera not yet heard from
    // is in fault.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::string j = plat::ReadWholeFile(dossier + "camera.log").value_or("");
            return j.find(" PLAY /h264.sdp") != std::string::npos && j.find(" PLAY /live.sdp") != std::string::npos;
        },
        30000));

    // Every request from this address names its own mode field: the same
    // text again within a few seconds would be refused as a repeat. A viewer
    // already there keeps the viewing stream playing for the others; on a
    // loaded machine the stream may fall in fault and end a viewer's
    // request, which is then made again.
    auto mjpeg = [](int mode) { return "CNX_WEB_MJPEG;1;" + std::to_string(mode) + ";_____ALL_USERS_____;"; };
    int veilles = 0;
    std::string veille;
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (!veilleur || !veilleur->Running()) {
                veille = dossier + "veille" + std::to_string(veilles) + ".bin";
                veilleur = plat::Process::Start(plat::FindOnPath("curl"),
                                                {"-sN", "--max-time", "300", "-o", veille,
                                                 "http://127.0.0.1:" + std::to_string(PortFlux) + "/" + mjpeg(20 + veilles++)});
            }
            return veilleur && !Parties(plat::ReadWholeFile(veille).value_or("")).empty();
        },
        120000))
        << plat::ReadWholeFile(inst.Donnees() + "/webmjpeg.log").value_or("")
        << plat::ReadWholeFile(inst.Donnees() + "/historique.txt").value_or("")
        << plat::ReadWholeFile(dossier + "camera.log").value_or("");

    // Headless Chromium shows a page of ours whose picture is the stream;
    // it starts slowly, so it runs while the other viewers are checked. The
    // picture's place must hold the camera's dark scene and its white ball,
    // the page around it its own colour.
    // (Each page asks for the stream with a request of its own: the server
    // does not answer a request repeated from the same address at once.)
    const auto capture = [&](const std::string& nom, int demande) {
        if (!plat::ReplaceFileAtomically(
                dossier + nom + ".html",
                "<html><body style=\"margin:0;background:rgb(200,40,40)\"><img style=\"position:absolute;left:40px;"
                "top:30px\" width=\"320\" height=\"240\" src=" +
                    Url(mjpeg(demande)) + "></body></html>"))
            return std::unique_ptr<plat::Process>();
        return plat::Process::Start(
            "/bin/sh", {"-c", "exec timeout -k 5 100 chromium --headless --no-sandbox --disable-gpu --no-first-run "
                              "--disable-background-networking --disable-component-update --user-data-dir='" +
                                  dossier + "chromium-" + nom + "' --window-size=400,300 --screenshot='" + dossier +
                                  nom + ".png' 'file://" + dossier + nom + ".html' >/dev/null 2>&1"});
    };
    navigateur = capture("page", 2);
    ASSERT_TRUE(navigateur);
    // Chromium takes its screenshot once the page has loaded, which may come
    // before the stream's first picture is drawn on a loaded machine: such a
    // screenshot is taken again, each time with a request of its own.
    int reprises = 60;
    const auto ecranMontrantLImage = [&](const std::string& nom) {
        return WaitUntil(
            [&] {
                if (!navigateur || !navigateur->WaitFor(120000)) return false;
                if (!ImageNonDessinee(dossier + nom + ".png")) return true;
                navigateur = capture(nom, reprises++);
                return false;
            },
            240000);
    };

    // curl: the body after the status and type lines is the header's zero
    // byte, then parts whose length counts the CR LF that follows them.
    const std::string flux = dossier + "flux.bin";
    const std::string debut = std::string(1, '\0') + "\r\n--lxboundary\r\nContent-Type: image/jpeg\r\nContent-Length: ";
    std::string corps;
    int essai = 0;
    // A few pictures of 320 x 240 are enough; head ends curl.
    EXPECT_TRUE(WaitUntil(
        [&] {
            testsupport::RunCommand("curl -sN --max-time 8 " + Url(mjpeg(30 + essai++)) + " | head -c 40000 > '" +
                                    flux + "'");
            corps = plat::ReadWholeFile(flux).value_or("");
            return corps.size() > 20000;
        },
        60000));
    ASSERT_EQ(corps.compare(0, debut.size(), debut), 0)
        << corps.size() << plat::ReadWholeFile(inst.Donnees() + "/webmjpeg.log").value_or("");
    const size_t lg = std::stoul(corps.substr(debut.size()));
    const size_t image = corps.find("\r\n\r\n", debut.size()) + 4;
    ASSERT_GT(corps.size(), image + lg);
    EXPECT_EQ(corps.compare(image, 2, "\xFF\xD8"), 0);
    EXPECT_EQ(corps.compare(image + lg - 4, 2, "\xFF\xD9"), 0) << "the length counts two bytes past the picture";
    EXPECT_EQ(corps.compare(image + lg - 2, 16, "\r\n--lxboundary\r\n"), 0);

    // ffmpeg decodes three pictures of the multipart stream.
    std::string sortie;
    essai = 0;
    EXPECT_TRUE(WaitUntil(
        [&] {
            return testsupport::RunCommand("ffmpeg -nostdin -v error -f mpjpeg -i " + Url(mjpeg(40 + essai++)) +
                                               " -frames:v 3 -f null -",
                                           &sortie) == 0;
        },
        60000))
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

    // Chromium's screenshot of its page.
    ASSERT_TRUE(ecranMontrantLImage("page")) << "Chromium never took a screenshot showing the picture";
    const std::string ecran = dossier + "page.png";
    EXPECT_GT(Mesure(ecran, "20x20+5+5", "%[fx:mean]"), 0.25) << "the page's own colour";
    EXPECT_LT(Mesure(ecran, "20x20+5+5", "%[fx:standard_deviation]"), 0.01);
    const double scene = Mesure(dossier + "instantane.jpg", "320x240+0+0", "%[fx:mean]");
    const double montre = Mesure(ecran, "320x240+40+30", "%[fx:mean]");
    EXPECT_NEAR(montre, scene, 0.08) << "the picture's place shows the camera's scene";
    EXPECT_GT(Mesure(ecran, "320x240+40+30", "%[fx:maxima]"), 0.8) << "the ball";
    // A second screenshot, a browser start later, shows the ball moved: the
    // picture is live, not the first one held.
    navigateur = capture("page2", 3);
    ASSERT_TRUE(navigateur);

    // Humveil's picture client, set as its settings file would set it,
    // signs in with Basic and gets the camera's pictures, not a logo.
    {
        ParametresHv hv;
        hv.Adresse = "127.0.0.1";
        hv.Port = std::to_string(PortFlux);
        hv.Utilisateur = "bob";
        hv.MotDePasse = "pw";
        hv.Modele = 0;
        BoiteImages boite;
        Th_RecupJpg client(boite);
        client.Start();
        client.Connecte(SourceParametres(hv));
        std::vector<uint8_t> image;
        int32_t largeur = 0, hauteur = 0;
        EXPECT_TRUE(WaitUntil([&] { return boite.Prend(image, largeur, hauteur); }, 30000))
            << plat::ReadWholeFile(inst.Donnees() + "/webmjpeg.log").value_or("");
        EXPECT_EQ(largeur, 320);
        EXPECT_EQ(hauteur, 240);
        client.Deconnecte();
    }
    ASSERT_TRUE(ecranMontrantLImage("page2")) << "Chromium never took a second screenshot showing the picture";
    std::string ecart;
    testsupport::RunCommand("compare -metric AE -fuzz 10% -extract 320x240+40+30 '" + ecran + "' '" + dossier +
                                "page2.png' null: 2>&1",
                            &ecart);
    EXPECT_GT(std::atof(ecart.c_str()), 50) << "the two screenshots show the same picture: " << ecart;

    // H.264: curl's parts, from the SPS on, joined decode; the stop from
    // the same address ends the stream and answers exactly.
    const std::string h264 = dossier + "h264.bin";
    auto curl = plat::Process::Start(plat::FindOnPath("curl"), {"-sN", "--max-time", "120", "-o", h264,
                                                               "http://127.0.0.1:" + std::to_string(PortFlux) +
                                                                   "/CNX_WEB_H264;2;0;_____ALL_USERS_____;"});
    ASSERT_TRUE(curl);
    EXPECT_TRUE(WaitUntil([&] { return Parties(plat::ReadWholeFile(h264).value_or("")).size() >= 12; }, 30000));
    plat::TcpConnection c;
    ASSERT_TRUE(c.Connect("127.0.0.1", PortFlux, 2000));
    ASSERT_TRUE(c.WriteAll(std::string("GET /CNX_WEB_STOP; HTTP/1.1\r\n\r\n")));
    std::string stop;
    char t[256];
    for (int r; (r = c.ReadWithTimeout(t, sizeof t, 5000)) > 0;) stop.append(t, static_cast<size_t>(r));
    EXPECT_EQ(stop, ReponseStop);
    EXPECT_TRUE(curl->WaitFor(30000)) << "the stop ends the H.264 stream";
    const std::string recu = plat::ReadWholeFile(h264).value_or("");
    ASSERT_GT(recu.size(), 1u);
    EXPECT_EQ(recu[0], '\0');
    const std::vector<std::string> parties = Parties(recu);
    ASSERT_FALSE(parties.empty());
    const std::string& premiere = parties.front();
    const size_t code = premiere.find(std::string("\0\0\1", 3));
    ASSERT_NE(code, std::string::npos);
    EXPECT_EQ(premiere[code + 3] & 0x1F, 7) << "the first part starts with the SPS";
    std::string joint;
    for (const std::string& p : parties) joint += p;
    ASSERT_TRUE(plat::ReplaceFileAtomically(dossier + "joint.264", joint));
    std::string probe;
    EXPECT_EQ(testsupport::RunCommand("ffprobe -v error -f h264 -count_frames -select_streams v:0 -show_entries "
                                      "stream=width,height,nb_read_frames -of csv=p=0 '" +
                                          dossier + "joint.264' 2>/dev/null",
                                      &probe),
              0);
    const size_t virgule = probe.rfind(',');
    ASSERT_NE(virgule, std::string::npos) << probe;
    EXPECT_EQ(probe.substr(0, virgule), "320,240");
    EXPECT_GE(std::atoi(probe.c_str() + virgule + 1), 5) << probe;

    // A till's frame: the ticket picture of the camera, blank before,
    // holds the title's text after. Without viewers of the camera, each
    // ticket request ends after its first pictures.
    veilleur->Terminate();
    veilleur->WaitFor(10000);
    auto ticket = [&](const std::string& nom) {
        const std::string fichier = dossier + nom;
        testsupport::RunCommand("curl -s --max-time 10 -o '" + fichier + ".bin' " +
                                Url("CNX_WEB_CAISSE;1;_____ALL_USERS_____;"));
        const std::vector<std::string> p = Parties(plat::ReadWholeFile(fichier + ".bin").value_or(""));
        if (p.empty() || p[0].size() < 4) return std::string();
        const std::string jpeg = p[0].substr(0, p[0].size() - 2);
        plat::ReplaceFileAtomically(fichier + ".jpg", jpeg);
        return jpeg;
    };
    const std::string vierge = ticket("ticket0");
    ASSERT_FALSE(vierge.empty());
    EXPECT_GT(Mesure(dossier + "ticket0.jpg", "300x9+5+4", "%[fx:minima]"), 0.7) << "no title yet";
    plat::TcpConnection caisse;
    ASSERT_TRUE(caisse.Connect("127.0.0.1", PortCaisses, 5000));
    ASSERT_TRUE(caisse.WriteAll(std::string("000003xxxxxxxxxxxxx1Caf\xE9 N\xB0" "3\x04")));
    std::string suivant;
    EXPECT_TRUE(WaitUntil([&] { return (suivant = ticket("ticket1")) != vierge && !suivant.empty(); }, 30000));
    EXPECT_LT(Mesure(dossier + "ticket1.jpg", "300x9+5+4", "%[fx:minima]"), 0.4) << "the title's row holds text";
}
