// Keep-alives of a long play, on the fake clock: a scripted camera answers
// the dialogue, then streams and notes when each keep-alive arrives.
#include "U_Arret.h"
#include "U_Configuration.h"
#include "U_Dossiers.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "CameraRtspTest.h"
#include "EcouteSaturee.h"
#include "FakeClock.h"
#include "LectureFaite.h"
#include "TestPaths.h"
#include "platform/Files.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using testsupport::TempDir;

namespace {

std::string Trame(const std::string& charge) {
    std::string corps = std::string("\x80\x60\x00\x01\0\0\0\0\0\0\0\1", 12) + charge;
    std::string f = "$";
    f += '\0';
    f += static_cast<char>(corps.size() >> 8);
    f += static_cast<char>(corps.size() & 0xFF);
    return f + corps;
}

int CSeq(const std::string& requete) {
    auto p = requete.find("CSeq: ");
    return p == std::string::npos ? -1 : std::atoi(requete.c_str() + p + 6);
}

// How the scripted camera answers: the Session line of its SETUP answer,
// whether it refuses GET_PARAMETER (a server that knows only OPTIONS as a
// keep-alive), and the body of its answers to keep-alives.
struct Reponses {
    std::string session = "Session: 12345678;timeout=60";
    bool refuseGetParameter = false;
    std::string corps;
    // Every 3 s of pictures are followed by 4 s of nothing at all.
    bool pauses = false;
    // The clock moves on only once the reader has read every byte sent, for
    // a reader that keeps its pictures until some time has passed and so
    // cannot be paced on what it stored.
    bool suitLecteur = false;
};

// A control report as a camera sends it beside its pictures: an empty
// receiver report on the interleaved channel 1.
std::string Rapport() { return std::string("$\x01\x00\x08\x80\xC9\x00\x01\x4B\x41\x4D\x53", 12); }

// Answers DESCRIBE, SETUP and PLAY on each connection, then sends a frame
// every 20 ms (real) while moving the fake clock 500 ms on; notes each
// request with its time and connection. With `images` of 0 or more, the
// first session's pictures stop after that many and only control reports
// follow, as from a server whose media stalled. With `recues` (the pictures
// the reader has taken so far), the clock moves on only once the reader has
// taken every picture sent: a reader held back by a loaded
// machine would otherwise find many seconds gone at once and send its
// keep-alive seconds late on this clock. For the same reason a step
// without a picture (`pauses`) moves the clock on once the reader has
// looked at it, not after a time of the machine's.
class CameraScriptee {
public:
    explicit CameraScriptee(testsupport::FakeClock& h,
                            std::string charge = std::string("\x41\x9A\x01\x02\x03", 5), int images = -1,
                            std::function<size_t()> recues = nullptr, Reponses reponses = {})
        : horloge_(h), image_(Trame(charge)), images_(images), recues_(std::move(recues)),
          reponses_(std::move(reponses)) {
        ecoute_.Listen(0, "127.0.0.1");
        t_ = std::thread([this] { Sert(); });
    }
    ~CameraScriptee() {
        fin_ = true;
        ecoute_.Stop();
        t_.join();
    }
    int Port() const { return ecoute_.LocalPort(); }
    struct Requete {
        std::string texte;
        int64_t heure;
        int connexion;
        int64_t heureMs; // the clock's monotonic time
    };
    std::vector<Requete> Requetes() {
        std::lock_guard<std::mutex> l(m_);
        return requetes_;
    }
    std::atomic<int64_t> secondesJouees{0};
    // The time of the first session's last picture (stalled camera).
    std::atomic<int64_t> heureDerniereImage{-1};

private:
    void Sert() {
        for (int connexion = 0; !fin_; ++connexion) {
            auto c = ecoute_.Accept(10000);
            if (!c) return;
            Session(*c, connexion);
        }
    }
    void Session(plat::TcpConnection& c, int connexion) {
        std::string recu;
        bool joue = false;
        int64_t debutJeu = 0;
        int envoyees = 0;
        int pas = 0;
        int lecteur = -1; // the reader's end, for `suitLecteur`
        // Notes and answers what the reader sent so far; false once it closed.
        const auto lit = [&] {
            char tampon[4096];
            if (c.WaitData(joue ? 0 : 50) > 0) {
                int n = c.Read(tampon, sizeof tampon);
                if (n <= 0) return false;
                recu.append(tampon, static_cast<size_t>(n));
            }
            size_t fin;
            while ((fin = recu.find("\r\n\r\n")) != std::string::npos) {
                std::string r = recu.substr(0, fin + 4);
                recu.erase(0, fin + 4);
                {
                    std::lock_guard<std::mutex> l(m_);
                    requetes_.push_back({r, horloge_.EpochSeconds(), connexion, horloge_.MonotonicMs()});
                }
                const bool entretien = joue && (r.rfind("GET_PARAMETER", 0) == 0 || r.rfind("OPTIONS", 0) == 0);
                const bool refus = reponses_.refuseGetParameter && r.rfind("GET_PARAMETER", 0) == 0;
                std::string reponse = std::string(refus ? "RTSP/1.0 501 Not Implemented" : "RTSP/1.0 200 OK") +
                                      "\r\nCSeq: " + std::to_string(CSeq(r)) + "\r\n";
                if (r.rfind("SETUP", 0) == 0)
                    reponse += reponses_.session + "\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n";
                if (entretien && !refus && !reponses_.corps.empty())
                    reponse += "Content-Length: " + std::to_string(reponses_.corps.size()) + "\r\n\r\n" + reponses_.corps;
                else
                    reponse += "\r\n";
                c.WriteAll(reponse);
                if (r.rfind("PLAY", 0) == 0) {
                    joue = true;
                    debutJeu = horloge_.EpochSeconds();
                }
            }
            return true;
        };
        while (!fin_) {
            if (!lit()) return;
            if (joue) {
                const bool figee = connexion == 0 && images_ >= 0 && envoyees >= images_;
                const bool muette = reponses_.pauses && pas++ % 14 >= 6;
                if (muette) {
                    // Nothing to wait for but the reader's own look at the
                    // clock. A turn of the reader reads the monotonic time
                    // once (for its keep-alive) when nothing came, twice (for
                    // its pace, then its keep-alive) when bytes came: by its
                    // second read since this look, it has taken its keep-alive
                    // at this time, and a second look notes what it sent.
                    const int64_t lectures = horloge_.MonotonicReads();
                    testsupport::WaitUntil([&] { return fin_ || horloge_.MonotonicReads() >= lectures + 2; });
                    if (!lit()) return;
                } else {
                    c.WriteAll(figee ? Rapport() : image_);
                    if (!figee && ++envoyees == images_ && connexion == 0) heureDerniereImage = horloge_.EpochSeconds();
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    if (recues_ && !figee)
                        testsupport::WaitUntil([&] { return fin_ || recues_() >= static_cast<size_t>(envoyees); });
                    if (reponses_.suitLecteur) {
                        // Every byte reached the reader's socket (none is left
                        // unacknowledged here), and the reader took them all:
                        // the turn that read them looked at its keep-alive at
                        // this time, and sent it before reading.
                        if (lecteur < 0) lecteur = testsupport::BoutLecteur(Port(), c.PeerPort());
                        testsupport::WaitUntil([&] {
                            return fin_ || lecteur < 0 || testsupport::LectureFaite(c.Fd(), lecteur);
                        });
                        if (!lit()) return;
                    }
                }
                horloge_.AdvanceMs(500);
                secondesJouees = horloge_.EpochSeconds() - debutJeu;
            }
        }
    }
    testsupport::FakeClock& horloge_;
    const std::string image_;
    const int images_;
    const std::function<size_t()> recues_;
    const Reponses reponses_;
    plat::TcpListener ecoute_;
    std::mutex m_;
    std::vector<Requete> requetes_;
    std::atomic<bool> fin_{false};
    std::thread t_;
};

// Starts the reader and empties its buffer into `stocke` every 10 ms, as
// the recorder does, until the camera has played `secondes` on its clock
// (within `delaiMs`), then stops it. `octetsStockes` follows the store's
// size, for a camera paced on the reader; `apresPrise`, when given, is told
// the store's size before each taking.
void JoueEtVide(TH_RecupVideo& s, CameraScriptee& camera, int64_t secondes, int delaiMs, std::string& stocke,
                std::atomic<size_t>& octetsStockes, const std::function<void(size_t)>& apresPrise = nullptr) {
    std::atomic<bool> finVidange{false};
    std::thread vidange([&] {
        while (!finVidange) {
            const size_t avant = stocke.size();
            {
                PriseVerrouCamera verrou(s.IndiceCamera);
                if (!verrou.Tenu()) continue; // not had within its bound: next turn
                stocke.append(reinterpret_cast<const char*>(s.BufferRecu), static_cast<size_t>(s.LgRecu));
                s.LgRecu = 0;
            }
            if (apresPrise) apresPrise(avant);
            octetsStockes = stocke.size();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    s.Start();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return camera.secondesJouees.load() >= secondes; }, delaiMs));
    s.Terminate();
    EXPECT_TRUE(s.WaitFor(5000));
    finVidange = true;
    vidange.join();
}

} // namespace

namespace {

struct Garde {
    const char* modele;     // model file
    int32_t codec;
    const char* chemin;     // path of each keep-alive
    bool session;           // the keep-alive carries the session id
    const char* reference;  // the request whose sending starts the keep-alive clock
    int64_t intervalle;     // seconds between two keep-alives
    int64_t secondes;       // seconds of play on the fake clock
    std::string unite;      // what each frame sent becomes in the store
    // The camera's clock waits for the reader to store each picture. Not
    // for the Samsung kind, whose reader keeps its pictures until time has
    // passed: its camera waits for the reader to have read each one.
    bool cadencee = true;
    // The Session line of the SETUP answer.
    std::string ligneSession = "Session: 12345678;timeout=60";
};

void VerifieGardes(const Garde& g) {
    testsupport::FakeClock horloge;
    TempDir dir;
    ASSERT_TRUE(InstalleFlux(dir.Path(), {{"Cam", "cam.txt", g.modele}}));
    std::string stocke;
    std::atomic<size_t> octetsStockes{0};
    Reponses reponses;
    reponses.session = g.ligneSession;
    reponses.suitLecteur = !g.cadencee;
    CameraScriptee camera(horloge, std::string("\x41\x9A\x01\x02\x03", 5), -1,
                          g.cadencee ? std::function<size_t()>([&] { return octetsStockes.load() / g.unite.size(); })
                                     : nullptr,
                          reponses);
    ConfigCamera c = ConfigEssai("Hall", 7, g.codec, "secret");
    c.PortRtsp = camera.Port();
    auto s = std::make_unique<TH_RecupVideo>(true, 8, c);
    s->EnregForce = 1;
    // Every step waits for the reader: a generous bound, for a machine that
    // holds it back.
    JoueEtVide(*s, camera, g.secondes, 120000, stocke, octetsStockes);

    const auto requetes = camera.Requetes();
    ASSERT_GE(requetes.size(), 3u);
    int64_t debut = -1, precedente = -1;
    int cseq = -1, gardes = 0;
    std::string avant;
    bool repetee = false;
    for (const auto& r : requetes) {
        const int n = CSeq(r.texte);
        // No gap; the Samsung kind sends its first request again, unchanged,
        // when the camera did not ask for Digest, and counts it.
        if (r.texte == avant) {
            EXPECT_EQ(r.texte.rfind("DESCRIBE", 0), 0u);
            repetee = true;
            continue;
        }
        if (cseq >= 0) {
            EXPECT_EQ(n, cseq + (repetee ? 2 : 1)) << r.texte;
        }
        repetee = false;
        cseq = n;
        avant = r.texte;
        if (r.texte.rfind(g.reference, 0) == 0) debut = r.heure;
        if (r.texte.rfind("GET_PARAMETER", 0) != 0) continue;
        ++gardes;
        EXPECT_EQ(r.texte.rfind("GET_PARAMETER rtsp://127.0.0.1:" + std::to_string(c.PortRtsp) + g.chemin + " RTSP/1.0\r\n",
                                0),
                  0u)
            << r.texte;
        EXPECT_EQ(r.texte.find("\r\nSession: 12345678\r\n") != std::string::npos, g.session) << r.texte;
        if (precedente < 0) {
            // The reference is taken a moment before the request is noted.
            EXPECT_GE(r.heure - debut, g.intervalle - 1) << r.texte;
            EXPECT_LE(r.heure - debut, g.intervalle) << r.texte;
        } else {
            EXPECT_EQ(r.heure - precedente, g.intervalle) << r.texte;
        }
        precedente = r.heure;
    }
    EXPECT_GE(gardes, static_cast<int>(g.secondes / g.intervalle) - 1);
    // Every frame sent went to the store whole.
    size_t unites = 0;
    for (size_t p = 0; (p = stocke.find(g.unite, p)) != std::string::npos; p += g.unite.size()) ++unites;
    EXPECT_EQ(unites * g.unite.size(), stocke.size());
    EXPECT_GE(unites, 100u);
}

} // namespace

// The configurable H.264 variant with "/GET_PARAMETER": one keep-alive
// 11 s after the session started and every 11 s after it, with the
// sequence numbers following the dialogue's and the whole session id; the
// answers that come back inside the stream cost no picture.
TEST(RtspKeepAlive, GetParameterEveryElevenSecondsOnTheFakeClock) {
    VerifieGardes({"#H264:H264_DAHUA\n#CMD_RTSP/live\n#CMD_REINIT/GET_PARAMETER\n", 2, "/live/", true, "DESCRIBE", 11, 60, std::string("\0\0\0\1\x41\x9A\x01\x02\x03", 9)});
}

// The Samsung kind: a keep-alive once more than 60 s passed since its SETUP,
// on its profile path.
TEST(RtspKeepAlive, SamsungKindEverySixtyOneSeconds) {
    VerifieGardes({"#MP4:RTSP_SAMSUNG\n", 0, "/profile3/media.smp", false, "SETUP", 61, 200,
                   std::string("\x41\x9A\x01\x02\x03", 5), false});
}

// A server that announces a timeout shorter than their keep-alive's period
// changes nothing for the models that name their own: the configurable kind
// with "/GET_PARAMETER" and the Samsung kind send theirs, on their paths and
// at their pace, and nothing else.
TEST(RtspKeepAlive, ModelsWithTheirOwnKeepAliveKeepItWhateverTheTimeout) {
    Garde dahua{"#H264:H264_DAHUA\n#CMD_RTSP/live\n#CMD_REINIT/GET_PARAMETER\n", 2, "/live/", true, "DESCRIBE", 11, 60,
                std::string("\0\0\0\1\x41\x9A\x01\x02\x03", 9)};
    dahua.ligneSession = "Session: 12345678;timeout=6";
    VerifieGardes(dahua);
    Garde samsung{"#MP4:RTSP_SAMSUNG\n", 0, "/profile3/media.smp", false, "SETUP", 61, 130,
                  std::string("\x41\x9A\x01\x02\x03", 5), false};
    samsung.ligneSession = "Session: 12345678;timeout=6";
    VerifieGardes(samsung);
}

namespace {

struct CasSession {
    const char* nom;
    const char* modele;
    int32_t codec;
    const char* chemin;    // path of PLAY, and so of the keep-alives
    Reponses reponses;
    int64_t intervalleMs;  // between two keep-alives; 0: none expected
    std::string unite;     // what each frame sent becomes in the store
};

// Plays 40 s on the fake clock and checks the keep-alives of the session:
// on PLAY's URL with the session id, the sequence numbers following the
// dialogue's, the first half a timeout after PLAY and each next one half a
// timeout after the last accepted one, GET_PARAMETER until the camera
// refuses it and OPTIONS at once and from then on; never a second
// connection; every picture stored whole.
void VerifieEntretienSession(const CasSession& cs) {
    SCOPED_TRACE(cs.nom);
    constexpr int64_t Secondes = 40;
    testsupport::FakeClock horloge;
    TempDir dir;
    ASSERT_TRUE(InstalleFlux(dir.Path(), {{"Cam", "cam.txt", cs.modele}}));
    std::string stocke;
    std::atomic<size_t> octetsStockes{0};
    const std::string charge("\x41\x9A\x01\x02\x03", 5);
    CameraScriptee camera(horloge, charge, -1, [&] { return octetsStockes.load() / cs.unite.size(); }, cs.reponses);
    ConfigCamera c = ConfigEssai("Hall", 7, cs.codec, "secret");
    c.PortRtsp = camera.Port();
    auto s = std::make_unique<TH_RecupVideo>(true, 8, c);
    s->EnregForce = 1;
    // Every step waits for the reader: a generous bound, for a machine that
    // holds it back.
    JoueEtVide(*s, camera, Secondes, 120000, stocke, octetsStockes);

    const std::string url = " rtsp://127.0.0.1:" + std::to_string(c.PortRtsp) + cs.chemin + " RTSP/1.0\r\n";
    int64_t reference = -1;
    int cseq = -1, gardes = 0, options = 0;
    bool refusee = false;
    for (const auto& r : camera.Requetes()) {
        EXPECT_EQ(r.connexion, 0) << r.texte;
        const int n = CSeq(r.texte);
        if (cseq >= 0) {
            EXPECT_EQ(n, cseq + 1) << r.texte;
        }
        cseq = n;
        if (r.texte.rfind("PLAY", 0) == 0) {
            reference = r.heureMs;
            continue;
        }
        const bool getParameter = r.texte.rfind("GET_PARAMETER", 0) == 0;
        if (!getParameter && r.texte.rfind("OPTIONS", 0) != 0) continue;
        ASSERT_GE(reference, 0) << r.texte;
        ++gardes;
        EXPECT_EQ(r.texte.rfind(std::string(getParameter ? "GET_PARAMETER" : "OPTIONS") + url, 0), 0u) << r.texte;
        EXPECT_NE(r.texte.find("\r\nSession: 12345678\r\n"), std::string::npos) << r.texte;
        if (refusee) {
            // The refused one kept nothing alive: OPTIONS at once.
            EXPECT_FALSE(getParameter) << r.texte;
            EXPECT_LE(r.heureMs - reference, 1000) << r.texte;
            refusee = false;
        } else {
            // Half a timeout, as near as the camera's 500 ms steps show it.
            EXPECT_GE(r.heureMs - reference, cs.intervalleMs - 500) << r.texte;
            EXPECT_LE(r.heureMs - reference, cs.intervalleMs + 1000) << r.texte;
            refusee = getParameter && cs.reponses.refuseGetParameter;
        }
        if (!getParameter) ++options;
        reference = r.heureMs;
    }
    if (cs.intervalleMs == 0) {
        EXPECT_EQ(gardes, 0);
    } else {
        EXPECT_GE(gardes, static_cast<int>(Secondes * 1000 / (cs.intervalleMs + 1000)) - 1);
        EXPECT_EQ(options > 0, cs.reponses.refuseGetParameter);
        EXPECT_TRUE(!cs.reponses.refuseGetParameter || options == gardes - 1);
    }
    size_t unites = 0;
    for (size_t p = 0; (p = stocke.find(cs.unite, p)) != std::string::npos; p += cs.unite.size()) ++unites;
    EXPECT_EQ(unites * cs.unite.size(), stocke.size());
    EXPECT_GE(unites, cs.reponses.pauses ? 30u : 70u);
}

} // namespace

// A server that announces its session timeout in the SETUP answer, for
// models that name no keep-alive of their own: a keep-alive every half
// timeout on the session, also while the camera sends nothing, whose
// answers (a body too) cost no picture; OPTIONS once GET_PARAMETER is
// refused; nothing when no timeout is announced.
TEST(RtspKeepAlive, SessionTimeoutOfTheServerKeptByHalves) {
    // The body of an answer may look like a frame; it is the answer's.
    const std::string corps = std::string("$\0\0\x30", 4) + std::string(20, 'z');
    const std::string h264("\0\0\0\1\x41\x9A\x01\x02\x03", 9), brut("\x41\x9A\x01\x02\x03", 5);
    const CasSession table[] = {
        {"configurable H.264 kind without keep-alive", "#H264:H264_DAHUA\n#CMD_RTSP/live\n", 2, "/live",
         {"Session: 12345678;timeout=8", false, corps}, 4000, h264},
        {"MPEG-4 kind, GET_PARAMETER refused", "#MP4:RTSP_VIVOTEK\n", 0, "/live.sdp",
         {"Session: 12345678;timeout=6", true, ""}, 3000, brut},
        {"MPEG-4 kind, timeout and body", "#MP4:RTSP_VIVOTEK\n", 0, "/live.sdp",
         {"Session: 12345678; timeout = 10", false, corps}, 5000, brut},
        {"no timeout announced", "#MP4:RTSP_VIVOTEK\n", 0, "/live.sdp", {"Session: 12345678", false, ""}, 0, brut},
        // Keep-alives fall due while the camera sends nothing.
        {"camera silent 4 s in 7", "#H264:H264_DAHUA\n#CMD_RTSP/live\n", 2, "/live",
         {"Session: 12345678;timeout=5", false, "", true}, 2500, h264},
    };
    for (const CasSession& cs : table) VerifieEntretienSession(cs);
}

namespace {

// The camera's HTTP port: notes each request with its time on the camera's
// clock, one connection each.
class PortHttpCamera {
public:
    explicit PortHttpCamera(testsupport::FakeClock& h) : horloge_(h) {
        ecoute_.Listen(0, "127.0.0.1");
        t_ = std::thread([this] { Sert(); });
    }
    ~PortHttpCamera() {
        fin_ = true;
        ecoute_.Stop();
        t_.join();
    }
    int Port() const { return ecoute_.LocalPort(); }
    std::vector<std::pair<std::string, int64_t>> Requetes() {
        std::lock_guard<std::mutex> l(m_);
        return requetes_;
    }

private:
    void Sert() {
        while (!fin_) {
            auto c = ecoute_.Accept(10000);
            if (!c) continue;
            std::string r;
            char tampon[1024];
            while (r.find("\r\n\r\n") == std::string::npos) {
                const int n = c->ReadWithTimeout(tampon, sizeof tampon, 2000);
                if (n <= 0) break;
                r.append(tampon, static_cast<size_t>(n));
            }
            std::lock_guard<std::mutex> l(m_);
            requetes_.push_back({r, horloge_.EpochSeconds()});
        }
    }
    testsupport::FakeClock& horloge_;
    plat::TcpListener ecoute_;
    std::mutex m_;
    std::vector<std::pair<std::string, int64_t>> requetes_;
    std::atomic<bool> fin_{false};
    std::thread t_;
};

struct JeuReinit {
    size_t images = 0;    // pictures stored
    bool entieres = true; // and nothing else
    // Real-time gaps between two pictures stored of a second or near it.
    int longuesAttentes = 0;
};

// The configurable H.264 variant with an HTTP re-initialisation path plays
// `secondes` on the camera's clock, its HTTP port at portHttp.
JeuReinit JoueAvecReinit(testsupport::FakeClock& horloge, int portHttp, int64_t secondes) {
    JeuReinit jeu;
    TempDir dir;
    EXPECT_TRUE(InstalleFlux(dir.Path(), {{"Cam", "cam.txt", "#H264:H264_DAHUA\n#CMD_RTSP/live\n#CMD_REINIT/cgi-bin/reinit.cgi\n"}}));
    const std::string unite("\0\0\0\1\x41\x9A\x01\x02\x03", 9);
    std::string stocke;
    std::atomic<size_t> octetsStockes{0};
    CameraScriptee camera(horloge, std::string("\x41\x9A\x01\x02\x03", 5), -1,
                          [&] { return octetsStockes.load() / unite.size(); });
    ConfigCamera c = ConfigEssai("Hall", 7, 2, "secret");
    c.PortRtsp = camera.Port();
    c.PortHttp = portHttp;
    auto s = std::make_unique<TH_RecupVideo>(true, 8, c);
    s->EnregForce = 1;
    auto derniere = std::chrono::steady_clock::now();
    JoueEtVide(*s, camera, secondes, 60000, stocke, octetsStockes, [&](size_t avant) {
        const auto maintenant = std::chrono::steady_clock::now();
        if (stocke.size() > avant) {
            if (avant > 0 && maintenant - derniere >= std::chrono::milliseconds(800)) ++jeu.longuesAttentes;
            derniere = maintenant;
        }
    });
    for (size_t p = 0; (p = stocke.find(unite, p)) != std::string::npos; p += unite.size()) ++jeu.images;
    jeu.entieres = jeu.images * unite.size() == stocke.size();
    return jeu;
}

} // namespace

// The configurable H.264 variant with any other re-initialisation path: an
// HTTP GET of it every 4 s on the camera's clock, each on a connection of
// its own; the stream's pictures all arrive whole meanwhile.
TEST(RtspKeepAlive, HttpReinitEveryFourSecondsOnAConnectionOfItsOwn) {
    testsupport::FakeClock horloge;
    PortHttpCamera http(horloge);
    const JeuReinit jeu = JoueAvecReinit(horloge, http.Port(), 40);
    EXPECT_TRUE(jeu.entieres);
    EXPECT_GE(jeu.images, 70u);
    // admin:secret in Base64.
    const std::string attendue =
        "GET /cgi-bin/reinit.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic YWRtaW46c2VjcmV0\r\n\r\n";
    const auto requetes = http.Requetes();
    EXPECT_GE(requetes.size(), 8u);
    EXPECT_LE(requetes.size(), 11u);
    for (size_t i = 0; i < requetes.size(); ++i) {
        EXPECT_EQ(requetes[i].first, attendue) << i;
        // Sent 4 s apart; each one may come a cycle after its connection began.
        if (i > 0) EXPECT_GE(requetes[i].second - requetes[i - 1].second, 3) << i;
        if (i > 0) EXPECT_LE(requetes[i].second - requetes[i - 1].second, 5) << i;
    }
}

// A camera whose HTTP port answers nothing (its handshakes dropped) or
// refuses: the keep-alive never holds the reading of the stream. A reader
// that waited for each connection stopped a second every 4 s of play.
TEST(RtspKeepAlive, ADeadHttpPortNeverHoldsTheStream) {
    testsupport::EcouteSaturee muette;
    ASSERT_TRUE(muette.Prete());
    const std::pair<const char*, int> ports[] = {{"handshakes dropped", muette.Port()},
                                                 {"refused", testsupport::FreeTcpPort()}};
    for (const auto& [nom, port] : ports) {
        testsupport::FakeClock horloge;
        const JeuReinit jeu = JoueAvecReinit(horloge, port, 40);
        EXPECT_TRUE(jeu.entieres) << nom;
        EXPECT_GE(jeu.images, 70u) << nom;
        // One long wait is left to a machine that held the test back.
        EXPECT_LE(jeu.longuesAttentes, 1) << nom;
    }
}

// A camera whose pictures stop after PLAY while its control reports go on
// (a server whose media stalled, seen on a loaded machine): more than 10 s
// without a picture puts the stream in fault with code 20 and ends the
// session, the next turn connects again and its pictures clear the fault.
// The viewing stream's motion-JPEG kind and the configurable H.264 kind.
TEST(RtspSilence, ControlReportsWithoutPicturesEndTheSessionAndTheNextOnePlays) {
    struct Cas {
        const char* modele;
        int32_t codec;
        std::string charge; // each picture's RTP payload
        std::string unite;  // what it becomes in the store
    };
    const std::string jpeg("\xFF\xD8\x01\x02\xFF\xD9", 6), tranche("\x41\x9A\x01\x02\x03", 5);
    for (const Cas& cas : {Cas{"#MJPEG:RTSP_VIVOTEK\n", 1, jpeg, jpeg},
                           Cas{"#H264:H264_DAHUA\n#CMD_RTSP/live\n", 2, tranche, std::string("\0\0\0\1", 4) + tranche}}) {
        SCOPED_TRACE(cas.modele);
        testsupport::FakeClock horloge;
        TempDir dir;
        ASSERT_TRUE(InstalleFlux(dir.Path(), {{"Cam", "cam.txt", cas.modele}}));
        const int images = 5;
        CameraScriptee camera(horloge, cas.charge, images);
        ConfigCamera c = ConfigEssai("Hall", 7, cas.codec, "secret");
        c.PortRtsp = camera.Port();
        auto s = std::make_unique<TH_RecupVideo>(true, 8, c);
        s->EnregForce = 1;
        const auto unites = [&](const std::string& d) {
            size_t n = 0;
            for (size_t p = 0; (p = d.find(cas.unite, p)) != std::string::npos; p += cas.unite.size()) ++n;
            return n;
        };
        {
            Vidange vidange(*s);
            s->Start();
            EXPECT_TRUE(testsupport::WaitUntil(
                [&] { return unites(vidange.Octets()) >= images + 10u && s->CameraEnDefaut.load() == 0; }, 30000))
                << unites(vidange.Octets()) << " pictures stored";
            s->Terminate();
            EXPECT_TRUE(s->WaitFor(5000));
        }

        // The second connection starts the dialogue again once the silence
        // passed 10 s on the camera's clock.
        int64_t reprise = -1;
        for (const auto& r : camera.Requetes())
            if (r.connexion == 1 && reprise < 0) {
                EXPECT_EQ(r.texte.rfind("DESCRIBE ", 0), 0u) << r.texte;
                reprise = r.heure;
            }
        ASSERT_GE(reprise, 0) << "no second connection";
        EXPECT_GT(reprise - camera.heureDerniereImage.load(), 10);
        const std::string journal =
            plat::Cp1252ToUtf8(plat::ReadWholeFile(std::string(DossierDonnees) + "/historique.txt").value_or(""));
        const size_t defaut = journal.find("Etat Caméra\tE\t\tC\tHall\ten défaut (1,20,");
        ASSERT_NE(defaut, std::string::npos) << journal;
        EXPECT_NE(journal.find("Etat Caméra\tE\t\tC\tHall\tretour à la normale", defaut), std::string::npos) << journal;
    }
}
