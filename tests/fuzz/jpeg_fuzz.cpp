// Camera bytes, cut into blocks by the input's first bytes, through the frame
// store's JPEG paths: a turned camera, an ordinary camera serving a reduced
// snapshot, and a stream in the sibling viewer's mode. Whatever the bytes,
// nothing is read or written outside its bounds, and what reaches the
// distributor from the turned and the sibling-viewer paths is whole pictures
// only (a start marker first, an end marker last).
#include "FluxIsole.h"
#include "Verifie.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using fuzz::Verifie;

constexpr const char* Modele = "#MJPEG:CGI\n#CGI_MJPEG:/m\n";

struct Flux {
    std::unique_ptr<TH_RecupVideo> tourne, photo, alterne;
    std::string chemin;
    Flux() {
        tourne = FluxIsole(Modele, 1, "Tourne", 1);
        photo = FluxIsole(Modele, 1, "Photo");
        chemin = std::string(DossierDonnees) + "/photo.jpg";
        ModeMatchLens = 1;
        alterne = FluxIsole(Modele, 1, "Alterne");
        ModeMatchLens = 0;
        alterne->IntervalleImages = 0; // every call may store
    }
};

Flux& Les() {
    static Flux f;
    return f;
}

// Takes what the distributor would; with entieres, checks that it is whole
// pictures.
void Vide(TH_RecupVideo& s, bool entieres) {
    PriseVerrouCamera verrou(s.IndiceCamera);
    if (entieres && s.LgRecu > 0) {
        Verifie(s.LgRecu >= 4);
        Verifie(s.BufferRecu[0] == 0xFF && s.BufferRecu[1] == 0xD8);
        Verifie(s.BufferRecu[s.LgRecu - 2] == 0xFF && s.BufferRecu[s.LgRecu - 1] == 0xD9);
    }
    s.LgRecu = 0;
}

template <class F>
void ParBlocs(const uint8_t* d, size_t n, const uint8_t* pas, size_t nbPas, F&& f) {
    for (size_t pos = 0, k = 0; pos < n; ++k) {
        size_t t = nbPas ? 1 + pas[k % nbPas] * 37 % 4096 : n;
        if (t > n - pos) t = n - pos;
        f(d + pos, static_cast<int32_t>(t));
        pos += t;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    Flux& f = Les();
    const uint8_t reglage = data[0];
    const size_t nbPas = reglage & 7;
    if (size < 1 + nbPas) return 0;
    const uint8_t* pas = data + 1;
    const uint8_t* d = data + 1 + nbPas;
    const size_t n = size - 1 - nbPas;

    // Each stream starts from nothing held.
    f.tourne->LgRotation = 0;
    f.alterne->LgTamponAlterne = 0;
    f.alterne->LgImageAlternee = 0;
    TourMatchLens = 0;

    ParBlocs(d, n, pas, nbPas, [&](const uint8_t* b, int32_t t) {
        f.tourne->StockeFlux(b, t);
        Vide(*f.tourne, true);
    });

    f.photo->EchellePhoto = 1 << ((reglage >> 3) & 3); // 1, 2, 4 or 8
    f.photo->DemandeImageJpeg(f.chemin.c_str());
    f.photo->DernierOctetBloc = -1;
    ParBlocs(d, n, pas, nbPas, [&](const uint8_t* b, int32_t t) {
        f.photo->StockeFlux(b, t);
        Vide(*f.photo, false);
    });
    plat::DeleteNoFollow(f.chemin);

    ModeMatchLens = 1;
    ParBlocs(d, n, pas, nbPas, [&](const uint8_t* b, int32_t t) {
        f.alterne->StockeFlux(b, t);
        Vide(*f.alterne, true);
        TourMatchLens = 0; // the stream stands for stream 0 every time
    });
    ModeMatchLens = 0;
    return 0;
}
