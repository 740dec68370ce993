// Station requests against the remote-client dispatcher, on an in-memory
// connection over a data folder of its own: three camera shapes, a users
// file, free access off. The first byte chooses the station (this host or
// an outside one); the rest is the request, in a heap block of its exact
// size. Whatever a request opens is given back after it, so no slot or
// reservation may be left held; answers stay within what the protocol sends.
#include "FluxIsole.h"
#include "U_ConstructeurFiches.h"
#include "U_Confiance.h"
#include "U_EtatEnregistreur.h"
#include "U_Identification.h"
#include "U_Requetes.h"
#include "Verifie.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using fuzz::Verifie;

// Pauses take no time here.
class HorlogeImmobile final : public plat::Clock {
public:
    plat::LocalTime Now() override { return plat::ToLocal(1765706400); }
    int64_t EpochSeconds() override { return 1765706400; }
    int64_t MonotonicMs() override { return 0; }
    void SleepMs(int64_t) override {}
};

class StationMemoire final : public ConnexionClient {
public:
    bool Envoie(const void* Donnees, size_t Longueur) override {
        recu.append(static_cast<const char*>(Donnees), Longueur);
        return true;
    }
    std::string recu;
};

// A session whose pushes end after a few turns: nothing moves the
// pictures here.
struct SessionFuzz final : SessionClient {
    bool Patiente(int64_t) override { return ++tours < 3; }
    int tours = 0;
};

// What the one-shot answers may be besides the sign-in texts: a count, a
// yes-or-no byte, a camera list, JPEG pictures.
bool ReponseCourte(const std::string& r) {
    if (r.size() == 1 && (r[0] == 0 || r[0] == 1)) return true;
    if (r.find_first_not_of("0123456789") == std::string::npos) return true;
    if (r.back() == ';' && r.size() <= 1000) return true;
    return r.size() >= 4 && static_cast<uint8_t>(r[0]) == 0xFF && static_cast<uint8_t>(r[1]) == 0xD8 &&
           static_cast<uint8_t>(r[r.size() - 2]) == 0xFF && static_cast<uint8_t>(r.back()) == 0xD9;
}

// Kept to the end of the process: the thread registry they belong to may
// go first at exit.
auto& gFlux = *new std::vector<std::unique_ptr<TH_RecupVideo>>;

TH_RecupVideo& Flux(const char* nom, int32_t numero, int32_t role, int32_t codec, bool visu, bool h264) {
    gFlux.push_back(FluxIsole("#MJPEG:CGI\n", codec, nom));
    TH_RecupVideo& f = *gFlux.back();
    f.NumeroCamera = numero;
    f.RoleFlux = role;
    f.AvecFluxVisu = visu;
    f.AvecFluxH264 = h264;
    f.IndiceCamera = static_cast<int32_t>(gFlux.size()) - 1;
    TableCameras[f.IndiceCamera] = &f;
    NbCameras = static_cast<int32_t>(gFlux.size());
    return f;
}

bool Prepare() {
    static HorlogeImmobile horloge;
    plat::SetClock(&horloge);
    Flux("Quai", 1, 1, 1, false, false);
    Flux("Porte", 2, 1, 2, true, false);
    Flux("Porte", 2, 2, 1, true, false);
    Flux("Parc", 3, 1, 2, false, true);
    Flux("Parc", 3, 3, 2, false, true);
    // The last stream's folder is the installation from here on.
    ConstructeurFiches fiches;
    auto& u = fiches.Ajoute<FicheUtilisateur>();
    u.NomUtilisateur("bob");
    FixeMotDePasseUtilisateur(u, "pw");
    u.DroitsCameras(0).NumeroCamera(2);
    u.DroitsCameras(0).DroitVisu(1);
    fiches.Ecrit(DossierDonnees);
    ReglagesCharges.CamerasEnregistreur(0, 2);
    NbAnalyses = NbMaxAnalysesConfig; // no analyser is started here
    PortNotification = 9;             // discard
    ChargeConfiance();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
    static const bool pret = Prepare();
    (void)pret;
    if (n == 0) return 0;
    const char* adresse = d[0] & 1 ? "127.0.0.2" : "127.0.0.1";
    std::unique_ptr<uint8_t[]> requete(new uint8_t[n - 1 ? n - 1 : 1]);
    if (n > 1) std::memcpy(requete.get(), d + 1, n - 1);

    SessionFuzz s;
    StationMemoire station;
    const uint8_t r = TraiteRequete(s, station, requete.get(), static_cast<int>(n - 1), adresse);
    Verifie(r == 0 || r == 1);
    // A query of the recorded video may name no camera; every live mode holds one.
    if (r == 1 && !s.ModeRequete) Verifie(s.PositionCamera >= 1 && s.PositionCamera <= NbCameras);
    if (n - 1 > TailleMaxRequeteTexte) Verifie(r == 0 && station.recu.empty());
    // No file lies in the recording folders here: a file request finds nothing.
    Verifie(station.recu.empty() || station.recu == "  " || station.recu == "ACCEPTE" ||
            station.recu == "REFUSE: UTILISATEUR INCONNU OU CAMERA INCORRECTE" || ReponseCourte(station.recu) ||
                station.recu == "##HORSLIMITE##");

    LibereSlotClient(s);
    RendReservations(s);
    for (int i = 0; i < NbCameras; ++i)
        for (const auto& libre : TableCameras[i]->SlotClientLibre) Verifie(libre.load() == 1);
    for (int i = 0; i < NbCameras; ++i) Verifie(ReservationCamera[i] == 0);
    Verifie(NbUtilisateursConnectes == 0);
    return 0;
}
