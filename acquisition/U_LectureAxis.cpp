// Dispatch rows 1 and 2: a reading through the maker's Axis reader library.
// The loop sits in the library's blocking connect call while the reading's
// own thread (Th_Recup_Axis) drains the library into the frame store;
// LectureAxisActive is their hand-shake.
#include "U_TH_RecupVideo.h"
#include "U_Th_Recup_Axis.h"
#include "U_Verrous.h"
#include "ZIVIVOV.h"
#include "platform/Clock.h"
#include "platform/Text.h"

#include <memory>
#include <random>

namespace {

constexpr int32_t DefautConnexionAxis = 2;

int32_t Connecte(const ConnexionAxis& c, int32_t indice, const char* adresse, const char* utilisateur,
                 const char* motDePasse) {
    switch (c.Sorte) {
    case ConnexionAxis::Appel::Autre:
        return ZIVIVOV_ConnectionCameraAutre(indice, adresse, utilisateur, motDePasse, c.Chemin);
    case ConnexionAxis::Appel::Profil:
        return ZIVIVOV_ConnectionCameraAvecProfile(indice, adresse, utilisateur, motDePasse, c.Canal, c.Chemin);
    case ConnexionAxis::Appel::Canal:
        break;
    }
    return ZIVIVOV_ConnectionCamera(indice, adresse, utilisateur, motDePasse, c.Canal, c.ImagesParSeconde);
}

} // namespace

TH_RecupVideo::FinLecture TH_RecupVideo::LectureAxis() {
    const bool mjpeg = Codec == 1;
    DemandePhotoJpeg = 0;
    LectureAxisActive = 1;
    if (!mjpeg) {
        std::minstd_rand aleatoire(static_cast<uint32_t>(plat::NowMs()) ^ static_cast<uint32_t>(IndiceCamera));
        Pause(static_cast<int64_t>(aleatoire() % 250));
    }
    // Owned here rather than freeing itself: it serves this object, which
    // must not go before it does.
    auto lecteur = std::make_unique<Th_Recup_Axis>(true, *this, mjpeg ? 1 : 0, mjpeg ? HauteurImage : 0,
                                                   mjpeg ? LargeurImage : 0);
    lecteur->Start();

    char adresse[48];
    if (mjpeg) plat::FormatInto(adresse, "%.30s", AdresseIP);
    else plat::FormatInto(adresse, "%.30s:%d", AdresseIP, PortRtsp);
    const ConnexionAxis choix = ChoixConnexionAxis(*this);
    int32_t r = -1;
    try {
        r = Connecte(choix, IndiceCamera, adresse, Utilisateur, MotDePasse);
    } catch (...) {
        r = -1;
    }
    // The reader takes what the library queued since its last read before
    // the hand-shake ends.
    if (r == 0) lecteur->DerniereLecture(1000);
    if (r != 0) {
        CodeDefaut = DefautConnexionAxis;
        CameraEnDefaut = 1;
        {
            PriseVerrouCamera verrou(IndiceCamera);
            if (verrou.Tenu()) {
                LgRecu = 0;
                NbImagesRecu = 0;
            }
        }
        Pause(3000);
    }
    LectureAxisActive = 0;
    lecteur->Wake();
    lecteur.reset();
    Pause(1500);
    return r == 0 ? FinLecture::Normale : FinLecture::Defaut;
}
