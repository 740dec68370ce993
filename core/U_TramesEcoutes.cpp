/*
 * Decodes what the listeners receive from cameras, Netio modules, keypads, detectors and Sensivic
 * sensors, and builds the Netio output order. Each reader refuses a null pointer or an empty
 * length before touching a byte, then returns its result by value, whose default state means
 * nothing was recognised. The formats with separators share Champs, which walks over the caller's
 * buffer and copies out one field at a time, and Decimal, which turns such a field into a number.
 * Nothing is kept between calls.
 */
#include "U_TramesEcoutes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

AlarmeTcp LitAlarmeTcp(const char* Donnees, int Longueur) {
    AlarmeTcp a;
    if (!Donnees || Longueur <= 0) return a;
    // strnlen stops at the bound, so the buffer needs no terminating zero; a longer text is cut
    // here, not refused.
    const size_t lg = strnlen(Donnees, static_cast<size_t>(std::min(Longueur, TailleTexteAlarmeTcp)));
    const std::string_view texte(Donnees, lg);
    if (texte.find("ALARME") != std::string_view::npos) {
        a.genre = AlarmeTcp::Genre::Entree;
        if (texte.size() <= 6) return a;
        // strtol-like from the seventh character: blanks, a sign, digits;
        // bounded so a long run of digits cannot overflow.
        size_t i = 6;
        while (i < texte.size() && (texte[i] == ' ' || (texte[i] >= '\t' && texte[i] <= '\r'))) ++i;
        bool negatif = false;
        if (i < texte.size() && (texte[i] == '+' || texte[i] == '-')) negatif = texte[i++] == '-';
        int64_t n = 0;
        for (; i < texte.size() && texte[i] >= '0' && texte[i] <= '9'; ++i)
            if (n < 10'000'000'000) n = n * 10 + (texte[i] - '0');
        if (negatif) n = -n;
        // The lower bound is one above INT32_MIN so that the subtraction below still fits in 32
        // bits.
        n = std::max<int64_t>(std::min<int64_t>(n, INT32_MAX), INT32_MIN + 1);
        // The number sent is shifted down by one: "ALARME 3" gives Canal 2. A 0 or no digits at
        // all gives -1, every channel, as the bare word does.
        a.Canal = static_cast<int32_t>(n - 1);
        return a;
    }
    if (texte.find("Alarm ON") != std::string_view::npos) {
        a.genre = AlarmeTcp::Genre::Temperature;
        a.Etat = 1;
    } else if (texte.find("Alarm OFF") != std::string_view::npos) {
        a.genre = AlarmeTcp::Genre::Temperature;
        a.Etat = 0;
    }
    return a;
}

// Read by fixed positions: "$" at 0, the state letter at 9, the point at 10, hence the minimum of
// 11 bytes. An "F" followed by byte 2 gives EtatContact 1 and Point 2; an unknown letter leaves
// the frame invalid.
TrameNetio LitTrameNetio(const char* Donnees, int Longueur) {
    TrameNetio t;
    if (!Donnees || Longueur < TailleMinTrameNetio || Longueur > TailleMaxTrameNetio || Donnees[0] != '$') return t;
    switch (Donnees[9]) {
    case 'O': t.EtatContact = 0; break;
    case 'F': t.EtatContact = 1; break;
    case 'D': t.EtatActivation = 0; break;
    case 'A': t.EtatActivation = 1; break;
    default: return t;
    }
    t.Point = static_cast<int8_t>(Donnees[10]);
    t.Valide = true;
    return t;
}

std::string TrameCommandeNetio(uint8_t Sortie, uint8_t Etat) {
    // Built from a list of characters because a C string would end at the zero byte. The order is
    // always five bytes, with Sortie and Etat placed as byte values, not written out as digits.
    return std::string{'#', static_cast<char>(Sortie), static_cast<char>(Etat), '\0', '%'};
}

namespace {

// Reads the fields of a text one by one, each up to its separator.
class Champs {
public:
    // Only a view is held: the buffer must outlive the reader.
    Champs(std::string_view texte, char separateur) : reste_(texte), separateur_(separateur) {}
    // The next field cut to largeur characters; false when its separator is missing.
    bool Suivant(std::string& champ, size_t largeur) {
        const size_t fin = reste_.find(separateur_);
        if (fin == std::string_view::npos) return false;
        champ.assign(reste_.substr(0, std::min(fin, largeur)));
        for (char& c : champ)
            if (c == '\r' || c == '\n' || c == '\0') c = ' ';
        // Skips the whole field, not just the part kept: with a width of 20, a field of 25
        // characters gives 20 and moves on by 26, so the excess is never taken for the next field.
        reste_.remove_prefix(fin + 1);
        return true;
    }
    std::string_view Reste() const { return reste_; }

private:
    std::string_view reste_;
    char separateur_;
};

// A leading decimal integer (blanks and a sign first); 0 without digits.
int32_t Decimal(std::string_view texte) {
    size_t i = 0;
    while (i < texte.size() && texte[i] == ' ') ++i;
    bool negatif = false;
    if (i < texte.size() && (texte[i] == '+' || texte[i] == '-')) negatif = texte[i++] == '-';
    int64_t n = 0;
    for (; i < texte.size() && texte[i] >= '0' && texte[i] <= '9'; ++i)
        if (n < 10'000'000'000) n = n * 10 + (texte[i] - '0');
    // Capped before the sign is applied, so the lowest result is -INT32_MAX and the negation
    // cannot overflow.
    n = std::min<int64_t>(n, INT32_MAX);
    return static_cast<int32_t>(negatif ? -n : n);
}

std::string_view Apres(std::string_view texte, std::string_view mot) {
    const size_t p = texte.find(mot);
    return p == std::string_view::npos ? std::string_view() : texte.substr(p + mot.size());
}

} // namespace

CodeAcces LitCodeAcces(const char* Donnees, int Longueur) {
    CodeAcces c;
    if (!Donnees || Longueur <= 0 || Longueur > TailleMaxCodeAcces) return c;
    Champs champs(std::string_view(Donnees, static_cast<size_t>(Longueur)), ';');
    // Stops at the first missing separator; fields read before it stay filled, so Valide must be
    // tested first.
    c.Valide = champs.Suivant(c.F1, 40) && champs.Suivant(c.F2, 40) && champs.Suivant(c.Nom, 20);
    return c;
}

namespace {

// The genre is set only once all three fields are read, and a failure returns a fresh Detection
// rather than a half-filled one. "12;7;abc;" gives Camera 12, Valeur 7 and Texte "abc".
Detection LitOrdinalNombreTexte(std::string_view suite, Detection::Genre genre, size_t largeur) {
    Detection d;
    Champs champs(suite, ';');
    std::string ordinal, valeur;
    if (!champs.Suivant(ordinal, 20) || !champs.Suivant(valeur, 20) || !champs.Suivant(d.Texte, largeur)) return {};
    d.genre = genre;
    d.Camera = Decimal(ordinal);
    d.Valeur = Decimal(valeur);
    return d;
}

} // namespace

Detection LitMesure(const char* Donnees, int Longueur) {
    if (!Donnees || Longueur <= 0 || Longueur > TailleMaxMesure) return {};
    const std::string_view texte(Donnees, static_cast<size_t>(Longueur));
    if (texte.find("QN7_MESURES;") == std::string_view::npos) return {};
    return LitOrdinalNombreTexte(Apres(texte, "QN7_MESURES;"), Detection::Genre::Mesure, TailleTexteMesure);
}

Detection LitDetection(const char* Donnees, int Longueur) {
    if (!Donnees || Longueur <= 0 || Longueur > TailleMaxMesure) return {};
    const std::string_view texte(Donnees, static_cast<size_t>(Longueur));
    if (texte.find("QN7_HUMVEIL;") != std::string_view::npos) {
        Detection d;
        Champs champs(Apres(texte, "QN7_HUMVEIL;"), ';');
        std::string camera;
        // Once the pedestrian keyword is present, a missing ";" ends the reading: the face keyword
        // is not tried.
        if (!champs.Suivant(camera, 20)) return {};
        d.genre = Detection::Genre::Pieton;
        d.Camera = Decimal(camera);
        return d;
    }
    if (texte.find("QN7_RECOFACE;") == std::string_view::npos) return {};
    Detection d = LitOrdinalNombreTexte(Apres(texte, "QN7_RECOFACE;"), Detection::Genre::Visage, TailleTexteMesure);
    if (d.Texte.size() > TailleTexteVisage) d.Texte.resize(TailleTexteVisage);
    return d;
}

TexteSensivic LitSensivic(const char* Donnees, int Longueur) {
    TexteSensivic s;
    if (!Donnees || Longueur <= 0 || Longueur > TailleTexteSensivic) return s;
    Champs mots(std::string_view(Donnees, static_cast<size_t>(Longueur)), ' ');
    std::string premier, canal;
    if (!mots.Suivant(premier, TailleTexteSensivic) || !mots.Suivant(s.Adresse, 50) || !mots.Suivant(canal, 20))
        return s;
    // The state is the word after the channel: a first word such as
    // "SONDE" must not read as "ON".
    std::string_view etat = mots.Reste();
    // A separator not found gives npos, the largest value, so min picks the nearest one present
    // and substr takes the whole rest when there is none.
    etat = etat.substr(0, std::min(etat.find_first_of(" ;\r\n\t", 0), etat.find('\0')));
    if (etat == "ON") s.Etat = 1;
    else if (etat == "OFF") s.Etat = 0;
    else return s;
    // Added in 64 bits because Decimal may already give INT32_MAX. Channel "2" gives Entree 3.
    s.Entree = static_cast<int32_t>(std::min<int64_t>(int64_t{Decimal(canal)} + 1, INT32_MAX));
    s.Valide = true;
    return s;
}
