#include "U_SortieCamera.h"

#include "U_TH_RecupVideo.h"
#include "platform/Text.h"

Th_SortieCamera::Th_SortieCamera(bool CreeSuspendu, int32_t NumeroCamera_, int32_t NiveauActif_, int32_t Point_,
                                 const char* MotDePasse_, const char* Login_, int32_t Port_, const char* Hote_)
    : plat::Thread(CreeSuspendu), NumeroCamera(NumeroCamera_), NiveauActif(NiveauActif_), Point(Point_),
      Port(Port_) {
    plat::FormatInto(MotDePasse, "%.20s", MotDePasse_ ? MotDePasse_ : "");
    plat::FormatInto(Login, "%.20s", Login_ ? Login_ : "");
    plat::FormatInto(Hote, "%.20s", Hote_ ? Hote_ : "");
}

Th_SortieCamera::~Th_SortieCamera() {
    Terminate();
    WaitFor(5000);
}

void Th_SortieCamera::TraiteSortie() {
    int32_t etat = 0;
    TH_RecupVideo* flux = PrendOrdreCamera(NumeroCamera, [&](TH_RecupVideo& f) { return PrendOrdre(f, etat); });
    if (flux) EnvoieOrdreIO(flux->AdresseIP, PortOrdre(*flux), RequeteIO(CheminOrdre(etat), Hote, Login, MotDePasse), 50);
}

void Th_SortieCamera::Execute() {
    if (AttendOuArret(*this, 1000)) return;
    InscriptionOrdres inscription(*this);
    // Writers wake the thread when they set an order; the turn of a second
    // only bounds the wait of an order nobody signalled.
    while (!AttendOuArret(*this, 1000)) TraiteSortie();
}
