// Weekly grids read for the current moment, holidays and the closure period,
// and users' access schedules, under the fake clock.
#include "ConstructeurFiches.h"
#include "FakeClock.h"
#include "common/U_Plannings.h"
#include "platform/Clock.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

namespace {

plat::LocalTime Le(int an, int mois, int jour, int h, int mn, int s = 0, int ms = 0) {
    return plat::LocalTime{an, mois, jour, h, mn, s, ms, 0};
}

// Every slot holds its own non-zero value, so a read tells where it landed.
PlanningHebdo GrilleNumerotee() {
    PlanningHebdo p;
    for (int j = 0; j < 7; ++j)
        for (int s = 0; s < 96; ++s) p.Fixe(j, s, static_cast<uint8_t>((j * 96 + s) % 251 + 1));
    return p;
}
uint8_t Numero(int jour, int plage) { return static_cast<uint8_t>((jour * 96 + plage) % 251 + 1); }

class Plannings : public ::testing::Test {
protected:
    void TearDown() override { ReglagesCharges = ReglagesEnregistreur{}; }
    void Ferie(int valeurJour, int mois) {
        auto& f = inst.fiches.Ajoute<JourFerie>();
        f.ValeurJour(valeurJour);
        f.Mois(mois);
    }

    testsupport::InstallationTest inst{false};
    testsupport::FakeClock horloge{Le(2019, 8, 5, 12, 0)};
    const PlanningHebdo grille = GrilleNumerotee();
};

} // namespace

// 5 to 11 August 2019 run from Monday to Sunday.
TEST_F(Plannings, BordsDuJourEtDeLaSemaine) {
    struct Cas {
        plat::LocalTime t;
        int jour, plage;
    } const cas[] = {
        {Le(2019, 8, 11, 23, 50), 6, 95},       {Le(2019, 8, 12, 0, 0), 0, 0},
        {Le(2019, 8, 11, 23, 59, 59, 999), 6, 95}, {Le(2019, 8, 10, 23, 59, 59), 5, 95},
        {Le(2019, 8, 5, 0, 14, 59, 999), 0, 0}, {Le(2019, 8, 5, 0, 15), 0, 1},
        {Le(2019, 8, 7, 12, 44), 2, 50},        {Le(2019, 8, 9, 23, 45), 4, 95},
        {Le(2019, 8, 11, 0, 0), 6, 0},          {Le(2019, 8, 10, 0, 0), 5, 0},
    };
    for (const Cas& c : cas) {
        horloge.SetLocal(c.t);
        SCOPED_TRACE(testing::Message() << c.t.day << " " << c.t.hour << ":" << c.t.minute);
        EXPECT_EQ(ValeurPlage(grille), Numero(c.jour, c.plage));
        int32_t v = -1;
        EXPECT_TRUE(PlageActive(grille, &v));
        EXPECT_EQ(v, Numero(c.jour, c.plage));
    }
}

TEST_F(Plannings, ValeurEtPointeur) {
    PlanningHebdo p;
    p.Fixe(0, 48, 255);
    horloge.SetLocal(Le(2019, 8, 5, 12, 0));
    EXPECT_TRUE(PlageActive(p));
    EXPECT_EQ(ValeurPlage(p), 255);
    int32_t v = 0;
    EXPECT_TRUE(PlageActive(p, &v));
    EXPECT_EQ(v, 255);
    horloge.SetLocal(Le(2019, 8, 5, 12, 15));
    v = 1234;
    EXPECT_FALSE(PlageActive(p, &v));
    EXPECT_EQ(v, 1234) << "an off slot stores nothing";
    EXPECT_EQ(ValeurPlage(p), 0);
}

// A holiday record with day value 0 and month 1 makes 1 January a holiday
// (read on the Sunday row whatever its weekday); 24 and 12 make 25 December.
TEST_F(Plannings, JoursFeriesCommeDimanche) {
    Ferie(0, 1);
    Ferie(24, 12);
    inst.EcritFiches();
    struct Cas {
        plat::LocalTime t;
        bool ferie;
        int jour;
    } const cas[] = {
        {Le(2020, 1, 1, 10, 0), true, 6},   // a Wednesday
        {Le(2020, 1, 2, 10, 0), false, 3},  // Thursday
        {Le(2019, 12, 31, 10, 0), false, 1},
        {Le(2019, 12, 25, 10, 0), true, 6}, // any year
        {Le(2025, 12, 25, 10, 0), true, 6},
        {Le(2019, 12, 24, 10, 0), false, 1},
    };
    for (const Cas& c : cas) {
        horloge.SetLocal(c.t);
        SCOPED_TRACE(testing::Message() << c.t.year << "-" << c.t.month << "-" << c.t.day);
        EXPECT_EQ(EstJourFerie(), c.ferie);
        EXPECT_EQ(ValeurPlage(grille), Numero(c.jour, 40));
    }
}

TEST_F(Plannings, FichierFeriesAbsentOuCourt) {
    horloge.SetLocal(Le(2020, 1, 1, 10, 0));
    EXPECT_FALSE(EstJourFerie());
    // A short last record is no record.
    JourFerie f;
    f.ValeurJour(0);
    f.Mois(1);
    inst.fiches.AjouteQueue(JourFerie::NomFichier,
                            std::string(reinterpret_cast<const char*>(f.octets), JourFerie::Taille - 1));
    inst.EcritFiches();
    EXPECT_FALSE(EstJourFerie());
}

// A closure from 10 August 00:00 to 20 August 00:00 covers 20 August only at
// the instant 00:00:00.
TEST_F(Plannings, PeriodeDeFermeture) {
    ReglagesCharges.FermetureActive(1);
    ReglagesCharges.DebutFermeture(DateEnJours(Le(2019, 8, 10, 0, 0)));
    ReglagesCharges.FinFermeture(DateEnJours(Le(2019, 8, 20, 0, 0)));
    struct Cas {
        plat::LocalTime t;
        bool ferie;
    } const cas[] = {
        {Le(2019, 8, 9, 23, 59, 59, 999), false}, {Le(2019, 8, 10, 0, 0), true},
        {Le(2019, 8, 15, 13, 30), true},          {Le(2019, 8, 20, 0, 0), true},
        {Le(2019, 8, 20, 0, 0, 0, 1), false},     {Le(2019, 8, 20, 0, 0, 1), false},
    };
    for (const Cas& c : cas) {
        horloge.SetLocal(c.t);
        SCOPED_TRACE(testing::Message() << c.t.day << " " << c.t.hour << ":" << c.t.minute << ":" << c.t.second
                                        << "." << c.t.millisecond);
        EXPECT_EQ(EstJourFerie(), c.ferie);
    }
    horloge.SetLocal(Le(2019, 8, 20, 0, 0));
    EXPECT_EQ(ValeurPlage(grille), Numero(6, 0));
    horloge.SetLocal(Le(2019, 8, 20, 0, 0, 30));
    EXPECT_EQ(ValeurPlage(grille), Numero(1, 0)) << "20 August 2019 is a Tuesday";
    ReglagesCharges.FermetureActive(0);
    horloge.SetLocal(Le(2019, 8, 15, 13, 30));
    EXPECT_FALSE(EstJourFerie());
}

TEST_F(Plannings, PlanningNonVide) {
    PlanningHebdo p;
    EXPECT_FALSE(PlanningNonVide(p));
    p.Fixe(6, 95, 1);
    EXPECT_TRUE(PlanningNonVide(p));
    PlanningHebdo q;
    q.Fixe(0, 0, 200);
    EXPECT_TRUE(PlanningNonVide(q));
}

TEST_F(Plannings, HoraireUtilisateur) {
    FicheUtilisateur u;
    horloge.SetLocal(Le(2019, 8, 11, 23, 50));
    EXPECT_TRUE(HoraireAutorise(u)) << "no restriction";
    u.HoraireRestreint(1);
    EXPECT_FALSE(HoraireAutorise(u)) << "restricted with an empty schedule";
    u.PlanningUtilisateur().Fixe(6, 95, 1);
    EXPECT_TRUE(HoraireAutorise(u));
    horloge.SetLocal(Le(2019, 8, 12, 0, 0));
    EXPECT_FALSE(HoraireAutorise(u));
    // On a holiday the Sunday row decides.
    Ferie(11, 8);
    inst.EcritFiches();
    horloge.SetLocal(Le(2019, 8, 12, 23, 59));
    EXPECT_TRUE(HoraireAutorise(u));
}

// On the real clock the schedules ask several times a second, so the holiday
// file is read at most once a second: a file changed meanwhile counts within
// that second, not at once.
TEST(PlanningsHorloge, TheHolidayFileIsReadAtMostOnceASecond) {
    testsupport::InstallationTest inst{false};
    const plat::LocalTime t = plat::GetClock().Now();
    if (t.hour == 23 && t.minute == 59 && t.second >= 57) GTEST_SKIP() << "too close to midnight";
    auto& f = inst.fiches.Ajoute<JourFerie>();
    f.ValeurJour(t.day - 1); // the recorder's rule: ValeurJour + 1 is the day
    f.Mois(t.month);
    inst.EcritFiches();
    ASSERT_TRUE(EstJourFerie());
    ASSERT_TRUE(plat::DeleteNoFollow(CheminDonnees(JourFerie::NomFichier)));
    EXPECT_TRUE(EstJourFerie()); // the answer of the file read just now
    plat::GetClock().SleepMs(1100);
    EXPECT_FALSE(EstJourFerie());
}
