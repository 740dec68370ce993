// The start's look at the drop folder after a crash, and the drop box's
// thread that goes on from it: a file that a session's end had taken is
// appended to its minute's upload whole and once, whatever part of it the
// end had appended, and its minute is made; one taken and not yet
// appended, or still under a camera's name, is kept for its camera; what
// the start cannot deal with stays, journalled; an upload the server was
// still writing (never answered 226) goes.
#include "MinutesTest.h"
#include "U_ArborescenceEnregistrement.h"
#include "U_Dossiers.h"
#include "U_ConfigCamera.h"
#include "U_DepotsMinutes.h"
#include "U_Principale.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "FakeClock.h"
#include "FauxDisque.h"
#include "TestPaths.h"
#include "platform/Files.h"
#include "platform/Lock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

std::string Lit(const std::string& chemin) { return plat::ReadWholeFile(chemin).value_or(""); }

std::string Entete(uint32_t images, uint32_t duree) { return testsupport::EnteteMinuteOctets(images, duree); }

class RepriseDepot : public ::testing::Test {
protected:
    void SetUp() override {
        plat::SetInstallationScope(dir.Path());
        ASSERT_EQ(CreeVerrouJournal(), 0);
        FixeDossierProgramme(dir.Path().c_str());
        ASSERT_TRUE(plat::MakeTree(DossierDonnees));
        ASSERT_TRUE(plat::MakeTree(DossierFtp));
    }
    void TearDown() override {
        ArreteDepotFtp(10000);
        if (porte_) TableCameras[0] = nullptr;
        NbCameras = 0;
        FermeVerrous();
        testsupport::RetireObjetsPartages(dir.Path());
    }
    std::string Minute(int m, const char* extension) const {
        const DateMinuteEnreg d = {2026, 12, 15, 9, static_cast<uint16_t>(m)};
        char chemin[TailleCheminMinute];
        CheminMinute(chemin, sizeof chemin, (dir / "cam").c_str(), d, extension);
        return chemin;
    }
    std::string Ftp(const std::string& nom) const { return std::string(DossierFtp) + "/" + nom; }
    // A note as an end of an earlier version wrote it before it took the
    // file, the minute's upload and its length in it.
    void NoteAncienne(const std::string& prise, const std::string& depot, int64_t avant, const std::string& nom) {
        ASSERT_TRUE(plat::ReplaceFileAtomically(Ftp(prise + ".note"), depot + "\n" + std::to_string(avant) + "\n" +
                                                                           Ftp(nom) + "\nPorte\nfin\n"));
    }
    // A note as a session's end writes it before it takes the file, and the
    // .ajout it writes before it appends the file.
    void Note(const std::string& prise, const std::string& nom) {
        ASSERT_TRUE(plat::ReplaceFileAtomically(Ftp(prise + ".note"), "\n0\n" + Ftp(nom) + "\nPorte\n127.0.0.4\nfin\n"));
    }
    void NoteAjout(const std::string& prise, const std::string& depot, int64_t avant) {
        ASSERT_TRUE(
            plat::ReplaceFileAtomically(Ftp(prise + ".ajout"), depot + "\n" + std::to_string(avant) + "\nfin\n"));
    }
    // Porte's stream at 127.0.0.4, its minutes under cam/.
    TH_RecupVideo& Porte() {
        ConfigCamera c;
        std::memset(&c, 0, sizeof c);
        plat::CopyText(c.NomCamera, "Porte");
        c.Codec = 1;
        c.RoleFlux = 1;
        porte_ = std::make_unique<TH_RecupVideo>(true, 1, c);
        plat::CopyText(porte_->AdresseIP, "127.0.0.4");
        plat::FormatInto(porte_->DossierCamera, "%.300s", (dir / "cam").c_str());
        TableCameras[0] = porte_.get();
        NbCameras = 1;
        return *porte_;
    }
    // The drop box's list of the minutes left to make, as its ends write it
    // before they append (a minute and its camera a line each).
    void AFaire(const std::vector<std::string>& depots) {
        std::string texte;
        for (const std::string& d : depots) texte += d + "\nPorte\n";
        ASSERT_TRUE(plat::ReplaceFileAtomically(std::string(DossierDonnees) + "/ftp_a_faire.txt", texte + "fin\n"));
    }
    // The drop box's thread from the start, with the cameras as they are:
    // it has dealt with what the start left and rests.
    void DemarreDepot() {
        DemarreDepotFtp();
        ASSERT_TRUE(AttendDepotFtp());
    }
    std::vector<std::string> Restes() const {
        std::vector<std::string> r = plat::FolderEntries(DossierFtp);
        std::sort(r.begin(), r.end());
        return r;
    }
    int RecordsJournal(const std::string& texte) const {
        const std::string journal = Lit(std::string(DossierDonnees) + "/historique.txt");
        int n = 0;
        for (size_t p = journal.find(texte); p != std::string::npos; p = journal.find(texte, p + 1)) ++n;
        return n;
    }

    testsupport::TempDir dir;
    std::unique_ptr<TH_RecupVideo> porte_;
    testsupport::FakeClock horloge{plat::LocalTime{2026, 12, 15, 9, 30, 0, 0, 2}};
};

TEST_F(RepriseDepot, ATakenFileIsAppendedWholeOnceWhereverTheCrashCutItsAppend) {
    const std::string deja = "\xFF\xD8" "first\xFF\xD9";      // appended by an earlier end
    const std::string photo = "\xFF\xD8" "the taken one\xFF\xD9"; // the file being appended
    struct Cas {
        const char* nom;
        int minute;
        std::string depot; // the minute's upload when the crash came
        bool ancienne;     // the note of an earlier version, which names the upload
    } const cas[] = {
        {"the append had not begun", 1, deja, false},
        {"half of the file appended", 2, deja + photo.substr(0, 7), false},
        {"all of it appended, the file not yet removed", 3, deja + photo, false},
        {"the upload file not yet made", 4, "", false},
        {"an earlier version's note, half appended", 5, deja + photo.substr(0, 7), true},
    };
    for (const Cas& c : cas) {
        const std::string depot = Minute(c.minute, "mjq");
        ASSERT_TRUE(plat::MakeTree(depot.substr(0, depot.find_last_of('/'))));
        if (c.minute != 4) ASSERT_TRUE(plat::ReplaceFileAtomically(depot, c.depot));
        const std::string prise = "\x01" "1.0-" + std::to_string(c.minute);
        const int64_t avant = c.minute == 4 ? 0 : static_cast<int64_t>(deja.size());
        if (c.ancienne) {
            NoteAncienne(prise, depot, avant, "p.jpg");
        } else {
            Note(prise, "p.jpg");
            NoteAjout(prise, depot, avant);
        }
        ASSERT_TRUE(plat::ReplaceFileAtomically(Ftp(prise), photo));
    }
    // A note whose file is gone (its end finished), and an .ajout; a taken
    // file without a note; an upload the server was still writing, in a
    // folder of the camera's.
    ASSERT_TRUE(plat::ReplaceFileAtomically(Ftp("\x01" "2.0-0.note"), "whatever\n"));
    ASSERT_TRUE(plat::ReplaceFileAtomically(Ftp("\x01" "2.0-2.ajout"), "whatever\n"));
    ASSERT_TRUE(plat::ReplaceFileAtomically(Ftp("\x01" "2.0-1"), photo));
    ASSERT_TRUE(plat::MakeTree(Ftp("a")));
    ASSERT_TRUE(plat::ReplaceFileAtomically(Ftp("a/\x02" "7"), "part"));

    std::vector<std::string> depots;
    for (const Cas& c : cas) depots.push_back(Minute(c.minute, "mjq"));
    AFaire(depots);

    RepriseDepotFtp();
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        // The part appended goes; the note says where the file goes.
        EXPECT_TRUE(Lit(Minute(c.minute, "mjq")) == (c.minute == 4 ? "" : deja))
            << Lit(Minute(c.minute, "mjq")).size() << " bytes";
        const std::string note = Lit(Ftp("\x01" "1.0-" + std::to_string(c.minute) + ".note"));
        EXPECT_NE(note.find(Minute(c.minute, "mjq") + "\nfin\n"), std::string::npos) << note;
    }
    EXPECT_EQ(RecordsJournal("Fichier pris laiss"), 1);
    EXPECT_FALSE(plat::FileExists(Ftp("a/\x02" "7")));

    // The drop box's thread appends each whole, once, behind what came
    // before it, and makes each minute, no writer owning it.
    ASSERT_NO_FATAL_FAILURE(DemarreDepot());
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        const std::string attendu = c.minute == 4 ? Entete(1, 1000) + photo : Entete(2, 2000) + deja + photo;
        EXPECT_TRUE(Lit(Minute(c.minute, "mjp")) == attendu) << Lit(Minute(c.minute, "mjp")).size() << " bytes";
        EXPECT_FALSE(plat::FileExists(Minute(c.minute, "mjq")));
    }
    EXPECT_EQ(RecordsJournal("Envoi ajout"), 5);
    EXPECT_EQ(Restes(), (std::vector<std::string>{"\x01" "2.0-1", "a"}));
    EXPECT_TRUE(plat::FolderEntries(Ftp("a")).empty());

    // A second start has nothing more to do, and journals only what it
    // still cannot deal with.
    ArreteDepotFtp(10000);
    RepriseDepotFtp();
    ASSERT_NO_FATAL_FAILURE(DemarreDepot());
    EXPECT_EQ(RecordsJournal("Envoi ajout"), 5);
    EXPECT_EQ(RecordsJournal("Fichier pris laiss"), 2);
    EXPECT_TRUE(Lit(Minute(3, "mjp")) == Entete(2, 2000) + deja + photo);
}

// A file its end took before its session's 221 and a crash left before the
// append, and whole uploads still under a camera's name: kept, so that no
// later upload of the same name replaces them, and journalled; the first
// goes to its camera's minute as soon as its stream is known, the others to
// the next session's end in their folder (the drop box's tests).
TEST_F(RepriseDepot, AFileTakenButNotAppendedGoesToItsCamerasMinuteAndOneUnderItsNameIsKept) {
    const std::string photo = "\xFF\xD8" "taken before the 221\xFF\xD9";
    const std::string laissee = "\xFF\xD8" "answered 226, not taken\xFF\xD9";
    const std::string prise = "\x01" "1.0-9";
    Note(prise, "p.jpg");
    ASSERT_TRUE(plat::ReplaceFileAtomically(Ftp(prise), photo));
    ASSERT_TRUE(plat::ReplaceFileAtomically(Ftp("q.jpg"), laissee));

    RepriseDepotFtp();
    EXPECT_EQ(RecordsJournal("Envoi FTP trouv"), 1);
    EXPECT_FALSE(plat::FileExists(Ftp("q.jpg"))) << "a later upload of the name would replace it";
    std::vector<std::string> restes = Restes();
    ASSERT_EQ(restes.size(), 4u); // each taken file and its note
    std::string gardee;
    for (const std::string& nom : restes)
        if (nom != prise && nom.find(".note") == std::string::npos) gardee = Lit(Ftp(nom));
    EXPECT_TRUE(gardee == laissee);

    // The camera's stream: its file goes to the minute now, which the drop
    // box makes (no writer owns it). The file found under its name has no
    // camera yet: no stream takes it.
    Porte();
    ASSERT_NO_FATAL_FAILURE(DemarreDepot());
    EXPECT_TRUE(Lit(Minute(30, "mjp")) == Entete(1, 1000) + photo);
    EXPECT_EQ(RecordsJournal("Envoi FTP gard"), 1); // "... ajouté à sa minute"
    EXPECT_EQ(Restes().size(), 2u);
    EXPECT_TRUE(RepriseEnvoisGardes());
    EXPECT_EQ(Restes().size(), 2u);
}

// A start after a kill in an append, with no room for it: the part
// appended is cut back, the note says which minute the file goes to, and
// the file is kept. A later start cuts nothing of the uploads appended
// since, and whatever cameras the settings then hold (none here), the file
// lands in the minute its session ended once there is room.
TEST_F(RepriseDepot, ARecoveryThatFindsNoRoomKeepsTheFileForItsMinuteAndNeverCutsWhatCameLater) {
    const std::string deja = "\xFF\xD8" "first\xFF\xD9";
    const std::string photo = "\xFF\xD8" "the taken one\xFF\xD9";
    const std::string apres = "\xFF\xD8" "a later upload\xFF\xD9";
    const std::string depot = Minute(1, "mjq");
    ASSERT_TRUE(plat::MakeTree(depot.substr(0, depot.find_last_of('/'))));
    ASSERT_TRUE(plat::ReplaceFileAtomically(depot, deja + photo.substr(0, 5)));
    const std::string prise = "\x01" "1.0-1";
    Note(prise, "p.jpg");
    NoteAjout(prise, depot, static_cast<int64_t>(deja.size()));
    AFaire({depot});
    ASSERT_TRUE(plat::ReplaceFileAtomically(Ftp(prise), photo));
    {
        testsupport::FauxDisque disque;
        disque.FixeEspace(1000, 2000000000);
        RepriseDepotFtp();
        ASSERT_NO_FATAL_FAILURE(DemarreDepot());
        ArreteDepotFtp(10000);
    }
    EXPECT_TRUE(Lit(depot) == deja) << Lit(depot).size() << " bytes";
    EXPECT_EQ(RecordsJournal("Envoi FTP gard\xE9, place insuffisante"), 1);
    EXPECT_FALSE(plat::FileExists(Ftp(prise + ".ajout")));
    EXPECT_TRUE(Lit(Ftp(prise)) == photo);
    EXPECT_NE(Lit(Ftp(prise + ".note")).find(depot + "\nfin\n"), std::string::npos);

    // Uploads appended since; the next start cuts nothing of them, and the
    // kept file goes behind them, to its own minute, made at once.
    ASSERT_TRUE(plat::AppendToFile(depot, apres));
    RepriseDepotFtp();
    EXPECT_TRUE(Lit(depot) == deja + apres);
    ASSERT_NO_FATAL_FAILURE(DemarreDepot());
    EXPECT_TRUE(Lit(Minute(1, "mjp")) == Entete(3, 3000) + deja + apres + photo);
    EXPECT_FALSE(plat::PathExists(Minute(30, "mjq")));
    EXPECT_FALSE(plat::PathExists(Minute(30, "mjp")));
    EXPECT_EQ(Restes(), std::vector<std::string>{});
}

// A file its end took before a kill, and one still under its name whose
// end a kill cut between its note and the move: each goes, at the next
// start, to the minute its session ended (09:05, 09:12 of the day, 23:58
// the day before), which the start makes; one older than the day before,
// to the minute now, journalled with both minutes.
TEST_F(RepriseDepot, AFileLeftByAKillGoesToTheMinuteItsSessionEnded) {
    const auto temps = [](int jour, int heure, int minute) {
        return plat::FromLocal(plat::LocalTime{2026, 12, jour, heure, minute, 20, 0, 0});
    };
    const auto minuteDe = [&](int jour, int heure, int minute, const char* extension) {
        return CheminMinuteA((dir / "cam").c_str(), plat::ToLocal(temps(jour, heure, minute)), extension);
    };
    const std::string prise = "\x01" + std::to_string(temps(15, 9, 5)) + ".0-1";
    const std::string hier = "\x01" + std::to_string(temps(14, 23, 58)) + ".0-2";
    const std::string vieille = "\x01" + std::to_string(temps(12, 8, 0)) + ".0-3";
    for (const std::string& p : {prise, hier, vieille}) {
        Note(p, "p" + p.substr(p.size() - 1) + ".jpg");
        ASSERT_TRUE(plat::ReplaceFileAtomically(Ftp(p), "\xFF\xD8" + p + "\xFF\xD9"));
    }
    // Killed between the note and the move: the file is still under its name.
    const std::string coupee = "\x01" + std::to_string(temps(15, 9, 12)) + ".0-4";
    Note(coupee, "q.jpg");
    const std::string q = "\xFF\xD8" "under its name\xFF\xD9";
    ASSERT_TRUE(plat::ReplaceFileAtomically(Ftp("q.jpg"), q));

    RepriseDepotFtp();
    Porte();
    ASSERT_NO_FATAL_FAILURE(DemarreDepot());
    // Each file goes to Porte, the one under its name too, and each minute
    // is made.
    EXPECT_EQ(Restes(), std::vector<std::string>{});
    EXPECT_TRUE(Lit(minuteDe(15, 9, 5, "mjp")) == Entete(1, 1000) + "\xFF\xD8" + prise + "\xFF\xD9");
    EXPECT_TRUE(Lit(minuteDe(14, 23, 58, "mjp")) == Entete(1, 1000) + "\xFF\xD8" + hier + "\xFF\xD9");
    EXPECT_TRUE(Lit(minuteDe(15, 9, 12, "mjp")) == Entete(1, 1000) + q);
    EXPECT_TRUE(Lit(Minute(30, "mjp")) == Entete(1, 1000) + "\xFF\xD8" + vieille + "\xFF\xD9");
    EXPECT_FALSE(plat::PathExists(minuteDe(12, 8, 0, "mjq")));
    EXPECT_EQ(RecordsJournal("Envoi FTP gard\xE9 ajout\xE9 \xE0 sa minute"), 3);
    EXPECT_EQ(RecordsJournal("Envoi FTP gard\xE9 ajout\xE9 \xE0 la minute courante\tC\tPorte\t"
                             "12-12-2026-08-00 -> 15-12-2026-09-30 "),
              1);
}

// An append that fails and cannot be cut back leaves its part in the upload
// file, with a record of the cut due. The kept file's first try decided
// where it goes (the minute then, its own being older than the day
// before), and every later try, and the next start, keep to it: nothing is
// appended behind the part while it is there; the start cuts the part off,
// then the file is appended whole, and the minute holds both once.
TEST_F(RepriseDepot, ACutStillDueIsRecordedUnderItsUploadFileAndMadeByTheNextStart) {
    const std::string deja = "\xFF\xD8" "before\xFF\xD9";
    const std::string photo = "\xFF\xD8" "kept, 20 bytes long\xFF\xD9";
    const std::string prise = "\x01" "1.0-1"; // its session long ago: it goes to the minute now
    Note(prise, "p.jpg");
    ASSERT_TRUE(plat::ReplaceFileAtomically(Ftp(prise), photo));
    const std::string d30 = Minute(30, "mjq"), d31 = Minute(31, "mjq");
    ASSERT_TRUE(plat::MakeTree(d30.substr(0, d30.find_last_of('/'))));
    ASSERT_TRUE(plat::ReplaceFileAtomically(d30, deja));
    RepriseDepotFtp();
    Porte();
    {
        testsupport::FauxDisque disque;
        disque.FixeBudget(5);
        disque.PanneTroncature(true);
        ASSERT_NO_FATAL_FAILURE(DemarreDepot());
    }
    ASSERT_EQ(Lit(d30).size(), deja.size() + 5) << "the part stays, its cut due";
    // 09:31: the try goes where the first one decided; the cut cannot be
    // made yet, and nothing goes behind the part, nor is its minute made.
    horloge.AdvanceMs(60000);
    {
        testsupport::FauxDisque disque;
        disque.PanneTroncature(true);
        EXPECT_TRUE(RepriseEnvoisGardes());
    }
    EXPECT_EQ(Lit(d30).size(), deja.size() + 5);
    EXPECT_FALSE(plat::PathExists(d31));
    EXPECT_FALSE(plat::PathExists(Minute(30, "mjp")));

    // A start: the part goes, the file is appended whole where it was sent,
    // and the minute holds what came before and it, once.
    ArreteDepotFtp(10000);
    RepriseDepotFtp();
    EXPECT_TRUE(Lit(d30) == deja) << Lit(d30).size() << " bytes";
    ASSERT_NO_FATAL_FAILURE(DemarreDepot());
    EXPECT_TRUE(Lit(Minute(30, "mjp")) == Entete(2, 2000) + deja + photo);
    EXPECT_FALSE(plat::PathExists(d30));
    EXPECT_FALSE(plat::PathExists(Minute(31, "mjp")));
    EXPECT_EQ(Restes(), std::vector<std::string>{});
}

// A conversion writes its new minute beside the old one and the upload:
// unless the volume keeps the writers' reserve free beside it (50 MB on a
// volume of 1 GB or more, a twentieth of a smaller one, so that an upload
// that fits on a small volume lands), it writes nothing and reads nothing
// of them, and keeps the upload as it is for a later try, saying it waits
// for room. With room, the upload is added behind the minute.
TEST_F(RepriseDepot, AConversionWithoutRoomBesideTheWritersReserveWritesNothing) {
    const std::string deja = testsupport::EnteteMinuteOctets(1, 1000) + "\xFF\xD8" "recorded\xFF\xD9";
    const std::string photo = "\xFF\xD8" "uploaded\xFF\xD9";
    const struct Cas {
        uint64_t volume;
        uint64_t reserve;
    } cas[] = {{60000000, 3000000}, {150000000, 7500000}, {1000000000, 50000000}, {4000000000, 50000000}};
    int m = 2;
    for (const Cas& c : cas) {
        SCOPED_TRACE("a volume of " + std::to_string(c.volume) + " bytes");
        const std::string minute = Minute(m, "mjp"), depot = Minute(m, "mjq");
        ++m;
        ASSERT_TRUE(plat::MakeTree(minute.substr(0, minute.find_last_of('/'))));
        ASSERT_TRUE(plat::ReplaceFileAtomically(minute, deja));
        ASSERT_TRUE(plat::ReplaceFileAtomically(depot, photo));
        const uint64_t besoin = deja.size() + photo.size() + c.reserve;
        const size_t fichiers = plat::FolderEntries(minute.substr(0, minute.find_last_of('/'))).size();
        {
            testsupport::FauxDisque disque;
            disque.FixeEspace(besoin - 1, c.volume);
            CauseReessai cause = CauseReessai::Aucune;
            EXPECT_FALSE(ConvertitDepotMinute(minute, "Porte", false, &cause));
            EXPECT_EQ(cause, CauseReessai::Place);
            EXPECT_GE(disque.EspacesLus(), 1);
            EXPECT_EQ(disque.PlusGrandeLecture(), 0) << "read before the room was looked at";
        }
        EXPECT_TRUE(Lit(minute) == deja);
        EXPECT_TRUE(Lit(depot) == photo);
        EXPECT_EQ(plat::FolderEntries(minute.substr(0, minute.find_last_of('/'))).size(), fichiers)
            << "nothing written aside";
        {
            testsupport::FauxDisque disque;
            disque.FixeEspace(besoin, c.volume);
            EXPECT_TRUE(ConvertitDepotMinute(minute, "Porte"));
        }
        EXPECT_TRUE(Lit(minute) == Entete(2, 2000) + deja.substr(8) + photo);
        EXPECT_FALSE(plat::PathExists(depot));
    }
}

// A minute the drop box cannot make yet is tried again at its own pace,
// however quiet the recorder: after a failure of reading or writing, a
// second later, then after a pause that doubles up to a minute and stays
// there; refused for room, every 10 s (such a try reads nothing). Once it
// can be made, it is, within that pace.
TEST_F(RepriseDepot, AMinuteThatCannotBeMadeYetIsTriedAgainAtItsPace) {
    const std::string photo = "\xFF\xD8" "uploaded\xFF\xD9";
    const std::string depot = Minute(1, "mjq");
    ASSERT_TRUE(plat::MakeTree(depot.substr(0, depot.find_last_of('/'))));
    ASSERT_TRUE(plat::ReplaceFileAtomically(depot, photo));
    AFaire({depot});
    testsupport::FauxDisque disque;
    disque.PanneLecture(0);
    RepriseDepotFtp();
    ASSERT_NO_FATAL_FAILURE(DemarreDepot());
    // The tries, by the recorder's clock, every half second looked at.
    const auto essais = [&](int64_t duree) {
        std::vector<int64_t> t;
        int64_t avant = disque.Ouvertures(".mjq");
        for (int64_t ms = 500; ms <= duree; ms += 500) {
            horloge.AdvanceMs(500);
            EXPECT_TRUE(AttendDepotFtp());
            const int64_t n = disque.Ouvertures(".mjq");
            if (n > avant) t.push_back(ms);
            EXPECT_LE(n - avant, 1) << "tried twice at once";
            avant = n;
        }
        return t;
    };
    const auto ecarts = [](const std::vector<int64_t>& t, int64_t depuis) {
        std::vector<int64_t> e;
        for (int64_t x : t) {
            e.push_back(x - depuis);
            depuis = x;
        }
        return e;
    };
    const std::vector<int64_t> lectures = essais(363000);
    EXPECT_EQ(ecarts(lectures, 0),
              (std::vector<int64_t>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000, 60000, 60000}));
    EXPECT_EQ(RecordsJournal("non converti (lecture ou \xE9" "criture)"), 1);
    // No room now: the next try at the end of its pause, then every 10 s.
    disque.PanneLecture(-1);
    disque.FixeEspace(1000, 2000000000);
    const std::vector<int64_t> place = essais(90000);
    ASSERT_FALSE(place.empty());
    const std::vector<int64_t> e = ecarts(place, place.front());
    EXPECT_EQ(std::vector<int64_t>(e.begin() + 1, e.end()), std::vector<int64_t>(e.size() - 1, 10000));
    EXPECT_TRUE(Lit(depot) == photo);
    // Room: made at the next try.
    disque.FixeEspace(20000000000ull, 40000000000ull);
    essais(10000);
    EXPECT_TRUE(Lit(Minute(1, "mjp")) == Entete(1, 1000) + photo);
    EXPECT_FALSE(plat::PathExists(depot));
    EXPECT_EQ(RecordsJournal("mis dans sa minute apr\xE8s attente"), 1);
    EXPECT_EQ(Restes(), std::vector<std::string>{});
}

// A kept file's note names, on its sixth line, the minute its session's end
// sent it to. A note changed by hand while the recorder was stopped is no
// way out of the recording folders: a destination that is not a minute's
// upload file inside one is journalled once, and the file is decided on
// anew (its session's minute, in its camera's folder); nothing is written
// where the note pointed.
TEST_F(RepriseDepot, ANoteWhoseDestinationLeavesTheRecordingFoldersIsDecidedAnew) {
    const auto temps = plat::FromLocal(plat::LocalTime{2026, 12, 15, 9, 20, 10, 0, 2});
    const std::string dehors = dir / "DONNEES/12-12-2026/08/12-12-2026-08-00.mjq";
    const struct Cas {
        const char* nom;
        std::string destination;
    } cas[] = {
        {"above the drop folder", "../../DONNEES/x.mjq"},
        {"through the camera's folder", (dir / "cam") + "/../DONNEES/12-12-2026/08/12-12-2026-08-00.mjq"},
        {"an absolute path elsewhere", dehors},
    };
    int n = 0;
    for (const Cas& c : cas) {
        const std::string prise = "\x01" + std::to_string(temps) + ".0-" + std::to_string(++n);
        ASSERT_TRUE(plat::ReplaceFileAtomically(Ftp(prise + ".note"), "\n0\n" + Ftp("p.jpg") + "\nPorte\n127.0.0.4\n" +
                                                                           c.destination + "\nfin\n"));
        ASSERT_TRUE(plat::ReplaceFileAtomically(Ftp(prise), "\xFF\xD8" + std::string(c.nom) + "\xFF\xD9"));
    }
    RepriseDepotFtp();
    Porte();
    ASSERT_NO_FATAL_FAILURE(DemarreDepot());
    EXPECT_EQ(RecordsJournal("Destination d'envoi FTP refus\xE9" "e"), 3);
    const std::string minute = Lit(Minute(20, "mjp"));
    for (const Cas& c : cas) EXPECT_NE(minute.find(c.nom), std::string::npos) << c.nom;
    EXPECT_FALSE(plat::PathExists(dehors));
    EXPECT_FALSE(plat::PathExists(dir / "DONNEES/x.mjq"));
    EXPECT_FALSE(plat::PathExists(dir / "DONNEES/12-12-2026"));
    EXPECT_EQ(Restes(), std::vector<std::string>{});
    // Decided anew, the decision is the note's: a later start keeps to it.
    EXPECT_TRUE(RepriseEnvoisGardes());
    EXPECT_EQ(RecordsJournal("Destination d'envoi FTP refus\xE9" "e"), 3);
}

// A conversion a crash cut after the new minute was put in place: the start
// only removes the copy aside, and says nothing of an upload made into its
// minute.
TEST_F(RepriseDepot, AnUploadAlreadyInItsMinuteIsNotJournalledAsPutThere) {
    const std::string photo = "\xFF\xD8" "in its minute\xFF\xD9";
    const std::string minute = Minute(1, "mjp");
    ASSERT_TRUE(plat::MakeTree(minute.substr(0, minute.find_last_of('/'))));
    ASSERT_TRUE(plat::ReplaceFileAtomically(minute, Entete(1, 1000) + photo));
    const std::string aside = Minute(1, "mjq") + ".0";
    ASSERT_TRUE(plat::ReplaceFileAtomically(aside, photo));
    Porte();
    ASSERT_NO_FATAL_FAILURE(DemarreDepot());
    EXPECT_FALSE(plat::FileExists(aside));
    EXPECT_TRUE(Lit(minute) == Entete(1, 1000) + photo);
    EXPECT_EQ(RecordsJournal("au d\xE9marrage"), 0);
}

} // namespace
