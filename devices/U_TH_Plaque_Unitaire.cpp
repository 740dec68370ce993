#include "U_TH_Plaque_Unitaire.h"

#include "U_EtatEnregistreur.h"
#include "U_Logs.h"
#include "platform/Clock.h"
#include "platform/Text.h"

namespace {
constexpr int32_t BaseCanauxPlaques = 200;
} // namespace

TH_Plaque_Unitaire::TH_Plaque_Unitaire(bool CreeSuspendu, int32_t Lecteur, int32_t Numero, int32_t Indice)
    : plat::Thread(CreeSuspendu), IndiceLecteur(Lecteur), NumeroCamera(Numero), IndiceCamera(Indice),
      CanalMouvement(BaseCanauxPlaques + Lecteur),
      BufferAccumulation(std::make_unique_for_overwrite<uint8_t[]>(TailleAccumulationPlaque)),
      BufferBmp(std::make_unique_for_overwrite<uint8_t[]>(TailleBmpPlaque)),
      HeureLiberation(plat::GetClock().EpochSeconds()), SocketEnvoi(std::make_unique<plat::UdpSocket>()) {
    Log("Début Thread"_cp);
}

TH_Plaque_Unitaire::~TH_Plaque_Unitaire() {
    Terminate();
    WaitFor(5000);
    Log("Fin Thread");
}

void TH_Plaque_Unitaire::Log(const char* texte) const {
    char nom[32];
    plat::FormatInto(nom, "Plaques_%d", IndiceCamera);
    EcritLogNom(texte, nom);
}

void TH_Plaque_Unitaire::Execute() {
    // The plate reading comes with its own work; until then the thread only
    // waits for its stop.
    AttendFinOuArret(*this);
}
