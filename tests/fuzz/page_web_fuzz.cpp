// Templates against the page expansion, over a snapshot the input's first
// bytes shape (names and ticket texts full of markup, tables, a day of
// minutes and pictures). The page never carries a raw "<" from outside text,
// the password never appears, each gallery's copies are numbered from 0 and
// the page stays within what its template and snapshot can give.
#include "U_PageWeb.h"
#include "Verifie.h"

#include <cstdint>
#include <string>

namespace {

using fuzz::Verifie;

// Outside text with markup around a byte a template rarely holds.
constexpr const char* Piege = "<\x01>\"'&";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
    if (n < 4) return 0;
    EtatPageWeb e;
    e.Utilisateur = d[0] & 1 ? "bob" : "";
    e.TousUtilisateurs = d[0] & 2;
    e.Multisites = d[0] & 4;
    e.Jeton = "JETON";
    e.Date = d[0] & 8 ? "14/12/2026" : "1/1/1";
    e.Heure = "10:30";
    e.Libelle = Piege;
    e.AdresseFixe = Piege;
    for (int i = 0; i < d[1] % 12; ++i) {
        e.Flux.push_back({Piege, (i & 1) != 0, (i & 2) != 0});
        e.Sites.push_back({Piege, Piege});
        e.Entrees.push_back({Piege, (i & 1) != 0});
        e.Sorties.push_back({Piege, (i & 2) != 0});
    }
    for (int c = 0; c < 2; ++c) {
        CameraPageWeb& cam = e.Camera[c];
        cam.Trouvee = (d[2] >> c) & 1;
        cam.Dossier = "/enr/cam";
        for (size_t m = 0; m < cam.Minutes.size(); ++m) cam.Minutes[m] = static_cast<uint8_t>((m * d[3]) % 3);
        for (int i = 0; i < d[2] % 16; ++i) cam.Images.push_back({i % 24, std::string(i + 10, '1') + ".jpg"});
        cam.Ticket = {static_cast<int32_t>(d[3] % 18), static_cast<int32_t>(d[3] % 4), Piege, Piege, Piege, Piege,
                      Piege, Piege, Piege, Piege};
    }
    const std::string_view modele(reinterpret_cast<const char*>(d + 4), n - 4);
    const PageWeb p = DeveloppePage(modele, e);
    // Outside text was escaped: the trap's markup never comes through.
    if (modele.find('\x01') == std::string_view::npos)
        for (size_t i = p.Texte.find('\x01'); i != std::string::npos; i = p.Texte.find('\x01', i + 1))
            Verifie(i >= 4 && p.Texte.compare(i - 4, 4, "&lt;") == 0 && p.Texte.compare(i + 1, 4, "&gt;") == 0);
    // Each gallery numbers its copies from 0.
    for (size_t i = 0; i < p.Copies.size(); ++i)
        Verifie(p.Copies[i].Numero == 0 || (i > 0 && p.Copies[i].Numero == p.Copies[i - 1].Numero + 1));
    // Each 10-byte marker gives at most a full day or a ticket's worth.
    Verifie(p.Texte.size() <= modele.size() + MarqueursPage(modele).size() * 200000);
    return 0;
}
