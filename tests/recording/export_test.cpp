// Clip exports of a camera stream placed in the camera table, over minutes
// written by hand: the raw join (totals, JPEG decimation, scrambled minutes,
// the period's rules) decoded by ffprobe, the AVI parameter file and its
// converter, and the one-at-a-time turn on the fake clock.
#include "MinutesTest.h"
#include "U_ArborescenceEnregistrement.h"
#include "U_ConfigCamera.h"
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_Fiches.h"
#include "U_FilmsBrouilles.h"
#include "U_TH_ExportVideo.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "FakeClock.h"
#include "FluxCamera.h"
#include "TestPaths.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using testsupport::EnteteMinuteOctets;
// Eight bytes, the picture count before the duration in milliseconds. The expected outputs below
// start with the same header, holding the totals.
std::string Entete(uint32_t Images, uint32_t Ms) { return EnteteMinuteOctets(Images, Ms); }

// A JPEG-like picture: its number between the two markers.
std::string Image(int n) { return "\xFF\xD8" + std::to_string(n) + "\xFF\xD9"; }

// Sets up one camera stream in slot 0 of the global table, with its minutes in a temporary folder.
// A test calls Camera, then Minute for each file to be found, then Demande for the request it
// runs. The settings must be chosen before Minute, which scrambles according to them. The member
// order matters: the paths are built from dir, so it has to be declared first.
class Export : public ::testing::Test {
protected:
    void SetUp() override {
        CreeVerrous();
        FixeDossierProgramme(dir.Path().c_str());
        ASSERT_TRUE(plat::MakeTree(DossierDonnees));
        ReglagesCharges = ReglagesEnregistreur{};
        ArretDemande = 0;
        // The turn is shared by the whole process, so one left held by an earlier test is given
        // back before this one starts.
        RendTourExport();
    }
    void TearDown() override {
        // The table is emptied before the stream is destroyed, so it never points at a dead
        // object.
        TableCameras[0] = nullptr;
        NbCameras = 0;
        flux.reset();
        ReglagesCharges = ReglagesEnregistreur{};
    }
    TH_RecupVideo& Camera(int32_t Codec) {
        ConfigCamera c;
        // Every setting not filled in below is then zero, in particular the export options that
        // some tests switch on afterwards.
        std::memset(&c, 0, sizeof c);
        plat::CopyText(c.NomCamera, "Quai 3");
        plat::CopyText(c.DossierCamera, racine);
        c.RoleFlux = 1;
        c.Codec = Codec;
        // The stream is not started by these tests; it stands in the table for the exports to read
        // its folder, codec and role.
        flux = std::make_unique<TH_RecupVideo>(true, 1, c);
        TableCameras[0] = flux.get();
        NbCameras = 1;
        return *flux;
    }
    // The minute hh:mm of 14 December 2026, scrambled as the writer does
    // when recordings are protected.
    void Minute(int h, int m, const char* Extension, const std::string& Contenu) {
        const DateMinuteEnreg date = {2026, 12, 14, static_cast<uint16_t>(h), static_cast<uint16_t>(m)};
        char chemin[TailleCheminMinute];
        CheminMinute(chemin, sizeof chemin, racine.c_str(), date, Extension);
        std::string octets = Contenu;
        // The header stays readable and scrambling begins right after it, so a minute holding a
        // header alone is written as it is.
        if (ReglagesCharges.ProtectionFilms() && !ReglagesCharges.ModeFilmAvi() && octets.size() > TailleEnteteMinute)
            BrouilleFlux(reinterpret_cast<uint8_t*>(octets.data()) + TailleEnteteMinute,
                         static_cast<int32_t>(octets.size() - TailleEnteteMinute));
        // Creates the day and hour folders, which CheminMinute only names.
        ASSERT_TRUE(plat::MakeTree(std::filesystem::path(chemin).parent_path()));
        ASSERT_TRUE(plat::ReplaceFileAtomically(chemin, octets));
    }
    // Prepares a request without running it. A test then calls ConcateneMinutes or Exporte on its
    // own thread, or Resume to run it as a thread. The index 0 is the slot that Camera fills.
    std::unique_ptr<Th_export_video> Demande(const char* De, const char* A, int32_t Pas, bool Brut = true) {
        auto e = std::make_unique<Th_export_video>(true);
        e->ExportBrut = Brut;
        plat::CopyText(e->CheminCible, cible);
        plat::CopyText(e->DateExport, "14/12/2026");
        plat::CopyText(e->HeureDebut, De);
        plat::CopyText(e->HeureFin, A);
        e->PasExport = Pas;
        e->IndiceCamera = 0;
        return e;
    }
    std::string Cible() const { return plat::ReadWholeFile(cible).value_or(""); }

    testsupport::TempDir dir;
    // Set later in the day than any minute written below. Sleeps move it forward at once, so long
    // waits take no real time.
    testsupport::FakeClock horloge{plat::LocalTime{2026, 12, 14, 15, 0, 0, 0, 1}};
    std::string racine = dir / "cam";
    const std::string cible = dir / "clip.264";
    std::unique_ptr<TH_RecupVideo> flux;
};

TEST_F(Export, RawJoinOfRealMinutesDecodesAndSumsTheHeaders) {
    if (!testsupport::OnPath("ffmpeg") || !testsupport::OnPath("ffprobe")) GTEST_SKIP() << "ffmpeg is needed";
    // A key picture every 10 with no B-frames, so each minute of 20 starts on a key picture. The
    // samples are static because encoding them once is enough for both settings.
    static testsupport::EchantillonsFfmpeg echantillons(60, 0, "-g 10 -keyint_min 10 -sc_threshold 0 -bf 0");
    ASSERT_EQ(echantillons.erreur, "");
    for (const bool protege : {false, true}) {
        ReglagesCharges.ProtectionFilms(protege);
        Camera(2);
        std::string flux;
        for (int m = 0; m < 3; ++m) {
            std::string minute;
            for (int i = 0; i < 20; ++i) minute += echantillons.h264.at(static_cast<size_t>(m * 20 + i));
            Minute(14, 5 + m, "264", Entete(20, 2000) + minute);
            flux += minute;
        }
        Minute(14, 8, "264", Entete(0, 0) + "en cours");    // still being written
        Minute(14, 9, "364", Entete(20, 2000) + "annexe");  // the extra stream's, not this export's
        // The period is wider than what is on disk: 14:04 and 14:10 have no file, and such gaps
        // are passed over without failing the join.
        auto e = Demande("14:04", "14:10", 1);
        ASSERT_EQ(e->ConcateneMinutes(cible, false), 0);
        // Three minutes of 20 pictures and 2,000 ms add up to 60 and 6,000. The output is clear in
        // both rounds, so scrambled minutes are decoded while being joined.
        EXPECT_EQ(Cible(), Entete(60, 6000) + flux) << protege;
        // 60 pictures in 6 seconds.
        EXPECT_EQ(e->CadenceExport, 10);
        std::string sortie;
        // Starts at the ninth byte, skipping the header, as ffprobe is told to expect bare H.264.
        ASSERT_EQ(testsupport::RunCommand("tail -c +9 '" + cible +
                                              "' | ffprobe -v error -f h264 -count_frames -select_streams v:0 "
                                              "-show_entries stream=nb_read_frames -of csv=p=0 -",
                                          &sortie),
                  0);
        EXPECT_EQ(sortie, "60\n");
    }
}

// Minutes longer than the stretch they are copied by come out whole, and
// unscrambled across the stretches' joints.
TEST_F(Export, LongMinutesJoinWhole) {
    for (const bool protege : {false, true}) {
        ReglagesCharges.ProtectionFilms(protege);
        Camera(2);
        std::string flux;
        for (int m = 0; m < 2; ++m) {
            std::string minute(600001 + m, '\0');
            // The pattern repeats every 251 bytes, a prime, so a stretch lost, doubled or moved
            // would not line up with the expected bytes. The size is odd in the first minute and
            // even in the second.
            for (size_t i = 0; i < minute.size(); ++i) minute[i] = static_cast<char>((i * 7 + static_cast<size_t>(m)) % 251);
            Minute(14, 5 + m, "264", Entete(25, 1000) + minute);
            flux += minute;
        }
        ASSERT_EQ(Demande("14:05", "14:06", 1)->ConcateneMinutes(cible, false), 0);
        // Compared as a plain condition so that a failure prints the size and not more than a
        // megabyte of content.
        EXPECT_TRUE(Cible() == Entete(50, 2000) + flux) << protege << ": " << Cible().size() << " bytes";
    }
}

TEST_F(Export, JpegDecimationRunsAcrossMinutes) {
    Camera(1);
    std::string m1, m2;
    for (int i = 1; i <= 3; ++i) m1 += Image(i);
    for (int i = 4; i <= 7; ++i) m2 += Image(i);
    Minute(9, 0, "mjp", Entete(3, 1000) + m1);
    // The last picture has no end marker and is not in the header's count of 4; none of its bytes
    // may reach the output.
    Minute(9, 1, "mjp", Entete(4, 1000) + m2 + "\xFF\xD8sans fin");
    auto e = Demande("09:00", "09:01", 3);
    ASSERT_EQ(e->ConcateneMinutes(cible, false), 0);
    // Of seven whole pictures, one in three keeps the 3rd and the 6th, the latter from the second
    // minute; the 7th completes no group. The durations still add up to 2,000 ms.
    EXPECT_EQ(Cible(), Entete(2, 2000) + Image(3) + Image(6));

    // 1,500 pictures over a minute, one kept in two: 750 at 12 a second.
    std::string grande;
    for (int i = 0; i < 1500; ++i) grande += Image(i);
    Minute(10, 0, "mjp", Entete(1500, 60000) + grande);
    auto f = Demande("10:00", "10:00", 2);
    ASSERT_EQ(f->ConcateneMinutes(cible, false), 0);
    // Dropping pictures changes their count and not the duration.
    EXPECT_EQ(Cible().substr(0, 8), Entete(750, 60000));
    // 750 pictures in 60 seconds are 12.5 a second, cut to the whole number.
    EXPECT_EQ(f->CadenceExport, 12);
}

TEST_F(Export, PeriodRules) {
    Camera(1);
    Minute(14, 5, "mjp", Entete(1, 1000) + Image(1));
    Minute(14, 6, "mjp", Entete(1, 1000) + Image(2));
    // The separators are free, but the widths are not: "14h05" and "14.12.2026" pass, while "4:05"
    // and a two-digit year are refused. So are letters in place of digits and an end before the
    // start. Both ends belong to the period, so equal times export one minute.
    struct Cas {
        const char *de, *a, *date;
        int32_t resultat;
        std::string contenu;
    } cas[] = {
        {"14:05", "14:05", "14/12/2026", 0, Entete(1, 1000) + Image(1)},
        {"14h05", "14h06", "14.12.2026", 0, Entete(2, 2000) + Image(1) + Image(2)},
        {"14:06", "14:05", "14/12/2026", -1, ""},
        {"4:05", "14:06", "14/12/2026", -1, ""},
        {"14:05", "14:06", "14/12/26", -1, ""},
        {"14:05", "14:06", "xx/12/2026", -1, ""},
    };
    for (const Cas& c : cas) {
        // Removes the previous case's output, which would otherwise be read as this one's.
        plat::DeleteNoFollow(cible);
        auto e = Demande(c.de, c.a, 1);
        plat::CopyText(e->DateExport, c.date);
        EXPECT_EQ(e->ConcateneMinutes(cible, false), c.resultat) << c.de << " " << c.a << " " << c.date;
        EXPECT_EQ(Cible(), c.contenu) << c.de << " " << c.a << " " << c.date;
        if (c.resultat < 0) {
            // A refused period must not even create an empty target.
            EXPECT_FALSE(plat::PathExists(cible));
        }
    }
}

TEST_F(Export, OneAtATimeAndTheAviFormHoldsTheTurn) {
    Camera(1);
    Minute(14, 5, "mjp", Entete(1, 1000) + Image(1));
    // The test holds the turn itself, which forces the export thread started below to wait.
    ASSERT_TRUE(PrendTourExport());
    auto brut = Demande("14:05", "14:05", 1);
    brut->Resume();
    // The waiting thread sleeps on the fake clock, so over 20 seconds of it pass quickly while the
    // turn is still held.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return horloge.SleptMs() > 20000; }));
    EXPECT_FALSE(plat::PathExists(cible)); // it waits for the turn
    RendTourExport();
    ASSERT_TRUE(brut->WaitFor(20000));
    EXPECT_EQ(Cible(), Entete(1, 1000) + Image(1));

    // A stub takes the converter's place in the program folder, under the name the export
    // launches.
    std::filesystem::copy_file(testsupport::TestBinFolder() + "/stub_detache", std::string(DossierProgramme) + "Qn7Avi");
    ReglagesCharges.ProtectionFilms(1);
    auto avi = Demande("14:05", "14:06", 2, false);
    plat::CopyText(avi->CheminCible, dir / "film.avi");
    const int64_t avant = horloge.SleptMs();
    avi->Resume();
    ASSERT_TRUE(avi->WaitFor(20000));
    // Measured on the fake clock: the export thread does not end before this delay has been slept.
    EXPECT_GE(horloge.SleptMs() - avant, AttenteExportAviMs);
    // One value per line, each ended by CR LF: target, camera folder, date, start, end, then the
    // step of 2 and two further settings.
    EXPECT_EQ(plat::ReadWholeFile(dir / "exp_avi_0.tmp").value_or(""),
              dir / "film.avi" + "\r\n" + racine + "\r\n14/12/2026\r\n14:05\r\n14:06\r\n2\r\n1\r\n1\r\n");
    // Polled because the converter is a separate process and may write its log after the export
    // thread has ended.
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return plat::ReadWholeFile(std::string(DossierProgramme) + "Qn7Avi.appels").value_or("") == "0\n"; }));
    // The finished export has given the turn back, so it can be taken at once.
    EXPECT_TRUE(PrendTourExport());
    RendTourExport();
}

// The MP4 form over an H.264 extra stream's minutes: ffmpeg's clip decodes
// from the first key picture, at the join's rate, and goes to the FTP
// client's list; with the clip folder, the clip moves there unless a clip
// of that name is already there.
TEST_F(Export, Mp4ClipOfTheExtraStreamFromItsFirstKeyPicture) {
    if (!testsupport::OnPath("ffmpeg") || !testsupport::OnPath("ffprobe")) GTEST_SKIP() << "ffmpeg is needed";
    static testsupport::EchantillonsFfmpeg echantillons(65, 0, "-g 10 -keyint_min 10 -sc_threshold 0 -bf 0");
    ASSERT_EQ(echantillons.erreur, "");
    TH_RecupVideo& f = Camera(2);
    f.ExportMp4 = 1;
    // The first minute starts inside a group of pictures: 5 pictures go
    // before the first key picture.
    for (int m = 0; m < 3; ++m) {
        std::string minute;
        // Pictures 5 to 64 are used. Key pictures fall on multiples of 10, so the first one met is
        // number 10.
        for (int i = 0; i < 20; ++i) minute += echantillons.h264.at(static_cast<size_t>(5 + m * 20 + i));
        Minute(14, 1 + m, "364", Entete(20, 2000) + minute);
    }
    // What an earlier export left in the work file never ships.
    ASSERT_TRUE(plat::ReplaceFileAtomically(std::string(DossierDonnees) + "/tmp.qn7", "ancien"));
    // There are no minutes in this period, so neither a clip nor a line for the FTP client may
    // appear.
    auto vide = Demande("13:00", "13:05", 2, false);
    plat::CopyText(vide->CheminCible, dir / "vide.mp4");
    vide->Exporte();
    EXPECT_FALSE(plat::PathExists(dir / "vide.mp4"));
    EXPECT_FALSE(plat::PathExists(dir / "QN7_ClientFTP.fic"));

    auto e = Demande("14H01", "14H03", 2, false);
    plat::CopyText(e->CheminCible, dir / "clip.mp4");
    plat::CopyText(e->LigneClientFtp, "Quai 3_14-12-2026_14H01");
    e->Exporte();
    // 60 pictures over 6 seconds; the step of 2 in the request does not halve the rate of an H.264
    // clip.
    EXPECT_EQ(e->CadenceExport, 10);
    std::string sortie;
    ASSERT_EQ(testsupport::RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                      "stream=nb_read_frames,r_frame_rate -of csv=p=0 '" + dir / "clip.mp4" + "'",
                                      &sortie),
              0);
    // The rate comes first because ffprobe prints fields in its own order, not the one asked for.
    // 55 is the 60 pictures less the 5 before the first key picture.
    EXPECT_EQ(sortie, "10/1,55\n");
    EXPECT_EQ(plat::ReadWholeFile(dir / "QN7_ClientFTP.fic").value_or(""), "Quai 3_14-12-2026_14H01\r\n");

    // Into the clip folder, never over a clip already there.
    f.RenommerExport = 1;
    // Changed after the request was built: the stream's options are read when Exporte runs, so the
    // same request now stores its clip here, under its FTP line's name.
    plat::CopyText(f.DossierExport, dir / "clips");
    ASSERT_TRUE(plat::MakeTree(dir / "clips"));
    const std::string rangee = dir / "clips/Quai 3_14-12-2026_14H01.mp4";
    e->Exporte();
    EXPECT_FALSE(plat::PathExists(dir / "clip.mp4"));
    EXPECT_GT(plat::FileSize(rangee), 0);
    // Replaces the stored clip with a recognisable text, so an overwrite by the next export would
    // show.
    ASSERT_TRUE(plat::ReplaceFileAtomically(rangee, "garde"));
    e->Exporte();
    EXPECT_EQ(plat::ReadWholeFile(rangee).value_or(""), "garde");
    EXPECT_GT(plat::FileSize(dir / "clip.mp4"), 0); // the refused copy keeps the clip
}

// ffmpeg reads clear minutes where they lie; the clip is byte for byte the
// one it makes from the join written out, which is what it reads when the
// minutes are scrambled or their folder's name would not pass as its input.
TEST_F(Export, Mp4ClipIsTheRemuxOfTheWrittenJoin) {
    if (!testsupport::OnPath("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed";
    static testsupport::EchantillonsFfmpeg echantillons(65, 0, "-g 10 -keyint_min 10 -sc_threshold 0 -bf 0");
    ASSERT_EQ(echantillons.erreur, "");
    // The bar in "cam|2" is what separates file names in ffmpeg's concat input, so that folder
    // cannot be given in such a list.
    const struct {
        bool protege;
        const char* dossier;
        bool joint; // the join is written out for ffmpeg
    } cas[] = {{false, "cam", false}, {true, "cam", true}, {false, "cam|2", true}};
    const std::string travail = std::string(DossierDonnees) + "/tmp.qn7";
    // The case without a written join has to come first: the work file is left behind by the
    // others, and its absence would prove nothing after them.
    for (const auto& c : cas) {
        ReglagesCharges.ProtectionFilms(c.protege);
        // Must be set before Camera, which copies it into the stream's settings.
        racine = dir / c.dossier;
        Camera(2).ExportMp4 = 1;
        // 5 pictures before the first key picture; an empty minute between.
        for (int m = 0; m < 3; ++m) {
            std::string minute;
            for (int i = 0; i < 20; ++i) minute += echantillons.h264.at(static_cast<size_t>(5 + m * 20 + i));
            Minute(14, 1 + 2 * m, "364", Entete(20, 2000) + minute);
        }
        // A header with no pictures behind it. Its 10 pictures in 1,000 ms match the other
        // minutes, so the rate stays at 10 a second.
        Minute(14, 2, "364", Entete(10, 1000));
        auto e = Demande("14H01", "14H05", 2, false);
        plat::CopyText(e->CheminCible, dir / "clip.mp4");
        e->Exporte();
        EXPECT_EQ(plat::PathExists(travail), c.joint) << c.dossier << " " << c.protege;

        const std::string joint = dir / "joint.264", reference = dir / "reference.mp4";
        // With true the join takes the 364 minutes; the raw exports above pass false and take the
        // main stream's.
        ASSERT_EQ(Demande("14H01", "14H05", 2)->ConcateneMinutes(joint, true), 0);
        // Bare H.264 carries no timing, so the rate is set before the input. The pictures are
        // copied rather than encoded again, which makes a byte comparison possible.
        ASSERT_EQ(testsupport::RunCommand("ffmpeg -nostdin -v error -y -r 10 -i '" + joint + "' -vcodec copy '" +
                                          reference + "'"),
                  0);
        const std::string clip = plat::ReadWholeFile(dir / "clip.mp4").value_or("");
        // Two missing files would both read as empty and compare equal; this rules that out.
        EXPECT_GT(clip.size(), 1000u);
        EXPECT_TRUE(clip == plat::ReadWholeFile(reference).value_or("")) << c.dossier << " " << c.protege;
        plat::DeleteNoFollow(dir / "clip.mp4");
    }
}

// Calls the function that decides on automatic clips with made-up closing times and looks at the
// requests it returns, without running them. The variable dernier carries the time of the last
// clip from one call to the next.
TEST(ExportAutomatique, InputAndPeriodicClipsAtTheClose) {
    testsupport::TempDir dir;
    ReglagesCharges = ReglagesEnregistreur{};
    ReglagesCharges.DossierVideos((dir / "exports").c_str());
    ConfigCamera c;
    std::memset(&c, 0, sizeof c);
    plat::CopyText(c.NomCamera, "Quai 3");
    c.RoleFlux = 3;
    c.Codec = 2;
    TH_RecupVideo f(true, 1, c);
    f.ExportAuto = 1;
    f.ExportMp4 = 1;
    plat::CopyText(f.CheminVideo, dir / "cam/14-12-2026/14/14-12-2026-14-03.364");
    const auto a = [](int h, int m, int s = 20) { return plat::LocalTime{2026, 12, 14, h, m, s, 0, 1}; };

    // An input alarm at 14:03:20: the last two minutes, named for the alarm.
    f.DemandeExport = 1;
    f.PeriodeExport = 60;
    // Three minutes before the close, so the hourly period is not due and the single request must
    // come from the alarm.
    int32_t dernier = static_cast<int32_t>(plat::FromLocal(a(14, 0)));
    auto d = DemandesExportAuto(f, 4, a(14, 3), dernier);
    ASSERT_EQ(d.size(), 1u);
    // The alarm is used up by the request and cannot produce a second one.
    EXPECT_EQ(f.DemandeExport.load(), 0);
    // The clip starts two minutes before the close at 14:03. The B is in the file name of an alarm
    // clip but not in the FTP line.
    EXPECT_STREQ(d[0]->CheminCible, (dir / "exports/Quai 3_14-12-2026_14H01B.mp4").c_str());
    EXPECT_STREQ(d[0]->LigneClientFtp, "Quai 3_14-12-2026_14H01");
    EXPECT_STREQ(d[0]->DateExport, "14-12-2026");
    EXPECT_STREQ(d[0]->HeureDebut, "14H01");
    EXPECT_STREQ(d[0]->HeureFin, "14H03");
    EXPECT_EQ(d[0]->ClipSurAlarme, 1);
    EXPECT_EQ(d[0]->ExportBrut, 0);
    EXPECT_EQ(d[0]->PasExport, 2);
    EXPECT_EQ(d[0]->IndiceCamera, 4);
    EXPECT_EQ(dernier, static_cast<int32_t>(plat::FromLocal(a(14, 3))));

    // Every 15 minutes on the quarter, never across midnight.
    f.PeriodeExport = 15;
    f.MinutesAvantExport = 15;
    dernier = 0;
    // 23:50 and 00:20 are not on a quarter. Midnight is, but 15 minutes earlier is the day before,
    // so the first clip comes at 00:15 and covers from 00:00.
    struct Cas {
        plat::LocalTime t;
        bool clip;
    } cas[] = {{a(23, 50), false}, {a(0, 0), false}, {a(0, 15), true}, {a(0, 20), false}, {a(0, 30), true}};
    for (const Cas& k : cas) {
        auto p = DemandesExportAuto(f, 4, k.t, dernier);
        EXPECT_EQ(p.size(), k.clip ? 1u : 0u) << k.t.hour << ":" << k.t.minute;
    }
    // 60 is no quarter: the first close an hour after the last.
    f.PeriodeExport = 60;
    dernier = static_cast<int32_t>(plat::FromLocal(a(10, 7)));
    // From 10:07:20 to 11:06:59 is 3,579 seconds, just short of the hour; the close at 11:07:20
    // completes it.
    EXPECT_TRUE(DemandesExportAuto(f, 4, a(11, 6, 59), dernier).empty());
    auto h = DemandesExportAuto(f, 4, a(11, 7), dernier);
    ASSERT_EQ(h.size(), 1u);
    // 11:07 less the 15 minutes set above.
    EXPECT_STREQ(h[0]->HeureDebut, "10H52");
    EXPECT_STREQ(h[0]->CheminCible, (dir / "exports/Quai 3_14-12-2026_10H52.mp4").c_str());
    // With this option the file and the FTP line take a fixed name in place of the camera and
    // time. The close at 12:07 is due because the previous call moved dernier to 11:07.
    f.OptionExport = 1;
    auto fixe = DemandesExportAuto(f, 4, a(12, 7), dernier);
    ASSERT_EQ(fixe.size(), 1u);
    EXPECT_STREQ(fixe[0]->CheminCible, (dir / "exports/vuestoreqn7.mp4").c_str());
    EXPECT_STREQ(fixe[0]->LigneClientFtp, "vuestoreqn7");
    f.ExportMp4 = 0;
    auto film = DemandesExportAuto(f, 4, a(13, 7), dernier);
    ASSERT_EQ(film.size(), 1u);
    // Without MP4 the film goes next to the stream's current minute file, so the folder stays 14
    // while the name says 12H52, and the FTP client gets no line.
    EXPECT_STREQ(film[0]->CheminCible, (dir / "cam/14-12-2026/14/14-12-2026-12H52.avi").c_str());
    EXPECT_STREQ(film[0]->LigneClientFtp, "");
    // The settings are global and this test has no fixture to restore them.
    ReglagesCharges = ReglagesEnregistreur{};
}

} // namespace
