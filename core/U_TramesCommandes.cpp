/*
 * Turns the bytes of a command datagram into a kind of command, then into the fields of that kind.
 * The text is bounded first, its kind is chosen by the words it holds, and one Lit function per
 * kind walks its fields with Champs. A field counts only when its ";" is there, the last one
 * included. Nothing is kept between calls, and the parsing works on views, so the datagram's bytes
 * must outlive it.
 */
#include "U_TramesCommandes.h"

#include "U_Confiance.h"

#include <strings.h>

#include <cstring>
#include <optional>

namespace {

// Reads fields one after another from a position of the text.
class Champs {
public:
    Champs(std::string_view Texte, size_t Debut) : texte_(Texte), pos_(Debut) {}
    // The next field cut to Largeur characters; nothing when its ";" is missing.
    std::optional<std::string_view> Suivant(size_t Largeur) {
        const size_t fin = texte_.find(';', pos_);
        if (fin == std::string_view::npos) return std::nullopt;
        const std::string_view champ = texte_.substr(pos_, fin - pos_);
        // The position passes the whole field, even when the result is cut to Largeur, so the
        // excess characters never spill into the next field.
        pos_ = fin + 1;
        return champ.substr(0, Largeur);
    }
    size_t Position() const { return pos_; }

private:
    std::string_view texte_;
    size_t pos_;
};

// As atol: blanks, a sign, digits up to the first other character; bounded
// to 32 bits instead of undefined.
int32_t Nombre(std::string_view t) {
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || (t[i] >= '\t' && t[i] <= '\r'))) ++i;
    bool negatif = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negatif = t[i++] == '-';
    int64_t v = 0;
    // Clamping at each digit keeps v * 10 + 9 far inside 64 bits however long the number is:
    // "99999999999" gives 2147483647, and with a minus sign -2147483647.
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
        if ((v = v * 10 + (t[i] - '0')) > INT32_MAX) v = INT32_MAX;
    return static_cast<int32_t>(negatif ? -v : v);
}

// Where the fields after a command word start; nothing when the word and
// its ";" are absent.
std::optional<size_t> ApresMot(std::string_view Texte, std::string_view Mot) {
    const size_t p = Texte.find(Mot);
    if (p == std::string_view::npos) return std::nullopt;
    return p + Mot.size();
}

bool Contient(std::string_view t, std::string_view mot) { return t.find(mot) != std::string_view::npos; }

// The fields after a command word and its ordinal; nothing when the word
// or the ordinal's ";" is missing.
std::optional<Champs> ApresOrdinal(std::string_view Texte, std::string_view Mot, int32_t& Ordinal) {
    const auto debut = ApresMot(Texte, Mot);
    if (!debut) return std::nullopt;
    Champs champs(Texte, *debut);
    const auto n = champs.Suivant(30);
    if (!n) return std::nullopt;
    Ordinal = Nombre(*n);
    return champs;
}

} // namespace

std::string_view TexteCommande(const char* Donnees, int Longueur) {
    if (!Donnees || Longueur <= 0) return {};
    // The view ends at the first zero byte or at Longueur, so a datagram without a terminator is
    // not read past its end.
    return {Donnees, strnlen(Donnees, static_cast<size_t>(Longueur))};
}

GenreCommande GenreDeCommande(std::string_view Texte) {
    // This prefix is tested first because an alarm's free text may hold another command's word:
    // "ALARME;3;CNS;VIDEO;" must stay an alarm.
    if (Texte.substr(0, 7) == "ALARME;") return GenreCommande::Alarme;
    if (Contient(Texte, "TRIGGER")) return GenreCommande::Declenche;
    if (Contient(Texte, "SNAPSHOT")) return GenreCommande::Snapshot;
    if (Contient(Texte, "VIDEO")) return GenreCommande::Video;
    if (Contient(Texte, "ALARME")) return GenreCommande::Alarme;
    const auto egal = [&](const char* mot) {
        return Texte.size() == std::strlen(mot) && strncasecmp(Texte.data(), mot, Texte.size()) == 0;
    };
    // These two must be the whole text, in any case of letters, so the "STOP" of "TRIGGER;3;STOP"
    // cannot stop the recorder.
    if (egal("RELOAD")) return GenreCommande::Recharge;
    if (egal("STOP")) return GenreCommande::Arret;
    return GenreCommande::Aucune;
}

GenreCommande GenreDeDatagramme(const char* Donnees, int Longueur) {
    const std::string_view texte = TexteCommande(Donnees, Longueur);
    const GenreCommande genre = GenreDeCommande(texte);
    // Only the restart and the stop need the bytes after the text checked: "STOP" followed by
    // zeros passes, "STOP", a zero and "X" gives Aucune.
    if (genre != GenreCommande::Recharge && genre != GenreCommande::Arret) return genre;
    // "RELOAD\0..." followed by anything else is not the restart: a word
    // that ends a datagram early leaves the rest unexplained.
    for (int i = static_cast<int>(texte.size()); i < Longueur; ++i)
        if (Donnees[i] != 0) return GenreCommande::Aucune;
    return genre;
}

CommandeDeclenche LitDeclenche(std::string_view Texte) {
    CommandeDeclenche c;
    if (!ApresOrdinal(Texte, "TRIGGER;", c.Ordinal)) return c;
    const std::string_view suite = Texte.substr(*ApresMot(Texte, "TRIGGER;"));
    // START is looked for first and wins when both words are present; "TRIGGER;3;STOP" gives
    // ordinal 3 and value 0.
    if (Contient(suite, "START")) c.Valeur = 1;
    else if (Contient(suite, "STOP")) c.Valeur = 0;
    else return c;
    c.Valide = true;
    return c;
}

CommandeSnapshot LitSnapshot(std::string_view Texte) {
    CommandeSnapshot c;
    auto champs = ApresOrdinal(Texte, "SNAPSHOT;", c.Ordinal);
    if (!champs) return c;
    const auto nom = champs->Suivant(100);
    if (!nom) return c;
    c.Nom = *nom;
    // The scale is optional: when it is missing or not 1, 2, 4 or 8, Echelle keeps its initial
    // value and the command is still valid.
    if (const auto echelle = champs->Suivant(20)) {
        const int32_t e = Nombre(*echelle);
        if (e == 1 || e == 2 || e == 4 || e == 8) c.Echelle = e;
    }
    c.Valide = true;
    // Valide speaks of the layout only; Sur carries the separate verdict on the name, so a caller
    // has to look at both.
    c.Sur = NomExterieurSur(c.Nom);
    return c;
}

CommandeVideo LitVideo(std::string_view Texte) {
    CommandeVideo c;
    int32_t ordinal = 0;
    auto champs = ApresOrdinal(Texte, "VIDEO;", ordinal);
    if (!champs) return c;
    const auto nom = champs->Suivant(100);
    // Each field is read only if the one before it was found, so testing the last of a chain
    // covers them all.
    const auto pas = nom ? champs->Suivant(20) : std::nullopt;
    const auto format = pas ? champs->Suivant(20) : std::nullopt;
    if (!format || (*format != "AVI" && *format != "QN7")) return c;
    const auto date = champs->Suivant(20);
    const auto de = date ? champs->Suivant(20) : std::nullopt;
    const auto a = de ? champs->Suivant(20) : std::nullopt;
    if (!a) return c;
    // The fields are copied only once all are present, so a command cut short leaves Ordinal and
    // the rest at their initial values.
    c.Ordinal = ordinal;
    c.Nom = *nom;
    c.Pas = Nombre(*pas);
    c.Brut = *format == "QN7";
    c.Date = *date;
    c.Debut = *de;
    c.Fin = *a;
    c.Valide = true;
    c.Sur = NomExterieurSur(c.Nom) && DateExterieureSure(c.Date) && HeureExterieureSure(c.Debut) &&
            HeureExterieureSure(c.Fin);
    return c;
}

CommandeAlarme LitAlarme(std::string_view Texte) {
    CommandeAlarme c;
    const auto debut = ApresMot(Texte, "ALARME;");
    if (!debut) return c;
    Champs champs(Texte, *debut);
    const auto camera = champs.Suivant(30);
    if (!camera) return c;
    c.Camera = *camera;
    c.Valide = true;
    // The action words are searched after the camera field, so a camera called "PLAN" does not
    // trigger that action.
    const std::string_view actions = Texte.substr(champs.Position());
    c.Bip = Contient(actions, "BIP");
    if (const auto p = ApresMot(actions, "CNS;")) {
        Champs consigne(actions, *p);
        // An instruction without its closing ";" is dropped, while the other actions are still
        // read.
        if (const auto texte = consigne.Suivant(100)) {
            c.Consigne = true;
            c.TexteConsigne = *texte;
        }
    }
    c.Plan = Contient(actions, "PLAN");
    c.Ecran = Contient(actions, "ECRAN");
    c.Photo = Contient(actions, "PHOTO");
    if (const auto p = ApresMot(actions, "PRESET;")) {
        Champs preset(actions, *p);
        const auto numero = preset.Suivant(30);
        const auto duree = numero ? preset.Suivant(30) : std::nullopt;
        if (duree) {
            const int32_t n = Nombre(*numero), s = Nombre(*duree);
            // Presets are numbered 1 to 16 in the text and from 0 in the result: "PRESET;5;30;"
            // gives NumeroPreset 4 and DureePreset 30. Outside these bounds only the preset is
            // ignored, not the alarm.
            if (n >= 1 && n <= 16 && s > 0) {
                c.Preset = true;
                c.NumeroPreset = n - 1;
                c.DureePreset = s;
            }
        }
    }
    return c;
}
