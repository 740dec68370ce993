/*
 * Turns a text description of recorder settings into binary records held by a ConstructeurFiches.
 * ChargeDescription walks the lines in order: a bracketed header picks a row of kTypes and a
 * record, and the field lines after it write into that record until the next header. Affecte
 * resolves the left-hand side to an offset through the type's Champ table, and Element or Grille
 * parses the value and stores it there. The first error ends the reading with a message that names
 * the line, and what was stored before it stays in the builder.
 */
#include "Description.h"

#include "common/U_Fiches.h"
#include "platform/Text.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <optional>
#include <vector>

namespace {

// What the parser needs to know about a record type, so the code below can work on raw bytes and a
// field table instead of one branch per type.
struct TypeFiche {
    const char* nom;
    const char* fichier;
    // Bytes in one record, the size asked of the builder for each new one.
    size_t taille;
    const Champ* champs;
    size_t nbChamps;
    bool unique; // one record per file
};

// Fills the row from the static members of T. The last argument is given only when a layout is
// stored under another file name than its own.
template <class T>
constexpr TypeFiche Type(const char* nom, bool unique, const char* fichier = T::NomFichier) {
    return {nom, fichier, T::Taille, T::Champs, std::size(T::Champs), unique};
}

// Header names are matched exactly against this table. FicheMesure and FicheRecoFace reuse the
// FicheAcces layout, so their fields are those of FicheAcces and only the default file differs.
const TypeFiche kTypes[] = {
    Type<ReglagesEnregistreur>("ReglagesEnregistreur", true),
    Type<FicheCamera>("FicheCamera", false),
    Type<FicheUtilisateur>("FicheUtilisateur", false),
    Type<FichePeripherique>("FichePeripherique", false),
    Type<ReglagesTransmission>("ReglagesTransmission", true),
    Type<FicheCaisse>("FicheCaisse", false),
    Type<FicheAcces>("FicheAcces", false),
    Type<FichePlaque>("FichePlaque", false),
    Type<FicheAcces>("FicheMesure", false, NomFichierMesures),
    Type<FicheAcces>("FicheRecoFace", false, NomFichierRecoFaces),
    Type<JourFerie>("JourFerie", false),
    Type<FicheAlarme>("FicheAlarme", false),
    Type<FicheDestinataire>("FicheDestinataire", false),
    Type<FicheTelecommande>("FicheTelecommande", false),
};

// Returns a narrower view of the same characters, so the text behind it must outlive the result.
// Trimming '\r' lets descriptions with CRLF line ends be read like the others.
std::string_view Nettoie(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// A value given in double quotes, without them; nullopt when not quoted.
std::optional<std::string_view> EntreGuillemets(std::string_view v) {
    // The length test keeps a lone quote from serving as both the opening and the closing one. Two
    // quotes with nothing between give an empty text, which is not the same as nullopt.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
    return std::nullopt;
}

std::optional<int64_t> Entier(std::string_view v) {
    v = Nettoie(v);
    bool negatif = false;
    // The sign is taken off by hand because from_chars accepts no '+' and would not read a
    // hexadecimal prefix after a sign. "-0x10" becomes base 16 with "10" left, so 16, then -16.
    if (!v.empty() && (v[0] == '-' || v[0] == '+')) {
        negatif = v[0] == '-';
        v.remove_prefix(1);
    }
    int base = 10;
    // A bare "0x" is too short for this test, stays decimal, and is refused below because parsing
    // stops at the 'x'.
    if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
        base = 16;
        v.remove_prefix(2);
    }
    int64_t n = 0;
    auto [fin, ec] = std::from_chars(v.data(), v.data() + v.size(), n, base);
    // The whole text must be consumed: "12 rue" gives nullopt, and Affecte relies on that to tell
    // a text from a list of numbers.
    if (v.empty() || ec != std::errc() || fin != v.data() + v.size()) return std::nullopt;
    return negatif ? -n : n;
}

// "dd/mm/yyyy [hh:mm[:ss]]" or a plain day count.
std::optional<double> Date(std::string_view v) {
    v = Nettoie(v);
    plat::LocalTime t{};
    int lus = 0;
    std::string s(v);
    // %n stores how many characters were read and is not counted in the result, hence 3 for four
    // arguments. "10/08/2019 08:30" leaves lus at 10 and "08:30" as the rest. A plain number such
    // as "43687.5" converts only one item and falls through to the day count.
    if (std::sscanf(s.c_str(), "%d/%d/%d%n", &t.day, &t.month, &t.year, &lus) == 3) {
        std::string_view reste = Nettoie(std::string_view(s).substr(static_cast<size_t>(lus)));
        t.hour = t.minute = t.second = 0;
        if (!reste.empty()) {
            std::string r(reste);
            int fin = 0;
            if (std::sscanf(r.c_str(), "%d:%d%n", &t.hour, &t.minute, &fin) != 2) return std::nullopt;
            // Seconds are looked for only when text remains after the minutes; for "08:30", fin is
            // 5, the full length, and the seconds stay 0.
            if (static_cast<size_t>(fin) < r.size() && std::sscanf(r.c_str() + fin, ":%d", &t.second) != 1)
                return std::nullopt;
        }
        // The day is checked against 31 whatever the month.
        if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 || t.second > 59)
            return std::nullopt;
        return DateEnJours(t);
    }
    double d = 0;
    auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (s.empty() || ec != std::errc() || fin != s.data() + s.size()) return std::nullopt;
    return d;
}

// Always returns at least one piece, even for an empty text, so callers may read element 0 without
// a test. Empty pieces are kept: "a,,b" gives three. The pieces are trimmed views into s.
std::vector<std::string_view> Coupe(std::string_view s, char sep) {
    std::vector<std::string_view> morceaux;
    size_t debut = 0;
    for (;;) {
        size_t i = s.find(sep, debut);
        morceaux.push_back(Nettoie(s.substr(debut, i == std::string_view::npos ? std::string_view::npos : i - debut)));
        if (i == std::string_view::npos) break;
        debut = i + 1;
    }
    return morceaux;
}

// Days count from Monday as 0 to Sunday as 6; jour is left alone when the name is unknown.
bool Jour(std::string_view nom, int& jour) {
    static const char* const kJours[] = {"lun", "mar", "mer", "jeu", "ven", "sam", "dim"};
    for (int i = 0; i < 7; ++i)
        if (nom == kJours[i]) {
            jour = i;
            return true;
        }
    return false;
}

// "hh:mm" on a quarter-hour, 00:00 to 24:00; the slot number (0 to 96).
bool Quart(std::string_view v, int& plage) {
    int h = 0, m = 0, fin = 0;
    std::string s(v);
    // Comparing fin with the length refuses trailing characters, so "08:00x" is no time.
    if (std::sscanf(s.c_str(), "%d:%d%n", &h, &m, &fin) != 2 || static_cast<size_t>(fin) != s.size()) return false;
    if (h < 0 || m < 0 || m > 59 || m % 15 != 0 || h * 60 + m > 24 * 60) return false;
    // Four slots an hour: "12:15" gives 12 * 4 + 1 = 49. "24:00" gives 96, one past the last slot,
    // which is useful only as the end of a range.
    plage = h * 4 + m / 15;
    return true;
}

bool Grille(uint8_t* p, std::string_view v, std::string& erreur) {
    // The grid is built aside and copied to p only once all items are accepted, so a bad item
    // leaves the record's grid as it was. Items apply in order, and a later one overwrites the
    // slots it shares with an earlier one.
    PlanningHebdo grille;
    for (std::string_view item : Coupe(v, ';')) {
        if (item.empty()) continue;
        if (item == "rien") continue;
        std::vector<std::string_view> mots;
        // Several blanks in a row make empty pieces, dropped here so that the word counts below
        // hold. The item itself is not empty, so mots has at least one word for back().
        for (std::string_view m : Coupe(item, ' '))
            if (!m.empty()) mots.push_back(m);
        auto valeur = Entier(mots.back());
        if (!valeur || *valeur < 1 || *valeur > 255) {
            erreur = "grid value must be 1 to 255 in \"" + std::string(item) + "\"";
            return false;
        }
        if (mots.size() == 2 && mots[0] == "tout") {
            // memset fits because the value was limited to one byte above.
            std::memset(grille.Plages, static_cast<int>(*valeur), sizeof grille.Plages);
            continue;
        }
        // The defaults j1 = 0 and j2 = 6 stand for "tous", which skips the day parsing.
        int j1 = 0, j2 = 6, p1 = 0, p2 = 0;
        bool ok = mots.size() == 3;
        if (ok && mots[0] != "tous") {
            // A single day is read into both ends. A range cannot run past Sunday: "sam-lun" has
            // j1 = 5 and j2 = 0 and is refused, so it takes two items.
            auto jours = Coupe(mots[0], '-');
            ok = (jours.size() == 1 && Jour(jours[0], j1) && Jour(jours[0], j2)) ||
                 (jours.size() == 2 && Jour(jours[0], j1) && Jour(jours[1], j2) && j1 <= j2);
        }
        if (ok) {
            auto heures = Coupe(mots[1], '-');
            ok = heures.size() == 2 && Quart(heures[0], p1) && Quart(heures[1], p2) && p1 < p2;
        }
        if (!ok) {
            erreur = "grid item \"" + std::string(item) +
                     "\": expected \"tout V\", \"rien\" or \"<days> hh:mm-hh:mm V\" (days: lun..dim, lun-ven, tous)";
            return false;
        }
        // Days include both ends, slots exclude the last. "lun-ven 08:00-18:00 1" sets slots 32 to
        // 71 on days 0 to 4, 40 a day.
        for (int j = j1; j <= j2; ++j)
            for (int s = p1; s < p2; ++s) grille.Fixe(j, s, static_cast<uint8_t>(*valeur));
    }
    std::memcpy(p, grille.Plages, sizeof grille.Plages);
    return true;
}

// Writes one element of a field (not a bloc) at p.
bool Element(uint8_t* p, const Champ& c, std::string_view v, std::string& erreur) {
    auto guillemets = EntreGuillemets(v);
    switch (c.genre) {
    case GenreChamp::Octet: {
        // One quoted character stores its code and a bare number its value: "5" in quotes stores
        // 53, without quotes 5. Longer quoted text falls to Entier, which refuses the quotes.
        if (guillemets && guillemets->size() == 1) {
            *p = static_cast<uint8_t>((*guillemets)[0]);
            return true;
        }
        auto n = Entier(v);
        if (!n || *n < 0 || *n > 255) break;
        *p = static_cast<uint8_t>(*n);
        return true;
    }
    case GenreChamp::Entier16: {
        auto n = Entier(v);
        // The range spans signed and unsigned 16-bit values, so -1 and 65535 both store FFFF.
        // Entier32 follows the same rule on 32 bits.
        if (!n || *n < -32768 || *n > 65535) break;
        EcritLe16(p, static_cast<uint16_t>(*n));
        return true;
    }
    case GenreChamp::Entier32: {
        auto n = Entier(v);
        if (!n || *n < INT32_MIN || *n > UINT32_MAX) break;
        EcritLe32(p, static_cast<uint32_t>(*n));
        return true;
    }
    case GenreChamp::Reel: {
        // A real field goes through Date, so it accepts either a date or a plain number.
        auto d = Date(v);
        if (!d) break;
        uint64_t bits;
        std::memcpy(&bits, &*d, sizeof bits);
        EcritLe64(p, bits);
        return true;
    }
    case GenreChamp::Texte: {
        const std::string texte = plat::Utf8ToCp1252(guillemets ? *guillemets : v);
        // The length is checked after conversion, since "é" takes two bytes in UTF-8 and one in
        // code page 1252. A text may fill the width exactly, which leaves no zero at its end.
        if (texte.size() > c.largeur) {
            erreur = std::string(c.nom) + ": text longer than its " + std::to_string(c.largeur) + " bytes";
            return false;
        }
        // Clearing first removes the tail of a longer text set earlier in the same field.
        std::memset(p, 0, c.largeur);
        std::memcpy(p, texte.data(), texte.size());
        return true;
    }
    case GenreChamp::Grille: return Grille(p, v, erreur);
    case GenreChamp::Bloc: break;
    }
    erreur = std::string(c.nom) + ": bad value \"" + std::string(v) + "\"";
    return false;
}

const Champ* TrouveChamp(const Champ* champs, size_t n, std::string_view nom) {
    for (size_t i = 0; i < n; ++i)
        if (nom == champs[i].nom) return &champs[i];
    return nullptr;
}

// "Nom", "Nom[i]" or "Nom[i].Sous" = valeur, into one record.
bool Affecte(uint8_t* fiche, const TypeFiche& type, std::string_view gauche, std::string_view valeur,
             std::string& erreur) {
    std::string_view nom = gauche, sous;
    std::optional<int64_t> indice;
    if (size_t crochet = gauche.find('['); crochet != std::string_view::npos) {
        size_t ferme = gauche.find(']', crochet);
        if (ferme == std::string_view::npos) {
            erreur = "missing ]";
            return false;
        }
        nom = gauche.substr(0, crochet);
        // For "DroitsCameras[0].NumeroCamera", nom becomes "DroitsCameras", indice 0 and sous
        // "NumeroCamera".
        indice = Entier(gauche.substr(crochet + 1, ferme - crochet - 1));
        std::string_view reste = gauche.substr(ferme + 1);
        if (!indice || (!reste.empty() && reste[0] != '.')) {
            erreur = "bad index in " + std::string(gauche);
            return false;
        }
        if (!reste.empty()) sous = reste.substr(1);
    }
    const Champ* c = TrouveChamp(type.champs, type.nbChamps, nom);
    if (!c) {
        erreur = std::string(type.nom) + " has no field " + std::string(nom);
        return false;
    }
    // This must come before debut is computed, as nothing later checks that the element lies
    // inside the array.
    if (indice && (*indice < 0 || *indice >= c->nombre)) {
        erreur = std::string(nom) + ": index outside 0.." + std::to_string(c->nombre - 1);
        return false;
    }
    // largeur is the size of one element, so entry i starts i widths after the field. Without an
    // index, debut is the start of the field.
    uint8_t* debut = fiche + c->offset + (indice ? static_cast<size_t>(*indice) * c->largeur : 0);

    if (c->genre == GenreChamp::Bloc) {
        const Champ* sc = indice ? TrouveChamp(c->sousChamps, c->nbSousChamps, sous) : nullptr;
        // A small record needs an index and a known field name, and that field must be a single
        // value, since the syntax has no second index.
        if (!sc || sc->nombre != 1) {
            erreur = std::string(nom) + ": expected " + std::string(nom) + "[i].<field>";
            return false;
        }
        return Element(debut + sc->offset, *sc, valeur, erreur);
    }
    if (!sous.empty()) {
        erreur = std::string(nom) + " has no fields";
        return false;
    }
    if (indice || c->nombre == 1) return Element(debut, *c, valeur, erreur);

    // A whole array: a text for a byte array, else a list of elements from 0.
    if (c->genre == GenreChamp::Octet && (EntreGuillemets(valeur) || !Entier(Coupe(valeur, ',')[0]))) {
        std::string_view texte = EntreGuillemets(valeur).value_or(valeur);
        const std::string octets = plat::Utf8ToCp1252(texte);
        if (octets.size() > c->nombre) {
            erreur = std::string(nom) + ": text longer than its " + std::to_string(c->nombre) + " bytes";
            return false;
        }
        std::memset(debut, 0, c->nombre);
        std::memcpy(debut, octets.data(), octets.size());
        return true;
    }
    if (c->genre != GenreChamp::Octet && c->genre != GenreChamp::Entier32) {
        erreur = std::string(nom) + ": give one element at a time, " + std::string(nom) + "[i] = ...";
        return false;
    }
    auto valeurs = Coupe(valeur, ',');
    if (valeurs.size() > c->nombre) {
        erreur = std::string(nom) + ": more than " + std::to_string(c->nombre) + " values";
        return false;
    }
    // A short list leaves the remaining elements unchanged, and a bad value leaves those before it
    // already written.
    for (size_t i = 0; i < valeurs.size(); ++i)
        if (!Element(debut + i * c->largeur, *c, valeurs[i], erreur)) return false;
    return true;
}

} // namespace

bool ChargeDescription(std::string_view texte, ConstructeurFiches& fiches, std::string& erreur) {
    // type and fiche carry the current section from line to line and are set together, so a
    // non-null type on a field line means fiche points to a record.
    const TypeFiche* type = nullptr;
    uint8_t* fiche = nullptr;
    int numero = 0;
    for (std::string_view ligne : Coupe(texte, '\n')) {
        // Blank lines come out of Coupe too, so they are counted and the number matches the one an
        // editor shows.
        ++numero;
        // Returns false so that a caller can set the message and leave in one statement.
        auto echec = [&](const std::string& message) {
            erreur = "line " + std::to_string(numero) + ": " + message;
            return false;
        };
        if (ligne.empty() || ligne[0] == '#') continue;
        if (ligne.front() == '[') {
            // A lone "[" fails this test, so size() - 2 below cannot go under zero.
            if (ligne.back() != ']') return echec("expected [RecordType] or [RecordType file]");
            auto mots = Coupe(ligne.substr(1, ligne.size() - 2), ' ');
            type = nullptr;
            for (const TypeFiche& t : kTypes)
                if (mots[0] == t.nom) type = &t;
            if (!type || mots.size() > 2) return echec("unknown record type " + std::string(ligne));
            const std::string fichier = mots.size() == 2 ? std::string(mots[1]) : type->fichier;
            // "[FicheAcces ]" splits into a name and an empty piece, and is refused here as an
            // empty file name.
            if (fichier.empty() || fichier.find('/') != std::string::npos) return echec("bad file name");
            try {
                // A second header of a unique type goes back to the record already in the file, so
                // its fields may be spread over several sections. Other types get a new record
                // each time.
                fiche = type->unique ? fiches.Premiere(fichier, type->taille) : nullptr;
                if (!fiche) fiche = fiches.AjouteBrut(fichier, type->taille);
            } catch (const std::exception& e) {
                return echec(e.what());
            }
            continue;
        }
        // Only the first '=' separates; any later one belongs to the value.
        size_t egal = ligne.find('=');
        if (egal == std::string_view::npos) return echec("expected Field = value");
        if (!type) return echec("a field before any [RecordType]");
        const std::string_view gauche = Nettoie(ligne.substr(0, egal));
        const std::string_view valeur = Nettoie(ligne.substr(egal + 1));
        // Handled before Affecte because the password has to be masked on its way into the record.
        // Comparing the field tables recognises the layout even when the header names another
        // file.
        if (type->champs == FicheUtilisateur::Champs && gauche == "MotDePasse") {
            auto clair = EntreGuillemets(valeur).value_or(valeur);
            FixeMotDePasseUtilisateur(*std::launder(reinterpret_cast<FicheUtilisateur*>(fiche)),
                                      plat::Utf8ToCp1252(clair));
            continue;
        }
        std::string message;
        if (!Affecte(fiche, *type, gauche, valeur, message)) return echec(message);
    }
    return true;
}
