#pragma once
// Weekly schedules read for the current moment, and the holiday rule that
// makes a holiday (or a day of the closure period) count as a Sunday. Pure
// functions of the local time (plat::GetClock()), the loaded settings record
// (ReglagesCharges) and the holiday file; any thread may call them.
#include "U_Fiches.h"

#include <cstdint>

// True when today counts as a holiday: the moment lies in the closure period
// of the settings (both bounds included), or a record of "feries_v1.dat"
// has ValeurJour + 1 equal to today's day of the month and Mois equal to
// this month. The holiday file is read at most once a second (at every call
// under a test clock).
bool EstJourFerie();

// True when the current quarter-hour's byte of the grid is not 0; the byte
// is then stored through Valeur when given (nothing is stored otherwise).
bool PlageActive(const PlanningHebdo& Planning, int32_t* Valeur = nullptr);

// The current quarter-hour's byte (0 to 255).
uint8_t ValeurPlage(const PlanningHebdo& Planning);

// A moment of the week as the grids read it: the day (0 Monday to 6 Sunday,
// a holiday counting as a Sunday) and the quarter-hour of the day. Read
// once, it answers for many grids with one look at the clock and the
// holiday rule.
struct MomentPlanning {
    int Jour = 0;
    int Plage = 0;
};
MomentPlanning MomentCourant();
bool PlageActive(const PlanningHebdo& Planning, const MomentPlanning& Moment, int32_t* Valeur = nullptr);

// True when any byte of the grid is not 0.
bool PlanningNonVide(const PlanningHebdo& Planning);

// True when the user may log in now: always when HoraireRestreint is 0,
// otherwise when the current quarter-hour of PlanningUtilisateur is on.
bool HoraireAutorise(const FicheUtilisateur& Utilisateur);
