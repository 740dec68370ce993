// The recorder program analysing a motion-JPEG camera: the scripted camera
// of tools/ plays an ffmpeg scene over RTSP, socat plays the dispatcher.
#include "AideEnregistreur.h"
#include "ConstructeurFiches.h"
#include "EspaceReseau.h"
#include "FluxCamera.h"
#include "CameraScriptee.h"
#include "TestPaths.h"
#include "U_Fiches.h"
#include "platform/Files.h"
#include "platform/Lock.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using testsupport::TempDir;
using testsupport::WaitUntil;

namespace {

struct NettoyageEnregistreur {
    ~NettoyageEnregistreur() { testsupport::RetireObjetsPartages(); }
};

// Ends a peer or the recorder however the test ends.
struct Fin {
    std::unique_ptr<plat::Process>& p;
    ~Fin() {
        if (p) {
            p->Kill();
            p->WaitFor(5000);
        }
    }
};

std::vector<std::string> Fichiers(const std::string& racine, const std::string& extension) {
    std::vector<std::string> r;
    if (!plat::FolderExists(racine)) return r;
    for (const auto& e : std::filesystem::recursive_directory_iterator(racine))
        if (e.is_regular_file() && e.path().extension() == extension) r.push_back(e.path().string());
    return r;
}

size_t Occurrences(const std::string& t, const std::string& motif) {
    size_t n = 0;
    for (size_t p = t.find(motif); p != std::string::npos; p = t.find(motif, p + 1)) ++n;
    return n;
}

// Seconds of the day of a journal date "dd/mm/yyyy hh:nn:ss".
int SecondesJournal(const std::string& date) {
    int j, m, a, h, n, s;
    if (std::sscanf(date.c_str(), "%d/%d/%d %d:%d:%d", &j, &m, &a, &h, &n, &s) != 6) return -1;
    return (h * 60 + n) * 60 + s;
}

// The scripted Vivotek camera's script prog/nom: its dialogue, then the
// film medias/video.mjpeg of `secondes` seconds at the film's own pace (one
// payload each 10 ms or more). Empty when the film is missing.
std::string ScriptCamera(const std::string& prog, const std::string& medias, int secondes,
                         const std::string& nom = "camera.txt") {
    const int64_t taille = plat::FileSize(medias + "/video.mjpeg");
    if (taille <= 0) return "";
    // Payloads of 1,400 bytes at least: a small film (a plain scene packs
    // well) goes with them further apart instead of faster than its pace.
    const int64_t morceau = std::max<int64_t>(1400, taille * 10 / (secondes * 1000));
    const int64_t rythme = std::max<int64_t>(10, morceau * secondes * 1000 / taille);
    std::ifstream source(testsupport::SourceFolder() + "/tests/acquisition/dialogues/rtsp_vivotek_mjpeg.txt");
    std::string script, ligne;
    while (std::getline(source, ligne) && ligne.rfind("video ", 0) != 0) script += ligne + "\n";
    script += "video video.mjpeg\n";
    script += plat::Format("trames entete=16 canal=0 morceau=%lld rythme=%lld\npause 1000\n",
                           static_cast<long long>(morceau), static_cast<long long>(rythme));
    const std::string fichier = prog + nom;
    return plat::ReplaceFileAtomically(fichier, script) ? fichier : "";
}

// A Vivotek MJPEG camera of the model InstalleCameraVivotek places, at
// 127.0.0.1:port, recording into `dossier` when its schedules say so.
FicheCamera& AjouteCameraVivotek(testsupport::InstallationTest& inst, int32_t numero, const char* nom, int port,
                                 const std::string& dossier) {
    FicheCamera& c = testsupport::AjouteCamera(inst.fiches, numero, nom);
    c.Codec(1);
    c.IndexModele(0);
    c.NomHote("127.0.0.1");
    c.PortRtsp(port);
    c.Utilisateur("admin");
    c.MotDePasse("Bonjour42");
    c.DossierCamera(dossier);
    return c;
}

// The recorder with one Vivotek MJPEG camera "Quai 3" (number 4) at
// 127.0.0.1:port, alarms to the socat sink on 6003; the caller sets the
// camera's schedules and writes the records.
FicheCamera& InstalleCameraVivotek(testsupport::InstallationTest& inst, int port) {
    const std::string prog = inst.Programme();
    EXPECT_TRUE(testsupport::PlaceEnregistreurSeul(prog, "Vivotek", "vivotek.txt",
                                                   "#MP4:RTSP_VIVOTEK\n#MJPEG:RTSP_VIVOTEK\n#MEGAPIXEL:1\n"));
    ReglagesEnregistreur& r = inst.fiches.Unique<ReglagesEnregistreur>();
    r.NbCamerasEnregistreur(1);
    r.CamerasEnregistreur(0, 4);
    r.PortCommande(8000);
    r.PortHttps(-1);
    r.AdresseAlarmes("127.0.0.1");
    r.PortAlarmes(6003);
    return AjouteCameraVivotek(inst, 4, "Quai 3", port, prog + "rec");
}

// Counting on all week through door 1, a vertical line at mid-width whose
// reference point lies at xReference percent, half-way down; one person is
// about the size of the films' 120 x 120 box at the analysed scale.
void PorteAuMilieu(FicheCamera& c, int32_t xReference) {
    c.ReglageSensibiliteComptage(70);
    c.TaillePersonne(80);
    c.PorteActive(0, 1);
    c.TypePorte(0, 3);
    const int32_t porte[6] = {50, 0, 50, 100, xReference, 50};
    for (int i = 0; i < 6; ++i) c.PointsPorte(i, porte[i]);
    std::fill(std::begin(c.PlanningsCamera(GrilleComptage).Plages),
              std::end(c.PlanningsCamera(GrilleComptage).Plages), uint8_t{10});
}

// The dispatcher's port: every datagram into prog/alarmes, once it listens.
std::unique_ptr<plat::Process> LancePuits(const std::string& prog) {
    auto puits = plat::Process::Start("/usr/bin/socat",
                                      {"-u", "UDP-RECV:6003,bind=127.0.0.1", "OPEN:" + prog + "alarmes,creat,append"});
    if (puits && !WaitUntil([] { return testsupport::UdpPortBound(6003); })) {
        puits->Kill();
        puits->WaitFor(5000);
        puits.reset();
    }
    return puits;
}

// The scripted camera playing `script`, once it listens; it writes what it
// sends to prog/envoye and its result to prog/resultat (each with suffixe).
std::unique_ptr<testsupport::CameraScriptee> LanceCamera(const std::string& prog, int port,
                                                         const std::string& script, const std::string& medias,
                                                         const std::string& suffixe = "") {
    auto camera = std::make_unique<testsupport::CameraScriptee>(port, script, medias, prog + "envoye" + suffixe,
                                                                std::vector<std::string>{},
                                                                prog + "resultat" + suffixe);
    if (!camera->Prete()) camera.reset();
    return camera;
}

constexpr int SecondesMouvement = 6, SecondesArret = 5;
// Once the camera has sent this much of the still part, the pictures of the
// moving part have long been analysed: nothing may be raised after.
constexpr int SecondesAvantSilence = 2;

} // namespace

TEST(AnalyseProgramme, KamstorRaisesMotionAlarmsAndLeavesSideFilesForAMovingBox) {
    for (const char* p : {"ffmpeg", "ffprobe", "identify", "socat"}) ASSERT_TRUE(testsupport::OnPath(p)) << p;
    ASSERT_TRUE(plat::FileExists("/usr/bin/python3"));
    ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
    NettoyageEnregistreur nettoyage;
    testsupport::InstallationTest inst;
    const std::string prog = inst.Programme();
    const int port = testsupport::FreeTcpPort();
    ASSERT_GT(port, 0);

    // The film: a box crosses a noisy 1280 x 720 scene, then stands.
    const std::string medias = prog + "medias";
    ASSERT_TRUE(plat::MakeTree(medias));
    const int total = SecondesMouvement + SecondesArret;
    ASSERT_EQ(testsupport::RunCommand(plat::Format(
                  "ffmpeg -v error -y -f lavfi -i \"color=c=0x506070:s=1280x720:r=10:d=%d[bg];"
                  "color=c=0xE0E0E0:s=120x120:r=10[b];[bg][b]overlay=x='min(60+t*120\\,%d)':y=300:shortest=1,"
                  "noise=alls=6:allf=t[out0]\" -q:v 5 -f mjpeg '%s/video.mjpeg'",
                  total, 60 + 120 * SecondesMouvement, medias.c_str())),
              0);
    // The camera's dialogue, then the whole film.
    const std::string fichierScript = ScriptCamera(prog, medias, total);
    ASSERT_FALSE(fichierScript.empty());

    // The recorder: one camera, motion schedule on all week, recording off.
    FicheCamera& c = InstalleCameraVivotek(inst, port);
    inst.fiches.Unique<ReglagesEnregistreur>().HistoriserAlarmes(1);
    c.ReglageSensibiliteMouvement(70);
    c.ParametreMouvement(300);
    std::fill(std::begin(c.PlanningsCamera(GrilleMouvement).Plages),
              std::end(c.PlanningsCamera(GrilleMouvement).Plages), uint8_t{10});
    inst.EcritFiches();

    // The dispatcher's port: every datagram into one file.
    auto puits = LancePuits(prog);
    Fin finPuits{puits};
    ASSERT_TRUE(puits);

    auto camera = LanceCamera(prog, port, fichierScript, medias);
    ASSERT_TRUE(camera);
    const auto depart = std::chrono::steady_clock::now();
    auto kamstor = plat::Process::Start(prog + "Kamstor", {}, prog);
    Fin finKamstor{kamstor};
    ASSERT_TRUE(kamstor);
    const auto alarmes = [&] { return Occurrences(plat::ReadWholeFile(prog + "alarmes").value_or(""), "ALARME;MVT;4;OUI;"); };

    // Where the still part is well under way: what the camera has sent is
    // written to "envoye" as it goes.
    const auto images = testsupport::ImagesJpeg(plat::ReadWholeFile(medias + "/video.mjpeg").value_or(""));
    ASSERT_GE(images.size(), static_cast<size_t>(total * 10 - 1));
    int64_t repos = 0;
    for (int i = 0; i < (SecondesMouvement + SecondesAvantSilence) * 10; ++i)
        repos += static_cast<int64_t>(images[i].size());
    size_t alarmesAuRepos = 0;
    bool auRepos = false;

    // The film played to its end (and the pause behind it).
    ASSERT_TRUE(WaitUntil([&] {
                    if (!auRepos && plat::FileSize(prog + "envoye") >= repos) {
                        auRepos = true;
                        alarmesAuRepos = alarmes();
                    }
                    return plat::ReadWholeFile(prog + "resultat").value_or("").find("OK") != std::string::npos;
                },
                          (total + 20) * 1000))
        << plat::ReadWholeFile(prog + "resultat").value_or("") << "\n"
        << plat::ReadWholeFile(inst.Donnees() + "/historique.txt").value_or("");
    const auto duree = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - depart);
    ASSERT_TRUE(kamstor->Running());
    ASSERT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "STOP"));
    EXPECT_TRUE(kamstor->WaitFor(15000));
    camera.reset();
    puits->Kill();
    puits->WaitFor(2000);
    kamstor.reset();

    // Alarms while the box moves, at most one each 2 s of the run (the
    // camera may play slower than its film on a loaded machine).
    const size_t n = alarmes();
    std::string arbre;
    testsupport::RunCommand("find '" + prog + "rec' -type f | xargs ls -la", &arbre);
    EXPECT_GE(n, 2u) << plat::ReadWholeFile(inst.Donnees() + "/historique.txt").value_or("") << arbre;
    EXPECT_LE(n, static_cast<size_t>(duree.count() / 2 + 1));
    ASSERT_TRUE(auRepos);
    EXPECT_EQ(n, alarmesAuRepos) << "alarms once the box stands";
    EXPECT_EQ(plat::ReadWholeFile(prog + "alarmes").value_or("").size(), n * std::strlen("ALARME;MVT;4;OUI;"));

    // The journal's motion lines. The recorder journals one once 6 whole
    // seconds of its clock have passed since the last one; the journal then
    // reads that clock again for the line's stamp, after taking its lock.
    // The first of two lines may so be stamped in the second after the one
    // the recorder counted while the next is not: 5 s apart on the stamps,
    // and never fewer while a line is written within a second of its
    // decision.
    std::vector<int> secondes;
    for (const auto& e : testsupport::Enregistrements(inst.Donnees()))
        if (e[1] == "Mouvement d\xe9tect\xe9") secondes.push_back(SecondesJournal(e[0]));
    ASSERT_GE(secondes.size(), 1u);
    for (size_t i = 1; i < secondes.size(); ++i)
        EXPECT_GE(secondes[i] - secondes[i - 1], 5)
            << "motion lines closer than the recorder's 6 s and the stamps' second allow";

    // Beside the minute: the trace of the 640 x 360 analysed picture, whose
    // centres go right with the box, the first event's second, a thumbnail.
    auto crd = Fichiers(prog + "rec", ".crd");
    std::sort(crd.begin(), crd.end());
    ASSERT_GE(crd.size(), 1u) << "the run may straddle a minute change";
    std::string trace;
    for (const auto& f : crd) trace += plat::ReadWholeFile(f).value_or("");
    std::istringstream lignes(trace);
    int nbLignes = 0, premierX = -1, dernierX = -1;
    for (std::string ligne; std::getline(lignes, ligne);) {
        int s, nb, h, w, x, y;
        ASSERT_EQ(std::sscanf(ligne.c_str(), "%d;%d;%d;%d;%d;%d;", &s, &nb, &h, &w, &x, &y), 6) << ligne;
        EXPECT_EQ(h, 360);
        EXPECT_EQ(w, 640);
        if (premierX < 0) premierX = x;
        dernierX = x;
        ++nbLignes;
    }
    EXPECT_GE(nbLignes, 4);
    EXPECT_GT(dernierX, premierX + 100) << "the centres follow the box to the right";
    const std::string base = crd[0].substr(0, crd[0].size() - 3);
    const std::string dtc = plat::ReadWholeFile(base + "dtc").value_or("");
    ASSERT_EQ(dtc.size(), 2u);
    std::string sortie;
    EXPECT_EQ(testsupport::RunCommand("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + base +
                                          "jpg'",
                                      &sortie),
              0);
    EXPECT_EQ(sortie, "640,360\n");
    sortie.clear();
    EXPECT_EQ(testsupport::RunCommand("identify -format '%w %h' '" + inst.Donnees() + "/__Quai 3.bmp'", &sortie), 0);
    EXPECT_EQ(sortie, "640 360");
    // The minute with motion stays.
    EXPECT_TRUE(plat::FileExists(base + "mjp"));
}

// One-way counting in the recorder program: a textured box crosses door 1,
// a vertical line at mid-width with its reference point on the right, then
// crosses back. The crossing towards the reference point is counted, the
// other one is not; the minute holds the count, its objects marker, and
// stays.
TEST(AnalyseProgramme, KamstorCountsABoxCrossingTheDoorOneWay) {
    for (const char* p : {"ffmpeg", "socat"}) ASSERT_TRUE(testsupport::OnPath(p)) << p;
    ASSERT_TRUE(plat::FileExists("/usr/bin/python3"));
    ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
    NettoyageEnregistreur nettoyage;
    testsupport::InstallationTest inst;
    const std::string prog = inst.Programme();
    const int port = testsupport::FreeTcpPort();
    ASSERT_GT(port, 0);

    // 1280 x 720, analysed at 640 x 360: a 120 x 120 box still for the
    // second the recorder takes to start counting, then there and back at
    // 200 pixels a second (10 analysed pixels a picture, 20 when the
    // analyser takes every other one: within its reach of 30).
    const std::string medias = prog + "medias";
    ASSERT_TRUE(plat::MakeTree(medias));
    constexpr int total = 6;
    ASSERT_EQ(testsupport::RunCommand(plat::Format(
                  "ffmpeg -v error -y -f lavfi -i \"color=c=0x404040:s=1280x720:r=10:d=%d[bg];"
                  "testsrc2=s=120x120:r=10[b];[bg][b]overlay=x='400+200*clip(t-1\\,0\\,2.4)-200*clip(t-3.4\\,0\\,2.4)'"
                  ":y=300:shortest=1[out0]\" -q:v 5 -f mjpeg '%s/video.mjpeg'",
                  total, medias.c_str())),
              0);
    const std::string fichierScript = ScriptCamera(prog, medias, total);
    ASSERT_FALSE(fichierScript.empty());

    FicheCamera& c = InstalleCameraVivotek(inst, port);
    PorteAuMilieu(c, 75);
    c.ComptageSensUnique(1);
    inst.EcritFiches();

    auto puits = LancePuits(prog);
    Fin finPuits{puits};
    ASSERT_TRUE(puits);
    auto camera = LanceCamera(prog, port, fichierScript, medias);
    ASSERT_TRUE(camera);
    auto kamstor = plat::Process::Start(prog + "Kamstor", {}, prog);
    Fin finKamstor{kamstor};
    ASSERT_TRUE(kamstor);
    ASSERT_TRUE(WaitUntil([&] { return plat::ReadWholeFile(prog + "resultat").value_or("").find("OK") !=
                                       std::string::npos; },
                          (total + 20) * 1000))
        << plat::ReadWholeFile(prog + "resultat").value_or("");
    ASSERT_TRUE(kamstor->Running());
    ASSERT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "STOP"));
    EXPECT_TRUE(kamstor->WaitFor(15000));
    kamstor.reset();

    EXPECT_NE(plat::ReadWholeFile(prog + "alarmes").value_or("").find("ALARME;SNS;4;OUI;"), std::string::npos);
    // The count of the minute the crossing fell in (the run may straddle a
    // minute change: the other minute holds no count).
    const auto cdp = Fichiers(prog + "rec", ".cdp");
    std::string arbre;
    testsupport::RunCommand("find '" + prog + "rec' -type f | xargs ls -la", &arbre);
    ASSERT_EQ(cdp.size(), 1u) << arbre;
    EXPECT_EQ(plat::ReadWholeFile(cdp[0]).value_or(""), std::string("\x01\x00\x00\x00", 4));
    const std::string base = cdp[0].substr(0, cdp[0].size() - 3);
    EXPECT_TRUE(plat::FileExists(base + "obj")) << arbre;
    EXPECT_TRUE(plat::FileExists(base + "mjp")) << arbre;
}

// Two cameras in one recorder run. Camera 4 guards door 1 (a vertical line
// at mid-width, its reference point on the left, so that the box's first
// sighting on the right is no crossing) against the wrong way: a box
// crosses it away from the reference point, stands, then crosses back
// towards it; only the second crossing is journalled. Camera 5
// watches for objects against the empty scene kept in DONNEES: a box comes,
// stays and goes; it is raised once confirmed and cleared once forgotten.
TEST(AnalyseProgramme, KamstorRaisesTheWrongWayAndASuspectObject) {
    for (const char* p : {"ffmpeg", "socat", "identify"}) ASSERT_TRUE(testsupport::OnPath(p)) << p;
    ASSERT_TRUE(plat::FileExists("/usr/bin/python3"));
    ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
    NettoyageEnregistreur nettoyage;
    testsupport::InstallationTest inst;
    const std::string prog = inst.Programme();
    const int port4 = testsupport::FreeTcpPort(), port5 = testsupport::FreeTcpPort();
    ASSERT_GT(port4, 0);
    ASSERT_GT(port5, 0);
    ASSERT_NE(port4, port5);

    // Camera 4, 1280 x 720 analysed at 640 x 360: the box still for a second,
    // to the right across the door (1 to 3 s), still for 1.5 s, back to the
    // left across it (4.5 to 6.5 s), still.
    const std::string medias4 = prog + "medias4", medias5 = prog + "medias5";
    ASSERT_TRUE(plat::MakeTree(medias4));
    ASSERT_TRUE(plat::MakeTree(medias5));
    constexpr int total4 = 8, total5 = 16;
    ASSERT_EQ(testsupport::RunCommand(plat::Format(
                  "ffmpeg -v error -y -f lavfi -i \"color=c=0x404040:s=1280x720:r=10:d=%d[bg];"
                  "testsrc2=s=120x120:r=10[b];[bg][b]overlay=x='400+200*clip(t-1\\,0\\,2)-200*clip(t-4.5\\,0\\,2)'"
                  ":y=300:shortest=1[out0]\" -q:v 5 -f mjpeg '%s/video.mjpeg'",
                  total4, medias4.c_str())),
              0);
    // Camera 5: the empty scene, a white box from 1 s to 7 s, empty again: on
    // a loaded machine that analyses few pictures, the box stays long enough
    // to be confirmed and the scene is empty long enough for it to be
    // forgotten; the run ends once it is.
    ASSERT_EQ(testsupport::RunCommand(plat::Format(
                  "ffmpeg -v error -y -f lavfi -i \"color=c=0x404040:s=1280x720:r=10:d=%d[bg];"
                  "color=c=white:s=120x120:r=10[b];[bg][b]overlay=x=560:y=300:enable='between(t\\,1\\,7)'"
                  ":shortest=1[out0]\" -q:v 5 -f mjpeg '%s/video.mjpeg'",
                  total5, medias5.c_str())),
              0);
    // Its empty scene at the analysed size, as a reference request leaves it.
    ASSERT_EQ(testsupport::RunCommand(plat::Format("ffmpeg -v error -y -f lavfi -i color=c=0x404040:s=640x360 "
                                                   "-frames:v 1 -pix_fmt bgr24 -c:v bmp -f image2 '%s/Quai 5.ref'",
                                                   inst.Donnees().c_str())),
              0);
    const std::string script4 = ScriptCamera(prog, medias4, total4, "camera4.txt");
    const std::string script5 = ScriptCamera(prog, medias5, total5, "camera5.txt");
    ASSERT_FALSE(script4.empty());
    ASSERT_FALSE(script5.empty());

    FicheCamera& c4 = InstalleCameraVivotek(inst, port4);
    PorteAuMilieu(c4, 25);
    c4.OptionSensInterdit(1);
    FicheCamera& c5 = AjouteCameraVivotek(inst, 5, "Quai 5", port5, prog + "rec5");
    c5.ReglageSensibiliteObjets(70);
    c5.DelaiConfirmationObjet(1);
    c5.DelaiOubliObjet(1);
    std::fill(std::begin(c5.PlanningsCamera(GrilleObjets).Plages), std::end(c5.PlanningsCamera(GrilleObjets).Plages),
              uint8_t{10});
    ReglagesEnregistreur& r = inst.fiches.Unique<ReglagesEnregistreur>();
    r.NbCamerasEnregistreur(2);
    r.CamerasEnregistreur(1, 5);
    r.HistoriserAlarmes(1);
    inst.EcritFiches();

    auto puits = LancePuits(prog);
    Fin finPuits{puits};
    ASSERT_TRUE(puits);
    auto camera4 = LanceCamera(prog, port4, script4, medias4, "4");
    ASSERT_TRUE(camera4);
    auto camera5 = LanceCamera(prog, port5, script5, medias5, "5");
    ASSERT_TRUE(camera5);
    auto kamstor = plat::Process::Start(prog + "Kamstor", {}, prog);
    Fin finKamstor{kamstor};
    ASSERT_TRUE(kamstor);

    // What was journalled for camera 4 by the time it has sent 3.8 s of its
    // film: the crossing away from the reference point is analysed, the one
    // towards it not begun.
    const auto images = testsupport::ImagesJpeg(plat::ReadWholeFile(medias4 + "/video.mjpeg").value_or(""));
    ASSERT_GE(images.size(), static_cast<size_t>(total4 * 10 - 1));
    int64_t milieu = 0;
    for (int i = 0; i < 38; ++i) milieu += static_cast<int64_t>(images[i].size());
    const auto sensInterdit = [&] {
        size_t n = 0;
        for (const auto& e : testsupport::Enregistrements(inst.Donnees())) n += e[1] == "Sens interdit porte 1";
        return n;
    };
    const auto alarmes = [&] { return plat::ReadWholeFile(prog + "alarmes").value_or(""); };
    bool auMilieu = false;
    size_t journalAuMilieu = 0;
    const auto fini = [&](const char* suffixe) {
        return plat::ReadWholeFile(prog + "resultat" + suffixe).value_or("").find("OK") != std::string::npos;
    };
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (!auMilieu && plat::FileSize(prog + "envoye4") >= milieu) {
                auMilieu = true;
                journalAuMilieu = sensInterdit();
            }
            return fini("4") && (fini("5") || alarmes().find("ALARME;OBJ;5;NON;") != std::string::npos);
        },
        (total5 + 30) * 1000))
        << plat::ReadWholeFile(prog + "resultat4").value_or("") << plat::ReadWholeFile(prog + "resultat5").value_or("");
    ASSERT_TRUE(kamstor->Running());
    ASSERT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "STOP"));
    EXPECT_TRUE(kamstor->WaitFor(15000));
    kamstor.reset();
    const std::string journal = plat::ReadWholeFile(inst.Donnees() + "/historique.txt").value_or("");

    // The wrong way: nothing journalled for the first crossing, then the
    // line for the second. (The door alarm goes with every analysed picture
    // that shows a moving blob, event or not.)
    ASSERT_TRUE(auMilieu);
    EXPECT_EQ(journalAuMilieu, 0u) << journal;
    EXPECT_GE(sensInterdit(), 1u) << journal;
    EXPECT_NE(alarmes().find("ALARME;SNS;4;OUI;"), std::string::npos) << alarmes();

    // The object: raised, then cleared at the end (a loaded machine that
    // analyses fewer pictures may see the box at two places for a while:
    // more than one raise then); its journal lines; the objects picture
    // ImageMagick reads; the minute it stood in keeps its objects marker and
    // its pictures.
    const std::string a = alarmes();
    const size_t oui = a.find("ALARME;OBJ;5;OUI;"), non = a.rfind("ALARME;OBJ;5;");
    ASSERT_NE(oui, std::string::npos) << a << journal;
    ASSERT_NE(non, std::string::npos) << a << journal;
    EXPECT_EQ(a.compare(non, std::strlen("ALARME;OBJ;5;NON;"), "ALARME;OBJ;5;NON;"), 0) << a;
    EXPECT_LT(oui, non);
    std::vector<std::string> details;
    for (const auto& e : testsupport::Enregistrements(inst.Donnees()))
        if (e[1] == "Objet suspect" && e.size() >= 7) details.push_back(e[5] + "/" + e[6]);
    ASSERT_GE(details.size(), 2u) << journal;
    EXPECT_EQ(details.front(), "Quai 5/D\xe9" "but") << journal;
    EXPECT_EQ(details.back(), "Quai 5/Fin") << journal;
    std::string taille;
    EXPECT_EQ(testsupport::RunCommand("identify -format '%w %h' '" + inst.Donnees() + "/002.bmp'", &taille), 0);
    EXPECT_EQ(taille, "640 360");
    const auto obj = Fichiers(prog + "rec5", ".obj");
    std::string arbre;
    testsupport::RunCommand("find '" + prog + "rec5' -type f | xargs ls -la", &arbre);
    for (const auto& f : obj) EXPECT_TRUE(plat::FileExists(f.substr(0, f.size() - 3) + "mjp")) << arbre;
    // The marker comes with the minute's close, which a stop gives a bounded
    // moment: on a saturated machine the close may be cut while it writes
    // (its temporary file left behind), and the next start repairs the
    // minute without it.
    if (arbre.find(".remplace.") == std::string::npos) {
        EXPECT_GE(obj.size(), 1u) << arbre;
    }
}

namespace {

// The grid helpers running from the program folder prog: pid, then the port argument.
std::vector<std::pair<int, std::string>> AidesGrille(const std::string& prog) {
    std::vector<std::pair<int, std::string>> r;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string nom = e.path().filename().string();
        if (nom.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string ligne = plat::ReadWholeFile(e.path().string() + "/cmdline").value_or("");
        const std::string programme = prog + "QORMV264";
        if (ligne.compare(0, programme.size() + 1, programme + std::string(1, '\0')) != 0) continue;
        // A zombie has no command line: what is left is running. The port
        // comes first, the recorder's id after it.
        std::string argument = ligne.substr(programme.size() + 1);
        argument = argument.substr(0, argument.find('\0'));
        r.emplace_back(std::stoi(nom), argument);
    }
    return r;
}

// The parent of a process, 0 once it is gone.
int Parent(int pid) {
    const std::string etat = plat::ReadWholeFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
    const size_t fin = etat.rfind(')');
    int parent = 0;
    char sorte = 0;
    if (fin == std::string::npos || std::sscanf(etat.c_str() + fin + 1, " %c %d", &sorte, &parent) != 2 || sorte == 'Z')
        return 0;
    return parent;
}

} // namespace

// An H.264 camera on GStreamer's RTSP server plays a box that moves, then
// stands; the recorder analyses its extra stream through the grid helper:
// alarms while it moves, none once it stands, the trace on the box's cells,
// the minute kept. The helper listens on loopback only and ends with the
// recorder, whether it stops or is killed.
TEST(AnalyseProgramme, KamstorAnalysesAnH264CameraThroughItsGridHelperThatEndsWithIt) {
    for (const char* p : {"ffmpeg", "socat", "ss"}) ASSERT_TRUE(testsupport::OnPath(p)) << p;
    ASSERT_TRUE(plat::FileExists("/usr/bin/python3"));
    ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
    NettoyageEnregistreur nettoyage;
    testsupport::InstallationTest inst;
    const std::string prog = inst.Programme();
    ASSERT_TRUE(testsupport::PlaceEnregistreurSeul(prog, "Generique", "generique.txt",
                                                   "#H264:H264_DAHUA\n#CMD_RTSP/h264.sdp\n#RMD_RTSP/h264.sdp\n"
                                                   "#CMD_REINIT/GET_PARAMETER\n"));
    std::filesystem::create_symlink(testsupport::BinFolder() + "/QORMV264", prog + "QORMV264");

    // 320 x 240 at 25 pictures a second, in cycles of 7 s: colour bars stand
    // on a grey band for 2 s, cross it in 2 s (80 pixels a second), stand
    // for 3 s; the next cycle brings them back. Whenever the helper is ready
    // on a busy machine, a whole cycle follows.
    constexpr int Cycle = 7, DebutMouvement = 2, FinMouvement = 4, Cycles = 6;
    const std::string film = prog + "boite.mp4";
    ASSERT_EQ(testsupport::RunCommand(plat::Format(
                  "ffmpeg -nostdin -v error -y -f lavfi -i \"color=c=gray:s=320x240:r=25:d=%d[bg];"
                  "smptebars=s=40x40:r=25[b];[bg][b]overlay=x='20+160*abs(mod(floor(t/%d)\\,2)-clip((mod(t\\,%d)-%d)/%d\\,0\\,1))'"
                  ":y=100:shortest=1\" -c:v libx264 -threads 1 -preset ultrafast -profile:v baseline -g 25 -pix_fmt yuv420p '%s'",
                  Cycle * Cycles, Cycle, Cycle, DebutMouvement, FinMouvement - DebutMouvement, film.c_str())),
              0);

    ReglagesEnregistreur& r = inst.fiches.Unique<ReglagesEnregistreur>();
    r.NbCamerasEnregistreur(1);
    r.CamerasEnregistreur(0, 4);
    r.PortCommande(8000);
    r.PortHttps(-1);
    r.AdresseAlarmes("127.0.0.1");
    r.PortAlarmes(6003);
    r.BasePortGrilleH264(20000);
    FicheCamera& c = testsupport::AjouteCamera(inst.fiches, 4, "Quai 3");
    c.Codec(2);
    c.IndexModele(0);
    c.NomHote("127.0.0.1");
    c.PortRtsp(8554);
    c.Utilisateur("admin");
    c.MotDePasse("secret");
    c.DossierCamera(prog + "rec");
    c.AvecFluxH264(1);
    c.DetectionMouvement(1);
    c.AnalyseSimplifiee(1);
    // More than 10 % of a cell moving, in at least half of the last five grids.
    c.ReglageSensibiliteMouvement(90);
    c.ParametreMouvement(40);
    std::fill(std::begin(c.PlanningsCamera(GrilleMouvement).Plages), std::end(c.PlanningsCamera(GrilleMouvement).Plages),
              uint8_t{10});
    inst.EcritFiches();

    auto puits = LancePuits(prog);
    Fin finPuits{puits};
    ASSERT_TRUE(puits);
    // Each session plays the film from its start.
    const std::string requetes = prog + "camera.log";
    auto camera = plat::Process::Start("/usr/bin/python3",
                                       {testsupport::SourceFolder() + "/tools/rtsp_camera.py", "8554", "--mount",
                                        "/h264.sdp", "--file", film, "--log", requetes});
    Fin finCamera{camera};
    ASSERT_TRUE(camera);
    ASSERT_TRUE(WaitUntil([] {
        plat::TcpConnection t;
        return t.Connect("127.0.0.1", 8554, 200);
    }));

    auto kamstor = plat::Process::Start(prog + "Kamstor", {}, prog);
    Fin finKamstor{kamstor};
    ASSERT_TRUE(kamstor);
    const auto journal = [&] { return plat::ReadWholeFile(inst.Donnees() + "/historique.txt").value_or(""); };
    const auto alarmes = [&] { return Occurrences(plat::ReadWholeFile(prog + "alarmes").value_or(""), "ALARME;MVT;4;OUI;"); };

    // The helper, the recorder's child, listening on loopback alone.
    std::vector<std::pair<int, std::string>> aides;
    ASSERT_TRUE(WaitUntil([&] { return (aides = AidesGrille(prog)).size() == 1; }, 30000)) << journal();
    EXPECT_EQ(Parent(aides[0].first), kamstor->Pid());
    std::string ecoutes;
    EXPECT_TRUE(WaitUntil([&] {
        ecoutes.clear();
        testsupport::RunCommand("ss -Hltn", &ecoutes);
        return ecoutes.find(":" + aides[0].second + " ") != std::string::npos;
    }));
    EXPECT_NE(ecoutes.find(" 127.0.0.1:" + aides[0].second + " "), std::string::npos) << ecoutes;
    EXPECT_EQ(Occurrences(ecoutes, ":" + aides[0].second + " "), 1u) << ecoutes;

    // Both streams play the film from their PLAY on (the camera logs its
    // monotonic time, the steady clock's). The first cycle that moves once
    // the helper has its decoder loaded is watched: an alarm while the box
    // moves, none from 2 s after it stands to the cycle's end.
    std::vector<double> lectures;
    ASSERT_TRUE(WaitUntil([&] {
        lectures.clear();
        std::istringstream log(plat::ReadWholeFile(requetes).value_or(""));
        for (std::string l; std::getline(log, l);)
            if (l.find(" PLAY ") != std::string::npos) lectures.push_back(std::atof(l.c_str()));
        return lectures.size() >= 2;
    }, 30000));
    using Secondes = std::chrono::duration<double>;
    const auto maintenant = [] { return Secondes(std::chrono::steady_clock::now().time_since_epoch()).count(); };
    ASSERT_TRUE(WaitUntil([&] {
        return plat::ReadWholeFile("/proc/" + std::to_string(aides[0].first) + "/maps").value_or("").find("libavcodec") !=
               std::string::npos;
    }, 60000));
    const double premiere = lectures[0], derniere = lectures[1];
    int cycle = 0;
    while (premiere + cycle * Cycle + DebutMouvement < maintenant() + 0.5) ++cycle;
    ASSERT_LT(cycle, Cycles) << "the helper was not ready within the film";
    const auto attendsJusqua = [&](double t) {
        std::this_thread::sleep_for(Secondes(std::max(0.0, t - maintenant())));
    };
    attendsJusqua(premiere + cycle * Cycle + DebutMouvement);
    const size_t avant = alarmes();
    attendsJusqua(derniere + cycle * Cycle + FinMouvement + 2);
    const size_t auRepos = alarmes();
    attendsJusqua(premiere + (cycle + 1) * Cycle - 0.2);
    const size_t n = alarmes();

    ASSERT_TRUE(kamstor->Running());
    ASSERT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "STOP"));
    // On a saturated machine a sanitised recorder's stop takes its time.
    EXPECT_TRUE(kamstor->WaitFor(30000));
    EXPECT_TRUE(WaitUntil([&] { return AidesGrille(prog).empty(); })) << "a helper outlived the stop";

    // Alarms while the box moves, 2 s apart at least, none once it stands.
    const std::string recues = plat::ReadWholeFile(prog + "alarmes").value_or("");
    EXPECT_GT(auRepos, avant) << recues << journal();
    EXPECT_LE(auRepos - avant, static_cast<size_t>((FinMouvement - DebutMouvement + 2) / 2 + 1)) << recues;
    EXPECT_EQ(n, auRepos) << "alarms once the box stands: " << recues;

    // The trace: cells of the 160 x 160 grid on the box's band (y 100..140
    // of 240: 66..93), beside the minute that stays.
    const auto crd = Fichiers(prog + "rec", ".crd");
    ASSERT_GE(crd.size(), 1u);
    int cellules = 0;
    for (const auto& f : crd) {
        const std::string trace = plat::ReadWholeFile(f).value_or("");
        for (size_t p = 0, q; (q = trace.find("\r\n", p)) != std::string::npos; p = q + 2) {
            const std::string ligne = trace.substr(p, q - p);
            int s = -1, nb = 0, h = 0, w = 0, lus = 0;
            ASSERT_EQ(std::sscanf(ligne.c_str(), "%2d;%d;%d;%d;%n", &s, &nb, &h, &w, &lus), 4) << ligne;
            EXPECT_EQ(h, 160);
            EXPECT_EQ(w, 160);
            for (int k = 0, x, y, m; k < nb; ++k, lus += m, ++cellules) {
                ASSERT_EQ(std::sscanf(ligne.c_str() + lus, "%d;%d;%n", &x, &y, &m), 2) << ligne;
                EXPECT_GE(y, 56) << ligne;
                EXPECT_LE(y, 103) << ligne;
            }
        }
        EXPECT_TRUE(plat::FileExists(f.substr(0, f.size() - 3) + "264")) << f;
    }
    EXPECT_GT(cellules, 0);

    // Again, and the recorder killed outright: its helper goes with it.
    kamstor = plat::Process::Start(prog + "Kamstor", {}, prog);
    ASSERT_TRUE(kamstor);
    ASSERT_TRUE(WaitUntil([&] { return (aides = AidesGrille(prog)).size() == 1; }, 30000)) << journal();
    kamstor->Kill();
    // A sanitised recorder's memory takes a while to go back on a saturated machine.
    EXPECT_TRUE(kamstor->WaitFor(30000));
    EXPECT_TRUE(WaitUntil([&] { return AidesGrille(prog).empty(); })) << "a helper outlived its killed recorder";
}
