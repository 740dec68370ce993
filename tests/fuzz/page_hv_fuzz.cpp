// Requests to the detection program's settings page: the first byte cuts the
// rest into spans. The reading gives the same outcome whatever the spans, a
// whole request keeps within the bounds, its form fields and cookies read
// without fault, and every text put into an answer is ASCII and quoted.
#include "ParTranches.h"
#include "U_PageHv.h"
#include "ParTranches.h"
#include "U_RequeteHv.h"
#include "Verifie.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

using fuzz::Verifie;

struct Lecture {
    LectureRequeteHv::Etat Etat;
    int Code;
    RequeteHv Requete;
};

Lecture Lit(const uint8_t* d, size_t n, size_t pas) {
    LectureRequeteHv l;
    const auto e = fuzz::DonneParTranches(l, d, n, pas);
    return {e, l.CodeErreur(), e == LectureRequeteHv::Etat::Complete ? l.Requete() : RequeteHv{}};
}

void VerifieJson(const std::string& texte) {
    const std::string j = TexteJson(texte);
    Verifie(j.size() >= 2 && j.front() == '"' && j.back() == '"');
    for (size_t i = 1; i + 1 < j.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(j[i]);
        Verifie(c >= 0x20 && c < 0x7F && c != '"' && c != '<' && c != '>' && c != '&');
    }
}

void VerifieChamps(const std::string& texte) {
    ChampsHv champs;
    if (!LitChampsHv(texte, champs)) return;
    Verifie(champs.size() <= NombreMaxChampsHv);
    for (const auto& [nom, valeur] : champs) {
        Verifie(ChampHv(champs, nom) != nullptr);
        VerifieJson(valeur);
        const std::string t = TexteChamp(valeur, 20);
        Verifie(t.size() <= 20);
        for (unsigned char c : t) Verifie(c >= 0x20 && c != 0x7F);
        Verifie(MotDePasseEgal(valeur, nom) == MotDePasseEgal(nom, valeur));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t pas = 1 + data[0] % 64;
    const Lecture petits = Lit(data + 1, size - 1, pas);
    const Lecture entier = Lit(data + 1, size - 1, size);
    Verifie(petits.Etat == entier.Etat && petits.Code == entier.Code);
    if (entier.Etat == LectureRequeteHv::Etat::Erreur)
        Verifie(entier.Code == 400 || entier.Code == 411 || entier.Code == 413 || entier.Code == 431);
    if (entier.Etat != LectureRequeteHv::Etat::Complete) return 0;
    const RequeteHv& r = entier.Requete;
    Verifie(r.Corps == petits.Requete.Corps && r.Chemin == petits.Requete.Chemin && r.Hote == petits.Requete.Hote);
    Verifie(r.Corps.size() <= TailleMaxCorpsHv);
    Verifie(!r.Chemin.empty() && r.Chemin[0] == '/');
    VerifieChamps(r.Corps);
    VerifieChamps(r.Parametres);
    const std::string_view cookie = CookieHv(r.Cookies, "Humveil9192");
    Verifie(cookie.empty() || r.Cookies.find(cookie) != std::string::npos);
    return 0;
}
