// The recorder program's FTP drop box on port 21: a camera that only pushes
// pictures uploads three JPEGs with curl, by three roads to a data
// connection; they become the minute's .mjq, and the writer's close at the
// minute change turns it into a minute of JPEG pictures that ffprobe decodes.
#include "AideDepotFtp.h"
#include "AideEnregistreur.h"
#include "AideIntegration.h"
#include "ConstructeurFiches.h"
#include "EspaceReseau.h"
#include "TestPaths.h"
#include "U_ArborescenceEnregistrement.h"
#include "U_Fiches.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(DepotFtpProgramme, CameraUploadsBecomeItsMinuteWhichTheWriterClosesIntoDecodablePictures) {
    for (const char* p : {"curl", "ffmpeg", "ffprobe"}) ASSERT_TRUE(testsupport::OnPath(p)) << p << " is needed";
    DepotFtp depot;
    ASSERT_NO_FATAL_FAILURE(depot.Demarre());
    const std::string& prog = depot.prog;

    testsupport::TempDir envois;
    std::string sortie;
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=1 -frames:v 3 '" +
                                          (envois / "p%d.jpg") + "' 2>&1",
                                      &sortie),
              0)
        << sortie;
    std::string photos;
    for (int i = 1; i <= 3; ++i) photos += plat::ReadWholeFile(envois / ("p" + std::to_string(i) + ".jpg")).value_or("");

    for (const std::string road : {"", "--disable-epsv ", "--ftp-port 127.0.0.4 "}) {
        const int n = road.empty() ? 1 : road[2] == 'd' ? 2 : 3;
        const std::string commande = "curl -sS " + road + "--interface 127.0.0.4 -T '" +
                                     (envois / ("p" + std::to_string(n) + ".jpg")) +
                                     "' ftp://127.0.0.1/ -u cam:pw 2>&1";
        ASSERT_EQ(testsupport::RunCommand(commande, &sortie), 0) << commande << "\n" << sortie;
        // Each session is appended when it ends, before the next one opens.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return plat::FolderEntries(prog + "FTP").empty(); }, 30000));
    }
    // Back to back in one minute's upload file, in the hour folder the
    // drop box made; the drop folder stays, empty. At the minute's close
    // the writer turns it into the minute (should the minute turn between
    // two uploads, the pictures are in two minutes). The close waited for
    // is the minute change: the stop's is bounded in time and may leave a
    // minute to the repair of the next start on a starved machine.
    EXPECT_TRUE(plat::FolderExists(prog + "FTP"));
    std::string tout;
    std::vector<std::string> minutes;
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        tout.clear();
        minutes.clear();
        for (const std::string& m : FichiersSous(prog + "rec", ".mjp")) {
            EnteteMinute e;
            if (!LitEnteteMinute(m.c_str(), e) || e.NbImages == 0) continue;
            minutes.push_back(m);
            tout += plat::ReadWholeFile(m).value_or("").substr(TailleEnteteMinute);
        }
        return FichiersSous(prog + "rec", ".mjq").empty() && tout.size() >= photos.size();
    }, 150000));
    EXPECT_TRUE(tout == photos);
    uint32_t images = 0, duree = 0;
    for (const std::string& d : minutes) {
        EnteteMinute e;
        ASSERT_TRUE(LitEnteteMinute(d.c_str(), e)) << d;
        images += e.NbImages;
        duree += e.DureeMs;
        // Every picture decodes, without a word on standard error.
        ASSERT_EQ(testsupport::RunCommand("tail -c +9 '" + d +
                                              "' | ffprobe -v error -f mjpeg -count_frames -select_streams v:0 "
                                              "-show_entries stream=nb_read_frames -of csv=p=0 -",
                                          &sortie),
                  0);
        EXPECT_EQ(sortie, std::to_string(e.NbImages) + "\n") << d;
    }
    EXPECT_EQ(images, 3u);
    EXPECT_EQ(duree, 3000u);

    depot.Arrete();
    std::vector<std::string> serveur;
    for (const auto& e : testsupport::Enregistrements(prog + "DONNEES"))
        if (e[1] == "Serveur FTP" && e.size() > 6) serveur.push_back(e[6]);
    EXPECT_EQ(serveur, std::vector<std::string>{"DEMARRAGE DU SERVEUR"});
}

int64_t OctetsDesEnvois(const std::string& racine) {
    int64_t n = 0;
    for (const std::string& q : FichiersSous(racine, ".mjq")) n += plat::FileSize(q);
    for (const std::string& m : FichiersSous(racine, ".mjp")) {
        EnteteMinute e;
        if (LitEnteteMinute(m.c_str(), e) && e.NbImages > 0) n += plat::FileSize(m) - TailleEnteteMinute;
    }
    return n;
}

// The recorder's peak resident memory in kB (VmHWM), -1 when unknown.
int64_t PicMemoireKo(pid_t pid) {
    const std::string etat = plat::ReadWholeFile("/proc/" + std::to_string(pid) + "/status").value_or("");
    const size_t i = etat.find("VmHWM:");
    return i == std::string::npos ? -1 : std::stoll(etat.substr(i + 6));
}

// A picture, then a 600 MB upload the server stops at its limit with 552:
// the part it took is removed at once, so only the picture reaches the
// camera's minute.
TEST(DepotFtpProgramme, AnUploadRefusedAtTheLimitLeavesNothingAndNoMinuteGrowsByIt) {
    DepotFtp depot;
    ASSERT_NO_FATAL_FAILURE(depot.Demarre());
    const std::string& prog = depot.prog;
    testsupport::TempDir envois;
    std::string photo = "\xFF\xD8";
    for (int i = 0; i < 5000; ++i) photo += static_cast<char>(i % 200);
    photo += "\xFF\xD9";
    ASSERT_TRUE(plat::ReplaceFileAtomically(envois / "p.jpg", photo));

    EXPECT_EQ(EnvoisCamera({"p.jpg=" + (envois / "p.jpg"), "big.jpg:600000000"}), "226 552\n");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return plat::FolderEntries(prog + "FTP").empty(); }, 60000))
        << "the session's files stayed in the drop folder";
    EXPECT_TRUE(plat::FolderExists(prog + "FTP"));
    // Whether the minute has turned yet or not, the upload and the minute
    // it becomes hold the picture alone.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return OctetsDesEnvois(prog + "rec") == int64_t(photo.size()); }, 20000))
        << OctetsDesEnvois(prog + "rec") << " bytes of uploads";
    if (OctetsDesEnvois(prog + "rec") == int64_t(photo.size())) EXPECT_TRUE(OctetsDesEnvoisLus(prog + "rec") == photo);
    depot.Arrete();
}

// Two uploads of 200 MB in one minute, accepted: the minute they become
// holds them whole behind its header, and making it takes the recorder no
// more memory than a small part of them.
TEST(DepotFtpProgramme, AMinuteOfLargeUploadsIsMadeInBoundedMemory) {
    DepotFtp depot;
    ASSERT_NO_FATAL_FAILURE(depot.Demarre());
    const std::string& prog = depot.prog;
    const int64_t avant = PicMemoireKo(depot.kamstor->Pid());
    ASSERT_GT(avant, 0);
    constexpr int64_t kTaille = 200000000;

    EXPECT_EQ(EnvoisCamera({"a.jpg:" + std::to_string(kTaille), "b.jpg:" + std::to_string(kTaille)}), "226 226\n");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return plat::FolderEntries(prog + "FTP").empty(); }, 60000));
    // The session's end made one upload of the minute; its close makes it
    // the minute.
    std::string minute;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !(minute = MinuteDesEnvois(prog + "rec")).empty(); }, 150000))
        << "no minute made of the uploads";
    EnteteMinute e;
    ASSERT_TRUE(LitEnteteMinute(minute.c_str(), e));
    EXPECT_EQ(e.NbImages, 2u);
    EXPECT_EQ(e.DureeMs, 2000u);
    EXPECT_EQ(plat::FileSize(minute), TailleEnteteMinute + 2 * kTaille);
    // The second upload begins where the first ends.
    plat::InputFile lu;
    ASSERT_TRUE(lu.Open(minute));
    char debut[4] = {};
    ASSERT_TRUE(lu.Seek(TailleEnteteMinute + kTaille));
    ASSERT_EQ(lu.Read(debut, sizeof debut), 4);
    EXPECT_EQ(std::string(debut, 4), std::string("\xFF\xD8\x00\x01", 4));

    const int64_t apres = PicMemoireKo(depot.kamstor->Pid());
    RecordProperty("VmHWM_avant_ko", std::to_string(avant));
    RecordProperty("VmHWM_apres_ko", std::to_string(apres));
    EXPECT_LT(apres - avant, 200 * 1024) << "peak went from " << avant << " kB to " << apres << " kB";
    depot.Arrete();
}

// A camera that calls every event picture "same.jpg" and opens a session
// an event, `tours` times: session B, logged in beforehand, stores the name
// again at once after session A's QUIT was answered, while A's end may be
// taking A's picture. Each picture is FF D8, its round and session, bytes
// that hold no FF, then FF D9. The next round begins once the drop folder
// (the third argument) holds no "same.jpg" any more: B's own end took it,
// so the next A cannot replace B's picture first. Prints the final reply
// codes, A's then B's, round by round.
const char* kMemeNom = R"PY(
import ftplib, io, os, sys, time
tours, taille, depot = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
bloc = bytes(i % 251 for i in range(taille))
def photo(tour, qui):
    return b'\xff\xd8' + ('%03d%s' % (tour, qui)).encode() + bloc + b'\xff\xd9'
def session():
    f = ftplib.FTP()
    f.connect('127.0.0.1', 21, timeout=120, source_address=('127.0.0.4', 0))
    f.login('cam', 'pw')
    f.voidcmd('TYPE I')
    return f
codes = []
for tour in range(tours):
    b = session()
    a = session()
    codes.append(a.storbinary('STOR same.jpg', io.BytesIO(photo(tour, 'A')))[:3])
    a.quit()
    codes.append(b.storbinary('STOR same.jpg', io.BytesIO(photo(tour, 'B')))[:3])
    b.quit()
    fin = time.monotonic() + 60
    while os.path.exists(os.path.join(depot, 'same.jpg')) and time.monotonic() < fin:
        time.sleep(0.01)
print(' '.join(codes))
)PY";

// Pictures of the minute uploads, cut at each start marker (their filler
// holds no FF): how many times each round's A and B picture is there
// whole, and how many are cut short.
struct PhotosVues {
    std::map<std::string, int> vues;
    int coupees = 0;
};
PhotosVues CompteLesPhotos(const std::string& lu, int taille) {
    PhotosVues r;
    for (size_t debut = lu.find("\xFF\xD8"); debut != std::string::npos;) {
        const size_t suivant = lu.find("\xFF\xD8", debut + 2);
        const std::string photo = lu.substr(debut, suivant == std::string::npos ? std::string::npos : suivant - debut);
        if (photo.size() != static_cast<size_t>(taille) + 8 || photo.substr(photo.size() - 2) != "\xFF\xD9")
            ++r.coupees;
        else
            ++r.vues[photo.substr(2, 4)];
        debut = suivant;
    }
    return r;
}

// A camera that calls every picture "same.jpg" stores it, quits, and its
// next session stores the name again as soon as the QUIT is answered, 20
// times; with `conversion`, all of it while the writer makes a 200 MB upload
// into the minute before, holding the drop box, so that the ends wait for
// it. A session's files are taken before its QUIT is answered: every
// picture answered 226, the first of each round and the second, is recorded
// once and whole.
void ReprendLeMemeNom(bool conversion) {
    const Delai delai;
    DepotFtp depot;
    ASSERT_NO_FATAL_FAILURE(depot.Demarre());
    const std::string& prog = depot.prog;
    constexpr int kTours = 20, kTaille = 200000;
    constexpr int64_t kGros = 200000000;
    int64_t m = -1;
    if (conversion) {
        ASSERT_TRUE(testsupport::WaitUntil([] { return plat::GetClock().Now().second <= 30; }, delai.Au(70000)));
        m = MinuteCourante();
        ASSERT_EQ(EnvoisDe("127.0.0.4", {"gros.jpg:" + std::to_string(kGros)}), "226\n");
        ASSERT_TRUE(testsupport::WaitUntil([&] { return plat::FolderEntries(prog + "FTP").empty(); }, delai.Au(60000)));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return ConversionEnCours(prog + "rec", m); }, delai.Au(90000)))
            << "the conversion of the large upload was never seen";
    }
    std::string sortie;
    testsupport::RunCommand("/usr/bin/python3 -c \"$(cat <<'EOF'\n" + std::string(kMemeNom) + "EOF\n)\" " +
                                std::to_string(kTours) + " " + std::to_string(kTaille) + " '" + prog + "FTP' 2>&1",
                            &sortie);
    std::string tous226;
    for (int i = 0; i < 2 * kTours; ++i) tous226 += i ? " 226" : "226";
    ASSERT_EQ(sortie, tous226 + "\n");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return plat::FolderEntries(prog + "FTP").empty(); }, delai.Au(60000)))
        << "uploads stayed in the drop folder";
    if (conversion) {
        EXPECT_TRUE(testsupport::WaitUntil([&] { return MinuteDesEnvoisEst(prog + "rec", m, {{kGros, true}}); },
                                           delai.Au(60000)));
        // Out of the way of the count below.
        plat::DeleteNoFollow(CheminDeLaMinute(prog + "rec", m, "mjp"));
    }

    // Stopped, so that no minute is being made of the uploads as they are
    // read.
    depot.Arrete();
    const PhotosVues p = CompteLesPhotos(OctetsDesEnvoisLus(prog + "rec"), kTaille);
    EXPECT_EQ(p.coupees, 0) << "pictures cut short in the minute";
    int perdues = 0, deux = 0;
    for (int tour = 0; tour < kTours; ++tour)
        for (const char qui : {'A', 'B'}) {
            char cle[8];
            std::snprintf(cle, sizeof cle, "%03d%c", tour, qui);
            const auto v = p.vues.find(cle);
            const int n = v == p.vues.end() ? 0 : v->second;
            perdues += n == 0;
            deux += n > 1;
        }
    std::cout << 2 * kTours << " uploads answered 226" << (conversion ? " during a conversion" : "") << ": "
              << 2 * kTours - perdues << " recorded whole, " << deux << " twice\n";
    EXPECT_EQ(perdues, 0) << "uploads answered 226 are in no minute";
    EXPECT_EQ(deux, 0) << "pictures recorded twice";
}

TEST(DepotFtpProgramme, ACameraThatReusesItsFileNameLosesNoUploadAnswered226) { ReprendLeMemeNom(false); }

TEST(DepotFtpProgramme, ACameraThatReusesItsFileNameDuringALongConversionLosesNoUploadAnswered226) {
    ReprendLeMemeNom(true);
}

// Strangers from twenty addresses (tests/support/flot_tcp.py, 2,000 silent
// connections opened again as soon as they are closed) hold every session
// they can get: the camera of the records still uploads, twice, half a
// minute apart, each upload answered 226 and in its minute, and each
// stranger's refusals are journalled, at most once a minute per host.
TEST(DepotFtpProgramme, UnderAFloodOfStrangersTheCamerasUploadsBecomeItsMinute) {
    for (const char* p : {"curl", "ffmpeg"}) ASSERT_TRUE(testsupport::OnPath(p)) << p << " is needed";
    DepotFtp depot;
    ASSERT_NO_FATAL_FAILURE(depot.Demarre());
    const std::string& prog = depot.prog;
    testsupport::TempDir travail;
    const std::string photo = travail / "photo.jpg";
    const std::string image = PhotoMire(photo);
    ASSERT_FALSE(image.empty());
    std::string sortie;

    constexpr int kAdresses = 20; // 127.0.0.10 to 127.0.0.29
    const std::string compte = travail / "flot.txt";
    auto flot = plat::Process::Start("/usr/bin/python3",
                                     {testsupport::SourceFolder() + "/tests/support/flot_tcp.py", "21", "--connexions",
                                      "2000", "--adresses", std::to_string(kAdresses), "--compte", compte});
    ASSERT_TRUE(flot);
    // Held: every place the strangers may have, and more than the system's
    // queue; refusals follow.
    const auto tenues = [&] { return FiguresFlot(compte)[0]; };
    ASSERT_TRUE(testsupport::WaitUntil([&] { return tenues() >= 300 || !flot->Running(); }, 30000))
        << "the flood never held its connections: " << plat::ReadWholeFile(compte).value_or("");
    std::this_thread::sleep_for(std::chrono::seconds(5));

    std::string envoye;
    for (int essai = 0; essai < 2; ++essai) {
        SCOPED_TRACE(essai);
        if (essai) std::this_thread::sleep_for(std::chrono::seconds(30));
        ASSERT_TRUE(flot->Running()) << "the flood ended by itself";
        const int64_t debut = plat::NowMs();
        const int envoi = testsupport::RunCommand("curl -sS -w '%{response_code}' --max-time 20 --interface "
                                                  "127.0.0.4 -T '" + photo + "' ftp://127.0.0.1/ -u cam:pw 2>&1",
                                                  &sortie);
        EXPECT_EQ(envoi, 0) << sortie;
        EXPECT_EQ(sortie, "226");
        std::cout << "upload " << essai + 1 << ": " << sortie << " after " << plat::NowMs() - debut
                  << " ms, the flood holding " << tenues() << " connections\n";
        if (envoi == 0) envoye += image;
        EXPECT_TRUE(testsupport::WaitUntil([&] { return plat::FolderEntries(prog + "FTP").empty(); }, 30000))
            << "the upload stayed in the drop folder";
    }
    ASSERT_FALSE(envoye.empty());
    // Each upload is in the minute its session ended in.
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        return FichiersSous(prog + "rec", ".mjq").empty() && OctetsDesEnvoisLus(prog + "rec") == envoye;
    }, 150000)) << "the uploads did not all become their minutes";
    flot->Terminate();
    EXPECT_TRUE(flot->WaitFor(10000));
    depot.Arrete();

    std::map<std::string, int> parHoteEtMinute;
    std::set<std::string> refuses;
    for (const auto& e : testsupport::Enregistrements(prog + "DONNEES")) {
        if (e[1] != "Connexion refusée"_cp) continue;
        ASSERT_GT(e.size(), 6u);
        EXPECT_EQ(e[3].substr(0, 10), "Port 21 ; ") << e[3];
        refuses.insert(e[6]);
        EXPECT_EQ(++parHoteEtMinute[e[6] + " " + e[0].substr(0, 16)], 1) << e[6] << " twice at " << e[0];
    }
    EXPECT_GE(refuses.size(), static_cast<size_t>(kAdresses / 2)) << "the flood's hosts were not journalled";
    for (const std::string& h : refuses) EXPECT_EQ(h.rfind("127.0.0.", 0), 0u) << h;
    EXPECT_EQ(refuses.count("127.0.0.4"), 0u) << "the camera was refused";
}

// Five strangers with 200 connections each, every one opened again as soon
// as the drop box closes it: thousands of refusals a second. Each host is
// journalled once in each minute in which it is refused, the minute after a
// minute change as much as the first.
TEST(DepotFtpProgramme, EachStrangerRefusedWithoutPauseIsJournalledInEveryMinute) {
    DepotFtp depot;
    ASSERT_NO_FATAL_FAILURE(depot.Demarre());
    const std::string& prog = depot.prog;
    testsupport::TempDir travail;
    constexpr int kAdresses = 5; // 127.0.0.10 to 127.0.0.14
    const std::string compte = travail / "flot.txt";
    const auto minuteCourante = [] { return plat::GetClock().EpochSeconds() / 60; };
    // "dd/mm/yyyy hh:mm", as a journal record's date begins.
    const auto texteMinute = [](int64_t minute) {
        const plat::LocalTime t = plat::ToLocal(minute * 60);
        return plat::Format("%02d/%02d/%04d %02d:%02d", t.day, t.month, t.year, t.hour, t.minute);
    };
    const int64_t debut = minuteCourante();
    auto flot = plat::Process::Start("/usr/bin/python3",
                                     {testsupport::SourceFolder() + "/tests/support/flot_tcp.py", "21", "--connexions",
                                      "1000", "--adresses", std::to_string(kAdresses), "--reprise", "0", "--compte",
                                      compte});
    ASSERT_TRUE(flot);
    // Past a minute change, and a few seconds into the new minute: that
    // minute's lines must come as the first minute's did.
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        return !flot->Running() || (minuteCourante() >= debut + 1 && plat::GetClock().Now().second >= 5);
    }, 140000));
    ASSERT_TRUE(flot->Running()) << "the flood ended by itself";
    const int64_t fin = minuteCourante();
    const long fermees = FiguresFlot(compte)[3];
    flot->Terminate();
    EXPECT_TRUE(flot->WaitFor(10000));
    depot.Arrete();
    std::cout << fermees << " connections closed by the drop box\n";
    // More closes than connections: connections opened again were refused too.
    EXPECT_GT(fermees, 1000) << "the flood was not refused again and again";

    std::map<std::string, std::set<std::string>> minutesParHote;
    for (const auto& e : testsupport::Enregistrements(prog + "DONNEES")) {
        if (e[1] != "Connexion refusée"_cp) continue;
        ASSERT_GT(e.size(), 6u);
        EXPECT_TRUE(minutesParHote[e[6]].insert(e[0].substr(0, 16)).second) << e[6] << " twice at " << e[0];
    }
    for (int k = 0; k < kAdresses; ++k) {
        const std::string hote = "127.0.0." + std::to_string(10 + k);
        for (int64_t m = debut + 1; m <= fin; ++m)
            EXPECT_EQ(minutesParHote[hote].count(texteMinute(m)), 1u) << hote << " not journalled at " << texteMinute(m);
    }
}

// Two cameras that only push pictures, recorded on no schedule: each
// uploads early in a minute and quits; at the second's QUIT reply the
// recorder gets RELOAD (the launcher would start it again within seconds),
// or SIGTERM, and starts again in the same minute; the first camera uploads
// once more in that minute. At the minute's close each camera's minute
// holds every upload answered 226, whole, once, in its order: the first
// upload holds no picture (bytes as they came), the others are pictures.
TEST(DepotFtpProgramme, AStopOrAReloadAndAStartInTheMinuteOfTheUploadsKeepThemAll) {
    const Delai delai;
    DepotFtp depot;
    ASSERT_NO_FATAL_FAILURE(depot.Demarre(2));
    const std::string& prog = depot.prog;
    int64_t precedente = 0;
    for (const std::string arret : {"RELOAD", "SIGTERM"}) {
        SCOPED_TRACE(arret);
        bool memeMinute = false;
        for (int essai = 0; essai < 3 && !memeMinute; ++essai) {
            // Early enough in a minute for the stop and the start to end
            // within it, and in a minute of its own (the minute of the
            // earlier try may be made before its close).
            ASSERT_TRUE(testsupport::WaitUntil([&] {
                const int s = plat::GetClock().Now().second;
                return s >= 1 && s <= 30 && MinuteCourante() != precedente;
            }, delai.Au(70000)));
            const int64_t minute = MinuteCourante();
            precedente = minute;
            EXPECT_EQ(EnvoisDe("127.0.0.4", {"a.bin~100000"}), "226\n");
            EXPECT_EQ(EnvoisDe("127.0.0.5", {"b.jpg:5000000"}), "226\n");
            if (arret == "RELOAD")
                ASSERT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "RELOAD"));
            else
                ASSERT_TRUE(depot.kamstor->Terminate());
            ASSERT_TRUE(depot.kamstor->WaitFor(30000));
            EXPECT_EQ(depot.kamstor->ExitCode(), 0);
            ASSERT_NO_FATAL_FAILURE(depot.Relance());
            // The writer opens the minute a second and a half after the start.
            if (MinuteCourante() != minute || plat::GetClock().Now().second > 55) continue;
            EXPECT_EQ(EnvoisDe("127.0.0.4", {"c.jpg:20000"}), "226\n");
            if (MinuteCourante() != minute) continue;
            memeMinute = true;
            EXPECT_TRUE(testsupport::WaitUntil([&] {
                return MinuteDesEnvoisEst(prog + "rec", minute, {{100000, false}, {20000, true}}) &&
                       MinuteDesEnvoisEst(prog + "rec2", minute, {{5000000, true}});
            }, delai.Au(100000))) << "the uploads answered 226 are not all in their minute, whole and once:\n"
                                  << Contenu(DossierDe(CheminDeLaMinute(prog + "rec", minute, "mjp")))
                                  << Contenu(DossierDe(CheminDeLaMinute(prog + "rec2", minute, "mjp")));
            EXPECT_TRUE(plat::FolderEntries(prog + "FTP").empty());
        }
        ASSERT_TRUE(memeMinute) << "the recorder never started again within the minute of the uploads";
    }
    depot.Arrete();
}

// The recorder killed (SIGKILL) while a session's end appends a 200 MB
// upload, then started again: the upload is in its minute, whole, once,
// behind those an earlier try put there; the start journals the append it
// finished.
TEST(DepotFtpProgramme, AKillDuringASessionsEndLosesNoUploadAnswered226) {
    const Delai delai;
    DepotFtp depot;
    ASSERT_NO_FATAL_FAILURE(depot.Demarre());
    const std::string& prog = depot.prog;
    const std::string ftp = prog + "FTP";
    constexpr int64_t kGros = 200000000;

    // During the append: the recorder is frozen (SIGSTOP) once the upload
    // file has grown past where the append began, and killed when the end
    // was still at it; otherwise it goes on and the next upload is tried.
    NoteDeFin note;
    bool coupe = false;
    for (int essai = 0; essai < 3 && !coupe; ++essai) {
        SCOPED_TRACE(essai);
        note = {};
        EnvoiEnFond envoi("127.0.0.4", {"gros" + std::to_string(essai) + ".jpg:" + std::to_string(kGros)});
        ASSERT_TRUE(testsupport::WaitUntil([&] {
            if (note.depot.empty()) note = NoteEnCours(ftp);
            return !note.depot.empty() && plat::FileSize(note.depot) > note.avant;
        }, delai.Au(120000))) << "no end was seen appending";
        ASSERT_EQ(kill(depot.kamstor->Pid(), SIGSTOP), 0);
        coupe = plat::FileExists(note.prise) && plat::FileSize(note.depot) < note.avant + kGros;
        if (coupe) {
            ASSERT_TRUE(depot.kamstor->Kill());
            ASSERT_TRUE(depot.kamstor->WaitFor(30000));
        } else {
            ASSERT_EQ(kill(depot.kamstor->Pid(), SIGCONT), 0);
            EXPECT_TRUE(testsupport::WaitUntil([&] { return plat::FolderEntries(ftp).empty(); }, delai.Au(60000)));
        }
        EXPECT_EQ(envoi.Sortie(), "226\n");
    }
    ASSERT_TRUE(coupe) << "the end always finished its append before the recorder was frozen";
    ASSERT_NO_FATAL_FAILURE(depot.Relance());
    std::string minute;
    ASSERT_TRUE(MinuteDe(note.depot, minute));
    // The upload cut by the kill ends the minute, whole, behind those an
    // earlier try put in it.
    const uint32_t avant = static_cast<uint32_t>(note.avant / kGros);
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        EnteteMinute e;
        return LitEnteteMinute(minute.c_str(), e) && e.NbImages == avant + 1 &&
               TientLesEnvois(minute, TailleEnteteMinute + note.avant, {{kGros, true}});
    }, delai.Au(60000))) << "the upload cut by the kill is not whole and once in its minute";
    EXPECT_EQ(Journalises(prog, "Envoi ajouté après un arrêt brutal"_cp), 1);
    EXPECT_TRUE(plat::FolderEntries(ftp).empty());

    depot.Arrete();
}

// The recorder killed (SIGKILL) while a session's end waits for the drop
// box, which the writer holds as it makes a 200 MB upload into its minute.
// The end took the session's file before its QUIT was answered: the start
// appends it, and the camera's next session, right after the start, stores
// the same name again without replacing it. Every upload is in a minute,
// whole, once; the start journals the one it appended.
TEST(DepotFtpProgramme, AKillWhileAnEndWaitsForTheDropBoxLosesNeitherItsUploadNorTheSameNameAfterIt) {
    const Delai delai;
    DepotFtp depot;
    ASSERT_NO_FATAL_FAILURE(depot.Demarre());
    const std::string& prog = depot.prog;
    const std::string ftp = prog + "FTP";
    constexpr int64_t kGros = 200000000;
    bool tenue = false;
    for (int essai = 0; essai < 2 && !tenue; ++essai) {
        SCOPED_TRACE(essai);
        // Early in a minute: the big upload's session ends before its close.
        ASSERT_TRUE(testsupport::WaitUntil([] { return plat::GetClock().Now().second <= 30; }, delai.Au(70000)));
        const int64_t m = MinuteCourante();
        ASSERT_EQ(EnvoisDe("127.0.0.4", {"gros.jpg:" + std::to_string(kGros)}), "226\n");
        ASSERT_TRUE(testsupport::WaitUntil([&] { return plat::FolderEntries(ftp).empty(); }, delai.Au(60000)));
        testsupport::TempDir signal;
        ASSERT_EQ(testsupport::RunCommand("mkfifo '" + (signal / "quitte") + "'"), 0);
        EnvoiEnFond seconde("127.0.0.4", {"petit.jpg:20000", "@" + (signal / "quitte")});
        const std::string mjp = CheminDeLaMinute(prog + "rec", m, "mjp");
        const auto conversion = [&] { return ConversionEnCours(prog + "rec", m); };
        ASSERT_TRUE(testsupport::WaitUntil([&] { return conversion() || MinuteDesEnvoisEst(prog + "rec", m, {{kGros, true}}); },
                                           delai.Au(100000)));
        ASSERT_EQ(testsupport::RunCommand("echo > '" + (signal / "quitte") + "'"), 0);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return seconde.Fini(); }, delai.Au(30000)));
        EXPECT_EQ(seconde.Sortie(), "226\n");
        // The QUIT was answered: the file is taken, whatever the end waits for.
        EXPECT_FALSE(plat::FileExists(ftp + "/petit.jpg")) << "the session's file was not taken before its 221";
        // Frozen while still converting: the second end waits for the drop box.
        ASSERT_EQ(kill(depot.kamstor->Pid(), SIGSTOP), 0);
        tenue = conversion() && !plat::FolderEntries(ftp).empty();
        if (!tenue) {
            ASSERT_EQ(kill(depot.kamstor->Pid(), SIGCONT), 0);
            EXPECT_TRUE(testsupport::WaitUntil([&] { return plat::FolderEntries(ftp).empty(); }, delai.Au(60000)));
            continue;
        }
        ASSERT_TRUE(depot.kamstor->Kill());
        ASSERT_TRUE(depot.kamstor->WaitFor(30000));
        ASSERT_NO_FATAL_FAILURE(depot.Relance());
        // The same name again, at once.
        EXPECT_EQ(EnvoisDe("127.0.0.4", {"petit.jpg:30000"}), "226\n");
        const int64_t n = MinuteCourante();
        EXPECT_TRUE(testsupport::WaitUntil([&] {
            return MinutesTiennentLesEnvois(prog + "rec", m, n, {{kGros, true}, {20000, true}, {30000, true}});
        }, delai.Au(150000))) << "the uploads are not all whole and once in their minutes:\n"
                              << Contenu(mjp.substr(0, mjp.find_last_of('/')));
        EXPECT_EQ(Journalises(prog, "Envoi FTP gardé ajouté à sa minute"_cp), 1);
    }
    EXPECT_TRUE(tenue) << "the kill never came while an end waited for the drop box";
    EXPECT_TRUE(plat::FolderEntries(ftp).empty());
    depot.Arrete();
}
// A start in the last seconds of a minute, timed so that the drop box
// listens before the minute ends while the writer opens its first minute
// after it: the camera's upload, answered 226 in between, is in that minute
// as soon as the writer's first minute change has made it so, not left
// beside a minute for a later start.
TEST(DepotFtpProgramme, AnUploadBetweenAStartAndTheWritersFirstMinuteReachesItsMinute) {
    const Delai delai(430000);
    DepotFtp depot;
    ASSERT_NO_FATAL_FAILURE(depot.Demarre());
    const std::string& prog = depot.prog;
    const auto dansLaMinute = [] {
        const plat::LocalTime t = plat::GetClock().Now();
        return t.second * 1000 + t.millisecond;
    };
    // A RELOAD ends the recorder; the test starts it again when it chooses,
    // so that only the start's own time is aimed for.
    const auto arrete = [&] {
        ASSERT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "RELOAD"));
        ASSERT_TRUE(depot.kamstor->WaitFor(30000));
        EXPECT_EQ(depot.kamstor->ExitCode(), 0);
    };
    // The start, and the time until the drop box listens (ms): the last
    // one's, and the sum and number of all, whose mean the aim takes (one
    // start differs from the next by a few hundred ms on a busy machine).
    int64_t duree = 0, ecoute = 0, somme = 0, starts = 0;
    const auto demarre = [&] {
        const int64_t debut = plat::NowMs();
        ASSERT_NO_FATAL_FAILURE(depot.Relance());
        ecoute = dansLaMinute();
        duree = plat::NowMs() - debut;
        somme += duree;
        ++starts;
    };
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dansLaMinute() <= 40000; }, delai.Au(70000)));
    ASSERT_NO_FATAL_FAILURE(arrete());
    ASSERT_NO_FATAL_FAILURE(demarre());
    bool fenetre = false;
    int64_t m = MinuteCourante(), taille = 0;
    // Aimed at the drop box listening at second 59.1, about the middle of
    // the window: the camera's client is answered within a few tens of
    // milliseconds (a few hundred on a busy machine), and the writer opens
    // its first minute 1.4 s and more after the drop box listens. A try that
    // missed moves the next one's aim by half of how far from the middle it
    // listened.
    constexpr int64_t kMilieu = 59100;
    int64_t correction = 0;
    for (int essai = 0; essai < 5 && !fenetre && delai.Au(140000) == 140000; ++essai) {
        SCOPED_TRACE(essai);
        const int64_t apres = m;
        ASSERT_TRUE(testsupport::WaitUntil([&] { return MinuteCourante() > apres && dansLaMinute() >= 30000; },
                                           delai.Au(130000)));
        m = MinuteCourante();
        ASSERT_NO_FATAL_FAILURE(arrete());
        // The camera's client, started now, connects the moment the
        // recorder listens: its own start takes nothing from the window.
        taille = 20000 + essai;
        EnvoiEnFond client("127.0.0.4", {"!", "r.jpg:" + std::to_string(taille)});
        const int64_t vise = std::clamp<int64_t>(kMilieu - somme / starts + correction, 30000, kMilieu);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return MinuteCourante() > m || dansLaMinute() >= vise; },
                                           delai.Au(60000)));
        ASSERT_NO_FATAL_FAILURE(demarre());
        EXPECT_EQ(client.Sortie(), "226\n");
        // In the window: answered in m, and the writer never opened m.
        const bool aTemps = MinuteCourante() == m;
        const int64_t reponse = dansLaMinute();
        const std::string mjp = CheminDeLaMinute(prog + "rec", m, "mjp");
        bool ouverte = false;
        while (MinuteCourante() == m && !ouverte) {
            ouverte = plat::PathExists(mjp);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        fenetre = aTemps && !ouverte;
        // When the writer's first minute came (ms of the minute after m).
        int64_t premiere = -1;
        if (fenetre && testsupport::WaitUntil([&] { return plat::PathExists(CheminDeLaMinute(prog + "rec", m + 1, "mjp")); },
                                              delai.Au(10000)))
            premiere = dansLaMinute();
        std::cout << "Start at " << vise << " ms of the minute, listening " << duree << " ms later (at " << ecoute
                  << " ms), answered " << (aTemps ? "at " + std::to_string(reponse) + " ms" : "after the minute")
                  << (ouverte ? ", the writer opened the minute before its end"
                              : premiere >= 0 ? ", the writer's first minute at " + std::to_string(premiere) + " ms of the next"
                                              : "")
                  << "\n";
        // Listening at a few seconds of the next minute is past the middle.
        if (!fenetre) correction -= ((ecoute < 30000 ? 60000 : 0) + ecoute - kMilieu) / 2;
        // An upload of the next minute has it opened: the next try comes
        // in a minute after it.
        if (!aTemps) m = MinuteCourante();
    }
    ASSERT_TRUE(fenetre) << "no upload came between a start and the writer's first minute";
    EXPECT_TRUE(testsupport::WaitUntil([&] { return MinuteDesEnvoisEst(prog + "rec", m, {{taille, true}}); },
                                       delai.Au(60000)))
        << "the upload is in no minute, or beside one:\n"
        << [&] {
               const std::string mjp = CheminDeLaMinute(prog + "rec", m, "mjp");
               return Contenu(mjp.substr(0, mjp.find_last_of('/')));
           }();
    depot.Arrete();
}

// The camera's recording folder on a small volume of its own that the
// upload does not fit in: the upload, answered 226, is kept in the drop
// folder and journalled; once room is back (for the upload and the 50 MB
// the writers keep) it is appended, and the minute holds it whole, once.
TEST(DepotFtpProgramme, AnUploadThatFindsTheRecordingVolumeFullIsKeptUntilThereIsRoom) {
    const Delai delai;
    DepotFtp depot;
    Volumes volume({depot.prog + "rec"}, "80m");
    ASSERT_TRUE(volume.ok) << "a mount namespace and tmpfs are needed";
    ASSERT_NO_FATAL_FAILURE(depot.Demarre());
    const std::string& prog = depot.prog;
    const std::string ftp = prog + "FTP";
    // About 3 MB left free.
    const std::string plein = prog + "rec/plein.bin";
    const int64_t libre = plat::FreeSpace(prog + "rec");
    ASSERT_GT(libre, 10000000);
    ASSERT_TRUE(plat::ReplaceFileAtomically(plein, std::string(static_cast<size_t>(libre - 3000000), 'p')));
    ASSERT_TRUE(testsupport::WaitUntil([] { return plat::GetClock().Now().second <= 40; }, delai.Au(70000)));
    const int64_t m = MinuteCourante();
    constexpr int64_t kTaille = 5000000;
    EXPECT_EQ(EnvoisDe("127.0.0.4", {"plus.jpg:" + std::to_string(kTaille)}), "226\n");
    // Kept under a name of the recorder's own, with its note, and journalled.
    const auto journal = [&](const std::string& texte) { return Journalises(prog, texte); };
    ASSERT_TRUE(testsupport::WaitUntil([&] { return journal("Envoi FTP gardé, place insuffisante"_cp) == 1; },
                                       delai.Au(30000)));
    EXPECT_EQ(plat::FolderEntries(ftp).size(), 2u) << Contenu(ftp);
    // Room again: appended within seconds, and at the minute's close the
    // minute holds it.
    ASSERT_TRUE(plat::DeleteNoFollow(plein));
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        return plat::FolderEntries(ftp).empty() &&
               MinutesTiennentLesEnvois(prog + "rec", m, MinuteCourante(), {{kTaille, true}});
    }, delai.Au(150000))) << Contenu(ftp);
    EXPECT_EQ(journal("Envoi FTP gardé ajouté à sa minute"_cp), 1);
    depot.Arrete();
}

// The pictures of the minutes (their headers) of one extension under a
// folder.
uint32_t ImagesEnregistrees(const std::string& dossier, const std::string& extension) {
    uint32_t n = 0;
    for (const std::string& m : FichiersSous(dossier, extension)) {
        EnteteMinute e;
        if (LitEnteteMinute(m.c_str(), e)) n += e.NbImages;
    }
    return n;
}

// One 250 MB volume holds the drop box camera's recording folder and that of
// a camera recorded all the time (H.264, 2 pictures a second, 360 in all);
// 40 MB are left free there, and held. The drop box camera's 50 MB upload,
// answered 226, cannot fit and is kept. For three minutes the recorder tries
// it again every 10 s: no try takes the volume's free room (sampled every
// millisecond) below what the recording itself leaves, the recorded camera
// records every picture it serves, and no disk alarm goes out. Room again:
// the upload is in the minute its session ended, whole, once, journalled.
TEST(DepotFtpProgramme, AKeptUploadWaitsForRoomWithoutTakingItFromTheRecordedCamera) {
    const Delai delai(430000);
    DepotFtp depot;
    const std::string& prog = depot.prog;
    Volumes volume({prog + "rec"}, "250m");
    ASSERT_TRUE(volume.ok) << "a mount namespace and tmpfs are needed";
    // Made in the recorder's network namespace, which Demarre enters: a
    // socket made before it would hear nothing the recorder sends.
    std::unique_ptr<plat::UdpSocket> alarmes;
    constexpr int kImages = 360;
    const std::string compte = prog + "servies.txt";
    std::unique_ptr<plat::Process> camera;
    Fin finCamera{camera};
    const std::string quai = prog + "rec/quai";
    ASSERT_NO_FATAL_FAILURE(depot.Demarre(1, [&] {
        // In the recorder's network namespace, which the test has just entered.
        const int port = testsupport::FreeTcpPort();
        ASSERT_GT(port, 0);
        alarmes = std::make_unique<plat::UdpSocket>();
        ASSERT_TRUE(alarmes->Bind(0, "127.0.0.1"));
        camera = plat::Process::Start("/usr/bin/python3",
                                      {testsupport::SourceFolder() + "/tools/rtsp_camera.py", std::to_string(port),
                                       "--fps", "2", "--frames", std::to_string(kImages), "--count", compte});
        ASSERT_TRUE(camera);
        ASSERT_TRUE(plat::AppendToFile(prog + "DEVICES/modeles.lst", "H264;h264.txt\n"));
        ASSERT_TRUE(plat::ReplaceFileAtomically(prog + "DEVICES/h264.txt", testsupport::ModeleH264Generique));
        ReglagesEnregistreur& r = depot.inst.fiches.Unique<ReglagesEnregistreur>();
        r.NbCamerasEnregistreur(2);
        r.CamerasEnregistreur(1, 2);
        r.AdresseAlarmes("127.0.0.1");
        r.PortAlarmes(alarmes->LocalPort());
        FicheCamera& q = testsupport::AjouteCamera(depot.inst.fiches, 2, "Quai");
        q.Codec(2);
        q.IndexModele(1);
        q.NomHote("127.0.0.1");
        q.PortRtsp(port);
        q.DossierCamera(quai);
        std::fill(std::begin(q.PlanningsCamera(GrilleEnregistrement).Plages),
                  std::end(q.PlanningsCamera(GrilleEnregistrement).Plages), uint8_t{10});
    }));
    const std::string ftp = prog + "FTP";
    const auto journal = [&](const std::string& texte) { return Journalises(prog, texte); };

    // 40 MB left on the volume, held.
    const std::string plein = prog + "rec/plein.bin";
    ASSERT_TRUE(Remplit(prog + "rec", plein, 40000000));
    const int64_t m = MinuteCourante();
    constexpr int64_t kTaille = 50000000;
    ASSERT_EQ(EnvoisCamera({"gros.jpg:" + std::to_string(kTaille)}), "226\n");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return journal("Envoi FTP gardé, place insuffisante"_cp) == 1; },
                                       delai.Au(30000)));
    const int64_t libreAuDebut = plat::FreeSpace(prog + "rec");

    // Three minutes of tries, the free room sampled all along.
    std::atomic<bool> fini{false};
    std::atomic<int64_t> plusPetit{libreAuDebut};
    std::thread mesure([&] {
        while (!fini) {
            const int64_t libre = plat::FreeSpace(prog + "rec");
            if (libre >= 0 && libre < plusPetit) plusPetit = libre;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const int64_t finEssais = plat::NowMs() + 180000;
    testsupport::WaitUntil([&] { return !depot.kamstor->Running(); }, std::max<int64_t>(0, finEssais - plat::NowMs()));
    fini = true;
    mesure.join();
    ASSERT_TRUE(depot.kamstor->Running());
    const int64_t libreALaFin = plat::FreeSpace(prog + "rec");
    std::cout << "free room on the volume during the tries: " << plusPetit << " bytes at least, " << libreAuDebut
              << " at their start, " << libreALaFin << " at their end\n";
    // The recording alone takes what it writes, a few megabytes at most;
    // a try that wrote would have taken all of it.
    EXPECT_GE(plusPetit, libreALaFin - 1000000) << "a try wrote while the upload could not fit";
    EXPECT_GT(plusPetit, 30000000);
    EXPECT_EQ(plat::FolderEntries(ftp).size(), 2u) << Contenu(ftp);

    // Room again: the upload goes to the minute its session ended.
    ASSERT_TRUE(plat::DeleteNoFollow(plein));
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        return plat::FolderEntries(ftp).empty() && MinuteDesEnvoisEst(prog + "rec", m, {{kTaille, true}});
    }, delai.Au(60000))) << "the upload is not in the minute its session ended:\n" << Contenu(ftp);
    EXPECT_TRUE(MinutesTiennentLesEnvois(prog + "rec", m, MinuteCourante(), {{kTaille, true}}))
        << "the upload is in another minute too";
    EXPECT_EQ(journal("Envoi FTP gardé ajouté à sa minute"_cp), 1);

    // No disk alarm went out, and every picture the camera served is
    // recorded. (A camera asked again, which a loaded machine may make the
    // recorder do at its start, has pictures that were on their way when the
    // first session ended: its count is then no measure of the disk; the
    // writers' alarm still is.)
    EXPECT_TRUE(testsupport::WaitUntil([&] { return ImagesServies(compte) >= kImages; }, delai.Au(60000)));
    depot.Arrete();
    const uint32_t enregistrees = ImagesEnregistrees(quai, ".264");
    const int servies = ImagesServies(compte);
    std::cout << "the recorded camera served " << servies << " pictures, " << enregistrees << " recorded"
              << (servies > kImages ? " (it was asked more than once)\n" : "\n");
    if (servies == kImages) EXPECT_EQ(enregistrees, static_cast<uint32_t>(servies));
    int fautes = 0; // "Problème écriture disque", the writers' disk alarm
    for (const auto& e : testsupport::Enregistrements(prog + "DONNEES")) fautes += e[1] == "ALARME SYSTEME";
    EXPECT_EQ(fautes, 0);
    int systeme = 0;
    char recu[256];
    for (int n; (n = alarmes->ReceiveFrom(recu, sizeof recu, 200)) > 0;)
        systeme += std::string(recu, static_cast<size_t>(n)).find("ALARME;SYSTEM;OUI;") != std::string::npos;
    EXPECT_EQ(systeme, 0) << "system alarms sent";
}

} // namespace
