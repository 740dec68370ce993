// The sound card, through ALSA, with no card on the machine: the test's
// HOME holds an asoundrc whose default PCM reads a FIFO the test feeds.
#include "U_BlocsSon.h"
#include "U_CaptureSon.h"
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_TH_RecupAudio.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "TestPaths.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

using testsupport::RunCommand;
using testsupport::TempDir;
using testsupport::WaitUntil;

namespace {

std::string Lit(const std::string& chemin) {
    std::ifstream f(chemin, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class CarteSon : public ::testing::Test {
protected:
    void SetUp() override {
        ArretDemande = 0;
        CreeVerrous();
        FixeDossierProgramme(dir.Path().c_str());
        ASSERT_TRUE(plat::MakeTree(DossierDevices));
        ASSERT_TRUE(plat::MakeTree(DossierDonnees));
        ASSERT_TRUE(plat::ReplaceFileAtomically(std::string(DossierDevices) + "/modeles.lst", "Son;son.txt\n"));
        ASSERT_TRUE(plat::ReplaceFileAtomically(std::string(DossierDevices) + "/son.txt", "#MJPEG:CGI\n"));
        const char* home = std::getenv("HOME");
        homeAvant_ = home ? home : "";
        setenv("HOME", dir.Path().c_str(), 1);
    }
    void TearDown() override {
        ArreteEcrivain();
        Arrete();
        ReglagesCharges.SansFichierSon(0);
        setenv("HOME", homeAvant_.c_str(), 1);
        ArretDemande = 0;
    }

    // The default PCM: ALSA's file plugin on the null device, reading the FIFO.
    void AsoundrcFifo() {
        ASSERT_EQ(RunCommand("mkfifo '" + (dir / "carte.fifo") + "'"), 0);
        ASSERT_TRUE(plat::ReplaceFileAtomically(dir / ".asoundrc", "pcm.!default {\n type file\n slave.pcm \"null\"\n file \"/dev/null\"\n infile \"" +
                                                                       (dir / "carte.fifo") + "\"\n format \"raw\"\n}\n"));
    }

    // A shell that holds the FIFO open, waits for "go", then writes the
    // tone's 2,000-byte blocks 250 ms apart, as the card delivers them, and
    // keeps the FIFO open until "fin".
    void LanceEcrivain(const std::string& ton, int blocs) {
        const std::string s = "exec 3<>'" + (dir / "carte.fifo") + "'; while [ ! -e '" + (dir / "go") +
                              "' ]; do sleep 0.05; done; i=0; while [ $i -lt " + std::to_string(blocs) + " ]; do dd if='" + ton +
                              "' bs=2000 skip=$i count=1 status=none >&3; i=$((i+1)); sleep 0.25; done; while [ ! -e '" +
                              (dir / "fin") + "' ]; do sleep 0.05; done";
        ASSERT_TRUE(plat::ReplaceFileAtomically(dir / "ecrivain.sh", s + "\n"));
        ASSERT_EQ(RunCommand("sh '" + (dir / "ecrivain.sh") + "' > /dev/null 2>&1 & echo $! > '" + (dir / "ecrivain.pid") + "'"), 0);
        ecrivainLance_ = true;
    }
    // The drain first: it reads the stream.
    void Arrete() {
        vide_ = true;
        if (videur_.joinable()) videur_.join();
        flux.reset();
    }
    // Its end closes the FIFO: the capture then reads the end of the file.
    void ArreteEcrivain() {
        if (!ecrivainLance_) return;
        RunCommand("touch '" + (dir / "fin") + "'");
        WaitUntil([&] { return RunCommand("kill -0 $(cat '" + (dir / "ecrivain.pid") + "') 2>/dev/null") != 0; }, 5000);
        ecrivainLance_ = false;
    }

    // videur false: nobody empties BufferSon, as when the sound goes to no file.
    void Demarre(int32_t formatSon, bool videur = true) {
        ConfigCamera c;
        std::memset(&c, 0, sizeof c);
        plat::CopyText(c.NomCamera, "Accueil");
        plat::CopyText(c.NomHote, "127.0.0.1");
        c.IndiceCamera = 2;
        c.RoleFlux = 1;
        c.Codec = 1;
        c.SonLocal = 1;
        c.FormatSon = formatSon;
        flux = std::make_unique<TH_RecupVideo>(true, 3, c);
        ASSERT_NE(flux->ThreadAudio, nullptr);
        if (!videur) return;
        videur_ = std::thread([this] {
            while (!vide_) {
                {
                    PriseVerrouCamera v(flux->IndiceCamera);
                    if (v.Tenu() && !retenu_ && flux->BufferSon && flux->LgSon > 0) {
                        std::lock_guard<std::mutex> l(m_);
                        recu_.append(reinterpret_cast<const char*>(flux->BufferSon), static_cast<size_t>(flux->LgSon));
                        flux->LgSon = 0;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    std::string Recu() {
        std::lock_guard<std::mutex> l(m_);
        return recu_;
    }

    // The bytes of the tone file the writer plays.
    std::string Ton(const std::string& chemin, const std::string& synth) {
        EXPECT_EQ(RunCommand("sox -n -r 8000 -e mu-law -t raw '" + chemin + "' synth " + synth), 0);
        return Lit(chemin);
    }
    // What the stations' ring has had, under the camera lock (-1: no lock).
    int64_t Entendus() {
        PriseVerrouCamera v(flux->IndiceCamera);
        return v.Tenu() ? flux->SonRelais.Total() : int64_t{-1};
    }

    TempDir dir;
    std::unique_ptr<TH_RecupVideo> flux;
    // The drain takes nothing meanwhile (the recording side stalls).
    std::atomic<bool> retenu_{false};

private:
    std::string homeAvant_;
    bool ecrivainLance_ = false;
    std::atomic<bool> vide_{false};
    std::thread videur_;
    std::mutex m_;
    std::string recu_;
};

} // namespace

// Every byte the card delivered reaches BufferSon in order, less the
// newest FormatSon x 8 bytes, which wait for the next block; the capture
// asked for again is not disturbed.
TEST_F(CarteSon, CardSoundReachesTheStreamLessWhatIsHeldBack) {
    ASSERT_TRUE(testsupport::OnPath("sox"));
    AsoundrcFifo();
    const std::string ton = dir / "ton.ul";
    ASSERT_EQ(RunCommand("sox -n -r 8000 -e mu-law -t raw '" + ton + "' synth 1 sine 440"), 0);
    const std::string octets = Lit(ton);
    ASSERT_EQ(octets.size(), 8000u);
    LanceEcrivain(ton, 4);
    Demarre(250);
    ASSERT_TRUE(WaitUntil([] { return CaptureEnMarche(); }));
    // A second opening leaves the running capture alone.
    OuvreCaptureSon(TailleCaptureSon);
    ASSERT_EQ(RunCommand("touch '" + (dir / "go") + "'"), 0);
    ASSERT_TRUE(WaitUntil([&] { return Recu().size() >= 6000; }));
    EXPECT_EQ(Recu(), octets.substr(0, 6000));
    EXPECT_GT(flux->CompteurSon.load(), 0);
}

// Card sound that goes to no file: nothing empties BufferSon, and the
// stations' ring still takes every byte past the hold-back, in order, for
// longer than the stream's sound buffer holds.
TEST_F(CarteSon, CardSoundThatIsNotRecordedKeepsReachingTheStations) {
    ASSERT_TRUE(testsupport::OnPath("sox"));
    ReglagesCharges.SansFichierSon(1); // put back by TearDown, once the reader has stopped
    AsoundrcFifo();
    const std::string ton = dir / "ton.ul";
    ASSERT_EQ(RunCommand("sox -n -r 8000 -e mu-law -t raw '" + ton + "' synth 5 sine 440"), 0);
    const std::string octets = Lit(ton);
    ASSERT_EQ(octets.size(), 40000u);
    LanceEcrivain(ton, 20);
    Demarre(250, false);
    ASSERT_TRUE(WaitUntil([] { return CaptureEnMarche(); }));
    ASSERT_EQ(RunCommand("touch '" + (dir / "go") + "'"), 0);
    const auto total = [&] {
        PriseVerrouCamera v(flux->IndiceCamera);
        return v.Tenu() ? flux->SonRelais.Total() : int64_t{-1};
    };
    ASSERT_TRUE(WaitUntil([&] { return total() >= 38000; }, 30000)) << total();
    PriseVerrouCamera v(flux->IndiceCamera);
    ASSERT_TRUE(v.Tenu());
    EXPECT_EQ(flux->SonRelais.Total(), 38000) << "all but the held-back 250 ms";
    std::string anneau(TailleSonRelais, '\0');
    int64_t depuis = 0;
    ASSERT_EQ(flux->SonRelais.Lit(depuis, reinterpret_cast<uint8_t*>(anneau.data()), TailleSonRelais), TailleSonRelais);
    EXPECT_TRUE(anneau == octets.substr(38000 - TailleSonRelais, TailleSonRelais));
    EXPECT_EQ(flux->LgSon, 0) << "nothing waits for a file";
}

// A PCM that cannot open: one journal line however often the capture is
// asked for, and no sound.
TEST_F(CarteSon, CardThatCannotOpenIsJournalledOnceAndLeavesSilence) {
    ASSERT_TRUE(plat::ReplaceFileAtomically(dir / ".asoundrc", "pcm.!default {\n type hw\n card 97\n}\n"));
    Demarre(0);
    ASSERT_TRUE(WaitUntil([] { return CaptureOuverte.load() != 0; }));
    OuvreCaptureSon(TailleCaptureSon);
    EXPECT_FALSE(CaptureEnMarche());
    const std::string journal = std::string(DossierDonnees) + "/historique.txt";
    ASSERT_TRUE(WaitUntil([&] { return Lit(journal).find("Carte son") != std::string::npos; }));
    Arrete();
    const std::string j = Lit(journal);
    EXPECT_EQ(j.find("Carte son"), j.rfind("Carte son"));
    EXPECT_EQ(Recu(), "");
}

// The recording side takes nothing for nine seconds, longer than the
// stream's sound buffer and the card's hold keep. The recording keeps what
// they held, loses whole capture blocks after that and takes again, in
// order, once it can; the stations hear every byte meanwhile.
TEST_F(CarteSon, AStalledRecordingKeepsWhatWasHeldLosesTheNewBlocksAndTheStationsHearAll) {
    ASSERT_TRUE(testsupport::OnPath("sox"));
    AsoundrcFifo();
    const std::string chemin = dir / "balayage.ul";
    // A sweep never repeats itself: where a run of it comes from shows.
    const std::string octets = Ton(chemin, "12 sine 300-3400");
    ASSERT_EQ(octets.size(), 96000u);
    LanceEcrivain(chemin, 48);
    retenu_ = true;
    Demarre(250);
    ASSERT_TRUE(WaitUntil([] { return CaptureEnMarche(); }));
    ASSERT_EQ(RunCommand("touch '" + (dir / "go") + "'"), 0);
    ASSERT_TRUE(WaitUntil([&] { return Entendus() >= 72000; }, 30000)) << Entendus();
    retenu_ = false;
    // All but the held-back 250 ms, to the stations and to the recording.
    constexpr size_t Fin = 94000;
    ASSERT_TRUE(WaitUntil([&] {
        const std::string r = Recu();
        return Entendus() >= static_cast<int64_t>(Fin) && r.size() >= 64 && r.compare(r.size() - 64, 64, octets, Fin - 64, 64) == 0;
    }, 30000)) << Entendus() << " " << Recu().size();
    const std::string r = Recu();
    size_t a = 0;
    while (a < r.size() && r[a] == octets[a]) ++a;
    EXPECT_GT(a, 56000u) << "what the stream's buffer took, then every byte the hold kept";
    ASSERT_GE(r.size(), a + 64);
    const size_t b = octets.find(r.substr(a, 64));
    ASSERT_NE(b, std::string::npos);
    EXPECT_GT(b, a);
    EXPECT_EQ((b - a) % TailleCaptureSon, 0u) << "whole capture blocks were lost";
    EXPECT_TRUE(r.substr(a) == octets.substr(b, Fin - b)) << "then every byte in order once it took again";
    EXPECT_EQ(flux->OctetsPerdus.load(), static_cast<int64_t>(b - a)) << "the lost blocks are counted";
    PriseVerrouCamera v(flux->IndiceCamera);
    ASSERT_TRUE(v.Tenu());
    EXPECT_EQ(flux->SonRelais.Total(), static_cast<int64_t>(Fin));
    std::string anneau(TailleSonRelais, '\0');
    int64_t depuis = 0;
    ASSERT_EQ(flux->SonRelais.Lit(depuis, reinterpret_cast<uint8_t*>(anneau.data()), TailleSonRelais), TailleSonRelais);
    EXPECT_TRUE(anneau == octets.substr(Fin - TailleSonRelais, TailleSonRelais)) << "the stations heard the stall's seconds";
}
