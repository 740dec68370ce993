// Outside datagrams against the command port's request reader. Each span
// lives in a heap block of its exact size, so a read past it is seen. What
// is read must keep the reader's promises: field widths, a scale of 1, 2,
// 4 or 8, a preset in its range, and a request marked safe only when its
// name, date and times can become a path or an argument.
#include "U_Confiance.h"
#include "U_TramesCommandes.h"
#include "Verifie.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

using fuzz::Verifie;

// A safe name never steps out of its folder nor reads as an option.
void VerifieNomSur(const std::string& nom) {
    Verifie(!nom.empty() && nom.size() <= 100);
    Verifie(nom.find('/') == std::string::npos && nom.find("..") == std::string::npos && nom[0] != '-');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
    std::unique_ptr<char[]> bloc(new char[n ? n : 1]);
    if (n) std::memcpy(bloc.get(), d, n);
    const std::string_view texte = TexteCommande(bloc.get(), static_cast<int>(std::min<size_t>(n, TailleMaxCommande)));
    Verifie(texte.find('\0') == std::string_view::npos);

    const GenreCommande genre = GenreDeCommande(texte);
    if (texte.substr(0, 7) == "ALARME;") Verifie(genre == GenreCommande::Alarme);
    // A restart or a stop is the whole datagram, its zero bytes aside.
    const int longueur = static_cast<int>(std::min<size_t>(n, TailleMaxCommande));
    const GenreCommande entier = GenreDeDatagramme(bloc.get(), longueur);
    if (entier == GenreCommande::Recharge || entier == GenreCommande::Arret) {
        Verifie(entier == genre);
        for (int i = static_cast<int>(texte.size()); i < longueur; ++i) Verifie(bloc[static_cast<size_t>(i)] == 0);
    } else {
        Verifie(entier == genre || genre == GenreCommande::Recharge || genre == GenreCommande::Arret);
    }

    const CommandeDeclenche t = LitDeclenche(texte);
    if (t.Valide) Verifie(t.Valeur <= 1);

    const CommandeSnapshot s = LitSnapshot(texte);
    Verifie(s.Echelle == 1 || s.Echelle == 2 || s.Echelle == 4 || s.Echelle == 8);
    Verifie(s.Nom.size() <= 100);
    if (s.Sur) VerifieNomSur(s.Nom);

    const CommandeVideo v = LitVideo(texte);
    Verifie(v.Nom.size() <= 100 && v.Date.size() <= 20 && v.Debut.size() <= 20 && v.Fin.size() <= 20);
    if (v.Sur) {
        VerifieNomSur(v.Nom);
        Verifie(v.Date.size() == 10 && v.Debut.size() == 5 && v.Fin.size() == 5);
        for (const std::string* champ : {&v.Date, &v.Debut, &v.Fin})
            Verifie(champ->find_first_not_of("0123456789/-.:") == std::string::npos);
    }

    const CommandeAlarme a = LitAlarme(texte);
    Verifie(a.Camera.size() <= 30 && a.TexteConsigne.size() <= 100);
    if (a.Preset) Verifie(a.NumeroPreset >= 0 && a.NumeroPreset < 16 && a.DureePreset > 0);
    if (!a.Valide) Verifie(!a.Bip && !a.Consigne && !a.Preset);
    return 0;
}
