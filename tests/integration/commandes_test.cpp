// The recorder program taking the command port's requests from socat: two
// raw exports of minutes already recorded asked at once, each decoded by
// ffprobe, with their journal lines; an AVI export handed to its converter;
// recording triggers; a snapshot; a request from an untrusted peer refused.
// Meanwhile the H.264 camera's recorded extra stream makes its MP4 clip at
// its first minute close.
#include "AideEnregistreur.h"
#include "AideIntegration.h"
#include "CameraMjpegHttp.h"
#include "ConstructeurFiches.h"
#include "EspaceReseau.h"
#include "FluxCamera.h"
#include "TestPaths.h"
#include "U_ArborescenceEnregistrement.h"
#include "U_Fiches.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace {

int Socat(const std::string& Texte, const std::string& De) {
    return testsupport::RunCommand("printf '%s' '" + Texte + "' | socat - UDP:127.0.0.1:8000,bind=" + De);
}

// ffprobe's picture count of a file (of a minute file past its header when
// its format is given), followed by whatever ffprobe said on standard
// error: "N\n" alone when every picture decoded.
std::string ImagesLues(const std::string& fichier, const std::string& formatMinute = "") {
    const bool minute = !formatMinute.empty();
    std::string sortie;
    testsupport::RunCommand((minute ? "tail -c +9 '" + fichier + "' | ffprobe -f " + formatMinute : std::string("ffprobe")) +
                                " -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                                "-of csv=p=0 " + (minute ? std::string("-") : "'" + fichier + "'"),
                            &sortie);
    return sortie;
}

TEST(CommandesProgramme, KamstorExportsRecordedMinutesTriggersAndRefusesStrangers) {
    for (const char* p : {"ffmpeg", "ffprobe", "socat"}) ASSERT_TRUE(testsupport::OnPath(p)) << p << " is needed";
    ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
    NettoyageEnregistreur nettoyage;
    testsupport::InstallationTest inst;
    const std::string prog = inst.Programme();
    const int portRtsp = testsupport::FreeTcpPort(), portHttp = testsupport::FreeTcpPort();
    ASSERT_NE(portRtsp, portHttp);
    ASSERT_NO_FATAL_FAILURE(InstalleEnregistreur(inst, portRtsp));
    // The generic model reads its recorded extra stream at the same path;
    // the second camera is an HTTP motion-JPEG one.
    ASSERT_TRUE(plat::ReplaceFileAtomically(prog + "DEVICES/generique.txt",
                                            std::string(testsupport::ModeleH264Generique) + "#RMD_RTSP/live.sdp\n"));
    ASSERT_TRUE(plat::ReplaceFileAtomically(prog + "DEVICES/http.txt", "#MJPEG:CGI\n#CGI_MJPEG:/video.mjpg\n"));
    ASSERT_TRUE(plat::ReplaceFileAtomically(prog + "DEVICES/modeles.lst", "Generique;generique.txt\nHttp;http.txt\n"));
    ReglagesEnregistreur& r = inst.fiches.Unique<ReglagesEnregistreur>();
    r.DossierVideos((prog + "videos").c_str());
    r.DossierPhotos((prog + "photos").c_str());
    r.NbCamerasEnregistreur(2);
    r.CamerasEnregistreur(1, 2);
    FicheCamera& entree = inst.fiches.Unique<FicheCamera>();
    // Yesterday's minutes below stay through the purge hour (midnight).
    entree.JoursConservation(30);
    entree.EnregistreFluxH264(1);
    entree.ExportAuto(1);
    entree.ExportMp4(1);
    entree.PeriodeExport(60); // not an aligned period: the first close exports at once
    entree.MinutesAvantExport(1);
    // A JPEG camera with no schedule: recorded only when triggered.
    FicheCamera& porte = testsupport::AjouteCamera(inst.fiches, 2, "Porte");
    porte.Codec(1);
    porte.IndexModele(1);
    porte.NomHote("127.0.0.1");
    porte.PortHttp(portHttp);
    porte.DossierCamera(prog + "rec2");
    inst.EcritFiches();
    // The AVI converter: a stand-in that notes how it was started.
    std::filesystem::copy_file(testsupport::TestBinFolder() + "/stub_detache", prog + "Qn7Avi");

    // Yesterday's 10:00 to 10:02, as the writer left them.
    static testsupport::EchantillonsFfmpeg echantillons(60, 0, "-g 10 -keyint_min 10 -sc_threshold 0 -bf 0");
    ASSERT_EQ(echantillons.erreur, "");
    const std::time_t hier = std::time(nullptr) - 86400;
    std::tm t {};
    localtime_r(&hier, &t);
    std::vector<std::string> flux;
    for (int m = 0; m < 3; ++m) {
        std::string minute(TailleEnteteMinute, '\0');
        EcritEntier32(reinterpret_cast<uint8_t*>(minute.data()), 20);
        EcritEntier32(reinterpret_cast<uint8_t*>(minute.data()) + 4, 2000);
        for (int i = 0; i < 20; ++i) minute += echantillons.h264.at(static_cast<size_t>(m * 20 + i));
        flux.push_back(minute.substr(TailleEnteteMinute));
        const DateMinuteEnreg date = {static_cast<uint16_t>(t.tm_year + 1900), static_cast<uint16_t>(t.tm_mon + 1),
                                      static_cast<uint16_t>(t.tm_mday), 10, static_cast<uint16_t>(m)};
        char chemin[TailleCheminMinute];
        CheminMinute(chemin, sizeof chemin, (prog + "rec").c_str(), date, "264");
        ASSERT_TRUE(plat::MakeTree(std::filesystem::path(chemin).parent_path()));
        ASSERT_TRUE(plat::ReplaceFileAtomically(chemin, minute));
    }
    char jour[16];
    plat::FormatInto(jour, "%02d/%02d/%04d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900);

    // The extra stream's first minute close exports at once; it is made
    // to find pictures: the recorder starts in the first half of a minute.
    ASSERT_TRUE(testsupport::WaitUntil([] {
        const std::time_t n = std::time(nullptr);
        std::tm l {};
        localtime_r(&n, &l);
        return l.tm_sec < 30;
    }, 40000));
    auto camera = plat::Process::Start("/usr/bin/python3", {testsupport::SourceFolder() + "/tools/rtsp_camera.py",
                                                            std::to_string(portRtsp), "--fps", "10"});
    ASSERT_TRUE(camera);
    auto cameraMjpeg = testsupport::LanceCameraMjpegHttp(portHttp, prog);
    ASSERT_TRUE(cameraMjpeg);
    struct Fin {
        std::vector<plat::Process*> p;
        ~Fin() {
            for (auto* x : p) {
                x->Kill();
                x->WaitFor(5000);
            }
        }
    } fin{{camera.get(), cameraMjpeg.get()}};
    auto kamstor = plat::Process::Start(prog + "Kamstor", {}, prog);
    ASSERT_TRUE(kamstor);
    ASSERT_TRUE(testsupport::WaitUntil([] {
        const auto p = testsupport::PortsEcoutes();
        return std::find(p.begin(), p.end(), "udp 8000") != p.end();
    }, 60000));
    // The command port listens before the camera table is loaded: a request
    // that comes first finds no stream. Both cameras' writers have opened
    // their minutes once it is.
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        return !FichiersSous(prog + "rec", ".364").empty() && !FichiersSous(prog + "rec2", ".mjp").empty();
    }, 60000));

    // Two exports asked at once: the second waits for the first's turn.
    EXPECT_EQ(Socat(std::string("VIDEO;1;clip;1;QN7;") + jour + ";10:00;10:02;", "127.0.0.1"), 0);
    EXPECT_EQ(Socat(std::string("VIDEO;1;suite;1;QN7;") + jour + ";10:01;10:02;", "127.0.0.1"), 0);
    EXPECT_EQ(Socat("TRIGGER;1;START;", "127.0.0.1"), 0);
    EXPECT_EQ(Socat("TRIGGER;1;STOP;", "127.0.0.7"), 0);
    // The recorded streams: the H.264 camera's main and extra ones, then
    // the JPEG camera; the JPEG streams: the H.264 camera's viewing one,
    // then the JPEG camera.
    EXPECT_EQ(Socat("TRIGGER;3;START;", "127.0.0.1"), 0);
    EXPECT_EQ(Socat("SNAPSHOT;2;porte;", "127.0.0.1"), 0);

    // Each clip is one minute file of its period: the header sums the
    // minutes' headers, the streams follow whole. They wait for their turn
    // behind the extra stream's MP4 clip, should a minute close come first.
    const struct {
        const char* nom;
        int premiere;
    } clips[] = {{"clip", 0}, {"suite", 1}};
    for (const auto& c : clips) {
        const uint32_t minutes = 3 - static_cast<uint32_t>(c.premiere);
        std::string attendu(TailleEnteteMinute, '\0');
        EcritEntier32(reinterpret_cast<uint8_t*>(attendu.data()), 20 * minutes);
        EcritEntier32(reinterpret_cast<uint8_t*>(attendu.data()) + 4, 2000 * minutes);
        for (size_t m = static_cast<size_t>(c.premiere); m < flux.size(); ++m) attendu += flux[m];
        const std::string fichier = prog + "videos/Entree/VIDEO/" + c.nom + ".264";
        EXPECT_TRUE(testsupport::WaitUntil([&] { return plat::ReadWholeFile(fichier).value_or("") == attendu; }, 120000))
            << c.nom << ": " << plat::FileSize(fichier) << " bytes";
        EXPECT_EQ(ImagesLues(fichier, "h264"), std::to_string(20 * minutes) + "\n") << c.nom;
    }

    // The JPEG camera's next picture, where the request named it.
    const std::string photo = prog + "photos/Porte/SNAPSHOT/porte.jpg";
    EXPECT_TRUE(testsupport::WaitUntil([&] { return plat::FileSize(photo) > 0; }, 120000));
    EXPECT_EQ(ImagesLues(photo), "1\n");

    const auto enregistrements = [&] { return testsupport::Enregistrements(prog + "DONNEES"); };
    const std::string exportation = std::string("Exportation Video du ") + jour + " de 10:00 \xE0 10:02";
    const std::string suite = std::string("Exportation Video du ") + jour + " de 10:01 \xE0 10:02";
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        bool exporte = false, exporteSuite = false, declenche = false, refuse = false;
        for (const auto& e : enregistrements()) {
            exporte = exporte || e[1] == exportation;
            exporteSuite = exporteSuite || e[1] == suite;
            declenche = declenche || (e[1] == "Trigger record" && e.size() > 6 && e[6] == "START");
            refuse = refuse || e[1] == "Acc\xE8s refus\xE9";
        }
        return exporte && exporteSuite && declenche && refuse;
    }));
    for (const auto& e : enregistrements()) EXPECT_FALSE(e[1] == "Trigger record" && e.size() > 6 && e[6] == "STOP");

    // The first minute close of the extra stream (within a minute) makes
    // the clip of the minutes before it and lists it for the FTP client.
    std::string ligne;
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        ligne = plat::ReadWholeFile(prog + "QN7_ClientFTP.fic").value_or("");
        return ligne.size() > 2;
    }, 120000)) << "no clip after a minute";
    ASSERT_EQ(ligne.substr(ligne.size() - 2), "\r\n");
    ligne.resize(ligne.size() - 2);
    ASSERT_EQ(ligne.rfind("Entree_", 0), 0u) << ligne;
    const std::string mp4 = prog + "videos/" + ligne + ".mp4";
    // The clip's window: from its start to the close that made it; the
    // minute then open was still without its header.
    const int debut = std::stoi(ligne.substr(ligne.size() - 5, 2)) * 60 + std::stoi(ligne.substr(ligne.size() - 2));
    uint32_t images = 0, duree = 0;
    for (const std::string& m : FichiersSous(prog + "rec", ".364")) {
        const std::string nom = std::filesystem::path(m).stem();
        const int minute = std::stoi(nom.substr(11, 2)) * 60 + std::stoi(nom.substr(14, 2));
        EnteteMinute e;
        if (minute != debut || !LitEnteteMinute(m.c_str(), e)) continue;
        images += e.NbImages;
        duree += e.DureeMs;
    }
    ASSERT_GT(images, 0u);
    ASSERT_GT(duree, 0u);
    EXPECT_EQ(ImagesLues(mp4), std::to_string(images) + "\n");
    std::string sortie;
    ASSERT_EQ(testsupport::RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + mp4 + "'", &sortie),
              0);
    const uint32_t cadence = std::max<uint32_t>(images * 1000 / duree, 1);
    EXPECT_NEAR(std::atof(sortie.c_str()), static_cast<double>(images) / cadence, 0.2) << sortie;

    // The AVI form, asked once the MP4 clip is out (it keeps the turn a
    // minute, the stop ends that): its parameter file, then its converter
    // started with the camera's index.
    EXPECT_EQ(Socat(std::string("VIDEO;1;film;1;AVI;") + jour + ";10:00;10:02;", "127.0.0.1"), 0);
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return plat::ReadWholeFile(prog + "Qn7Avi.appels").value_or("") == "0\n"; }, 120000))
        << plat::ReadWholeFile(prog + "Qn7Avi.appels").value_or("(not started)");
    EXPECT_EQ(plat::ReadWholeFile(prog + "exp_avi_0.tmp").value_or(""),
              prog + "videos/Entree/VIDEO/film.avi\r\n" + prog + "rec\r\n" + jour + "\r\n10:00\r\n10:02\r\n1\r\n2\r\n0\r\n");

    // The triggered camera: its minutes closed before the STOP trigger are
    // kept and decode; the one the STOP trigger left open goes at its close.
    const auto fermees = [&] {
        std::vector<std::string> v;
        for (const std::string& m : FichiersSous(prog + "rec2", ".mjp")) {
            EnteteMinute e;
            if (LitEnteteMinute(m.c_str(), e) && e.NbImages > 0) v.push_back(m);
        }
        return v;
    };
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !fermees().empty(); }, 120000));
    EXPECT_EQ(Socat("TRIGGER;3;STOP;", "127.0.0.1"), 0);
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        for (const auto& e : enregistrements())
            if (e[1] == "Trigger record" && e.size() > 6 && e[6] == "STOP") return true;
        return false;
    }));
    // The minutes kept are those closed while the trigger held: a minute may
    // have closed between the count above and the STOP.
    const std::vector<std::string> gardees = fermees();

    ASSERT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "STOP"));
    EXPECT_TRUE(kamstor->WaitFor(30000));
    EXPECT_EQ(kamstor->ExitCode(), 0);
    const auto restees = FichiersSous(prog + "rec2", ".mjp");
    EXPECT_EQ(restees, gardees);
    // Each decodes as its header counts (the decoder's remarks on a
    // picture are the recording's business, not the trigger's).
    for (const std::string& m : restees) {
        EnteteMinute e;
        ASSERT_TRUE(LitEnteteMinute(m.c_str(), e));
        std::string lues = ImagesLues(m, "mjpeg");
        lues = lues.substr(lues.rfind('\n', lues.size() - 2) + 1);
        EXPECT_EQ(lues, std::to_string(e.NbImages) + "\n") << m << ": " << ImagesLues(m, "mjpeg");
    }
}

} // namespace
