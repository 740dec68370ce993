#include "U_Plannings.h"

#include "platform/Clock.h"
#include "platform/Mutex.h"


namespace {

bool LitFerieLe(const plat::LocalTime& t) {
    if (ReglagesCharges.FermetureActive()) {
        const double maintenant = DateEnJours(t);
        if (maintenant >= ReglagesCharges.DebutFermeture() && maintenant <= ReglagesCharges.FinFermeture())
            return true;
    }
    LecteurFiches lecteur(CheminDonnees(JourFerie::NomFichier), JourFerie::Taille);
    JourFerie f;
    while (lecteur.Suivante(f.octets))
        if (static_cast<int64_t>(f.ValeurJour()) + 1 == t.day && f.Mois() == t.month) return true;
    return false;
}

// Every stream's schedules ask several times a second: the answer of the
// file is kept for a second for the same day (a holiday file written
// meanwhile counts within that second). Under a test clock the file is read
// at every call, so that a test's time alone decides.
constexpr int64_t DureeCacheFerieMs = 1000;
struct CacheFerie {
    plat::Mutex m;
    int64_t luA GUARDED_BY(m) = -1; // monotonic ms of the read
    int annee GUARDED_BY(m) = 0;
    int mois GUARDED_BY(m) = 0;
    int jour GUARDED_BY(m) = 0;
    bool ferie GUARDED_BY(m) = false;
};
CacheFerie cacheFerie;

bool FerieLe(const plat::LocalTime& t) {
    if (!plat::SystemClockInForce()) return LitFerieLe(t);
    const int64_t maintenant = plat::NowMs();
    {
        plat::MutexLock g(cacheFerie.m);
        if (cacheFerie.luA >= 0 && maintenant - cacheFerie.luA < DureeCacheFerieMs && cacheFerie.annee == t.year &&
            cacheFerie.mois == t.month && cacheFerie.jour == t.day)
            return cacheFerie.ferie;
    }
    // Read outside the cache's lock.
    const bool ferie = LitFerieLe(t);
    plat::MutexLock g(cacheFerie.m);
    cacheFerie.luA = maintenant;
    cacheFerie.annee = t.year;
    cacheFerie.mois = t.month;
    cacheFerie.jour = t.day;
    cacheFerie.ferie = ferie;
    return ferie;
}

} // namespace

// The clock is read once, so the day and the time of day always belong to
// the same instant.
MomentPlanning MomentCourant() {
    const plat::LocalTime t = plat::GetClock().Now();
    return {FerieLe(t) ? 6 : (t.weekday == 0 ? 6 : t.weekday - 1), t.hour * 4 + t.minute / 15};
}

namespace {

// The byte of the grid for this moment.
uint8_t OctetCourant(const PlanningHebdo& p) {
    const MomentPlanning m = MomentCourant();
    return p.Valeur(m.Jour, m.Plage); // outside 0..6 or 0..95 reads as off
}

} // namespace

bool PlageActive(const PlanningHebdo& Planning, const MomentPlanning& Moment, int32_t* Valeur) {
    const uint8_t v = Planning.Valeur(Moment.Jour, Moment.Plage);
    if (v == 0) return false;
    if (Valeur) *Valeur = v;
    return true;
}

bool EstJourFerie() { return FerieLe(plat::GetClock().Now()); }

bool PlageActive(const PlanningHebdo& Planning, int32_t* Valeur) {
    const uint8_t v = OctetCourant(Planning);
    if (v == 0) return false;
    if (Valeur) *Valeur = v;
    return true;
}

uint8_t ValeurPlage(const PlanningHebdo& Planning) { return OctetCourant(Planning); }

bool PlanningNonVide(const PlanningHebdo& Planning) {
    for (uint8_t b : Planning.Plages)
        if (b != 0) return true;
    return false;
}

bool HoraireAutorise(const FicheUtilisateur& Utilisateur) {
    if (Utilisateur.HoraireRestreint() == 0) return true;
    return OctetCourant(Utilisateur.PlanningUtilisateur()) != 0;
}
