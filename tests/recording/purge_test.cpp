/*
 * Drives the purge of old day folders turn by turn, under a fake clock and a faked free-space
 * figure, and compares what is left on disk with the journal. Two paths are exercised: a purge by
 * age at a set hour, once a day, and an emergency purge that takes the oldest day when free space
 * falls below a threshold, which can also arm a delayed restart. Settings, flags and the camera
 * table are process-wide, so the fixture resets them around each test, and Camera has to fill the
 * table before a purge is run. Lignes turns the journal back into records, whose order several
 * tests check.
 */
#include "U_ConfigCamera.h"
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_Fiches.h"
#include "U_TH_Purge.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "FakeClock.h"
#include "FauxDisque.h"
#include "TestPaths.h"
#include "platform/File.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

using testsupport::TempDir;

namespace {

// One journal record: event, camera column ("C" or empty), name, details.
struct Ligne {
    std::string evenement, genre, nom, details;
    bool operator==(const Ligne&) const = default;
};

// Lets a failed comparison print the records as text instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Ligne& l) {
    return os << '{' << l.evenement << '|' << l.genre << '|' << l.nom << '|' << l.details << '}';
}

// The journal is compared byte for byte in Windows-1252, while the accented literals here are
// UTF-8.
std::string Cp(const char* utf8) { return plat::Utf8ToCp1252(utf8); }

class Purge : public ::testing::Test {
protected:
    void SetUp() override {
        CreeVerrous();
        FixeDossierProgramme(dir.Path().c_str());
        ASSERT_TRUE(plat::MakeTree(DossierDonnees));
        ReglagesCharges = ReglagesEnregistreur{};
        // No hour of the day is 24, so the purge by age stays off unless a test sets a real hour;
        // the emergency tests then see only their own deletions.
        ReglagesCharges.HeurePurge(24);
        SeuilPurgeUrgence = 0;
        ActionSeuilCritique = 0;
        Reinitialise();
    }
    void TearDown() override {
        // The table holds raw pointers into flux, so its slots are cleared before the streams are
        // destroyed.
        for (auto& t : TableCameras) t = nullptr;
        flux.clear();
        NbCameras = 0;
        ReglagesCharges = ReglagesEnregistreur{};
        SeuilPurgeUrgence = 0;
        ActionSeuilCritique = 0;
        SystemeOk = 1;
        SeuilCritiqueAtteint = 0;
        DatePurgeNormale = DateJour{};
    }
    // Fresh process-wide state, an empty journal, 15 December 2026, 10:00.
    void Reinitialise() {
        SystemeOk = 1;
        SeuilCritiqueAtteint = 0;
        HeureSeuilCritique = 0;
        DatePurgeNormale = DateJour{};
        plat::DeleteNoFollow(Journal());
        // Destroying the old clock first matters: with the assignment alone, the new clock would
        // be built while the old one still lived, and the old destructor would run last.
        horloge.reset();
        horloge = std::make_unique<testsupport::FakeClock>(plat::LocalTime{2026, 12, 15, 10, 0, 0, 0, 2});
    }
    std::string Journal() const { return std::string(DossierDonnees) + "/historique.txt"; }

    void Camera(int slot, const std::string& racine, int jours, const char* nom = "Quai 3", int role = 1) {
        ConfigCamera c;
        std::memset(&c, 0, sizeof c);
        plat::CopyText(c.NomCamera, nom);
        plat::CopyText(c.DossierCamera, racine);
        c.IndiceCamera = slot;
        c.RoleFlux = role;
        c.Codec = 2;
        c.JoursConservation = jours;
        // The table keeps raw pointers to the streams. They stay valid when the vector grows,
        // because only the unique_ptrs move, not the objects they own.
        flux.push_back(std::make_unique<TH_RecupVideo>(true, slot + 1, c));
        TableCameras[slot] = flux.back().get();
        // The count is the highest slot used plus one, so filling slots in any order never lowers
        // it.
        if (NbCameras.load() < slot + 1) NbCameras = slot + 1;
    }
    // A day folder with one hour of a minute and its index.
    static void Jour(const std::string& racine, const std::string& jour) {
        // A failed ASSERT in this helper leaves the helper only; the calling test goes on, already
        // marked as failed.
        ASSERT_TRUE(plat::MakeTree(racine + "/" + jour + "/10"));
        const std::string minute = racine + "/" + jour + "/10/" + jour + "-10-00";
        ASSERT_TRUE(plat::ReplaceFileAtomically(minute + ".264", std::string(64, 'v')));
        ASSERT_TRUE(plat::ReplaceFileAtomically(minute + ".ndx", "0:0\r\n"));
    }
    static std::set<std::string> Reste(const std::string& racine) {
        const auto e = plat::FolderEntries(racine);
        // A set, so the order in which the folder is listed does not matter.
        return {e.begin(), e.end()};
    }
    std::vector<Ligne> Lignes() const {
        std::vector<Ligne> lignes;
        const std::string texte = plat::ReadWholeFile(Journal()).value_or("");
        size_t debut = 0;
        // Records end with CR LF; a last piece without that ending is ignored.
        for (size_t fin; (fin = texte.find("\r\n", debut)) != std::string::npos; debut = fin + 2) {
            std::vector<std::string> champs;
            const std::string record = texte.substr(debut, fin - debut);
            // Each field is closed by a tab, the last one too, so seven tabs give seven fields and
            // text behind the last tab would be dropped. Field 0 is not looked at, 1 is the event,
            // 4 the camera column, 5 the name and 6 the details.
            for (size_t p = 0, q; (q = record.find('\t', p)) != std::string::npos; p = q + 1)
                champs.push_back(record.substr(p, q - p));
            EXPECT_EQ(champs.size(), 7u) << record;
            if (champs.size() == 7) {
                EXPECT_EQ(champs[2], "E");
                EXPECT_EQ(champs[3], "");
                lignes.push_back({champs[1], champs[4], champs[5], champs[6]});
            }
        }
        return lignes;
    }

    TempDir dir;
    testsupport::FauxDisque disque;
    std::unique_ptr<testsupport::FakeClock> horloge;
    // Owns the streams that TableCameras points to.
    std::vector<std::unique_ptr<TH_RecupVideo>> flux;
};

// Fields are taken from fixed places: two characters at 0, two at 3 and four at 6. "1a_02_0999"
// thus gives 1, 2 and 999 whatever the separators, and text that is no number gives 0. Whether the
// date exists is not checked here: 29-02-2100 comes back as written although 2100 is no leap year.
TEST(LitDateDossier, ReadsEachFieldAsANumberPrefix) {
    struct Cas {
        const char* nom;
        uint16_t jour, mois, annee;
    } const cas[] = {
        {"14-12-2026", 14, 12, 2026}, {"01-02-2024xyz", 1, 2, 2024}, {"1a_02_0999", 1, 2, 999},
        {"Snapshots-2", 0, 0, 0},     {"29-02-2100", 29, 2, 2100},   {"3", 3, 0, 0},
    };
    for (const Cas& c : cas) {
        // Preset to a value no case expects, so a field the function failed to write would show.
        uint16_t j = 99, m = 99, a = 99;
        LitDateDossier(c.nom, j, m, a);
        EXPECT_EQ(j, c.jour) << c.nom;
        EXPECT_EQ(m, c.mois) << c.nom;
        EXPECT_EQ(a, c.annee) << c.nom;
    }
}

// Thresholds of 0, 100 and -3 switch the emergency purge off. With 15, a free share of 15 does
// nothing, since it must be below the threshold; 7 purges without arming, and 6 purges and arms as
// well, provided the action is 1.
TEST_F(Purge, ThresholdsDecideTheEmergencyPurgeAndTheCriticalArming) {
    const std::string declenche = Cp("Déclenchement Purge d'urgence");
    struct Cas {
        int seuil;
        uint8_t action;
        uint64_t libres; // of 100 blocks
        bool purge, arme;
    } const cas[] = {
        {0, 1, 1, false, false},  {100, 1, 1, false, false}, {-3, 1, 1, false, false}, {15, 1, 15, false, false},
        {15, 1, 7, true, false},  {15, 1, 6, true, true},    {15, 0, 6, true, false},  {99, 0, 98, true, false},
    };
    int n = 0;
    for (const Cas& c : cas) {
        SCOPED_TRACE(testing::Message() << "threshold " << c.seuil << " action " << int(c.action) << " free "
                                        << c.libres);
        Reinitialise();
        for (auto& t : TableCameras) t = nullptr;
        flux.clear();
        NbCameras = 0;
        // A new root per case, so days left by one case cannot become the oldest day of another.
        const std::string racine = dir / ("rec" + std::to_string(n++));
        // Created out of order, so the choice of 10-12-2026 has to come from the date and not from
        // the listing. None is older than the 30 days kept, so a deletion can only be due to lack
        // of space.
        for (const char* j : {"12-12-2026", "10-12-2026", "15-12-2026", "14-12-2026"}) Jour(racine, j);
        Camera(0, racine, 30);
        SeuilPurgeUrgence = c.seuil;
        ActionSeuilCritique = c.action;
        disque.FixeEspace(c.libres, 100);

        TH_Purge::Tour();

        const std::string taux = std::to_string(c.libres) + "% / " + std::to_string(c.seuil) + "%";
        std::vector<Ligne> attendu;
        // The order is part of the check: the trigger and the arming are journalled before the day
        // that is removed.
        if (c.purge) attendu.push_back({declenche, "", "", taux});
        if (c.arme) attendu.push_back({"Seuil Critique atteint", "", "", taux});
        if (c.purge) attendu.push_back({"Purge d'urgence", "C", "Quai 3", "10-12-2026"});
        EXPECT_EQ(Lignes(), attendu);
        std::set<std::string> reste{"12-12-2026", "15-12-2026", "14-12-2026"};
        if (!c.purge) reste.insert("10-12-2026");
        EXPECT_EQ(Reste(racine), reste);
        EXPECT_EQ(SeuilCritiqueAtteint.load(), c.arme ? 1 : 0);
        EXPECT_EQ(SystemeOk.load(), 1);
    }
}

TEST_F(Purge, RestartProgramStartsOnceMoreThan180SecondsAfterTheArming) {
    const std::string reset = std::string(DossierProgramme) + "reset";
    // The copy takes over the mode of the stub, so it can be run from the program folder under the
    // name the purge starts.
    std::filesystem::copy_file(testsupport::TestBinFolder() + "/stub_detache", reset);
    Jour(dir / "rec", "10-12-2026");
    Camera(0, dir / "rec", 30);
    SeuilPurgeUrgence = 15;
    ActionSeuilCritique = 1;
    // 6 free against a threshold of 15 is the arming case of the threshold test.
    disque.FixeEspace(6, 100);
    TH_Purge::Tour();
    ASSERT_EQ(SeuilCritiqueAtteint.load(), 1);
    EXPECT_EQ(HeureSeuilCritique, horloge->EpochSeconds());

    // Room again: nothing arms it anew, and the pending restart still comes.
    disque.FixeEspace(50, 100);
    // Exactly 180 seconds is not enough; the restart comes on the turn at 181 seconds, which also
    // clears the flag.
    horloge->AdvanceMs(180000);
    TH_Purge::Tour();
    EXPECT_EQ(SeuilCritiqueAtteint.load(), 1);
    EXPECT_FALSE(plat::PathExists(reset + ".appels"));
    horloge->AdvanceMs(1000);
    TH_Purge::Tour();
    EXPECT_EQ(SeuilCritiqueAtteint.load(), 0);
    // 400 seconds is more than two further waiting times, so a restart that was still armed would
    // have run again and added a second line.
    for (int i = 0; i < 400; ++i) {
        horloge->AdvanceMs(1000);
        TH_Purge::Tour();
    }
    // The stand-in makes its file, then writes its line: wait for the line.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !plat::ReadWholeFile(reset + ".appels").value_or("").empty(); }));
    // Started with no argument, once.
    EXPECT_EQ(plat::ReadWholeFile(reset + ".appels").value_or(""), "\n");
}

TEST_F(Purge, NormalPurgeKeepsTodayAndTheDaysToKeepAndPassesOverStrayNames) {
    for (const int jours : {0, 7}) {
        SCOPED_TRACE(testing::Message() << "days kept " << jours);
        Reinitialise();
        for (auto& t : TableCameras) t = nullptr;
        flux.clear();
        const std::string racine = dir / ("rec" + std::to_string(jours));
        // Names that are no day, a date that does not exist, a day to come.
        std::set<std::string> garde{"Snapshots-2", "photos", "31-02-2026"};
        // These are empty folders; if the purge took one for an old day, it would be missing from
        // the comparison below.
        for (const std::string& g : garde) ASSERT_TRUE(plat::MakeTree(racine + "/" + g));
        Jour(racine, "16-12-2026");
        garde.insert("16-12-2026");
        std::set<std::string> purge{"30-11-2026"};
        Jour(racine, "30-11-2026");
        // With 0 days kept, only the 15th, today, survives. With 7, days 8 to 15 stay and 1 to 7
        // go, along with 30 November.
        for (int j = 1; j <= 15; ++j) {
            char nom[16];
            std::snprintf(nom, sizeof nom, "%02d-12-2026", j);
            Jour(racine, nom);
            (j >= 15 - jours ? garde : purge).insert(nom);
        }
        Camera(0, racine, jours);
        // A stream of the camera other than the main one is not purged.
        Camera(1, racine, 0, "Quai 3", 2);
        // The clock stands at 10:00, so the very next turn falls in the purge hour.
        ReglagesCharges.HeurePurge(10);

        TH_Purge::Tour();

        EXPECT_EQ(Reste(racine), garde);
        // A set, since the order in which the days are removed is not part of the rule.
        std::set<std::string> journalises;
        for (const Ligne& l : Lignes()) {
            EXPECT_EQ(l.evenement, "Purge normale");
            EXPECT_EQ(l.genre, "C");
            EXPECT_EQ(l.nom, "Quai 3");
            journalises.insert(l.details);
        }
        EXPECT_EQ(journalises, purge);

        // Once a day: an old day put back the same day stays until the next.
        Jour(racine, "01-12-2026");
        // 10:30 is still in the purge hour, but today's purge is done. The next step reaches 09:30
        // of the following day, a new day but not yet the hour; one hour more gives 10:30, where
        // both conditions hold and the old day goes.
        horloge->AdvanceMs(30 * 60 * 1000);
        TH_Purge::Tour();
        EXPECT_TRUE(plat::FolderExists(racine + "/01-12-2026"));
        horloge->AdvanceMs(23 * 3600 * 1000);
        TH_Purge::Tour();
        EXPECT_TRUE(plat::FolderExists(racine + "/01-12-2026"));
        horloge->AdvanceMs(3600 * 1000);
        TH_Purge::Tour();
        EXPECT_FALSE(plat::FolderExists(racine + "/01-12-2026"));
    }
}

TEST_F(Purge, NormalPurgeNeverRunsWithAnHourOutsideTheDay) {
    Jour(dir / "rec", "01-12-2026");
    Camera(0, dir / "rec", 0);
    ReglagesCharges.HeurePurge(24);
    // Two full days in steps of an hour, so each hour from 0 to 23 is met twice. With no days to
    // keep, a single normal purge would have removed the folder.
    for (int h = 0; h < 48; ++h) {
        TH_Purge::Tour();
        horloge->AdvanceMs(3600 * 1000);
    }
    EXPECT_TRUE(plat::FolderExists(dir / "rec/01-12-2026"));
    EXPECT_TRUE(Lignes().empty());
}

TEST_F(Purge, EmergencyPurgeTakesTheOldestDayOfItsVolumeOnlyAndFollowsNoLink) {
    // A second volume: the shared-memory file system, when it is another one.
    char modele[] = "/dev/shm/kamstor-purge-XXXXXX";
    // mkdtemp writes the name it created into modele, which is why the array is writable and is
    // copied only afterwards.
    ASSERT_NE(::mkdtemp(modele), nullptr);
    const std::string ailleurs = modele;
    struct Nettoie {
        std::string d;
        // Runs on every way out of the test, a failed ASSERT included; this folder lies outside
        // dir, which does not remove it.
        ~Nettoie() { plat::RemoveTree(d); }
    } nettoie{ailleurs};
    const bool autreVolume = plat::GetFileSystem().Volume(ailleurs) != plat::GetFileSystem().Volume(dir.Path());

    const std::string a = dir / "a", b = dir / "b", c = ailleurs + "/c";
    for (const char* j : {"05-12-2026", "07-12-2026"}) Jour(a, j);
    Jour(b, "06-12-2026");
    Jour(c, "01-12-2026");
    // Links inside the oldest day, to a folder and to a file outside the tree.
    ASSERT_TRUE(plat::MakeTree(dir / "dehors"));
    ASSERT_TRUE(plat::ReplaceFileAtomically(dir / "dehors/garde.txt", "outside"));
    // One link sits where an hour folder would be and the other where a minute file would be, so
    // both levels of the deletion are tried.
    ASSERT_EQ(::symlink((dir / "dehors").c_str(), (a + "/05-12-2026/11").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "dehors/garde.txt").c_str(), (a + "/05-12-2026/10/lien.264").c_str()), 0);
    // A day that is itself a link to the outside folder.
    ASSERT_EQ(::symlink((dir / "dehors").c_str(), (b + "/02-12-2026").c_str()), 0);
    Camera(0, a, 30, "Quai A");
    // Not a main stream, yet its folder still takes part: a call for slot 0 chooses among the days
    // of both roots on that volume.
    Camera(1, b, 30, "Quai B", 2);
    Camera(2, c, 30, "Quai C");
    SeuilPurgeUrgence = 10;
    disque.FixeEspace(5, 100);

    // Each call removes one day, the oldest across both roots: the linked 02-12 from b, 05-12 from
    // a, 06-12 from b, then 07-12 from a. For the link, the entry itself goes and the folder
    // behind it stays. The fifth call finds no day left and journals nothing.
    PurgeUrgence(0);
    EXPECT_EQ(Reste(b), std::set<std::string>({"06-12-2026"}));
    PurgeUrgence(0);
    EXPECT_EQ(Reste(a), std::set<std::string>({"07-12-2026"}));
    PurgeUrgence(0);
    EXPECT_EQ(Reste(b), std::set<std::string>{});
    PurgeUrgence(0);
    PurgeUrgence(0);
    EXPECT_EQ(Reste(a), std::set<std::string>{});
    EXPECT_EQ(plat::ReadWholeFile(dir / "dehors/garde.txt").value_or(""), "outside");
    EXPECT_EQ(Reste(dir / "dehors"), std::set<std::string>({"garde.txt"}));
    if (autreVolume) {
        EXPECT_EQ(Reste(c), std::set<std::string>({"01-12-2026"}));
    }
    const std::vector<Ligne> attendu = {
        {"Purge d'urgence", "C", "Quai B", "02-12-2026"},
        {"Purge d'urgence", "C", "Quai A", "05-12-2026"},
        {"Purge d'urgence", "C", "Quai B", "06-12-2026"},
        {"Purge d'urgence", "C", "Quai A", "07-12-2026"},
    };
    if (autreVolume) {
        EXPECT_EQ(Lignes(), attendu);
    }
    EXPECT_EQ(SystemeOk.load(), 1);

    // Each main stream below the threshold frees one day of its own volume
    // per turn: two main streams on one volume free two.
    Jour(a, "08-12-2026");
    Jour(a, "09-12-2026");
    TH_Purge::Tour();
    EXPECT_EQ(Reste(a), autreVolume ? std::set<std::string>({"09-12-2026"}) : std::set<std::string>{});
    EXPECT_EQ(Reste(c), std::set<std::string>{});
}

// Cameras recording on one volume share one look at its free space a turn;
// an emergency purge frees room, so the next camera looks again.
TEST_F(Purge, FreeSpaceIsLookedAtOnceAVolumeATurnAndAgainAfterAPurge) {
    for (int i = 0; i < 3; ++i) {
        const std::string racine = dir / ("cam" + std::to_string(i));
        for (const char* j : {"10-12-2026", "11-12-2026"}) Jour(racine, j);
        Camera(i, racine, 30);
    }
    Camera(3, dir / "cam0", 30, "Quai 3", 2); // not a main stream: never looked at
    SeuilPurgeUrgence = 10;
    disque.FixeEspace(50, 100);
    // The counter is read beforehand so that the checks count only the looks made by the turns
    // below.
    const int64_t avant = disque.EspacesLus();
    TH_Purge::Tour();
    EXPECT_EQ(disque.EspacesLus() - avant, 1);
    TH_Purge::Tour();
    EXPECT_EQ(disque.EspacesLus() - avant, 2);
    EXPECT_TRUE(Lignes().empty());

    disque.FixeEspace(5, 100);
    TH_Purge::Tour();
    // Two looks from the quiet turns plus three from this one, because each of the three main
    // cameras purges and so makes the earlier figure stale.
    EXPECT_EQ(disque.EspacesLus() - avant, 5) << "each camera after a purge looks again";
    // Three cameras, each with a trigger record and a purge record. The critical action is 0 here,
    // so no arming record is added.
    EXPECT_EQ(Lignes().size(), 6u) << "each camera below the threshold journals it and purges";
}

TEST_F(Purge, AMinuteBeingWrittenHoldsItsDayBackAndRaisesTheSystemFault) {
    const std::string racine = dir / "rec";
    // This is today's folder and the only day there is; the emergency purge tries it all the same,
    // unlike the purge by age.
    Jour(racine, "15-12-2026");
    const std::string minute = racine + "/15-12-2026/10/15-12-2026-10-01.264";
    auto ecrit = plat::GetFileSystem().Open(minute, plat::OpenMode::CreateTruncate);
    ASSERT_NE(ecrit, nullptr);
    Camera(0, racine, 30);
    // Its folder holds no day, but it raises the number of cameras to two, and with it the number
    // of attempts.
    Camera(1, dir / "autre", 30, "Quai 4");
    ASSERT_TRUE(plat::MakeTree(dir / "autre"));
    SeuilPurgeUrgence = 10;
    disque.FixeEspace(5, 100);

    PurgeUrgence(0);

    EXPECT_EQ(SystemeOk.load(), 0);
    // The failed deletion is not undone: the closed minute and its index are already gone, and
    // only the file held open remains.
    EXPECT_EQ(Reste(racine + "/15-12-2026/10"), std::set<std::string>({"15-12-2026-10-01.264"}));
    // The writer keeps a working handle, so recording can go on after the failed purge.
    EXPECT_TRUE(ecrit->Append("more", 4));
    EXPECT_EQ(Reste(DossierDonnees), std::set<std::string>({"historique.txt"}));
    const Ligne essai{"Purge d'urgence", "C", "Quai 3", "15-12-2026"};
    const Ligne fichier{racine + "/15-12-2026/10/15-12-2026-10-01.264", "", "", "Erreur Purge - 1"};
    // The errors climb from the file to the hour folder that could not be emptied; the day folder
    // gets no record of its own.
    const Ligne heure{racine + "/15-12-2026/10", "", "", "Erreur Purge - 2"};
    // Tried once per camera of the recorder.
    EXPECT_EQ(Lignes(), std::vector<Ligne>({essai, fichier, heure, essai, fichier, heure}));

    // Closed, the minute goes with its day.
    ecrit.reset();
    // The return value 0 means the whole day is gone, here called directly for slot 0 without the
    // choice of the oldest day.
    EXPECT_EQ(SupprimeDossierJour(0, 2026, 12, 15), 0);
    EXPECT_EQ(Reste(racine), std::set<std::string>{});
}

} // namespace
