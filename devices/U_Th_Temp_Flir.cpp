#include "U_Th_Temp_Flir.h"

#include "U_EtatEnregistreur.h"
#include "U_Logs.h"
#include "platform/Clock.h"
#include "platform/Text.h"

Th_Temp_Flir::Th_Temp_Flir(bool CreeSuspendu, int32_t Seuil2_, int32_t Seuil1_, int32_t IdPeripherique_,
                           int32_t Entree_, int32_t Port_, const char* Hote_)
    : plat::Thread(CreeSuspendu), Seuil2(Seuil2_), Seuil1(Seuil1_), IdPeripherique(IdPeripherique_), Entree(Entree_),
      Port(Port_) {
    plat::FormatInto(Hote, "%.20s", Hote_ ? Hote_ : "");
    SeuilAlarme = (Entree == 1 ? Seuil1 : Seuil2) * 10;
    char ligne[80];
    plat::FormatInto(ligne, "DEBUT FLIR %d : %.20s:%d", Entree, Hote, Port);
    EcritLogNom(ligne, "Flir");
}

Th_Temp_Flir::~Th_Temp_Flir() {
    Terminate();
    WaitFor(5000);
}

void Th_Temp_Flir::Execute() {
    AttendFinOuArret(*this);
}
