#include "U_Principale.h"

#include "U_Configuration.h"
#include "U_Demarrage.h"

TPrincipale* Principale = nullptr;

TPrincipale::TPrincipale() : plat::Form(TitreFenetrePrincipale) {
    // The settings and the camera streams, before any listener opens.
    ChargeConfiguration();
}

TPrincipale::~TPrincipale() = default;
