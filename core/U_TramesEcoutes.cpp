#include "U_TramesEcoutes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

AlarmeTcp LitAlarmeTcp(const char* Donnees, int Longueur) {
    AlarmeTcp a;
    if (!Donnees || Longueur <= 0) return a;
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
        n = std::max<int64_t>(std::min<int64_t>(n, INT32_MAX), INT32_MIN + 1);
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
    return std::string{'#', static_cast<char>(Sortie), static_cast<char>(Etat), '\0', '%'};
}
