// Who makes a minute out of its uploads, and what the main loop waits for:
// an upload into the minute a writer is writing is made once, by the drop
// box, at that minute's close, behind the writer's pictures, whatever a
// RELOAD and a volume short of room did before, and nothing deletes it
// afterwards; the copies of hundreds of megabytes an append or a making
// does keep neither a camera's alarm nor a recorded camera waiting.
#include "AideDepotFtp.h"
#include "AideEnregistreur.h"
#include "AideIntegration.h"
#include "ConstructeurFiches.h"
#include "EspaceReseau.h"
#include "FluxCamera.h"
#include "StationTest.h"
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
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Milliseconds from the end of minute m (its close) to now, by the wall
// clock the writers change minutes on; negative before it.
int64_t MsApresFin(int64_t m) {
    const int64_t maintenant =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return maintenant - (m + 1) * 60000;
}

// Now as "M+k:ss.mmm" from the start of minute m.
std::string DansLaMinute(int64_t m) {
    const int64_t ms = MsApresFin(m) + 60000;
    const int64_t k = ms / 60000, reste = ms % 60000;
    return plat::Format("M%s:%02lld.%03lld", k == 0 ? "" : ("+" + std::to_string(k)).c_str(),
                        static_cast<long long>(reste / 1000), static_cast<long long>(reste % 1000));
}

// Waits until second s of minute m, or past m: true when still in m.
bool AttendDans(int64_t m, int s, int64_t ms) {
    testsupport::WaitUntil([&] { return MinuteCourante() > m || plat::GetClock().Now().second >= s; }, ms);
    return MinuteCourante() == m && plat::GetClock().Now().second >= s;
}

// The journal, one record a line (date, title, text, name, detail), for a
// failure's message.
std::string JournalLisible(const std::string& prog) {
    std::string r;
    for (const auto& e : testsupport::Enregistrements(prog + "DONNEES")) {
        for (const size_t i : {size_t{0}, size_t{1}, size_t{3}, size_t{5}, size_t{6}})
            if (i < e.size()) r += e[i] + (i == 6 ? "" : " | ");
        r += "\n";
    }
    return r;
}

// The camera's stream as it sends it (the stand-in below): a connection
// opens with a boundary line, then each picture goes in a part of its own,
// its header, the picture, and the line end and boundary line that close
// it, which ffmpeg's multipart muxer writes in one go.
constexpr const char* kOuverture = "--ffmpeg\r\n";
constexpr const char* kFermeture = "\r\n--ffmpeg\r\n";
std::string EntetePartie(size_t taille) {
    return "Content-type: image/jpeg\r\nContent-length: " + std::to_string(taille) + "\r\n\r\n";
}
std::string PartieServie(const std::string& photo) { return EntetePartie(photo.size()) + photo + kFermeture; }

// The picture of the film whose part, as the camera sends it, begins with
// (debut) or ends with (!debut) morceau and holds more than it; -1 when
// there is none.
int PartieEntamee(const std::string& morceau, const std::vector<std::string>& film, bool debut) {
    for (size_t i = 0; i < film.size(); ++i) {
        const std::string partie = PartieServie(film[i]);
        if (morceau.empty() || morceau.size() >= partie.size()) continue;
        if (partie.compare(debut ? 0 : partie.size() - morceau.size(), morceau.size(), morceau) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

// The stream a writer recorded from the HTTP camera into a minute, read
// against the parts the camera sent (film: its pictures, in the order it
// plays them from each connection's start).
//
// The writer records the bytes as its reads got them, and a minute changes
// between two of its blocks, wherever the camera's part is then. socat
// passes each part on in blocks of its own (8192 bytes), so a read, and
// with it a minute, may end inside a part. A minute may thus begin with
// the end of a part whose start is in the minute before, and end (before
// the uploads behind it) with the start of a part the next minute goes on
// with; and a RELOAD's stop ends the old connection where its last read
// ended, so the last part before the new connection's boundary line may be
// cut there, its rest never read. Those three cuts, and no other, are the
// stream as the camera sent it.
//
// photos: the pictures whole behind the headers of their parts; coupees:
// the cut parts, for the report; comptees: the cut pictures the minute's
// header counts (the reader counts a picture with the read that brought
// the D8 of its start marker); faute: where the stream is not that, empty
// when it is.
struct FluxEnregistre {
    std::vector<std::string> photos;
    std::vector<std::string> coupees;
    int comptees = 0;
    std::string faute;
};
FluxEnregistre PhotosDuFlux(const std::string& octets, const std::vector<std::string>& film) {
    FluxEnregistre r;
    if (film.empty()) {
        r.faute = "no film";
        return r;
    }
    const std::string entete = "Content-type: image/jpeg\r\nContent-length: ";
    const std::string premiere = PartieServie(film.front());
    // A new connection: its boundary line and its first picture behind the
    // header of its part.
    const std::string reprise = kOuverture + EntetePartie(film.front().size()) + film.front();
    const size_t ouverture = std::strlen(kOuverture), fermeture = std::strlen(kFermeture);
    size_t p = 0;
    if (!octets.empty() && octets.compare(0, entete.size(), entete) != 0) {
        // The end of a part begun in the minute before.
        p = std::min(octets.find(entete), octets.size());
        const std::string fin = octets.substr(0, p);
        const int i = PartieEntamee(fin, film, false);
        if (i < 0) {
            r.faute = "the minute begins with " + std::to_string(p) + " bytes that end no part the camera sent";
            return r;
        }
        const size_t avant = PartieServie(film[static_cast<size_t>(i)]).size() - fin.size();
        if (avant <= EntetePartie(film[static_cast<size_t>(i)].size()).size() + 1) ++r.comptees;
        r.coupees.push_back("the last " + std::to_string(fin.size()) + " bytes of a part first");
    }
    while (p < octets.size()) {
        // A connection plays the film from its first picture.
        bool connexion = false;
        for (; octets.compare(p, ouverture, kOuverture) == 0; p += ouverture) connexion = true;
        if (p == octets.size()) break;
        const size_t n = std::min(premiere.size(), octets.size() - p);
        if (connexion && octets.compare(p, n, premiere, 0, n) != 0) {
            r.faute = "a connection whose first part is not the film's first after " + std::to_string(r.photos.size()) +
                      " pictures";
            return r;
        }
        const size_t debut = octets.find("\xFF\xD8", p);
        const size_t fin = debut == std::string::npos ? debut : octets.find("\xFF\xD9", debut + 2);
        if (fin != std::string::npos && octets.compare(p, debut - p, EntetePartie(fin + 2 - debut)) == 0) {
            // Its closing lines, whole, or up to where the bytes end.
            const size_t apres = fin + 2, k = std::min(fermeture, octets.size() - apres);
            if (octets.compare(apres, k, kFermeture, k) == 0 && (k == fermeture || apres + k == octets.size())) {
                r.photos.push_back(octets.substr(debut, fin + 2 - debut));
                p = apres + k;
                continue;
            }
        }
        // A part cut where its connection's reads ended: at the RELOAD's
        // stop, the new connection's boundary line and first part right
        // behind it; at the minute's close, nothing behind it.
        const size_t suite = octets.find(reprise, p);
        const std::string morceau = octets.substr(p, suite == std::string::npos ? suite : suite - p);
        const int i = PartieEntamee(morceau, film, true);
        if (i < 0) {
            r.faute = "after " + std::to_string(r.photos.size()) + " whole pictures, " +
                      std::to_string(morceau.size()) + " bytes that begin no part the camera sent";
            return r;
        }
        const std::string& photo = film[static_cast<size_t>(i)];
        const size_t tete = EntetePartie(photo.size()).size();
        if (morceau.size() >= tete + photo.size()) r.photos.push_back(photo); // only its closing lines cut
        else if (morceau.size() >= tete + 2) ++r.comptees;
        r.coupees.push_back("the first " + std::to_string(morceau.size()) + " bytes of a part " +
                            (suite == std::string::npos ? "last" : "before the new connection"));
        p = suite == std::string::npos ? octets.size() : suite;
    }
    return r;
}

// The camera's stream of the second variant below: motion JPEG over HTTP
// from 127.0.0.4 (the drop box camera's own address), a film made once of
// ffmpeg's test pattern, the same bytes on every machine, played from its
// start at its own pace on each connection.
std::unique_ptr<plat::Process> CameraMjpeg(const std::string& dossier, int port, std::vector<std::string>& photos) {
    const std::string film = dossier + "/film.mjpeg", script = dossier + "/camera.sh";
    if (!plat::MakeTree(dossier) ||
        testsupport::RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=2 -frames:v 400 "
                                "-q:v 5 -f mjpeg '" + film + "' 2>&1") != 0)
        return nullptr;
    photos = testsupport::ImagesJpeg(plat::ReadWholeFile(film).value_or(""));
    if (photos.size() != 400) return nullptr;
    if (!plat::ReplaceFileAtomically(script, "printf 'HTTP/1.0 200 OK\\r\\nContent-Type: "
                                             "multipart/x-mixed-replace;boundary=ffmpeg\\r\\n\\r\\n'\n"
                                             "exec ffmpeg -nostdin -v error -re -f mjpeg -framerate 2 -i '" +
                                                 film + "' -c:v copy -f mpjpeg -\n"))
        return nullptr;
    return plat::Process::Start("/usr/bin/socat",
                                {"TCP-LISTEN:" + std::to_string(port) + ",fork,reuseaddr,bind=127.0.0.4",
                                 "EXEC:/bin/sh " + script});
}

struct CasPossession {
    const char* nom;
    // The camera's own stream is recorded into the minute (an activity
    // schedule all week, which reads the stream without counting as a
    // recording that would have the session's files go).
    bool flux;
};

// On a volume of 400 MB with 80 MB free, a JPEG camera whose record raises
// its own alarm at each session's end (so its minutes are kept) uploads 40
// MB early in minute M, answered 226: the append fits beside the writers'
// reserve (20 MB), the making into M would not (the upload again beside
// it). A RELOAD at M:20, whose start finds the room as short; room back at
// M:38; the camera's next session (100 kB) at M:42. Both uploads wait in
// M's .mjq until M's close; then M holds both, whole, once, behind every
// picture the writer recorded in M before and after the RELOAD, and still
// does after the next close; no upload waits anywhere, the drop folder is
// empty, and no minute was repaired.
void UneMinuteDeSonEcrivain(const CasPossession& cas) {
    SCOPED_TRACE(cas.nom);
    const Delai delai(430000);
    DepotFtp depot;
    const std::string& prog = depot.prog;
    const std::string racine = prog + "rec";
    Volumes volume({racine}, "400m");
    ASSERT_TRUE(volume.ok) << "a mount namespace and tmpfs are needed";
    std::unique_ptr<plat::Process> camera;
    Fin finCamera{camera};
    std::vector<std::string> servies;
    ASSERT_NO_FATAL_FAILURE(depot.Demarre(1, [&] {
        FicheCamera& c = depot.inst.fiches.Unique<FicheCamera>();
        c.AlarmeCamera(1);
        if (!cas.flux) return;
        ASSERT_TRUE(testsupport::OnPath("ffmpeg") && testsupport::OnPath("socat")) << "ffmpeg and socat are needed";
        const int port = testsupport::FreeTcpPort();
        ASSERT_GT(port, 0);
        camera = CameraMjpeg(prog + "camera", port, servies);
        ASSERT_TRUE(camera) << "the camera's film could not be made";
        c.PortHttp(port);
        std::fill(std::begin(c.PlanningsCamera(GrilleActivite6).Plages),
                  std::end(c.PlanningsCamera(GrilleActivite6).Plages), uint8_t{1});
    }));
    const std::set<std::string> film(servies.begin(), servies.end());
    constexpr int64_t kTaille = 40000000, kSuite = 100000;
    const std::vector<Envoi> envois = {{kTaille, true}, {kSuite, true}};

    const std::string plein = racine + "/plein.bin";
    ASSERT_TRUE(Remplit(racine, plein, 80000000));
    ASSERT_TRUE(AttendSeconde(1, 3, delai.Au(70000)));
    const int64_t m = MinuteCourante();
    const int64_t libre = plat::FreeSpace(racine), reserve = std::min<int64_t>(50000000, plat::VolumeSize(racine) / 20);
    ASSERT_GE(libre - kTaille, reserve) << "the append would not fit";
    ASSERT_LT(libre - 2 * kTaille, reserve) << "the making would fit";
    const std::string depotM = CheminDeLaMinute(racine, m, "mjq"), minuteM = CheminDeLaMinute(racine, m, "mjp");

    ASSERT_EQ(EnvoisCamera({"photo.jpg:" + std::to_string(kTaille)}), "226\n");
    const std::string reponse1 = DansLaMinute(m);
    ASSERT_TRUE(MinuteCourante() == m && plat::GetClock().Now().second <= 15) << "answered at " << reponse1;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return plat::FileSize(depotM) == kTaille; }, delai.Au(30000)))
        << Contenu(DossierDe(depotM)) << JournalLisible(prog);
    const std::string ajout1 = DansLaMinute(m);
    EXPECT_EQ(Journalises(prog, "Envoi FTP gardé, place insuffisante"_cp), 0) << JournalLisible(prog);

    // What the writer recorded in M before the RELOAD: its bytes at M:19 up
    // to the end of its last whole picture, which M holds still at the end,
    // in their place.
    std::string avantRelance;
    int photosAvant = 0;
    if (cas.flux) {
        ASSERT_TRUE(AttendDans(m, 19, delai.Au(60000)));
        const std::string octets = plat::ReadWholeFile(minuteM).value_or("");
        ASSERT_GT(octets.size(), static_cast<size_t>(TailleEnteteMinute)) << "the writer recorded nothing in M";
        const size_t fin = octets.rfind("\xFF\xD9");
        if (fin != std::string::npos && fin >= static_cast<size_t>(TailleEnteteMinute))
            avantRelance = octets.substr(TailleEnteteMinute, fin + 2 - TailleEnteteMinute);
        const FluxEnregistre avant = PhotosDuFlux(avantRelance, servies);
        EXPECT_EQ(avant.faute, "") << "M's stream at M:19 is not the camera's pictures";
        photosAvant = static_cast<int>(avant.photos.size());
        ASSERT_GT(photosAvant, 0) << "no whole picture in M at M:19";
    }

    ASSERT_TRUE(AttendDans(m, 20, delai.Au(60000))) << "the RELOAD would come after the minute";
    ASSERT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "RELOAD"));
    ASSERT_TRUE(depot.kamstor->WaitFor(30000));
    EXPECT_EQ(depot.kamstor->ExitCode(), 0);
    ASSERT_NO_FATAL_FAILURE(depot.Relance());
    const std::string relance = DansLaMinute(m);
    EXPECT_EQ(plat::FileSize(depotM), kTaille) << Contenu(DossierDe(depotM));

    ASSERT_TRUE(AttendDans(m, 38, delai.Au(60000))) << "the start ended after the minute, at " << relance;
    ASSERT_TRUE(plat::DeleteNoFollow(plein));
    const std::string place = DansLaMinute(m);

    ASSERT_TRUE(AttendDans(m, 42, delai.Au(60000)));
    ASSERT_EQ(EnvoisCamera({"suite.jpg:" + std::to_string(kSuite)}), "226\n");
    const std::string reponse2 = DansLaMinute(m);
    ASSERT_EQ(MinuteCourante(), m) << "the second upload was answered after the minute";
    // Both wait in M's .mjq until its close: no one made M while its writer
    // wrote it.
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        return plat::FileSize(depotM) == kTaille + kSuite || MinuteCourante() > m;
    }, delai.Au(60000)));
    const std::string ajout2 = DansLaMinute(m);
    EXPECT_EQ(plat::FileSize(depotM), kTaille + kSuite)
        << "at " << ajout2 << ":\n" << Contenu(DossierDe(depotM)) << JournalLisible(prog);

    // Made at M's close: its header counts the uploads, no upload waits.
    const auto fait = [&] {
        EnteteMinute e;
        return !plat::PathExists(depotM) && !ConversionEnCours(racine, m) && LitEnteteMinute(minuteM.c_str(), e) &&
               e.NbImages >= 2 && plat::FileSize(minuteM) >= TailleEnteteMinute + kTaille + kSuite;
    };
    ASSERT_TRUE(testsupport::WaitUntil(fait, delai.Au(150000)))
        << "M was never made of its uploads:\n" << Contenu(DossierDe(depotM)) << JournalLisible(prog);
    const int64_t apresFin = MsApresFin(m);

    // What M must hold: the writer's pictures (in the first variant none),
    // then the uploads, whole and once, and a header that counts them all.
    int photosDuFlux = 0, apresRelance = 0;
    std::vector<std::string> coupees;
    const auto verifie = [&](const char* quand) {
        SCOPED_TRACE(quand);
        EXPECT_FALSE(plat::PathExists(depotM));
        if (!cas.flux) {
            EXPECT_TRUE(MinuteDesEnvoisEst(racine, m, envois)) << Contenu(DossierDe(depotM));
            EXPECT_TRUE(MinutesTiennentLesEnvois(racine, m, MinuteCourante(), envois));
            return;
        }
        const int64_t taille = plat::FileSize(minuteM);
        ASSERT_GE(taille, TailleEnteteMinute + kTaille + kSuite);
        const int64_t flux = taille - kTaille - kSuite;
        EXPECT_TRUE(TientLesEnvois(minuteM, flux, envois)) << "the uploads are not whole and last in M";
        plat::InputFile f;
        std::string octets(static_cast<size_t>(flux - TailleEnteteMinute), '\0');
        ASSERT_TRUE(f.Open(minuteM) && f.Seek(TailleEnteteMinute));
        ASSERT_EQ(f.Read(octets.data(), octets.size()), static_cast<int64_t>(octets.size()));
        EXPECT_EQ(octets.compare(0, avantRelance.size(), avantRelance), 0)
            << "the pictures recorded before the RELOAD are not all in their place";
        const FluxEnregistre lu = PhotosDuFlux(octets, servies);
        EXPECT_EQ(lu.faute, "") << "M's stream is not the camera's pictures, whole but where a read ended";
        int etrangeres = 0;
        for (const std::string& p : lu.photos) etrangeres += film.count(p) == 0;
        EXPECT_EQ(etrangeres, 0) << "pictures in M that the camera never served";
        photosDuFlux = static_cast<int>(lu.photos.size());
        apresRelance = photosDuFlux - photosAvant;
        EXPECT_GT(apresRelance, 0) << "nothing recorded in M after the RELOAD";
        EnteteMinute e;
        ASSERT_TRUE(LitEnteteMinute(minuteM.c_str(), e));
        coupees = lu.coupees;
        std::string lesCoupees;
        for (const std::string& c : coupees) lesCoupees += "; " + c;
        EXPECT_EQ(e.NbImages, static_cast<uint32_t>(photosDuFlux + lu.comptees + 2))
            << photosDuFlux << " whole pictures, " << lu.comptees << " cut ones counted" << lesCoupees;
    };
    verifie("made");

    // Past the next close, which may apply the keep policy to M: nothing
    // deleted it.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return MinuteCourante() >= m + 2 && plat::GetClock().Now().second >= 3; },
                                       delai.Au(130000)));
    verifie("after the next close");
    EXPECT_TRUE(FichiersSous(racine, ".mjq").empty());
    EXPECT_TRUE(testsupport::WaitUntil([&] { return plat::FolderEntries(prog + "FTP").empty(); }, delai.Au(10000)))
        << Contenu(prog + "FTP");
    EXPECT_EQ(Journalises(prog, "Minute réparée après un arrêt brutal"_cp), 0) << JournalLisible(prog);
    const int refus = Journalises(prog, "Dépôt FTP non converti (place insuffisante)"_cp);
    std::cout << cas.nom << ": " << libre << " bytes free for the first upload (reserve " << reserve
              << "); upload 1 answered at " << reponse1 << ", in M's .mjq at " << ajout1 << "; RELOAD at M:20, "
              << "listening again at " << relance << "; room back at " << place << "; upload 2 answered at "
              << reponse2 << ", in M's .mjq at " << ajout2 << "; both in M " << apresFin
              << " ms after M's close (making refused for room journalled " << refus << " times)";
    if (cas.flux) {
        std::cout << "; M holds " << photosDuFlux << " whole pictures of the camera's stream, "
                  << photosDuFlux - apresRelance << " of them there at M:19, before the RELOAD";
        for (const std::string& c : coupees) std::cout << "; " << c;
    }
    std::cout << "\n";
    depot.Arrete();
}

TEST(DepotFtpProgramme, UploadsIntoTheMinuteItsWriterWritesAreMadeOnceAtItsCloseAfterAReloadShortOfRoom) {
    UneMinuteDeSonEcrivain({"no stream pictures", false});
}

TEST(DepotFtpProgramme, UploadsIntoTheMinuteItsWriterRecordsTheStreamIntoGoBehindEveryPictureAfterAReload) {
    UneMinuteDeSonEcrivain({"the camera's stream recorded", true});
}

// Sends a camera's alarm text to the recorder's alarm port (TCP 7001) from
// the camera's address.
bool EnvoieAlarmeTcp(const char* depuis) {
    testsupport::StationTest camera(7001, depuis);
    return camera.Connectee() && camera.Envoie("ALARME");
}

// Waits up to ms for a datagram that holds texte: true when one came.
bool RecoitTexte(plat::UdpSocket& s, const std::string& texte, int64_t ms) {
    const int64_t fin = plat::NowMs() + ms;
    char recu[512];
    for (int64_t reste = ms; reste > 0; reste = fin - plat::NowMs()) {
        const int n = s.ReceiveFrom(recu, sizeof recu, static_cast<int>(reste));
        if (n > 0 && std::string(recu, static_cast<size_t>(n)).find(texte) != std::string::npos) return true;
    }
    return false;
}

// Reads what the socket received until it is quiet for ms.
void VideAttente(plat::UdpSocket& s, int ms) {
    char recu[512];
    while (s.ReceiveFrom(recu, sizeof recu, ms) > 0) {
    }
}

// Reads what the socket has received already, without waiting.
int VideSansAttendre(plat::UdpSocket& s) {
    char recu[512];
    int n = 0;
    while (s.ReceiveNow(recu, sizeof recu) > 0) ++n;
    return n;
}

// The pictures of the minutes (their headers) of one extension under a
// folder.
uint32_t ImagesDesMinutes(const std::string& dossier, const std::string& extension) {
    uint32_t n = 0;
    for (const std::string& m : FichiersSous(dossier, extension)) {
        EnteteMinute e;
        if (LitEnteteMinute(m.c_str(), e)) n += e.NbImages;
    }
    return n;
}

// The H.264 pictures written so far into the minutes of a folder, the
// open minute's too (its header counts them only at its close).
int ImagesH264Ecrites(const std::string& dossier) {
    int n = 0;
    for (const std::string& m : FichiersSous(dossier, ".264")) {
        const std::string octets = plat::ReadWholeFile(m).value_or("");
        if (octets.size() > static_cast<size_t>(TailleEnteteMinute))
            n += ImagesH264(octets.substr(TailleEnteteMinute), octets.size() - TailleEnteteMinute);
    }
    return n;
}

// The drop box camera's 500 MB upload, answered 226, is appended at its
// session's end, then made into its minute at that minute's close, on a
// volume of 1.2 GB that also holds the recording of Quai, an RTSP camera
// (H.264, 5 pictures a second) recorded all the time whose TCP alarms count
// at every hour. A TCP alarm of Quai sent while the append is under way,
// and another while the minute is being made, reaches the alarm port as
// fast as at rest (measured in the same run), or while that copy is still
// under way: the main loop, which takes the alarm, copies nothing. Quai
// records every picture it served.
TEST(DepotFtpProgramme, AlarmsDoNotWaitForA500MBAppendOrMakingAndTheCameraRecordedBesideLosesNoPicture) {
    const Delai delai(430000);
    DepotFtp depot;
    const std::string& prog = depot.prog;
    const std::string racine = prog + "rec", quai = prog + "rec/quai", ftp = prog + "FTP";
    Volumes volume({racine}, "1200m");
    ASSERT_TRUE(volume.ok) << "a mount namespace and tmpfs are needed";
    // Made in the recorder's network namespace, which Demarre enters.
    std::unique_ptr<plat::UdpSocket> port;
    std::unique_ptr<plat::Process> camera;
    Fin finCamera{camera};
    const std::string compte = prog + "servies.txt";
    // 160 s of pictures from the recorder's first PLAY: past the making on
    // a machine that keeps up (up to a minute to the second the upload
    // begins at, the upload, its append, up to a minute to its close, the
    // making).
    constexpr int kImages = 800;
    ASSERT_NO_FATAL_FAILURE(depot.Demarre(1, [&] {
        port = std::make_unique<plat::UdpSocket>();
        ASSERT_TRUE(port->Bind(0, "127.0.0.1"));
        ReglagesEnregistreur& r = depot.inst.fiches.Unique<ReglagesEnregistreur>();
        r.AdresseAlarmes("127.0.0.1");
        r.PortAlarmes(port->LocalPort());
        r.PortAlarmesExt(7001);
        r.NbCamerasEnregistreur(2);
        r.CamerasEnregistreur(1, 2);
        const int rtsp = testsupport::FreeTcpPort();
        ASSERT_GT(rtsp, 0);
        camera = plat::Process::Start("/usr/bin/python3",
                                      {testsupport::SourceFolder() + "/tools/rtsp_camera.py", std::to_string(rtsp),
                                       "--address", "127.0.0.5", "--fps", "5", "--frames", std::to_string(kImages),
                                       "--count", compte});
        ASSERT_TRUE(camera);
        ASSERT_TRUE(plat::AppendToFile(prog + "DEVICES/modeles.lst", "H264;h264.txt\n"));
        ASSERT_TRUE(plat::ReplaceFileAtomically(prog + "DEVICES/h264.txt", testsupport::ModeleH264Generique));
        FicheCamera& q = testsupport::AjouteCamera(depot.inst.fiches, 2, "Quai");
        q.Codec(2);
        q.IndexModele(1);
        q.NomHote("127.0.0.5");
        q.PortRtsp(rtsp);
        q.DossierCamera(quai);
        for (const int grille : {GrilleEnregistrement, GrilleAlarmesTcp})
            std::fill(std::begin(q.PlanningsCamera(grille).Plages), std::end(q.PlanningsCamera(grille).Plages),
                      static_cast<uint8_t>(grille == GrilleEnregistrement ? 10 : 1));
    }));

    // At rest: each of Quai's TCP alarms reaches the alarm port. (A stream
    // tells nothing in its first 5 s.)
    plat::UdpSocket& alarmes = *port;
    const std::string alext = "ALARME;ALEXT;2;OUI;";
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        EnvoieAlarmeTcp("127.0.0.5");
        return RecoitTexte(alarmes, alext, 1000);
    }, delai.Au(30000))) << "no alarm of Quai reached the alarm port";
    int64_t auRepos = 0;
    for (int i = 0; i < 5; ++i) {
        VideAttente(alarmes, 300);
        const int64_t t = plat::NowMs();
        ASSERT_TRUE(EnvoieAlarmeTcp("127.0.0.5"));
        ASSERT_TRUE(RecoitTexte(alarmes, alext, 10000));
        auRepos = std::max(auRepos, plat::NowMs() - t);
    }
    const int64_t borne = std::max<int64_t>(2 * auRepos, 100);
    // An alarm sent now: its time to the alarm port, and whether the copy
    // was still under way once it had arrived.
    struct Mesure {
        int64_t ms = -1;
        bool pendant = false;
        int anciens = 0; // datagrams that came before it (another alarm's end, say)
    };
    const auto mesure = [&](const std::function<bool()>& enCours) {
        Mesure r;
        r.anciens = VideSansAttendre(alarmes);
        const int64_t t = plat::NowMs();
        EXPECT_TRUE(EnvoieAlarmeTcp("127.0.0.5"));
        EXPECT_TRUE(RecoitTexte(alarmes, alext, 30000));
        r.ms = plat::NowMs() - t;
        r.pendant = enCours();
        return r;
    };

    // (a) The session's end appends the upload, early enough in a minute
    // for the append to end before its close, which makes it.
    constexpr int64_t kTaille = 500000000;
    ASSERT_TRUE(AttendSeconde(1, 40, delai.Au(70000)));
    VideAttente(alarmes, 300);
    const int64_t debutEnvoi = plat::NowMs();
    EnvoiEnFond envoi("127.0.0.4", {"gros.jpg:" + std::to_string(kTaille)});
    // Seen growing; or whole already, the append too fast to be seen.
    NoteDeFin note;
    const auto entier = [&] {
        for (int64_t k = MinuteCourante() - 1; k <= MinuteCourante(); ++k)
            if (plat::FileSize(CheminDeLaMinute(racine, k, "mjq")) >= kTaille) return true;
        return false;
    };
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        if (note.depot.empty()) note = NoteEnCours(ftp);
        return (!note.depot.empty() && plat::FileSize(note.depot) > note.avant) || (envoi.Fini() && entier());
    }, delai.Au(120000))) << "no end was seen appending: " << Contenu(ftp);
    ASSERT_FALSE(note.depot.empty()) << "the append was over before it was seen: " << envoi.Sortie();
    const int64_t dureeEnvoi = plat::NowMs() - debutEnvoi;
    const Mesure ajout = mesure([&] {
        const int64_t taille = plat::FileSize(note.depot);
        return taille >= 0 && taille < note.avant + kTaille;
    });
    EXPECT_EQ(envoi.Sortie(), "226\n");
    int64_t m = -1;
    for (int64_t k = MinuteCourante() - 2; k <= MinuteCourante(); ++k)
        if (CheminDeLaMinute(racine, k, "mjq") == note.depot) m = k;
    ASSERT_GE(m, 0) << note.depot << " is no minute of the camera's";
    // The append over (the minute may be made right behind it).
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        return plat::FileSize(note.depot) == note.avant + kTaille || !plat::PathExists(note.depot);
    }, delai.Au(60000)));

    // (b) The minute's close makes it.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ConversionEnCours(racine, m); }, delai.Au(120000)))
        << "the making of the minute was never seen:\n" << Contenu(DossierDe(note.depot)) << JournalLisible(prog);
    const int64_t debutMinute = MsApresFin(m);
    const Mesure minute = mesure([&] { return ConversionEnCours(racine, m); });
    EXPECT_TRUE(testsupport::WaitUntil([&] { return MinuteDesEnvoisEst(racine, m, {{kTaille, true}}); },
                                       delai.Au(120000)))
        << Contenu(DossierDe(note.depot)) << JournalLisible(prog);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return plat::FolderEntries(ftp).empty(); }, delai.Au(10000)))
        << Contenu(ftp);

    std::cout << "a TCP alarm reached the alarm port in " << ajout.ms << " ms during the append"
              << (ajout.pendant ? " (still under way)" : "") << ", in " << minute.ms << " ms during the making"
              << (minute.pendant ? " (still under way)" : "") << " (seen " << debutMinute << " ms after the close), in "
              << auRepos << " ms at most at rest; " << ajout.anciens << " and " << minute.anciens
              << " datagrams before them; the upload took " << dureeEnvoi << " ms to its append\n";
    // A main loop that copied would hold the alarm until the copy's end.
    EXPECT_TRUE(ajout.pendant || ajout.ms <= borne)
        << "the alarm waited " << ajout.ms << " ms during the append, " << auRepos << " ms at most at rest";
    EXPECT_TRUE(minute.pendant || minute.ms <= borne)
        << "the alarm waited " << minute.ms << " ms during the making, " << auRepos << " ms at most at rest";

    // Every picture Quai served is recorded. (A camera asked again, which a
    // loaded machine may make the recorder do, has pictures that were on
    // their way when its first session ended: its count is then no measure.)
    EXPECT_TRUE(testsupport::WaitUntil([&] { return ImagesServies(compte) >= kImages; }, delai.Au(150000)));
    const int64_t finImages = MsApresFin(m);
    // The last pictures on their way written before the stop, which would
    // cut them.
    int ecrites = 0;
    testsupport::WaitUntil([&] { return (ecrites = ImagesH264Ecrites(quai)) >= ImagesServies(compte); },
                           delai.Au(10000));
    depot.Arrete();
    const uint32_t enregistrees = ImagesDesMinutes(quai, ".264");
    const int servies = ImagesServies(compte);
    std::cout << "Quai served " << servies << " pictures, " << enregistrees << " recorded (" << ecrites
              << " written before the stop)"
              << (servies > kImages ? " (it was asked more than once)" : "") << "; its last picture "
              << finImages << " ms after the close of the upload's minute\n";
    if (servies == kImages) EXPECT_EQ(enregistrees, static_cast<uint32_t>(servies));
}

} // namespace
