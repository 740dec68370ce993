/*
 * Checks that closed motion-JPEG minutes become MPEG-4 minutes, by driving the real minute writer
 * and the transcoder one step at a time under a fake clock. Pictures go into the camera's
 * recording buffer, the writer's steps turn them into minute files, and the transcoder's steps
 * walk a cursor over those files minute by minute. Settings, the stop flag and the camera table
 * are globals, set before a test and put back after it. A source minute's header must be read
 * before the transcoder reaches it, as a conversion removes the JPEG file. Two plain tests cover
 * the calendar step and the JPEG decoder.
 */
#include "U_ArborescenceEnregistrement.h"
#include "U_ConfigCamera.h"
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_Fiches.h"
#include "U_FilmsBrouilles.h"
#include "U_TH_EncodageMP4.h"
#include "U_TH_RecupVideo.h"
#include "U_TH_Write.h"
#include "U_Verrous.h"
#include "FakeClock.h"
#include "FluxCamera.h"
#include "TestPaths.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using testsupport::TempDir;

namespace {

// The century rows hold the full leap-year rule: 2100 divides by 100 but not by 400, so 28
// February is followed by 1 March, while 2400 divides by 400 and has a 29th.
TEST(MinuteSuivante, CrossesHoursDaysMonthsAndLeapDays) {
    struct Cas {
        DateMinuteEnreg avant, apres;
    } const cas[] = {
        {{2026, 12, 14, 10, 14}, {2026, 12, 14, 10, 15}}, {{2026, 12, 14, 10, 59}, {2026, 12, 14, 11, 0}},
        {{2026, 12, 14, 23, 59}, {2026, 12, 15, 0, 0}},   {{2026, 4, 30, 23, 59}, {2026, 5, 1, 0, 0}},
        {{2024, 2, 28, 23, 59}, {2024, 2, 29, 0, 0}},     {{2024, 2, 29, 23, 59}, {2024, 3, 1, 0, 0}},
        {{2100, 2, 28, 23, 59}, {2100, 3, 1, 0, 0}},      {{2400, 2, 28, 23, 59}, {2400, 2, 29, 0, 0}},
        {{2026, 12, 31, 23, 59}, {2027, 1, 1, 0, 0}},
    };
    for (const Cas& c : cas) {
        DateMinuteEnreg d;
        // MinuteSuivante changes the date in place, so it works on a copy and the row stays intact
        // for the failure message.
        std::copy(c.avant, c.avant + 5, d);
        MinuteSuivante(d);
        EXPECT_TRUE(std::equal(d, d + 5, c.apres)) << c.avant[0] << "-" << c.avant[1] << "-" << c.avant[2] << " "
                                                   << c.avant[3] << ":" << c.avant[4];
    }
}

// A JPEG camera recorded by the real minute writer from 09:59 on (a Monday),
// its transcoder scheduled for the quarter hour 10:00-10:14 only.
class Transcodage : public ::testing::Test {
protected:
    // When ffprobe is absent the skip leaves here at once, yet TearDown still runs, so it has to
    // cope with objects that were never made.
    void SetUp() override {
        if (!testsupport::OnPath("ffprobe")) GTEST_SKIP() << "ffprobe is needed";
        CreeVerrous();
        FixeDossierProgramme(dir.Path().c_str());
        ASSERT_TRUE(plat::MakeTree(DossierDonnees));
        ReglagesCharges = ReglagesEnregistreur{};
        ArretDemande = 0;
        plat::CopyText(AdresseAlarmes, "127.0.0.1");
        PortAlarmes = 9;
        // Half a second before 09:59, so the first full minute recorded lies just outside the
        // schedule.
        plat::LocalTime t{2026, 12, 14, 9, 58, 59, 500, 1};
        horloge = std::make_unique<testsupport::FakeClock>(t);
        ConfigCamera c;
        std::memset(&c, 0, sizeof c);
        plat::CopyText(c.NomCamera, "Quai 3");
        plat::CopyText(c.NomHote, "127.0.0.1");
        plat::CopyText(c.DossierCamera, racine);
        c.RoleFlux = 1;
        c.Codec = 1;
        flux = std::make_unique<TH_RecupVideo>(true, 7, c);
        flux->EnregPlanifie = 1;
        // The table only borrows the pointer; the fixture owns the stream and must clear the entry
        // before destroying it.
        TableCameras[0] = flux.get();
        NbCameras = 1;
        // A row has four slots an hour: row 0 is Monday and slot 10 * 4 = 40 is 10:00-10:14.
        planning.Plages[0 * PlanningHebdo::NbPlages + 10 * 4] = 1;
    }
    // Transcoder and writer go first, while the camera table and its stream still stand. The
    // settings are global and would otherwise carry film protection or a holiday into the next
    // test.
    void TearDown() override {
        transcodeur.reset();
        ecrivain.reset();
        TableCameras[0] = nullptr;
        NbCameras = 0;
        flux.reset();
        horloge.reset();
        ReglagesCharges = ReglagesEnregistreur{};
        AdresseAlarmes[0] = 0;
    }
    // Records until the given minute has begun (10 pictures a second); the
    // writer then holds that minute open.
    void EnregistreJusqua(int heure, int minute) {
        // Static, so the pictures are made once and serve later calls too.
        static testsupport::EchantillonsFfmpeg echantillons(1, 30, "");
        ASSERT_EQ(echantillons.erreur, "");
        if (!ecrivain) {
            // Made on the first call only: a second call goes on with the same writer and the
            // minute it holds open.
            ecrivain = std::make_unique<TH_Write>(true, 0, 0);
            ASSERT_TRUE(ecrivain->Initialise());
        }
        // One pass is 10 ms of fake time and every tenth adds a picture, hence 10 a second.
        // Stopping at second 1 gives the writer about a hundred passes inside the new minute,
        // enough to close the one before. The comparison uses hour and minute alone, so the target
        // must lie on the clock's own day.
        for (int tour = 0;; ++tour) {
            const plat::LocalTime t = plat::GetClock().Now();
            if (t.hour * 60 + t.minute >= heure * 60 + minute && t.second >= 1) break;
            if (tour % 10 == 0) {
                const std::string& image = echantillons.jpeg[static_cast<size_t>(images++) % echantillons.jpeg.size()];
                // The lock covers the bytes, the length and both counters, so they change
                // together; it is released at the end of this block, before the writer's pass.
                PriseVerrouCamera verrou(0);
                ASSERT_TRUE(verrou.Tenu());
                ASSERT_LT(flux->LgEnreg + static_cast<int64_t>(image.size()), flux->TailleBufferFlux);
                std::memcpy(flux->BufferEnreg + flux->LgEnreg, image.data(), image.size());
                flux->LgEnreg += static_cast<int32_t>(image.size());
                flux->NbImagesEnreg += 1;
                flux->NbImagesMinute += 1;
                flux->BlocEnreg.Set();
            }
            ecrivain->Tour();
            horloge->AdvanceMs(10);
        }
    }
    // Replaces any earlier transcoder, so a reference from a previous call no longer holds. The
    // cursor is put at 09:59, one minute before the scheduled quarter, so that a test also sees a
    // minute being passed over.
    TH_EncodageMP4& Transcodeur() {
        transcodeur = std::make_unique<TH_EncodageMP4>(true, &planning, 3, 0, 0);
        const DateMinuteEnreg debut = {2026, 12, 14, 9, 59};
        std::copy(debut, debut + 5, transcodeur->Curseur);
        return *transcodeur;
    }
    // Builds the path only, for 14 December. A test that writes a file there without the writer
    // makes the hour's folder first.
    std::string Minute(int h, int m, const char* extension) const {
        char chemin[TailleCheminMinute];
        const DateMinuteEnreg date = {2026, 12, 14, static_cast<uint16_t>(h), static_cast<uint16_t>(m)};
        CheminMinute(chemin, sizeof chemin, racine.c_str(), date, extension);
        return chemin;
    }
    // Steps of the transcoder until its cursor stands at the minute given.
    void TourneJusqua(TH_EncodageMP4& t, int h, int m) {
        // Ten steps at most: a cursor that stays put ends in the assertions below instead of an
        // endless loop.
        for (int i = 0; i < 10 && !(t.Curseur[HeureMinute] == h && t.Curseur[MinuteMinute] == m); ++i)
            ASSERT_GE(t.Tour(), 0);
        ASSERT_EQ(t.Curseur[HeureMinute], h);
        ASSERT_EQ(t.Curseur[MinuteMinute], m);
    }
    // The pictures ffprobe decodes in an MPEG-4 minute (scrambled or not),
    // with no error; -1 when it reports one.
    int ImagesDecodees(const std::string& mp4, bool brouille) {
        // The eight-byte header is no part of the stream and is not scrambled, so it is cut off
        // before unscrambling. The file must hold at least that header, since substr throws past
        // the end.
        std::string corps = plat::ReadWholeFile(mp4).value_or("").substr(TailleEnteteMinute);
        if (brouille)
            DebrouilleFlux(reinterpret_cast<uint8_t*>(corps.data()), static_cast<int32_t>(corps.size()));
        const std::string brut = dir / "brut.m4v";
        EXPECT_TRUE(plat::ReplaceFileAtomically(brut, corps));
        std::string sortie;
        // With -count_frames ffprobe really decodes the stream, so the number is that of decoded
        // pictures and not one read from a header.
        const int code = testsupport::RunCommand("ffprobe -v error -f m4v -count_frames -select_streams v:0 "
                                                 "-show_entries stream=nb_read_frames -of csv=p=0 '" + brut + "'",
                                                 &sortie);
        // Anything but digits and line ends counts as an error: "600\n" gives 600, "N/A\n" gives
        // -1.
        return code == 0 && sortie.find_first_not_of("0123456789\n") == std::string::npos ? std::atoi(sortie.c_str())
                                                                                          : -1;
    }
    void VerifieConverti(int h, int m, const EnteteMinute& source, bool brouille) {
        SCOPED_TRACE(testing::Message() << "minute " << h << ":" << m);
        EXPECT_FALSE(plat::FileExists(Minute(h, m, "mjp")));
        EnteteMinute e;
        ASSERT_TRUE(LitEnteteMinute(Minute(h, m, "mp4").c_str(), e));
        // Without this, a conversion that lost everything from an empty source would pass the
        // comparisons below as 0 = 0.
        EXPECT_GT(e.NbImages, 0u);
        EXPECT_EQ(e.NbImages, source.NbImages);
        EXPECT_EQ(e.DureeMs, source.DureeMs);
        EXPECT_EQ(ImagesDecodees(Minute(h, m, "mp4"), brouille), static_cast<int>(e.NbImages));
    }
    // Call it once the writer has closed the minute and before the transcoder takes it. It returns
    // a value, which rules out ASSERT, so a failed read is reported and the test goes on.
    EnteteMinute Entete(int h, int m) {
        EnteteMinute e;
        EXPECT_TRUE(LitEnteteMinute(Minute(h, m, "mjp").c_str(), e));
        return e;
    }

    TempDir dir;
    // Initialised from dir, so it must stay declared after it.
    const std::string racine = dir / "rec";
    std::unique_ptr<testsupport::FakeClock> horloge;
    std::unique_ptr<TH_RecupVideo> flux;
    std::unique_ptr<TH_Write> ecrivain;
    std::unique_ptr<TH_EncodageMP4> transcodeur;
    // The transcoder is given this object's address. Being declared later, it is destroyed before
    // transcodeur would be, which is why TearDown resets the transcoder itself.
    PlanningHebdo planning;
    int images = 0;
};

// Recording up to 10:02 leaves 09:59, 10:00 and 10:01 closed and 10:02 open.
TEST_F(Transcodage, ScheduledClosedMinutesBecomeMpeg4AndTheOthersStay) {
    EnregistreJusqua(10, 2);
    const EnteteMinute m0 = Entete(10, 0), m1 = Entete(10, 1);
    TH_EncodageMP4& t = Transcodeur();
    TourneJusqua(t, 10, 2);
    EXPECT_TRUE(t.EncodeurOuvert());
    // Outside the schedule: the JPEG minute stays as it is.
    EXPECT_TRUE(plat::FileExists(Minute(9, 59, "mjp")));
    EXPECT_FALSE(plat::FileExists(Minute(9, 59, "mp4")));
    VerifieConverti(10, 0, m0, false);
    VerifieConverti(10, 1, m1, false);

    // 10:02 is over by the clock, but its writer has not closed it yet.
    horloge->AdvanceMs(60000);
    // The clock went from 10:02:01 to 10:03:01 without a pass of the writer. A waiting step also
    // returns more than 0, so only the unmoved cursor shows that nothing was done.
    EXPECT_GT(t.Tour(), 0);
    EXPECT_EQ(t.Curseur[MinuteMinute], 2);
    EXPECT_TRUE(plat::FileExists(Minute(10, 2, "mjp")));
    EXPECT_FALSE(plat::FileExists(Minute(10, 2, "mp4")));
    // Running the writer again lets it close 10:02, so the header read next is the final one.
    EnregistreJusqua(10, 4);
    const EnteteMinute m2 = Entete(10, 2);
    TourneJusqua(t, 10, 3);
    VerifieConverti(10, 2, m2, false);
}

TEST_F(Transcodage, ProtectedMinutesStayProtectedAndPlayOnceUnscrambled) {
    // Set before the first picture is recorded, so that the writer protects the minutes from the
    // start.
    ReglagesCharges.ProtectionFilms(1);
    ReglagesCharges.MotDePasseFilms("secret");
    EnregistreJusqua(10, 1);
    const EnteteMinute m0 = Entete(10, 0);
    ASSERT_TRUE(plat::FileExists(Minute(10, 0, "mdp")));
    TH_EncodageMP4& t = Transcodeur();
    TourneJusqua(t, 10, 1);
    VerifieConverti(10, 0, m0, true);
    // Read as stored, the stream must not decode: a conversion that wrote it in clear would give a
    // picture count here.
    EXPECT_EQ(ImagesDecodees(Minute(10, 0, "mp4"), false), -1);
    EXPECT_TRUE(plat::FileExists(Minute(10, 0, "mdp")));
}

TEST_F(Transcodage, SourcesWithoutPicturesAndStopsKeepTheJpegMinute) {
    ASSERT_TRUE(plat::MakeTree(racine + "/14-12-2026/10"));
    // Header only: converted into a header with no picture.
    ASSERT_TRUE(plat::ReplaceFileAtomically(Minute(10, 0, "mjp"), std::string("\x05\0\0\0\x60\xea\0\0", 8)));
    // No decodable picture: kept.
    const std::string illisible = std::string("\x02\0\0\0\x60\xea\0\0", 8) + "\xFF\xD8\xFF\xE0junk\xFF\xD9";
    // The picture has its start and end markers, but what lies between them is not JPEG data. The
    // header above reads 2 pictures and 60000 ms (0xEA60, low byte first).
    ASSERT_TRUE(plat::ReplaceFileAtomically(Minute(10, 1, "mjp"), illisible));
    // Puts both minutes in the past; no writer exists in this test to hold them open.
    horloge->SetLocal(plat::LocalTime{2026, 12, 14, 10, 5, 0, 0, 1});
    TH_EncodageMP4& t = Transcodeur();
    TourneJusqua(t, 10, 2);
    EXPECT_FALSE(plat::FileExists(Minute(10, 0, "mjp")));
    // The count falls from the 5 announced to the 0 found, while the duration of 60000 ms is
    // carried over. The explicit length of 8 keeps the zero bytes in the string.
    EXPECT_EQ(plat::ReadWholeFile(Minute(10, 0, "mp4")).value_or(""), std::string("\0\0\0\0\x60\xea\0\0", 8));
    EXPECT_EQ(plat::ReadWholeFile(Minute(10, 1, "mjp")).value_or(""), illisible);
    EXPECT_FALSE(plat::FileExists(Minute(10, 1, "mp4")));
    EXPECT_FALSE(plat::PathExists(Minute(10, 1, "mp4") + ".tmp"));

    // A stop in the middle of a minute leaves it as it was.
    static testsupport::EchantillonsFfmpeg echantillons(1, 3, "");
    ASSERT_EQ(echantillons.erreur, "");
    const std::string bonne = std::string("\x03\0\0\0\x60\xea\0\0", 8) + echantillons.jpeg[0] + echantillons.jpeg[1];
    ASSERT_TRUE(plat::ReplaceFileAtomically(Minute(10, 2, "mjp"), bonne));
    ArretDemande = 1;
    // Called directly, so neither schedule nor cursor plays a part in the result.
    EXPECT_EQ(t.TranscodeMinute(Minute(10, 2, "mjp").c_str(), Minute(10, 2, "mp4").c_str()),
              TH_EncodageMP4::Issue::Arret);
    // Must be cleared before the next conversion, which would otherwise end as a stop and not as
    // an encoder failure.
    ArretDemande = 0;
    EXPECT_EQ(plat::ReadWholeFile(Minute(10, 2, "mjp")).value_or(""), bonne);
    EXPECT_FALSE(plat::FileExists(Minute(10, 2, "mp4")));
    EXPECT_FALSE(plat::PathExists(Minute(10, 2, "mp4") + ".tmp"));

    // An encoder that cannot be opened (a channel beyond the codec's
    // tables) ends the transcoder and leaves the minute as it was.
    TH_EncodageMP4 sansCanal(true, &planning, 3, 0, 200);
    EXPECT_EQ(sansCanal.TranscodeMinute(Minute(10, 2, "mjp").c_str(), Minute(10, 2, "mp4").c_str()),
              TH_EncodageMP4::Issue::EncodeurEnEchec);
    EXPECT_EQ(plat::ReadWholeFile(Minute(10, 2, "mjp")).value_or(""), bonne);
    EXPECT_FALSE(plat::PathExists(Minute(10, 2, "mp4")));
    EXPECT_FALSE(plat::PathExists(Minute(10, 2, "mp4") + ".tmp"));
}

TEST_F(Transcodage, TheScheduleRowFollowsTheCursorsDayAndTodaysHoliday) {
    // Monday's row: 23:45-23:59; the Sunday and holiday row: 10:00-10:14.
    planning = PlanningHebdo{};
    // 95 = 23 * 4 + 3, the day's last quarter hour.
    planning.Plages[0 * PlanningHebdo::NbPlages + 95] = 1;
    planning.Plages[6 * PlanningHebdo::NbPlages + 40] = 1;
    TH_EncodageMP4& t = Transcodeur();
    struct Cas {
        int jour; // 1 Sunday .. 7 Saturday
        int heure, minute;
        bool ferie, force, attendu;
    } const cas[] = {
        {2, 23, 59, false, false, true}, {2, 10, 0, false, false, false}, {1, 10, 14, false, false, true},
        {1, 23, 59, false, false, false}, {2, 23, 59, true, false, false}, {2, 10, 0, true, false, true},
        {3, 23, 59, false, false, false}, {4, 3, 0, false, true, true},
    };
    // Today, Tuesday 15 December at 00:00:30, just after midnight.
    horloge->SetLocal(plat::LocalTime{2026, 12, 15, 0, 0, 30, 0, 2});
    // The closure covers 15 December only, the clock's today, while the holiday rows ask about a
    // Monday: today's holiday picks row 6 whatever day is asked. So Monday 23:59 turns false and
    // 10:00 turns true. Forced recording wins over the schedule, as Wednesday 03:00 has no slot at
    // all.
    for (const Cas& c : cas) {
        SCOPED_TRACE(testing::Message() << "day " << c.jour << " " << c.heure << ":" << c.minute << " holiday "
                                        << c.ferie << " forced " << c.force);
        ReglagesCharges.FermetureActive(c.ferie ? 1 : 0);
        ReglagesCharges.DebutFermeture(DateEnJours(plat::LocalTime{2026, 12, 15, 0, 0, 0, 0, 2}));
        ReglagesCharges.FinFermeture(DateEnJours(plat::LocalTime{2026, 12, 15, 23, 59, 0, 0, 2}));
        flux->EnregForce = c.force ? 1 : 0;
        EXPECT_EQ(t.MinuteAEncoder(c.jour, c.heure, c.minute), c.attendu);
    }
    // Left forced, the steps below would no longer show that Monday's row decides.
    flux->EnregForce = 0;
    ReglagesCharges.FermetureActive(0);

    // Monday's last minute is taken after midnight, on Tuesday.
    ASSERT_TRUE(plat::MakeTree(racine + "/14-12-2026/23"));
    ASSERT_TRUE(plat::ReplaceFileAtomically(Minute(23, 59, "mjp"), std::string(8, '\0')));
    const DateMinuteEnreg veille = {2026, 12, 14, 23, 58};
    std::copy(veille, veille + 5, t.Curseur);
    // The first step passes 23:58, which has no file; the second converts 23:59 and carries the
    // cursor into the next day.
    EXPECT_GT(t.Tour(), 0);
    EXPECT_GT(t.Tour(), 0);
    EXPECT_TRUE(plat::FileExists(Minute(23, 59, "mp4")));
    const DateMinuteEnreg minuit = {2026, 12, 15, 0, 0};
    EXPECT_TRUE(std::equal(t.Curseur, t.Curseur + 5, minuit));
    // The current minute is waited for.
    EXPECT_GT(t.Tour(), 0);
    EXPECT_TRUE(std::equal(t.Curseur, t.Curseur + 5, minuit));
}

TEST(JpegVersBmp, APictureCutByTheBlockWaitsForTheRest) {
    static testsupport::EchantillonsFfmpeg echantillons(1, 1, "");
    ASSERT_EQ(echantillons.erreur, "");
    const std::string flux = "xx" + echantillons.jpeg[0];
    std::vector<uint8_t> bmp(200000);
    int32_t taille, consomme, largeur, hauteur;
    const auto* octets = reinterpret_cast<const uint8_t*>(flux.data());
    EXPECT_EQ(JpegVersBmp(octets, static_cast<int32_t>(flux.size()) - 5, bmp.data(), 200000, &taille, &consomme,
                          &largeur, &hauteur),
              -1);
    // Only the two stray bytes before the picture are given up. The caller keeps the rest and
    // offers it again with more data behind it.
    EXPECT_EQ(consomme, 2);
    EXPECT_EQ(JpegVersBmp(octets, static_cast<int32_t>(flux.size()), bmp.data(), 200000, &taille, &consomme, &largeur,
                          &hauteur),
              0);
    EXPECT_EQ(consomme, static_cast<int32_t>(flux.size()));
    EXPECT_EQ(largeur, 160);
    EXPECT_EQ(hauteur, 120);
    // 54 bytes of BMP headers, then 120 rows of 480 bytes. 480 is a multiple of 4, so rows need no
    // padding: 57654 in all.
    EXPECT_EQ(taille, 54 + 160 * 3 * 120);
    // Too big for the picture buffer: consumed, no picture.
    EXPECT_EQ(JpegVersBmp(octets, static_cast<int32_t>(flux.size()), bmp.data(), 1000, &taille, &consomme, &largeur,
                          &hauteur),
              0);
    // The return value is 0 here as for a decoded picture, so the caller has to look at the width
    // to know whether there is one.
    EXPECT_EQ(largeur, 0);
    // No start of picture at all: everything goes.
    EXPECT_EQ(JpegVersBmp(octets, 2, bmp.data(), 200000, &taille, &consomme, &largeur, &hauteur), -1);
    // Same -1 as for the cut picture; the consumed count tells them apart, as nothing is left to
    // wait for.
    EXPECT_EQ(consomme, 2);
}

} // namespace
