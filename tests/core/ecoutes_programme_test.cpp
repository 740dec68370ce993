// The camera-alarm and I/O-module listeners inside the real recorder, in a
// network namespace of its own: GStreamer RTSP cameras of their own
// addresses (127.0.0.7 and 127.0.0.8, channel 1 each) recorded only around
// their input alarms, alarm texts sent by socat from those addresses and
// from elsewhere; a module's input event that makes a camera's clip.
#include "AideProgramme.h"
#include "StationTest.h"
#include "U_Fiches.h"
#include "U_ArborescenceEnregistrement.h"
#include "U_Plannings.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using testsupport::WaitUntil;

namespace {

using aideio::Fichiers;


// The pictures ffprobe decodes in a minute file (behind its 8-byte header),
// or in a whole file when `brut`.
int ImagesDecodees(const std::string& minute, bool brut = false) {
    std::string sortie;
    testsupport::RunCommand((brut ? "ffprobe -v quiet -i '" + minute + "'"
                                  : "tail -c +9 '" + minute + "' | ffprobe -v quiet -f h264 -i -") +
                                " -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0",
                            &sortie);
    try {
        return std::stoi(sortie);
    } catch (...) {
        return 0;
    }
}

// The two GStreamer cameras, "Porche" at 127.0.0.7 and "Cour" at
// 127.0.0.8, recorded only around their input alarms, all week; `regle`
// adds what a test needs to each record.
void AjouteDeuxCameras(aideio::EnregistreurTest& enr, const std::function<void(int, FicheCamera&)>& regle) {
    const std::string prog = enr.Prog();
    enr.Enregistre({1, 2});
    for (auto [numero, adresse] : {std::pair{1, "127.0.0.7"}, {2, "127.0.0.8"}}) {
        FicheCamera& c = testsupport::AjouteCamera(enr.Fiches(), numero, numero == 1 ? "Porche" : "Cour");
        c.Codec(2);
        c.IndexModele(0);
        c.NomHote(adresse);
        c.PortRtsp(8554);
        c.Utilisateur("admin");
        c.MotDePasse("secret");
        c.DossierCamera(prog + "rec" + std::to_string(numero));
        for (int j = 0; j < 7; ++j)
            for (int q = 0; q < 96; ++q) c.PlanningsCamera(GrilleEntreesAlarme).Fixe(j, q, 1);
        regle(numero, c);
        ASSERT_TRUE(enr.Garde(plat::Process::Start(
            "/usr/bin/python3", {testsupport::SourceFolder() + "/tools/rtsp_camera.py", "8554", "--address", adresse,
                                 "--fps", "10"})));
    }
}

// Starts the recorder and waits until both cameras are being written.
void DemarreEtAttendLesMinutes(aideio::EnregistreurTest& enr) {
    const std::string prog = enr.Prog();
    ASSERT_TRUE(enr.Demarre());
    ASSERT_TRUE(WaitUntil([&] { return !Fichiers(prog + "rec1", ".264").empty() && !Fichiers(prog + "rec2", ".264").empty(); },
                          60000))
        << "no minute recorded";
}

std::tm Local(std::time_t t) {
    std::tm l {};
    localtime_r(&t, &l);
    return l;
}

} // namespace

TEST(EcoutesProgramme, ACameraAlarmKeepsTheMinutesOfTheCameraOfItsAddressAndChannel) {
    for (const char* outil : {"socat", "ffprobe"}) ASSERT_TRUE(testsupport::OnPath(outil)) << outil;
    ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
    aideio::EnregistreurTest enr("Generique", "generique.txt", testsupport::ModeleH264Generique);
    ASSERT_TRUE(enr.Pret());
    const std::string prog = enr.Prog();
    enr.Reglages().PortAlarmesExt(7001);
    // No recording schedule: only the input-alarm hours, all week.
    ASSERT_NO_FATAL_FAILURE(AjouteDeuxCameras(enr, [](int, FicheCamera& c) {
        c.Canal(0); // the stream's channel 1: the record counts from 0
    }));
    const std::string alarmes = enr.Puits(6003, "alarmes");
    ASSERT_NO_FATAL_FAILURE(DemarreEtAttendLesMinutes(enr));
    ASSERT_TRUE(WaitUntil([] { return plat::TcpConnection().Connect("127.0.0.1", 7001, 500); }, 30000));

    // The first channel's text and a text from no camera raise nothing;
    // the second channel's text from the first camera's address raises it.
    ASSERT_NO_FATAL_FAILURE(EnvoieAlarme("ALARME1", "127.0.0.7"));
    ASSERT_NO_FATAL_FAILURE(EnvoieAlarme("ALARME2", "127.0.0.2"));
    ASSERT_NO_FATAL_FAILURE(EnvoieAlarme("ALARME2", "127.0.0.7"));
    EXPECT_TRUE(WaitUntil([&] { return enr.Lu(alarmes).find("ALARME;ALEXT;1;OUI;") != std::string::npos; }, 30000))
        << enr.Lu(alarmes) << plat::Cp1252ToUtf8(enr.Lu(enr.inst.Donnees() + "/historique.txt"));
    ASSERT_TRUE(enr.Arrete());
    EXPECT_EQ(enr.Lu(alarmes).find("ALARME;ALEXT;2;"), std::string::npos) << enr.Lu(alarmes);

    // The first camera's minute of the alarm is kept, marked with the one
    // alarm it took, and decodes.
    const auto marques = Fichiers(prog + "rec1", ".mvt");
    ASSERT_EQ(marques.size(), 1u) << testing::PrintToString(Fichiers(prog + "rec1", ""))
                                  << plat::Cp1252ToUtf8(enr.Lu(enr.inst.Donnees() + "/historique.txt"));
    EXPECT_EQ(enr.Lu(marques[0]), std::string("\x01\0\0\0", 4));
    const std::string minute = marques[0].substr(0, marques[0].size() - 3) + "264";
    ASSERT_TRUE(plat::FileExists(minute));
    EXPECT_GT(ImagesDecodees(minute), 0);
    // The other camera took no alarm. (Its first minute closed after the
    // start is kept all the same: its count of minutes since the last alarm
    // starts at 0, as if an alarm had just ended.)
    EXPECT_TRUE(Fichiers(prog + "rec2", ".mvt").empty());
}

// A closed contact of an I/O module's input makes the clip of the camera's
// extra stream that waits for it, at that stream's next minute close: an
// MP4 of the minutes from two minutes before the close, named after the
// camera, the date and its start with a "B", and its name for the FTP
// client. The camera's record names the module; the extra stream the
// recorder loads from it has no address of its own. (A minute close is
// waited for: the test lasts one to two minutes.)
TEST(EcoutesProgramme, AModuleInputMakesTheExtraStreamsClipAtItsNextMinuteClose) {
    for (const char* outil : {"ffmpeg", "ffprobe"}) ASSERT_TRUE(testsupport::OnPath(outil)) << outil;
    ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
    // The model reads the extra stream at the main stream's path.
    aideio::EnregistreurTest enr("Generique", "generique.txt",
                                 std::string(testsupport::ModeleH264Generique) + "#RMD_RTSP/live.sdp\n");
    ASSERT_TRUE(enr.Pret());
    const std::string prog = enr.Prog();
    enr.Enregistre({1});
    enr.Reglages().PortNetio(50);
    enr.Reglages().DossierVideos(prog + "videos");
    testsupport::AjoutePeripherique(enr.Fiches(), 7, "Porte", TypeModuleNetio, "127.0.0.5").NbEntrees(8);
    FicheCamera& c = testsupport::AjouteCamera(enr.Fiches(), 1, "Entree");
    c.Codec(2);
    c.IndexModele(0);
    c.NomHote("127.0.0.7");
    c.PortRtsp(8554);
    c.Utilisateur("admin");
    c.MotDePasse("secret");
    c.DossierCamera(prog + "rec");
    for (int j = 0; j < 7; ++j)
        for (int q = 0; q < 96; ++q) c.PlanningsCamera(GrilleEnregistrement).Fixe(j, q, 10);
    c.EnregistreFluxH264(1);
    c.ExportAuto(1);
    c.ExportMp4(1);
    c.PeriodeExport(60);
    c.MinutesAvantExport(1);
    c.IpDeclencheur("127.0.0.5");
    c.EntreeDeclencheur(3);
    c.EtatDeclencheur(1);
    ASSERT_TRUE(enr.Garde(plat::Process::Start(
        "/usr/bin/python3", {testsupport::SourceFolder() + "/tools/rtsp_camera.py", "8554", "--address", "127.0.0.7",
                             "--fps", "10"})));
    ASSERT_TRUE(enr.Demarre());
    // The extra stream is being written (its minutes are the .364 ones).
    ASSERT_TRUE(WaitUntil([&] { return !Fichiers(prog + "rec", ".364").empty(); }, 60000))
        << plat::Cp1252ToUtf8(enr.Lu(enr.inst.Donnees() + "/historique.txt"));
    // Well inside a minute, so that the next close is the one of this minute.
    ASSERT_TRUE(WaitUntil([] {
        const int s = Local(std::time(nullptr)).tm_sec;
        return s >= 2 && s <= 45;
    }, 60000));
    const std::time_t envoi = std::time(nullptr);

    // "$", 8 bytes, "F" (closed), input 3, from the module's address.
    plat::UdpSocket module;
    ASSERT_TRUE(module.Bind(0, "127.0.0.5"));
    const std::string trame = std::string("$12345678F") + '\x03';
    ASSERT_TRUE(module.SendTo("127.0.0.1", 50, trame.data(), trame.size()));

    // The close of the next minute: the clip starts two minutes before it.
    const std::time_t cloture = envoi - Local(envoi).tm_sec + 60;
    const std::tm jour = Local(cloture), debut = Local(cloture - 120);
    const std::string nom = plat::Format("Entree_%02d-%02d-%04d_%02dH%02d", jour.tm_mday, jour.tm_mon + 1,
                                         jour.tm_year + 1900, debut.tm_hour, debut.tm_min);
    const std::string clip = prog + "videos/" + nom + "B.mp4";
    const std::string ftp = prog + "QN7_ClientFTP.fic";
    EXPECT_TRUE(WaitUntil([&] { return enr.Lu(ftp) == nom + "\r\n" && plat::FileSize(clip) > 0; }, 150000))
        << enr.Lu(ftp) << testing::PrintToString(Fichiers(prog + "videos", ""));
    ASSERT_TRUE(enr.Arrete());

    // The clip holds the pictures of the two closed minutes of its window
    // that the extra stream recorded (the first may be before the start).
    int images = 0;
    for (const std::string& m : Fichiers(prog + "rec", ".364")) {
        const std::string n = std::filesystem::path(m).stem();
        const int heure = std::stoi(n.substr(11, 2)), minute = std::stoi(n.substr(14, 2));
        const bool dedans = (heure == debut.tm_hour && minute == debut.tm_min) ||
                            (heure == Local(cloture - 60).tm_hour && minute == Local(cloture - 60).tm_min);
        EnteteMinute e;
        if (dedans && LitEnteteMinute(m.c_str(), e)) images += static_cast<int>(e.NbImages);
    }
    ASSERT_GT(images, 0);
    EXPECT_EQ(ImagesDecodees(clip, true), images);
}

namespace {

// How many times a text stands in what a sink received.
size_t Fois(const std::string& recu, const std::string& texte) {
    size_t n = 0;
    for (size_t i = recu.find(texte); i != std::string::npos; i = recu.find(texte, i + 1)) ++n;
    return n;
}

} // namespace

// The recorder started from its record files, with `securite.ini` admitting
// the whole network (Reseau=127.0.0.0/24, the usual way to admit the
// stations). A station of it that no record names, 127.0.0.2, holds every
// place of the sensor and camera-alarm ports with 100 silent connections on
// each: the sound sensor of the records (127.0.0.3, the trigger of camera
// 2) still raises its camera's alarm, and camera 1's own text still raises
// it, at once and a minute later, when the station has taken its places
// back. The refusals name the station as the host holding the most places.
TEST(EcoutesProgramme, AStationOfTheTrustListHoldingEveryPlaceKeepsNoSensorAndNoCameraAlarmOut) {
    ASSERT_TRUE(testsupport::OnPath("socat")) << "socat";
    ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
    aideio::EnregistreurTest enr("Generique", "generique.txt", testsupport::ModeleH264Generique);
    ASSERT_TRUE(enr.Pret());
    const std::string prog = enr.Prog();
    enr.Reglages().PortAlarmesExt(7001);
    enr.Reglages().PortSensivic(9900);
    ASSERT_TRUE(plat::MakeTree(enr.Donnees()));
    ASSERT_TRUE(plat::ReplaceFileAtomically(enr.Donnees() + "/securite.ini", "Reseau=127.0.0.0/24\r\n"));
    testsupport::AjoutePeripherique(enr.Fiches(), 9, "Sonde", TypeCapteurSensivic, "127.0.0.3").NbEntrees(1);
    ASSERT_NO_FATAL_FAILURE(AjouteDeuxCameras(enr, [](int numero, FicheCamera& c) {
        if (numero == 2) {
            c.IpDeclencheur("127.0.0.3");
            c.EntreeDeclencheur(1);
            c.EtatDeclencheur(1);
        }
    }));
    const std::string alarmes = enr.Puits(6003, "alarmes");
    ASSERT_NO_FATAL_FAILURE(DemarreEtAttendLesMinutes(enr));
    for (int port : {7001, 9900})
        ASSERT_TRUE(WaitUntil([port] { return plat::TcpConnection().Connect("127.0.0.1", port, 500); }, 30000)) << port;

    std::vector<std::unique_ptr<testsupport::StationTest>> station;
    const auto occupe = [&] {
        for (int port : {9900, 7001})
            for (int i = 0; i < 100; ++i) station.push_back(std::make_unique<testsupport::StationTest>(port, "127.0.0.2"));
        // The recorder has taken them all, and closed those past its places.
        EXPECT_TRUE(WaitUntil([&] {
            int fermees = 0;
            for (auto& s : station) {
                s->Lit(1, 0);
                fermees += s->Fermee();
            }
            return fermees >= 2 * 36;
        }, 10000)) << "the station's connections past the places were not closed";
    };
    // Each alarm reaches the dispatcher (more than one datagram may tell it).
    const auto alarmesLevees = [&](const char* quand) {
        SCOPED_TRACE(quand);
        const size_t capteur = Fois(enr.Lu(alarmes), "ALARME;MVT;2;OUI;");
        const size_t camera = Fois(enr.Lu(alarmes), "ALARME;ALEXT;1;OUI;");
        ASSERT_EQ(testsupport::RunCommand("printf '%s' 'ALARM 127.0.0.3 0 ON' | socat -u - "
                                          "TCP:127.0.0.1:9900,bind=127.0.0.3"),
                  0);
        ASSERT_EQ(testsupport::RunCommand("printf '%s' 'ALARME' | socat -u - TCP:127.0.0.1:7001,bind=127.0.0.7"), 0);
        EXPECT_TRUE(WaitUntil([&] { return Fois(enr.Lu(alarmes), "ALARME;MVT;2;OUI;") > capteur; }, 10000))
            << "the sensor's alarm was lost: " << enr.Lu(alarmes);
        EXPECT_TRUE(WaitUntil([&] { return Fois(enr.Lu(alarmes), "ALARME;ALEXT;1;OUI;") > camera; }, 10000))
            << "the camera's alarm was lost: " << enr.Lu(alarmes);
    };
    occupe();
    alarmesLevees("at once");
    std::this_thread::sleep_for(std::chrono::seconds(60));
    occupe();
    alarmesLevees("a minute later");
    station.clear();
    ASSERT_TRUE(enr.Arrete());

    int refus = 0;
    for (const auto& e : enr.Journal()) {
        if (e.size() < 7 || e[1] != "Connexion refusée"_cp) continue;
        ++refus;
        EXPECT_EQ(e[6], "127.0.0.2");
        EXPECT_NE(e[3].find(" ; 127.0.0.2 tient 64 places"), std::string::npos) << e[3];
    }
    EXPECT_GE(refus, 2) << "the refusals were not journalled";
}
