// "MAGNETO;" sub-requests and the confinement of the paths they name; the
// mobile playback's dates and the names of uploaded record files. The
// first byte chooses the root the path is confined under (a real folder
// with a file, a link out and a link in, or the folder's own path spelt
// with a trailing "/"); the rest is the request. A sub-request read must
// keep every field within its width and end with its NUL; a confined path
// is always an existing entry strictly under the real root.
#include "U_Confiance.h"
#include "U_LectureMobile.h"
#include "U_RequeteMagneto.h"
#include "U_TransfertConfiguration.h"
#include "Verifie.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using fuzz::Verifie;

struct Arbre {
    std::string racine, dehors;
};

// Removed at the process's end (libFuzzer leaves through exit()).
std::string& DossierTemporaire() {
    static auto& d = *new std::string;
    return d;
}

const Arbre& Prepare() {
    static Arbre a = [] {
        namespace fs = std::filesystem;
        char modele[] = "/tmp/kamstor-magneto-fuzz-XXXXXX";
        const char* d = mkdtemp(modele);
        if (!d) std::abort();
        DossierTemporaire() = d;
        std::atexit([] {
            std::error_code e;
            std::filesystem::remove_all(DossierTemporaire(), e);
        });
        Arbre r{std::string(d) + "/video", std::string(d) + "/secret.dat"};
        fs::create_directories(r.racine + "/05-03-2019/14");
        std::ofstream(r.racine + "/05-03-2019/14/05-03-2019-14-05.mp4") << "m";
        std::ofstream(r.dehors) << "s";
        fs::create_symlink(r.dehors, r.racine + "/lien");
        fs::create_symlink(r.racine + "/05-03-2019", r.racine + "/jour");
        return r;
    }();
    return a;
}

bool Termine(const char* champ, size_t taille) { return std::memchr(champ, 0, taille) != nullptr; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
    const Arbre& a = Prepare();
    if (n == 0) return 0;
    const std::string texte(reinterpret_cast<const char*>(d + 1), n - 1);

    RequeteMagneto r;
    const bool lu = LitRequeteMagneto(texte, r);
    Verifie(r.CodeRequete >= RQ_AUCUNE && r.CodeRequete <= RQ_FACE_MINUTE);
    if (lu) Verifie(r.CodeRequete != RQ_AUCUNE);
    Verifie(Termine(r.CheminRequete, sizeof r.CheminRequete) && Termine(r.DossierRequete, sizeof r.DossierRequete) &&
            Termine(r.DateRequete, sizeof r.DateRequete) && Termine(r.NomCameraRequete, sizeof r.NomCameraRequete) &&
            Termine(r.TexteRecherche, sizeof r.TexteRecherche) && Termine(r.HeureTexte, sizeof r.HeureTexte) &&
            Termine(r.UtilisateurRequete, sizeof r.UtilisateurRequete) &&
            Termine(r.MotDePasseRequete, sizeof r.MotDePasseRequete));
    Verifie(r.OptionRequete <= 1);
    if (r.CodeRequete == RQ_PLAN) Verifie(std::strlen(r.CheminRequete) <= 40);

    char jour[11];
    if (DateDuChamp(r.DateRequete, jour)) {
        for (int i : {0, 1, 3, 4, 6, 7, 8, 9}) Verifie(jour[i] >= '0' && jour[i] <= '9');
        Verifie(jour[2] == '-' && jour[5] == '-' && jour[10] == 0);
    }
    // The mobile playback's date, read at fixed places, names a day or nothing.
    char mobile[11];
    if (DateLectureMobile(texte.c_str(), mobile)) {
        for (int i : {0, 1, 3, 4, 6, 7, 8, 9}) Verifie(mobile[i] >= '0' && mobile[i] <= '9');
        Verifie(mobile[2] == '-' && mobile[5] == '-' && mobile[10] == 0);
    } else {
        Verifie(mobile[0] == 0);
    }
    // An uploaded file's name is one of the set, never a path.
    if (TailleFicheTransfert(texte) >= 0) Verifie(NomSimple(texte) && texte.find("..") == std::string::npos);

    const std::string racine = d[0] & 1 ? a.racine + "/" : a.racine;
    const std::string reel = ConfineChemin(racine, texte);
    if (!reel.empty()) {
        Verifie(reel.compare(0, a.racine.size() + 1, a.racine + "/") == 0);
        Verifie(reel.find("/..") == std::string::npos);
        Verifie(std::filesystem::exists(reel));
        Verifie(reel != a.dehors);
    }
    if (NomSimple(texte)) Verifie(texte.find('/') == std::string::npos && texte.find('\\') == std::string::npos);
    return 0;
}
