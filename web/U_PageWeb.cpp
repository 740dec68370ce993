/*
 * Walks a template once from start to end, copying the plain text and replacing each marker by
 * what its number selects in the snapshot. Two things carry over from one marker to the next: the
 * flag that lifts the user filter, which lists and tickets raise for the rest of the page, and the
 * size reached so far, which stops the long tables. The order of markers in a template therefore
 * changes the result. Gallery pictures are only named here, and the list of copies goes back with
 * the text.
 */
#include "U_PageWeb.h"

#include "U_RequeteWeb.h"
#include "platform/Text.h"

#include <algorithm>

namespace {

constexpr std::string_view Marqueur = "<!--I";
// The 5 characters of the prefix, 2 of number and 3 more that are skipped unread, so whatever
// closes the marker must take exactly three.
constexpr size_t LgMarqueur = 10;

std::string_view Coupe(std::string_view t, size_t n) { return t.substr(0, std::min(t.size(), n)); }

// The cut comes before the escaping, so no entity is split; the result can be longer than n, as 20
// quotes give 120 characters.
std::string Echappe(std::string_view t, size_t n) { return EchappeHtml(Coupe(t, n)); }

class Developpeur {
public:
    Developpeur(std::string_view modele, const EtatPageWeb& etat)
        : modele_(modele), etat_(etat), tous_(etat.TousUtilisateurs) {
        // The page's cut-offs follow its template's size, as its buffer did.
        const size_t limite = modele.size() * 500;
        // The tests keep the unsigned subtraction from wrapping for an empty template. A template
        // of 2,000 bytes gives 1,000,000, so tables stop at 999,900 and the day's cells at
        // 999,800. The checks are made before a row or cell is added, so the last one may pass the
        // limit.
        limiteTables_ = limite > 100 ? limite - 100 : 0;
        limiteJour_ = limite > 200 ? limite - 200 : 0;
    }

    PageWeb Developpe() {
        size_t p = 0;
        for (;;) {
            // The search runs over the template, not the text produced, so a marker inside an
            // inserted name is not expanded.
            const size_t m = modele_.find(Marqueur, p);
            // A marker too close to the end to hold its number stays text.
            if (m == std::string_view::npos || m + LgMarqueur > modele_.size()) {
                page_.Texte.append(modele_.substr(p));
                break;
            }
            page_.Texte.append(modele_.substr(p, m - p));
            Place(static_cast<int32_t>(NombreWeb(modele_.substr(m + Marqueur.size(), 2))));
            p = m + LgMarqueur;
        }
        // The page is moved out, so an instance serves for one expansion.
        return std::move(page_);
    }

private:
    std::string& Texte() { return page_.Texte; }
    bool PleinTables() const { return page_.Texte.size() >= limiteTables_; }
    bool PleinJour() const { return page_.Texte.size() >= limiteJour_; }

    void Place(int32_t n) {
        std::string& t = Texte();
        switch (n) {
        case 1: t += "src=\"images/qn7.png\""; break;
        case 2:
        case 6:
        case 12: Liste(n); break;
        case 3: t += std::to_string(etat_.PortFlux); break;
        case 4: t += Echappe(etat_.AdresseFixe, 20); break;
        case 5: t += std::to_string(etat_.PortClients); break;
        case 7: t += std::to_string(etat_.PortWeb); break;
        case 8:
            // Both 8 and 9 depend on the flag at this point of the page: after a list, 8 gives the
            // all-users name and 9 inserts nothing, while before it they give the user and the
            // token.
            if (tous_ || etat_.Utilisateur.empty()) t += UtilisateursTousPage;
            else t += Echappe(etat_.Utilisateur, 50);
            break;
        case 9:
            if (!tous_) t += Echappe(etat_.Jeton, 50);
            break;
        case 13: Points(etat_.Entrees, false); break;
        case 14: Points(etat_.Sorties, true); break;
        case 36: t += Echappe(etat_.Date, 20); break;
        case 37: t += Echappe(etat_.Heure, 20); break;
        case 38: t += Echappe(etat_.Libelle, 20); break;
        case 90: Chronologie(); break;
        case 91:
        case 92:
        case 93:
        case 94: Ticket(n); break;
        case 95: Galerie(); break;
        default: break;
        }
    }

    // Options for the display streams, or for the sites when multisite is on and the list is not
    // 2. List 6 gives one 0 or 1 per entry in the same order as the names, so both loops must skip
    // the same entries for the positions to agree.
    void Liste(int32_t n) {
        // Raised even when the list turns out empty; later camera markers then use the second
        // camera of the snapshot.
        tous_ = true;
        std::string& t = Texte();
        if (n != 2 && etat_.Multisites) {
            for (const SitePageWeb& s : etat_.Sites) {
                if (n == 6) {
                    t += "<option>0</option>\r\n";
                    continue;
                }
                if (PleinTables()) break;
                t += "<option>" + Echappe(s.Valeur, 20) + ":" + Echappe(s.Nom, 40) + "</option>\r\n";
            }
            return;
        }
        for (const FluxPageWeb& f : etat_.Flux) {
            if (!f.Affichage) continue;
            if (n == 6) t += f.Ptz ? "<option>1</option>\r\n" : "<option>0</option>\r\n";
            else t += "<option>" + Echappe(f.Nom, 20) + "</option>\r\n";
        }
    }

    void Points(const std::vector<PointPageWeb>& points, bool sorties) {
        std::string& t = Texte();
        bool ligne = false;
        for (size_t i = 0; i < points.size() && !PleinTables(); ++i) {
            // Five cells to a row: seven points give a row of five and a row of two, the last one
            // closed after the loop.
            if (i % 5 == 0) {
                if (i > 0) t += "</tr>\r\n";
                t += "<tr>\r\n";
                ligne = true;
            }
            const PointPageWeb& p = points[i];
            if (sorties) {
                // The number is the output that the streaming server's toggle takes.
                t += plat::Format("<td onclick=\"GS(%d);\" onmouseover=\"this.className='cur'\" width=\"20%%\" "
                                  "bgcolor=\"%s\">",
                                  static_cast<int>(i + 1), p.Actif ? "red" : "#78A4Ed");
                t += Echappe(p.Nom, 50) + "</td>\r\n";
            } else {
                t += p.Actif ? "<td width=\"20%\" bgcolor=\"red\">" : "<td width=\"20%\" bgcolor=\"#00C64F\">";
                t += Echappe(p.Nom, 100) + "</td>\r\n";
            }
        }
        if (ligne) t += "</tr>\r\n";
    }

    // Notes which camera numbering the page used, even when that camera was not found, so the
    // caller learns of the attempt. A null result makes the marker insert nothing.
    const CameraPageWeb* Camera() {
        (tous_ ? page_.CameraTous : page_.CameraUtilisateur) = true;
        const CameraPageWeb& c = etat_.Camera[tous_ ? 1 : 0];
        return c.Trouvee ? &c : nullptr;
    }

    // The playback day as "dd-mm-yyyy", "" when the date has another length.
    std::string Jour() const {
        std::string jour(Coupe(etat_.Date, 20));
        if (jour.size() != 10) return "";
        // Replaces whatever separators stand at positions 2 and 5, so "dd/mm/yyyy" becomes usable
        // as a folder name in the gallery's paths.
        jour[2] = jour[5] = '-';
        return jour;
    }

    void Chronologie() {
        const CameraPageWeb* c = Camera();
        if (!c || Jour().empty()) return;
        std::string& t = Texte();
        for (int32_t h = 0; h < 24; ++h) {
            for (int32_t m = 0; m < 60; ++m) {
                if (PleinJour()) return;
                // The index runs from 0 to 1439 (13:05 is 785) and is not checked, so Minutes must
                // keep its 1440 entries.
                const uint8_t e = c->Minutes[static_cast<size_t>(h * 60 + m)];
                const char* couleur = e == MinuteMouvement ? "\"red\"" : e == MinuteEnregistree ? "\"blue\"" : "\"white\"";
                const char* titre = e == MinuteMouvement ? "mouvement d\xe9tect\xe9" : e == MinuteEnregistree ? "enregistrement" : "";
                // Only the first cell carries a height, which is enough to set that of the whole
                // row. The titles hold Latin-1 bytes, as the page does.
                t += plat::Format("<td width=\"1px\" %sbgcolor=%s title=\"%02dH%02d %s\" "
                                  "onClick=\"HeureCommande( '%02dH%02d');\"></td>\r\n",
                                  h == 0 && m == 0 ? "height=\"20px\" " : "", couleur, h, m, titre, h, m);
            }
        }
    }

    void Galerie() {
        const CameraPageWeb* c = Camera();
        const std::string jour = Jour();
        if (!c || jour.empty()) return;
        std::string& t = Texte();
        t += "<tr>\r\n";
        int32_t compte = 0;
        for (const auto& [h, nomEntier] : c->Images) {
            const std::string_view nom = Coupe(nomEntier, 40);
            // The minute is read at characters 14 and 15, so a name must reach past them; shorter
            // ones are skipped without using up a number.
            if (nom.size() <= 16) continue;
            // Tested before the copy is listed, so each listed copy has its cell in the page.
            if (PleinJour()) break;
            const auto m = static_cast<int32_t>(NombreWeb(nom.substr(14, 2)));
            if (compte > 0 && compte % 5 == 0) t += "</tr>\r\n<tr>\r\n";
            // The number given to the copy is the one in the cell's "<n>.jpg", so both must be
            // taken before the count moves on.
            page_.Copies.push_back({compte, c->Dossier + "/" + jour + "/" + plat::Format("%02d", h) + "/" +
                                                std::string(nom)});
            t += "<td width=\"20%\" >\r\n";
            t += plat::Format("<img class=\"cur\" src=\"%d.jpg\" width=\"100%%\"  height=\"100%%\" "
                              "onclick=\"GerePhoto(%d, %d);\"> ",
                              compte, h, m);
            t += "</td>\r\n";
            ++compte;
        }
        t += "</tr>\r\n";
    }

    void Ticket(int32_t n) {
        // Tickets are looked up among all records, whatever came before them in the page, and the
        // flag stays raised for the markers that follow.
        tous_ = true;
        const CameraPageWeb* c = Camera();
        if (!c) return;
        const TicketPageWeb& k = c->Ticket;
        if (k.Numero < 1 || k.Numero > 16) return;
        std::string& t = Texte();
        // Types 0 and 2 share the same four fields; type 1 has its own texts and nothing for 93.
        // Any other type leaves the marker empty.
        if (k.Type == 0 || k.Type == 2) {
            switch (n) {
            case 91: t += TexteVersHtml(k.Titre, 100, false); break;
            case 92: t += TexteVersHtml(k.Utilisateur, 100, false); break;
            case 93: t += TexteVersHtml(k.Libelle, 100, false); break;
            default: t += TexteVersHtml(k.Lignes, 1000, false); break;
            }
        } else if (k.Type == 1) {
            switch (n) {
            case 91: t += Echappe(k.NomCaisse, 20); break;
            case 92: t += TexteVersHtml(k.TitreOmc, 100, true); break;
            case 93: break;
            default: t += TexteVersHtml(k.LignesOmc, 800, false) + "<br>" + TexteVersHtml(k.PiedOmc, 100, false); break;
            }
        }
    }

    // A view and a reference, not copies: the template and the snapshot must outlive the instance,
    // as they do within the single call of DeveloppePage.
    std::string_view modele_;
    const EtatPageWeb& etat_;
    bool tous_;
    size_t limiteTables_ = 0, limiteJour_ = 0;
    PageWeb page_;
};

} // namespace

std::string EchappeHtml(std::string_view Texte) {
    std::string s;
    s.reserve(Texte.size());
    for (const char c : Texte) {
        switch (c) {
        case '&': s += "&amp;"; break;
        case '<': s += "&lt;"; break;
        case '>': s += "&gt;"; break;
        case '"': s += "&quot;"; break;
        case '\'': s += "&#39;"; break;
        default: s += c; break;
        }
    }
    return s;
}

std::string TexteVersHtml(std::string_view Texte, size_t Largeur, bool DeuxPoints) {
    std::string s;
    // With a width of 100 the loop stops once more than 91 characters are written; the last
    // addition starts at 91 at most and adds up to 6, giving 97, so the final cut has nothing to
    // remove.
    const size_t seuil = Largeur > 9 ? Largeur - 9 : 0;
    for (const char c : Texte) {
        // A zero byte ends the text, so a fixed-size field's padding is not shown.
        if (c == '\0' || s.size() > seuil) break;
        if (c == '\n') s += "<br>";
        else if (c == '\r') continue;
        else if (DeuxPoints && c == ':') s += 'H';
        else s += EchappeHtml(std::string_view(&c, 1));
    }
    // An entity is at most 6 characters, so the cut never splits one.
    if (s.size() > Largeur) s.resize(Largeur);
    return s;
}

std::vector<int32_t> MarqueursPage(std::string_view Modele) {
    std::vector<int32_t> n;
    // Same bound and same step as the expansion, so the numbers reported are those it will meet,
    // duplicates included and in page order.
    for (size_t m = Modele.find(Marqueur); m != std::string_view::npos && m + LgMarqueur <= Modele.size();
         m = Modele.find(Marqueur, m + LgMarqueur))
        n.push_back(static_cast<int32_t>(NombreWeb(Modele.substr(m + Marqueur.size(), 2))));
    return n;
}

PageWeb DeveloppePage(std::string_view Modele, const EtatPageWeb& Etat) {
    return Developpeur(Modele, Etat).Developpe();
}
