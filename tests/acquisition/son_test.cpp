// Camera sound: the byte rules on tables, then the audio thread against a
// camera served from this process on 127.0.0.1.
#include "U_BlocsSon.h"
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_G711.h"
#include "U_TH_RecupAudio.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "FakeClock.h"
#include "LectureFaite.h"
#include "TestPaths.h"
#include "platform/File.h"
#include "platform/Files.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using testsupport::TempDir;
using testsupport::WaitUntil;

namespace {

std::string Octets(const uint8_t* d, int32_t n) { return std::string(reinterpret_cast<const char*>(d), static_cast<size_t>(n)); }

std::string Copie(const std::string& bloc, int32_t entete, int32_t gain) {
    std::vector<uint8_t> sortie(bloc.size() + 1);
    const int32_t n = CopieBlocSon(reinterpret_cast<const uint8_t*>(bloc.data()), static_cast<int32_t>(bloc.size()), entete, gain,
                                   sortie.data());
    return Octets(sortie.data(), n);
}

// A 440 Hz tone as mu-law bytes, as a camera sends it.
std::string Tonalite(size_t n, size_t depuis = 0) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i + depuis) / 8000.0;
        s[i] = static_cast<char>(EncodeUnUlaw(static_cast<int16_t>(12000.0 * std::sin(2 * M_PI * 440.0 * t))));
    }
    return s;
}

std::string AvecGain(const std::string& s, int32_t gain) {
    std::string r = s;
    for (auto& c : r) c = static_cast<char>(AppliqueGainUlaw(gain, static_cast<uint8_t>(c)));
    return r;
}

} // namespace

TEST(BlocsSon, MakerHeadersAreSkippedWhereTheBlockHoldsThem) {
    const std::string h20 = "3297" + std::string(16, 'h');
    const std::string h65 = "--myboundary" + std::string(53, 'h');
    const std::string son(320, 'a');
    struct Cas {
        const char* nom;
        std::string bloc;
        int32_t entete;
        std::string attendu;
    } cas[] = {
        {"no framing keeps every byte", h20 + son, 0, h20 + son},
        {"20-byte header, then sound", h20 + son, 20, son},
        {"20-byte headers between pieces", h20 + "xy" + h20 + "z", 20, "xyz"},
        {"65-byte header, then sound", h65 + son, 65, son},
        {"the other maker's header is sound", h65 + "ab", 20, h65 + "ab"},
        {"a header cut by the block's end ends the block", "ab" + h20.substr(0, 10), 20, "ab"},
        {"fewer than four bytes are not a header", "ab329", 20, "ab329"},
        {"a 65-byte header cut short", "cd" + h65.substr(0, 30), 65, "cd"},
    };
    for (const auto& c : cas) EXPECT_EQ(Copie(c.bloc, c.entete, 0), c.attendu) << c.nom;
}

TEST(BlocsSon, GainAmplifiesEachSampleAndClamps) {
    const std::string ton = Tonalite(400);
    EXPECT_EQ(Copie(ton, 0, 0), ton);
    const std::string double_ = Copie(ton, 0, 1);
    ASSERT_EQ(double_.size(), ton.size());
    for (size_t i = 0; i < ton.size(); ++i) {
        const int32_t s = DecodeUnUlaw(static_cast<uint8_t>(ton[i]));
        const int32_t g = DecodeUnUlaw(static_cast<uint8_t>(double_[i]));
        const int32_t attendu = std::abs(2 * s) < 32630 ? 2 * s : (s > 0 ? 32630 : -32630);
        // One re-encoding: within the step of the output's segment.
        EXPECT_LE(std::abs(g - attendu), std::abs(attendu) / 16 + 8) << i;
    }
    EXPECT_EQ(Copie(std::string(1, '\x8C'), 0, 1), std::string(1, '\x80'));
}

TEST(BlocsSon, AnswerHeadIsSkippedAcrossBlocksAndOnlyA200CarriesSound) {
    struct Cas {
        const char* nom;
        std::vector<std::string> blocs;
        TeteReponseSon::Etat fin;
        std::string son; // the sound bytes of the blocks
    } cas[] = {
        {"head and sound in one block", {"HTTP/1.0 200 OK\r\nContent-Type: audio/basic\r\n\r\nabc"}, TeteReponseSon::Etat::Son, "abc"},
        {"head cut inside its blank line", {"HTTP/1.1 200 OK\r\nX: y\r\n\r", "\nab", "cd"}, TeteReponseSon::Etat::Son, "abcd"},
        {"status line cut", {"HTT", "P/1.0 20", "0 OK\r\n\r\n", "z"}, TeteReponseSon::Etat::Son, "z"},
        {"bare line ends", {"HTTP/1.0 200 OK\n\nq"}, TeteReponseSon::Etat::Son, "q"},
        {"a 401 page", {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic\r\n\r\n<html>"}, TeteReponseSon::Etat::Refusee, ""},
        {"no status line", {"\xff\xfe\xfd\r\n\r\nab"}, TeteReponseSon::Etat::Refusee, ""},
        {"a head without end", {std::string(TailleTeteSonMax + 1, 'x')}, TeteReponseSon::Etat::Refusee, ""},
        {"head not finished yet", {"HTTP/1.0 200 OK\r\n"}, TeteReponseSon::Etat::EnCours, ""},
    };
    for (const auto& c : cas) {
        TeteReponseSon t;
        std::string son;
        TeteReponseSon::Etat e = TeteReponseSon::Etat::EnCours;
        for (const auto& b : c.blocs) {
            int32_t debut = -1;
            e = t.Ajoute(reinterpret_cast<const uint8_t*>(b.data()), static_cast<int32_t>(b.size()), &debut);
            if (e == TeteReponseSon::Etat::Son) son += b.substr(static_cast<size_t>(debut));
        }
        EXPECT_EQ(e, c.fin) << c.nom;
        EXPECT_EQ(son, c.son) << c.nom;
    }
}

// Which received blocks are kept, one connection's blocks in order.
TEST(BlocsSon, FirstBlockAndFramedBlocksOfHeaderSizeAreDropped) {
    struct Cas {
        const char* nom;
        int32_t entete;
        std::vector<int32_t> blocs;
        std::vector<bool> retenus;
    } cas[] = {
        {"the first block of 500 goes, the next stays", 0, {500, 500}, {false, true}},
        {"an empty read is no first block", 0, {0, 300, 300}, {false, false, true}},
        {"60 bytes with 65-byte headers", 65, {1, 60, 65, 66}, {false, false, false, true}},
        {"20-byte headers", 20, {1, 20, 21}, {false, false, true}},
    };
    for (const auto& c : cas) {
        bool premier = true;
        for (size_t i = 0; i < c.blocs.size(); ++i) EXPECT_EQ(BlocSonRetenu(c.blocs[i], c.entete, premier), c.retenus[i]) << c.nom << " " << i;
    }
    // Room in BufferSon: 16,000 bytes never fit, even in an empty buffer.
    EXPECT_FALSE(BlocSonTient(0, 16000));
    EXPECT_TRUE(BlocSonTient(0, 15999));
    EXPECT_FALSE(BlocSonTient(15000, 1000));
    EXPECT_TRUE(BlocSonTient(15000, 999));
}

// The stations' ring: each byte read once from where a session stopped,
// across the ring's end; what it no longer holds is skipped; a run longer
// than the room given is dropped whole.
TEST(BlocsSon, RelayRingGivesEachByteOnceFromWhereASessionStopped) {
    AnneauSon a;
    std::string tout;
    auto ajoute = [&](size_t n) {
        std::string b(n, '\0');
        for (auto& c : b) c = static_cast<char>(tout.size() * 7 + (&c - b.data()) * 13);
        a.Ajoute(reinterpret_cast<const uint8_t*>(b.data()), static_cast<int32_t>(n));
        tout += b;
    };
    std::vector<uint8_t> sortie(TailleSonRelais + 1);
    auto lit = [&](int64_t& depuis, int32_t place) {
        const int32_t n = a.Lit(depuis, sortie.data(), place);
        return Octets(sortie.data(), n);
    };
    int64_t session = 0, autre = 0;
    EXPECT_EQ(lit(session, 100), "") << "nothing stored yet";
    ajoute(15000);
    EXPECT_EQ(lit(session, TailleSonRelais), tout);
    ajoute(700); // across the ring's end
    ajoute(600);
    EXPECT_EQ(lit(session, TailleSonRelais), tout.substr(15000));
    EXPECT_EQ(session, 16300);
    // Two seconds and more behind: only what the ring holds, the newest.
    EXPECT_EQ(lit(autre, TailleSonRelais), tout.substr(tout.size() - TailleSonRelais));
    ajoute(80);
    EXPECT_EQ(lit(session, 79), "") << "does not fit: dropped";
    EXPECT_EQ(session, 16380);
    ajoute(80);
    EXPECT_EQ(lit(session, 80), tout.substr(16380));
    // A block longer than the ring leaves its newest bytes.
    ajoute(TailleSonRelais + 500);
    EXPECT_EQ(lit(session, TailleSonRelais), tout.substr(tout.size() - TailleSonRelais));
    EXPECT_EQ(a.Total(), static_cast<int64_t>(tout.size()));
}

TEST(BlocsSon, CounterAndBackOff) {
    EXPECT_EQ(CompteurSonSuivant(0), 1);
    EXPECT_EQ(CompteurSonSuivant(999), 1000);
    EXPECT_EQ(CompteurSonSuivant(1000), 0);
    const int64_t pauses[] = {1000, 2000, 4000, 5000, 5000};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(PauseRepriseSon(i + 1), pauses[i]) << i;
}

// The minute a sound file names, and where held sound goes by the minute it
// was heard in: its own minute's file, a wait while that minute may still
// open, else nowhere.
TEST(BlocsSon, HeldSoundGoesOnlyToTheFileOfTheMinuteItWasHeardIn) {
    const int64_t m1405 = MinuteSon(2026, 3, 5, 14, 5), m1406 = MinuteSon(2026, 3, 5, 14, 6);
    const std::pair<const char*, int64_t> noms[] = {
        {"/var/cam/quai/05-03-2026/14/05-03-2026-14-05.pcm", m1405},
        {"C:\\cam\\05-03-2026\\14\\05-03-2026-14-06.pcm", m1406},
        {"05-03-2026-14-05.pcm", m1405},
        {"/var/cam/son.pcm", -1},
        {"/var/cam/x05-03-2026-14-05.pcm", -1},
        {"/var/cam/05-03-2026-14-5.pcm", -1},
        {"/var/cam/05-03-2026-14-05pcm", -1},
        {"", -1},
    };
    for (const auto& [nom, minute] : noms) EXPECT_EQ(MinuteFichierSon(nom), minute) << nom;
    EXPECT_EQ(MinuteFichierSon(nullptr), -1);

    using S = SortSonRetenu;
    struct Cas {
        int64_t entendue;
        bool ouvert;
        int64_t ouverte, maintenant;
        S sort;
    } cas[] = {
        {m1405, true, m1405, m1405, S::Pris},   // its own minute's file
        {m1405, true, m1405, m1406, S::Pris},   // the clock turned, the file not yet
        {m1405, true, -1, m1406, S::Pris},      // an open file that is no minute's
        {m1406, true, m1405, m1406, S::Attend}, // heard after the turn, before the new file
        {m1406, false, -1, m1406, S::Attend},   // files being changed
        {m1405, false, -1, m1406, S::Perdu},    // its minute ended with no file open
        {m1405, true, m1406, m1406, S::Perdu},  // the next minute's file is open
    };
    for (const Cas& c : cas)
        EXPECT_EQ(SortSon(c.entendue, c.ouvert, c.ouverte, c.maintenant), c.sort)
            << c.entendue << " " << c.ouvert << " " << c.ouverte << " " << c.maintenant;
}

namespace {

// A camera that serves sound over HTTP: each connection gets the next
// script (its writes, a short pace between them, then a close or a hold
// until the camera stops). The requests are kept.
class CameraSon {
public:
    struct Connexion {
        std::vector<std::string> ecritures;
        bool garde = false; // hold the connection open after the writes
    };
    explicit CameraSon(std::vector<Connexion> script) : script_(std::move(script)) {
        EXPECT_TRUE(ecoute_.Listen(0, "127.0.0.1"));
        fil_ = std::thread([this] { Sert(); });
    }
    ~CameraSon() {
        fin_ = true;
        ecoute_.Stop();
        fil_.join();
    }
    int Port() { return ecoute_.LocalPort(); }
    int Connexions() const { return connexions_.load(); }
    int Termines() const { return termines_.load(); }
    int Fermees() const { return fermees_.load(); }
    std::string Requetes() {
        std::lock_guard<std::mutex> l(m_);
        return requetes_;
    }

private:
    void Sert() {
        while (!fin_) {
            auto c = ecoute_.Accept(200);
            if (!c) continue;
            const size_t i = static_cast<size_t>(connexions_++);
            LitRequete(*c);
            if (i >= script_.size()) {
                ++termines_;
                continue;
            }
            int lecteur = -1; // the reader's end
            for (const auto& e : script_[i].ecritures) {
                if (fin_ || !c->WriteAll(e, 2000)) break;
                // One write after the other is read: the reader drops the
                // first block it reads, and a reader held back by the
                // machine would find several writes in it. A reader that
                // closed reads no more.
                if (lecteur < 0) lecteur = testsupport::BoutLecteur(Port(), c->PeerPort());
                testsupport::WaitUntil([&] { return fin_ || testsupport::LectureFaite(c->Fd(), lecteur); }, 5000);
                // The camera's own pace.
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
            ++termines_;
            while (script_[i].garde && !fin_ && c->WaitPeerClosed(100) == 0) {
            }
            ++fermees_;
        }
    }
    void LitRequete(plat::TcpConnection& c) {
        std::string r;
        char b[512];
        while (r.find("\r\n\r\n") == std::string::npos) {
            const int n = c.ReadWithTimeout(b, sizeof b, 2000);
            if (n <= 0) break;
            r.append(b, static_cast<size_t>(n));
        }
        std::lock_guard<std::mutex> l(m_);
        requetes_ += r;
    }
    std::vector<Connexion> script_;
    plat::TcpListener ecoute_;
    std::thread fil_;
    std::atomic<bool> fin_{false};
    std::atomic<int> connexions_{0}, termines_{0}, fermees_{0};
    std::mutex m_;
    std::string requetes_;
};

const std::string Tete200 = "HTTP/1.0 200 OK\r\nContent-Type: audio/basic\r\n\r\n";

std::vector<std::string> Morceaux(const std::string& s, size_t taille) {
    std::vector<std::string> m;
    for (size_t i = 0; i < s.size(); i += taille) m.push_back(s.substr(i, taille));
    return m;
}

// One main stream with camera sound; the test keeps the minute's sound file
// as the minute writer does (opened for a minute, closed between minutes)
// and empties BufferSon into it as the distributor does, while it is open.
// Everything it took is kept in order too.
class SonCamera : public ::testing::Test {
protected:
    void SetUp() override {
        ArretDemande = 0;
        CreeVerrous();
        FixeDossierProgramme(dir.Path().c_str());
        ASSERT_TRUE(plat::MakeTree(DossierDevices));
        ASSERT_TRUE(plat::ReplaceFileAtomically(std::string(DossierDevices) + "/modeles.lst", "Son;son.txt\n"));
    }
    void TearDown() override {
        Arrete();
        ArretDemande = 0;
    }
    // Ends the stream and its audio thread; a test with a clock of its own
    // calls it while that clock still stands.
    void Arrete() {
        vide_ = true;
        if (videur_.joinable()) videur_.join();
        flux.reset();
    }

    // Son: the sound file open at the start (nullptr: none). One whose name
    // is no minute's takes the sound as it comes.
    void Demarre(int port, int32_t gain = 0, int32_t entete = 0, const char* son = "son.pcm") {
        std::string modele = "#MJPEG:CGI\n#CGI_AUDIO:/audio.cgi?ch=1\n";
        if (entete) modele += "#ENTETE_AUDIO:" + std::to_string(entete) + "\n";
        ASSERT_TRUE(plat::ReplaceFileAtomically(std::string(DossierDevices) + "/son.txt", modele));
        ConfigCamera c;
        std::memset(&c, 0, sizeof c);
        plat::CopyText(c.NomCamera, "Hall");
        plat::CopyText(c.NomHote, "127.0.0.1");
        plat::CopyText(c.Utilisateur, "admin");
        plat::CopyText(c.MotDePasse, "Bonjour42");
        c.IndiceCamera = 3;
        c.RoleFlux = 1;
        c.Codec = 1;
        c.PortHttp = port;
        c.SonCamera = 1;
        c.GainSon = gain;
        flux = std::make_unique<TH_RecupVideo>(true, 4, c);
        ASSERT_NE(flux->ThreadAudio, nullptr);
        if (son) ASSERT_NO_FATAL_FAILURE(OuvreSon(son));
        videur_ = std::thread([this] {
            while (!vide_) {
                {
                    PriseVerrouCamera v(flux->IndiceCamera);
                    if (v.Tenu()) VideBufferSon();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }

    // The writer's side of a minute's sound file, under the camera lock as
    // the writer changes it.
    void OuvreSon(const std::string& nom) {
        auto f = plat::GetFileSystem().Open(dir / nom, plat::OpenMode::Append);
        ASSERT_TRUE(f) << nom;
        PriseVerrouCamera v(flux->IndiceCamera);
        ASSERT_TRUE(v.Tenu());
        plat::CopyText(flux->CheminSon, (dir / nom).c_str());
        flux->FichierSon = f->Descriptor();
        flux->SonOuvert = 1;
        fichierSon_ = std::move(f);
    }
    // The minute ends with what BufferSon held at its close. entendus gets
    // the bytes heard up to the close, read under the same lock: a block the
    // reader keeps right after it is held, not the closed minute's.
    void FermeSon(int64_t& entendus) {
        PriseVerrouCamera v(flux->IndiceCamera);
        ASSERT_TRUE(v.Tenu());
        VideBufferSon();
        flux->SonOuvert = 0;
        flux->FichierSon = -1;
        fichierSon_.reset();
        entendus = flux->SonRelais.Total();
    }
    std::string Fichier(const std::string& nom) { return plat::ReadWholeFile(dir / nom).value_or(""); }
    // Bytes the stations' ring has had so far, under the camera lock.
    int64_t Entendus() {
        PriseVerrouCamera v(flux->IndiceCamera);
        return v.Tenu() ? flux->SonRelais.Total() : -1;
    }

    std::string Recu() {
        std::lock_guard<std::mutex> l(m_);
        return recu_;
    }
    bool RecuFinitPar(const std::string& fin) {
        const std::string r = Recu();
        return r.size() >= fin.size() && r.compare(r.size() - fin.size(), fin.size(), fin) == 0;
    }

    TempDir dir;
    std::unique_ptr<TH_RecupVideo> flux;

private:
    // Under the camera lock, as the distributor moves it.
    void VideBufferSon() {
        if (!flux->SonOuvert || flux->FichierSon < 0 || !flux->BufferSon || flux->LgSon <= 0) return;
        EXPECT_TRUE(fichierSon_->Append(flux->BufferSon, static_cast<size_t>(flux->LgSon)));
        std::lock_guard<std::mutex> l(m_);
        recu_ += Octets(flux->BufferSon, flux->LgSon);
        flux->LgSon = 0;
    }
    std::atomic<bool> vide_{false};
    std::thread videur_;
    std::mutex m_;
    std::string recu_;
    std::unique_ptr<plat::File> fichierSon_; // under the camera lock
};

} // namespace

// The sound is one unbroken run of what the camera served, amplified, less
// its first block; the request carries the model's path and the login.
TEST_F(SonCamera, ServedToneIsRecordedWithGainLessTheFirstBlock) {
    const std::string ton = Tonalite(8000);
    std::vector<std::string> ecritures{Tete200};
    for (auto& m : Morceaux(ton, 800)) ecritures.push_back(m);
    CameraSon camera({{ecritures, true}});
    Demarre(camera.Port(), 1);
    const std::string attendu = AvecGain(ton, 1);
    ASSERT_TRUE(WaitUntil([&] { return camera.Termines() == 1 && RecuFinitPar(attendu.substr(attendu.size() - 800)); }));
    const std::string r = Recu();
    ASSERT_LT(r.size(), attendu.size());
    EXPECT_EQ(r, attendu.substr(attendu.size() - r.size()));
    EXPECT_GE(r.size(), attendu.size() - 2 * 800); // only the first block is missing
    EXPECT_EQ(camera.Requetes(), "GET /audio.cgi?ch=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic YWRtaW46Qm9uam91cjQy\r\n\r\n");
    EXPECT_GT(flux->CompteurSon.load(), 0);
}

// After a camera closes, the next connection's head is skipped and its
// first block, not after a pause, is sound.
TEST_F(SonCamera, ReconnectionSkipsTheNewHeadAndKeepsItsFirstBlock) {
    const std::string a = Tonalite(3000), b = Tonalite(3000, 3000);
    std::vector<std::string> premiere{Tete200}, seconde{"HTTP/1.1 200 OK\r\nServer: cam\r\n\r\n" + b.substr(0, 500)};
    for (auto& m : Morceaux(a, 500)) premiere.push_back(m);
    for (auto& m : Morceaux(b.substr(500), 500)) seconde.push_back(m);
    CameraSon camera({{premiere, false}, {seconde, true}});
    Demarre(camera.Port());
    ASSERT_TRUE(WaitUntil([&] { return camera.Termines() == 2 && RecuFinitPar(b.substr(2500)); }));
    const std::string r = Recu();
    ASSERT_GE(r.size(), b.size());
    EXPECT_EQ(r.substr(r.size() - b.size()), b);
    const std::string deA = r.substr(0, r.size() - b.size());
    ASSERT_LT(deA.size(), a.size());
    EXPECT_EQ(deA, a.substr(a.size() - deA.size()));
}

// Maker framing through the socket: the 20-byte headers never reach the
// recording.
TEST_F(SonCamera, MakerHeadersAreStrippedFromTheStream) {
    const std::string ton = Tonalite(4000);
    std::vector<std::string> ecritures{Tete200};
    for (auto& m : Morceaux(ton, 400)) ecritures.push_back("3297" + std::string(16, '\x01') + m);
    CameraSon camera({{ecritures, true}});
    Demarre(camera.Port(), 0, 20);
    ASSERT_TRUE(WaitUntil([&] { return camera.Termines() == 1 && RecuFinitPar(ton.substr(3600)); }));
    const std::string r = Recu();
    ASSERT_LT(r.size(), ton.size());
    EXPECT_EQ(r, ton.substr(ton.size() - r.size()));
}

// A camera that refuses (401) gives no sound, and is asked again after
// pauses that grow from one second to five.
TEST_F(SonCamera, RefusingCameraRecordsNothingAndIsAskedLessAndLessOften) {
    testsupport::FakeClock horloge;
    testsupport::ArretAvantHorloge arret([&] { Arrete(); });
    const CameraSon::Connexion refus{{"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n<html>401</html>"}, false};
    CameraSon camera({refus, refus, refus, refus, refus});
    Demarre(camera.Port());
    ASSERT_TRUE(WaitUntil([&] { return camera.Connexions() >= 5; }));
    // Start, then four refusals each ended by 250 ms and followed by its back-off.
    EXPECT_GE(horloge.SleptMs(), 900 + 4 * 250 + 1000 + 2000 + 4000 + 5000);
    EXPECT_EQ(Recu(), "");
    Arrete();
}

// A pause of the stream ends the connection; the next one drops its first
// block again.
TEST_F(SonCamera, PauseEndsTheConnectionAndTheNextFirstBlockIsDropped) {
    const std::string a = Tonalite(2000), b = Tonalite(4000, 2000);
    std::vector<std::string> premiere{Tete200}, seconde{Tete200};
    for (auto& m : Morceaux(a, 500)) premiere.push_back(m);
    for (auto& m : Morceaux(b, 500)) seconde.push_back(m);
    CameraSon camera({{premiere, true}, {seconde, true}});
    Demarre(camera.Port());
    ASSERT_TRUE(WaitUntil([&] { return camera.Termines() == 1 && RecuFinitPar(a.substr(1500)); }));
    const size_t avantPause = Recu().size();
    flux->FluxInactif = 1;
    ASSERT_TRUE(WaitUntil([&] { return camera.Fermees() == 1; }));
    flux->FluxInactif = 0;
    ASSERT_TRUE(WaitUntil([&] { return camera.Termines() == 2 && RecuFinitPar(b.substr(3500)); }));
    const std::string apres = Recu().substr(avantPause);
    ASSERT_LT(apres.size(), b.size());
    EXPECT_EQ(apres, b.substr(b.size() - apres.size()));
}

// Sound held while its minute's file is closed, across the change of
// minute: what was heard before the clock turned belongs to the minute that
// ended and is dropped, never written into the next minute's file; what
// was heard after it waits for that next file and goes there whole.
TEST_F(SonCamera, HeldSoundGoesOnlyIntoTheMinuteItWasHeardIn) {
    testsupport::FakeClock horloge(plat::LocalTime{2026, 3, 5, 14, 5, 30, 0, 4});
    testsupport::ArretAvantHorloge arret([&] { Arrete(); });
    horloge.HoldTime(true); // the minute turns when the test turns it
    const std::string ton = Tonalite(40000);
    std::vector<std::string> ecritures{Tete200};
    for (auto& m : Morceaux(ton, 500)) ecritures.push_back(m);
    CameraSon camera({{ecritures, true}});
    const std::string m05 = "05-03-2026-14-05.pcm", m06 = "05-03-2026-14-06.pcm";
    Demarre(camera.Port(), 0, 0, m05.c_str());
    ASSERT_TRUE(WaitUntil([&] { return Entendus() >= 3000; }));
    // The minute writer is slow to change files: sound is held meanwhile.
    int64_t clos = -1;
    ASSERT_NO_FATAL_FAILURE(FermeSon(clos));
    ASSERT_TRUE(WaitUntil([&] { return Entendus() >= clos + 2000; }));
    int64_t tourne = 0;
    {
        PriseVerrouCamera v(flux->IndiceCamera);
        ASSERT_TRUE(v.Tenu());
        horloge.SetLocal(plat::LocalTime{2026, 3, 5, 14, 6, 0, 0, 4});
        tourne = flux->SonRelais.Total();
    }
    ASSERT_TRUE(WaitUntil([&] { return Entendus() >= tourne + 2000; }));
    OuvreSon(m06);
    const std::string fin = ton.substr(ton.size() - 500);
    ASSERT_TRUE(WaitUntil([&] {
        const std::string f = Fichier(m06);
        return camera.Termines() == 1 && f.size() >= fin.size() && f.compare(f.size() - fin.size(), fin.size(), fin) == 0;
    }));
    const std::string f05 = Fichier(m05), f06 = Fichier(m06);
    EXPECT_EQ(static_cast<int64_t>(f05.size()), clos) << "the first minute holds what was heard while it was open";
    EXPECT_EQ(static_cast<int64_t>(f06.size()), Entendus() - tourne) << "the next minute holds what was heard in it, no more";
    EXPECT_TRUE(f06 == ton.substr(ton.size() - f06.size()));
    EXPECT_TRUE(Recu() == f05 + f06) << "all the recording side took went into the two files";
    EXPECT_GE(flux->OctetsPerdus.load(), tourne - clos) << "the dropped sound is counted lost";
    Arrete();
}

// Sound held when its connection ends (the camera closed it) is dropped:
// after the reconnection only the new connection's sound reaches the file,
// within the same minute.
TEST_F(SonCamera, SoundHeldWhenItsConnectionEndsIsNotWrittenAfterTheReconnection) {
    testsupport::FakeClock horloge(plat::LocalTime{2026, 3, 5, 14, 5, 0, 0, 4});
    testsupport::ArretAvantHorloge arret([&] { Arrete(); });
    horloge.HoldTime(true);
    const std::string a = Tonalite(3000), b = Tonalite(3000, 3000);
    std::vector<std::string> premiere{Tete200}, seconde{Tete200};
    for (auto& m : Morceaux(a, 500)) premiere.push_back(m);
    for (auto& m : Morceaux(b, 500)) seconde.push_back(m);
    CameraSon camera({{premiere, false}, {seconde, true}});
    const std::string m05 = "05-03-2026-14-05.pcm";
    Demarre(camera.Port(), 0, 0, nullptr);
    // The second connection is made once the first has ended.
    ASSERT_TRUE(WaitUntil([&] { return camera.Connexions() == 2 && Entendus() > 0; }));
    OuvreSon(m05);
    ASSERT_TRUE(WaitUntil([&] { return Fichier(m05).size() >= b.size(); }));
    const std::string f = Fichier(m05);
    EXPECT_TRUE(f == b) << f.size() << ": the new connection's first block is sound, and nothing came before it";
    EXPECT_GT(flux->OctetsPerdus.load(), 0) << "the first connection's sound is counted lost";
    Arrete();
}
