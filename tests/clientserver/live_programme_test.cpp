// The real recorder in a network namespace of its own records GStreamer's
// RTSP camera, once with its motion-JPEG viewing stream beside the H.264 and
// once as a plain H.264 camera; scripted stations watch them live: the
// viewer program's session gets the stream's kind and whole JPEG pictures
// that djpeg decodes, two stations share the camera, a web station gets the
// pictures cut whole, the decoded session the analyser's pictures as JPEGs, "XNC;" relays the H.264 camera's own stream, which
// ffprobe decodes, and the notices reach the stations' address.
#include "../core/AideEnregistreur.h"
#include "../core/EspaceReseau.h"
#include "AideClients.h"
#include "ConstructeurFiches.h"
#include "StationTest.h"
#include "TestPaths.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using testsupport::StationTest;
using testsupport::WaitUntil;

namespace {

// The whole JPEG pictures of a relayed stream, in order.
std::vector<std::string> Jpegs(const std::string& d) {
    std::vector<std::string> r;
    for (size_t debut = d.find("\xFF\xD8"); debut != std::string::npos; debut = d.find("\xFF\xD8", debut + 2)) {
        const size_t fin = d.find("\xFF\xD9", debut + 2);
        if (fin == std::string::npos) break;
        r.push_back(d.substr(debut, fin + 2 - debut));
        debut = fin;
    }
    return r;
}

// What a tool says about a file: its exit status, its words on stderr.
std::string Outil(const std::string& commande) {
    std::string sortie;
    const int statut = testsupport::RunCommand(commande + " >/dev/null", &sortie);
    return statut == 0 ? sortie : "status " + std::to_string(statut) + ": " + sortie;
}

// What a station gets within ms, up to octets: a camera in fault trickles
// keep-alives that would hold a read waiting for silence.
std::string LitPendant(StationTest& s, size_t octets, int ms) {
    std::string recu;
    const auto fin = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (recu.size() < octets && std::chrono::steady_clock::now() < fin && !s.Fermee())
        recu += s.Lit(std::min<size_t>(4096, octets - recu.size()), 1000);
    return recu;
}

class LiveProgramme : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::OnPath("ffprobe") && testsupport::OnPath("djpeg"));
        ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
        const std::string prog = inst.Programme();
        std::filesystem::copy_file(testsupport::BinFolder() + "/Kamstor", prog + "Kamstor");
        testsupport::PlaceProgrammesEnregistreur(prog);
        ASSERT_TRUE(plat::MakeTree(prog + "DEVICES"));
        ASSERT_TRUE(plat::ReplaceFileAtomically(prog + "DEVICES/modeles.lst", "Generique;generique.txt\n"));
        // H.264 at /h264.sdp, the viewing stream in motion JPEG at /live.sdp track 3.
        ASSERT_TRUE(plat::ReplaceFileAtomically(prog + "DEVICES/generique.txt",
                                                "#H264:H264_DAHUA\n#CMD_RTSP/h264.sdp\n#CMD_REINIT/GET_PARAMETER\n"
                                                "#MJPEG:RTSP_VIVOTEK\n#MP4:RTSP_VIVOTEK\n"));
        auto& r = inst.fiches.Unique<ReglagesEnregistreur>();
        r.IpEnregistreur("127.0.0.1");
        r.NbCamerasEnregistreur(2);
        r.CamerasEnregistreur(0, 1);
        r.CamerasEnregistreur(1, 2);
        r.PortClients(6000);
        r.PortNotification(6001);
        r.PortCommande(8000);
        r.PortHttps(-1);
        r.SessionUniqueParUtilisateur(0);
        for (int n : {1, 2}) {
            auto& c = testsupport::AjouteCamera(inst.fiches, n, n == 1 ? "Quai" : "Rue");
            c.Codec(2);
            c.IndexModele(0);
            c.NomHote("127.0.0.1");
            c.PortRtsp(8554);
            c.Utilisateur("admin");
            c.MotDePasse("secret");
            c.DossierCamera(prog + "rec" + std::to_string(n));
            c.AvecFluxVisu(n == 1 ? 1 : 0);
        }
        auto& bob = testsupport::AjouteUtilisateur(inst.fiches, "bob", "pw");
        for (int n : {0, 1}) {
            bob.DroitsCameras(n).NumeroCamera(n + 1);
            bob.DroitsCameras(n).DroitVisu(1);
            bob.DroitsCameras(n).DroitMagneto(1);
        }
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

    testsupport::InstallationTest inst;
    std::unique_ptr<plat::Process> kamstor, camera;
};

} // namespace

TEST_F(LiveProgramme, StationsWatchTheViewingStreamAndTheH264CamerasOwnStream) {
    camera = plat::Process::Start("/usr/bin/python3",
                                  {testsupport::SourceFolder() + "/tools/rtsp_camera.py", "8554", "--fps", "10",
                                   "--mount", "/h264.sdp", "--mjpeg-mount", "/live.sdp", "--mjpeg-control",
                                   "trackID=3", "--log", inst.Programme() + "camera.log"});
    ASSERT_TRUE(camera);
    kamstor = plat::Process::Start(inst.Programme() + "Kamstor", {}, inst.Programme());
    ASSERT_TRUE(kamstor);
    ASSERT_TRUE(WaitUntil(
        [] {
            StationTest s(6000);
            return s.Connectee();
        },
        20000))
        << "the client port never opened";
    // The three streams play before the stations come: a camera not yet
    // heard from is in fault, and its stations would first get keep-alives.
    ASSERT_TRUE(WaitUntil(
        [&] { return aideclients::Compte(plat::ReadWholeFile(inst.Programme() + "camera.log").value_or(""), " PLAY ") >= 3; },
        20000));

    // Two viewer-program stations on camera 1: its motion-JPEG viewing
    // stream; a web station gets that stream's pictures cut whole.
    plat::UdpSocket notices;
    ASSERT_TRUE(notices.Bind(6001, "127.0.0.1"));
    StationTest a(6000), b(6000), web(6000), decode(6000), rue(6000);
    // The decoded session first: it takes the stream for itself, the web
    // station may share it.
    ASSERT_TRUE(decode.Envoie("OCXLIVE_WEB;1;bob;pw;5;"));
    ASSERT_TRUE(WaitUntil([&] { return plat::ReadWholeFile(inst.Donnees() + "/historique.txt").value_or("").find("Connexion OCX (1)") != std::string::npos; }));
    ASSERT_TRUE(a.Envoie("OCXLIVE;1;bob;pw;5;"));
    ASSERT_TRUE(b.Envoie("OCXLIVE;1;bob;pw;5;"));
    ASSERT_TRUE(web.Envoie("XNC_WEB;Quai;3;bob;"));
    ASSERT_TRUE(rue.Envoie("XNC;Rue;"));
    const std::string dossier = inst.Programme();
    for (StationTest* s : {&a, &b, &web, &decode}) {
        SCOPED_TRACE(s == &a ? "a" : s == &b ? "b" : s == &web ? "web" : "decode");
        std::string recu = LitPendant(*s, 30000, 15000);
        ASSERT_GT(recu.size(), 1u) << "nothing relayed";
        if (s == &web) {
            EXPECT_EQ(recu.find("\xFF\xD8"), 0u) << "whole pictures only";
        } else {
            EXPECT_EQ(recu[0], '\x01') << "the stream's kind: JPEG";
            recu.erase(0, 1);
        }
        const auto images = Jpegs(recu);
        ASSERT_GE(images.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            const std::string f = dossier + "image.jpg";
            ASSERT_TRUE(plat::ReplaceFileAtomically(f, images[i]));
            EXPECT_EQ(Outil("djpeg -outfile /dev/null '" + f + "'"), "") << i;
        }
    }

    // The H.264 camera's own stream, cut at its first sequence parameter
    // set and at its last whole unit.
    std::string h264;
    size_t sps = std::string::npos;
    const auto tranches = [&] {
        size_t n = 0;
        for (size_t p = sps; p != std::string::npos && p + 3 < h264.size(); p = h264.find(std::string("\x00\x00\x01", 3), p + 3))
            n += (h264[p + 3] & 0x1F) == 1 || (h264[p + 3] & 0x1F) == 5;
        return n;
    };
    while (tranches() < 4) {
        const std::string recu = LitPendant(rue, 4096, 5000);
        if (recu.empty()) break;
        h264 += recu;
        sps = h264.find(std::string("\x00\x00\x01\x67", 4));
    }
    ASSERT_NE(sps, std::string::npos) << "no sequence parameter set in " << h264.size() << " bytes";
    h264 = h264.substr(sps, h264.rfind(std::string("\x00\x00\x01", 3)) - sps);
    const std::string f = dossier + "rue.264";
    ASSERT_TRUE(plat::ReplaceFileAtomically(f, h264));
    EXPECT_EQ(Outil("ffprobe -v error -f h264 -count_frames -show_entries stream=nb_read_frames '" + f + "'"), "");
    std::string images;
    testsupport::RunCommand("ffprobe -v error -f h264 -count_frames -select_streams v:0 -show_entries "
                            "stream=nb_read_frames -of csv=p=0 '" + f + "' 2>/dev/null",
                            &images);
    EXPECT_GE(std::atoi(images.c_str()), 3) << images;

    // Each camera's recording state reaches the stations' address.
    std::string recus;
    char datagramme[100];
    for (int n; recus.find("ENREG;1;") == std::string::npos || recus.find("ENREG;2;") == std::string::npos;) {
        ASSERT_GT(n = notices.ReceiveFrom(datagramme, sizeof datagramme, 5000), 0) << recus;
        recus.append(datagramme, static_cast<size_t>(n)).append("\n");
    }

    ASSERT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "STOP"));
    EXPECT_TRUE(kamstor->WaitFor(20000)) << "the recorder did not end";
}

namespace {

// The recorded minute of a camera folder that holds the most bytes, and its
// day and time: {path, "dd/mm/yyyy", "hh:mm"}.
std::array<std::string, 3> PlusGrandeMinute(const std::string& dossier) {
    std::array<std::string, 3> r;
    uintmax_t taille = 0;
    std::error_code e;
    for (const auto& f : std::filesystem::recursive_directory_iterator(dossier, e)) {
        const std::string nom = f.path().filename().string();
        if (nom.size() != 20 || f.path().extension() != ".264" || f.file_size(e) <= taille) continue;
        taille = f.file_size(e);
        r = {f.path().string(), nom.substr(0, 2) + "/" + nom.substr(3, 2) + "/" + nom.substr(6, 4),
             nom.substr(11, 2) + ":" + nom.substr(14, 2)};
    }
    return r;
}

} // namespace

TEST_F(LiveProgramme, AStationPlaysBackTheMinuteBeingRecordedWholeAndAsSmallPictures) {
    camera = plat::Process::Start("/usr/bin/python3", {testsupport::SourceFolder() + "/tools/rtsp_camera.py", "8554",
                                                       "--fps", "10", "--mount", "/h264.sdp", "--log",
                                                       inst.Programme() + "camera.log"});
    ASSERT_TRUE(camera);
    // Quai, the first camera record, records all week.
    FicheCamera& quai = inst.fiches.Unique<FicheCamera>();
    std::fill(std::begin(quai.PlanningsCamera(GrilleEnregistrement).Plages),
              std::end(quai.PlanningsCamera(GrilleEnregistrement).Plages), uint8_t{10});
    inst.EcritFiches();
    kamstor = plat::Process::Start(inst.Programme() + "Kamstor", {}, inst.Programme());
    ASSERT_TRUE(kamstor);
    // A few seconds of the camera on disk.
    std::array<std::string, 3> minute;
    ASSERT_TRUE(WaitUntil(
        [&] {
            minute = PlusGrandeMinute(inst.Programme() + "rec1");
            std::error_code e;
            return !minute[0].empty() && std::filesystem::file_size(minute[0], e) > 40000;
        },
        60000))
        << "nothing recorded";
    const std::string dossier = inst.Programme();
    const std::string marque = "##HORSLIMITE##";

    // The whole minute as it stands: the camera's kind (2, H.264), the file,
    // the marker; ffprobe decodes the stream behind its 8-byte header.
    StationTest lecture(6000);
    ASSERT_TRUE(lecture.Envoie("MAGNETO;PLAY;1;bob;pw;" + minute[1] + ";" + minute[2] + ";"));
    // Sessions run at a low priority: a loaded machine may keep them waiting.
    const std::string recu = lecture.Lit(static_cast<size_t>(-1), 60000);
    ASSERT_GT(recu.size(), 4 + 8 + marque.size());
    EXPECT_EQ(recu.substr(0, 4), std::string("\x02\x00\x00\x00", 4));
    EXPECT_EQ(recu.substr(recu.size() - marque.size()), marque);
    const std::string flux = dossier + "lecture.264";
    ASSERT_TRUE(plat::ReplaceFileAtomically(flux, recu.substr(12, recu.size() - 12 - marque.size())));
    std::string images;
    testsupport::RunCommand("ffprobe -v error -f h264 -count_frames -select_streams v:0 -show_entries "
                            "stream=nb_read_frames -of csv=p=0 '" + flux + "' 2>/dev/null",
                            &images);
    EXPECT_GE(std::atoi(images.c_str()), 10) << images;

    // The same minute for a slow link: its header, JPEGs djpeg decodes, the marker.
    const std::string date = minute[1].substr(0, 2) + "-" + minute[1].substr(3, 2) + "-" + minute[1].substr(6, 4);
    bool fermee = false;
    const std::string reduit = StationTest::Demande(
        6000, "MAG_ADSL_REDUIT;Quai;2;" + date + ";" + minute[2].substr(0, 2) + ";" + minute[2].substr(3, 2) + ";0;",
        &fermee, 60000);
    ASSERT_GT(reduit.size(), 8 + marque.size());
    EXPECT_EQ(reduit.substr(reduit.size() - marque.size()), marque);
    const auto jpegs = Jpegs(reduit.substr(8));
    ASSERT_GE(jpegs.size(), 5u);
    for (size_t i = 0; i < jpegs.size(); i += 4) {
        const std::string f = dossier + "image.jpg";
        ASSERT_TRUE(plat::ReplaceFileAtomically(f, jpegs[i]));
        EXPECT_EQ(Outil("djpeg -outfile /dev/null '" + f + "'"), "") << i;
    }

    ASSERT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "STOP"));
    EXPECT_TRUE(kamstor->WaitFor(20000)) << "the recorder did not end";
}
