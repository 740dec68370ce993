// One received request against the HTML server's reader: the request line,
// the pages' clock commands, the range, the Basic credentials, the log form
// and the path resolver over a small web folder with a link that leads out.
// Whatever comes in, a resolved path stays under the web folder, the clock
// keeps its forms and the log keeps no credential.
#include "U_RequeteWeb.h"
#include "Verifie.h"
#include "platform/Files.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using fuzz::Verifie;

struct Dossier {
    std::string racine, web, reel;
    Dossier() {
        char modele[] = "/tmp/kamstor-fuzz-web-XXXXXX";
        racine = mkdtemp(modele);
        web = racine + "/WEB";
        plat::MakeTree(web + "/Images");
        plat::MakeTree(racine + "/DONNEES");
        plat::ReplaceFileAtomically(web + "/Index.html", "page");
        plat::ReplaceFileAtomically(web + "/Images/Logo.gif", "gif");
        plat::ReplaceFileAtomically(racine + "/DONNEES/utilisateurs_v1.dat", "users");
        std::error_code e;
        std::filesystem::create_symlink(racine + "/DONNEES", web + "/donnees", e);
        reel = std::filesystem::canonical(web).string() + "/";
    }
    ~Dossier() { plat::RemoveTree(racine); }
};

Dossier& LeDossier() {
    static Dossier d;
    return d;
}

bool Sous(const std::string& chemin, const std::string& racine) {
    return chemin.size() > racine.size() && chemin.compare(0, racine.size(), racine) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
    const Dossier& dossier = LeDossier();
    const std::string_view recu(reinterpret_cast<const char*>(d), n);
    const RequeteWebLue r = AnalyseRequeteWeb(recu);
    Verifie(r.Texte.size() <= TailleRequeteWeb && r.Texte.find('\0') == std::string::npos);
    Verifie(r.Plage != GenrePlage::Bornee || r.DebutPlage <= r.FinPlage);
    Verifie(r.DebutPlage >= 0 && r.FinPlage >= 0 && r.SuffixePlage >= 0);
    if (r.Parametre) Verifie(r.Parametre->size() <= 20);

    HorlogeLecture h{"14/12/2026", "23:59"};
    if (r.Horloge == CommandeHorloge::Suivant) AvanceHorloge(h);
    if (r.Horloge == CommandeHorloge::Modif) ModifieHorloge(h, r.ChampsHorloge);
    // Without range checks the numbers may be anything, the forms stay.
    Verifie(h.Heure.size() >= 5 && h.Heure.find(':') != std::string::npos);
    Verifie(h.Date.size() >= 10 && std::count(h.Date.begin(), h.Date.end(), '/') == 2);

    std::string nom, mdp;
    if (LitIdentifiantsWeb(r.Texte, nom, mdp)) Verifie(nom.size() <= 30 && mdp.size() <= 30);
    const std::string log = RequetePourLog(r.Texte);
    for (const std::string_view cle : {"Authorization: Basic ", "authorization: Basic "})
        for (size_t p = log.find(cle); p != std::string::npos; p = log.find(cle, p + 1))
            Verifie(log.compare(p + cle.size(), 3, "***") == 0);

    if (const auto relatif = CheminWebRelatif(r.Chemin)) {
        Verifie(relatif->find("..") == std::string::npos || relatif->find("/../") == std::string::npos);
        const std::string reel = ResoutCheminWeb(dossier.web, *relatif);
        if (!reel.empty()) Verifie(Sous(reel, dossier.reel));
        const std::string instantane = CheminInstantaneWeb(dossier.web, *relatif);
        if (!instantane.empty()) {
            Verifie(Sous(instantane, dossier.reel));
            Verifie(instantane.find("DEBUTSNAP_") != std::string::npos);
        }
    }
    return 0;
}
