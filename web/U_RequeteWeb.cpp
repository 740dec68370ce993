/*
 * Turns the text of one received request into a RequeteWebLue, keeps the page clock's arithmetic,
 * and maps requested paths to real ones under the web folder. AnalyseRequeteWeb comes first: its
 * Texte feeds LitIdentifiantsWeb and RequetePourLog, its ChampsHorloge feeds ModifieHorloge, and
 * its Chemin passes through CheminWebRelatif before ResoutCheminWeb or CheminInstantaneWeb looks
 * at the disk. No state is kept between calls, so a caller that shares a HorlogeLecture between
 * threads does the locking. Malformed input is answered by a default, an empty string, nullopt or
 * false.
 */
#include "U_RequeteWeb.h"

#include "U_Base64.h"
#include "U_Confiance.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <limits>
#include <vector>

namespace {

bool Blanc(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Reads an integer as the C library's "%d" does (blanks, a sign, digits),
// saturated; false when no digit follows.
bool LitEntierSigne(std::string_view t, size_t& i, int64_t& valeur) {
    while (i < t.size() && Blanc(t[i])) ++i;
    bool negatif = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) negatif = t[i++] == '-';
    if (i >= t.size() || !std::isdigit(static_cast<unsigned char>(t[i]))) return false;
    int64_t v = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
        // Digits stop being added once v reaches 100000000000, so v stays below 10^12 and cannot
        // overflow; the rest of the run is still skipped so that i lands on the separator.
        if (v < 100000000000LL) v = v * 10 + (t[i] - '0');
        ++i;
    }
    valeur = negatif ? -v : v;
    return true;
}

// "%d<sep>%d" at the start of t.
bool DeuxNombres(std::string_view t, char sep, int64_t& a, int64_t& b) {
    size_t i = 0;
    // a may already be written when this returns false, which is why ModifieHorloge can simply
    // retry with another separator: the second try reads both numbers afresh.
    if (!LitEntierSigne(t, i, a) || i >= t.size() || t[i] != sep) return false;
    ++i;
    return LitEntierSigne(t, i, b);
}

// Parsed numbers reach almost 10^12, while the "%02d" formats take an int: larger values stop at
// the 32-bit limits instead of wrapping.
int32_t Borne(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

std::string_view SansBlancs(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    return t;
}

// True for an empty text: AnalyseRequeteWeb counts on it for the missing end of "a-" and tests
// emptiness itself where a number is required.
bool Chiffres(std::string_view t) {
    return std::all_of(t.begin(), t.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// The value of a run of digits, read whole; false when it does not fit 63 bits.
bool NombreEntier(std::string_view chiffres, int64_t& valeur) {
    int64_t v = 0;
    for (const char c : chiffres) {
        const int d = c - '0';
        // Tested before multiplying, as the overflow itself would be undefined. With v =
        // 922337203685477580, a next digit 7 still fits (the limit ends in 5807) and 8 is refused,
        // leaving valeur untouched.
        if (v > (std::numeric_limits<int64_t>::max() - d) / 10) return false;
        v = v * 10 + d;
    }
    valeur = v;
    return true;
}

bool EgalSansCasse(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool FinitPar(std::string_view t, std::string_view fin) {
    return t.size() >= fin.size() && EgalSansCasse(t.substr(t.size() - fin.size()), fin);
}

// The pieces are views into chemin, so its string must outlive them and stay unchanged. Empty
// pieces are skipped: "a//b/" gives "a" and "b".
std::vector<std::string_view> Noms(std::string_view chemin) {
    std::vector<std::string_view> noms;
    size_t debut = 0;
    while (debut <= chemin.size()) {
        size_t fin = chemin.find('/', debut);
        if (fin == std::string_view::npos) fin = chemin.size();
        if (fin > debut) noms.push_back(chemin.substr(debut, fin - debut));
        debut = fin + 1;
    }
    return noms;
}

std::string RacineReelle(const std::string& Racine) {
    std::error_code e;
    const auto r = std::filesystem::canonical(Racine, e);
    return e ? std::string() : r.string();
}

} // namespace

int64_t NombreWeb(std::string_view Texte) {
    size_t i = 0;
    while (i < Texte.size() && Texte[i] == ' ') ++i;
    int64_t v = 0;
    for (; i < Texte.size() && std::isdigit(static_cast<unsigned char>(Texte[i])); ++i)
        if (v < 100000000000LL) v = v * 10 + (Texte[i] - '0');
    return v;
}

// Reads the two fields by position, characters 0-1 and 3-4, so Heure must keep the padded "hh:mm"
// form that ModifieHorloge writes. "09:59" becomes "10:00"; only an hour of exactly 23 wraps to 0.
void AvanceHorloge(HorlogeLecture& Horloge) {
    const std::string_view h(Horloge.Heure);
    int64_t heures = NombreWeb(h.substr(0, 2));
    int64_t minutes = h.size() > 3 ? NombreWeb(h.substr(3, 2)) : 0;
    if (minutes < 59) {
        ++minutes;
    } else {
        minutes = 0;
        heures = heures == 23 ? 0 : heures + 1;
    }
    Horloge.Heure = plat::Format("%02d:%02d", Borne(heures), Borne(minutes));
}

void ModifieHorloge(HorlogeLecture& Horloge, std::string_view Champs) {
    const size_t pv = Champs.find(';');
    if (pv == std::string_view::npos) return;
    const std::string_view date = Champs.substr(0, std::min<size_t>(pv, 20));
    int64_t j = 0, m = 0, a = 0;
    size_t i = 0;
    if (!LitEntierSigne(date, i, j) || i >= date.size() || date[i++] != '/' || !LitEntierSigne(date, i, m) ||
        i >= date.size() || date[i++] != '/' || !LitEntierSigne(date, i, a))
        return;
    // Written before the time is looked at, so a good date is kept even when the time is missing
    // or malformed. "5/3/2024;9H5;" gives "05/03/2024" and "09:05".
    Horloge.Date = plat::Format("%02d/%02d/%04d", Borne(j), Borne(m), Borne(a));
    const std::string_view reste = Champs.substr(pv + 1);
    if (reste.find(';') == std::string_view::npos) return;
    const std::string_view heure = reste.substr(0, 5);
    int64_t h = 0, mn = 0;
    if (DeuxNombres(heure, ':', h, mn) || DeuxNombres(heure, 'H', h, mn))
        Horloge.Heure = plat::Format("%02d:%02d", Borne(h), Borne(mn));
}

RequeteWebLue AnalyseRequeteWeb(std::string_view Recu) {
    RequeteWebLue r;
    Recu = Recu.substr(0, TailleRequeteWeb);
    Recu = Recu.substr(0, std::min(Recu.find('\0'), Recu.size()));
    r.Texte.assign(Recu);
    // The finds below look into r.Texte through this view, so r.Texte must not change before the
    // return.
    const std::string_view t(r.Texte);
    r.Conditionnelle = t.find("If-Modified") != std::string_view::npos;
    static constexpr std::string_view range = "Range: bytes=";
    if (const size_t p = t.find(range); p != std::string_view::npos) {
        // The first range of the list. Its numbers are read whole: a start
        // cut to its first digits would serve bytes that were not asked for.
        std::string_view suite = t.substr(p + range.size());
        suite = SansBlancs(suite.substr(0, std::min(suite.find_first_of(",\r\n"), suite.size())));
        const size_t tiret = suite.find('-');
        if (tiret != std::string_view::npos) {
            const std::string_view debut = SansBlancs(suite.substr(0, tiret));
            const std::string_view fin = SansBlancs(suite.substr(tiret + 1));
            // debut needs at least one digit, while fin may be empty. For "9-5" both numbers are
            // stored but Plage stays Aucune, so a reader must test Plage before using them.
            if (!debut.empty() && Chiffres(debut) && Chiffres(fin)) {
                // A last position beyond 63 bits is past the end of any
                // file: to the end, as one at or past the end is.
                if (!fin.empty() && !NombreEntier(fin, r.FinPlage)) r.FinPlage = std::numeric_limits<int64_t>::max();
                if (!NombreEntier(debut, r.DebutPlage)) {
                    r.Plage = GenrePlage::HorsLimites;
                } else if (fin.empty()) {
                    r.Plage = GenrePlage::Ouverte;
                } else if (r.DebutPlage <= r.FinPlage) {
                    r.Plage = GenrePlage::Bornee;
                }
            } else if (debut.empty() && !fin.empty() && Chiffres(fin)) {
                // A suffix longer than any file asks for the whole file.
                if (!NombreEntier(fin, r.SuffixePlage)) r.SuffixePlage = std::numeric_limits<int64_t>::max();
                r.Plage = GenrePlage::Suffixe;
            }
        }
    }
    // A clock command returns before the path is read, leaving Chemin empty, yet the range and
    // Conditionnelle are already set. SUIVANT is looked for first and wins when both commands are
    // present.
    static constexpr std::string_view suivant = "cgi?SUIVANT&DATE";
    static constexpr std::string_view modif = "cgi?MODIF&DATE&";
    if (t.find(suivant) != std::string_view::npos) {
        r.Horloge = CommandeHorloge::Suivant;
        return r;
    }
    if (const size_t p = t.find(modif); p != std::string_view::npos) {
        r.Horloge = CommandeHorloge::Modif;
        r.ChampsHorloge.assign(t.substr(p + modif.size()));
        return r;
    }
    // For "GET /a/b.html?12 HTTP/1.1" the method goes first, then the leading "/", then what
    // follows the blank, leaving "a/b.html?12"; the "?" then splits it into Chemin "a/b.html" and
    // Parametre "12". The 300-character cut comes before that split, so the query shares the
    // limit.
    std::string_view ligne = t.substr(0, std::min(t.find_first_of("\r\n"), t.size()));
    if (const size_t blanc = ligne.find(' '); blanc != std::string_view::npos) ligne.remove_prefix(blanc + 1);
    std::string chemin(ligne.substr(0, 300));
    std::replace(chemin.begin(), chemin.end(), '\\', '/');
    if (!chemin.empty()) chemin.erase(0, 1);
    chemin = chemin.substr(0, chemin.find(' '));
    if (const size_t q = chemin.find('?'); q != std::string::npos) {
        r.Parametre = chemin.substr(q + 1, 20);
        chemin.resize(q);
    }
    r.Chemin = std::move(chemin);
    if (t.find("POST /magneto HTTP") != std::string_view::npos) r.Chemin = "magnetoM.html";
    return r;
}

std::string RequetePourLog(std::string_view Texte) {
    std::string sortie;
    size_t debut = 0;
    while (debut < Texte.size()) {
        size_t fin = Texte.find('\n', debut);
        fin = fin == std::string_view::npos ? Texte.size() : fin + 1;
        std::string_view ligne = Texte.substr(debut, fin - debut);
        const size_t deux = ligne.find(':');
        const std::string_view nom = ligne.substr(0, std::min(deux, ligne.size()));
        // The name must be the whole text before the colon, in whatever case. "Cookie: a=b" comes
        // out as "Cookie: ***", with its line end put back so that the next header keeps its own
        // line.
        if (deux != std::string_view::npos &&
            (EgalSansCasse(nom, "authorization") || EgalSansCasse(nom, "proxy-authorization") ||
             EgalSansCasse(nom, "cookie"))) {
            sortie.append(ligne.substr(0, deux + 1));
            sortie.append(" ***");
            if (ligne.size() >= 2 && ligne.substr(ligne.size() - 2) == "\r\n") sortie.append("\r\n");
            else if (!ligne.empty() && ligne.back() == '\n') sortie.push_back('\n');
        } else {
            sortie.append(ligne);
        }
        debut = fin;
    }
    // The reader takes the credentials wherever the two spellings stand,
    // the request line included: the log loses them there too.
    for (const std::string_view cle : {"Authorization: Basic ", "authorization: Basic "}) {
        // The replaced text still starts with cle at p, so the search resumes at p + 1; resuming
        // at p would loop forever.
        for (size_t p = sortie.find(cle); p != std::string::npos; p = sortie.find(cle, p + 1)) {
            const size_t v = p + cle.size();
            const size_t fin = std::min(sortie.find_first_of("\r\n", v), sortie.size());
            sortie.replace(v, fin - v, "***");
        }
    }
    return sortie;
}

bool LitIdentifiantsWeb(std::string_view Requete, std::string& Nom, std::string& MotDePasse) {
    static constexpr std::string_view majuscule = "Authorization: Basic ";
    static constexpr std::string_view minuscule = "authorization: Basic ";
    size_t p = Requete.find(majuscule);
    if (p == std::string_view::npos) p = Requete.find(minuscule);
    if (p == std::string_view::npos) return false;
    // Both spellings have the same length, so majuscule.size() is right for either.
    const std::string_view valeur = Requete.substr(p + majuscule.size());
    const size_t fin = valeur.find("\r\n");
    if (fin == std::string_view::npos) return false;
    std::string texte(valeur.substr(0, std::min<size_t>(fin, 100)));
    const int32_t n = DecodeBase64(texte.data());
    const std::string_view clair(texte.data(), static_cast<size_t>(std::max(n, 0)));
    const size_t deux = clair.find(':');
    const bool trouve = deux != std::string_view::npos;
    // The first colon splits, so "joe:a:b" gives the name "joe" and the password "a:b". Without a
    // colon the outputs are left as they were.
    if (trouve) {
        Nom.assign(clair.substr(0, std::min<size_t>(deux, 30)));
        MotDePasse.assign(clair.substr(deux + 1, 30));
    }
    // The decoded credentials are wiped from this work copy; clair points into it and must not be
    // read afterwards.
    std::fill(texte.begin(), texte.end(), '\0');
    return trouve;
}

std::optional<std::string> CheminWebRelatif(std::string_view Chemin) {
    std::string c(Chemin.empty() ? std::string_view("index.html") : Chemin.substr(0, 300));
    std::replace(c.begin(), c.end(), '\\', '/');
    // A drive or a server share names another root.
    if (c.size() >= 2 && std::isalpha(static_cast<unsigned char>(c[0])) && c[1] == ':') return std::nullopt;
    if (c.compare(0, 2, "//") == 0) return std::nullopt;
    const size_t barre = c.rfind('/');
    std::string dossier = barre == std::string::npos ? std::string() : c.substr(0, barre + 1);
    const std::string nom = barre == std::string::npos ? c : c.substr(barre + 1);
    // Only the folder part loses its leading characters: "../a/b.html" becomes "a/b.html", while a
    // bare ".." has no folder part and reaches the name check, which refuses it.
    const size_t garde = dossier.find_first_not_of("/.,\\ ");
    dossier.erase(0, garde == std::string::npos ? dossier.size() : garde);
    c = dossier + nom;
    if (c == "magneto.html") c = "magnetoH.html";
    // Checked after the trimming, because trimming can bring a forbidden name to the front:
    // "/c:/x.html" gets past the drive test above and becomes "c:/x.html".
    for (std::string_view n : Noms(c)) {
        if (n == "..") return std::nullopt;
        if (n.size() >= 2 && n[1] == ':' && std::isalpha(static_cast<unsigned char>(n[0]))) return std::nullopt;
        for (unsigned char ch : n)
            if (ch < 0x20 || ch == 0x7F) return std::nullopt;
    }
    return c;
}

std::string ResoutCheminWeb(const std::string& Racine, const std::string& Relatif) {
    std::string tel = ConfineChemin(Racine, Relatif);
    if (!tel.empty()) return tel;
    const std::string racine = RacineReelle(Racine);
    if (racine.empty()) return "";
    // Name by name, the first entry equal but for case stands for a name
    // that is missing as written.
    std::string dossier = racine, relatif;
    for (std::string_view n : Noms(Relatif)) {
        if (n == "." ) continue;
        if (n == ".." || n.find('\\') != std::string_view::npos) return "";
        std::string trouve(n);
        if (!plat::PathExists(dossier + "/" + trouve)) {
            trouve.clear();
            for (const std::string& e : plat::FolderEntries(dossier))
                if (EgalSansCasse(e, n)) {
                    trouve = e;
                    break;
                }
            if (trouve.empty()) return "";
        }
        dossier += "/" + trouve;
        relatif += (relatif.empty() ? "" : "/") + trouve;
    }
    // The walk compares names without looking where a link leads, so the rebuilt path goes through
    // ConfineChemin again. A path with no name left, such as ".", gives "".
    return relatif.empty() ? "" : ConfineChemin(racine, relatif);
}

std::string CheminInstantaneWeb(const std::string& Racine, const std::string& Relatif) {
    // Drops the fields a snapshot request carries: "snap/DEBUTSNAP_3.jpg;x;joe;" leaves
    // "snap/DEBUTSNAP_3.jpg".
    std::string c = Relatif.substr(0, Relatif.find(';'));
    std::replace(c.begin(), c.end(), '\\', '/');
    const size_t barre = c.rfind('/');
    const std::string nom = barre == std::string::npos ? c : c.substr(barre + 1);
    const std::string dossier = barre == std::string::npos ? std::string() : c.substr(0, barre);
    if (!NomSimple(nom) || nom.find("DEBUTSNAP_") == std::string::npos ||
        !(FinitPar(nom, ".jpg") || FinitPar(nom, ".jpeg")))
        return "";
    // A folder part that is empty or just "." means Racine itself; ResoutCheminWeb's walk would
    // answer "" for it, having no name to follow.
    bool vide = true;
    for (std::string_view n : Noms(dossier))
        if (n != ".") vide = false;
    const std::string reel = vide ? RacineReelle(Racine) : ResoutCheminWeb(Racine, dossier);
    if (reel.empty() || !plat::IsRealFolder(reel)) return "";
    const std::string cible = reel + "/" + nom;
    // An existing folder of that name is no picture to replace.
    if (plat::FolderExists(cible) && !plat::IsLink(cible)) return "";
    return cible;
}
