#include "U_TH_EncodageMP4.h"

#include "U_EtatEnregistreur.h"
#include "U_TH_RecupVideo.h"
#include "platform/Clock.h"

namespace {
std::unique_ptr<uint8_t[]> Tampon(int32_t taille) {
    return std::make_unique_for_overwrite<uint8_t[]>(taille > 0 ? static_cast<size_t>(taille) : 1);
}
} // namespace

TH_EncodageMP4::TH_EncodageMP4(bool CreeSuspendu, const PlanningHebdo* Planning, int32_t Qualite, int32_t Indice,
                               int32_t Numero)
    : plat::Thread(CreeSuspendu), IndiceCamera(Indice), CanalEncodeur(Numero + 31), QualiteMp4(Qualite) {
    if (Planning) PlanningEncodage = *Planning;
    const TH_RecupVideo* flux = (Indice >= 0 && Indice < NbMaxFlux) ? TableCameras[Indice] : nullptr;
    if (flux) {
        TailleTamponJpeg = 2 * flux->TailleImageBmp;
        TailleTamponBmp = flux->TailleImageBmp;
        TailleTamponMp4 = flux->TailleBufferFlux;
        TamponJpeg = Tampon(TailleTamponJpeg);
        TamponBmp = Tampon(TailleTamponBmp);
        TamponMp4 = Tampon(TailleTamponMp4);
    }
}

TH_EncodageMP4::~TH_EncodageMP4() {
    Terminate();
    WaitFor(5000);
}

void TH_EncodageMP4::Execute() {
    // The re-encoding comes with the recording store; until then the thread
    // only waits for its stop.
    AttendFinOuArret(*this);
}
