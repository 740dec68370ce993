// Uploads the recorder program's drop box keeps for want of room: where
// they land once there is room, whatever the camera does meanwhile, who
// makes their minutes, and on how small a volume they still land.
#include "AideDepotFtp.h"
#include "AideEnregistreur.h"
#include "AideIntegration.h"
#include "ConstructeurFiches.h"
#include "StationTest.h"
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

#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The journal records of prog whose text begins with debut.
int JournalisesDebut(const std::string& prog, const std::string& debut) {
    int n = 0;
    for (const auto& e : testsupport::Enregistrements(prog + "DONNEES")) n += e.size() > 3 && e[3].rfind(debut, 0) == 0;
    return n;
}

// Four JPEG cameras that only push pictures, their recording folders on one
// 80 MB volume with 3 MB left free: each uploads 2 MB early in a minute,
// answered 226, which does not fit beside the writers' reserve (a twentieth
// of the volume): each is kept, and journalled once. Meanwhile Porte, whose
// record raises its own alarm at each session's end, is tried again in that
// minute by the timer and by its next session's end; then a RELOAD with
// other records takes Quai's stream out, turns Cour's recording on and
// renames Hall, and the recorder starts again. Room again: every upload is
// in the minute its session ended, in its camera's folder, whole, once, and
// none was deleted.
TEST(DepotFtpProgramme, AKeptUploadLandsInTheMinuteItsSessionEndedWhateverTheCameraDoesSince) {
    const Delai delai(430000);
    DepotFtp depot;
    const std::string& prog = depot.prog;
    Volumes volume({prog + "rec"}, "80m");
    ASSERT_TRUE(volume.ok) << "a mount namespace and tmpfs are needed";
    struct Camera {
        const char* nom;
        const char* hote;
        std::string racine;
        FicheCamera* fiche = nullptr;
    };
    std::vector<Camera> cameras = {{"Porte", "127.0.0.4", prog + "rec"},
                                   {"Quai", "127.0.0.5", prog + "rec/quai"},
                                   {"Cour", "127.0.0.6", prog + "rec/cour"},
                                   {"Hall", "127.0.0.7", prog + "rec/hall"}};
    ASSERT_NO_FATAL_FAILURE(depot.Demarre(1, [&] {
        ReglagesEnregistreur& r = depot.inst.fiches.Unique<ReglagesEnregistreur>();
        r.NbCamerasEnregistreur(static_cast<int32_t>(cameras.size()));
        cameras[0].fiche = &depot.inst.fiches.Unique<FicheCamera>();
        cameras[0].fiche->AlarmeCamera(1);
        for (size_t i = 0; i < cameras.size(); ++i) {
            r.CamerasEnregistreur(static_cast<int32_t>(i), static_cast<int32_t>(i + 1));
            if (i == 0) continue;
            FicheCamera& c = testsupport::AjouteCamera(depot.inst.fiches, static_cast<int32_t>(i + 1), cameras[i].nom);
            c.Codec(1);
            c.IndexModele(0);
            c.NomHote(cameras[i].hote);
            c.Utilisateur("cam");
            c.MotDePasse("pw");
            c.DossierCamera(cameras[i].racine);
            cameras[i].fiche = &c;
        }
    }));
    const std::string plein = prog + "rec/plein.bin";
    ASSERT_TRUE(Remplit(prog + "rec", plein, 3000000));

    // Early in a minute: the uploads, the tries of that minute and the
    // RELOAD's start fall within it on a machine that keeps up.
    ASSERT_TRUE(AttendSeconde(1, 8, delai.Au(70000)));
    const int64_t m = MinuteCourante();
    constexpr int64_t kTaille = 2000000;
    for (const Camera& c : cameras)
        ASSERT_EQ(EnvoisDe(c.hote, {"photo.jpg:" + std::to_string(kTaille)}), "226\n") << c.nom;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Journalises(prog, "Envoi FTP gardé, place insuffisante"_cp) == 4; },
                                       delai.Au(30000)));
    // Porte: the timer's try, then its next session's end, which raises its
    // alarm again and tries its kept upload before its own files.
    std::this_thread::sleep_for(std::chrono::seconds(11));
    EXPECT_EQ(EnvoisDe("127.0.0.4", {}), "\n");
    const bool porteDansLaMinute = MinuteCourante() == m;

    // A RELOAD with other records, then the start.
    ASSERT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "RELOAD"));
    ASSERT_TRUE(depot.kamstor->WaitFor(30000));
    ReglagesEnregistreur& r = depot.inst.fiches.Unique<ReglagesEnregistreur>();
    r.NbCamerasEnregistreur(3);
    r.CamerasEnregistreur(0, 1);
    r.CamerasEnregistreur(1, 3);
    r.CamerasEnregistreur(2, 4);
    std::fill(std::begin(cameras[2].fiche->PlanningsCamera(GrilleEnregistrement).Plages),
              std::end(cameras[2].fiche->PlanningsCamera(GrilleEnregistrement).Plages), uint8_t{10});
    cameras[3].fiche->NomCamera("Entree");
    depot.inst.EcritFiches();
    ASSERT_NO_FATAL_FAILURE(depot.Relance());
    // The start's tries, and the timer's.
    std::this_thread::sleep_for(std::chrono::seconds(12));
    const bool relanceDansLaMinute = MinuteCourante() == m;
    std::cout << "Porte's tries " << (porteDansLaMinute ? "within" : "after") << " the minute of the uploads, the "
              << "restart's " << (relanceDansLaMinute ? "within" : "after") << " it\n";
    EXPECT_EQ(plat::FolderEntries(prog + "FTP").size(), 2 * cameras.size()) << Contenu(prog + "FTP");

    // Room again.
    const int64_t retour = plat::NowMs();
    ASSERT_TRUE(plat::DeleteNoFollow(plein));
    for (const Camera& c : cameras)
        EXPECT_TRUE(testsupport::WaitUntil([&] { return MinuteDesEnvoisEst(c.racine, m, {{kTaille, true}}); },
                                           delai.Au(150000)))
            << c.nom << "'s upload is not in the minute its session ended:\n"
            << Contenu(DossierDe(CheminDeLaMinute(c.racine, m, "mjp")));
    std::cout << "every kept upload in its minute " << plat::NowMs() - retour << " ms after room came back\n";
    for (const Camera& c : cameras)
        EXPECT_TRUE(MinutesTiennentLesEnvois(c.racine, m, MinuteCourante(), {{kTaille, true}})) << c.nom;
    EXPECT_TRUE(plat::FolderEntries(prog + "FTP").empty()) << Contenu(prog + "FTP");
    EXPECT_EQ(Journalises(prog, "Envoi FTP gardé ajouté à sa minute"_cp), 4);
    EXPECT_EQ(JournalisesDebut(prog, "Envoi FTP gardé supprimé"_cp), 0);
    depot.Arrete();
}

// Sends a camera's alarm text to the recorder's alarm port (TCP 7001) from
// the camera's address.
bool AlarmeTcp(const char* depuis) {
    testsupport::StationTest camera(7001, depuis);
    return camera.Connectee() && camera.Envoie("ALARME");
}

// Waits up to ms for a datagram that holds texte: true when one came.
bool Recoit(plat::UdpSocket& s, const std::string& texte, int64_t ms) {
    const int64_t fin = plat::NowMs() + ms;
    char recu[512];
    for (int64_t reste = ms; reste > 0; reste = fin - plat::NowMs()) {
        const int n = s.ReceiveFrom(recu, sizeof recu, static_cast<int>(reste));
        if (n > 0 && std::string(recu, static_cast<size_t>(n)).find(texte) != std::string::npos) return true;
    }
    return false;
}

// Reads what the socket received until it is quiet for ms: a datagram that
// tells an alarm again is not taken for the next alarm's.
void Vide(plat::UdpSocket& s, int ms) {
    char recu[512];
    while (s.ReceiveFrom(recu, sizeof recu, ms) > 0) {
    }
}

// A 100 MB upload, answered 226, is appended to its minute on a 400 MB
// volume with 150 MB free; its conversion into the minute, which needs the
// upload again beside it and the writers' reserve, is refused for room.
// Two minutes later a RELOAD, whose start refuses it again. Then room comes
// back, with no start: the writer makes the minute within two minutes,
// whole, once, no .mjq left. A camera's TCP alarm sent while the minute is
// being made reaches the alarm port as it does at rest: the main loop,
// which takes the alarm, makes no minute.
TEST(DepotFtpProgramme, AMinuteRefusedForRoomIsMadeOnceRoomIsBackWithoutAStartAndAlarmsDoNotWaitForIt) {
    const Delai delai(430000);
    DepotFtp depot;
    const std::string& prog = depot.prog;
    Volumes volume({prog + "rec"}, "400m");
    ASSERT_TRUE(volume.ok) << "a mount namespace and tmpfs are needed";
    // Made in the recorder's network namespace, which Demarre enters: a
    // socket belongs to the namespace it was made in.
    std::unique_ptr<plat::UdpSocket> port;
    std::unique_ptr<plat::Process> camera;
    Fin finCamera{camera};
    ASSERT_NO_FATAL_FAILURE(depot.Demarre(1, [&] {
        port = std::make_unique<plat::UdpSocket>();
        ASSERT_TRUE(port->Bind(0, "127.0.0.1"));
        ReglagesEnregistreur& r = depot.inst.fiches.Unique<ReglagesEnregistreur>();
        r.AdresseAlarmes("127.0.0.1");
        r.PortAlarmes(port->LocalPort());
        r.PortAlarmesExt(7001);
        r.NbCamerasEnregistreur(2);
        r.CamerasEnregistreur(1, 2);
        // Quai, an RTSP camera recorded all the time, whose alarm texts
        // count at every hour: its stream reads all along, and tells its
        // alarm as soon as the main loop has taken it.
        const int rtsp = testsupport::FreeTcpPort();
        ASSERT_GT(rtsp, 0);
        camera = plat::Process::Start("/usr/bin/python3", {testsupport::SourceFolder() + "/tools/rtsp_camera.py",
                                                           std::to_string(rtsp), "--address", "127.0.0.5", "--fps", "5"});
        ASSERT_TRUE(camera);
        ASSERT_TRUE(plat::AppendToFile(prog + "DEVICES/modeles.lst", "H264;h264.txt\n"));
        ASSERT_TRUE(plat::ReplaceFileAtomically(prog + "DEVICES/h264.txt", testsupport::ModeleH264Generique));
        FicheCamera& q = testsupport::AjouteCamera(depot.inst.fiches, 2, "Quai");
        q.Codec(2);
        q.IndexModele(1);
        q.NomHote("127.0.0.5");
        q.PortRtsp(rtsp);
        q.DossierCamera(prog + "rec2");
        for (const int grille : {GrilleEnregistrement, GrilleAlarmesTcp})
            std::fill(std::begin(q.PlanningsCamera(grille).Plages), std::end(q.PlanningsCamera(grille).Plages),
                      static_cast<uint8_t>(grille == GrilleEnregistrement ? 10 : 1));
    }));
    const std::string plein = prog + "rec/plein.bin";
    ASSERT_TRUE(Remplit(prog + "rec", plein, 150000000));
    ASSERT_TRUE(AttendSeconde(1, 30, delai.Au(70000)));
    const int64_t m = MinuteCourante();
    constexpr int64_t kTaille = 100000000;
    ASSERT_EQ(EnvoisCamera({"gros.jpg:" + std::to_string(kTaille)}), "226\n");
    const std::string depotM = CheminDeLaMinute(prog + "rec", m, "mjq");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return plat::FileSize(depotM) == kTaille; }, delai.Au(30000)))
        << Contenu(DossierDe(depotM));
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        return Journalises(prog, "Dépôt FTP non converti (place insuffisante)"_cp) >= 1;
    }, delai.Au(90000))) << "the close of the minute did not refuse its conversion for room";

    // Two minutes later, a RELOAD: the start refuses it too.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return MinuteCourante() >= m + 2; }, delai.Au(150000)));
    ASSERT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "RELOAD"));
    ASSERT_TRUE(depot.kamstor->WaitFor(30000));
    ASSERT_NO_FATAL_FAILURE(depot.Relance());
    EXPECT_EQ(plat::FileSize(depotM), kTaille);

    // Quai's TCP alarm at rest: each reaches the alarm port. (A stream
    // tells nothing in its first 5 s.)
    plat::UdpSocket& alarmes = *port;
    const std::string alext = "ALARME;ALEXT;2;OUI;";
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        AlarmeTcp("127.0.0.5");
        return Recoit(alarmes, alext, 1000);
    }, delai.Au(30000))) << "no alarm of Quai reached the alarm port";
    int64_t auRepos = 0;
    for (int i = 0; i < 5; ++i) {
        Vide(alarmes, 300);
        const int64_t t = plat::NowMs();
        ASSERT_TRUE(AlarmeTcp("127.0.0.5"));
        ASSERT_TRUE(Recoit(alarmes, alext, 10000));
        auRepos = std::max(auRepos, plat::NowMs() - t);
    }

    // Room again, and no start: an alarm sent as soon as the writer takes
    // the upload aside to make the minute.
    Vide(alarmes, 300);
    const int64_t retour = plat::NowMs();
    ASSERT_TRUE(plat::DeleteNoFollow(plein));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ConversionEnCours(prog + "rec", m); }, delai.Au(150000)))
        << "the minute was never made after room came back:\n"
        << Contenu(DossierDe(depotM));
    // What came meanwhile (the alarm's end, say) is not this alarm.
    char ancien[512];
    int anciens = 0;
    while (alarmes.ReceiveNow(ancien, sizeof ancien) > 0) ++anciens;
    const int64_t envoi = plat::NowMs();
    ASSERT_TRUE(AlarmeTcp("127.0.0.5"));
    ASSERT_TRUE(Recoit(alarmes, alext, 30000));
    const int64_t pendant = plat::NowMs() - envoi;
    const bool avantLaFin = ConversionEnCours(prog + "rec", m);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return MinuteDesEnvoisEst(prog + "rec", m, {{kTaille, true}}); },
                                       delai.Au(120000)))
        << Contenu(DossierDe(depotM));
    const int64_t fait = plat::NowMs() - retour;
    std::cout << "minute made " << fait << " ms after room came back; a TCP alarm reached the alarm port in "
              << pendant << " ms while it was made" << (avantLaFin ? " (before it was done)" : "") << ", in "
              << auRepos << " ms at most at rest (" << anciens << " datagrams before it)\n";
    EXPECT_LE(fait, 120000);
    // The alarm did not wait for the minute: it came while the minute was
    // still being made, or (a minute made faster than an alarm goes) as
    // fast as at rest.
    EXPECT_TRUE(avantLaFin || pendant <= std::max<int64_t>(2 * auRepos, 100))
        << "the alarm waited " << pendant << " ms, " << auRepos << " ms at most at rest";
    EXPECT_TRUE(MinutesTiennentLesEnvois(prog + "rec", m, MinuteCourante(), {{kTaille, true}}));
    EXPECT_TRUE(plat::FolderEntries(prog + "FTP").empty()) << Contenu(prog + "FTP");
    depot.Arrete();
}

// One volume of 150 MB of its own that holds both the drop folder and the
// camera's recording folder (bound to the program folder's FTP and rec):
// each append or conversion there needs the upload twice beside it.
struct VolumeCommun {
    explicit VolumeCommun(const std::string& prog) : racine(prog + "volume") {
        ok = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
             plat::MakeTree(racine) && mount("tmpfs", racine.c_str(), "tmpfs", 0, "size=150m") == 0;
        for (const char* d : {"FTP", "rec"}) {
            const std::string dedans = racine + "/" + d, dehors = prog + d;
            ok = ok && plat::MakeTree(dedans) && plat::MakeTree(dehors) &&
                 mount(dedans.c_str(), dehors.c_str(), nullptr, MS_BIND, nullptr) == 0;
            if (ok) liens.push_back(dehors);
        }
    }
    ~VolumeCommun() {
        for (const std::string& l : liens) umount2(l.c_str(), MNT_DETACH);
        umount2(racine.c_str(), MNT_DETACH);
    }
    VolumeCommun(const VolumeCommun&) = delete;
    VolumeCommun& operator=(const VolumeCommun&) = delete;
    std::string racine;
    std::vector<std::string> liens;
    bool ok = false;
};

// On that volume, a 50 MB upload answered 226 (the server keeps its own
// 50 MB free) leaves 54 MB: less than the upload and the writers' reserve
// there (a twentieth of the volume), so it is kept, journalled once with
// the reserve and the room free. With 70 MB free it lands whole, once, in
// the minute its session ended (a 50 MB reserve would have kept it for
// good: it needs the upload and the reserve free at each step).
TEST(DepotFtpProgramme, OnASmallVolumeHoldingTheDropFolderAKeptUploadLandsOnceItFits) {
    const Delai delai;
    DepotFtp depot;
    const std::string& prog = depot.prog;
    VolumeCommun volume(prog);
    ASSERT_TRUE(volume.ok) << "a mount namespace, tmpfs and bind mounts are needed";
    ASSERT_NO_FATAL_FAILURE(depot.Demarre());
    constexpr int64_t kTaille = 50000000;
    const std::string plein = prog + "rec/plein.bin", place = prog + "rec/place.bin";
    ASSERT_TRUE(Remplit(prog + "rec", plein, 120000000));
    ASSERT_TRUE(Remplit(prog + "rec", place, 104000000));
    ASSERT_TRUE(AttendSeconde(0, 40, delai.Au(70000)));
    const int64_t m = MinuteCourante();
    ASSERT_EQ(EnvoisCamera({"gros.jpg:" + std::to_string(kTaille)}), "226\n");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Journalises(prog, "Envoi FTP gardé, place insuffisante"_cp) == 1; },
                                       delai.Au(30000)));
    std::string detail;
    for (const auto& e : testsupport::Enregistrements(prog + "DONNEES"))
        if (e.size() > 6 && e[3] == "Envoi FTP gardé, place insuffisante"_cp) detail = e[6];
    const int64_t reserve = plat::VolumeSize(prog + "rec") / 20;
    EXPECT_EQ(detail.rfind("50000000 octets ; libre ", 0), 0u) << detail;
    EXPECT_NE(detail.find(" ; réserve "_cp + std::to_string(reserve) + " : "), std::string::npos) << detail;

    // 70 MB free: it lands.
    ASSERT_TRUE(plat::DeleteNoFollow(place));
    const int64_t retour = plat::NowMs();
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        return plat::FolderEntries(prog + "FTP").empty() && MinuteDesEnvoisEst(prog + "rec", m, {{kTaille, true}});
    }, delai.Au(150000))) << Contenu(prog + "FTP") << Contenu(DossierDe(CheminDeLaMinute(prog + "rec", m, "mjp")));
    std::cout << "landed " << plat::NowMs() - retour << " ms after 70 MB were free\n";
    EXPECT_TRUE(MinutesTiennentLesEnvois(prog + "rec", m, MinuteCourante(), {{kTaille, true}}));
    EXPECT_EQ(Journalises(prog, "Envoi FTP gardé, place insuffisante"_cp), 1);
    depot.Arrete();
}

} // namespace
