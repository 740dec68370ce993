// The schedule timer: stream flags and frame rate from the weekly grids and
// holidays, the planned PTZ presets and tours, and the remote-client
// listener made again when it ended.
#include "U_PlanningsFlux.h"

#include "AideEnregistreur.h"
#include "ConstructeurFiches.h"
#include "FakeClock.h"
#include "TestPaths.h"
#include "U_Arret.h"
#include "U_Configuration.h"
#include "U_TH_RecupVideo.h"
#include "U_Th_Cnx_Client.h"
#include "platform/Thread.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using testsupport::FakeClock;

namespace {

// Monday 14 December 2026; Monday is day 0 of the grids, 10:00 is slot 40.
constexpr int Lundi = 0, Dimanche = 6;
plat::LocalTime A(int h, int m, int s = 0) { return plat::LocalTime{2026, 12, 14, h, m, s, 0, 1}; }

// Places streams straight into the global camera table and drives TraitePlannings by hand at
// chosen times. No capture thread runs, so what changes in a stream between two checks comes from
// the pass or from the test.
class Plannings : public ::testing::Test {
protected:
    void SetUp() override { horloge.SetLocal(A(10, 0)); }
    // TableCameras holds plain pointers to objects owned by flux, so they are cleared before the
    // fixture is destroyed. Grids and tours are reset too, because they are indexed by slot and
    // the next test starts again at slot 0.
    void TearDown() override {
        for (int s = 0; s < NbMaxFlux; ++s) {
            TableCameras[s] = nullptr;
            for (auto& g : PlanningsFlux[s]) g = PlanningHebdo{};
            EtatRondePtz[s] = RondePtz{};
        }
        NbCameras = 0;
        HistoriserRondes = 0;
    }
    // A stream of the given role in the next slot, its thread never started.
    TH_RecupVideo& Flux(int32_t role) {
        ConfigCamera config {};
        // The role is set in the configuration and again in the stream itself, so the test does
        // not depend on the thread's start to copy it.
        config.RoleFlux = role;
        auto f = std::make_unique<TH_RecupVideo>(true, 1, config);
        f->RoleFlux = role;
        plat::CopyText(f->NomCamera, "Quai");
        const int32_t s = NbCameras;
        f->IndiceCamera = s;
        TableCameras[s] = f.get();
        // Raised after the table entry is filled, so the count never covers an empty slot.
        NbCameras = s + 1;
        // The vector owns the streams through pointers, so references returned earlier stay valid
        // when it grows.
        flux.push_back(std::move(f));
        return *flux.back();
    }
    void Tick(const plat::LocalTime& t) {
        horloge.SetLocal(t);
        TraitePlannings();
    }

    testsupport::InstallationTest inst;
    FakeClock horloge;
    std::vector<std::unique_ptr<TH_RecupVideo>> flux;
};

} // namespace

namespace {

// A clock that moves on a quarter-hour each time the local time is read.
class HorlogeFilante final : public plat::Clock {
public:
    // Installs itself as the clock in place of the fixture's, for as long as the object lives.
    explicit HorlogeFilante(const plat::LocalTime& debut) : t_(plat::FromLocal(debut)) { plat::SetClock(this); }
    // Removes this clock without bringing back the fixture's, so a Tick after this point would no
    // longer set the time that the pass reads.
    ~HorlogeFilante() override { plat::SetClock(nullptr); }
    plat::LocalTime Now() override {
        const plat::LocalTime t = plat::ToLocal(t_);
        // The step is made after the value was taken: the first reading gives the starting time
        // itself, and the second one is 900 s later.
        t_ += 15 * 60;
        return t;
    }
    int64_t EpochSeconds() override { return t_; }
    int64_t MonotonicMs() override { return t_ * 1000; }
    void SleepMs(int64_t) override {}

private:
    int64_t t_;
};

} // namespace

// One pass reads every grid of every stream at the same moment: a quarter-
// hour that ends during the pass changes no flag of it.
TEST_F(Plannings, OnePassReadsEveryGridAtOneMoment) {
    // Two streams and four grids are used so that a second reading of the time shows up whether it
    // is made per stream or per grid.
    TH_RecupVideo& a = Flux(1);
    TH_RecupVideo& b = Flux(1);
    for (int s : {0, 1})
        for (int k : {GrilleEnregistrement, GrilleMouvement, GrilleObjets, GrilleAlarmesTcp})
            PlanningsFlux[s][k].Fixe(Lundi, 40, 1);
    // The first reading falls in slot 40, where the grids hold 1; a second would fall at 10:15 in
    // slot 41, where they are empty, and a flag would come out 0.
    HorlogeFilante filante(A(10, 0));
    TraitePlannings();
    for (TH_RecupVideo* f : {&a, &b}) {
        EXPECT_EQ(f->EnregPlanifie.load(), 1);
        EXPECT_EQ(f->MouvementActif.load(), 1);
        EXPECT_EQ(f->ObjetsActif.load(), 1);
        EXPECT_EQ(f->AlarmeTcpActif.load(), 1);
    }
}

// Four quarter-hours in a row show the flags following their grids and the rule for the frame
// rate: motion's own rate comes first, then the value of the recording grid, and otherwise the
// rate stays as it was.
TEST_F(Plannings, FlagsFollowTheGridsSecondBySecond) {
    TH_RecupVideo& f = Flux(1);
    f.FrequenceMouvement = 25;
    f.ImagesParSeconde = 3;
    PlanningHebdo* g = PlanningsFlux[0];
    g[GrilleEnregistrement].Fixe(Lundi, 40, 12);
    g[GrilleEntreesAlarme].Fixe(Lundi, 40, 1);
    for (int k : {GrilleAlarmesTcp, GrilleMouvement, GrilleObjets, GrilleComptage, GrilleActivite6, GrillePlaques})
        g[k].Fixe(Lundi, 41, 1);

    // Last second of slot 40: 10 × 4 + 14 / 15 gives 40 in whole numbers. One second later the
    // quotient is 1 and the slot 41.
    Tick(A(10, 14, 59));
    EXPECT_EQ(f.EnregPlanifie.load(), 1);
    EXPECT_EQ(f.ImagesParSeconde.load(), 12) << "the recording grid's value is the frame rate";
    EXPECT_EQ(f.AlarmeEntreeActif.load(), 1);
    for (auto* d : {&f.AlarmeTcpActif, &f.MouvementActif, &f.ObjetsActif, &f.ComptageActif, &f.Planning6Actif,
                    &f.PlaquesActif})
        EXPECT_EQ(d->load(), 0);

    Tick(A(10, 15, 0));
    EXPECT_EQ(f.EnregPlanifie.load(), 0);
    EXPECT_EQ(f.ImagesParSeconde.load(), 25) << "motion detection asks for its own rate";
    EXPECT_EQ(f.AlarmeEntreeActif.load(), 0);
    for (auto* d : {&f.AlarmeTcpActif, &f.MouvementActif, &f.ObjetsActif, &f.ComptageActif, &f.Planning6Actif,
                    &f.PlaquesActif})
        EXPECT_EQ(d->load(), 1);

    // Recording and motion in the same quarter: motion's rate wins.
    g[GrilleEnregistrement].Fixe(Lundi, 42, 12);
    g[GrilleMouvement].Fixe(Lundi, 42, 1);
    Tick(A(10, 30, 0));
    EXPECT_EQ(f.EnregPlanifie.load(), 1);
    EXPECT_EQ(f.ImagesParSeconde.load(), 25);
    // Recording off keeps the last rate.
    g[GrilleMouvement].Fixe(Lundi, 43, 0);
    Tick(A(10, 45, 0));
    EXPECT_EQ(f.EnregPlanifie.load(), 0);
    EXPECT_EQ(f.ImagesParSeconde.load(), 25);
}

TEST_F(Plannings, AHolidayReadsTheSundayGrid) {
    TH_RecupVideo& f = Flux(1);
    // Just the Sunday grid is filled, so the Monday can record at this hour only by being treated
    // as a Sunday.
    PlanningsFlux[0][GrilleEnregistrement].Fixe(Dimanche, 40, 6);
    Tick(A(10, 0));
    EXPECT_EQ(f.EnregPlanifie.load(), 0);
    JourFerie& ferie = inst.fiches.Ajoute<JourFerie>();
    // The day is stored from 0 but the month from 1, so 13 and 12 stand for 14 December.
    ferie.ValeurJour(13); // the 14th
    ferie.Mois(12);
    inst.EcritFiches();
    // One second later is enough: the holiday is picked up by the next pass, without a restart.
    Tick(A(10, 0, 1));
    EXPECT_EQ(f.EnregPlanifie.load(), 1);
    EXPECT_EQ(f.ImagesParSeconde.load(), 6);
}

// Role 2 ignores the recording grid but follows the motion grid. Role 3 follows neither as long as
// EnregistreFluxH264 is 0, so even its rate is left alone.
TEST_F(Plannings, ViewingAndUnrecordedExtraStreamsKeepWhatTheyHave) {
    TH_RecupVideo& visu = Flux(2);
    TH_RecupVideo& extra = Flux(3);
    for (int s : {0, 1}) {
        PlanningsFlux[s][GrilleEnregistrement].Fixe(Lundi, 40, 12);
        PlanningsFlux[s][GrilleMouvement].Fixe(Lundi, 40, 1);
    }
    visu.ImagesParSeconde = 4;
    // Set to 0 so that the rate copied by the pass can be told from the 4 the stream had before.
    visu.FrequenceMouvement = 0;
    extra.ImagesParSeconde = 4;
    extra.EnregistreFluxH264 = 0;
    Tick(A(10, 0));
    EXPECT_EQ(visu.EnregPlanifie.load(), 0);
    EXPECT_EQ(visu.MouvementActif.load(), 1);
    EXPECT_EQ(visu.ImagesParSeconde.load(), 0) << "its motion rate, 0 for a viewing stream";
    EXPECT_EQ(extra.EnregPlanifie.load(), 0);
    EXPECT_EQ(extra.MouvementActif.load(), 0);
    EXPECT_EQ(extra.ImagesParSeconde.load(), 4);
    // Recorded, the extra stream follows its grids.
    extra.EnregistreFluxH264 = 1;
    Tick(A(10, 0, 1));
    EXPECT_EQ(extra.EnregPlanifie.load(), 1);
    EXPECT_EQ(extra.MouvementActif.load(), 1);
}

namespace {

// Presets asked by the planning, with the second of the tour they came at.
std::vector<std::pair<int, int>> Presets(TH_RecupVideo& f, int secondes, const std::function<void(int)>& tick) {
    std::vector<std::pair<int, int>> vus;
    for (int s = 0; s < secondes; ++s) {
        tick(s);
        // The exchange takes the request away as the capture thread would have to, so one request
        // is counted once and a repeated one is seen as new.
        if (f.DemandeAllerPreset.exchange(0)) {
            EXPECT_EQ(f.PtzParPlanning.load(), 1);
            EXPECT_EQ(f.DureePreset.load(), 0);
            vus.emplace_back(s, f.NumeroPreset.load());
        }
    }
    return vus;
}

} // namespace

TEST_F(Plannings, APlannedPresetIsAskedOnceWhenItsQuarterBegins) {
    TH_RecupVideo& f = Flux(1);
    f.TypePtz = 1;
    // The grid stores the preset plus one, since 0 means nothing planned: 5 asks for preset 4.
    EtatRondePtz[0].PlanningPtz.Fixe(Lundi, 40, 5);
    // After second 59 the clock goes back to 10:00:00, but the quarter and its value are the same,
    // so the 90 passes still make a single request.
    auto vus = Presets(f, 90, [&](int s) { Tick(A(10, 0, 0 + s % 60)); });
    EXPECT_EQ(vus, (std::vector<std::pair<int, int>>{{0, 4}}));

    // Without a PTZ family nothing is ever driven.
    TH_RecupVideo& sans = Flux(1);
    EtatRondePtz[1].PlanningPtz.Fixe(Lundi, 40, 5);
    Tick(A(10, 1));
    EXPECT_EQ(sans.DemandeAllerPreset.load(), 0);
}

// A tour visits the presets that have a duration and stays on each for that many seconds.
TEST_F(Plannings, ATourStepsThroughThePresetsWithADuration) {
    TH_RecupVideo& f = Flux(1);
    f.TypePtz = 1;
    HistoriserRondes = 1;
    RondePtz& r = EtatRondePtz[0];
    // The first index is the tour and the second the preset: tour 2 stays 10 s on preset 0 and 20
    // s on preset 2. Presets left at 0 are skipped.
    r.DureesRonde[2][0] = 10;
    r.DureesRonde[2][2] = 20;
    // Tours follow the single presets in the grid's values: 17 is tour 0, so 19 is tour 2.
    r.PlanningPtz.Fixe(Lundi, 40, 19); // tour 2
    const int64_t debut = plat::FromLocal(A(10, 0));
    auto vus = Presets(f, 65, [&](int s) { Tick(plat::ToLocal(debut + s)); });
    // The tour opens on preset 2 at second 0, holds it 20 s, goes to preset 0 at 20 for 10 s, is
    // back on 2 at 30, and so on with a period of 30 s.
    EXPECT_EQ(vus, (std::vector<std::pair<int, int>>{{0, 2}, {20, 0}, {30, 2}, {50, 0}, {60, 2}}));
    const auto e = testsupport::Enregistrements(inst.Donnees());
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e[0][1], "Ronde automatique");
    EXPECT_EQ(e[0][4], "C");
    EXPECT_EQ(e[0][5], "Quai");
    EXPECT_EQ(e[0][6], "preset 2");

    // Planning value 0 stops the tour.
    r.PlanningPtz.Fixe(Lundi, 40, 0);
    // The time goes on from second 65 and stays in the same quarter, so the silence comes from the
    // new value and not from a change of slot.
    vus = Presets(f, 40, [&](int s) { Tick(plat::ToLocal(debut + 65 + s)); });
    EXPECT_TRUE(vus.empty());
}

// Three causes hold back the same tour in turn: a manual command, a click and a station's request.
// The times are spaced so that one has run out before the next is tried.
TEST_F(Plannings, ManualCommandsAndClicksSuspendThePlanning) {
    TH_RecupVideo& f = Flux(1);
    f.TypePtz = 1;
    RondePtz& r = EtatRondePtz[0];
    r.DureesRonde[0][1] = 5;
    r.PlanningPtz.Fixe(Lundi, 40, 17);
    const int64_t debut = plat::FromLocal(A(10, 0));
    f.PtzManuel = 1;
    f.HeurePtzManuel = static_cast<int32_t>(debut);
    auto vus = Presets(f, 62, [&](int s) { Tick(plat::ToLocal(debut + s)); });
    ASSERT_FALSE(vus.empty());
    // The delay has to be exceeded: at second 60 the tour still waits, and at 61 it starts again.
    // The pass clears PtzManuel itself.
    EXPECT_EQ(vus.front().first, 61) << "resumed at the first tick after 60 s";
    EXPECT_EQ(f.PtzManuel.load(), 0);

    f.HeureDernierClicPtz = static_cast<int32_t>(debut + 100);
    vus = Presets(f, 40, [&](int s) { Tick(plat::ToLocal(debut + 100 + s)); });
    ASSERT_FALSE(vus.empty());
    // Here the limit is included, unlike the manual case: the tick exactly 30 s after the click
    // already drives the camera.
    EXPECT_EQ(vus.front().first, 30) << "resumed at the first tick 30 s after the click";

    // Tours suspended by a station.
    f.RondesSuspendues = 1;
    // Second 200 is well past the click's 30 s, so RondesSuspendues alone keeps the tour still.
    vus = Presets(f, 20, [&](int s) { Tick(plat::ToLocal(debut + 200 + s)); });
    EXPECT_TRUE(vus.empty());
}

TEST_F(Plannings, ACameraWithAViewingStreamIsDrivenThroughThatStreamOnly) {
    TH_RecupVideo& principal = Flux(1);
    TH_RecupVideo& visu = Flux(2);
    TH_RecupVideo& extra = Flux(3);
    for (TH_RecupVideo* f : {&principal, &visu, &extra}) {
        f->TypePtz = 1;
        f->AvecFluxVisu = 1;
        // All three streams get the same plan, value 3 for preset 2, so the role alone decides
        // which of them is asked to move.
        EtatRondePtz[f->IndiceCamera].PlanningPtz.Fixe(Lundi, 40, 3);
    }
    Tick(A(10, 0));
    EXPECT_EQ(principal.DemandeAllerPreset.load(), 0);
    EXPECT_EQ(visu.DemandeAllerPreset.load(), 1);
    EXPECT_EQ(visu.NumeroPreset.load(), 2);
    EXPECT_EQ(extra.DemandeAllerPreset.load(), 0);
}

TEST(PlanningsServeur, AnEndedClientListenerIsMadeAgain) {
    testsupport::InstallationTest inst;
    // Plays the part of a listener that has ended. The pass has to take the flag back to 0 and
    // start another listener, without any stream in the table.
    RelanceServeurClients = 1;
    TraitePlannings();
    EXPECT_EQ(RelanceServeurClients.load(), 0);
    // The new listener runs until the stop, then frees itself and says so.
    ArretDemande = 1;
    plat::WakeAllThreads(); // as every stop of the recorder does
    // The flag comes back to 1 by the listener's own doing, which proves that the pass had really
    // started one.
    EXPECT_TRUE(testsupport::WaitUntil([] { return RelanceServeurClients.load() == 1; }, 10000));
    ArretDemande = 0;
    RelanceServeurClients = 0;
}
