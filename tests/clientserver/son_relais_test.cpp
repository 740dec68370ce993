// The sound relay of a "SON;" session against the camera's real audio
// reader: a camera serving sound at its pace over HTTP, the recording side
// emptying the stream's sound buffer at the distributor's pace (or nobody,
// when the sound goes to no file), and a station on a real connection that
// must hear every byte the reader kept.
#include "AideClients.h"

#include "U_TH_RecupAudio.h"
#include "U_Verrous.h"
#include "platform/Clock.h"
#include "platform/File.h"
#include "platform/Text.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using aideclients::BaseClients;
using testsupport::StationTest;
using testsupport::WaitUntil;

namespace {

// Sound that never repeats itself (a tone would): where a run of it comes
// from is known, so a missing or repeated block shows.
std::string SonUnique(size_t n) {
    std::string s(n, '\0');
    uint32_t x = 12345;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// The camera's HTTP sound: every connection the recorder opens is answered
// with the answer's head, and the newest is served the sound in blocks at
// the camera's own pace. A recorder that gives a silent connection up and
// opens another hears the sound go on there from where it stopped: each
// byte goes out once, on one connection. Retenue: the sound starts only
// once Lache() is called. Entendu (when given): where in the sound the
// station has heard up to; the camera then keeps no more than fenetre
// bytes ahead of it, so that a session that a loaded machine leaves without
// a core for seconds finds its stream's sound buffer (two seconds) never
// overrun, as the camera's pace alone would on such a machine. Held back
// that way, the camera may stay silent for longer than the reader waits:
// the reader then opens a new connection, and the sound goes on there.
class CameraSonRythmee {
public:
    // The part of the sound that went out on one connection: [debut, fin).
    struct Envoi {
        size_t debut, fin;
    };
    CameraSonRythmee(std::string son, size_t bloc, int periodeMs, bool retenue = false,
                     std::function<size_t()> entendu = nullptr, size_t fenetre = 8000)
        : son_(std::move(son)), bloc_(bloc), periode_(periodeMs), lache_(!retenue), entendu_(std::move(entendu)),
          fenetre_(fenetre) {
        EXPECT_TRUE(ecoute_.Listen(0, "127.0.0.1"));
        fil_ = std::thread([this] { Sert(); });
    }
    ~CameraSonRythmee() {
        fin_ = true;
        ecoute_.Stop();
        fil_.join();
    }
    int Port() const { return ecoute_.LocalPort(); }
    // All the sound went out.
    bool Servi() const { return servi_.load(); }
    void Lache() { lache_ = true; }
    // Once the sound has gone out up to octet, the camera says nothing more
    // on its connection and goes on on the next one the recorder opens.
    void CoupeA(size_t octet) { coupure_ = octet; }
    // One for each connection answered, in order.
    std::vector<Envoi> Envois() const {
        std::lock_guard<std::mutex> l(m_);
        return envois_;
    }
    std::string Parcours() const {
        std::string t = "sound per connection:";
        for (const Envoi& e : Envois()) t += " [" + std::to_string(e.debut) + "," + std::to_string(e.fin) + ")";
        return t;
    }

private:
    // The request read and the answer's head written; false when the
    // connection failed. Ecrit: the clock before the head went.
    static bool Repond(plat::TcpConnection& c, int64_t& ecrit) {
        std::string requete;
        char b[512];
        while (requete.find("\r\n\r\n") == std::string::npos) {
            const int n = c.ReadWithTimeout(b, sizeof b, 2000);
            if (n <= 0) return false;
            requete.append(b, static_cast<size_t>(n));
        }
        ecrit = plat::NowMs();
        return c.WriteAll("HTTP/1.0 200 OK\r\nContent-Type: audio/basic\r\n\r\n");
    }
    void Sert() {
        using namespace std::chrono;
        std::unique_ptr<plat::TcpConnection> c;
        // Nothing more goes on c: the recorder may be giving it up.
        bool delaissee = true;
        size_t i = 0; // the next byte of the sound
        // When c was last written to, on the clock the reader counts its
        // silence on, taken before the write: the reader's last data is no
        // older.
        int64_t dernierEnvoi = 0;
        auto prochain = steady_clock::now();
        while (!fin_) {
            const bool aServir = c && !delaissee && lache_ && i < son_.size();
            int attente = 20;
            if (aServir) {
                const int64_t reste = ceil<milliseconds>(prochain - steady_clock::now()).count();
                attente = static_cast<int>(std::clamp<int64_t>(reste, 0, 20));
            }
            if (std::unique_ptr<plat::TcpConnection> nouvelle = ecoute_.Accept(attente)) {
                // The recorder opens a connection once it has given its last
                // one up: the newest is the one it reads.
                int64_t ecrit = 0;
                if (!Repond(*nouvelle, ecrit)) continue;
                c = std::move(nouvelle);
                delaissee = false;
                dernierEnvoi = ecrit;
                prochain = steady_clock::now();
                std::lock_guard<std::mutex> l(m_);
                envois_.push_back({i, i});
                continue;
            }
            if (!aServir || steady_clock::now() < prochain) continue;
            // The reader ends a connection silent for AttenteLectureMs, and
            // what came after it made up its mind would never be read: after
            // half that silence the sound waits for the next connection.
            if (plat::NowMs() - dernierEnvoi >= TH_RecupAudio::AttenteLectureMs / 2 || i == coupure_.load()) {
                if (i == coupure_.load()) coupure_ = std::string::npos;
                delaissee = true;
                continue;
            }
            if (entendu_ && i > entendu_() + fenetre_) {
                // Ahead of the station: the camera's clock waits with it.
                prochain = steady_clock::now() + milliseconds(2);
                continue;
            }
            const size_t n = std::min(bloc_, son_.size() - i);
            const int64_t avant = plat::NowMs();
            if (!c->WriteAll(son_.data() + i, n, 2000)) {
                // The recorder closed it: the block goes on the next one.
                delaissee = true;
                continue;
            }
            dernierEnvoi = avant;
            i += n;
            {
                std::lock_guard<std::mutex> l(m_);
                envois_.back().fin = i;
            }
            if (i >= son_.size()) servi_ = true;
            prochain += milliseconds(periode_);
        }
    }
    const std::string son_;
    const size_t bloc_;
    const int periode_;
    plat::TcpListener ecoute_;
    std::thread fil_;
    std::atomic<bool> fin_{false}, servi_{false}, lache_;
    std::atomic<size_t> coupure_{std::string::npos};
    const std::function<size_t()> entendu_;
    const size_t fenetre_;
    mutable std::mutex m_;
    std::vector<Envoi> envois_; // under m_
};

// What the station hears of the sound (ton), read as it comes until the
// camera has served all of it and nothing more comes for three seconds.
// Position (when given) follows where in the sound the station has heard
// up to, for a camera that keeps pace with it.
std::string EcouteSon(StationTest& station, const CameraSonRythmee& camera, const std::string& ton,
                      std::atomic<size_t>* position = nullptr) {
    // The first bytes may be a while coming on a loaded machine, for the
    // session runs at the lowest priority; then the sound flows, with pauses
    // of seconds when the machine is busy.
    std::string recu = station.Lit(1, 30000);
    // A bound for a fault only: a session that two busy cores leave without
    // a turn for a minute and more still gets there.
    const int64_t limite = plat::NowMs() + 200000;
    int64_t dernier = plat::NowMs();
    size_t debut = std::string::npos;
    for (;;) {
        if (position && recu.size() >= 64) {
            if (debut == std::string::npos) debut = ton.find(recu.substr(0, 64));
            // A run that is none of the sound's: the camera goes on to its
            // end, and the test fails on what the station heard.
            *position = debut == std::string::npos ? ton.size() : debut + recu.size();
        }
        if (recu.size() >= ton.size()) break;
        const std::string suite = station.Lit(std::min<size_t>(4096, ton.size() - recu.size()), 100);
        recu += suite;
        const int64_t maintenant = plat::NowMs();
        if (!suite.empty()) dernier = maintenant;
        else if (station.Fermee() || (camera.Servi() && maintenant - dernier > 3000) || maintenant > limite) break;
    }
    return recu;
}

class SonRelais : public BaseClients {
protected:
    void SetUp() override {
        BaseClients::SetUp();
        ASSERT_NO_FATAL_FAILURE(aideclients::DemarreEcoute());
    }
    void TearDown() override {
        aideclients::ArreteEcoute();
        vide_ = true;
        if (videur_.joinable()) videur_.join();
        TableCameras[0] = nullptr;
        NbCameras = 0;
        flux_.reset();
        fichierSon_.reset();
        BaseClients::TearDown();
    }
    // The main stream "Hall" with camera sound from port, in the table's
    // first place; what the recording side takes every periodeMs is kept
    // (periodeMs 0: nobody takes it, as when the sound goes to no file).
    void Camera(int port, int periodeMs) {
        ASSERT_TRUE(plat::ReplaceFileAtomically(std::string(DossierDevices) + "/generic.txt",
                                                "#MJPEG:CGI\n#CGI_AUDIO:/audio.cgi\n"));
        ConfigCamera c;
        std::memset(&c, 0, sizeof c);
        plat::CopyText(c.NomCamera, "Hall");
        plat::CopyText(c.NomHote, "127.0.0.1");
        c.RoleFlux = 1;
        c.Codec = 1;
        c.PortHttp = port;
        c.SonCamera = 1;
        flux_ = std::make_unique<TH_RecupVideo>(true, 1, c, true);
        ASSERT_NE(flux_->ThreadAudio, nullptr);
        TableCameras[0] = flux_.get();
        NbCameras = 1;
        if (periodeMs <= 0) return;
        // The minute's sound file is open, as the minute writer keeps it; its
        // name is no minute's, so the sound goes in as it comes.
        fichierSon_ = plat::GetFileSystem().Open(inst.Programme() + "son.pcm", plat::OpenMode::Append);
        ASSERT_TRUE(fichierSon_);
        {
            PriseVerrouCamera v(0);
            plat::CopyText(flux_->CheminSon, inst.Programme() + "son.pcm");
            flux_->FichierSon = fichierSon_->Descriptor();
            flux_->SonOuvert = 1;
        }
        videur_ = std::thread([this, periodeMs] {
            while (!vide_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(periodeMs));
                if (retenu_) continue;
                PriseVerrouCamera v(0);
                if (v.Tenu() && flux_->BufferSon && flux_->LgSon > 0) {
                    enregistre_.append(reinterpret_cast<const char*>(flux_->BufferSon), static_cast<size_t>(flux_->LgSon));
                    flux_->LgSon = 0;
                }
            }
        });
    }
    // Where in the sound (of taille bytes) the station has heard up to, for
    // a camera that keeps pace with it: position, as EcouteSon follows it.
    // Before the station has heard anything the camera may go on while the
    // reader has kept nothing: the first read, which the reader drops by
    // rule, may hold all the camera sent, and nothing then waits for the
    // station.
    std::function<size_t()> Entendu(const std::atomic<size_t>& position, size_t taille) {
        return [this, &position, taille]() -> size_t {
            if (const size_t p = position.load()) return p;
            PriseVerrouCamera v(0);
            return v.Tenu() && flux_ && flux_->SonRelais.Total() == 0 ? taille : 0;
        };
    }
    std::unique_ptr<TH_RecupVideo> flux_;
    std::unique_ptr<plat::File> fichierSon_;
    std::atomic<bool> vide_{false};
    // The recording side takes nothing meanwhile (its minute's file is
    // being changed on a slow disk).
    std::atomic<bool> retenu_{false};
    std::thread videur_;
    std::string enregistre_; // under the camera lock
};

// The session's client log says it took a sound request.
bool SessionSonOuverte() {
    for (const std::string& nom : plat::FolderEntries(DossierProgramme))
        if (nom.rfind("Client", 0) == 0 &&
            plat::ReadWholeFile(std::string(DossierProgramme) + nom).value_or("").find("SON flag=1") !=
                std::string::npos)
            return true;
    return false;
}

} // namespace

// Two seconds of sound in 80-byte blocks every 10 ms, the recording side
// taking what the reader stored every 40 ms as the distributor's turns do:
// the station hears one unbroken run of what the camera served, each byte
// once. The reader drops its first block by rule, and the relay holds back
// 100 bytes or fewer until more come.
TEST_F(SonRelais, BlocksEveryTenMillisecondsAllReachTheStationOnce) {
    const std::string ton = SonUnique(16000);
    // The sound starts once the session is there: on a loaded machine the
    // session may begin a second after the request.
    CameraSonRythmee camera(ton, 80, 10, true);
    ASSERT_NO_FATAL_FAILURE(Camera(camera.Port(), 40));
    StationTest station(PortClients);
    ASSERT_TRUE(station.Envoie("SON;Hall;"));
    ASSERT_TRUE(WaitUntil(SessionSonOuverte));
    camera.Lache();
    ASSERT_TRUE(WaitUntil([&] { return camera.Servi(); }, 30000));
    const std::string recu = station.Lit(ton.size(), 1000);
    const size_t debut = ton.find(recu.substr(0, 64));
    ASSERT_NE(debut, std::string::npos) << recu.size();
    EXPECT_LE(debut, 800u) << "only the reader's first block is left out";
    EXPECT_EQ(recu, ton.substr(debut, recu.size())) << "nothing lost, nothing twice";
    EXPECT_GE(debut + recu.size(), ton.size() - 100) << "all but the last bytes held back";
    // The recording side had the same run: the station lost nothing it got.
    PriseVerrouCamera v(0);
    ASSERT_TRUE(v.Tenu());
    EXPECT_EQ(ton.find(enregistre_.substr(0, 64)), debut);
    EXPECT_EQ(enregistre_.substr(0, recu.size()), recu);
}

// A camera whose sound is recorded to no file: nothing empties the stream's
// sound buffer but the relay, and the station still hears the whole of 30 s
// of sound, 20 ms blocks at the camera's pace (never more than a second
// ahead of what the station heard), each byte once, from where its session
// began (the sound starts once the session is there). Held back that long,
// the camera may fall silent past the reader's wait: the sound then goes on
// on the reader's next connection, and the station hears it as one run.
TEST_F(SonRelais, ThirtySecondsOfSoundThatIsNotRecordedAllReachTheStation) {
    ReglagesCharges.SansFichierSon(1);
    const std::string ton = SonUnique(30 * 8000);
    std::atomic<size_t> entendu{0};
    CameraSonRythmee camera(ton, 160, 20, true, Entendu(entendu, ton.size()));
    ASSERT_NO_FATAL_FAILURE(Camera(camera.Port(), 0));
    StationTest station(PortClients);
    ASSERT_TRUE(station.Envoie("SON;Hall;"));
    ASSERT_TRUE(WaitUntil(SessionSonOuverte));
    camera.Lache();
    const std::string recu = EcouteSon(station, camera, ton, &entendu);
    EXPECT_TRUE(camera.Servi()) << camera.Parcours();
    ASSERT_GE(recu.size(), 64u);
    const size_t debut = ton.find(recu.substr(0, 64));
    ASSERT_NE(debut, std::string::npos) << recu.size();
    EXPECT_TRUE(recu == ton.substr(debut, recu.size())) << "nothing lost, nothing twice; " << camera.Parcours();
    EXPECT_GE(debut + recu.size(), ton.size() - 100) << "all but the last bytes held back; " << camera.Parcours();
    EXPECT_GE(recu.size(), ton.size() - 5 * 8000) << "the station heard the sound, not its first moments only";
}

// A camera that falls silent for longer than the reader waits, then goes
// on: the reader gives its connection up and opens another, the camera goes
// on there from where it stopped, and the station hears the sound of both
// connections as one run, nothing lost at the change, nothing twice.
TEST_F(SonRelais, SoundThatGoesOnOnANewConnectionAfterASilenceReachesTheStationAsOneRun) {
    ReglagesCharges.SansFichierSon(1);
    const std::string ton = SonUnique(4 * 8000);
    const size_t coupure = 2 * 8000;
    std::atomic<size_t> entendu{0};
    CameraSonRythmee camera(ton, 160, 20, true, Entendu(entendu, ton.size()));
    camera.CoupeA(coupure);
    ASSERT_NO_FATAL_FAILURE(Camera(camera.Port(), 0));
    StationTest station(PortClients);
    ASSERT_TRUE(station.Envoie("SON;Hall;"));
    ASSERT_TRUE(WaitUntil(SessionSonOuverte));
    camera.Lache();
    const std::string recu = EcouteSon(station, camera, ton, &entendu);
    EXPECT_TRUE(camera.Servi()) << camera.Parcours();
    // The sound up to the silence went out on a connection the reader then
    // gave up, the rest on a later one.
    const std::vector<CameraSonRythmee::Envoi> envois = camera.Envois();
    const auto coupee = std::find_if(envois.begin(), envois.end(), [&](const CameraSonRythmee::Envoi& e) {
        return e.debut < coupure && e.fin == coupure;
    });
    ASSERT_NE(coupee, envois.end()) << camera.Parcours();
    EXPECT_NE(coupee + 1, envois.end()) << camera.Parcours();
    ASSERT_GE(recu.size(), 64u);
    const size_t debut = ton.find(recu.substr(0, 64));
    ASSERT_NE(debut, std::string::npos) << recu.size();
    EXPECT_LT(debut, coupure) << "the station heard the connection given up";
    EXPECT_TRUE(recu == ton.substr(debut, recu.size())) << "nothing lost, nothing twice; " << camera.Parcours();
    EXPECT_GE(debut + recu.size(), ton.size() - 100) << "the new connection's sound reached the station; "
                                                     << camera.Parcours();
}

// A recorded camera whose recording side takes nothing for five seconds
// (longer than the stream's sound buffer holds): the station hears those
// seconds as they come, and the recording side still gets every byte once
// it takes again.
TEST_F(SonRelais, ARecordingSideThatTakesNothingForAWhileNeitherSilencesTheStationNorLosesSound) {
    const std::string ton = SonUnique(10 * 8000);
    CameraSonRythmee camera(ton, 160, 20);
    ASSERT_NO_FATAL_FAILURE(Camera(camera.Port(), 40));
    StationTest station(PortClients);
    ASSERT_TRUE(station.Envoie("SON;Hall;"));
    std::string recu = station.Lit(8000, 3000);
    ASSERT_EQ(recu.size(), 8000u);
    retenu_ = true;
    recu += station.Lit(5 * 8000, 3000);
    EXPECT_EQ(recu.size(), 6u * 8000) << "the station heard the seconds the recording side did not take";
    retenu_ = false;
    ASSERT_TRUE(WaitUntil([&] { return camera.Servi(); }, 30000));
    recu += station.Lit(ton.size(), 1000);
    const size_t debut = ton.find(recu.substr(0, 64));
    ASSERT_NE(debut, std::string::npos) << recu.size();
    EXPECT_TRUE(recu == ton.substr(debut, recu.size())) << "nothing lost, nothing twice";
    EXPECT_GE(debut + recu.size(), ton.size() - 100);
    // The recording side has one unbroken run too, from the reader's first
    // kept block to the camera's last, once it takes again.
    const std::string fin = ton.substr(ton.size() - 64);
    ASSERT_TRUE(WaitUntil([&] {
        PriseVerrouCamera v(0);
        return v.Tenu() && enregistre_.size() >= 64 && enregistre_.compare(enregistre_.size() - 64, 64, fin) == 0;
    }));
    PriseVerrouCamera v(0);
    ASSERT_TRUE(v.Tenu());
    const size_t debutEnreg = ton.find(enregistre_.substr(0, 64));
    ASSERT_NE(debutEnreg, std::string::npos);
    EXPECT_LE(debutEnreg, debut);
    EXPECT_TRUE(enregistre_ == ton.substr(debutEnreg)) << "nothing lost, nothing twice";
}
