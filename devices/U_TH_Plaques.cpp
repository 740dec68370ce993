#include "U_TH_Plaques.h"

#include "U_EtatEnregistreur.h"
#include "U_Logs.h"
#include "platform/Clock.h"
#include "platform/Text.h"

TH_Plaques::TH_Plaques(bool CreeSuspendu, int32_t PortMoteur, const char* AdresseMoteur)
    : plat::Thread(CreeSuspendu), Port(PortMoteur) {
    plat::FormatInto(Adresse, "%.50s", AdresseMoteur ? AdresseMoteur : "");
    Log("Construction Thread");
}

TH_Plaques::~TH_Plaques() {
    Terminate();
    WaitFor(5000);
    Log("Destruction Thread");
}

void TH_Plaques::Log(const char* texte) const {
    char nom[32];
    plat::FormatInto(nom, "Plaque_%d", Port);
    EcritLogNom(texte, nom);
}

void TH_Plaques::Execute() {
    // The engine exchanges come with the plate reading; until then the
    // thread only waits for its stop.
    AttendFinOuArret(*this);
}
