// The simplified analysis' link with its grid helper: the exchange against a
// fake helper that misbehaves in every way it can, and against the real
// QORMV264 fed libx264 streams as the cutter cuts them.
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_Fiches.h"
#include "U_Th_ana_simplifiee.h"
#include "LectureRequeteGrille.h"
#include "FakeClock.h"
#include "SceneBoite.h"
#include "TestPaths.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using testsupport::TempDir;

namespace {

using Octets = std::vector<uint8_t>;

// A reply of 257 fields: the count then the cells' own texts.
std::string Reponse(const std::vector<std::string>& cellules, const std::string& nombre = "7") {
    std::string r = nombre + "\t";
    for (const auto& c : cellules) r += c + "\t";
    return r;
}
std::vector<std::string> CellulesNumerotees(int n) {
    std::vector<std::string> c;
    for (int k = 0; k < n; ++k) c.push_back(std::to_string(k));
    return c;
}

// A grid helper played by the test: for each request it reads, it runs the
// case's behaviour on the connection.
class FauxAssistant {
public:
    using Conduite = std::function<void(plat::TcpConnection&, int requete)>;
    // Each request is taken whole (taille bytes) before the behaviour runs:
    // a close with unread bytes would reset the connection.
    FauxAssistant(Conduite c, size_t taille) : conduite_(std::move(c)) {
        EXPECT_TRUE(ecoute_.Listen(0, "127.0.0.1"));
        fil_ = std::thread([this, taille] {
            auto lien = ecoute_.Accept(10000);
            if (!lien) return;
            for (int n = 0; !fin_; ++n) {
                if (lien->WaitData(100) != 1) continue;
                char tampon[65536];
                for (size_t lus = 0; lus < taille;) {
                    const int r = lien->ReadWithTimeout(tampon, std::min(sizeof tampon, taille - lus), 5000);
                    if (r <= 0) return;
                    lus += size_t(r);
                }
                conduite_(*lien, n);
            }
        });
    }
    ~FauxAssistant() {
        fin_ = true;
        ecoute_.Stop();
        fil_.join();
    }
    int Port() const { return ecoute_.LocalPort(); }
    std::atomic<bool> fin_{false};

private:
    Conduite conduite_;
    plat::TcpListener ecoute_;
    std::thread fil_;
};

class Grille : public ::testing::Test {
protected:
    void SetUp() override { FixeDossierProgramme(dossier.Path().c_str()); }
    void TearDown() override { ReglagesCharges.BasePortGrilleH264(0); }
    TempDir dossier;
};

} // namespace

// Every way a helper can answer, one exchange each: the grid read, the
// result and whether the connection stays open. The count field and cells
// without their field read as 0; a field counts by its first 10 characters.
TEST_F(Grille, ExchangeReadsWhatEachReplyAllows) {
    testsupport::FakeClock horloge;
    std::vector<std::string> etranges = CellulesNumerotees(256);
    etranges[0] = "12345678901";
    etranges[1] = "-5";
    etranges[2] = " +7";
    etranges[3] = "abc";
    const std::string entiere = Reponse(CellulesNumerotees(256));
    struct Cas {
        const char* nom;
        FauxAssistant::Conduite conduite;
        int resultat;
        int cellulesLues; // the cells 0..n-1 hold their number, the rest 0
        bool connecte;
    } cas[] = {
        {"whole reply", [&](plat::TcpConnection& l, int) { l.WriteAll(entiere); }, 0, 256, true},
        {"reply in two pieces",
         [&](plat::TcpConnection& l, int) {
             l.WriteAll(entiere.substr(0, 300));
             std::this_thread::sleep_for(std::chrono::milliseconds(100));
             l.WriteAll(entiere.substr(300));
         },
         0, 256, true},
        {"no TAB", [](plat::TcpConnection& l, int) { l.WriteAll(std::string(400, 'x')); }, 0, 0, true},
        {"cut before the last value", [](plat::TcpConnection& l, int) { l.WriteAll(Reponse(CellulesNumerotees(100))); },
         0, 100, true},
        {"closed mid-reply",
         [](plat::TcpConnection& l, int) {
             l.WriteAll(Reponse(CellulesNumerotees(50)));
             l.Close();
         },
         0, 50, false},
        {"silent", [](plat::TcpConnection&, int) {}, -1, 0, false},
        {"256 bytes then silent", [&](plat::TcpConnection& l, int) { l.WriteAll(entiere.substr(0, 256)); }, -1, 0,
         false},
        {"late by 1.2 s",
         [&](plat::TcpConnection& l, int) {
             std::this_thread::sleep_for(std::chrono::milliseconds(1200));
             l.WriteAll(entiere);
         },
         -1, 0, false},
    };
    const Octets image(5000, 0x55);
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        FauxAssistant assistant(c.conduite, image.size());
        ReglagesCharges.BasePortGrilleH264(assistant.Port());
        Th_ana_simplifiee ana(true, 0, 1, 0);
        std::memset(ana.GrilleCourante, 0xff, sizeof ana.GrilleCourante);
        int32_t nombre = -1;
        EXPECT_EQ(ana.RequeteGrilleH264(image.data(), int32_t(image.size()), &nombre), c.resultat);
        EXPECT_EQ(ana.SocketGrille.Connected(), c.connecte);
        EXPECT_EQ(nombre, c.cellulesLues > 0 ? 7 : 0);
        for (int k = 0; k < 256; ++k)
            ASSERT_EQ(ana.GrilleCourante[k / 16][k % 16], uint32_t(k < c.cellulesLues ? k : 0)) << "cell " << k;
    }
    // Odd fields: the first ten characters, a sign, white space, no digit.
    FauxAssistant assistant([&](plat::TcpConnection& l, int) { l.WriteAll(Reponse(etranges, "-3")); }, image.size());
    ReglagesCharges.BasePortGrilleH264(assistant.Port());
    Th_ana_simplifiee ana(true, 0, 1, 0);
    int32_t nombre = 0;
    ASSERT_EQ(ana.RequeteGrilleH264(image.data(), int32_t(image.size()), &nombre), 0);
    EXPECT_EQ(nombre, -3);
    EXPECT_EQ(ana.GrilleCourante[0][0], 1234567890u);
    EXPECT_EQ(ana.GrilleCourante[0][1], 4294967291u);
    EXPECT_EQ(ana.GrilleCourante[0][2], 7u);
    EXPECT_EQ(ana.GrilleCourante[0][3], 0u);
    EXPECT_EQ(ana.GrilleCourante[15][15], 255u);
}

// A reply the helper sends twice is not taken for the next request's: every
// exchange reads the grid of its own request.
TEST_F(Grille, StaleBytesNeverShiftLaterGrids) {
    testsupport::FakeClock horloge;
    const Octets image(3000, 1);
    std::atomic<int> servies{0};
    FauxAssistant assistant(
        [&](plat::TcpConnection& l, int n) {
            const std::string r = Reponse(std::vector<std::string>(256, std::to_string(n + 1)));
            l.WriteAll(r);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (n == 0) l.WriteAll(r);
            ++servies;
        },
        image.size());
    ReglagesCharges.BasePortGrilleH264(assistant.Port());
    Th_ana_simplifiee ana(true, 0, 1, 0);
    for (uint32_t n = 1; n <= 3; ++n) {
        ASSERT_EQ(ana.RequeteGrilleH264(image.data(), int32_t(image.size()), nullptr), 0);
        EXPECT_EQ(ana.GrilleCourante[3][9], n);
        // The stale copy is on its way before the next request.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return servies.load() >= int(n); }));
    }
}

// The next request leaves the helper the pause that ends the one before:
// sent within it, it would be answered only at the pause's end. The gap
// holds from each reply the helper wrote to the next request it receives.
// The reply's time is taken as its write begins: the analyser may have read
// it and counted its pause before a helper held back by the machine notes
// that its write returned.
TEST_F(Grille, NextRequestLeavesTheHelperItsPause) {
    testsupport::FakeClock horloge;
    using Horloge = std::chrono::steady_clock;
    const Octets image(2000, 3);
    const std::string r = Reponse(CellulesNumerotees(256));
    constexpr int Echanges = 6;
    // Written by the helper's thread, read once the exchanges are over.
    std::atomic<int64_t> recue[Echanges], repondue[Echanges];
    const auto maintenant = [] { return Horloge::now().time_since_epoch().count(); };
    int n = 0;
    FauxAssistant assistant(
        [&](plat::TcpConnection& l, int) {
            if (n >= Echanges) return;
            recue[n] = maintenant();
            repondue[n] = maintenant();
            l.WriteAll(r);
            ++n;
        },
        image.size());
    ReglagesCharges.BasePortGrilleH264(assistant.Port());
    Th_ana_simplifiee ana(true, 0, 1, 0);
    for (int e = 0; e < Echanges; ++e)
        ASSERT_EQ(ana.RequeteGrilleH264(image.data(), int32_t(image.size()), nullptr), 0) << "exchange " << e;
    for (int e = 1; e < Echanges; ++e)
        EXPECT_GE(Horloge::duration(recue[e] - repondue[e - 1]), std::chrono::milliseconds(EcartRequetesGrilleMs))
            << "request " << e;
}

namespace {

// The helper's side of a connection, played from a script: each read gives
// the next piece; a piece followed by a pause ends what the helper reads.
struct LienScripte {
    struct Piece {
        std::string octets; // empty: the connection closes here
        bool pause;
    };
    std::vector<Piece> pieces;
    size_t suivante = 0, lus = 0;
    int Read(void* d, size_t n) {
        if (suivante >= pieces.size()) return 0;
        const std::string& o = pieces[suivante++].octets;
        if (o.empty()) return 0;
        EXPECT_LE(o.size(), n);
        std::memcpy(d, o.data(), o.size());
        lus += o.size();
        return int(o.size());
    }
    int WaitData(int) { return suivante < pieces.size() && !pieces[suivante - 1].pause ? 1 : 0; }
};

} // namespace

// The helper answers at a request's first bytes, and once more for what came
// after that answer (the recorder's next request, sent within the pause,
// gets its own); the end frame, whole or in pieces, gets none.
TEST_F(Grille, HelperAnswersAtTheFirstBytesAndAgainForWhatCameAfter) {
    const std::string a("\0\0\0\1\x41\x9a", 6), b("\0\0\1\x41\x02\x89\xa2", 7), fin = TrameFinGrille;
    struct Cas {
        const char* nom;
        std::vector<LienScripte::Piece> pieces;
        FinRequeteGrille attendue;
        std::vector<size_t> reponses; // bytes read when each reply went
    } cas[] = {
        {"a request in one read", {{a, true}}, FinRequeteGrille::Requete, {6}},
        {"the next request within the pause", {{a, false}, {b, true}}, FinRequeteGrille::Requete, {6, 13}},
        {"a request in three reads", {{a, false}, {b, false}, {b, true}}, FinRequeteGrille::Requete, {6, 20}},
        {"the end frame", {{fin, true}}, FinRequeteGrille::TrameFin, {}},
        {"the end frame in two reads", {{fin.substr(0, 5), false}, {fin.substr(5), true}}, FinRequeteGrille::TrameFin, {}},
        {"the end frame after a request", {{a, false}, {fin, true}}, FinRequeteGrille::TrameFin, {6}},
        {"the start of the end frame only", {{"#####", true}}, FinRequeteGrille::Requete, {5}},
        {"closed after a request", {{a, false}, {"", false}}, FinRequeteGrille::Fermee, {6}},
        {"closed at once", {{"", false}}, FinRequeteGrille::Fermee, {}},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        LienScripte lien{c.pieces};
        std::vector<size_t> reponses;
        uint8_t requete[64];
        size_t n = 99;
        EXPECT_EQ(LitRequeteGrille(lien, requete, sizeof requete, 2, [&] { reponses.push_back(lien.lus); }, &n),
                  c.attendue);
        EXPECT_EQ(reponses, c.reponses);
        EXPECT_EQ(n, lien.lus);
        EXPECT_EQ(lien.suivante, c.pieces.size()) << "every piece read";
    }
}

// A helper that takes nothing: the write gives up rather than hold the
// recorder, and the connection is closed.
TEST_F(Grille, HelperThatNeverReadsFailsTheExchange) {
    testsupport::FakeClock horloge;
    plat::TcpListener ecoute;
    ASSERT_TRUE(ecoute.Listen(0, "127.0.0.1"));
    ReglagesCharges.BasePortGrilleH264(ecoute.LocalPort());
    Th_ana_simplifiee ana(true, 0, 1, 0);
    const Octets image(TailleDepotSimplifie - 1, 0);
    EXPECT_EQ(ana.RequeteGrilleH264(image.data(), int32_t(image.size()), nullptr), -1);
    EXPECT_FALSE(ana.SocketGrille.Connected());
    EXPECT_EQ(ana.EnvoieTrameFin(), -1);
}

// The record's base must leave every stream's port between 1024 and 65535;
// otherwise no exchange is tried.
TEST_F(Grille, BaseOutsideTheUsablePortsIsRefused) {
    testsupport::FakeClock horloge;
    struct {
        int32_t base;
        int32_t port;
    } cas[] = {{0, -1}, {1023, -1}, {1024, 1024 + 5}, {65416, 65421}, {65417, -1}, {-40000, -1}};
    Th_ana_simplifiee ana(true, 0, 1, 5);
    for (const auto& c : cas) {
        ReglagesCharges.BasePortGrilleH264(c.base);
        EXPECT_EQ(ana.PortGrille(), c.port) << c.base;
    }
    ReglagesCharges.BasePortGrilleH264(0);
    const Octets image(300, 0);
    EXPECT_EQ(ana.RequeteGrilleH264(image.data(), int32_t(image.size()), nullptr), -1);
    EXPECT_FALSE(ana.ProcessusGrille);
}

// No helper in the program folder: the exchange fails, and the next one
// tries the start again; nothing is left running.
TEST_F(Grille, MissingHelperFailsAndRetries) {
    testsupport::FakeClock horloge;
    ReglagesCharges.BasePortGrilleH264(testsupport::FreeTcpPort());
    Th_ana_simplifiee ana(true, 0, 1, 0);
    const Octets image(300, 0);
    for (int essai = 0; essai < 2; ++essai) {
        const int64_t avant = horloge.SleptMs();
        EXPECT_EQ(ana.RequeteGrilleH264(image.data(), int32_t(image.size()), nullptr), -1);
        EXPECT_EQ(horloge.SleptMs() - avant, 500) << "a quarter of a second before and after the start";
        EXPECT_FALSE(ana.ProcessusGrille);
    }
}

namespace {

// A white box stands for 1 s, moves down for 1 s, then stands again; an
// IDR picture every second.
Octets FluxBoite(const TempDir& dossier) {
    return SceneBoite(dossier, 3, "color=c=white:", "20+150*min(max(t-1\\,0)\\,1)", 25);
}

// Offset of the n-th sequence parameter set of an Annex-B stream.
size_t PositionSps(const Octets& f, int n) {
    for (size_t p = 0; p + 4 < f.size(); ++p)
        if (f[p] == 0 && f[p + 1] == 0 && f[p + 2] == 1 && (f[p + 3] & 0x1f) == 7 && n-- == 0) return p;
    return f.size();
}

} // namespace

// The real helper fed as the recorder cuts: a start in the middle of a group
// of pictures after garbage, a maker marker, a truncated unit. Every request
// gets its whole reply, cells move only where the box is (the left column:
// the first index is horizontal), the still end gives zeros, and the end
// frame ends the helper.
TEST_F(Grille, HelperGridsFollowTheBoxOfAnX264Stream) {
    ASSERT_TRUE(testsupport::OnPath("ffmpeg"));
    std::filesystem::create_symlink(testsupport::BinFolder() + "/QORMV264", dossier / "QORMV264");
    const Octets source = FluxBoite(dossier);
    const size_t gop1 = PositionSps(source, 1);
    ASSERT_LT(gop1, source.size());
    Octets flux;
    for (int k = 0; k < 700; ++k) flux.push_back(uint8_t(k * 37 + 11));
    flux.insert(flux.end(), source.begin() + long(gop1 / 2), source.begin() + long(gop1));
    flux.insert(flux.end(), {0, 0, 1, 'H', '2', '6', '4'});
    const size_t gop2 = PositionSps(source, 2);
    flux.insert(flux.end(), source.begin() + long(gop1), source.begin() + long(gop2));
    // A truncated unit: the last picture's tail is lost.
    flux.resize(flux.size() - 100);
    flux.insert(flux.end(), source.begin() + long(gop2), source.end());

    ReglagesCharges.BasePortGrilleH264(testsupport::FreeTcpPort());
    Th_ana_simplifiee ana(true, 0, 1, 0);
    Octets tenus;
    bool reference = false;
    std::vector<std::vector<uint32_t>> grilles;
    for (size_t lu = 0; lu < flux.size();) {
        const size_t bloc = std::min<size_t>(4000, flux.size() - lu);
        tenus.insert(tenus.end(), flux.begin() + long(lu), flux.begin() + long(lu + bloc));
        lu += bloc;
        if (!reference) {
            const int32_t r = Th_ana_simplifiee::ChercheImageReference(tenus.data(), int32_t(tenus.size()));
            if (r < 0) continue;
            tenus.erase(tenus.begin(), tenus.begin() + r);
            reference = true;
        }
        for (int32_t n; (n = Th_ana_simplifiee::LongueurImage(tenus.data(), int32_t(tenus.size()))) > 0;) {
            int rc = ana.RequeteGrilleH264(tenus.data(), n, nullptr);
            // On a loaded machine the helper's first answer may miss its
            // second while it loads its decoder; the recorder asks again
            // with the next picture, the test with the same one.
            for (int essai = 0; rc != 0 && grilles.empty() && essai < 10; ++essai)
                rc = ana.RequeteGrilleH264(tenus.data(), n, nullptr);
            ASSERT_EQ(rc, 0) << "request " << grilles.size();
            grilles.emplace_back(&ana.GrilleCourante[0][0], &ana.GrilleCourante[0][0] + 256);
            tenus.erase(tenus.begin(), tenus.begin() + n);
        }
    }
    ASSERT_GT(grilles.size(), 150u) << "four slices a picture over two seconds";
    bool gauche = false;
    for (size_t r = 0; r < grilles.size(); ++r)
        for (int c = 0; c < 256; ++c) {
            if (!grilles[r][c]) continue;
            // The box (x 10..50) lies in the macroblocks of x 0..64: cells 0..3.
            ASSERT_LE(c / 16, 3) << "request " << r << " cell " << c / 16 << "," << c % 16;
            ASSERT_LE(grilles[r][c], 10000u);
            gauche |= c / 16 == 0;
        }
    EXPECT_TRUE(gauche) << "the box's column moves";
    for (size_t r = grilles.size() - 40; r < grilles.size(); ++r)
        for (int c = 0; c < 256; ++c) ASSERT_EQ(grilles[r][c], 0u) << "still end, request " << r;

    ASSERT_TRUE(ana.ProcessusGrille);
    EXPECT_EQ(ana.EnvoieTrameFin(), 0);
    EXPECT_TRUE(ana.ProcessusGrille->WaitFor(5000));
    EXPECT_EQ(ana.ProcessusGrille->ExitCode(), 0);
}

// The helper never outlives what started it: killed with its parent.
TEST_F(Grille, HelperEndsWithItsParent) {
    const int port = testsupport::FreeTcpPort();
    const std::string pid = dossier / "pid";
    auto parent = plat::Process::Start(
        "/bin/sh", {"-c", "\"$0\" \"$1\" & echo $! > \"$2\"; exec sleep 60", testsupport::BinFolder() + "/QORMV264",
                    std::to_string(port), pid});
    ASSERT_TRUE(parent);
    plat::TcpConnection lien;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return lien.Connect("127.0.0.1", port, 1000); }));
    const auto texte = plat::ReadWholeFile(pid);
    ASSERT_TRUE(texte);
    const std::string proc = "/proc/" + std::string(texte->begin(), texte->end() - 1);
    ASSERT_TRUE(std::filesystem::exists(proc));
    parent->Kill();
    ASSERT_TRUE(parent->WaitFor(5000));
    // Gone, or a zombie waiting for whoever adopted it.
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        const auto etat = plat::ReadWholeFile(proc + "/stat");
        return !etat || etat->find(") Z") != std::string::npos;
    }));
    EXPECT_EQ(lien.WaitPeerClosed(5000), 1);
}

// A parent that ends before its helper has armed its guard, as a recorder
// killed while it starts the helper: the helper starts already adopted, and
// would be tied to its adopter for good. Told its parent's id, it sees
// that and ends before it listens. The test adopts the orphans of its
// children here, so it sees the helper's end and its code.
TEST_F(Grille, HelperWhoseParentEndedBeforeItsStartEndsAtOnce) {
    struct Adoption {
        Adoption() { EXPECT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
        ~Adoption() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
    } adoption;
    const int port = testsupport::FreeTcpPort();
    const std::string pid = dossier / "pid", depart = dossier / "depart";
    ASSERT_EQ(mkfifo(depart.c_str(), 0600), 0);
    // The shell's child becomes the helper, with the shell's id, once the
    // test lets it; the shell ends at once.
    auto parent = plat::Process::Start(
        "/bin/sh", {"-c", "( read go < \"$3\"; exec \"$0\" \"$1\" $$ ) & echo $! > \"$2\"",
                    testsupport::BinFolder() + "/QORMV264", std::to_string(port), pid, depart});
    ASSERT_TRUE(parent);
    ASSERT_TRUE(parent->WaitFor(20000));
    const auto texte = plat::ReadWholeFile(pid);
    ASSERT_TRUE(texte && !texte->empty());
    const pid_t aide = std::stoi(*texte);
    int etat = 0;
    ASSERT_EQ(waitpid(aide, &etat, WNOHANG), 0) << "the shell's child, adopted by the test, waits";
    // Whatever becomes of the test, the helper does not stay behind. Ours
    // until reaped, its id cannot have gone to another process.
    struct Reste {
        pid_t pid;
        bool repris = false;
        ~Reste() {
            if (repris) return;
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } reste{aide};

    // Let go once its parent has ended and been reaped (a reader waiting
    // at the pipe lets a writer in).
    int fd = -1;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return (fd = open(depart.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }));
    EXPECT_EQ(write(fd, "\n", 1), 1);
    close(fd);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return reste.repris = waitpid(aide, &etat, WNOHANG) == aide; }))
        << "the helper lives on, tied to its adopter";
    ASSERT_TRUE(WIFEXITED(etat)) << etat;
    // The code of a helper whose parent is gone.
    EXPECT_EQ(WEXITSTATUS(etat), 4);
}
