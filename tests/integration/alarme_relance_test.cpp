// The recorder program recording an H.264 camera on its motion alarms only,
// stopped or killed in the minute of an alarm and started again within it.
#include "platform/Text.h" // before AideDepotFtp.h, which uses plat::Format
#include "AideDepotFtp.h"
#include "AideEnregistreur.h"
#include "AideIntegration.h"
#include "ConstructeurFiches.h"
#include "EspaceReseau.h"
#include "TestPaths.h"
#include "U_ArborescenceEnregistrement.h"
#include "U_Fiches.h"
#include "U_Plannings.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>

using testsupport::WaitUntil;

namespace {

size_t Occurrences(const std::string& t, const std::string& motif) {
    size_t n = 0;
    for (size_t p = t.find(motif); p != std::string::npos; p = t.find(motif, p + 1)) ++n;
    return n;
}

// The byte offset of the last line of a minute's index, -1 when it has none.
long DerniereLigneIndex(const std::string& index) {
    const std::string texte = plat::ReadWholeFile(index).value_or("");
    long derniere = -1;
    for (size_t debut = 0, fin; (fin = texte.find("\r\n", debut)) != std::string::npos; debut = fin + 2) {
        double horloge = 0;
        long octets = 0;
        if (std::sscanf(texte.c_str() + debut, "%lf:%ld", &horloge, &octets) == 2) derniere = octets;
    }
    return derniere;
}

// A camera of GStreamer's RTSP server at 127.0.0.1:port playing film, each
// session from its start; nullptr when it does not listen within 30 s.
std::unique_ptr<plat::Process> LanceCamera(int port, const std::string& film, const std::string& journal) {
    return testsupport::LanceCameraRtsp(port, {"--mount", "/h264.sdp", "--file", film, "--log", journal});
}

// 320 x 240 colour bars on a grey band, ten pictures a second for 280 s, a
// key picture each second: moving across the band and back at 80 pixels a
// second, or standing still.
bool Film(const std::string& chemin, bool mouvement) {
    const std::string x = mouvement ? "'20+abs(mod(t*80\\,320)-160)'" : "100";
    return testsupport::RunCommand(
               "ffmpeg -nostdin -v error -y -f lavfi -i \"color=c=gray:s=320x240:r=10:d=280[bg];"
               "smptebars=s=40x40:r=10[b];[bg][b]overlay=x=" + x + ":y=100:shortest=1\" -c:v libx264 -threads 1 "
               "-preset ultrafast -profile:v baseline -g 10 -pix_fmt yuv420p '" + chemin + "'") == 0;
}

class AlarmeRelanceProgramme : public ::testing::TestWithParam<std::string> {};

} // namespace

// An H.264 camera recorded on its alarms only (recording schedule off,
// motion schedule on, its extra stream analysed through the grid helper, one
// minute kept after an alarm). The scene moves; an alarm comes in minute E;
// the recorder gets RELOAD, SIGTERM or SIGKILL there and starts again within
// E, now on a scene that stands still: no later alarm. The new run's keep
// policy starts without the alarm; the minute it continued holds pictures
// and stays: after the closes of E and E + 1, E holds both runs' pictures,
// with its index, its sound file and the alarm's trace, and no sound file
// is left beside no minute.
TEST_P(AlarmeRelanceProgramme, AMinuteKeptForAnAlarmOutlivesAStopAndAStartWithinIt) {
    const std::string arret = GetParam();
    const Delai delai;
    for (const char* p : {"ffmpeg", "socat"}) ASSERT_TRUE(testsupport::OnPath(p)) << p << " is needed";
    ASSERT_TRUE(plat::FileExists("/usr/bin/python3"));
    ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
    NettoyageEnregistreur nettoyage;
    testsupport::InstallationTest inst;
    const std::string prog = inst.Programme();
    ASSERT_TRUE(testsupport::PlaceEnregistreurSeul(prog, "Generique", "generique.txt",
                                                   "#H264:H264_DAHUA\n#CMD_RTSP/h264.sdp\n#RMD_RTSP/h264.sdp\n"
                                                   "#CMD_REINIT/GET_PARAMETER\n"));
    std::filesystem::create_symlink(testsupport::BinFolder() + "/QORMV264", prog + "QORMV264");

    // Two cameras: the first one's scene moves, the second one's stands
    // still; the camera record names the first, then the second for the
    // start after the stop.
    constexpr int PortMouvement = 8554, PortImmobile = 8555;
    ASSERT_TRUE(Film(prog + "mouvement.mp4", true));
    ASSERT_TRUE(Film(prog + "immobile.mp4", false));
    auto mouvement = LanceCamera(PortMouvement, prog + "mouvement.mp4", prog + "mouvement.log");
    Fin finMouvement{mouvement};
    ASSERT_TRUE(mouvement);
    auto immobile = LanceCamera(PortImmobile, prog + "immobile.mp4", prog + "immobile.log");
    Fin finImmobile{immobile};
    ASSERT_TRUE(immobile);
    // The dispatcher: every alarm datagram appended to a file.
    auto puits = plat::Process::Start("/usr/bin/socat",
                                      {"-u", "UDP-RECV:6003,bind=127.0.0.1", "OPEN:" + prog + "alarmes,creat,append"});
    Fin finPuits{puits};
    ASSERT_TRUE(puits);
    ASSERT_TRUE(WaitUntil([] { return testsupport::UdpPortBound(6003); }));
    const auto alarmes = [&] {
        return Occurrences(plat::ReadWholeFile(prog + "alarmes").value_or(""), "ALARME;MVT;1;OUI;");
    };

    ReglagesEnregistreur& r = inst.fiches.Unique<ReglagesEnregistreur>();
    r.NbCamerasEnregistreur(1);
    r.CamerasEnregistreur(0, 1);
    r.PortCommande(8000);
    r.PortHttps(-1);
    r.AdresseAlarmes("127.0.0.1");
    r.PortAlarmes(6003);
    r.BasePortGrilleH264(20000);
    FicheCamera& c = testsupport::AjouteCamera(inst.fiches, 1, "Entree");
    c.Codec(2);
    c.IndexModele(0);
    c.NomHote("127.0.0.1");
    c.PortRtsp(PortMouvement);
    c.Utilisateur("admin");
    c.MotDePasse("secret");
    c.DossierCamera(prog + "rec");
    c.AvecFluxH264(1);
    c.DetectionMouvement(1);
    c.AnalyseSimplifiee(1);
    c.ReglageSensibiliteMouvement(90);
    c.ParametreMouvement(40);
    c.MinutesPostAlarme(1);
    std::fill(std::begin(c.PlanningsCamera(GrilleMouvement).Plages), std::end(c.PlanningsCamera(GrilleMouvement).Plages),
              uint8_t{10});
    inst.EcritFiches();
    const std::string racine = prog + "rec";

    auto kamstor = plat::Process::Start(prog + "Kamstor", {}, prog);
    Fin finKamstor{kamstor};
    ASSERT_TRUE(kamstor);
    // An alarm early enough in its minute for the stop and the start to end
    // within it (the writer of the new run opens its minute a second and a
    // half after the start).
    size_t vues = 0;
    ASSERT_TRUE(WaitUntil([&] {
        const size_t n = alarmes();
        const bool nouvelle = n > vues;
        vues = n;
        const int s = plat::GetClock().Now().second;
        return (nouvelle && s >= 3 && s <= 30) || !kamstor->Running();
    }, delai.Au(150000))) << "no motion alarm early in a minute";
    const int64_t e = MinuteCourante();
    ASSERT_TRUE(kamstor->Running()) << "the recorder ended by itself";
    const std::string minute = CheminDeLaMinute(racine, e, "264");

    if (arret == "RELOAD") {
        ASSERT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "RELOAD"));
    } else if (arret == "SIGTERM") {
        ASSERT_TRUE(kamstor->Terminate());
    } else {
        ASSERT_TRUE(kamstor->Kill());
    }
    ASSERT_TRUE(kamstor->WaitFor(30000));
    if (arret != "SIGKILL") EXPECT_EQ(kamstor->ExitCode(), 0);
    // What the first run left in the minute of the alarm.
    const std::string premier = plat::ReadWholeFile(minute).value_or("");
    ASSERT_GT(premier.size(), static_cast<size_t>(TailleEnteteMinute)) << "the minute of the alarm holds nothing";
    const std::string fluxPremier = premier.substr(TailleEnteteMinute);
    const int imagesPremier = ImagesH264(fluxPremier, fluxPremier.size());
    // The alarm's trace: the analysis' lines of the minute, and its marker,
    // written at the minute's close (a kill closes nothing).
    EXPECT_TRUE(plat::FileExists(CheminDeLaMinute(racine, e, "crd")));
    if (arret != "SIGKILL") EXPECT_TRUE(plat::FileExists(CheminDeLaMinute(racine, e, "mvt")));

    // The start, on the still scene.
    c.PortRtsp(PortImmobile);
    inst.EcritFiches();
    const size_t alarmesAvant = alarmes();
    kamstor = plat::Process::Start(prog + "Kamstor", {}, prog);
    ASSERT_TRUE(kamstor);
    ASSERT_TRUE(WaitUntil([&] {
        return plat::FileSize(minute) > static_cast<int64_t>(premier.size()) || MinuteCourante() != e ||
               !kamstor->Running();
    }, delai.Au(70000)));
    ASSERT_TRUE(plat::FileSize(minute) > static_cast<int64_t>(premier.size()))
        << "the start did not continue the minute of the alarm within it";

    // Until the writer has closed E + 1 and opened E + 2.
    ASSERT_TRUE(WaitUntil([&] { return plat::FileExists(CheminDeLaMinute(racine, e + 2, "264")) || !kamstor->Running(); },
                          delai.Au(150000)))
        << "E + 2 never opened";
    ASSERT_TRUE(kamstor->Running()) << "the recorder ended by itself";
    EXPECT_EQ(alarmes(), alarmesAvant) << "an alarm came after the start: the scene was meant to stand still";

    const std::string fin = plat::ReadWholeFile(minute).value_or("");
    ASSERT_GT(fin.size(), premier.size()) << "the minute of the alarm went after the start";
    const std::string flux = fin.substr(TailleEnteteMinute);
    EXPECT_TRUE(flux.compare(0, fluxPremier.size(), fluxPremier) == 0) << "the first run's pictures changed";
    EnteteMinute entete;
    ASSERT_TRUE(LitEnteteMinute(minute.c_str(), entete));
    EXPECT_GT(static_cast<int>(entete.NbImages), imagesPremier) << "the new run's pictures are not counted";
    // Every picture of the file, less one a kill may have cut.
    EXPECT_NEAR(static_cast<double>(entete.NbImages), static_cast<double>(ImagesH264(flux, flux.size())),
                arret == "SIGKILL" ? 1.0 : 0.0);
    const std::string index = CheminDeLaMinute(racine, e, "ndx");
    EXPECT_TRUE(plat::FileExists(index));
    const long derniere = DerniereLigneIndex(index);
    EXPECT_GT(derniere, static_cast<long>(fluxPremier.size())) << "the index has no line of the new run";
    EXPECT_LE(derniere, static_cast<long>(flux.size()));
    EXPECT_TRUE(plat::FileExists(CheminDeLaMinute(racine, e, "pcm"))) << "the minute's sound file went";
    EXPECT_TRUE(plat::FileExists(CheminDeLaMinute(racine, e, "crd")));
    // A sound file goes with its minute, never after it.
    for (const std::string& son : FichiersSous(racine, ".pcm"))
        EXPECT_TRUE(plat::FileExists(son.substr(0, son.size() - 3) + "264")) << son << " is left beside no minute";

    ASSERT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "STOP"));
    EXPECT_TRUE(kamstor->WaitFor(30000));
}

INSTANTIATE_TEST_SUITE_P(Arrets, AlarmeRelanceProgramme, ::testing::Values("RELOAD", "SIGTERM", "SIGKILL"),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });
