/*
 * Turns the settings texts of a detection instance into structures and back, and derives from them
 * the picture source, request path, analysis period and file names. Parameters are read by line
 * position, so the writer has to keep the order the reader expects; a missing or out-of-range line
 * leaves the default in place. The functions share no state and open no file themselves.
 */
#include "U_ReglagesHv.h"

#include "platform/Socket.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

// Blank lines are kept because LitParametres goes by position: "a", an empty line and "b" give
// three entries. A final line end adds no extra one. Each line is cut to 200 bytes.
std::vector<std::string> Lignes(std::string_view texte) {
    std::vector<std::string> l;
    size_t debut = 0;
    while (debut < texte.size()) {
        size_t fin = texte.find('\n', debut);
        if (fin == std::string_view::npos) fin = texte.size();
        std::string ligne(texte.substr(debut, fin - debut));
        while (!ligne.empty() && (ligne.back() == '\r' || ligne.back() == '\n')) ligne.pop_back();
        l.push_back(ligne.substr(0, 200));
        debut = fin + 1;
    }
    return l;
}

// Decimal value up to the first non-digit; false when there is no digit.
bool Nombre(const std::string& s, int32_t& v) {
    char* fin = nullptr;
    const long n = std::strtol(s.c_str(), &fin, 10);
    if (fin == s.c_str()) return false;
    v = static_cast<int32_t>(n);
    return true;
}

// A failed scan may leave r partly filled, so callers drop it on false. Text after the fourth
// number is ignored.
bool Rectangle(const std::string& ligne, RectangleHv& r) {
    return std::sscanf(ligne.c_str(), "%d,%d,%d,%d", &r.Haut, &r.Gauche, &r.Hauteur, &r.Largeur) == 4;
}

} // namespace

ParametresHv LitParametres(std::string_view texte) {
    ParametresHv p;
    const auto l = Lignes(texte);
    int32_t v = 0;
    for (size_t i = 0; i < l.size() && i < 9; ++i) {
        const std::string& s = l[i];
        bool applique = true;
        switch (i) {
        case 0: p.Adresse = s.substr(0, 50); break;
        case 1: p.Port = s.substr(0, 50); break;
        case 2: p.Utilisateur = s.substr(0, 50); break;
        case 3: p.MotDePasse = s.substr(0, 50); break;
        // The comma expression stores v only once the range test has passed: "13" fails v < 13, so
        // Modele keeps -1 and the line is not counted.
        case 4: applique = Nombre(s, v) && v >= 0 && v < NbModelesHv && (p.Modele = v, true); break;
        case 5: applique = Nombre(s, v) && v >= 0 && v <= 2 && (p.Frequence = v, true); break;
        case 6: applique = Nombre(s, v) && v >= 1 && v <= 100 && (p.Seuil = v, true); break;
        case 7: applique = Nombre(s, v) && v >= 1 && v <= 100 && (p.Bruit = v, true); break;
        case 8: p.MotDePasseReglages = s.substr(0, 20); break;
        }
        // Text lines count even when blank, so the first four alone give 4; one more line has to
        // apply to get past four.
        p.LignesAppliquees += applique;
    }
    return p;
}

// Line order and cuts mirror LitParametres. The texts must hold no line end, as it would shift
// every later line.
std::string EcritParametres(const ParametresHv& p) {
    std::ostringstream o;
    for (const std::string* s : {&p.Adresse, &p.Port, &p.Utilisateur, &p.MotDePasse}) o << s->substr(0, 50) << "\r\n";
    for (int32_t v : {p.Modele, p.Frequence, p.Seuil, p.Bruit}) o << v << "\r\n";
    o << p.MotDePasseReglages.substr(0, 20) << "\r\n";
    return o.str();
}

std::vector<RectangleHv> LitGabarits(std::string_view texte) {
    std::vector<RectangleHv> g;
    for (const auto& l : Lignes(texte)) {
        if (g.size() == MaxGabarits) break;
        RectangleHv r;
        if (Rectangle(l, r)) g.push_back(r);
    }
    return g;
}

RectangleHv LitZone(std::string_view texte) {
    const auto l = Lignes(texte);
    RectangleHv r;
    if (l.empty() || !Rectangle(l[0], r)) return {};
    return r;
}

std::string EcritRectangles(const std::vector<RectangleHv>& r) {
    std::string t;
    for (const auto& x : r)
        t += std::to_string(x.Haut) + "," + std::to_string(x.Gauche) + "," + std::to_string(x.Hauteur) + "," +
             std::to_string(x.Largeur) + "\r\n";
    return t;
}

int32_t PeriodeFrequence(int32_t frequence) {
    switch (frequence) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 4;
    default: return 10;
    }
}

// Indexes 0 to 9 ask for streams 1 to 10: model 2 without a user gives
// "/CNX_WEB_MJPEG;3;0;_____ALL_USERS_____;". An index outside 0..11, -1 included, gets the last
// path.
std::string CheminModele(int32_t modele, const std::string& utilisateur) {
    if (modele >= 0 && modele <= 9) {
        const std::string u = utilisateur.empty() ? "_____ALL_USERS_____" : utilisateur.substr(0, 20);
        return "/CNX_WEB_MJPEG;" + std::to_string(modele + 1) + ";0;" + u + ";";
    }
    if (modele == 10) return "/axis-cgi/mjpg/video.cgi?camera=1&fps=10";
    if (modele == 11) return "/cgi-bin/snapshot.cgi?channel=1&subtype=1";
    return "/cgi-bin/snapshot.cgi?channel=2&subtype=1";
}

// Has to agree with CheminModele, where -1, 11 and 12 end up on a snapshot path.
bool InstantaneModele(int32_t modele) { return modele < 0 || modele > 10; }

SourceImages SourceParametres(const ParametresHv& p) {
    SourceImages s;
    s.Adresse = p.Adresse.substr(0, 20);
    s.Port = std::atoi(p.Port.c_str());
    s.Utilisateur = p.Utilisateur.substr(0, 20);
    s.MotDePasse = p.MotDePasse.substr(0, 20);
    s.Chemin = CheminModele(p.Modele, s.Utilisateur);
    s.Instantane = InstantaneModele(p.Modele);
    s.BasicDEmblee = p.Modele >= 0 && p.Modele <= 9 && !s.Utilisateur.empty();
    return s;
}

bool AdresseResultatValide(const std::string& adresse) {
    unsigned a, b, c, d;
    char reste;
    if (std::sscanf(adresse.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &reste) != 4) return false;
    if (a > 255 || b > 255 || c > 255 || d > 255) return false;
    uint32_t ip = 0;
    if (!plat::TextToIpv4(adresse, ip)) return false;
    // Unspecified, multicast and reserved, the limited broadcast, and the
    // last address of a /24 (a directed broadcast on most sites).
    return a != 0 && a < 224 && d != 255;
}

// modele is a printf format taking one int, and the formatted name is cut to 63 characters. No
// separator is added, so dossier must end with its own.
std::string FichierHv(const std::string& dossier, const char* modele, int32_t instance) {
    char nom[64];
    std::snprintf(nom, sizeof nom, modele, instance);
    return dossier + nom;
}
