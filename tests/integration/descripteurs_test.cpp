// The recorder program under a flood of silent connections on its OMC
// monitoring port, run with 1,024 descriptors, soft and hard, as a system
// gives a service: a stranger (tests/support/flot_tcp.py) holds thousands of
// connections from twenty addresses and opens again each one the recorder
// closes. Through a minute change the recorder goes on recording its RTSP
// camera whole, takes an FTP camera's upload into its minute, answers its
// web page, its client port and the monitoring system its records name,
// and journals the refusals at most once a minute per host.
#include "AideEnregistreur.h"
#include "AideIntegration.h"
#include "ConstructeurFiches.h"
#include "EspaceReseau.h"
#include "StationTest.h"
#include "TestPaths.h"
#include "U_ArborescenceEnregistrement.h"
#include "U_Fiches.h"
#include "U_MessagesOmc.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kPortOmc = 9002;
constexpr int kPortClients = 6000;
constexpr int kPortWeb = 8080;
constexpr int kConnexionsFlot = 6000;
constexpr int kAdressesFlot = 20; // 127.0.0.10 to 127.0.0.29

// The entries of a process's folder of /proc: "fd" its descriptors, "task"
// its threads; -1 once it is gone.
int EntreesProc(pid_t pid, const char* dossier) {
    std::error_code ec;
    std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/" + dossier, ec);
    if (ec) return -1;
    int n = 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return -1;
        ++n;
    }
    return n;
}

// The file of an extension under a folder written last ("" when none): the
// camera's open minute.
std::string DerniereMinute(const std::string& dossier, const std::string& extension) {
    std::string r;
    std::filesystem::file_time_type t{};
    std::error_code ec;
    for (const std::string& m : FichiersSous(dossier, extension)) {
        const auto w = std::filesystem::last_write_time(m, ec);
        if (!ec && (r.empty() || w > t)) r = m, t = w;
    }
    return r;
}

} // namespace

TEST(FlotConnexions, AFloodOnTheMonitoringPortCostsNoMinuteNoUploadNoPageAndNoStation) {
    for (const char* p : {"curl", "ffmpeg", "ffprobe", "prlimit"})
        ASSERT_TRUE(testsupport::OnPath(p)) << p << " is needed";
    ASSERT_TRUE(plat::FileExists("/usr/bin/python3"));
    ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
    NettoyageEnregistreur nettoyage;
    testsupport::InstallationTest inst;
    const std::string prog = inst.Programme();
    const int portCamera = testsupport::FreeTcpPort();
    ASSERT_GT(portCamera, 0);

    // The RTSP camera recorded all week into rec, and the JPEG camera at
    // 127.0.0.4 that only pushes its pictures to the FTP drop box, without
    // a schedule: its uploads are its recording, in depot.
    ASSERT_TRUE(plat::MakeTree(prog + "DEVICES"));
    ASSERT_TRUE(plat::ReplaceFileAtomically(prog + "DEVICES/generique.txt", testsupport::ModeleH264Generique));
    ASSERT_TRUE(plat::ReplaceFileAtomically(prog + "DEVICES/photo.txt", "#MJPEG:CGI\n#CGI_MJPEG:/video.mjpg\n"));
    ASSERT_NO_FATAL_FAILURE(InstalleEnregistreur(inst, portCamera, "", "Generique;generique.txt\nPhoto;photo.txt\n"));
    ReglagesEnregistreur& r = inst.fiches.Unique<ReglagesEnregistreur>();
    r.NbCamerasEnregistreur(2);
    r.CamerasEnregistreur(1, 2);
    r.PortClients(kPortClients);
    r.PortWeb(kPortWeb);
    r.PortOmc(kPortOmc);
    // Without a users file the web page is open to all, served whole.
    r.AccesLibre(1);
    ASSERT_TRUE(plat::ReplaceFileAtomically(inst.Web() + "/index.html", "<html><body>Kamstor</body></html>\n"));
    FicheCamera& porte = testsupport::AjouteCamera(inst.fiches, 2, "Porte");
    porte.Codec(1);
    porte.IndexModele(1);
    porte.NomHote("127.0.0.4");
    porte.Utilisateur("cam");
    porte.MotDePasse("pw");
    porte.DossierCamera(prog + "depot");
    // The monitoring system of the tills, named by its OMC record: it must
    // get in however many places the stranger holds.
    FicheCaisse& moniteur = inst.fiches.Ajoute<FicheCaisse>();
    moniteur.NumeroCaisse(4);
    moniteur.TypeCaisse(1);
    moniteur.AdresseCaisse("127.0.0.50");
    inst.EcritFiches();

    testsupport::TempDir travail;
    const std::string photo = travail / "photo.jpg";
    const std::string image = PhotoMire(photo);
    ASSERT_FALSE(image.empty());
    std::string sortie;

    auto camera = plat::Process::Start("/usr/bin/python3", {testsupport::SourceFolder() + "/tools/rtsp_camera.py",
                                                            std::to_string(portCamera), "--fps", "10"});
    ASSERT_TRUE(camera);
    Fin finCamera{camera};
    // The system's common limit, which the recorder cannot raise.
    auto kamstor =
        plat::Process::Start(plat::FindOnPath("prlimit"), {"--nofile=1024:1024", "--", prog + "Kamstor"}, prog);
    ASSERT_TRUE(kamstor);
    Fin finKamstor{kamstor};
    const pid_t pid = kamstor->Pid();

    const bool pret = testsupport::WaitUntil([&] {
        if (!kamstor->Running()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto p = testsupport::PortsEcoutes();
        for (int port : {21, kPortOmc, kPortClients, kPortWeb})
            if (std::find(p.begin(), p.end(), "tcp " + std::to_string(port)) == p.end()) return false;
        return !FichiersSous(prog + "rec", ".264").empty() && !FichiersSous(prog + "depot", ".mjp").empty();
    }, 60000);
    ASSERT_TRUE(kamstor->Running()) << "the recorder ended by itself";
    ASSERT_TRUE(pret) << "the recorder did not listen on its ports with its cameras' minutes open";
    EXPECT_EQ(testsupport::LimiteFichiersOuverts(pid), "1024 1024");

    const int descripteursAvant = EntreesProc(pid, "fd");
    const int tachesAvant = EntreesProc(pid, "task");
    int descripteursPic = descripteursAvant, tachesPic = tachesAvant;
    const auto mesure = [&] {
        descripteursPic = std::max(descripteursPic, EntreesProc(pid, "fd"));
        tachesPic = std::max(tachesPic, EntreesProc(pid, "task"));
    };
    const auto attend = [&](int ms) {
        for (int k = 0; k < ms / 100; ++k) {
            mesure();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    };

    // The flood, from the recorder's open minute on: the pictures the camera
    // sends in the rest of that minute are all recorded.
    const std::time_t avantFlot = std::time(nullptr);
    const std::string ouverte = DerniereMinute(prog + "rec", ".264");
    const std::string compte = travail / "flot.txt";
    auto flot = plat::Process::Start("/usr/bin/python3",
                                     {testsupport::SourceFolder() + "/tests/support/flot_tcp.py",
                                      std::to_string(kPortOmc), "--connexions", std::to_string(kConnexionsFlot),
                                      "--adresses", std::to_string(kAdressesFlot), "--compte", compte});
    ASSERT_TRUE(flot);
    Fin finFlot{flot};
    const std::time_t debutFlot = std::time(nullptr);
    const int secondesFlotesDansOuverte =
        avantFlot / 60 == debutFlot / 60 ? static_cast<int>((debutFlot / 60 + 1) * 60 - debutFlot) : 0;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return FiguresFlot(compte)[0] > 0 || !flot->Running(); }, 30000))
        << "the flood never held a connection";
    ASSERT_TRUE(flot->Running()) << "the flood ended by itself";
    // Unchecked, the descriptors go within seconds.
    attend(5000);

    const auto repond = [&](const char* quand) {
        SCOPED_TRACE(quand);
        std::string page;
        testsupport::RunCommand(
            "curl -sS -o /dev/null -D - --max-time 5 http://127.0.0.1:" + std::to_string(kPortWeb) + "/", &page);
        EXPECT_EQ(page.substr(0, 12), "HTTP/1.1 200") << "the web page did not answer: " << page;
        EXPECT_EQ(testsupport::StationTest::Demande(kPortClients, "VERSION?"), "  ")
            << "the client port did not answer";
        const std::string version = MessageOmc("\x1FRV\x1F" "1\x1F\x1F" "1");
        testsupport::StationTest moniteurOmc(kPortOmc, "127.0.0.50");
        EXPECT_TRUE(moniteurOmc.Envoie(MessageOmc("\x1FV")));
        EXPECT_EQ(moniteurOmc.Lit(version.size(), 5000), version) << "the named monitoring system was kept out";
        mesure();
    };
    repond("flood under way");

    // The FTP camera's upload: the drop box takes it and the session's end
    // appends it to the minute's upload.
    const int envoi = testsupport::RunCommand("curl -sS --max-time 20 --interface 127.0.0.4 -T '" + photo +
                                                  "' ftp://127.0.0.1/ -u cam:pw",
                                              &sortie);
    EXPECT_EQ(envoi, 0) << "the FTP camera's upload failed: " << sortie;
    if (envoi == 0)
        EXPECT_TRUE(testsupport::WaitUntil([&] {
            mesure();
            return plat::FolderEntries(prog + "FTP").empty();
        }, 30000)) << "the upload stayed in the drop folder";

    // The minute change, flood going on: the minute open when it began is
    // closed with its index, and the upload becomes its camera's minute.
    const std::time_t limite = (debutFlot / 60 + 1) * 60 + 45;
    const bool fermee = testsupport::WaitUntil([&] {
        attend(200);
        EnteteMinute e;
        return !kamstor->Running() ||
               (DerniereMinute(prog + "rec", ".264") != ouverte && LitEnteteMinute(ouverte.c_str(), e) &&
                e.NbImages > 0 && plat::FileExists(ouverte.substr(0, ouverte.size() - 3) + "ndx"));
    }, static_cast<int>(std::max<std::time_t>(limite - std::time(nullptr), 1) * 1000));
    EXPECT_TRUE(fermee) << "the minute open when the flood began was not closed: " << ouverte;
    std::string minuteDepot;
    if (envoi == 0)
        EXPECT_TRUE(testsupport::WaitUntil([&] {
            attend(200);
            if (!kamstor->Running()) return true;
            return !(minuteDepot = MinuteDesEnvois(prog + "depot")).empty();
        }, 150000)) << "the upload never became its camera's minute";
    const bool enVie = kamstor->Running();
    if (enVie) repond("past the minute change");
    // Every minute of the RTSP camera closed so far; the last one is open.
    std::vector<std::string> closes = FichiersSous(prog + "rec", ".264");
    closes.erase(std::remove(closes.begin(), closes.end(), DerniereMinute(prog + "rec", ".264")), closes.end());
    const int descripteursFin = EntreesProc(pid, "fd"), tachesFin = EntreesProc(pid, "task");

    flot->Terminate();
    EXPECT_TRUE(flot->WaitFor(10000));
    const auto f = FiguresFlot(compte);
    std::cout << "recorder before the flood: " << descripteursAvant << " descriptors, " << tachesAvant
              << " threads; during it at most " << descripteursPic << " descriptors, " << tachesPic
              << " threads; at its end " << descripteursFin << " descriptors, " << tachesFin << " threads\n"
              << "flood: " << f[1] << " connections held at most, " << f[2] << " connects, " << f[3]
              << " closed and " << f[4] << " reset by the recorder's side\n";
    RecordProperty("descripteurs_avant", std::to_string(descripteursAvant));
    RecordProperty("descripteurs_pic", std::to_string(descripteursPic));
    RecordProperty("taches_avant", std::to_string(tachesAvant));
    RecordProperty("taches_pic", std::to_string(tachesPic));
    RecordProperty("flot_tenues_max", std::to_string(f[1]));
    ASSERT_TRUE(enVie) << "the recorder ended under the flood, exit code " << kamstor->ExitCode();

    ASSERT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "STOP"));
    EXPECT_TRUE(kamstor->WaitFor(30000));
    EXPECT_EQ(kamstor->ExitCode(), 0);

    // The RTSP camera's closed minutes are whole: each decodes, its header
    // counts its pictures, its index is beside it; the minute the flood ran
    // through holds every picture the camera sent in that time.
    EXPECT_NE(std::find(closes.begin(), closes.end(), ouverte), closes.end()) << ouverte;
    for (const Minute& m : Minutes(prog + "rec")) {
        if (std::find(closes.begin(), closes.end(), m.chemin) == closes.end()) continue;
        SCOPED_TRACE(m.chemin);
        EXPECT_GT(m.entete.NbImages, 0u);
        EXPECT_EQ(m.erreurs, "");
        EXPECT_EQ(static_cast<uint32_t>(m.imagesAvantCle + m.imagesLues), m.entete.NbImages);
        EXPECT_TRUE(plat::FileExists(m.chemin.substr(0, m.chemin.size() - 3) + "ndx"));
        if (m.chemin == ouverte)
            EXPECT_GE(static_cast<int>(m.entete.NbImages), secondesFlotesDansOuverte * 10 - 30)
                << "pictures were lost in the " << secondesFlotesDansOuverte << " s of flood of the minute";
    }
    // The upload is its camera's minute, the picture whole behind the
    // header, and nothing waits in an upload file.
    if (!minuteDepot.empty()) {
        EXPECT_TRUE(plat::ReadWholeFile(minuteDepot).value_or("").substr(TailleEnteteMinute) == image);
        EXPECT_TRUE(FichiersSous(prog + "depot", ".mjq").empty());
    }

    // No data lost; the stranger's hosts journalled at most once a minute
    // each, every one of them.
    std::set<std::string> hotesFlot;
    for (int k = 0; k < kAdressesFlot; ++k) hotesFlot.insert("127.0.0." + std::to_string(10 + k));
    std::map<std::string, int> parHoteEtMinute;
    std::set<std::string> refuses;
    for (const auto& e : testsupport::Enregistrements(prog + "DONNEES")) {
        EXPECT_NE(e[1], "Perte de données"_cp) << (e.size() > 6 ? e[5] + " " + e[6] : "");
        if (e[1] != "Connexion refusée"_cp) continue;
        ASSERT_GT(e.size(), 6u);
        EXPECT_EQ(e[2], "E");
        // The port, and the host holding the most places: the stranger's.
        EXPECT_EQ(e[3].rfind("Port " + std::to_string(kPortOmc) + " ; 127.0.0.", 0), 0u) << e[3];
        EXPECT_TRUE(hotesFlot.count(e[6])) << e[6];
        EXPECT_EQ(++parHoteEtMinute[e[6] + " " + e[0].substr(0, 16)], 1) << e[6] << " twice at " << e[0];
        refuses.insert(e[6]);
    }
    EXPECT_EQ(refuses, hotesFlot) << "the hosts whose refusals were journalled";
}
