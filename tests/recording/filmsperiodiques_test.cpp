/*
 * Checks how a camera's closed minutes are joined into one film per period, and how the search for
 * a decodable start in raw H.264 and MPEG-4 bytes behaves. The fixture sets process-wide settings,
 * the program folder and a fake clock just past the end of a period; Camera then writes five
 * minutes to disk and puts a stream in slot 0 for the film object. Tests drive that object by
 * hand, through Tour or straight through FabriqueFilm, and judge it by the files left, the journal
 * and ffprobe's picture count.
 */
#include "U_ArborescenceEnregistrement.h"
#include "U_ConfigCamera.h"
#include "U_ConstantesFilms.h"
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_Fiches.h"
#include "U_TH_RecupVideo.h"
#include "U_Th_TransfAVI.h"
#include "U_Verrous.h"
#include "FakeClock.h"
#include "FluxCamera.h"
#include "TestPaths.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using testsupport::TempDir;

namespace {

// A file that cannot be read gives an empty text, so a comparison of two results needs one of them
// checked for content first.
std::string Lit(const std::string& chemin) { return plat::ReadWholeFile(chemin).value_or(""); }

TEST(DebutFlux, FindsTheFirstDecodableStart) {
    // The explicit lengths keep the leading zeros; built from the literal alone, these strings
    // would end at the first zero and be empty. In H.264 the low five bits after the start code
    // give the unit type: 0x67 is 7, a parameter set, 0x65 is 5, a key picture, and 0x41 is 1, an
    // ordinary slice.
    const std::string sps4 = std::string("\0\0\0\x01\x67", 5), idr3 = std::string("\0\0\x01\x65", 4);
    const std::string tranche = std::string("\0\0\0\x01\x41", 5);
    const std::string vos = std::string("\0\0\x01\xB0", 4), vop = std::string("\0\0\x01\xB6", 4);
    struct Cas {
        std::string octets;
        bool strict, h264;
        int32_t attendu;
    } const cas[] = {
        {"ab" + sps4 + std::string(120, 'x') + tranche + "tail", true, true, 2},
        // The next start code too close behind the parameter set.
        {sps4 + std::string(50, 'x') + tranche + "tail", true, true, -1},
        {tranche + std::string(50, 'x') + tranche + "tail", false, true, 0},
        {"xyz" + idr3 + std::string(420, 'x') + idr3 + "tail", true, true, 3},
        {std::string("\0\0\x01", 3) + "H264" + std::string(420, 'x') + idr3 + "tail", true, true, -1},
        {"q" + vos + std::string(400, 'x') + vop + "tail!", true, false, 1},
        {vos + std::string(100, 'x') + vop + "tail!", true, false, -1},
        {vop + std::string(10, 'x') + vop + "tail!", false, false, 0},
        {std::string(3, '\0'), true, true, -1},
    };
    for (const Cas& c : cas) {
        const auto* o = reinterpret_cast<const uint8_t*>(c.octets.data());
        const auto lg = static_cast<int32_t>(c.octets.size());
        // The result is the offset of the start code itself, or -1 for none. In the first case two
        // stray bytes come before the parameter set, so 2 is expected, and the next start code
        // lies 120 bytes behind it; with 50 bytes the strict search refuses the same set.
        EXPECT_EQ(c.h264 ? DebutFluxH264(o, lg, c.strict) : DebutFluxMpeg4(o, lg, c.strict), c.attendu)
            << (c.h264 ? "h264 " : "mpeg4 ") << c.octets.size();
    }
}

// An H.264 camera in film mode with a 5-minute period, its minutes 10:00 to
// 10:04 of Monday 14 December made from ffmpeg's stream, 20 pictures each.
class FilmsPeriodiques : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here leaves out the test body, but TearDown still runs, so it has to cope with
        // films, flux and horloge being null.
        if (!testsupport::OnPath("ffmpeg") || !testsupport::OnPath("ffprobe")) GTEST_SKIP() << "ffmpeg is needed";
        CreeVerrous();
        FixeDossierProgramme(dir.Path().c_str());
        ASSERT_TRUE(plat::MakeTree(DossierDonnees));
        ReglagesCharges = ReglagesEnregistreur{};
        ReglagesCharges.ModeFilmAvi(1);
        ReglagesCharges.PeriodeFilmAvi(0);
        ArretDemande = 0;
        DefautStockageSecours = 0;
        ProgrammeFfmpeg = "ffmpeg";
        // Half a second after 10:05, when the period 10:00 to 10:04 has just ended.
        horloge = std::make_unique<testsupport::FakeClock>(plat::LocalTime{2026, 12, 14, 10, 5, 0, 500, 1});
    }
    void TearDown() override {
        // The film object goes first and the table slot is cleared before the stream is destroyed,
        // so nothing is left pointing at a dead stream.
        films.reset();
        TableCameras[0] = nullptr;
        NbCameras = 0;
        flux.reset();
        horloge.reset();
        ReglagesCharges = ReglagesEnregistreur{};
        ProgrammeFfmpeg = "ffmpeg";
        DefautStockageSecours = 0;
    }
    Th_TransfAVI& Camera(const std::string& racine, const std::string& secours = "") {
        // Static, so ffmpeg encodes once for all the tests of the process. A key picture every 10
        // pictures means that each 20-picture minute starts on one and can be decoded by itself;
        // there are no B pictures, and units of type 6 are filtered out.
        static testsupport::EchantillonsFfmpeg echantillons(
            100, 0, "-g 10 -keyint_min 10 -sc_threshold 0 -bf 0 -bsf:v filter_units=remove_types=6");
        EXPECT_EQ(echantillons.erreur, "");
        for (int m = 0; m < 5; ++m) {
            std::string minute(TailleEnteteMinute, '\0');
            // The first header field matches the 20 pictures appended below. Minute m takes
            // samples m * 20 to m * 20 + 19, so the last one, m = 4, ends on sample 99.
            EcritEntier32(reinterpret_cast<uint8_t*>(minute.data()), 20);
            EcritEntier32(reinterpret_cast<uint8_t*>(minute.data()) + 4, 2000);
            for (int i = 0; i < 20; ++i) minute += echantillons.h264.at(static_cast<size_t>(m * 20 + i));
            EXPECT_TRUE(plat::MakeTree(racine + "/14-12-2026/10"));
            EXPECT_TRUE(plat::ReplaceFileAtomically(Minute(racine, m, "264"), minute));
            EXPECT_TRUE(plat::ReplaceFileAtomically(Minute(racine, m, "ndx"), "0:0\r\n"));
            // With the index and the sound, a minute is three files, hence the 15 entries that the
            // tests count for five minutes.
            EXPECT_TRUE(plat::ReplaceFileAtomically(Minute(racine, m, "pcm"), "son"));
        }
        ConfigCamera c;
        std::memset(&c, 0, sizeof c);
        plat::CopyText(c.NomCamera, "Quai 3");
        plat::CopyText(c.DossierCamera, racine);
        plat::CopyText(c.DossierSecours, secours);
        c.CopieSecours = secours.empty() ? 0 : 1;
        c.RoleFlux = 1;
        c.Codec = 2;
        // Camera may be called twice in one test. The old film object and table entry must go
        // before the assignment to flux destroys the stream they go with; a reference returned by
        // an earlier call is dead from here on.
        films.reset();
        TableCameras[0] = nullptr;
        flux = std::make_unique<TH_RecupVideo>(true, 7, c);
        TableCameras[0] = flux.get();
        NbCameras = 1;
        films = std::make_unique<Th_TransfAVI>(true, 0);
        return *films;
    }
    static std::string Minute(const std::string& racine, int m, const char* extension) {
        char chemin[TailleCheminMinute];
        const DateMinuteEnreg date = {2026, 12, 14, 10, static_cast<uint16_t>(m)};
        CheminMinute(chemin, sizeof chemin, racine.c_str(), date, extension);
        return chemin;
    }
    // Pictures ffprobe reads in a film, -1 on any error.
    static int Images(const std::string& film) {
        std::string sortie;
        const int code = testsupport::RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                                 "stream=nb_read_frames -of csv=p=0 '" + film + "'",
                                                 &sortie);
        // Anything but digits and line ends counts as an error, so a message or "N/A" mixed into
        // the output cannot pass for a number.
        return code == 0 && !sortie.empty() && sortie.find_first_not_of("0123456789\n") == std::string::npos
                   ? std::atoi(sortie.c_str())
                   : -1;
    }
    bool Journalise(const std::string& texte) const {
        return Lit(std::string(DossierDonnees) + "/historique.txt").find(texte) != std::string::npos;
    }

    // Declared first and so destroyed last, after the objects that work on files inside it.
    TempDir dir;
    std::unique_ptr<testsupport::FakeClock> horloge;
    std::unique_ptr<TH_RecupVideo> flux;
    std::unique_ptr<Th_TransfAVI> films;
};

TEST_F(FilmsPeriodiques, APeriodBecomesOneFilmAndItsMinutesGoAfter) {
    const std::string racine = dir / "rec";
    Th_TransfAVI& t = Camera(racine);
    ASSERT_TRUE(t.Tour());
    const std::string film = Minute(racine, 0, "avi");
    // Five minutes of 20 pictures: a lost or doubled minute would show in the count.
    EXPECT_EQ(Images(film), 100);
    std::vector<std::string> reste = plat::FolderEntries(racine + "/14-12-2026/10");
    EXPECT_EQ(reste, std::vector<std::string>({"14-12-2026-10-00.avi"}));
    EXPECT_TRUE(Journalise(film + "\tE\t\t\tFilm g\xe9n\xe9r\xe9\t\t"));
    const std::string log = Lit(std::string(DossierProgramme) + "AVI0.log");
    EXPECT_NE(log.find(Minute(racine, 4, "264") + "\r\n"), std::string::npos);
    EXPECT_NE(log.find(" Res = 0 (0)\r\n"), std::string::npos);

    // Once per period: later turns of the minute and the minutes after make nothing.
    ASSERT_TRUE(plat::ReplaceFileAtomically(Minute(racine, 4, "264"), "kept"));
    // The turns fall at 10:06, 10:07 and 10:08, before the next period ends at 10:10. A second run
    // over the old period would have consumed the file just put back.
    for (int i = 0; i < 3; ++i) {
        horloge->AdvanceMs(60000);
        ASSERT_TRUE(t.Tour());
    }
    EXPECT_EQ(Lit(Minute(racine, 4, "264")), "kept");
}

TEST_F(FilmsPeriodiques, ThePeriodWaitsForItsLastMinuteToBeClosed) {
    const std::string racine = dir / "rec";
    Th_TransfAVI& t = Camera(racine);
    // The open handle stands for a recorder still writing the last minute; while it lives, the
    // turns succeed but leave all 15 files and make no film.
    auto ecrit = plat::GetFileSystem().Open(Minute(racine, 4, "264"), plat::OpenMode::ReadWrite);
    ASSERT_NE(ecrit, nullptr);
    ASSERT_TRUE(t.Tour());
    ASSERT_TRUE(t.Tour());
    EXPECT_FALSE(plat::PathExists(Minute(racine, 0, "avi")));
    EXPECT_EQ(plat::FolderEntries(racine + "/14-12-2026/10").size(), 15u);
    ecrit.reset();
    // The clock is still within 10:05, so the waiting has not cost the period its film.
    horloge->AdvanceMs(200);
    ASSERT_TRUE(t.Tour());
    EXPECT_EQ(Images(Minute(racine, 0, "avi")), 100);
}

TEST_F(FilmsPeriodiques, AMissingOrFailingRemuxerKeepsEveryMinute) {
    // The first program cannot be started at all; the second starts and exits with a failure code.
    for (const char* programme : {"/nonexistent/ffmpeg", "false"}) {
        SCOPED_TRACE(programme);
        const std::string racine = dir / (std::string("rec") + (programme[0] == '/' ? "1" : "2"));
        Th_TransfAVI& t = Camera(racine);
        ProgrammeFfmpeg = programme;
        EXPECT_FALSE(t.FabriqueFilm(DateMinuteEnreg{2026, 12, 14, 10, 0}, 5));
        std::vector<std::string> reste = plat::FolderEntries(racine + "/14-12-2026/10");
        // Exactly 15 also proves that no partial film was left beside the minutes.
        EXPECT_EQ(reste.size(), 15u);
        for (int m = 0; m < 5; ++m) EXPECT_TRUE(plat::FileExists(Minute(racine, m, "264")));
    }
}

TEST_F(FilmsPeriodiques, ProtectedFilmsAreTheFilmScrambledBehindThePassword) {
    const std::string clair = dir / "clair", protege = dir / "protege";
    // The clear film is made first, before protection is switched on, and serves as the reference.
    // Both runs remux the same samples, so their AVI bytes can be compared directly.
    ASSERT_TRUE(Camera(clair).FabriqueFilm(DateMinuteEnreg{2026, 12, 14, 10, 0}, 5));
    const std::string avi = Lit(Minute(clair, 0, "avi"));
    ASSERT_FALSE(avi.empty());

    ReglagesCharges.ProtectionFilms(1);
    // Nine characters, so the terminating zero sits at offset 9 of the field and the old remains
    // start at offset 10.
    ReglagesCharges.MotDePasseFilms("Secret-42");
    // Behind its zero the field still holds the end of an earlier, longer
    // password; no film carries it.
    std::memcpy(ReglagesCharges.octets + 4094 + 10, "ancien1", 7);
    ASSERT_TRUE(Camera(protege, dir / "secours").FabriqueFilm(DateMinuteEnreg{2026, 12, 14, 10, 0}, 5));
    EXPECT_FALSE(plat::PathExists(Minute(protege, 0, "avi")));
    const std::string qn7 = Lit(Minute(protege, 0, "qn7"));
    // 20 bytes of offset password, then the whole film.
    ASSERT_EQ(qn7.size(), avi.size() + 20);
    struct stat st {};
    ASSERT_EQ(::stat(Minute(protege, 0, "qn7").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The array is zero behind the password, so bytes 9 to 19 of the header must equal the table
    // alone; remains of the old password would show as a difference there.
    char motDePasse[21] = "Secret-42";
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(static_cast<uint8_t>(qn7[static_cast<size_t>(i)]),
                  static_cast<uint8_t>(motDePasse[i] + (TableMotDePasseQn7[i] & 0xFF)));
    std::string retour = qn7.substr(20);
    // Undoes the constant added to each film byte; the cast back to char makes it wrap modulo 256.
    for (char& c : retour) c = static_cast<char>(c - OctetFilmQn7);
    EXPECT_TRUE(retour == avi);
    ASSERT_TRUE(plat::ReplaceFileAtomically(dir / "retour.avi", retour));
    EXPECT_EQ(Images(dir / "retour.avi"), 100);
    // The backup copy, the same bytes under the backup root.
    EXPECT_TRUE(Lit(Minute(dir / "secours", 0, "qn7")) == qn7);
    // The literal is split before the last "e" because a hex escape takes in every hex digit that
    // follows: "\xe9e" would be read as one oversized character.
    EXPECT_TRUE(Journalise(Minute(dir / "secours", 0, "qn7") + "\tE\t\t\tCopie de secours g\xe9n\xe9r\xe9" "e\t"));
    EXPECT_EQ(DefautStockageSecours.load(), 0);
}

TEST_F(FilmsPeriodiques, AFailedBackupCopyIsJournalledAndRaisesTheBackupFault) {
    ASSERT_TRUE(plat::ReplaceFileAtomically(dir / "fichier", "a file where the backup root should be"));
    const std::string racine = dir / "rec";
    // The backup root would lie beneath a regular file, so its folder cannot be created. The film
    // itself still counts as made: the call returns true, and the failure shows only in the
    // journal, under both paths, and in the fault flag.
    ASSERT_TRUE(Camera(racine, dir / "fichier/secours").FabriqueFilm(DateMinuteEnreg{2026, 12, 14, 10, 0}, 5));
    EXPECT_EQ(Images(Minute(racine, 0, "avi")), 100);
    EXPECT_TRUE(Journalise(Minute(racine, 0, "avi") + "\tE\t\t\tD\xe9" "faut copie de secours\t"));
    EXPECT_TRUE(Journalise(Minute(dir / "fichier/secours", 0, "avi") + "\tE\t\t\tD\xe9" "faut copie de secours\t"));
    EXPECT_EQ(DefautStockageSecours.load(), 1);
}

} // namespace
