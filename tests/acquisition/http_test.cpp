// The HTTP stream and snapshot readers: their requests byte for byte, the
// vendor framing they strip, and their dialogues and faults against
// scripted cameras on 127.0.0.1.
#include "CameraRtspTest.h"
#include "ServeurLighttpd.h"
#include "EspaceReseau.h"
#include "FakeClock.h"
#include "U_CompteImages.h"
#include "U_Digest.h"
#include "U_LectureHttp.h"
#include "U_Md5.h"

#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

using testsupport::TempDir;

namespace {

constexpr const char* Basic = "YWRtaW46Qm9uam91cjQy"; // admin:Bonjour42

// A scripted camera: each connection accepted is served by the script, with
// its number (from 0), on a thread of its own; ended when the object goes.
class CameraHttp {
public:
    using Script = std::function<void(plat::TcpConnection&, int)>;
    explicit CameraHttp(Script s) : script_(std::move(s)) {
        ecoute_.Listen(0, "127.0.0.1");
        t_ = std::thread([this] {
            for (int n = 0; !ecoute_.Stopped(); ++n) {
                auto c = ecoute_.Accept(200);
                if (!c) {
                    --n;
                    continue;
                }
                connexions = n + 1;
                script_(*c, n);
            }
        });
    }
    ~CameraHttp() {
        ecoute_.Stop();
        t_.join();
    }
    int Port() const { return ecoute_.LocalPort(); }
    std::atomic<int> connexions{0};

private:
    Script script_;
    plat::TcpListener ecoute_;
    std::thread t_;
};

// One request head (up to its blank line), or octets bytes; "" when none
// came in 5 s.
std::string LitRequete(plat::TcpConnection& c, size_t octets = 0) {
    std::string r;
    const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < fin) {
        if (octets ? r.size() >= octets : r.find("\r\n\r\n") != std::string::npos) return r;
        if (c.WaitData(50) <= 0) continue;
        // Byte by byte: what follows the request is the next one's.
        char b;
        if (c.Read(&b, 1) <= 0) break;
        r.push_back(b);
    }
    return octets ? r : std::string();
}

// A small JPEG-like picture: start marker, bytes, end marker.
std::string Image(int n) { return "\xFF\xD8" + std::string(200 + n, static_cast<char>('a' + n % 20)) + "\xFF\xD9"; }

class Http : public ::testing::Test {
protected:
    void SetUp() override {
        RedemarrageDemande = 0;
        ASSERT_TRUE(InstalleFlux(dir.Path(), {{"Cam", "cam.txt", "#MJPEG:CGI\n"}}));
        config = ConfigEssai("Portail", 9, 1);
    }
    void TearDown() override { ArretDemande = 0; }
    // A stream of the camera with this model (its fields then set by the test).
    std::unique_ptr<TH_RecupVideo> Flux(const std::string& modele, int port = 80) {
        EXPECT_TRUE(plat::ReplaceFileAtomically(std::string(DossierDevices) + "/cam.txt", modele));
        config.PortHttp = port;
        auto s = std::make_unique<TH_RecupVideo>(true, 31, config);
        s->EnregForce = 1;
        return s;
    }
    std::string Journal() const {
        return plat::Cp1252ToUtf8(plat::ReadWholeFile(std::string(DossierDonnees) + "/historique.txt").value_or(""));
    }
    static void Arrete(TH_RecupVideo& s) {
        s.Terminate();
        EXPECT_TRUE(s.WaitFor(8000));
    }
    TempDir dir;
    ConfigCamera config;
};

struct CasTexte {
    const char* nom;
    const char* modele;
    int32_t codec, role;
    const char* utilisateur;
    const char* motDePasse;
    const char* sid;
    RequeteHttp sorte;
    std::string attendu; // {A}: the camera's address
};

std::string Remplace(std::string t, const std::string& de, const std::string& par) {
    for (size_t p; (p = t.find(de)) != std::string::npos;) t.replace(p, de.size(), par);
    return t;
}

} // namespace

TEST_F(Http, EveryRequestByteForByte) {
    const std::string b = Basic;
    const CasTexte cas[] = {
        {"MPEG-4 CGI", "#MP4:CGI\n#CGI_MP4:/mpeg4/media.amp\n", 0, 1, "admin", "Bonjour42", "", RequeteHttp::Flux,
         "GET /mpeg4/media.amp HTTP/1.1\r\nHost: {A}\r\nAuthorization: Basic " + b + "\r\n\r\n"},
        {"MPEG-4 DIRECT: the model's text", "#MP4:DIRECT\n#CGI_MP4:GET /flux HTTP/1.0\n", 0, 1, "admin", "Bonjour42", "",
         RequeteHttp::Flux, "GET /flux HTTP/1.0"},
        {"CGI_RTP start", "#MP4:CGI_RTP\n#CGI_MP4:/rtp?port=[p]\n", 0, 1, "admin", "Bonjour42", "", RequeteHttp::Flux,
         "GET /rtp?port=42009 HTTP/1.1\r\nHost: {A}\r\nAuthorization: Basic " + b + "\r\n\r\n"},
        {"CGI_RTP stop", "#MP4:CGI_RTP\n#CGI_MP4_STOP:/stop\n", 0, 1, "admin", "Bonjour42", "", RequeteHttp::ArretCgiRtp,
         "GET /stop HTTP/1.1\r\nHost: {A}\r\nAuthorization: Basic " + b + "\r\n\r\n"},
        {"H.264 extra stream", "#H264:CGI\n#CGI_H264:/h\n#CGI_R264:/r\n", 2, 3, "admin", "Bonjour42", "",
         RequeteHttp::Flux, "GET /r HTTP/1.1\r\nHost: {A}\r\nAuthorization: Basic " + b + "\r\n\r\n"},
        {"H.264 logging in by RTSP", "#H264:CGI\n#CGI_H264:/h\n#LOGIN_RTSP\n", 2, 1, "admin", "Bonjour42", "",
         RequeteHttp::Flux, "GET /h HTTP/1.1\r\nHost: {A}\r\n\r\n"},
        {"H.264 with only a password", "#H264:CGI\n#CGI_H264:/h\n", 2, 1, "", "pw", "", RequeteHttp::Flux,
         "GET /h HTTP/1.1\r\nHost: {A}\r\nAuthorization: Basic OnB3\r\n\r\n"},
        {"H.264 without login: the player's request", "#H264:CGI\n#CGI_H264:/h\n", 2, 1, "", "", "",
         RequeteHttp::Flux,
         "GET /h HTTP/1.1\r\nHost: {A}:80\r\nUser-Agent: VLC/2.0.7 LibVLC/2.0.7\r\nRange: bytes=0-\r\n"
         "Connection: close\r\nIcy-MetaData: 1\r\n\r\n"},
        {"MJPEG DIRECT", "#MJPEG:DIRECT\n#CGI_MJPEG:GET /m HTTP/1.0\n", 1, 1, "admin", "Bonjour42", "",
         RequeteHttp::Flux, "GET /m HTTP/1.0"},
        {"MJPEG CGI", "#MJPEG:CGI\n#CGI_MJPEG:/m.cgi\n", 1, 1, "admin", "Bonjour42", "", RequeteHttp::Flux,
         "GET /m.cgi HTTP/1.1\r\nHost: {A}\r\nConnection: Keep-Alive\r\nAuthorization: Basic " + b + "\r\n\r\n"},
        {"MJPEG CGI with a session id", "#MJPEG:CGI\n#CGI_MJPEG:/m.cgi\n", 1, 1, "admin", "Bonjour42", "abc",
         RequeteHttp::Flux, "GET /m.cgi?sid=abc HTTP/1.1\r\nHost: {A}\r\nConnection: Keep-Alive\r\n\r\n"},
        {"next snapshot", "#MJPEG:CGI_PHOTO\n#CGI_MJPEG:/snap.jpg\n", 1, 1, "admin", "Bonjour42", "",
         RequeteHttp::PhotoSuivante,
         "GET /snap.jpg HTTP/1.1\r\nHost: {A}\r\nConnection: Keep-Alive\r\nAuthorization: Basic " + b + "\r\n\r\n"},
        {"BINAIRE: the key block whatever the login", "#MJPEG:BINAIRE\n#CGI_MJPEG:/b\n", 1, 1, "x", "y", "",
         RequeteHttp::Flux, std::string("Rk5xWjhUdkxwUmM3") + std::string(40, '\0')},
        {"JSON login, the body escaped", "#MJPEG:CGI\n#POST_LOGIN\n", 1, 1, "ad\"min", "Bon\\jour", "",
         RequeteHttp::LoginJson,
         "POST /login HTTP/1.1\r\nHost: {A}\r\nAccept: application/json, text/javascript, */*; q=0.01\r\n"
         "Content-Type: application/json\r\nX-Requested-With: XMLHttpRequest\r\nContent-Length:41\r\n"
         "Cookie: user=ad\"min; password=Bon\\jour\r\nConnection: keep-alive\r\n\r\n"
         "{\"User\":\"ad\\\"min\",\"Password\":\"Bon\\\\jour\"}"},
        {"session, first", "#MJPEG:SESSION\n#SESSION1:/s1\n", 1, 1, "admin", "Bonjour42", "", RequeteHttp::Session1,
         "GET /s1 HTTP/1.1\r\nHost: {A}\r\nConnection: Keep-Alive\r\nAuthorization: Basic " + b + "\r\n\r\n"},
        {"cookie page", "#MJPEG:CGI_SANYO\n", 1, 1, "admin", "Bonjour42", "", RequeteHttp::PageCookie,
         "GET /index.html HTTP/1.1\r\nConnection: Close\r\nHost: {A}\r\n\r\n"},
        {"cookie page with credentials", "#MJPEG:CGI_SANYO\n", 1, 1, "admin", "Bonjour42", "",
         RequeteHttp::PageCookieIdent,
         "GET /index.html HTTP/1.1\r\nConnection: Close\r\nHost: {A}\r\nAuthorization: Basic " + b + "\r\n\r\n"},
    };
    for (const CasTexte& c : cas) {
        SCOPED_TRACE(c.nom);
        config.Codec = c.codec;
        config.RoleFlux = c.role;
        plat::CopyText(config.Utilisateur, c.utilisateur);
        plat::CopyText(config.MotDePasse, c.motDePasse);
        auto s = Flux(c.modele);
        plat::CopyText(s->IdentifiantSession, c.sid);
        s->TexteRequeteHttp(c.sorte, s->EtatHttp);
        EXPECT_EQ(std::string(s->EtatHttp.Requete, static_cast<size_t>(s->EtatHttp.LgRequete)),
                  Remplace(c.attendu, "{A}", "127.0.0.1"));
    }
}

// Once the camera asked for Digest, every request of the stream answers it:
// realm and nonce whole in the hash and quoted again in the header.
TEST_F(Http, DigestAnswersWithWholeRealmAndNonce) {
    auto s = Flux("#MJPEG:CGI_PHOTO\n#CGI_MJPEG:/snap.jpg\n");
    TourHttp& t = s->EtatHttp;
    t.DigestDemande = true;
    t.Realm = "Camera \"Hall\" " + std::string(60, 'r');
    t.Nonce = std::string(90, 'n');
    const std::string ha1 = Md5Hex("admin:" + t.Realm + ":Bonjour42");
    const std::string reponse =
        Md5Hex(ha1 + ":" + t.Nonce + ":00000001:" + CnonceDigest + ":auth:" + Md5Hex("GET:/snap.jpg"));
    for (RequeteHttp r : {RequeteHttp::Flux, RequeteHttp::PhotoSuivante}) {
        s->TexteRequeteHttp(r, t);
        EXPECT_EQ(std::string(t.Requete),
                  "GET /snap.jpg HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Digest username=\"admin\", realm=\""
                  "Camera \\\"Hall\\\" " + std::string(60, 'r') + "\", nc=00000001, cnonce=\"" + CnonceDigest +
                      "\", qop=auth, nonce=\"" + t.Nonce + "\", uri=\"/snap.jpg\", response=\"" + reponse +
                      "\"\r\nConnection: keep-alive\r\nUpgrade-Insecure-Requests: 1\r\n\r\n");
    }
}

// A stored stream is the film whatever the reads cut: a vendor header split
// by a read is held until the next read completes it.
TEST_F(Http, VendorHeadersRemovedWhateverTheReadsCut) {
    struct Cas {
        const char* modele;
        int32_t codec;
        std::string entete;
        std::string suite; // what follows each header and stays
    };
    std::string mjpg = "MJPG" + std::string(44, '\x07');
    std::string h = std::string("3297\x14", 5) + std::string(15, '\x05');
    const Cas cas[] = {{"#MJPEG:CGI\n#SANS_ENTETE:\n", 1, mjpg, ""},
                       {"#H264:CGI\n#AVEC_ENTE_H264:\n", 2, h, std::string("\0\0\0\1", 4)}};
    for (const Cas& c : cas) {
        config.Codec = c.codec;
        auto s = Flux(c.modele);
        std::string film, flux;
        for (int i = 0; i < 4; ++i) {
            const std::string morceau = c.suite + std::string(37 + i * 11, static_cast<char>('A' + i));
            film += morceau;
            flux += c.entete + morceau;
        }
        for (size_t coupe = 0; coupe <= flux.size(); ++coupe) {
            SCOPED_TRACE(coupe);
            s->LgTravail = 0;
            s->LgRecu = 0;
            s->StockeHttp(reinterpret_cast<const uint8_t*>(flux.data()), static_cast<int32_t>(coupe));
            s->StockeHttp(reinterpret_cast<const uint8_t*>(flux.data()) + coupe,
                          static_cast<int32_t>(flux.size() - coupe));
            const std::string stocke = std::string(reinterpret_cast<const char*>(s->BufferRecu), s->LgRecu) +
                                       std::string(reinterpret_cast<const char*>(s->BufferTravail), s->LgTravail);
            ASSERT_EQ(stocke, film);
        }
    }
}

// Values the camera sends back into our requests stop at any control
// character: a camera cannot add header lines to them.
TEST(HttpSteps, CameraValuesStopAtControlCharacters) {
    char v[81];
    const std::string page = "HTTP/1.0 200 OK\r\nX: Session=12345678\r\nY: z\r\n";
    ASSERT_TRUE(ValeurCamera(page.data(), page.size(), "Session=", "", 80, v, sizeof v));
    EXPECT_STREQ(v, "12345678");
    const std::string cookie = "Set-Cookie: id=7f\r\nX-Evil: 1\r\n";
    ASSERT_TRUE(ValeurCamera(cookie.data(), cookie.size(), "Set-", ";", 80, v, sizeof v));
    EXPECT_STREQ(v, "Cookie: id=7f");
    char sid[51];
    const std::string json = "{\"ok\" : true, \"sid\" : \"abc\"}";
    ASSERT_TRUE(SidJson(json.data(), json.size(), sid, sizeof sid));
    EXPECT_STREQ(sid, "abc");
    for (const std::string mauvais : {"{\"sid\" : \"ab\r\ncd\"}", "{\"sid\" : \"abc", "{\"sid\" : \"\"}"})
        EXPECT_FALSE(SidJson(mauvais.data(), mauvais.size(), sid, sizeof sid)) << mauvais;
    EXPECT_EQ(ChaineJson("a\"b\\c\n"), "a\\\"b\\\\c\\u000a");
    EXPECT_TRUE(TexteSurHttp("/cgi?x=1&y=2"));
    EXPECT_FALSE(TexteSurHttp("pw\r\nX: 1"));
    EXPECT_FALSE(TexteSurHttp("a\tb"));
}

// A multipart stream sent in chunks: the frame store gets the body, without
// the answer's head and the chunk framing.
TEST_F(Http, ChunkedMultipartStoredAsItsBody) {
    std::string corps;
    for (int i = 0; i < 5; ++i) corps += "--b\r\nContent-Type: image/jpeg\r\n\r\n" + Image(i) + "\r\n";
    CameraHttp camera([&](plat::TcpConnection& c, int n) {
        if (n > 0 || LitRequete(c).empty()) return;
        std::string r = "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=b\r\n"
                        "Transfer-Encoding: chunked\r\n\r\n";
        for (size_t p = 0; p < corps.size(); p += 97) {
            const std::string m = corps.substr(p, 97);
            r += plat::Format("%zx\r\n", m.size()) + m + "\r\n";
        }
        c.WriteAll(r + "0\r\n\r\n");
        c.WaitData(3000);
    });
    auto s = Flux("#MJPEG:CGI\n#CGI_MJPEG:/video.mjpg\n", camera.Port());
    Vidange vidange(*s);
    s->Start();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return vidange.Taille() >= corps.size(); }, 10000));
    Arrete(*s);
    EXPECT_EQ(vidange.Octets(), corps);
}

// A camera that sends more than the read buffer holds between two steps
// of the reader: a read that fills the buffer is followed by the next at
// once, so the reader never falls a step behind per buffer.
TEST_F(Http, AStreamFasterThanItsReadBufferIsReadWithoutFallingBehind) {
    std::string corps;
    for (int i = 0; corps.size() < (2u << 20); ++i)
        corps += "--b\r\nContent-Type: image/jpeg\r\n\r\n" + Image(i) + "\r\n";
    CameraHttp camera([&](plat::TcpConnection& c, int n) {
        if (n > 0 || LitRequete(c).empty()) return;
        c.WriteAll(std::string("HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=b\r\n\r\n"), 5000);
        // About 2 MB a second: far more than 4,000 bytes a step, far less
        // than the frame store drained every 40 ms could ever drop.
        for (size_t p = 0; p < corps.size(); p += 50000) {
            if (!c.WriteAll(corps.substr(p, 50000), 20000)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        c.WaitData(20000);
    });
    auto s = Flux("#MJPEG:CGI\n#CGI_MJPEG:/video.mjpg\n", camera.Port());
    s->TailleBufferReception = 4000; // the buffers themselves stay larger
    Vidange vidange(*s);
    s->Start();
    // 4,000 bytes a 40 ms step would take over 20 s for the 2 MB.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return vidange.Taille() >= corps.size(); }, 10000)) << vidange.Taille();
    Arrete(*s);
    EXPECT_TRUE(vidange.Octets() == corps);
}

// A camera that asks for Digest gets exactly one answer on a new
// connection; then the snapshot loop runs on that one connection, each
// request answering the challenge at once.
TEST_F(Http, DigestRetryOnANewConnectionThenSnapshotsOnOne) {
    const std::string realm = "Surveillance camera of the north gate, building C, floor 2"; // over 40
    const std::string nonce = "5f0e6c3d2b1a09f8e7d6c5b4a3928170";
    std::mutex m;
    std::vector<std::string> requetes[2];
    std::atomic<int> servies{0};
    std::atomic<bool> fin{false};
    CameraHttp camera([&](plat::TcpConnection& c, int n) {
        if (n == 0) {
            std::lock_guard<std::mutex> l(m);
            requetes[0].push_back(LitRequete(c));
            c.WriteAll("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"" + realm + "\", qop=\"auth\", "
                       "nonce=\"" + nonce + "\"\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        if (n > 1) return;
        for (int i = 0; i < 5; ++i) {
            const std::string r = LitRequete(c);
            if (r.empty()) return;
            {
                std::lock_guard<std::mutex> l(m);
                requetes[1].push_back(r);
            }
            const std::string image = Image(i);
            c.WriteAll(plat::Format("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: %zu\r\n\r\n",
                                    image.size()) + image);
            ++servies;
        }
        // The next request is left unanswered.
        while (!fin && c.WaitData(50) >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    auto s = Flux("#MJPEG:CGI_PHOTO\n#CGI_MJPEG:/snap.jpg\n", camera.Port());
    std::string stocke;
    {
        Vidange vidange(*s);
        s->Start();
        EXPECT_TRUE(testsupport::WaitUntil([&] { return servies.load() == 5; }, 10000));
        size_t total = 0;
        for (int i = 0; i < 5; ++i) total += Image(i).size();
        EXPECT_TRUE(testsupport::WaitUntil([&] { return vidange.Taille() >= total; }, 5000));
        Arrete(*s);
        fin = true;
        stocke = vidange.Octets();
    }
    EXPECT_EQ(camera.connexions.load(), 2);
    std::lock_guard<std::mutex> l(m);
    ASSERT_EQ(requetes[0].size(), 1u);
    EXPECT_NE(requetes[0][0].find("Authorization: Basic " + std::string(Basic)), std::string::npos);
    const std::string reponse = Md5Hex(Md5Hex("admin:" + realm + ":Bonjour42") + ":" + nonce + ":00000001:" +
                                       CnonceDigest + ":auth:" + Md5Hex("GET:/snap.jpg"));
    ASSERT_EQ(requetes[1].size(), 5u);
    for (const std::string& r : requetes[1]) {
        EXPECT_NE(r.find("realm=\"" + realm + "\""), std::string::npos) << r;
        EXPECT_NE(r.find("nc=00000001"), std::string::npos) << r;
        EXPECT_NE(r.find("response=\"" + reponse + "\""), std::string::npos) << r;
        EXPECT_EQ(r.find("Basic"), std::string::npos) << r;
    }
    EXPECT_EQ(CompteImagesJpeg(reinterpret_cast<const uint8_t*>(stocke.data()), static_cast<int32_t>(stocke.size())),
              5);
    EXPECT_EQ(s->CameraEnDefaut.load(), 0);
}

// Snapshot answers whose end marker is cut between two reads (FF ends one
// write, D9 begins the next, a while later): each answer ends where its
// length says, so the next picture is asked at once on the same connection
// and every picture is stored whole, without a silence or a new connection.
TEST_F(Http, SnapshotsFollowEachOtherWhenTheEndMarkerIsCutBetweenTwoReads) {
    std::atomic<int> servies{0};
    std::atomic<bool> fin{false};
    CameraHttp camera([&](plat::TcpConnection& c, int n) {
        if (n > 0) return;
        for (int i = 0; i < 5; ++i) {
            if (LitRequete(c).empty()) return;
            const std::string image = Image(i);
            c.WriteAll(plat::Format("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: %zu\r\n\r\n",
                                    image.size()) + image.substr(0, image.size() - 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            c.WriteAll(image.substr(image.size() - 1));
            ++servies;
        }
        while (!fin && c.WaitData(50) >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    auto s = Flux("#MJPEG:CGI_PHOTO\n#CGI_MJPEG:/snap.jpg\n", camera.Port());
    std::string stocke, attendu;
    for (int i = 0; i < 5; ++i) attendu += Image(i);
    {
        Vidange vidange(*s);
        s->Start();
        EXPECT_TRUE(testsupport::WaitUntil([&] { return servies.load() == 5; }, 15000)) << servies.load();
        EXPECT_TRUE(testsupport::WaitUntil([&] { return vidange.Taille() >= attendu.size(); }, 5000));
        Arrete(*s);
        fin = true;
        stocke = vidange.Octets();
    }
    EXPECT_EQ(camera.connexions.load(), 1);
    EXPECT_TRUE(stocke == attendu) << stocke.size() << " bytes stored, " << attendu.size() << " sent";
    EXPECT_EQ(s->NbImagesMinute, 5);
}

// A wrong password: the camera stays in fault and is asked again each cycle.
TEST_F(Http, WrongPasswordLeavesTheCameraInFaultRetriedEachCycle) {
    CameraHttp camera([&](plat::TcpConnection& c, int) {
        if (LitRequete(c).empty()) return;
        c.WriteAll("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"cam\", qop=\"auth\", "
                   "nonce=\"abc\"\r\nContent-Length: 0\r\n\r\n");
    });
    auto s = Flux("#MJPEG:CGI_PHOTO\n#CGI_MJPEG:/snap.jpg\n", camera.Port());
    s->Start();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return camera.connexions.load() >= 6; }, 15000));
    EXPECT_EQ(s->CodeDefaut.load(), 11);
    EXPECT_EQ(s->CameraEnDefaut.load(), 1);
    Arrete(*s);
    const std::string j = Journal();
    EXPECT_NE(j.find("Erreur Caméra"), std::string::npos) << j;
    EXPECT_EQ(j.find("Bonjour42"), std::string::npos) << j;
}

// Faults from real sockets: a refused port, a reset while reading.
TEST_F(Http, RefusedPortAndResetWhileReading) {
    const int libre = PortLibre();
    auto refuse = Flux("#MJPEG:CGI\n#CGI_MJPEG:/m\n", libre);
    refuse->Start();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return refuse->CodeDefaut.load() == 7; }, 10000));
    Arrete(*refuse);

    CameraHttp camera([&](plat::TcpConnection& c, int n) {
        if (n > 0 || LitRequete(c).empty()) return;
        c.WriteAll("HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=b\r\n\r\n--b\r\n\r\n" + Image(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        linger l{1, 0}; // closed with a reset
        setsockopt(c.Fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
        c.Close();
    });
    auto s = Flux("#MJPEG:CGI\n#CGI_MJPEG:/m\n", camera.Port());
    s->Start();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return s->CodeDefaut.load() == 9; }, 10000));
    Arrete(*s);
    EXPECT_NE(Journal().find("ERREUR Caméra"), std::string::npos) << Journal();
}

// A camera that reset the connection before the request: the write fails
// (without the process being killed by the broken pipe) and that is fault 8.
TEST_F(Http, RequestToACameraThatResetIsFaultEight) {
    plat::TcpListener camera;
    ASSERT_TRUE(camera.Listen(0, "127.0.0.1"));
    auto s = Flux("#MJPEG:CGI\n#CGI_MJPEG:/m\n", camera.LocalPort());
    s->Terminate(); // no pause after the fault
    ASSERT_TRUE(s->SocketCamera.Connect("127.0.0.1", camera.LocalPort(), 2000));
    auto c = camera.Accept(2000);
    ASSERT_TRUE(c);
    linger l{1, 0};
    setsockopt(c->Fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    c->Close();
    ASSERT_GT(s->SocketCamera.WaitData(2000), 0); // the reset has come
    s->TexteRequeteHttp(RequeteHttp::Flux, s->EtatHttp);
    EXPECT_FALSE(s->EnvoieRequeteFlux(s->EtatHttp, false));
    EXPECT_EQ(s->CodeDefaut.load(), 8);
    EXPECT_EQ(s->CameraEnDefaut.load(), 1);
    EXPECT_FALSE(s->SocketCamera.Connected());
}

// 11 s without data on the fake clock: fault 10, and the alarm datagram
// of a camera that was out of fault.
TEST_F(Http, SilenceRaisesFaultTenAndTheAlarm) {
    testsupport::FakeClock horloge;
    plat::UdpSocket puits;
    ASSERT_TRUE(puits.Bind(0, "127.0.0.1"));
    plat::CopyText(AdresseAlarmes, "127.0.0.1");
    PortAlarmes = puits.LocalPort();
    std::atomic<bool> suite{false}, fin{false};
    // The first connection gets two pictures, the second when the test
    // says; every connection then stays open and silent.
    CameraHttp camera([&](plat::TcpConnection& c, int n) {
        if (LitRequete(c).empty()) return;
        if (n == 0) {
            c.WriteAll("HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=b\r\n\r\n--b\r\n\r\n" +
                       Image(1));
            while (!suite && !fin) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            c.WriteAll("\r\n--b\r\n\r\n" + Image(2));
        }
        while (!fin && c.WaitData(50) == 0) {}
    });
    auto s = Flux("#MJPEG:CGI\n#CGI_MJPEG:/m\n", camera.Port());
    s->Start();
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            PriseVerrouCamera verrou(s->IndiceCamera);
            return s->LgRecu > 0;
        },
        10000));
    // The minute has pictures: data now clear the fault.
    s->AucuneImageMinute = 0;
    suite = true;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return s->CameraEnDefaut.load() == 0; }, 10000));
    char b[64];
    auto datagramme = [&] {
        const int n = puits.ReceiveFrom(b, sizeof b, 5000);
        return std::string(b, static_cast<size_t>(n > 0 ? n : 0));
    };
    // Past the start delay, with data flowing: nothing to tell yet.
    horloge.AdvanceMs(6000);
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
            horloge.AdvanceMs(500);
            return s->CodeDefaut.load() == 10;
        },
        20000));
    EXPECT_EQ(datagramme(), plat::Format("ALARME;DEF;%d;OUI;", s->NumeroCamera));
    fin = true;
    Arrete(*s);
    AdresseAlarmes[0] = 0;
}

// Values of the records with a control character go into no request: no
// connection, a fault, one journal line.
TEST_F(Http, ControlCharacterInALoginSendsNothing) {
    CameraHttp camera([&](plat::TcpConnection&, int) {});
    plat::CopyText(config.MotDePasse, "pw\r\nX-Evil: 1");
    auto s = Flux("#MJPEG:CGI\n#CGI_MJPEG:/m\n", camera.Port());
    s->Start();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return s->CodeDefaut.load() == 11; }, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // two more cycles
    Arrete(*s);
    EXPECT_EQ(camera.connexions.load(), 0);
    const std::string j = Journal();
    size_t lignes = 0;
    for (size_t p = 0; (p = j.find("invalide", p)) != std::string::npos; ++p) ++lignes;
    EXPECT_EQ(lignes, 1u) << j;
    EXPECT_EQ(j.find("X-Evil"), std::string::npos) << j;
}

namespace {

// A realm over 40 characters: the Digest answer only works when it is hashed whole.
const std::string RealmLong = "Camera 4 of the east car park, gate B, level -1";

} // namespace

// lighttpd with Digest: 401, exactly one retry on a new connection, 200 and
// the picture stored; then the snapshot loop stays on that one connection.
TEST_F(Http, LighttpdDigestThenSnapshotsOnOneKeepAliveConnection) {
    Lighttpd serveur(dir / "lighttpd", RealmLong, {{"snap.jpg", Image(3)}});
    ASSERT_TRUE(serveur.Prete()) << "lighttpd is needed";
    auto s = Flux("#MJPEG:CGI_PHOTO\n#CGI_MJPEG:/snap.jpg\n", serveur.Port());
    std::string stocke;
    {
        Vidange vidange(*s);
        s->Start();
        EXPECT_TRUE(testsupport::WaitUntil([&] { return vidange.Taille() >= 6 * Image(3).size(); }, 10000));
        Arrete(*s);
        stocke = vidange.Octets();
    }
    EXPECT_EQ(s->CameraEnDefaut.load(), 0);
    const int images = CompteImagesJpeg(reinterpret_cast<const uint8_t*>(stocke.data()),
                                        static_cast<int32_t>(stocke.size()));
    EXPECT_GE(images, 6);
    EXPECT_EQ(stocke.size(), static_cast<size_t>(images) * Image(3).size()) << "pictures only, whole";
    const auto lignes = serveur.Arrete();
    ASSERT_GE(lignes.size(), 7u);
    EXPECT_EQ(lignes[0].substr(0, 4), "401 ");
    const std::string connexion = lignes[1].substr(4);
    EXPECT_NE(connexion, lignes[0].substr(4));
    for (size_t i = 1; i < lignes.size(); ++i) EXPECT_EQ(lignes[i], "200 " + connexion) << i;
}

// A wrong password: refused again at each cycle, the camera in fault.
TEST_F(Http, LighttpdWrongPasswordRetriedEachCycle) {
    Lighttpd serveur(dir / "lighttpd", RealmLong, {{"snap.jpg", Image(3)}});
    ASSERT_TRUE(serveur.Prete()) << "lighttpd is needed";
    plat::CopyText(config.MotDePasse, "Mauvais1");
    auto s = Flux("#MJPEG:CGI_PHOTO\n#CGI_MJPEG:/snap.jpg\n", serveur.Port());
    s->Start();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Journal().find("accès refusé") != Journal().rfind("accès refusé"); },
                                       10000));
    EXPECT_EQ(s->CodeDefaut.load(), 11);
    EXPECT_EQ(s->CameraEnDefaut.load(), 1);
    Arrete(*s);
    const auto lignes = serveur.Arrete();
    ASSERT_GE(lignes.size(), 2u);
    for (const std::string& l : lignes) EXPECT_EQ(l.substr(0, 4), "401 ") << l;
    EXPECT_EQ(Journal().find("Mauvais1"), std::string::npos);
}

// The makers' dialogues are golden dialogues in tests/acquisition/dialogues
// (http_*.txt), played by tools/camera_scriptee.py.

// The RTSP client refuses such values too: nothing goes to the camera.
TEST_F(Http, RtspClientSendsNothingWithAControlCharacterInALogin) {
    CameraHttp camera([&](plat::TcpConnection&, int) {});
    config.Codec = 2;
    config.PortRtsp = camera.Port();
    plat::CopyText(config.Utilisateur, "admin\r\nX-Evil: 1");
    auto s = Flux("#H264:H264_DAHUA\n#CMD_RTSP/live.sdp\n", camera.Port());
    s->Start();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return s->CodeDefaut.load() == TH_RecupVideo::DefautSessionCamera; },
                                       10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // more cycles
    Arrete(*s);
    EXPECT_EQ(camera.connexions.load(), 0);
    const std::string j = Journal();
    EXPECT_EQ(j.find("invalide"), j.rfind("invalide")) << j;
    EXPECT_NE(j.find("invalide"), std::string::npos) << j;
}

// The cookie reader's snapshot rules on the fake clock: an answer without its
// end marker ends when no data come, the next snapshot is asked at once;
// after 5 s without a whole picture the cycle starts again with the pages,
// and a camera silent for more than 10 s is in fault 15.
TEST_F(Http, CookieReaderFiveSecondAndTenSecondRules) {
    testsupport::FakeClock horloge;
    std::mutex m;
    std::vector<std::string> requetes;
    std::atomic<bool> muette{false}, fin{false};
    CameraHttp camera([&](plat::TcpConnection& c, int) {
        const std::string r = LitRequete(c);
        {
            std::lock_guard<std::mutex> l(m);
            requetes.push_back(r);
        }
        if (r.rfind("GET /index.html", 0) == 0) {
            c.WriteAll(r.find("Authorization") == std::string::npos
                           ? "HTTP/1.0 200 OK\r\n\r\n<html></html>"
                           : "HTTP/1.0 200 OK\r\nSet-Cookie: id=1; path=/\r\n\r\n<html></html>");
            return;
        }
        if (!muette) c.WriteAll("HTTP/1.0 200 OK\r\n\r\n\xFF\xD8 cut short");
        while (!fin && c.WaitData(50) == 0) {}
    });
    auto compte = [&](bool page) {
        std::lock_guard<std::mutex> l(m);
        size_t n = 0;
        for (const std::string& r : requetes) n += (r.rfind("GET /index.html", 0) == 0) == page;
        return n;
    };
    auto pages = [&] { return compte(true); };
    auto photos = [&] { return compte(false); };
    config.Codec = 1;
    auto s = Flux("#MJPEG:CGI_SANYO\n", camera.Port());
    s->Start();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return photos() >= 3; }, 10000));
    EXPECT_EQ(pages(), 2u);
    horloge.AdvanceMs(5500);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return pages() >= 4; }, 10000));
    EXPECT_NE(s->CodeDefaut.load(), 15);
    muette = true;
    const size_t avant = photos();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return photos() > avant + 1; }, 10000));
    horloge.AdvanceMs(11000);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return s->CodeDefaut.load() == 15; }, 10000));
    fin = true;
    Arrete(*s);
}

// A ';' in a login would end the login cookie's value: no login is sent,
// one journal line says why, and the stream is asked as without a login.
TEST_F(Http, SemicolonInALoginSendsNoJsonLogin) {
    std::mutex m;
    std::vector<std::string> requetes;
    CameraHttp camera([&](plat::TcpConnection& c, int) {
        const std::string r = LitRequete(c);
        std::lock_guard<std::mutex> l(m);
        requetes.push_back(r);
    });
    plat::CopyText(config.MotDePasse, "Bon;jour");
    auto s = Flux("#MJPEG:CGI\n#CGI_MJPEG:/video.cgi\n#POST_LOGIN\n", camera.Port());
    s->Start();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return camera.connexions.load() >= 2; }, 15000));
    Arrete(*s);
    std::lock_guard<std::mutex> l(m);
    for (const std::string& r : requetes) EXPECT_EQ(r.rfind("GET /video.cgi HTTP/1.1\r\n", 0), 0u) << r;
    const std::string j = Journal();
    EXPECT_NE(j.find("session"), std::string::npos) << j;
    EXPECT_EQ(j.find("session"), j.rfind("session")) << j;
}
