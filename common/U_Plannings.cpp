#include "U_Plannings.h"

namespace {

bool FerieLe(const plat::LocalTime& t) {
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

// The byte of the grid for this moment. The clock is read once, so the day
// and the time of day always belong to the same instant.
uint8_t OctetCourant(const PlanningHebdo& p) {
    const plat::LocalTime t = plat::GetClock().Now();
    const int jour = FerieLe(t) ? 6 : (t.weekday == 0 ? 6 : t.weekday - 1);
    const int plage = t.hour * 4 + t.minute / 15;
    return p.Valeur(jour, plage); // outside 0..6 or 0..95 reads as off
}

} // namespace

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
