// The recorder program recording a real RTSP camera (GStreamer's RTSP server,
// tools/rtsp_camera.py) into its minute tree, checked with ffprobe.
#include "AideEnregistreur.h"
#include "FluxCamera.h"
#include "AideIntegration.h"
#include "CameraScriptee.h"
#include "CameraVlc.h"
#include "ConstructeurFiches.h"
#include "EspaceReseau.h"
#include "StationTest.h"
#include "TestPaths.h"
#include "U_ArborescenceEnregistrement.h"
#include "U_Demarrage.h"
#include "U_Fiches.h"
#include "U_G711.h"
#include "U_Verrous.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Lock.h"
#include "platform/MessageBus.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using testsupport::TempDir;
using testsupport::WaitUntil;

namespace {

int PortLibre() { return testsupport::FreeTcpPort(); }

// A second camera "Quai" at 127.0.0.1, recorded into dossier all week
// beside the first; the caller sets the rest and writes the records.
FicheCamera& AjouteSecondeCamera(testsupport::InstallationTest& inst, int32_t codec, int32_t modele,
                                 const std::string& dossier) {
    ReglagesEnregistreur& r = inst.fiches.Unique<ReglagesEnregistreur>();
    r.NbCamerasEnregistreur(2);
    r.CamerasEnregistreur(1, 2);
    FicheCamera& c2 = testsupport::AjouteCamera(inst.fiches, 2, "Quai");
    c2.Codec(codec);
    c2.IndexModele(modele);
    c2.NomHote("127.0.0.1");
    c2.DossierCamera(dossier);
    std::fill(std::begin(c2.PlanningsCamera(GrilleEnregistrement).Plages),
              std::end(c2.PlanningsCamera(GrilleEnregistrement).Plages), uint8_t{10});
    return c2;
}

} // namespace

TEST(Enregistrement, KamstorRecordsAnRtspCameraIntoDecodableMinutes) {
    ASSERT_TRUE(testsupport::OnPath("ffprobe")) << "ffprobe is needed";
    ASSERT_TRUE(plat::FileExists("/usr/bin/python3"));
    ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
    testsupport::InstallationTest inst;
    const std::string prog = inst.Programme();
    const int port = PortLibre();
    ASSERT_GT(port, 0);
    ASSERT_NO_FATAL_FAILURE(InstalleEnregistreur(inst, port));

    // The camera serves pictures until one whole minute has passed since the
    // first minute change, then goes silent with the connection open, and
    // says how many pictures it served.
    const std::time_t debut = std::time(nullptr);
    const std::time_t finMinuteEntiere = (debut / 60 + 2) * 60 + 3;
    const std::string compte = prog + "servies.txt";
    auto camera = plat::Process::Start(
        "/usr/bin/python3", {testsupport::SourceFolder() + "/tools/rtsp_camera.py", std::to_string(port), "--fps", "10",
                             "--frames", std::to_string((finMinuteEntiere - debut) * 10), "--count", compte});
    ASSERT_TRUE(camera);
    Fin finCamera{camera};
    auto kamstor = plat::Process::Start(prog + "Kamstor", {}, prog);
    ASSERT_TRUE(kamstor);
    Fin finKamstor{kamstor};

    auto servies = [&] { return ImagesServies(compte); };
    // Served to the end: the count stops moving.
    int dernier = -1;
    while (kamstor->Running() && (std::time(nullptr) < finMinuteEntiere || servies() != dernier)) {
        dernier = servies();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    ASSERT_TRUE(kamstor->Running()) << "the recorder ended by itself";
    const int total = servies();
    ASSERT_GT(total, 0) << "the camera served nothing";
    ASSERT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "STOP"));
    EXPECT_TRUE(kamstor->WaitFor(15000));
    EXPECT_EQ(kamstor->ExitCode(), 0);
    camera->Kill();
    camera->WaitFor(5000);

    auto minutes = Minutes(prog + "rec");
    // In time order: the names are the minutes' dates within one day, maybe two.
    std::sort(minutes.begin(), minutes.end(), [](const Minute& a, const Minute& b) {
        return std::filesystem::last_write_time(a.chemin) < std::filesystem::last_write_time(b.chemin);
    });
    ASSERT_GE(minutes.size(), 2u) << "at least the whole minute and the one the stop closed";
    bool uneEntiere = false;
    uint32_t enregistrees = 0;
    for (const auto& m : minutes) {
        enregistrees += m.entete.NbImages;
        SCOPED_TRACE(m.chemin);
        EXPECT_EQ(m.erreurs, "");
        EXPECT_GT(m.entete.NbImages, 0u);
        EXPECT_LE(m.imagesAvantCle, 20) << "more than a group of pictures before the first key picture";
        EXPECT_EQ(static_cast<uint32_t>(m.imagesAvantCle + m.imagesLues), m.entete.NbImages);
        // A minute the camera streamed through lasts its pictures' time at 10
        // pictures a second, give or take a few: a loaded machine holds the
        // camera's encoder back, and it catches up with a burst (602
        // pictures came in 58.6 s beside other tests). The first and the
        // last minutes also hold the waits before the first picture and
        // after the camera went silent.
        if (&m != &minutes.front() && &m != &minutes.back()) {
            EXPECT_NEAR(static_cast<double>(m.entete.DureeMs), m.entete.NbImages * 100.0, 3000.0);
        }
        std::string index = m.chemin.substr(0, m.chemin.size() - 3) + "ndx";
        EXPECT_TRUE(plat::FileExists(index)) << index;
        if (m.entete.NbImages >= 550) uneEntiere = true;
        // The name is the minute's own: <camera folder>/dd-mm-yyyy/hh/dd-mm-yyyy-hh-mm.264
        const auto nom = std::filesystem::path(m.chemin).filename().string();
        EXPECT_EQ(nom.size(), std::string("14-12-2026-10-00.264").size());
    }
    EXPECT_TRUE(uneEntiere) << "no whole minute of about 600 pictures";
    EXPECT_EQ(enregistrees, static_cast<uint32_t>(total)) << "every picture the camera served is recorded, once";

    testsupport::RetireObjetsPartages();
}

// A camera that plays over UDP only (VLC's server), serving the film of the
// tree in which a picture ends on a fragment carrying one byte of its slice:
// the minutes hold every picture it sent, the film's own, in order, none
// missing and none damaged.
TEST(Enregistrement, KamstorRecordsEveryPictureAUdpCameraSends) {
    for (const char* p : {"cvlc", "ffmpeg"}) ASSERT_TRUE(testsupport::OnPath(p)) << p << " is needed";
    ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
    NettoyageEnregistreur nettoyage;
    testsupport::InstallationTest inst;
    const std::string prog = inst.Programme();
    constexpr int port = 8554;
    ASSERT_TRUE(plat::MakeTree(prog + "DEVICES"));
    // The film's noise runs at 5 Mbit/s: the default 512 KiB buffers hold
    // less than a second of it, which a writer held up by a loaded disk
    // outlasts (its loss is journalled). The model declares the largest
    // buffers, as an installer does for a camera of that rate.
    ASSERT_TRUE(plat::ReplaceFileAtomically(prog + "DEVICES/dahua.txt",
                                            "#H264:H264_DAHUA\n#CMD_RTSP/film\n#CMD_REINIT/GET_PARAMETER\n"
                                            "#TRANSP_RTSP_UDP\n#MEGAPIXEL:0\n"));
    ASSERT_NO_FATAL_FAILURE(InstalleEnregistreur(inst, port, "", "Dahua;dahua.txt\n"));

    TempDir films;
    const std::string boucle = testsupport::FilmEnBoucle(films.Path(), "h264-640x480-8-pictures-udp-damage.mp4");
    ASSERT_FALSE(boucle.empty());
    const std::vector<std::string> film = testsupport::Empreintes(boucle, "");
    ASSERT_GE(film.size(), 500u);
    testsupport::CameraVlc camera(port, films.Path(), 60, boucle);
    ASSERT_TRUE(camera.Prete()) << camera.Journal();

    auto kamstor = plat::Process::Start(prog + "Kamstor", {}, prog);
    ASSERT_TRUE(kamstor);
    Fin finKamstor{kamstor};
    // The film lasts 20 s: recorded once its bytes stop coming, well before
    // the camera's silence would make the recorder connect again.
    const auto octets = [&] {
        int64_t n = 0;
        for (const std::string& m : FichiersSous(prog + "rec", ".264")) n += plat::FileSize(m);
        return n;
    };
    int64_t avant = -1;
    int stables = 0;
    ASSERT_TRUE(WaitUntil([&] {
        const int64_t n = octets();
        stables = n > static_cast<int64_t>(TailleEnteteMinute) && n == avant ? stables + 1 : 0;
        avant = n;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return stables >= 8 || !kamstor->Running();
    }, 120000)) << camera.Journal();
    ASSERT_TRUE(kamstor->Running()) << "the recorder ended by itself";
    ASSERT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "STOP"));
    EXPECT_TRUE(kamstor->WaitFor(30000));

    const std::string fichier = films / "enregistre.h264";
    ASSERT_TRUE(plat::ReplaceFileAtomically(fichier, FluxDesMinutes(prog + "rec", ".264")));
    const std::vector<std::string> recues = testsupport::Empreintes(fichier, "h264");
    // VLC keeps back the film's last second and a half (its output's
    // caching ends with its input): the pictures it sent are the film's
    // first ones.
    ASSERT_LE(recues.size(), film.size());
    const std::string journal = plat::ReadWholeFile(prog + "DONNEES/historique.txt").value_or("");
    EXPECT_EQ(journal.find("Perte de donn"), std::string::npos) << journal;
    ASSERT_GE(recues.size(), film.size() - 50) << "pictures sent were not recorded\n" << journal;
    for (size_t i = 0; i < recues.size(); ++i) ASSERT_EQ(recues[i], film[i]) << "picture " << i << "\n" << journal;
}

// A motion-JPEG camera that plays its dialogue, then sends seeded garbage in
// interleaved frames for longer than the silence allowed: bytes keep coming
// and the frames carry start markers, so the recorder started from its
// records keeps the camera out of fault on its one connection and records
// what comes.
TEST(Enregistrement, ACameraSendingGarbageStaysOutOfFaultOnItsOneConnection) {
    ASSERT_TRUE(plat::FileExists("/usr/bin/python3"));
    NettoyageEnregistreur nettoyage;
    testsupport::InstallationTest inst;
    const std::string prog = inst.Programme();
    const int port = PortLibre();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(plat::MakeTree(prog + "DEVICES"));
    // Three megabits a second of garbage: the model declares the largest
    // buffers, so that a writer held back on a loaded machine loses nothing.
    ASSERT_TRUE(plat::ReplaceFileAtomically(prog + "DEVICES/essai.txt", "#MJPEG:RTSP_NG\n#MEGAPIXEL:0\n"));
    ASSERT_NO_FATAL_FAILURE(InstalleEnregistreur(inst, port, "", "Essai;essai.txt\n"));
    FicheCamera& c = inst.fiches.Unique<FicheCamera>();
    c.Codec(1);
    c.MotDePasse("Bonjour42");
    inst.EcritFiches();

    TempDir dir;
    const std::string script = dir / "dechets.txt";
    ASSERT_TRUE(plat::ReplaceFileAtomically(
        script, testsupport::DialogueNg() + "dechets sorte=trames graine=trames-57 nombre=120 rythme=100\narret\n"));
    const std::string attendu = dir / "attendu.bin";
    testsupport::CameraScriptee camera(port, script, dir.Path(), attendu, {});
    ASSERT_TRUE(camera.Prete()) << camera.Resultat();
    auto kamstor = plat::Process::Start(prog + "Kamstor", {}, prog);
    ASSERT_TRUE(kamstor);
    Fin finKamstor{kamstor};
    ASSERT_TRUE(WaitUntil([&] { return camera.Arretee(); }, 90000)) << camera.Resultat();
    const std::string envoye = plat::ReadWholeFile(attendu).value_or("");
    WaitUntil([&] { return FluxDesMinutes(prog + "rec", ".mjp").size() >= envoye.size(); }, 15000);
    ASSERT_TRUE(kamstor->Running()) << "the recorder ended by itself";
    ASSERT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "STOP"));
    EXPECT_TRUE(kamstor->WaitFor(30000));

    const std::string resultat = camera.Resultat();
    EXPECT_EQ(resultat.find("ECHEC"), std::string::npos) << resultat;
    EXPECT_EQ(resultat.find("FERME"), std::string::npos) << "the recorder hung up: " << resultat;
    const std::string stocke = FluxDesMinutes(prog + "rec", ".mjp");
    EXPECT_EQ(stocke.size(), envoye.size());
    EXPECT_TRUE(stocke == envoye) << "the minutes differ from the payloads the camera sent";
    // At most the start's own state (code 1, when the first picture is slow
    // to come on a loaded machine), never a fault of the session.
    const std::string journal = plat::ReadWholeFile(prog + "DONNEES/historique.txt").value_or("");
    size_t defauts = 0, depart = 0;
    for (size_t p = 0; (p = journal.find("en d\xE9" "faut (", p)) != std::string::npos; ++p) ++defauts;
    for (size_t p = 0; (p = journal.find("en d\xE9" "faut (1,1,", p)) != std::string::npos; ++p) ++depart;
    EXPECT_EQ(defauts, depart) << journal;
}

// Cameras read through the makers' Axis library: an H.264 camera on its RTSP
// port and a generic MJPEG path on the library's default port, one
// GStreamer server serving both.
TEST(Enregistrement, KamstorRecordsAxisLibraryCamerasIntoDecodableMinutes) {
    ASSERT_TRUE(testsupport::OnPath("ffprobe")) << "ffprobe is needed";
    ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
    testsupport::InstallationTest inst;
    NettoyageEnregistreur nettoyage;
    const std::string prog = inst.Programme();
    ASSERT_TRUE(plat::MakeTree(prog + "DEVICES"));
    ASSERT_TRUE(plat::ReplaceFileAtomically(prog + "DEVICES/axis.txt", "#H264:H264_AXIS\n"));
    ASSERT_TRUE(plat::ReplaceFileAtomically(prog + "DEVICES/generique.txt",
                                            "#MJPEG:MJPEG_RTSP_GENERIC\n#CHEMIN_RTSP:/mjpeg\n#HEIGHT:240\n#WIDTH:320\n"));
    ASSERT_NO_FATAL_FAILURE(InstalleEnregistreur(inst, 554, "", "Axis;axis.txt\nGenerique;generique.txt\n"));
    FicheCamera& c2 = AjouteSecondeCamera(inst, 1, 1, prog + "mjp");
    c2.Utilisateur("admin");
    c2.MotDePasse("secret");
    inst.EcritFiches();

    const std::string compte = prog + "servies.txt";
    auto camera = plat::Process::Start("/usr/bin/python3",
                                       {testsupport::SourceFolder() + "/tools/rtsp_camera.py", "554", "--mount",
                                        "/axis-media/media.amp", "--jpeg-mount", "/mjpeg", "--count", compte});
    ASSERT_TRUE(camera);
    Fin finCamera{camera};
    auto kamstor = plat::Process::Start(prog + "Kamstor", {}, prog);
    ASSERT_TRUE(kamstor);
    Fin finKamstor{kamstor};
    auto servies = [&] { return ImagesServies(compte); };
    // A few seconds of pictures.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return servies() >= 50 || !kamstor->Running(); }, 30000));
    ASSERT_TRUE(kamstor->Running()) << "the recorder ended by itself";
    ASSERT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "STOP"));
    EXPECT_TRUE(kamstor->WaitFor(15000));
    camera->Kill();
    camera->WaitFor(5000);

    for (const auto& [racine, format] : {std::pair{prog + "rec", &MinutesH264}, std::pair{prog + "mjp", &MinutesMjpeg}}) {
        const auto minutes = Minutes(racine, *format);
        ASSERT_GE(minutes.size(), 1u) << racine;
        for (const auto& m : minutes) {
            SCOPED_TRACE(m.chemin);
            EXPECT_EQ(m.erreurs, "");
            EXPECT_GT(m.entete.NbImages, 0u);
            EXPECT_EQ(static_cast<uint32_t>(m.imagesAvantCle + m.imagesLues), m.entete.NbImages);
        }
    }
    // Each reading traced its reads, without the password.
    int logs = 0;
    for (const auto& e : std::filesystem::directory_iterator(prog)) {
        if (e.path().filename().string().rfind("RecupAxis", 0) != 0) continue;
        ++logs;
        const std::string t = plat::ReadWholeFile(e.path().string()).value_or("");
        EXPECT_NE(t.find("Lecture Buffer = "), std::string::npos) << e.path();
        EXPECT_EQ(t.find("secret"), std::string::npos) << e.path();
    }
    EXPECT_EQ(logs, 2);
}

namespace {

// The minute file the recorder writes now, for that wall time.
std::string MinuteDe(const std::string& racine, std::time_t quand) {
    std::tm l {};
    localtime_r(&quand, &l);
    const DateMinuteEnreg d = {static_cast<uint16_t>(l.tm_year + 1900), static_cast<uint16_t>(l.tm_mon + 1),
                               static_cast<uint16_t>(l.tm_mday), static_cast<uint16_t>(l.tm_hour),
                               static_cast<uint16_t>(l.tm_min)};
    char chemin[TailleCheminMinute];
    CheminMinute(chemin, sizeof chemin, racine.c_str(), d, "264");
    return chemin;
}

int SecondeCourante() {
    const std::time_t t = std::time(nullptr);
    std::tm l {};
    localtime_r(&t, &l);
    return l.tm_sec;
}

} // namespace

// The recorder program recording the RTSP test camera (10 pictures a
// second, every session starting with a key picture) in a network namespace
// of its own; both are ended however the test ends.
struct EnregistreurEtCamera {
    void Demarre() {
        ASSERT_TRUE(plat::FileExists("/usr/bin/python3"));
        ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
        const int port = PortLibre();
        ASSERT_GT(port, 0);
        ASSERT_NO_FATAL_FAILURE(InstalleEnregistreur(inst, port));
        camera = plat::Process::Start("/usr/bin/python3", {testsupport::SourceFolder() + "/tools/rtsp_camera.py",
                                                           std::to_string(port), "--fps", "10"});
        ASSERT_TRUE(camera);
        kamstor = plat::Process::Start(prog + "Kamstor", {}, prog);
        ASSERT_TRUE(kamstor);
    }

    testsupport::InstallationTest inst;
    const std::string prog = inst.Programme();
    const std::string rec = prog + "rec";
    NettoyageEnregistreur nettoyage;
    std::unique_ptr<plat::Process> camera, kamstor;
    Fin finCamera{camera}, finKamstor{kamstor};
};

// A recorder killed (SIGKILL) in the middle of a minute and started again
// within that minute: the minutes before are as they were, and the minute
// it was writing gets the header of its content at the start, then goes on
// after the pictures already there.
TEST(Enregistrement, AMinuteCutByAKillIsRepairedAtTheNextStartAndContinued) {
    // ctest ends a test after 300 s: the test's own bounds end it before,
    // with its own message. The wait for the kill has 120 s from here, the
    // recorder's first start included: a closed minute and the early
    // seconds of the next take 75 s at the most, so that leaves room for a
    // slow start. The kill may end 30 s later, the next start has 30 s to
    // write into the cut minute and 75 s for the next one (that minute
    // ends within 60 s), the stop 15 s and the camera 5 s: 275 s at the most.
    using Horloge = std::chrono::steady_clock;
    const Horloge::time_point finAttenteCoupure = Horloge::now() + std::chrono::seconds(120);
    ASSERT_TRUE(testsupport::OnPath("ffprobe")) << "ffprobe is needed";
    EnregistreurEtCamera lance;
    ASSERT_NO_FATAL_FAILURE(lance.Demarre());
    testsupport::InstallationTest& inst = lance.inst;
    const std::string& prog = lance.prog;
    const std::string& rec = lance.rec;
    std::unique_ptr<plat::Process>& camera = lance.camera;
    std::unique_ptr<plat::Process>& kamstor = lance.kamstor;

    // A minute closed by its writer, then the kill early in a later minute
    // that already holds pictures, so the next start lands in it.
    // The first picture may land in the minute after the start, so any
    // minute other than the current one with a written header will do.
    std::string coupee;
    const auto uneMinuteFermee = [&](const std::string& courante) {
        std::error_code ec;
        for (const auto& e : std::filesystem::recursive_directory_iterator(rec, ec)) {
            const std::string chemin = e.path().string();
            if (!e.is_regular_file() || chemin == courante || e.path().extension() != ".264") continue;
            EnteteMinute entete;
            if (LitEnteteMinute(chemin.c_str(), entete) && entete.NbImages > 0) return true;
        }
        return false;
    };
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            if (!kamstor->Running()) return true;
            const std::time_t t = std::time(nullptr);
            const int s = SecondeCourante();
            if (s < 10 || s > 25) return false;
            const std::string courante = MinuteDe(rec, t);
            if (!uneMinuteFermee(courante)) return false;
            coupee = courante;
            return plat::FileSize(coupee) > TailleEnteteMinute + 20000;
        },
        static_cast<int>(std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(finAttenteCoupure - Horloge::now()).count()))))
        << "no minute began with pictures after a closed one in time for the kill";
    ASSERT_TRUE(kamstor->Running()) << "the recorder ended by itself";
    ASSERT_TRUE(kamstor->Kill());
    // The end of a killed recorder under the sanitizers takes seconds on a
    // loaded machine (its memory maps are large).
    ASSERT_TRUE(kamstor->WaitFor(30000));

    // What the crash left: the minute with the header it had when it
    // opened, and the minutes before it.
    std::map<std::string, std::string> avant;
    for (const auto& e : std::filesystem::recursive_directory_iterator(rec))
        if (e.is_regular_file()) avant[e.path().string()] = plat::ReadWholeFile(e.path().string()).value_or("");
    const std::string laissee = avant[coupee];
    ASSERT_GT(laissee.size(), static_cast<size_t>(TailleEnteteMinute));
    ASSERT_EQ(laissee.substr(0, TailleEnteteMinute), std::string(TailleEnteteMinute, '\0'))
        << "the open minute's header is written when it closes";
    const int imagesAvantArret = ImagesH264(laissee.substr(TailleEnteteMinute), laissee.size() - TailleEnteteMinute);
    ASSERT_GT(imagesAvantArret, 0);

    kamstor = plat::Process::Start(prog + "Kamstor", {}, prog);
    ASSERT_TRUE(kamstor);
    // The new start writes into the same minute; then the next minute
    // begins.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return !kamstor->Running() || plat::FileSize(coupee) > static_cast<int64_t>(laissee.size()); }, 30000))
        << "the start after the kill wrote nothing into the cut minute";
    ASSERT_TRUE(kamstor->Running()) << "the recorder ended by itself";
    // The cut minute ends within 60 s; the next one's sixth second follows.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            const std::string suivante = MinuteDe(rec, std::time(nullptr));
            // A few seconds into it, so that it holds a key picture.
            return !kamstor->Running() ||
                   (suivante != coupee && plat::FileSize(suivante) > TailleEnteteMinute && SecondeCourante() >= 6);
        },
        75000))
        << "the start after the kill wrote no next minute";
    ASSERT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "STOP"));
    EXPECT_TRUE(kamstor->WaitFor(15000));
    EXPECT_EQ(kamstor->ExitCode(), 0);
    camera->Kill();
    camera->WaitFor(5000);

    // The repair was journalled for that minute.
    int reparations = 0;
    for (const auto& e : testsupport::Enregistrements(inst.Donnees()))
        if (e.size() > 6 && e[3] == "Minute réparée après un arrêt brutal"_cp && e[6] == coupee) ++reparations;
    EXPECT_EQ(reparations, 1);

    // Every minute before the crash is as it was.
    for (const auto& [chemin, octets] : avant) {
        if (chemin == coupee || chemin.size() < 4 || chemin.substr(chemin.size() - 4) != ".264") continue;
        EXPECT_EQ(plat::ReadWholeFile(chemin).value_or(""), octets) << chemin;
    }
    // Every minute decodes; each header counts its pictures.
    const auto minutes = Minutes(rec);
    ASSERT_GE(minutes.size(), 3u) << "the minute closed before the kill, the cut minute and the next one";
    bool vue = false;
    for (const auto& m : minutes) {
        SCOPED_TRACE(m.chemin);
        EXPECT_EQ(m.erreurs, "");
        EXPECT_GT(m.entete.NbImages, 0u);
        EXPECT_EQ(static_cast<uint32_t>(m.imagesAvantCle + m.imagesLues), m.entete.NbImages);
        if (m.chemin != coupee) continue;
        vue = true;
        // Its pictures from before the kill are there as they were, and
        // the header counts them and those the new start added.
        const std::string octets = plat::ReadWholeFile(coupee).value_or("");
        ASSERT_GT(octets.size(), laissee.size());
        EXPECT_EQ(octets.substr(TailleEnteteMinute, laissee.size() - TailleEnteteMinute),
                  laissee.substr(TailleEnteteMinute));
        const std::string flux = octets.substr(TailleEnteteMinute);
        EXPECT_EQ(m.entete.NbImages, static_cast<uint32_t>(ImagesH264(flux, flux.size())));
        EXPECT_GT(m.entete.NbImages, static_cast<uint32_t>(imagesAvantArret));
    }
    EXPECT_TRUE(vue) << coupee;
}

// The recorder killed (SIGKILL) twice in one minute, started again after
// each kill, as a crash loop under a watchdog does: each start repairs the
// minute it finds open (the second kill finds the open minute's header on
// the disk, not the first repair's), and once the minute closes its header
// counts every picture of the file and its index never goes back.
TEST(Enregistrement, AMinuteCutByTwoKillsIsRepairedAtEachStartAndItsHeaderCountsEveryPicture) {
    // ctest ends a test after 300 s: the test's own bounds end it before,
    // with its own message. The tries share 150 s from here, the recorder's
    // first start included: a try needs the early seconds of a minute, so
    // that is two or three of them. A kill begun within that share may end
    // after it (30 s); the third start then has 75 s for the next minute,
    // the stop 15 s and the camera 5 s: 275 s at the most.
    using Horloge = std::chrono::steady_clock;
    const Horloge::time_point finEssais = Horloge::now() + std::chrono::seconds(150);
    const auto resteEssais = [&] {
        return static_cast<int>(std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(finEssais - Horloge::now()).count()));
    };
    EnregistreurEtCamera lance;
    ASSERT_NO_FATAL_FAILURE(lance.Demarre());
    testsupport::InstallationTest& inst = lance.inst;
    const std::string& prog = lance.prog;
    const std::string& rec = lance.rec;
    std::unique_ptr<plat::Process>& camera = lance.camera;
    std::unique_ptr<plat::Process>& kamstor = lance.kamstor;
    const auto tue = [&] {
        ASSERT_TRUE(kamstor->Running()) << "the recorder ended by itself";
        ASSERT_TRUE(kamstor->Kill());
        // A killed recorder under the sanitizers takes seconds to end.
        ASSERT_TRUE(kamstor->WaitFor(30000));
    };

    // The first kill early in a minute that holds pictures; the second once
    // the next start has written into that same minute. A start that comes
    // too late for the minute (a loaded machine) moves the whole try to a
    // later minute, while the tries' time lasts.
    std::string coupee;
    bool deuxDansLaMinute = false;
    while (!deuxDansLaMinute && resteEssais() > 0) {
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] {
                const int s = SecondeCourante();
                if (!kamstor->Running() || s < 3 || s > 15) return !kamstor->Running();
                coupee = MinuteDe(rec, std::time(nullptr));
                return plat::FileSize(coupee) > TailleEnteteMinute + 2000;
            },
            resteEssais()))
            << "the tries' time ran out before a minute began with pictures";
        ASSERT_NO_FATAL_FAILURE(tue());
        const int64_t apresPremier = plat::FileSize(coupee);
        kamstor = plat::Process::Start(prog + "Kamstor", {}, prog);
        ASSERT_TRUE(kamstor);
        // Ends with the minute at the latest, or with the tries' time for
        // a try that began late in it.
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] {
                return !kamstor->Running() || MinuteDe(rec, std::time(nullptr)) != coupee ||
                       plat::FileSize(coupee) > apresPremier + 20000;
            },
            resteEssais()))
            << "the tries' time ran out before the start after the first kill wrote into its minute";
        deuxDansLaMinute = SecondeCourante() < 55 && MinuteDe(rec, std::time(nullptr)) == coupee;
        if (!deuxDansLaMinute) continue;
        ASSERT_NO_FATAL_FAILURE(tue());
    }
    ASSERT_TRUE(deuxDansLaMinute) << "no minute held both kills within the tries' time";
    // What the second kill left: the header of an open minute.
    EnteteMinute laissee;
    ASSERT_TRUE(LitEnteteMinute(coupee.c_str(), laissee));
    EXPECT_EQ(laissee.NbImages, 0u);
    EXPECT_EQ(laissee.DureeMs, 0u);

    kamstor = plat::Process::Start(prog + "Kamstor", {}, prog);
    ASSERT_TRUE(kamstor);
    // The third start continues the minute; then the next minute begins,
    // at most a minute and six seconds after the second kill.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            const std::string suivante = MinuteDe(rec, std::time(nullptr));
            return !kamstor->Running() ||
                   (suivante != coupee && plat::FileSize(suivante) > TailleEnteteMinute && SecondeCourante() >= 6);
        },
        75000))
        << "the third start wrote no next minute";
    ASSERT_TRUE(kamstor->Running()) << "the recorder ended by itself";
    ASSERT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "STOP"));
    EXPECT_TRUE(kamstor->WaitFor(15000));
    EXPECT_EQ(kamstor->ExitCode(), 0);
    camera->Kill();
    camera->WaitFor(5000);

    const std::string octets = plat::ReadWholeFile(coupee).value_or("");
    ASSERT_GT(octets.size(), static_cast<size_t>(TailleEnteteMinute));
    EnteteMinute e;
    ASSERT_TRUE(LitEnteteMinute(coupee.c_str(), e));
    const std::string flux = octets.substr(TailleEnteteMinute);
    EXPECT_EQ(e.NbImages, static_cast<uint32_t>(ImagesH264(flux, flux.size())));
    const std::string index = plat::ReadWholeFile(coupee.substr(0, coupee.size() - 3) + "ndx").value_or("");
    double avant = -1;
    size_t lignes = 0;
    for (size_t d = 0, f; (f = index.find("\r\n", d)) != std::string::npos; d = f + 2, ++lignes) {
        const double horloge = std::atof(index.c_str() + d);
        EXPECT_GE(horloge, avant) << "line " << lignes << " goes back";
        avant = horloge;
    }
    EXPECT_GT(lignes, 2u);
    int reparations = 0;
    for (const auto& r : testsupport::Enregistrements(inst.Donnees()))
        if (r.size() > 6 && r[3] == "Minute réparée après un arrêt brutal"_cp && r[6] == coupee) ++reparations;
    EXPECT_EQ(reparations, 2);
}

namespace {

// An HTTP camera: ffmpeg's test pattern, 100 pictures in 4 seconds, behind an HTTP/1.0 head, served by socat to the first client;
// what it served is copied to copie. With enAvance the film plays from the
// start, whoever listens: what the recorder missed then reaches it at once.
std::unique_ptr<plat::Process> CameraHttp(int port, const std::string& format, const std::string& copie,
                                          const std::string& film = "size=320x240:rate=25 -t 4") {
    const std::string type = format == "mpjpeg" ? "multipart/x-mixed-replace;boundary=ffmpeg" : "video/" + format;
    const std::string codec = format == "mpjpeg" ? "mjpeg -q:v 5" : format == "h264" ? "libx264 -threads 1 -g 20" : "mpeg4 -g 20";
    // The film starts when the recorder connects and plays at its own pace:
    // started before, it would pile up behind the listener and reach the
    // recorder in one burst.
    const std::string script = copie + ".sh";
    if (!plat::ReplaceFileAtomically(script, "printf 'HTTP/1.0 200 OK\\r\\nContent-Type: " + type +
                                                 "\\r\\n\\r\\n'\nffmpeg -v error -re -f lavfi -i testsrc=" +
                                                 film + " -c:v " + codec + " -f " + format + " - | tee '" + copie +
                                                 "'\n"))
        return nullptr;
    const std::string ecoute = "TCP-LISTEN:" + std::to_string(port) + ",reuseaddr,bind=127.0.0.1";
    return plat::Process::Start("/usr/bin/socat", {"-U", ecoute, "EXEC:/bin/sh " + script});
}

struct CasHttp {
    const char* nom;
    int32_t codec;
    const char* modele;
    const char* format; // ffmpeg's muxer
    const FormatMinute* minutes;
    bool identifiants;
};
void PrintTo(const CasHttp& c, std::ostream* os) { *os << c.nom; }

} // namespace

class EnregistrementHttp : public ::testing::TestWithParam<CasHttp> {};

// The recorder program records an HTTP camera: each minute decodes, its
// header counts what ffprobe decodes, and every picture served is recorded.
TEST_P(EnregistrementHttp, KamstorRecordsAnHttpCameraIntoDecodableMinutes) {
    const CasHttp& cas = GetParam();
    ASSERT_TRUE(testsupport::OnPath("ffprobe") && testsupport::OnPath("socat")) << "ffmpeg and socat are needed";
    ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
    testsupport::InstallationTest inst;
    const std::string prog = inst.Programme();
    NettoyageEnregistreur nettoyage;
    const int port = PortLibre();
    ASSERT_GT(port, 0);
    ASSERT_NO_FATAL_FAILURE(InstalleEnregistreur(inst, port));
    ASSERT_TRUE(plat::ReplaceFileAtomically(prog + "DEVICES/generique.txt", cas.modele));
    FicheCamera& c = inst.fiches.Unique<FicheCamera>();
    c.Codec(cas.codec);
    c.PortHttp(port);
    if (!cas.identifiants) {
        c.Utilisateur("");
        c.MotDePasse("");
    }
    inst.EcritFiches();

    // The film lies within one minute: an MPEG-4 minute of 50 pictures or
    // less is not kept. The recorder's start-up may take seconds on a
    // loaded machine, and the film only starts when the recorder connects.
    while (SecondeCourante() > 35) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string copie = prog + "servi";
    auto camera = CameraHttp(port, cas.format, copie);
    ASSERT_TRUE(camera);
    Fin finCamera{camera};
    auto kamstor = plat::Process::Start(prog + "Kamstor", {}, prog);
    ASSERT_TRUE(kamstor);
    Fin finKamstor{kamstor};
    // The camera ends its film, then the recorder has it all: its minute
    // files stop growing (a loaded machine may take a while to drain).
    EXPECT_TRUE(camera->WaitFor(30000));
    const std::string servi = plat::ReadWholeFile(copie).value_or("");
    const int servies = cas.minutes->images(servi, servi.size());
    // The recorder has it all when its minutes hold as many pictures as
    // were served and stop growing; a loaded machine may take a while to
    // drain, and a stop before that would cut the stream, not the recorder.
    const auto enregistre = [&] {
        int64_t taille = 0;
        int images = 0;
        std::error_code ec;
        for (const auto& e : std::filesystem::recursive_directory_iterator(prog + "rec", ec)) {
            if (!e.is_regular_file() || e.path().extension() != "." + cas.minutes->extension) continue;
            const std::string contenu = plat::ReadWholeFile(e.path().string()).value_or("");
            taille += static_cast<int64_t>(contenu.size());
            if (contenu.size() > TailleEnteteMinute) {
                const std::string flux = contenu.substr(TailleEnteteMinute);
                images += cas.minutes->images(flux, flux.size());
            }
        }
        return std::pair<int, int64_t>(images, taille);
    };
    int64_t derniere = -1;
    auto depuis = std::chrono::steady_clock::now();
    testsupport::WaitUntil([&] {
        const auto [images, taille] = enregistre();
        if (taille != derniere) {
            derniere = taille;
            depuis = std::chrono::steady_clock::now();
        }
        return images >= servies && std::chrono::steady_clock::now() - depuis > std::chrono::milliseconds(1500);
    }, 60000);
    ASSERT_TRUE(kamstor->Running()) << "the recorder ended by itself";
    ASSERT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "STOP"));
    EXPECT_TRUE(kamstor->WaitFor(15000));
    EXPECT_EQ(kamstor->ExitCode(), 0);

    ASSERT_GE(servies, 90);
    const auto minutes = Minutes(prog + "rec", *cas.minutes);
    ASSERT_GE(minutes.size(), 1u);
    uint32_t enregistrees = 0;
    for (const auto& m : minutes) {
        SCOPED_TRACE(m.chemin);
        enregistrees += m.entete.NbImages;
        EXPECT_EQ(m.erreurs, "");
        EXPECT_EQ(static_cast<uint32_t>(m.imagesAvantCle + m.imagesLues), m.entete.NbImages);
    }
    EXPECT_EQ(enregistrees, static_cast<uint32_t>(servies)) << "every picture served is recorded, once";
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, EnregistrementHttp,
    ::testing::Values(CasHttp{"Mjpeg", 1, "#MJPEG:CGI\n#CGI_MJPEG:/video.mjpg\n", "mpjpeg", &MinutesMjpeg, true},
                      // No login: the request of the players that cameras serve without one.
                      CasHttp{"H264", 2, "#H264:CGI\n#CGI_H264:/video.h264\n", "h264", &MinutesH264, false},
                      CasHttp{"Mpeg4", 0, "#MP4:CGI\n#CGI_MP4:/video.m4v\n", "m4v", &MinutesMpeg4, true}),
    [](const ::testing::TestParamInfo<CasHttp>& i) { return std::string(i.param.nom); });

namespace {

// "dd-mm-yyyy" of the local day `jours` days before today.
std::string JourAvant(int jours) {
    const std::time_t t = std::time(nullptr) - static_cast<std::time_t>(jours) * 86400;
    std::tm tm {};
    localtime_r(&t, &tm);
    char nom[16];
    std::strftime(nom, sizeof nom, "%d-%m-%Y", &tm);
    return nom;
}

// Free share of a volume in percent, as the purge reads it.
int PourcentLibre(const std::string& dossier) {
    const auto e = plat::GetFileSystem().Space(dossier);
    return e && e->totalBlocks ? static_cast<int>(e->freeBlocks * 100.0 / e->totalBlocks) : -1;
}

} // namespace

TEST(Enregistrement, KamstorPurgesAFullVolumeOldestDayFirstAndKeepsWhatItRecords) {
    ASSERT_TRUE(testsupport::OnPath("ffprobe")) << "ffprobe is needed";
    ASSERT_TRUE(plat::FileExists("/usr/bin/python3"));
    ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
    testsupport::InstallationTest inst;
    NettoyageEnregistreur nettoyage;
    const std::string prog = inst.Programme();
    Volumes volumes({prog + "vol1", prog + "vol2"});
    ASSERT_TRUE(volumes.ok) << "a mount namespace and tmpfs are needed";
    const std::string racine = prog + "vol1/rec", autre = prog + "vol2/rec";
    const int port = PortLibre();
    ASSERT_GT(port, 0);
    ASSERT_NO_FATAL_FAILURE(InstalleEnregistreur(inst, port, racine));
    plat::UdpSocket puits;
    ASSERT_TRUE(puits.Bind(0, "127.0.0.1"));
    ReglagesEnregistreur& r = inst.fiches.Unique<ReglagesEnregistreur>();
    r.SeuilPurgeUrgence(30);
    r.AdresseAlarmes("127.0.0.1");
    r.PortAlarmes(puits.LocalPort());
    // The older days below stay through the daily purge, which runs in the
    // hour after midnight: only the emergency purge may take them.
    inst.fiches.Unique<FicheCamera>().JoursConservation(30);
    FicheCamera& seconde = AjouteSecondeCamera(inst, 2, 0, autre);
    seconde.PortRtsp(port);
    seconde.JoursConservation(30);
    inst.EcritFiches();

    // Five older days of 1.2 MiB each leave the first volume about a fifth
    // free; the second keeps plenty. A link in the oldest day leads outside.
    for (int j = 2; j <= 6; ++j) {
        ASSERT_TRUE(plat::MakeTree(racine + "/" + JourAvant(j) + "/10"));
        ASSERT_TRUE(plat::ReplaceFileAtomically(racine + "/" + JourAvant(j) + "/10/a.bin",
                                                std::string(1200 * 1024, 'v')));
        ASSERT_TRUE(plat::MakeTree(autre + "/" + JourAvant(j) + "/10"));
        ASSERT_TRUE(plat::ReplaceFileAtomically(autre + "/" + JourAvant(j) + "/10/a.bin", "v"));
    }
    ASSERT_TRUE(plat::MakeTree(prog + "dehors"));
    ASSERT_TRUE(plat::ReplaceFileAtomically(prog + "dehors/garde.txt", "outside"));
    ASSERT_EQ(symlink((prog + "dehors").c_str(), (racine + "/" + JourAvant(6) + "/10/dehors").c_str()), 0);
    const int libreAvant = PourcentLibre(racine);
    ASSERT_LT(libreAvant, 30);

    // Each camera gets 60 pictures (12 s), then silence with the connection
    // open; the camera says how many it served.
    const std::string compte = prog + "servies.txt";
    auto camera = plat::Process::Start("/usr/bin/python3",
                                       {testsupport::SourceFolder() + "/tools/rtsp_camera.py", std::to_string(port),
                                        "--fps", "5", "--frames", "60", "--count", compte});
    ASSERT_TRUE(camera);
    Fin finCamera{camera};
    auto kamstor = plat::Process::Start(prog + "Kamstor", {}, prog);
    ASSERT_TRUE(kamstor);
    Fin finKamstor{kamstor};
    const std::string journal = prog + "DONNEES/historique.txt";
    const auto lignes = [&] { return plat::ReadWholeFile(journal).value_or(""); };
    EXPECT_TRUE(WaitUntil([&] { return PourcentLibre(racine) >= 30; }, 20000));
    // Kept above while the cameras record, to the end of what they serve.
    auto servies = [&] { return ImagesServies(compte); };
    for (int dernier = -1; kamstor->Running() && (servies() < 120 || servies() != dernier);) {
        dernier = servies();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_GE(PourcentLibre(racine), 30);
    }
    const int total = servies();
    ASSERT_TRUE(kamstor->Running()) << "the recorder ended by itself";
    ASSERT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "STOP"));
    EXPECT_TRUE(kamstor->WaitFor(15000));
    camera->Kill();
    camera->WaitFor(5000);

    const std::string texte = lignes();
    const std::string declenche = "\tD\xe9" "clenchement Purge d'urgence\tE\t\t\t\t";
    const size_t p = texte.find(declenche);
    ASSERT_NE(p, std::string::npos) << texte;
    const std::string details = texte.substr(p + declenche.size(), texte.find('\t', p + declenche.size()) - p - declenche.size());
    EXPECT_LE(std::atoi(details.c_str()), libreAvant);
    EXPECT_EQ(details.substr(details.find('%')), "% / 30%") << details;
    const std::string purge = "\tPurge d'urgence\tE\t\tC\tEntree\t" + JourAvant(6) + "\t";
    EXPECT_NE(texte.find(purge), std::string::npos) << texte;
    EXPECT_EQ(texte.find("Erreur Purge"), std::string::npos) << texte;
    // Oldest first: the remaining older days are the newest ones.
    EXPECT_FALSE(plat::PathExists(racine + "/" + JourAvant(6)));
    EXPECT_TRUE(plat::FolderExists(racine + "/" + JourAvant(2)));
    for (int j = 2; j <= 6; ++j) EXPECT_TRUE(plat::FolderExists(autre + "/" + JourAvant(j))) << j;
    EXPECT_EQ(plat::ReadWholeFile(prog + "dehors/garde.txt").value_or(""), "outside");
    // What the cameras recorded meanwhile is all there and decodable: no
    // minute of the run went with the old days.
    auto minutes = Minutes(racine);
    EXPECT_FALSE(minutes.empty());
    const auto autres = Minutes(autre);
    minutes.insert(minutes.end(), autres.begin(), autres.end());
    uint32_t enregistrees = 0;
    for (const auto& m : minutes) {
        SCOPED_TRACE(m.chemin);
        // A minute that began after the last key picture a camera sent needs
        // the minute before to be decoded.
        if (m.imagesAvantCle < static_cast<int>(m.entete.NbImages)) {
            EXPECT_EQ(m.erreurs, "");
        }
        EXPECT_GT(m.entete.NbImages, 0u);
        enregistrees += m.entete.NbImages;
    }
    EXPECT_EQ(enregistrees, static_cast<uint32_t>(total)) << "every picture the cameras served is recorded";
    char recu[256];
    int n;
    while ((n = puits.ReceiveFrom(recu, sizeof recu, 200)) > 0)
        EXPECT_EQ(std::string(recu, static_cast<size_t>(n)).find("ALARME;SYSTEM;OUI;"), std::string::npos);
}

namespace {

// The .pcm files of a recording, joined in the order of their minutes.
std::string SonEnregistre(const std::string& racine) {
    std::vector<std::string> chemins;
    for (const auto& e : std::filesystem::recursive_directory_iterator(racine)) {
        if (e.is_regular_file() && e.path().extension() == ".pcm") chemins.push_back(e.path().string());
    }
    std::sort(chemins.begin(), chemins.end());
    std::string son;
    for (const auto& c : chemins) son += plat::ReadWholeFile(c).value_or("");
    return son;
}

// The camera's sound answer for socat: the head, then the tone in 2,000-byte
// writes 250 ms apart, the pace of real sound; "servi" is made once it is
// all out.
void EcritServeurSon(const std::string& prog, const std::string& ton, int blocs) {
    const std::string sert = "printf 'HTTP/1.0 200 OK\\r\\nContent-Type: audio/basic\\r\\n\\r\\n'; i=0; while [ $i -lt " +
                             std::to_string(blocs) + " ]; do dd if='" + ton +
                             "' bs=2000 skip=$i count=1 status=none; i=$((i+1)); sleep 0.25; done; touch '" + prog + "servi'";
    ASSERT_TRUE(plat::ReplaceFileAtomically(prog + "sert.sh", sert + "\n"));
}

// An H.264 minute of the camera holds pictures.
bool MinuteEnregistree(const std::string& prog) {
    const auto minutes = FichiersSous(prog + "rec", ".264");
    return std::any_of(minutes.begin(), minutes.end(),
                       [](const std::string& m) { return plat::FileSize(m) > TailleEnteteMinute; });
}

// The recorder in a network namespace of its own, recording GStreamer's
// H.264 camera at 10 pictures a second, whose sound (GainSon 1) comes over
// HTTP from socat: Installe lays the record files (the test may change them
// before Demarre writes them), Demarre starts the camera and the recorder
// and waits for a recorded minute, Sert serves the sound file in blocks
// at its real pace (the recorder asks for it again every few seconds).
class EnregistreurSonore {
public:
    void Installe() {
        ASSERT_TRUE(testsupport::OnPath("sox") && testsupport::OnPath("socat")) << "sox and socat are needed";
        ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
        port_ = PortLibre();
        portSon_ = PortLibre();
        ASSERT_GT(port_, 0);
        ASSERT_GT(portSon_, 0);
        ASSERT_NO_FATAL_FAILURE(InstalleEnregistreur(inst, port_));
        ASSERT_TRUE(plat::ReplaceFileAtomically(
            prog + "DEVICES/generique.txt",
            "#H264:H264_DAHUA\n#CMD_RTSP/live.sdp\n#CMD_REINIT/GET_PARAMETER\n#CGI_AUDIO:/audio.cgi\n"));
        FicheCamera& c = inst.fiches.Unique<FicheCamera>();
        c.SonCamera(1);
        c.GainSon(1);
        c.PortHttp(portSon_);
    }
    void Demarre(const std::string& ton, int blocs) {
        inst.EcritFiches();
        ASSERT_NO_FATAL_FAILURE(EcritServeurSon(prog, ton, blocs));
        video = plat::Process::Start("/usr/bin/python3", {testsupport::SourceFolder() + "/tools/rtsp_camera.py",
                                                          std::to_string(port_), "--fps", "10"});
        ASSERT_TRUE(video);
        kamstor = plat::Process::Start(prog + "Kamstor", {}, prog);
        ASSERT_TRUE(kamstor);
        // Sound goes beside a minute being recorded: it waits for the video
        // to record (slow to start on a loaded machine).
        ASSERT_TRUE(WaitUntil([&] { return MinuteEnregistree(prog); }, 60000)) << "no minute recorded";
    }
    void Sert() {
        camera = plat::Process::Start("/usr/bin/socat", {"-u", "SYSTEM:sh '" + prog + "sert.sh'",
                                                         "TCP-LISTEN:" + std::to_string(portSon_) + ",reuseaddr,bind=127.0.0.1"});
        ASSERT_TRUE(camera);
    }
    // The recorder is asked to stop; false when it does not end by itself.
    bool Arrete() {
        if (!kamstor->Running() || !plat::SendUdpText("127.0.0.1", 8000, "STOP")) return false;
        return kamstor->WaitFor(15000) && kamstor->ExitCode() == 0;
    }

    testsupport::InstallationTest inst;
    const std::string prog = inst.Programme();

private:
    NettoyageEnregistreur nettoyage_;
    int port_ = 0, portSon_ = 0;

public:
    std::unique_ptr<plat::Process> video, kamstor, camera;
    ~EnregistreurSonore() {
        for (auto* p : {&camera, &kamstor, &video})
            if (*p && (*p)->Running()) (*p)->Kill(), (*p)->WaitFor(30000);
    }
};

} // namespace

// The recorder records the camera's sound beside its video: an HTTP camera
// (socat, then sox's 440 Hz tone in mu-law at its real pace) heard with
// GainSon 1. The .pcm holds one unbroken run of the tone, each byte the
// gain of the byte served, with neither the answer's head nor the first
// block; sox hears 440 Hz in it.
TEST(Enregistrement, KamstorRecordsTheCameraSoundIntoThePcmFiles) {
    EnregistreurSonore e;
    ASSERT_NO_FATAL_FAILURE(e.Installe());
    const std::string& prog = e.prog;

    // Four seconds of a quiet tone (doubled, it does not clip), served to one
    // connection in 2,000-byte writes 250 ms apart, the pace of real sound.
    const std::string ton = prog + "ton.ul";
    ASSERT_EQ(testsupport::RunCommand("sox -n -r 8000 -e mu-law -t raw '" + ton + "' synth 4 sine 440 vol 0.25"), 0);
    const std::string servi = plat::ReadWholeFile(ton).value_or("");
    ASSERT_EQ(servi.size(), 32000u);
    ASSERT_NO_FATAL_FAILURE(e.Demarre(ton, 16));
    ASSERT_NO_FATAL_FAILURE(e.Sert());
    // The whole tone served, and the distributor's last turn had it.
    EXPECT_TRUE(WaitUntil([&] { return plat::FileExists(prog + "servi"); }, 30000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(e.kamstor->Running()) << "the recorder ended by itself";
    EXPECT_TRUE(e.Arrete());

    std::string attendu = servi;
    for (auto& o : attendu) o = static_cast<char>(AppliqueGainUlaw(1, static_cast<uint8_t>(o)));
    const std::string son = SonEnregistre(prog + "rec");
    ASSERT_GT(son.size(), 8000u) << "less than a second of sound recorded";
    ASSERT_LT(son.size(), attendu.size()) << "the first block is not recorded";
    EXPECT_EQ(son, attendu.substr(attendu.size() - son.size()));
    EXPECT_EQ(son.find("HTTP"), std::string::npos);

    const std::string pcm = prog + "son.ul";
    ASSERT_TRUE(plat::ReplaceFileAtomically(pcm, son));
    std::string stat;
    testsupport::RunCommand("sox -t raw -r 8000 -e mu-law -c 1 '" + pcm + "' -n stat 2>&1", &stat);
    const size_t f = stat.find("Rough   frequency:");
    ASSERT_NE(f, std::string::npos) << stat;
    EXPECT_NEAR(std::stod(stat.substr(f + 18)), 440.0, 15.0) << stat;
}

// A camera whose sound goes to no file (the settings' SansFichierSon): a
// station listening to it ("SON;") hears the sound served for 10 s at its
// real pace as one unbroken run, well past the two seconds the stream's
// sound buffer holds, and no .pcm is written.
TEST(Enregistrement, AStationHearsTheSoundOfACameraWhoseSoundIsNotRecorded) {
    EnregistreurSonore e;
    ASSERT_NO_FATAL_FAILURE(e.Installe());
    const std::string& prog = e.prog;
    auto& r = e.inst.fiches.Unique<ReglagesEnregistreur>();
    r.SansFichierSon(1);
    r.PortClients(6000);

    const std::string ton = prog + "ton.ul";
    // Noise, not a tone: a run of it is found at one place only. (-R: the
    // same noise on every machine.)
    ASSERT_EQ(testsupport::RunCommand("sox -R -n -r 8000 -e mu-law -t raw '" + ton + "' synth 10 whitenoise vol 0.25"), 0);
    const std::string servi = plat::ReadWholeFile(ton).value_or("");
    ASSERT_EQ(servi.size(), 80000u);
    ASSERT_NO_FATAL_FAILURE(e.Demarre(ton, 40));
    // The station listens before the camera serves its sound.
    testsupport::StationTest station(6000);
    ASSERT_TRUE(station.Connectee());
    ASSERT_TRUE(station.Envoie("SON;Entree;"));
    ASSERT_NO_FATAL_FAILURE(e.Sert());
    std::string entendu;
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!plat::FileExists(prog + "servi") && !station.Fermee() && std::chrono::steady_clock::now() < limite)
        entendu += station.Lit(16000, 1000);
    // What the relay still had when the camera was done, until the station
    // hears nothing for 3 s (a loaded recorder relays it late).
    entendu += station.Lit(static_cast<size_t>(-1), 3000);
    EXPECT_TRUE(plat::FileExists(prog + "servi")) << "the camera did not serve its sound";
    ASSERT_TRUE(e.kamstor->Running()) << "the recorder ended by itself";
    EXPECT_TRUE(e.Arrete());

    std::string attendu = servi;
    for (auto& o : attendu) o = static_cast<char>(AppliqueGainUlaw(1, static_cast<uint8_t>(o)));
    // From where the station's request was taken (at once, but a loaded
    // recorder takes it a second or two late) to the end but for the few
    // bytes the relay holds back: far more than the stream's sound buffer,
    // which alone was heard.
    ASSERT_GE(entendu.size(), 64u);
    const size_t debut = attendu.find(entendu.substr(0, 64));
    ASSERT_NE(debut, std::string::npos) << entendu.size();
    EXPECT_TRUE(entendu == attendu.substr(debut, entendu.size())) << "nothing lost, nothing twice";
    EXPECT_GE(debut + entendu.size(), attendu.size() - 100) << "the station heard the sound to its end";
    EXPECT_GE(entendu.size(), attendu.size() / 2) << "heard from byte " << debut;
    EXPECT_EQ(SonEnregistre(prog + "rec"), "") << "the sound went to a file";
}

// A turned JPEG camera: the recorder stores its 640x480 film turned a quarter
// clockwise. Each minute decodes as 480x640 and its header counts what
// ffprobe decodes; every picture served is recorded once, as ffmpeg's own
// quarter turn of it.
TEST(Enregistrement, KamstorRecordsATurnedJpegCameraTurned) {
    ASSERT_TRUE(testsupport::OnPath("ffprobe") && testsupport::OnPath("socat") && testsupport::OnPath("compare"))
        << "ffmpeg, socat and ImageMagick are needed";
    ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
    testsupport::InstallationTest inst;
    const std::string prog = inst.Programme();
    NettoyageEnregistreur nettoyage;
    const int port = PortLibre();
    ASSERT_GT(port, 0);
    ASSERT_NO_FATAL_FAILURE(InstalleEnregistreur(inst, port));
    ASSERT_TRUE(plat::ReplaceFileAtomically(prog + "DEVICES/generique.txt", "#MJPEG:CGI\n#CGI_MJPEG:/video.mjpg\n"));
    FicheCamera& c = inst.fiches.Unique<FicheCamera>();
    c.Codec(1);
    c.PortHttp(port);
    c.RotationJpeg(1);
    inst.EcritFiches();

    const std::string copie = prog + "servi";
    auto camera = CameraHttp(port, "mpjpeg", copie, "size=640x480:rate=10 -t 3");
    ASSERT_TRUE(camera);
    Fin finCamera{camera};
    auto kamstor = plat::Process::Start(prog + "Kamstor", {}, prog);
    ASSERT_TRUE(kamstor);
    Fin finKamstor{kamstor};
    EXPECT_TRUE(camera->WaitFor(30000));
    const auto servies = testsupport::ImagesJpeg(plat::ReadWholeFile(copie).value_or(""));
    ASSERT_GE(servies.size(), 25u);
    // The recorder has it all once its minutes hold every picture served.
    auto enregistrees = [&] {
        std::vector<std::filesystem::path> minutes;
        std::error_code ec;
        for (const auto& e : std::filesystem::recursive_directory_iterator(prog + "rec", ec))
            if (e.is_regular_file() && e.path().extension() == ".mjp") minutes.push_back(e.path());
        std::sort(minutes.begin(), minutes.end(), [](const auto& a, const auto& b) {
            return std::filesystem::last_write_time(a) < std::filesystem::last_write_time(b);
        });
        std::vector<std::string> images;
        for (const auto& m : minutes) {
            const std::string octets = plat::ReadWholeFile(m.string()).value_or("");
            if (octets.size() < static_cast<size_t>(TailleEnteteMinute)) continue;
            for (auto& i : testsupport::ImagesJpeg(octets.substr(TailleEnteteMinute))) images.push_back(std::move(i));
        }
        return images;
    };
    EXPECT_TRUE(WaitUntil([&] { return !kamstor->Running() || enregistrees().size() >= servies.size(); }, 30000));
    ASSERT_TRUE(kamstor->Running()) << "the recorder ended by itself";
    ASSERT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "STOP"));
    EXPECT_TRUE(kamstor->WaitFor(15000));
    EXPECT_EQ(kamstor->ExitCode(), 0);

    for (const auto& m : Minutes(prog + "rec", MinutesMjpeg)) {
        SCOPED_TRACE(m.chemin);
        EXPECT_EQ(m.erreurs, "");
        EXPECT_EQ(static_cast<uint32_t>(m.imagesAvantCle + m.imagesLues), m.entete.NbImages);
        const std::string brut = prog + "minute.mjpeg";
        ASSERT_TRUE(plat::ReplaceFileAtomically(brut, plat::ReadWholeFile(m.chemin).value_or("").substr(TailleEnteteMinute)));
        std::string taille;
        testsupport::RunCommand("ffprobe -v error -f mjpeg -select_streams v:0 -show_entries stream=width,height "
                                "-of csv=p=0 '" + brut + "'",
                                &taille);
        EXPECT_EQ(taille, "480,640\n");
    }
    const auto images = enregistrees();
    ASSERT_EQ(images.size(), servies.size());
    // ffmpeg turns what was served; ImageMagick compares each picture.
    std::string film;
    for (const auto& i : servies) film += i;
    ASSERT_TRUE(plat::ReplaceFileAtomically(prog + "servi.mjpeg", film));
    std::string sortie;
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -nostdin -v error -f mjpeg -i '" + prog +
                                          "servi.mjpeg' -vf transpose=clock -y '" + prog + "ref%03d.png'",
                                      &sortie),
              0)
        << sortie;
    for (size_t k = 0; k < images.size(); ++k) {
        char nom[16];
        std::snprintf(nom, sizeof nom, "%03zu", k + 1);
        const std::string enreg = prog + "enreg" + nom + ".jpg";
        ASSERT_TRUE(plat::ReplaceFileAtomically(enreg, images[k]));
        std::string psnr;
        testsupport::RunCommand("compare -metric PSNR '" + prog + "ref" + nom + ".png' '" + enreg + "' null: 2>&1",
                                &psnr);
        // A second JPEG generation of the sharp test pattern: about 29 dB; a
        // wrong turn or another picture scores far lower.
        EXPECT_GT(std::atof(psnr.c_str()), 26.0) << "picture " << k << ": " << psnr;
    }
}

// The sibling viewer's mode with two JPEG cameras at 25 pictures a second:
// the first stream stores at most 8 pictures a second, the second takes turns
// with it, and every stored picture is whole.
TEST(Enregistrement, SiblingViewerModePacesAndAlternatesTwoJpegCameras) {
    ASSERT_TRUE(testsupport::OnPath("ffprobe") && testsupport::OnPath("socat")) << "ffmpeg and socat are needed";
    ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
    testsupport::InstallationTest inst;
    const std::string prog = inst.Programme();
    NettoyageEnregistreur nettoyage;
    const int ports[2] = {PortLibre(), PortLibre() + 1};
    ASSERT_GT(ports[0], 0);
    ASSERT_NO_FATAL_FAILURE(InstalleEnregistreur(inst, ports[0]));
    ASSERT_TRUE(plat::ReplaceFileAtomically(prog + "DEVICES/generique.txt", "#MJPEG:CGI\n#CGI_MJPEG:/video.mjpg\n"));
    ASSERT_TRUE(plat::ReplaceFileAtomically(prog + "matchlens.ini", ""));
    ReglagesEnregistreur& r = inst.fiches.Unique<ReglagesEnregistreur>();
    r.NbCamerasEnregistreur(2);
    r.CamerasEnregistreur(1, 2);
    const std::string racines[2] = {prog + "rec", prog + "rec2"};
    {
        FicheCamera& c = inst.fiches.Unique<FicheCamera>();
        c.Codec(1);
        c.PortHttp(ports[0]);
        c.ImagesParSeconde(8);
    }
    FicheCamera& c = testsupport::AjouteCamera(inst.fiches, 2, "Sortie");
    c.Codec(1);
    c.IndexModele(0);
    c.NomHote("127.0.0.1");
    c.PortHttp(ports[1]);
    c.Utilisateur("admin");
    c.MotDePasse("secret");
    c.ImagesParSeconde(8);
    c.DossierCamera(racines[1]);
    std::fill(std::begin(c.PlanningsCamera(GrilleEnregistrement).Plages),
              std::end(c.PlanningsCamera(GrilleEnregistrement).Plages), uint8_t{10});
    inst.EcritFiches();

    const int secondes = 4;
    std::unique_ptr<plat::Process> cameras[2];
    std::string copies[2];
    for (int k = 0; k < 2; ++k) {
        // Each film plays at its own pace from the recorder's connection: a
        // film started before it would pile up behind the listener and
        // reach a recorder slow to start in one burst.
        copies[k] = prog + "servi" + std::to_string(k);
        cameras[k] = CameraHttp(ports[k], "mpjpeg", copies[k], "size=320x240:rate=25 -t " + std::to_string(secondes));
        ASSERT_TRUE(cameras[k]);
    }
    auto kamstor = plat::Process::Start(prog + "Kamstor", {}, prog);
    ASSERT_TRUE(kamstor);
    Fin finKamstor{kamstor};
    // The pace is checked against how long the first camera really served,
    // from its first bytes to its end, which a loaded machine may stretch.
    int64_t debut = 0;
    EXPECT_TRUE(WaitUntil(
        [&] {
            if (plat::FileSize(copies[0]) > 0) debut = plat::NowMs();
            return debut != 0 || !kamstor->Running();
        },
        30000));
    EXPECT_TRUE(cameras[0]->WaitFor(30000));
    const int64_t service = plat::NowMs() - debut;
    EXPECT_TRUE(cameras[1]->WaitFor(30000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(kamstor->Running()) << "the recorder ended by itself";
    ASSERT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "STOP"));
    EXPECT_TRUE(kamstor->WaitFor(15000));
    EXPECT_EQ(kamstor->ExitCode(), 0);

    uint32_t stockees[2] = {0, 0};
    for (int k = 0; k < 2; ++k)
        for (const auto& m : Minutes(racines[k], MinutesMjpeg)) {
            SCOPED_TRACE(m.chemin);
            EXPECT_EQ(m.erreurs, "");
            EXPECT_EQ(static_cast<uint32_t>(m.imagesAvantCle + m.imagesLues), m.entete.NbImages);
            stockees[k] += m.entete.NbImages;
        }
    const size_t servies = testsupport::ImagesJpeg(plat::ReadWholeFile(copies[0]).value_or("")).size();
    ASSERT_EQ(servies, static_cast<size_t>(25 * secondes));
    // While the camera served, one picture each 125 ms at most, and some.
    // On a loaded machine the recorder may still be reading the last
    // pictures from its socket for a while after the camera's process
    // ended: up to a second is allowed for that (an unpaced store would
    // keep all 100).
    EXPECT_LE(stockees[0], static_cast<uint32_t>((service + 1000) / 125 + 1)) << "served for " << service << " ms";
    EXPECT_GE(stockees[0], 8u);
    // Each turn of the second stream follows one of the first.
    EXPECT_LE(stockees[1], stockees[0]);
    EXPECT_GE(stockees[1] + 1, stockees[0]);
}
