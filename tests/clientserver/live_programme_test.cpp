// The real recorder in a network namespace of its own records GStreamer's
// RTSP camera, once with its motion-JPEG viewing stream beside the H.264 and
// once as a plain H.264 camera, and an HTTP motion-JPEG camera; scripted
// stations watch them live: the viewer program's session gets the stream's
// kind and whole JPEG pictures that djpeg decodes, two stations share the camera, web stations get the
// pictures of the viewing stream and of the HTTP camera cut whole, each of
// which djpeg decodes, the decoded session the analyser's pictures as JPEGs,
// "XNC;" relays the H.264 camera's own stream, which ffprobe decodes, and the
// notices reach the stations' address. A camera stopped and resumed is
// seen in fault, then its pictures come again; with MPEG-4 for the web
// stations, a web station gets the analyser's pictures coded again.
#include "../core/AideEnregistreur.h"
#include "../core/EspaceReseau.h"
#include "AideClients.h"
#include "AideImages.h"
#include "CameraMjpegHttp.h"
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
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using aideimages::Decodables;
using aideimages::Jpegs;
using aideimages::PlusGrandeMinute;
using testsupport::StationTest;
using testsupport::WaitUntil;

namespace {

// The pictures ffprobe reads in a file of that format; -1 when it fails.
int ImagesLues(const std::string& fichier, const char* format) {
    std::string sortie;
    if (testsupport::RunCommand(std::string("ffprobe -v error -f ") + format +
                                    " -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 '" +
                                    fichier + "'",
                                &sortie) != 0)
        return -1;
    // The count is the last line: the decoder's complaints come before it.
    while (!sortie.empty() && sortie.back() == '\n') sortie.pop_back();
    const size_t fin = sortie.rfind('\n');
    return std::atoi(sortie.c_str() + (fin == std::string::npos ? 0 : fin + 1));
}

// What a tool says about a file: its exit status, its words on stderr.
std::string Outil(const std::string& commande) {
    std::string sortie;
    // What the tool says on stderr is the answer; its stdout is dropped.
    const int statut = testsupport::RunCommand("{ " + commande + " 2>&1 >/dev/null; }", &sortie);
    return statut == 0 ? sortie : "status " + std::to_string(statut) + ": " + sortie;
}

// A decoder's words, without its remarks on parameter sets that stand
// alone in an access unit.
std::string SansUnitesVides(const std::string& texte) {
    std::istringstream in(texte);
    std::string r;
    for (std::string l; std::getline(in, l);)
        if (l.find("missing picture in access unit") == std::string::npos && l.find("no frame!") == std::string::npos)
            r += l + "\n";
    return r;
}

// The datagrams of a socket gathered, one a line, until `fin` holds.
bool AttendsAvis(plat::UdpSocket& s, std::string& recus, const std::function<bool()>& fin, int ms) {
    char datagramme[100];
    const auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!fin()) {
        const int n = s.ReceiveFrom(datagramme, sizeof datagramme, 1000);
        if (n > 0) recus.append(datagramme, static_cast<size_t>(n)).append("\n");
        else if (std::chrono::steady_clock::now() > limite) return false;
    }
    return true;
}

// What a station reads (after `recu`) until `assez` holds, 90 s at most.
// Keep-alives come before the pictures while the camera is in fault (or not
// yet heard from, on a loaded machine): they are dropped.
std::string LitJusqua(StationTest& s, std::string recu, const std::function<bool(const std::string&)>& assez) {
    const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (;;) {
        while (recu.rfind("BIDON", 0) == 0) recu.erase(0, 5);
        if (assez(recu) || std::chrono::steady_clock::now() > fin || s.Fermee()) return recu;
        recu += s.Lit(16384, 1000);
    }
}

class LiveProgramme : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::OnPath("ffprobe") && testsupport::OnPath("djpeg"));
        ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
        const std::string prog = inst.Programme();
        ASSERT_TRUE(testsupport::PlaceEnregistreurCameraGst(prog));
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
        for (int n : {0, 1, 2}) {
            bob.DroitsCameras(n).NumeroCamera(n + 1);
            bob.DroitsCameras(n).DroitVisu(1);
            bob.DroitsCameras(n).DroitMagneto(1);
        }
    }
    void TearDown() override {
        for (auto* p : {&kamstor, &camera, &cameraHttp})
            if (*p && (*p)->Running()) {
                testsupport::RunCommand("kill -CONT " + std::to_string((*p)->Pid()));
                (*p)->Terminate();
                if (!(*p)->WaitFor(15000)) (*p)->Kill(), (*p)->WaitFor(5000);
            }
        testsupport::RetireObjetsPartages();
    }

    // The records written, the camera and the recorder started; back once
    // the recorder takes stations and its three streams play.
    void Demarre() {
        inst.EcritFiches();
        const std::string journal = inst.Programme() + "camera.log";
        camera = testsupport::LanceCameraGst(8554, journal);
        ASSERT_TRUE(camera);
        kamstor = plat::Process::Start(inst.Programme() + "Kamstor", {}, inst.Programme());
        ASSERT_TRUE(kamstor);
        ASSERT_TRUE(WaitUntil([] { return StationTest(6000).Connectee(); }, 30000)) << "the client port never opened";
        // A camera not yet heard from is in fault, and its stations would
        // first get keep-alives.
        ASSERT_TRUE(WaitUntil(
            [&] {
                const std::string j = plat::ReadWholeFile(journal).value_or("");
                return aideclients::Compte(j, " PLAY /h264.sdp") >= 2 &&
                       aideclients::Compte(j, " PLAY /live.sdp") >= 1;
            },
            60000))
            << plat::ReadWholeFile(journal).value_or("");
    }

    // What the recorder and the camera said last, for a failure's message:
    // whether the camera fell into fault or the session ended, and why.
    std::string Etat() {
        const auto fin = [](const std::string& t) { return t.size() > 3000 ? t.substr(t.size() - 3000) : t; };
        return "\n--- history:\n" + fin(plat::ReadWholeFile(inst.Donnees() + "/historique.txt").value_or("")) +
               "\n--- sessions:\n" + fin(plat::ReadWholeFile(inst.Programme() + "Tcpip.log").value_or("")) +
               "\n--- camera:\n" + fin(plat::ReadWholeFile(inst.Programme() + "camera.log").value_or(""));
    }

    testsupport::InstallationTest inst;
    std::unique_ptr<plat::Process> kamstor, camera, cameraHttp;
};

} // namespace

TEST_F(LiveProgramme, StationsWatchTheViewingStreamAndTheH264CamerasOwnStream) {
    // A third camera, an HTTP motion-JPEG one read by the recorder's own
    // HTTP reader.
    const std::string dossier = inst.Programme();
    ASSERT_TRUE(plat::ReplaceFileAtomically(dossier + "DEVICES/http.txt", "#MJPEG:CGI\n#CGI_MJPEG:/video.mjpg\n"));
    ASSERT_TRUE(plat::ReplaceFileAtomically(dossier + "DEVICES/modeles.lst", "Generique;generique.txt\nHttp;http.txt\n"));
    auto& r = inst.fiches.Unique<ReglagesEnregistreur>();
    r.NbCamerasEnregistreur(3);
    r.CamerasEnregistreur(2, 3);
    auto& fichePorte = testsupport::AjouteCamera(inst.fiches, 3, "Porte");
    fichePorte.Codec(1);
    fichePorte.IndexModele(1);
    fichePorte.NomHote("127.0.0.1");
    fichePorte.PortHttp(8090);
    fichePorte.DossierCamera(dossier + "rec3");
    cameraHttp = testsupport::LanceCameraMjpegHttp(8090, dossier);
    ASSERT_TRUE(cameraHttp);
    Demarre();

    // Two viewer-program stations on camera 1: its motion-JPEG viewing
    // stream; a web station gets that stream's pictures cut whole, another
    // those of the HTTP camera.
    plat::UdpSocket notices;
    ASSERT_TRUE(notices.Bind(6001, "127.0.0.1"));
    StationTest a(6000), b(6000), web(6000), decode(6000), rue(6000), porte(6000);
    // The decoded session first: it takes the stream for itself, the web
    // station may share it. Sessions run at the lowest priority: on a
    // loaded machine the session may take many seconds to say it began.
    ASSERT_TRUE(decode.Envoie("OCXLIVE_WEB;1;bob;pw;5;"));
    ASSERT_TRUE(WaitUntil(
        [&] {
            return plat::ReadWholeFile(inst.Donnees() + "/historique.txt").value_or("").find("Connexion OCX (1)") !=
                   std::string::npos;
        },
        90000));
    ASSERT_TRUE(a.Envoie("OCXLIVE;1;bob;pw;5;"));
    ASSERT_TRUE(b.Envoie("OCXLIVE;1;bob;pw;5;"));
    ASSERT_TRUE(web.Envoie("XNC_WEB;Quai;3;bob;"));
    ASSERT_TRUE(porte.Envoie("XNC_WEB;Porte;3;bob;"));
    ASSERT_TRUE(rue.Envoie("XNC;Rue;"));
    for (StationTest* s : {&a, &b, &web, &decode, &porte}) {
        SCOPED_TRACE(s == &a ? "a" : s == &b ? "b" : s == &web ? "web" : s == &porte ? "porte" : "decode");
        // Past the kind byte of the viewer program's sessions.
        const size_t debut = s == &web || s == &porte ? 0 : 1;
        const std::string image = dossier + "image.jpg";
        // A relay of the camera's own stream sends its bytes as they come: a
        // block the session missed on a loaded machine leaves one picture
        // broken. The other sessions cut or code every picture whole.
        const bool relais = s == &a || s == &b;
        const std::string recu = LitJusqua(*s, "", [&](const std::string& r) {
            if (r.size() <= debut) return false;
            const auto images = Jpegs(r.substr(debut));
            return relais ? Decodables(images, image) >= 3 : images.size() >= 3;
        });
        ASSERT_GT(recu.size(), debut) << "nothing relayed, closed " << s->Fermee() << "\n"
                                      << plat::ReadWholeFile(dossier + "Tcpip.log").value_or("")
                                      << plat::ReadWholeFile(inst.Donnees() + "/historique.txt").value_or("");
        if (s == &web || s == &porte) EXPECT_EQ(recu.find("\xFF\xD8"), 0u) << "whole pictures only";
        else EXPECT_EQ(recu[0], '\x01') << "the stream's kind: JPEG";
        auto images = Jpegs(recu.substr(debut));
        if (relais) {
            EXPECT_GE(Decodables(images, image), 3u);
        } else if (s == &porte) {
            // The HTTP camera's pictures, each as it came.
            EXPECT_EQ(Decodables(images, image), images.size());
        } else {
            ASSERT_GE(images.size(), 3u);
            images.resize(3);
            EXPECT_EQ(Decodables(images, image), 3u);
        }
    }

    // The H.264 camera's own stream, cut at its first sequence parameter
    // set and at its last whole unit. The camera's encoder cuts a picture
    // into as many slices as it has threads: a picture begins with the
    // slice whose first macroblock is 0 (the slice header's first bit set),
    // and the fourth one begun leaves three whole before it.
    const std::string debutSps("\x00\x00\x01\x67", 4), debutUnite("\x00\x00\x01", 3);
    const auto debutsImages = [&](const std::string& r) {
        size_t n = 0;
        for (size_t p = r.find(debutSps); p != std::string::npos && p + 4 < r.size(); p = r.find(debutUnite, p + 3))
            n += ((r[p + 3] & 0x1F) == 1 || (r[p + 3] & 0x1F) == 5) && (r[p + 4] & 0x80) != 0;
        return n;
    };
    std::string h264 = LitJusqua(rue, "", [&](const std::string& r) { return debutsImages(r) >= 4; });
    const size_t sps = h264.find(debutSps);
    ASSERT_NE(sps, std::string::npos) << "no sequence parameter set in " << h264.size() << " bytes, closed "
                                      << rue.Fermee() << Etat();
    h264 = h264.substr(sps, h264.rfind(debutUnite) - sps);
    const std::string f = dossier + "rue.264";
    ASSERT_TRUE(plat::ReplaceFileAtomically(f, h264));
    // After a block the session missed, the relay sends nothing until the
    // next parameter sets: when it missed one again right behind them, they
    // stand alone, which the decoder only remarks on.
    EXPECT_EQ(SansUnitesVides(Outil("ffprobe -v error -f h264 -count_frames -show_entries stream=nb_read_frames '" + f + "'")), "");
    EXPECT_GE(ImagesLues(f, "h264"), 3);

    // Each camera's recording state reaches the stations' address.
    std::string recus;
    ASSERT_TRUE(AttendsAvis(
        notices, recus,
        [&] { return recus.find("ENREG;1;") != std::string::npos && recus.find("ENREG;2;") != std::string::npos; },
        30000))
        << recus;

    // The camera stopped: a viewer station gets keep-alives every 2 s and
    // the stations' address the fault of the camera watched by its main
    // stream (the first camera's main stream is idle, nobody needs it);
    // resumed, the end of the fault and the pictures. Fresh stations: a
    // station left unread has its session dropped once its socket stays
    // full for 10 s.
    for (StationTest* s : {&a, &b, &web, &decode, &rue, &porte}) s->Ferme();
    StationTest garde(6000), rue2(6000);
    ASSERT_TRUE(garde.Envoie("OCXLIVE;1;bob;pw;5;") && rue2.Envoie("XNC;Rue;"));
    ASSERT_FALSE(LitJusqua(garde, "", [](const std::string& r) { return !r.empty(); }).empty());
    ASSERT_FALSE(LitJusqua(rue2, "", [](const std::string& r) { return !r.empty(); }).empty());
    ASSERT_EQ(testsupport::RunCommand("kill -STOP " + std::to_string(camera->Pid())), 0);
    std::string pendant;
    for (const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(90);
         aideclients::Compte(pendant, "BIDON") < 2 && std::chrono::steady_clock::now() < fin && !garde.Fermee();)
        pendant += garde.Lit(65536, 1000);
    const std::string journal = dossier + "Tcpip.log";
    ASSERT_GE(aideclients::Compte(pendant, "BIDON"), 2u)
        << pendant.size() << " bytes, closed " << garde.Fermee() << "\n" << plat::ReadWholeFile(journal).value_or("");
    ASSERT_TRUE(AttendsAvis(notices, recus, [&] { return recus.find("DEF;2;OUI;") != std::string::npos; }, 60000))
        << recus << Etat();
    ASSERT_EQ(testsupport::RunCommand("kill -CONT " + std::to_string(camera->Pid())), 0);
    recus.clear();
    ASSERT_TRUE(AttendsAvis(notices, recus, [&] { return recus.find("DEF;2;NON;") != std::string::npos; }, 60000))
        << recus << plat::ReadWholeFile(journal).value_or("");
    const std::string reprise = dossier + "reprise.jpg";
    // On a machine so loaded that the camera's new session stalls again,
    // the recorder may end the station's after its 17 s of silence: the
    // pictures coming back are shown by the first whole one.
    const std::string apres =
        LitJusqua(garde, "", [&](const std::string& r) { return Decodables(Jpegs(r), reprise) >= 1; });
    EXPECT_GE(Decodables(Jpegs(apres), reprise), 1u)
        << apres.size() << " bytes, closed " << garde.Fermee() << "\n" << plat::ReadWholeFile(journal).value_or("");

    ASSERT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "STOP"));
    // The minute writers have 10 s to close their minutes; a loaded machine
    // adds to it.
    EXPECT_TRUE(kamstor->WaitFor(60000)) << "the recorder did not end";
}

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

TEST_F(LiveProgramme, WithMpeg4ForTheWebAWebStationGetsTheAnalysersPicturesCodedAgain) {
    inst.fiches.Unique<ReglagesEnregistreur>().OptionDecodage(1);
    Demarre();
    const std::string dossier = inst.Programme();

    // Everything from the first visual object sequence on, which ffprobe
    // decodes as MPEG-4 video.
    std::string mp4;
    {
        StationTest web(6000);
        ASSERT_TRUE(web.Envoie("XNC_WEB;Quai;3;bob;"));
        mp4 = LitJusqua(web, "", [](const std::string& r) { return aideclients::Compte(r, std::string("\x00\x00\x01\xB0", 4)) > 4; });
    }
    ASSERT_GT(mp4.size(), 4u) << "nothing sent" << Etat();
    EXPECT_EQ(mp4.compare(0, 4, std::string("\x00\x00\x01\xB0", 4)), 0) << "the stream begins at its sequence header";
    const std::string f = dossier + "web.m4v";
    // Each picture comes behind headers of its own (the coder starts again
    // on every picture): the last, maybe cut, goes from its headers on.
    ASSERT_TRUE(plat::ReplaceFileAtomically(f, mp4.substr(0, mp4.rfind(std::string("\x00\x00\x01\xB0", 4)))));
    EXPECT_GE(ImagesLues(f, "m4v"), 3);
    EXPECT_EQ(Outil("ffprobe -v error -f m4v -count_frames -show_entries stream=nb_read_frames '" + f + "'"), "");

    // The viewer program's decoded session still gets the kind byte 1 and
    // JPEG pictures, once the web station's hold on the camera is given back.
    std::string recu;
    ASSERT_TRUE(WaitUntil(
        [&] {
            StationTest decode(6000);
            if (!decode.Envoie("OCXLIVE_WEB;1;bob;pw;5;")) return false;
            recu = LitJusqua(decode, "", [](const std::string& r) { return r.size() > 1 && Jpegs(r.substr(1)).size() >= 3; });
            return recu.size() > 1;
        },
        60000))
        << Etat();
    EXPECT_EQ(recu[0], '\x01') << "the stream's kind: JPEG";
    auto jpegs = Jpegs(recu.substr(1));
    ASSERT_GE(jpegs.size(), 3u);
    jpegs.resize(3);
    EXPECT_EQ(Decodables(jpegs, dossier + "image.jpg"), 3u);
}
