#include "U_SortieCamera.h"

#include "U_TH_RecupVideo.h"

void Th_SortieCamera::TraiteSortie() {
    int32_t etat = 0;
    TH_RecupVideo* flux = PrendOrdreCamera(NumeroCamera, [&](TH_RecupVideo& f) { return PrendOrdre(f, etat); }, DrapeauOrdre());
    if (flux) EnvoieOrdreIO(flux->AdresseIP, PortOrdre(*flux), RequeteIO(CheminOrdre(etat), Hote, Login, MotDePasse), 50);
}

void Th_SortieCamera::Execute() {
    if (AttendDelaiOuArret(*this, 1000)) return;
    InscriptionOrdres inscription(*this);
    // Writers wake the thread when they set an order; the turn of a second
    // only bounds the wait of an order nobody signalled.
    while (!AttendOuArret(*this, 1000)) TraiteSortie();
}
