/*
 * Fills the web page state from the core's global tables. Names and sites are copied first, before
 * the general lock is taken; the on/off states are then filled in by index under it. The input and
 * output lists in Etat must arrive empty, because entry i is taken to be point i.
 */
#include "U_PagesWebCoeur.h"

#include "U_Demarrage.h"
#include "U_EvenementsIO.h"
#include "U_PointsIO.h"
#include "U_Verrous.h"

#include <algorithm>
#include <cstring>

namespace {

// Stops after n bytes when the field holds no terminator.
std::string Texte(const char* t, size_t n) { return std::string(t, strnlen(t, n)); }

} // namespace

void RemplitEtatPagesCoeur(EtatPageWeb& Etat) {
    Etat.AdresseFixe = Texte(AdresseLocale, sizeof AdresseLocale);
    Etat.Multisites = ModeMultisites != 0;
    for (int32_t i = 0; i < std::min<int32_t>(NbMultisites, NbMaxMultisites); ++i)
        Etat.Sites.push_back({Texte(TableMultisites[i].Valeur, sizeof TableMultisites[i].Valeur),
                              Texte(TableMultisites[i].Nom, sizeof TableMultisites[i].Nom)});
    const int32_t entrees = std::clamp<int32_t>(NomsEntrees.Nombre, 0, NbMaxPointsIO);
    const int32_t sorties = std::clamp<int32_t>(NomsSorties.Nombre, 0, NbMaxPointsIO);
    for (int32_t i = 0; i < entrees; ++i) Etat.Entrees.push_back({Texte(NomsEntrees.Noms[i], 21), false});
    for (int32_t i = 0; i < sorties; ++i) Etat.Sorties.push_back({Texte(NomsSorties.Noms[i], 21), false});
    // The states are copied in one short take; nothing else runs under it.
    PriseVerrou general(VerrouilleGeneral, DeverrouilleGeneral);
    // Without the lock the names are still delivered, with the points just added left inactive.
    if (!general.Tenu()) return;
    for (int32_t i = 0; i < entrees && i < NbMaxEtatsIO; ++i) Etat.Entrees[i].Actif = EtatsEntrees[i] != 0;
    for (int32_t i = 0; i < sorties && i < NbMaxEtatsIO; ++i) Etat.Sorties[i].Actif = EtatsSorties[i] != 0;
}
