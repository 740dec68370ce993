// Each camera maker's RTSP or HTTP dialogue and framing, played by a scripted camera
// (tools/camera_scriptee.py) from a golden dialogue in tests/acquisition/dialogues:
// every request must come byte for byte as the maker's cameras expect it, and
// what the camera sends as video must reach the frame store whole.
#include "U_Arret.h"
#include "U_Configuration.h"
#include "U_Dossiers.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "CameraRtspTest.h"
#include "CameraScriptee.h"
#include "EspaceReseau.h"
#include "FakeClock.h"
#include "TestPaths.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

using testsupport::CameraScriptee;
using testsupport::DialogueNg;
using testsupport::TempDir;

namespace {

std::string DossierDialogues() { return testsupport::SourceFolder() + "/tests/acquisition/dialogues"; }

std::vector<std::string> Dialogues() {
    std::vector<std::string> noms;
    if (DIR* d = ::opendir(DossierDialogues().c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".txt") == 0) noms.push_back(n.substr(0, n.size() - 4));
        }
        ::closedir(d);
    }
    std::sort(noms.begin(), noms.end());
    return noms;
}

// What the lines in front of the dialogue say about the recorder's side.
struct Reglages {
    std::string modele;      // the model file's lines
    int32_t codec = 0, canal = 1, role = 1;
    // octets: the very bytes; prefixe: the very bytes, then at most the tail
    // the camera sends to push out what the reader holds back; h264: decodes whole
    std::string controle = "octets";
    std::string utilisateur = "admin", motDePasse = "Bonjour42";
    bool http = false;     // the camera's port is its HTTP port
    bool espace = false;   // in a network namespace of its own (fixed ports)
    bool horloge = false;  // on the fake clock, moved on when the camera says so
    std::string securite;  // lines of the installation's securite.ini
};

Reglages LitReglages(const std::string& chemin) {
    Reglages r;
    std::ifstream f(chemin);
    std::string ligne;
    while (std::getline(f, ligne)) {
        if (ligne.empty() || ligne[0] == '#') continue;
        std::istringstream l(ligne);
        std::string cle;
        l >> cle;
        if (cle == "connexion") break;
        std::string reste;
        std::getline(l >> std::ws, reste);
        if (cle == "modele") r.modele += reste + "\n";
        else if (cle == "codec") r.codec = std::stoi(reste);
        else if (cle == "canal") r.canal = std::stoi(reste);
        else if (cle == "role") r.role = std::stoi(reste);
        else if (cle == "controle") {
            r.controle = reste;
            EXPECT_TRUE(reste == "octets" || reste == "prefixe" || reste == "h264") << ligne;
        }
        else if (cle == "protocole") {
            r.http = reste == "http";
            EXPECT_TRUE(reste == "http" || reste == "rtsp") << ligne;
        }
        else if (cle == "espace") r.espace = true;
        else if (cle == "horloge") r.horloge = true;
        else if (cle == "securite") r.securite += reste + "\r\n";
        else if (cle == "utilisateur") r.utilisateur = reste;
        else if (cle == "motdepasse") r.motDePasse = reste;
        else ADD_FAILURE() << "unknown setting line: " << ligne;
    }
    return r;
}

// The films every dialogue draws from, made once: MPEG-4 Visual, motion
// JPEG and H.264 Annex B, 320x240 at 10 pictures a second.
class Medias {
public:
    static const std::string& Dossier() {
        static Medias m;
        return m.dir_.Path();
    }

private:
    Medias() {
        EXPECT_TRUE(testsupport::OnPath("ffmpeg")) << "ffmpeg is needed";
        const std::string src = "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=10 -t 3 ";
        EXPECT_EQ(testsupport::RunCommand(src + "-c:v mpeg4 -g 10 -f m4v " + dir_ / "video.m4v"), 0);
        EXPECT_EQ(testsupport::RunCommand(src + "-c:v mjpeg -q:v 5 -f mjpeg " + dir_ / "video.mjpeg"), 0);
        EXPECT_EQ(testsupport::RunCommand(src + "-c:v libx264 -threads 1 -profile:v baseline -bf 0 -g 10 -pix_fmt yuv420p "
                                                "-f h264 " + dir_ / "video.h264"),
                  0);
    }
    TempDir dir_;
};

// The scripted camera on a free port, taken again if another test took the
// port first and the camera could not listen; config gets its ports (the
// RTSP and HTTP ones swapped when the camera speaks HTTP).
std::unique_ptr<CameraScriptee> LanceScriptee(const std::string& script, const std::string& attendu,
                                              ConfigCamera& config, bool http) {
    std::unique_ptr<CameraScriptee> scriptee;
    for (int essai = 0; essai < 3 && !(scriptee && scriptee->Prete()); ++essai) {
        scriptee.reset();
        const int port = PortLibre();
        if (port <= 0) return nullptr;
        config.PortRtsp = port;
        config.PortHttp = PortLibre();
        if (http) std::swap(config.PortRtsp, config.PortHttp);
        config.PortRtp = BaseUdpLibre();
        if (config.PortRtp <= 0) return nullptr;
        const int u1 = TH_RecupVideo::PortClientRtp(config.PortRtp, config.IndiceCamera);
        const int s1 = BaseUdpLibre();
        scriptee = std::make_unique<CameraScriptee>(
            port, script, Medias::Dossier(), attendu,
            std::vector<std::string>{"U1=" + std::to_string(u1), "U2=" + std::to_string(u1 + 1),
                                     "S1=" + std::to_string(s1), "S2=" + std::to_string(s1 + 1),
                                     "R=" + std::to_string(42000 + config.IndiceCamera)});
    }
    return scriptee;
}

// Records what the camera sends, its frame store emptied as the distributor
// does, until `fini` holds or attenteMs go by; `enCours` then looks at the
// stream still running. Stops the stream and gives what it stored.
std::string Enregistre(TH_RecupVideo& s, const CameraScriptee& camera, int attenteMs,
                       const std::function<bool(Vidange&)>& fini, const std::function<void(Vidange&)>& enCours = {}) {
    std::string stocke;
    {
        Vidange vidange(s);
        s.Start();
        EXPECT_TRUE(testsupport::WaitUntil([&] { return fini(vidange); }, attenteMs)) << camera.Resultat();
        if (enCours) enCours(vidange);
        ArretDemande = 1;
        s.Terminate();
        EXPECT_TRUE(s.WaitFor(8000));
        stocke = vidange.Octets();
    }
    ArretDemande = 0;
    return stocke;
}

class Dialogue : public ::testing::TestWithParam<std::string> {
protected:
    void TearDown() override { ArretDemande = 0; }
    TempDir dir;
};

} // namespace

TEST_P(Dialogue, GoldenDialogueAndFraming) {
    const std::string script = DossierDialogues() + "/" + GetParam() + ".txt";
    const Reglages r = LitReglages(script);
    ASSERT_FALSE(r.modele.empty()) << "no model line in " << script;
    if (r.espace) {
        ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
    }
    std::unique_ptr<testsupport::FakeClock> horloge;
    if (r.horloge) horloge = std::make_unique<testsupport::FakeClock>();
    ASSERT_TRUE(InstalleFlux(dir.Path(), {{"Essai", "essai.txt", r.modele}}));
    if (!r.securite.empty()) {
        ASSERT_TRUE(plat::ReplaceFileAtomically(std::string(DossierDonnees) + "/securite.ini", r.securite));
    }

    const std::string attendu = dir / "attendu.bin"; // what the camera sends as video
    ConfigCamera config = ConfigEssai("Essai", 3, r.codec, r.motDePasse.c_str());
    plat::CopyText(config.Utilisateur, r.utilisateur.c_str());
    config.NumeroCamera = 4;
    config.RoleFlux = r.role;
    config.Canal = r.canal;
    std::unique_ptr<CameraScriptee> scriptee = LanceScriptee(script, attendu, config, r.http);
    ASSERT_TRUE(scriptee) << "no free port";
    CameraScriptee& camera = *scriptee;
    ASSERT_TRUE(camera.Prete()) << "the scripted camera did not start (/usr/bin/python3 is needed)";

    auto s = std::make_unique<TH_RecupVideo>(true, config.IndiceCamera, config);
    s->EnregForce = 1;
    std::string stocke;
    {
        Vidange vidange(*s);
        s->Start();
        // The camera asks for the clock to be moved on by "AVANCE ms" lines.
        size_t avances = 0;
        EXPECT_TRUE(testsupport::WaitUntil(
            [&] {
                const std::string res = camera.Resultat();
                size_t p = 0;
                for (size_t n = 0; (p = res.find("AVANCE ", p)) != std::string::npos; ++n, ++p)
                    if (n >= avances) {
                        EXPECT_TRUE(horloge) << "the dialogue moves a clock it does not have (line \"horloge\")";
                        if (horloge) horloge->AdvanceMs(std::atoll(res.c_str() + p + 7));
                        ++avances;
                    }
                return camera.Arretee();
            },
            40000))
            << camera.Resultat();
        // All the camera sent is stored first; a camera that waits for the
        // recorder's stop (to check its end request) then gets it.
        testsupport::WaitUntil(
            [&] { return vidange.Taille() >= plat::ReadWholeFile(attendu).value_or("").size(); }, 15000);
        if (!camera.Fini()) {
            ArretDemande = 1;
            EXPECT_TRUE(testsupport::WaitUntil([&] { return camera.Fini(); }, 15000)) << camera.Resultat();
        }
        s->Terminate();
        EXPECT_TRUE(s->WaitFor(8000));
        stocke = vidange.Octets();
    }
    const std::string resultat = camera.Resultat();
    EXPECT_NE(resultat.find("OK\n"), std::string::npos) << resultat;
    EXPECT_EQ(resultat.find("ECHEC"), std::string::npos) << resultat;

    const std::string envoye = plat::ReadWholeFile(attendu).value_or("");
    if (r.controle == "octets") {
        ASSERT_FALSE(envoye.empty());
        EXPECT_EQ(stocke.size(), envoye.size());
        EXPECT_TRUE(stocke == envoye) << "the stored bytes differ from what the camera sent as video";
    } else if (r.controle == "prefixe") {
        ASSERT_FALSE(envoye.empty());
        ASSERT_GE(stocke.size(), envoye.size());
        EXPECT_TRUE(stocke.compare(0, envoye.size(), envoye) == 0)
            << "the stored bytes differ from what the camera sent as video";
    } else {
        // The camera's packing is undone: every picture it sent decodes.
        const std::string fichier = dir / "stocke.h264";
        ASSERT_TRUE(plat::ReplaceFileAtomically(fichier, stocke));
        const Sonde sonde = SondeFlux(fichier, "h264");
        EXPECT_EQ(sonde.erreurs, "");
        EXPECT_EQ(ImagesH264(stocke), ImagesH264(envoye));
        EXPECT_EQ(sonde.images, ImagesH264(envoye));
    }
}

INSTANTIATE_TEST_SUITE_P(Cameras, Dialogue, ::testing::ValuesIn(Dialogues()),
                         [](const ::testing::TestParamInfo<std::string>& i) {
                             std::string n = i.param;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// A camera whose bytes come in small pieces, many between two reads of a
// paced reader, for a second or two; then it stops for a while: every
// byte still reaches the frame store, whole and in order,
// while the camera is silent, not when its next bytes or the stop come
// (a reader that gathers its reads must never hold back the last pieces).
// The reader still ends at the stop.
TEST(RtspPacing, PiecesThatStopComingAreStoredWhileTheCameraIsSilent) {
    TempDir dir;
    ASSERT_TRUE(InstalleFlux(dir.Path(), {{"Essai", "essai.txt", "#MP4:RTSP_VIVOTEK\n"}}));
    const std::string script = dir / "pieces.txt";
    ASSERT_TRUE(plat::ReplaceFileAtomically(script, R"(connexion
> DESCRIBE rtsp://127.0.0.1:{P}/live.sdp RTSP/1.0\r\nCSeq: 5\r\nUser-Agent: Axis AMC\r\nAccept: application/sdp\r\nAuthorization: Basic YWRtaW46Qm9uam91cjQy\r\n\r\n
< RTSP/1.0 200 OK\r\nCSeq: 5\r\nContent-Base: rtsp://127.0.0.1:{P}/\r\nContent-Type: application/sdp\r\nContent-Length: 134\r\n\r\nv=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Live\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\na=control:trackID=1\r\n
> SETUP rtsp://127.0.0.1:{P}/live.sdp/trackID=1 RTSP/1.0\r\nCSeq: 6\r\nTransport: RTP/AVP/TCP;unicast\r\nUser-Agent: Axis AMC\r\nAccept: application/sdp\r\nAuthorization: Basic YWRtaW46Qm9uam91cjQy\r\n\r\n
< RTSP/1.0 200 OK\r\nCSeq: 6\r\nSession: 7777EEEE;timeout=60\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n
> PLAY rtsp://127.0.0.1:{P}/live.sdp RTSP/1.0\r\nCSeq: 7\r\nSession: 7777EEEE\r\nUser-Agent: Axis AMC\r\nAccept: application/sdp\r\nAuthorization: Basic YWRtaW46Qm9uam91cjQy\r\n\r\n
< RTSP/1.0 200 OK\r\nCSeq: 7\r\nSession: 7777EEEE\r\n\r\n
video video.m4v
trames entete=16 canal=0 morceau=800 rythme=2
trames entete=16 canal=0 morceau=800 rythme=2
trames entete=16 canal=0 morceau=800 rythme=2
trames entete=16 canal=0 morceau=800 rythme=2
trames entete=16 canal=0 morceau=800 rythme=2
trames entete=16 canal=0 morceau=800 rythme=2
trames entete=16 canal=0 morceau=800 rythme=2
trames entete=16 canal=0 morceau=800 rythme=2
pause 5000
arret
)"));
    std::string film = plat::ReadWholeFile(Medias::Dossier() + "/video.m4v").value_or("");
    ASSERT_FALSE(film.empty());
    // The film eight times over, about 400 KB a second.
    for (int i = 0; i < 3; ++i) film += film;

    ConfigCamera config = ConfigEssai("Essai", 3, 0);
    const std::string attendu = dir / "attendu.bin";
    std::unique_ptr<CameraScriptee> camera = LanceScriptee(script, attendu, config, false);
    ASSERT_TRUE(camera && camera->Prete()) << "the scripted camera did not start (/usr/bin/python3 is needed)";
    auto s = std::make_unique<TH_RecupVideo>(true, config.IndiceCamera, config);
    s->EnregForce = 1;
    const std::string stocke = Enregistre(
        *s, *camera, 40000,
        [&](Vidange& v) { return v.Taille() >= film.size() || camera->Resultat().find("ARRET") != std::string::npos; },
        [&](Vidange&) {
            EXPECT_EQ(camera->Resultat().find("ARRET"), std::string::npos)
                << "the last pieces reached the store only once the camera's silence was over";
        });
    EXPECT_EQ(camera->Resultat().find("ECHEC"), std::string::npos) << camera->Resultat();
    EXPECT_TRUE(plat::ReadWholeFile(attendu).value_or("") == film);
    EXPECT_EQ(stocke.size(), film.size());
    EXPECT_TRUE(stocke == film) << "the stored bytes differ from what the camera sent as video";
}

namespace {

// Start markers FF D8 in a JPEG stream: every pair (pas 1), or as the frame
// store scans a block, going on three bytes past each (pas 3). The store's
// count lies between the two: where blocks are cut decides whether the
// second pair of FF D8 FF D8 is seen.
int32_t MarqueursDebut(const std::string& d, size_t pas) {
    int32_t n = 0;
    for (size_t i = 0; i + 1 < d.size();) {
        if (static_cast<uint8_t>(d[i]) == 0xFF && static_cast<uint8_t>(d[i + 1]) == 0xD8) {
            ++n;
            i += pas;
        } else {
            ++i;
        }
    }
    return n;
}

// A motion-JPEG camera that plays its dialogue, then `suite`, to the stream
// of camera 4 "Essai"; what it sends as video goes to dir/attendu.bin.
void LanceCameraNg(const TempDir& dir, const std::string& suite, ConfigCamera& config,
                   std::unique_ptr<CameraScriptee>& camera) {
    ASSERT_TRUE(InstalleFlux(dir.Path(), {{"Essai", "essai.txt", "#MJPEG:RTSP_NG\n"}}));
    const std::string script = dir / "dechets.txt";
    ASSERT_TRUE(plat::ReplaceFileAtomically(script, DialogueNg() + suite));
    config = ConfigEssai("Essai", 3, 1);
    config.NumeroCamera = 4;
    camera = LanceScriptee(script, dir / "attendu.bin", config, false);
    ASSERT_TRUE(camera && camera->Prete()) << "the scripted camera did not start (/usr/bin/python3 is needed)";
}

struct Dechets {
    const char* sorte;  // what the camera sends behind its PLAY answer
    const char* graine; // its bytes' seed: a start marker comes within the first frames
    int nombre, rythme; // frames, and ms between them: more than 12 s in all
};

void PrintTo(const Dechets& d, std::ostream* os) { *os << d.sorte; }

class CameraDechets : public ::testing::TestWithParam<Dechets> {
protected:
    void TearDown() override { ArretDemande = 0; }
    TempDir dir;
};

} // namespace

// A motion-JPEG camera that plays its dialogue, then sends random bytes in
// interleaved frames for longer than the silence allowed (random lengths,
// start markers followed by noise, or random RTP headers). Bytes keep
// coming, and the frames carry start markers: the camera is not in
// fault. No fault ends its session, nothing reconnects, every payload behind
// its 12 header bytes is stored as it came (a frame shorter than its header
// carries none) and every start marker counts as a picture.
TEST_P(CameraDechets, IsNeverInFaultAndEveryPayloadIsStoredAndCounted) {
    const Dechets& d = GetParam();
    ConfigCamera config;
    std::unique_ptr<CameraScriptee> camera;
    ASSERT_NO_FATAL_FAILURE(LanceCameraNg(dir,
                                          std::string("dechets sorte=") + d.sorte + " graine=" + d.graine +
                                              " nombre=" + std::to_string(d.nombre) +
                                              " rythme=" + std::to_string(d.rythme) + "\narret\n",
                                          config, camera));
    const std::string attendu = dir / "attendu.bin";
    auto s = std::make_unique<TH_RecupVideo>(true, config.IndiceCamera, config);
    s->EnregForce = 1;
    const std::string stocke =
        Enregistre(*s, *camera, 90000, [&](Vidange&) { return camera->Arretee(); }, [&](Vidange& vidange) {
            const std::string envoye = plat::ReadWholeFile(attendu).value_or("");
            testsupport::WaitUntil([&] { return vidange.Taille() >= envoye.size(); }, 15000);
            // Still connected, still out of fault, after more than the silence allowed.
            EXPECT_EQ(s->CodeDefaut.load(), TH_RecupVideo::DefautDemarrage) << "a fault ended the session";
            EXPECT_EQ(s->CameraEnDefaut.load(), 0);
        });
    EXPECT_EQ(camera->Resultat().find("ECHEC"), std::string::npos) << camera->Resultat();
    const std::string envoye = plat::ReadWholeFile(attendu).value_or("");
    ASSERT_GT(MarqueursDebut(envoye, 3), 0) << "the seed gives no start marker";
    EXPECT_EQ(stocke.size(), envoye.size());
    EXPECT_TRUE(stocke == envoye) << "the stored bytes differ from the payloads the camera sent";
    EXPECT_GE(s->NbImagesMinute, MarqueursDebut(envoye, 3));
    EXPECT_LE(s->NbImagesMinute, MarqueursDebut(envoye, 1));
    const std::string journal =
        plat::Cp1252ToUtf8(plat::ReadWholeFile(std::string(DossierDonnees) + "/historique.txt").value_or(""));
    // At most the start's own state (code 1, shown when the first picture
    // is slow to come on a loaded machine), never a fault of the session.
    size_t defauts = 0, depart = 0;
    for (size_t p = 0; (p = journal.find("en défaut (", p)) != std::string::npos; ++p) ++defauts;
    for (size_t p = 0; (p = journal.find("en défaut (1,1,", p)) != std::string::npos; ++p) ++depart;
    EXPECT_EQ(defauts, depart) << journal;
}

INSTANTIATE_TEST_SUITE_P(Sortes, CameraDechets,
                         ::testing::Values(Dechets{"trames", "trames-57", 120, 100},
                                           Dechets{"jpeg", "jpeg-57", 600, 20},
                                           Dechets{"entetes", "entetes-62", 600, 20}),
                         [](const ::testing::TestParamInfo<Dechets>& i) { return std::string(i.param.sorte); });

// Garbage that trickles, 1 KB a second, in one frame of 43,945 bytes: bytes
// keep coming, yet no frame can be cut from them for more than 10 s. That is
// a camera without pictures: the session ends with fault 20, journalled, and
// the next turn connects again.
TEST(CameraDechetsLents, BytesWithoutAWholeFrameForTenSecondsEndTheSessionWithFaultTwenty) {
    TempDir dir;
    ConfigCamera config;
    std::unique_ptr<CameraScriptee> camera;
    ASSERT_NO_FATAL_FAILURE(LanceCameraNg(
        dir, "dechets sorte=trames graine=lente-57 nombre=1 morceau=100 rythme=100\nconnexion delai=10000\narret\n",
        config, camera));
    auto s = std::make_unique<TH_RecupVideo>(true, config.IndiceCamera, config);
    s->EnregForce = 1;
    // The camera notes its hang-up, then the next connection.
    const std::string stocke =
        Enregistre(*s, *camera, 60000, [&](Vidange&) { return camera->Arretee(); }, [&](Vidange&) {
            EXPECT_EQ(s->CodeDefaut.load(), TH_RecupVideo::DefautLectureVide);
        });
    const std::string resultat = camera->Resultat();
    EXPECT_NE(resultat.find("FERME\nARRET"), std::string::npos) << resultat;
    EXPECT_EQ(resultat.find("ECHEC"), std::string::npos) << resultat;
    EXPECT_EQ(stocke, "") << "no frame was whole";
    const std::string journal =
        plat::Cp1252ToUtf8(plat::ReadWholeFile(std::string(DossierDonnees) + "/historique.txt").value_or(""));
    EXPECT_NE(journal.find("Etat Caméra\tE\t\tC\tEssai\ten défaut (1,20,"), std::string::npos) << journal;
}
