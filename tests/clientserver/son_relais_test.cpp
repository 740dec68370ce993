// The sound relay of a "SON;" session against the camera's real audio
// reader: a camera serving sound at its pace over HTTP, the recording side
// emptying the stream's sound buffer at the distributor's pace (or nobody,
// when the sound goes to no file), and a station on a real connection that
// must hear every byte the reader kept.
#include "AideClients.h"

#include "U_Verrous.h"
#include "platform/Clock.h"
#include "platform/File.h"
#include "platform/Text.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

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

// The camera's HTTP sound: the answer's head, then the sound in blocks at
// the camera's pace, on the first connection; held open until the end.
// Retenue: the sound starts only once Lache() is called. Entendu (when
// given): how much of the sound the station has heard so far; the camera
// then keeps no more than fenetre bytes ahead of it, so that a session
// that a loaded machine leaves without a core for seconds finds its
// stream's sound buffer (two seconds) never overrun, as the camera's pace
// alone would on such a machine.
class CameraSonRythmee {
public:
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
    bool Servi() const { return servi_.load(); }
    void Lache() { lache_ = true; }

private:
    void Sert() {
        std::unique_ptr<plat::TcpConnection> c;
        while (!fin_ && !(c = ecoute_.Accept(200))) {
        }
        if (!c) return;
        std::string requete;
        char b[512];
        while (requete.find("\r\n\r\n") == std::string::npos) {
            const int n = c->ReadWithTimeout(b, sizeof b, 2000);
            if (n <= 0) return;
            requete.append(b, static_cast<size_t>(n));
        }
        c->WriteAll("HTTP/1.0 200 OK\r\nContent-Type: audio/basic\r\n\r\n");
        while (!lache_ && !fin_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        auto prochain = std::chrono::steady_clock::now();
        for (size_t i = 0; i < son_.size() && !fin_; i += bloc_) {
            std::this_thread::sleep_until(prochain);
            if (entendu_ && i > entendu_() + fenetre_) {
                while (!fin_ && i > entendu_() + fenetre_) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                prochain = std::chrono::steady_clock::now();
            }
            if (!c->WriteAll(son_.substr(i, bloc_), 2000)) return;
            prochain += std::chrono::milliseconds(periode_);
        }
        servi_ = true;
        while (!fin_ && c->WaitPeerClosed(100) == 0) {
        }
    }
    const std::string son_;
    const size_t bloc_;
    const int periode_;
    plat::TcpListener ecoute_;
    std::thread fil_;
    std::atomic<bool> fin_{false}, servi_{false}, lache_;
    const std::function<size_t()> entendu_;
    const size_t fenetre_;
};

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
// began (the sound starts once the session is there).
TEST_F(SonRelais, ThirtySecondsOfSoundThatIsNotRecordedAllReachTheStation) {
    ReglagesCharges.SansFichierSon(1);
    const std::string ton = SonUnique(30 * 8000);
    std::atomic<size_t> entendus{0};
    CameraSonRythmee camera(ton, 160, 20, true, [&] { return entendus.load(); });
    ASSERT_NO_FATAL_FAILURE(Camera(camera.Port(), 0));
    StationTest station(PortClients);
    ASSERT_TRUE(station.Envoie("SON;Hall;"));
    ASSERT_TRUE(WaitUntil(SessionSonOuverte));
    camera.Lache();
    // The first bytes may be a while coming on a loaded machine, for the
    // session runs at the lowest priority; then the sound flows, with pauses
    // of seconds when the machine is busy: it is read until the camera has
    // served all of it and nothing more comes.
    std::string recu = station.Lit(1, 30000);
    entendus = recu.size();
    // A bound for a fault only: a session that two busy cores leave without
    // a turn for a minute and more still gets there.
    const int64_t limite = plat::NowMs() + 200000;
    int64_t dernier = plat::NowMs();
    while (recu.size() < ton.size()) {
        // Read as it comes, so that the camera knows what was heard.
        const std::string suite = station.Lit(std::min<size_t>(4096, ton.size() - recu.size()), 100);
        recu += suite;
        entendus = recu.size();
        const int64_t maintenant = plat::NowMs();
        if (!suite.empty()) dernier = maintenant;
        else if (station.Fermee() || (camera.Servi() && maintenant - dernier > 3000) || maintenant > limite) break;
    }
    EXPECT_TRUE(camera.Servi());
    ASSERT_GE(recu.size(), 64u);
    const size_t debut = ton.find(recu.substr(0, 64));
    ASSERT_NE(debut, std::string::npos) << recu.size();
    EXPECT_TRUE(recu == ton.substr(debut, recu.size())) << "nothing lost, nothing twice";
    EXPECT_GE(debut + recu.size(), ton.size() - 100) << "all but the last bytes held back";
    EXPECT_GE(recu.size(), ton.size() - 5 * 8000) << "the station heard the sound, not its first moments only";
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
