// Dispatch row 3: the maker's own MJPEG cameras, read through the maker's
// CGI reader library, one of its 16 connection slots per stream.
#include "DAVEZU.h"
#include "U_EtatEnregistreur.h"
#include "U_PlacesCgi.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "platform/Clock.h"

#include <atomic>

namespace {

// Taken under the general lock (test-and-set in one hold). A slot is freed
// even when the lock cannot be had: a slot lost would never come back.
std::atomic<uint8_t> PlacesCgi[NbPlacesCgi];

constexpr int32_t DefautPlaceCgi = 3, DefautConnexionCgi = 4, DefautExceptionCgi = 5, DefautSilenceCgi = 6;
// The wait of a read turn with nothing there: the library wakes it as soon
// as bytes arrive; the bound keeps the turn's other checks going.
constexpr int32_t AttenteTourMs = 100;

int32_t Maintenant() { return static_cast<int32_t>(plat::GetClock().EpochSeconds()); }

} // namespace

int32_t PrendPlaceCgi() {
    PriseVerrou verrou(VerrouilleGeneral, DeverrouilleGeneral);
    if (!verrou.Tenu()) return -1;
    for (int32_t i = 0; i < NbPlacesCgi; ++i)
        if (PlacesCgi[i].load() == 0) {
            PlacesCgi[i] = 1;
            return i;
        }
    return -1;
}

void LiberePlaceCgi(int32_t Place) {
    if (Place < 0 || Place >= NbPlacesCgi) return;
    PriseVerrou verrou(VerrouilleGeneral, DeverrouilleGeneral);
    PlacesCgi[Place] = 0;
}

TH_RecupVideo::FinLecture TH_RecupVideo::LectureCgiConstructeur() {
    PlaceCgi = PrendPlaceCgi();
    if (PlaceCgi < 0) {
        CodeDefaut = DefautPlaceCgi;
        CameraEnDefaut = 1;
        SignaleEtat(0);
        Pause(500);
        return FinLecture::Defaut;
    }
    int32_t r = -1;
    int32_t code = DefautConnexionCgi;
    try {
        r = DAVEZU_Connect(PlaceCgi, AdresseIP, PortHttp, Utilisateur, MotDePasse, CgiMjpeg);
    } catch (...) {
        code = DefautExceptionCgi;
        r = -1;
    }
    if (r < 0) {
        CodeDefaut = code;
        CameraEnDefaut = 1;
        LiberePlaceCgi(PlaceCgi);
        PlaceCgi = -1;
        SignaleEtat(0);
        Pause(500);
        return FinLecture::Defaut;
    }

    FinLecture fin = FinLecture::Normale;
    HeureDerniereDonnee = Maintenant();
    for (int32_t tour = 1; !Terminated(); ++tour) {
        if (FinDemandee(tour) || FluxInutile()) break;
        SignaleEtat(0);
        TraiteCommandePTZ();
        try {
            // Blocked until the camera sends, not polling.
            DAVEZU_Attend(PlaceCgi, AttenteTourMs);
            LgReception = DAVEZU_Read(PlaceCgi, BufferReception, TailleBufferReception);
        } catch (...) {
            Pause(500);
            break;
        }
        if (LgReception >= 1) {
            RecoitBloc(BufferReception, LgReception);
        } else if (SilenceDepasse()) {
            {
                PriseVerrouCamera verrou(IndiceCamera);
                if (verrou.Tenu()) {
                    LgRecu = 0;
                    NbImagesRecu = 0;
                }
            }
            CodeDefaut = DefautSilenceCgi;
            CameraEnDefaut = 1;
            SignaleEtat(0);
            fin = FinLecture::Defaut;
            break;
        }
    }
    try {
        DAVEZU_Disconnect(PlaceCgi);
    } catch (...) {
        // The slot is freed whatever the library says.
    }
    LiberePlaceCgi(PlaceCgi);
    PlaceCgi = -1;
    return fin;
}
