// The simplified analysis' rules: the cutter, the vote, the neighbours and
// the retained cells, then the whole analyser on a recorded x264 stream with
// the real grid helper, socat as the dispatcher and a viewer, and the fake clock.
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_Fiches.h"
#include "U_TH_RecupVideo.h"
#include "U_Th_ana_simplifiee.h"
#include "U_Verrous.h"
#include "FakeClock.h"
#include "TestPaths.h"
#include "Puits.h"
#include "SceneBoite.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using testsupport::TempDir;

namespace {

using Octets = std::vector<uint8_t>;

// One unit: a start code (4 or 3 bytes), its header byte, then filler.
Octets Unite(uint8_t entete, size_t taille, bool quatre = true) {
    Octets u = quatre ? Octets{0, 0, 0, 1} : Octets{0, 0, 1};
    u.push_back(entete);
    u.resize(u.size() + taille, 0x55);
    return u;
}
Octets operator+(Octets a, const Octets& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
const Octets Marqueur{0, 0, 1, 'H', '2', '6', '4', 0x10, 0x20};

int32_t Ref(const Octets& o) { return Th_ana_simplifiee::ChercheImageReference(o.data(), int32_t(o.size())); }
int32_t Suivante(const Octets& o) { return Th_ana_simplifiee::ChercheImageSuivante(o.data(), int32_t(o.size())); }
int32_t Longueur(const Octets& o) { return Th_ana_simplifiee::LongueurImage(o.data(), int32_t(o.size())); }

} // namespace

TEST(Decoupe, TableOfCases) {
    const Octets sps = Unite(0x67, 20), pps = Unite(0x68, 4), idr = Unite(0x65, 600), p = Unite(0x41, 200);
    struct {
        const char* nom;
        int32_t resultat, attendu;
    } cas[] = {
        // A key picture is usable once a start code lies 400 bytes or more after its parameter set.
        {"reference after garbage", Ref(Octets(30, 0x11) + sps + pps + idr + p), 30},
        {"reference not complete yet", Ref(sps + pps + Unite(0x65, 300) + Unite(0x41, 20)), -1},
        {"no parameter set", Ref(p + p + p + p), -1},
        {"three-byte start codes", Ref(Unite(0x67, 20, false) + Unite(0x68, 4, false) + idr + p), 0},
        {"parameter set with less than 400 bytes after it", Ref(p + p + sps + Unite(0x68, 400)), -1},
        // The next complete unit: 4 bytes to the next start code, below n - 4.
        {"first unit", Suivante(p + p), 0},
        {"marker starts no unit", Suivante(Octets{1, 2, 3} + Marqueur + p + p), 12},
        {"last start code too near the end", Suivante(Octets(20, 9) + Unite(0x41, 1) + Octets{0, 0, 1, 0x41}), -1},
        {"too short", Suivante(Octets{0, 0, 0, 1, 0x41, 0, 0, 1}), -1},
        // A picture: past 100 bytes after a sequence, past 10 otherwise.
        {"picture after the parameter sets", Longueur(sps + pps + Unite(0x65, 40) + Unite(0x65, 40) + p + p),
         int32_t(sps.size() + pps.size() + 45 + 45)},
        {"one slice", Longueur(p + p + p), int32_t(p.size())},
        {"slices of one picture cut apart", Longueur(Unite(0x41, 110) + Unite(0x41, 110) + p), 115},
        {"100 bytes are not enough", Longueur(Octets(Unite(0x41, 95))), -1},
        {"the picture's follower incomplete", Longueur(p + Unite(0x41, 0) + Octets{0}), -1},
    };
    for (const auto& c : cas) EXPECT_EQ(c.resultat, c.attendu) << c.nom;
    EXPECT_TRUE(Th_ana_simplifiee::CommenceParSps(sps.data()));
    EXPECT_TRUE(Th_ana_simplifiee::CommenceParSps(Unite(0x27, 10, false).data()));
    EXPECT_FALSE(Th_ana_simplifiee::CommenceParSps(p.data()));
}

namespace {

class ReglesGrille : public ::testing::Test {
protected:
    ReglesGrille() : ana(true, 0, 1, NbMaxFlux - 1) {}
    void Bouge(std::initializer_list<std::pair<int, int>> cellules) {
        std::memset(ana.CellulesMouvement, 0, sizeof ana.CellulesMouvement);
        for (auto [i, j] : cellules) ana.CellulesMouvement[i][j] = 1;
    }
    Th_ana_simplifiee ana;
};

} // namespace

// A cell moves with at least half the voting grids over the threshold, and
// never without one: depth 0 or 1 no longer moves every cell.
TEST_F(ReglesGrille, VoteTable) {
    struct {
        const char* nom;
        int32_t profondeur;
        uint32_t seuil, courante;
        int passees; // past grids over the threshold, newest first
        uint8_t attendu;
    } cas[] = {
        {"depth 0, over", 0, 5000, 5001, 0, 1},
        {"depth 0, at the threshold", 0, 5000, 5000, 0, 0},
        {"depth 1, still", 1, 5000, 0, 0, 0},
        {"depth 1, the past grid", 1, 5000, 0, 1, 1},
        {"depth 4, two of five", 4, 5000, 9000, 1, 1},
        {"depth 4, one of five", 4, 5000, 9000, 0, 0},
        {"depth 25 votes as 20: ten", 25, 5000, 9000, 9, 1},
        {"depth 25 votes as 20: nine", 25, 5000, 0, 9, 0},
        {"threshold 0, any value", 0, 0, 1, 0, 1},
        {"a negative value is large", 0, 9999, uint32_t(-5), 0, 1},
    };
    for (const auto& c : cas) {
        std::memset(ana.HistoriqueGrilles, 0, sizeof ana.HistoriqueGrilles);
        ana.ProfondeurHistorique = c.profondeur;
        ana.SeuilGrille = c.seuil;
        for (int k = 0; k < c.passees; ++k) ana.HistoriqueGrilles[k][7][3] = c.seuil + 1;
        ana.GrilleCourante[7][3] = c.courante;
        ana.VoteCellules();
        EXPECT_EQ(ana.CellulesMouvement[7][3], c.attendu) << c.nom;
        EXPECT_EQ(ana.CellulesMouvement[7][4], 0) << c.nom;
    }
    // The history shifts by one and takes the grid in.
    std::memset(ana.HistoriqueGrilles, 0, sizeof ana.HistoriqueGrilles);
    ana.ProfondeurHistorique = 3;
    for (uint32_t v : {11u, 22u, 33u, 44u}) {
        ana.GrilleCourante[2][9] = v;
        ana.VoteCellules();
    }
    EXPECT_EQ(ana.HistoriqueGrilles[0][2][9], 44u);
    EXPECT_EQ(ana.HistoriqueGrilles[1][2][9], 33u);
    EXPECT_EQ(ana.HistoriqueGrilles[2][2][9], 22u);
    EXPECT_EQ(ana.HistoriqueGrilles[3][2][9], 0u);
}

// Neighbours: the columns on each side; the cells above and below only on
// the first column.
TEST_F(ReglesGrille, NeighbourTable) {
    struct {
        const char* nom;
        std::initializer_list<std::pair<int, int>> mobiles;
        int i, j, attendu;
    } cas[] = {
        {"first column, above", {{0, 4}}, 0, 5, 1},
        {"first column, below", {{0, 6}}, 0, 5, 1},
        {"first column, right", {{1, 4}, {1, 5}, {1, 6}}, 0, 5, 3},
        {"inner column, above and below do not count", {{3, 4}, {3, 6}}, 3, 5, 0},
        {"inner column, both sides", {{2, 4}, {2, 5}, {2, 6}, {4, 4}, {4, 5}, {4, 6}}, 3, 5, 6},
        {"the cell itself does not count", {{3, 5}}, 3, 5, 0},
        {"corner", {{14, 14}, {15, 14}}, 15, 15, 1},
        {"top row", {{5, 0}, {6, 1}}, 6, 0, 1},
    };
    for (const auto& c : cas) {
        Bouge(c.mobiles);
        EXPECT_EQ(ana.CompteVoisins(c.i, c.j), c.attendu) << c.nom;
    }
}

// Retained: moving and with a moving neighbour; centres at 10 i + 5, 10 j + 5.
TEST_F(ReglesGrille, RetainedCells) {
    int32_t x[256], y[256], dx = -1, dy = -1;
    Bouge({{3, 4}, {3, 5}, {4, 5}, {9, 9}});
    ASSERT_EQ(ana.CellulesRetenues(x, y, &dx, &dy), 3);
    EXPECT_EQ(std::vector<int32_t>(x, x + 3), (std::vector<int32_t>{35, 35, 45}));
    EXPECT_EQ(std::vector<int32_t>(y, y + 3), (std::vector<int32_t>{45, 55, 55}));
    EXPECT_EQ(dx, 45);
    EXPECT_EQ(dy, 55);
    Bouge({{9, 9}, {9, 10}});
    EXPECT_EQ(ana.CellulesRetenues(x, y, &dx, &dy), 0) << "above and below on an inner column";
}

namespace {

// One IDR picture (an intra picture has no motion, and would end the
// movement): a patterned box stands for 0.5 s, moves down for 3 s, then
// stands for 1.5 s.
Octets FluxEnregistre(const TempDir& dossier) {
    return SceneBoite(dossier, 5, "testsrc=", "10+60*min(max(t-0.5\\,0)\\,3)", 125);
}

class Simplifiee : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::OnPath("socat") && testsupport::OnPath("ffmpeg"));
        ArretDemande = 0;
        CreeVerrous();
        FixeDossierProgramme(dir.Path().c_str());
        ASSERT_TRUE(plat::MakeTree(DossierDonnees));
        ASSERT_TRUE(plat::MakeTree(dir / "cam"));
        PortNotification = PortUdpLibre();
        PortAlarmes = PortUdpLibre();
        plat::CopyText(AdresseAlarmes, "127.0.0.1");
        HistoriserAlarmes = 1;
        ReglagesCharges.BasePortGrilleH264(testsupport::FreeTcpPort());
        visu = std::make_unique<Puits>("127.0.0.2", PortNotification, dir / "visu");
        alarmes = std::make_unique<Puits>("127.0.0.1", PortAlarmes, dir / "alarmes");
        ASSERT_TRUE(visu->Pret("127.0.0.2", PortNotification));
        ASSERT_TRUE(alarmes->Pret("127.0.0.1", PortAlarmes));

        ConfigCamera c;
        std::memset(&c, 0, sizeof c);
        plat::CopyText(c.NomCamera, "Quai 3");
        plat::CopyText(c.NomHote, "127.0.0.1");
        c.Codec = 2;
        c.RoleFlux = 3;
        flux = std::make_unique<TH_RecupVideo>(true, 4, c);
        TableCameras[0] = flux.get();
        NbCameras = 1;
        plat::CopyText(flux->CheminVideo, dir / "cam/14-12-2026-17-05.264");
        flux->SlotClientLibre[0] = 0;
        flux->IndexSlotClient[0] = 0;
        plat::CopyText(flux->AdresseSlotClient[0], "127.0.0.2");
        flux->MouvementActif = 1;
        flux->AnalyseSimplifiee = 1;
        ana = std::make_unique<Th_ana_simplifiee>(true, 0, 4, 0);
        ana->SeuilGrille = 1000;
        ana->ProfondeurHistorique = 4;
    }
    void TearDown() override {
        ana.reset();
        TableCameras[0] = nullptr;
        NbCameras = 0;
        flux.reset();
        HistoriserAlarmes = 0;
        AdresseAlarmes[0] = 0;
        ReglagesCharges.BasePortGrilleH264(0);
        visu.reset();
        alarmes.reset();
    }
    // Deposits the stream in blocks as the distributor does, and lets the
    // analyser take every piece it can cut, at the stream's pace.
    // enTempsReel: each slice also takes its 10 ms of real time, for a
    // helper whose start takes real time.
    void Passe(const Octets& o, bool enTempsReel = false) {
        const size_t bloc = 2000;
        for (size_t lu = 0; lu < o.size(); lu += bloc) {
            {
                PriseVerrouCamera v(0);
                ana->DeposeBloc(o.data() + lu, int32_t(std::min(bloc, o.size() - lu)));
            }
            // Four slices a picture, 25 pictures a second.
            while (ana->Tour()) {
                horloge.AdvanceMs(10);
                if (enTempsReel) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }
    std::string Journal() { return plat::ReadWholeFile(std::string(DossierDonnees) + "/historique.txt").value_or(""); }

    TempDir dir;
    testsupport::FakeClock horloge{plat::LocalTime{2026, 12, 14, 17, 5, 0, 0, 1}};
    std::unique_ptr<Puits> visu, alarmes;
    std::unique_ptr<TH_RecupVideo> flux;
    std::unique_ptr<Th_ana_simplifiee> ana;
};

} // namespace

// The recorded box through the real helper: trace lines on the box's
// cells, one viewer notice for the movement, alarms at least 2 s apart,
// the minute marked, and the movement over once the box stands.
TEST_F(Simplifiee, RecordedBoxGivesTraceNoticesAndAlarms) {
    std::filesystem::create_symlink(testsupport::BinFolder() + "/QORMV264", dir / "QORMV264");
    const Octets f = FluxEnregistre(dir);
    ASSERT_FALSE(f.empty());
    // On a loaded machine the helper may take seconds to load its decoder,
    // past the analyser's one-second wait for a grid, while the test clock
    // would pass the whole stream meanwhile: it is started here as the
    // analyser starts it, and the stream comes once it has answered a first
    // piece of its own.
    const int32_t port = ana->PortGrille();
    ana->ProcessusGrille = plat::Process::Start(dir / "QORMV264", {std::to_string(port)});
    ASSERT_TRUE(ana->ProcessusGrille);
    ASSERT_TRUE(WaitUntil([&] { return testsupport::TcpPortListening(port); }, 30000));
    {
        plat::TcpConnection essai;
        ASSERT_TRUE(essai.Connect("127.0.0.1", port, 5000));
        ASSERT_TRUE(essai.WriteAll(reinterpret_cast<const uint8_t*>("?"), 1, 5000));
        ASSERT_EQ(essai.WaitData(30000), 1) << "the helper never answered";
    }
    // A picture of an earlier request under way: the movement's request
    // begins its own at the next start marker, never in that picture's middle.
    flux->PhotoEnCours = 1;
    Passe(f);
    const std::string trace = plat::ReadWholeFile(dir / "cam/14-12-2026-17-05.crd").value_or("");
    ASSERT_FALSE(trace.empty()) << Journal();
    for (size_t p = 0, q; (q = trace.find("\r\n", p)) != std::string::npos; p = q + 2) {
        const std::string ligne = trace.substr(p, q - p);
        int s = -1, n = 0, h = 0, w = 0, lus = 0;
        ASSERT_EQ(std::sscanf(ligne.c_str(), "%2d;%d;%d;%d;%n", &s, &n, &h, &w, &lus), 4) << ligne;
        EXPECT_EQ(h, 160);
        EXPECT_EQ(w, 160);
        for (int k = 0, x, y, m; k < n; ++k, lus += m) {
            ASSERT_EQ(std::sscanf(ligne.c_str() + lus, "%d;%d;%n", &x, &y, &m), 2) << ligne;
            EXPECT_LE(x, 35) << "the box's macroblocks: " << ligne;
        }
    }
    EXPECT_EQ(flux->AlarmeMouvement.load(), 1);
    EXPECT_GT(flux->NbAlarmes.load(), 0);
    EXPECT_EQ(flux->MouvementEnCours.load(), 0) << "the box stands at the end";
    ASSERT_TRUE(WaitUntil([&] { return Occurrences(alarmes->Recu(), "ALARME;MVT;4;OUI;") >= 2; })) << alarmes->Recu();
    // Three seconds of movement: alarms 2 s apart at most twice.
    EXPECT_LE(Occurrences(alarmes->Recu(), "ALARME;MVT;4;OUI;"), 2u);
    ASSERT_TRUE(WaitUntil([&] { return !visu->Recu().empty(); }));
    EXPECT_EQ(Occurrences(visu->Recu(), "MVT;4;H=160;W=160;N=1;X="), 1u) << visu->Recu();
    EXPECT_NE(Journal().find("Mouvement d"), std::string::npos);
    EXPECT_TRUE(flux->DemandePhotoJpeg.load());
    EXPECT_EQ(flux->PhotoEnCours.load(), 0);
    EXPECT_EQ(std::string(flux->CheminPhoto), dir / "cam/14-12-2026-17-05.jpg");
}

// A grid exchange never holds the general lock: the helper, played here,
// takes it before each answer, as a station signing in or a browser
// starting an analyser may need it while an exchange waits for its grid.
// Held by the exchange, the lock would keep the answer back past the
// exchange's second, and every picture would fail.
TEST_F(Simplifiee, AGridExchangeNeverHoldsTheGeneralLock) {
    plat::TcpListener ecoute;
    ASSERT_TRUE(ecoute.Listen(ana->PortGrille(), "127.0.0.1"));
    // Stands for the helper's process, so that none is started.
    ana->ProcessusGrille = plat::Process::Start("/bin/sleep", {"60"});
    ASSERT_TRUE(ana->ProcessusGrille);
    std::string grille = "0\t";
    for (int k = 0; k < 256; ++k) grille += "0\t";
    std::atomic<int> reponses{0};
    std::atomic<bool> fin{false};
    std::thread aide([&] {
        auto lien = ecoute.Accept(10000);
        if (!lien) return;
        std::vector<char> tampon(65536);
        while (!fin) {
            if (lien->WaitData(100) != 1) continue;
            // A request is what comes before a pause.
            do {
                if (lien->ReadWithTimeout(tampon.data(), tampon.size(), 1000) <= 0) return;
            } while (lien->WaitData(20) == 1);
            if (VerrouilleGeneral() != 0) continue;
            DeverrouilleGeneral();
            if (!lien->WriteAll(grille)) return;
            ++reponses;
        }
    });
    const Octets f = FluxEnregistre(dir);
    Passe(Octets(f.begin(), f.begin() + long(f.size() / 3)));
    fin = true;
    ecoute.Stop();
    aide.join();
    EXPECT_GT(reponses.load(), 3);
    EXPECT_EQ(Occurrences(Journal(), "R\xE9intialisation"), 0u) << Journal();
    ana->ArreteProcessusGrille();
}

// No helper: every picture it tries fails with the journal line, the next
// one starts again, and nothing is left running.
TEST_F(Simplifiee, MissingHelperJournalsAndRetries) {
    const Octets f = FluxEnregistre(dir);
    Passe(Octets(f.begin(), f.begin() + long(f.size() / 3)));
    const std::string j = Journal();
    EXPECT_GE(Occurrences(j, "R\xE9intialisation d\xE9tection"), 2u) << j;
    EXPECT_FALSE(ana->ProcessusGrille);
}

// The port base outside the usable ports: one journal line, no exchange.
TEST_F(Simplifiee, BadPortBaseIdles) {
    ReglagesCharges.BasePortGrilleH264(0);
    const Octets f = FluxEnregistre(dir);
    Passe(Octets(f.begin(), f.begin() + long(f.size() / 3)));
    const std::string j = Journal();
    EXPECT_EQ(Occurrences(j, "BasePortGrilleH264"), 1u) << j;
    EXPECT_EQ(Occurrences(j, "R\xE9intialisation"), 0u) << j;
}

// A helper that listens only once the exchange's wait is over, as one
// loading its decoder on a busy machine answers late, is kept rather than
// started again and again (each start would begin the wait anew): once it
// listens, the box is analysed, with no reinitialisation.
TEST_F(Simplifiee, AHelperSlowToStartIsKeptUntilItAnswers) {
    const std::string lent = dir / "QORMV264";
    ASSERT_TRUE(plat::ReplaceFileAtomically(
        lent, "#!/bin/sh\nsleep 1.5\nexec '" + testsupport::BinFolder() + "/QORMV264' \"$@\"\n"));
    ASSERT_EQ(testsupport::RunCommand("chmod +x '" + lent + "'"), 0);
    // A key picture each second: the one the helper missed is followed by another.
    const Octets f = SceneBoite(dir, 5, "testsrc=", "10+60*min(max(t-0.5\\,0)\\,3)", 25);
    ASSERT_FALSE(f.empty());
    Passe(Octets(f.begin(), f.begin() + 4000), true);
    ASSERT_TRUE(ana->ProcessusGrille);
    const pid_t aide = ana->ProcessusGrille->Pid();
    Passe(Octets(f.begin() + 4000, f.end()), true);
    EXPECT_EQ(Occurrences(Journal(), "R\xE9intialisation"), 0u) << Journal();
    ASSERT_TRUE(ana->ProcessusGrille);
    EXPECT_EQ(ana->ProcessusGrille->Pid(), aide);
    EXPECT_FALSE(plat::ReadWholeFile(dir / "cam/14-12-2026-17-05.crd").value_or("").empty()) << Journal();
    EXPECT_EQ(flux->AlarmeMouvement.load(), 1);
}
