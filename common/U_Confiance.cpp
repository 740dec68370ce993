/*
 * Decides whether a peer address is accepted for a role, and checks names, dates and paths that
 * come from outside. The accepted addresses come from two places: networks and stations read from
 * securite.ini by ChargeConfiance, valid for each role, and single addresses added per role by
 * AutoriseAdresse. Both lists are guarded by gVerrou and can be replaced while other threads ask.
 * PairAutorise puts the journal entry for refusals on top of PairDeConfiance, which answers
 * silently. The name and path checks share none of this state.
 */
#include "U_Confiance.h"

#include "U_Dossiers.h"
#include "U_Journal.h"
#include "U_JournalEcoute.h"
#include "platform/Clock.h"
#include "platform/Mutex.h"
#include "platform/Network.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

namespace {

constexpr uint32_t AdresseBoucleLocale = 0x7F000001; // 127.0.0.1, host order

// The address is stored already masked. The comparison in PairDeConfiance relies on that: an
// address with bits outside its mask would never match.
struct Reseau {
    uint32_t adresse; // host order
    uint32_t masque;
};

plat::Mutex gVerrou;
std::vector<Reseau> gReseaux GUARDED_BY(gVerrou); // stations are networks of 32 bits
std::set<uint32_t> gRoles[static_cast<int>(RolePair::NbRoles)] GUARDED_BY(gVerrou);
UneFoisParMinute gRefusJournalises;
// Atomic because it is read for the journal without taking gVerrou.
std::atomic<char> gOrigine{'E'};

// Host order puts the first number of the address in the highest bits, which the mask arithmetic
// needs. hote is written only on success.
bool EnIpv4(const std::string& texte, uint32_t& hote) {
    uint32_t reseau = 0;
    if (!plat::TextToIpv4(texte, reseau)) return false;
    hote = plat::NetworkToHostOrder(reseau);
    return true;
}

std::string Nettoie(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
    size_t d = 0;
    while (d < s.size() && (s[d] == ' ' || s[d] == '\t')) ++d;
    return s.substr(d);
}

bool AdresseDeLHote(uint32_t hote) {
    // Only 127.0.0.1 is this host: the rest of 127/8 plays outside hosts.
    if (hote == AdresseBoucleLocale) return true;
    // Asked anew on each call, so an address the host gains or loses counts at once.
    std::vector<uint32_t> adresses;
    plat::HostIpv4Addresses(adresses);
    for (uint32_t a : adresses)
        if (plat::NetworkToHostOrder(a) == hote) return true;
    return false;
}

const char* NomRole(RolePair r) {
    switch (r) {
    case RolePair::Commande: return "Commande";
    case RolePair::Alarme: return "Alarme";
    case RolePair::ModuleIO: return "Module E/S";
    case RolePair::DepotFtp: return "FTP";
    case RolePair::Client: return "Client";
    case RolePair::Configuration: return "Configuration";
    case RolePair::Caisse: return "Caisse";
    case RolePair::Capteur: return "Capteur";
    default: return "";
    }
}

} // namespace

void ChargeConfiance() {
    // The file is read into a local list, so the lock is held for the exchange alone and readers
    // see either the old list or the new one, never half of it.
    std::vector<Reseau> lus;
    char chemin[TailleDossier + 20];
    plat::FormatInto(chemin, "%.200s/securite.ini", DossierDonnees);
    if (FILE* f = fopen(chemin, "re")) {
        char ligne[300];
        while (fgets(ligne, sizeof ligne, f)) {
            std::string l = Nettoie(ligne);
            auto egal = l.find('=');
            // Lines without "=", such as headings, are skipped.
            if (egal == std::string::npos) continue;
            std::string cle = Nettoie(l.substr(0, egal)), valeur = Nettoie(l.substr(egal + 1));
            uint32_t a = 0;
            if (cle == "Station") {
                if (EnIpv4(valeur, a)) lus.push_back({a, 0xFFFFFFFFu});
            } else if (cle == "Reseau") {
                auto barre = valeur.find('/');
                if (barre == std::string::npos) continue;
                int bits = std::atoi(valeur.c_str() + barre + 1);
                if (bits < 0 || bits > 32 || !EnIpv4(valeur.substr(0, barre), a)) continue;
                // Shifting 32 bits by 32 is undefined in C++, so a length of 0 gets its mask
                // apart. A length of 24 gives 0xFFFFFF00.
                uint32_t m = bits == 0 ? 0 : 0xFFFFFFFFu << (32 - bits);
                // Masking here lets the file name a network by the address of one of its hosts.
                lus.push_back({a & m, m});
            }
        }
        fclose(f);
    }
    plat::MutexLock g(gVerrou);
    // When the file cannot be opened, lus is empty and the earlier networks are dropped as well.
    gReseaux = std::move(lus);
}

void FixeOrigineConfiance(char origine) { gOrigine = origine; }

void AutoriseAdresse(RolePair role, const char* adresse) {
    uint32_t a = 0;
    // A null pointer, a role out of range or a text that is not IPv4 is ignored without a message.
    // Adding the same address twice changes nothing, since the role keeps a set.
    if (!adresse || role >= RolePair::NbRoles || !EnIpv4(adresse, a)) return;
    plat::MutexLock g(gVerrou);
    gRoles[static_cast<int>(role)].insert(a);
}

// Clears the per-role addresses only; the networks stay until ChargeConfiance runs again.
void OublieAdressesAutorisees() {
    plat::MutexLock g(gVerrou);
    for (auto& r : gRoles) r.clear();
}

bool PairDeConfiance(RolePair role, const std::string& adresse) {
    if (role >= RolePair::NbRoles) return false;
    if (adresse == "::1") return true; // IPv6 loopback
    uint32_t a = 0;
    if (!EnIpv4(adresse, a)) return false;
    {
        // The block ends the lock before the host's own addresses are asked for, so that system
        // call does not hold up other threads.
        plat::MutexLock g(gVerrou);
        if (gRoles[static_cast<int>(role)].count(a)) return true;
        for (const auto& r : gReseaux)
            if ((a & r.masque) == r.adresse) return true;
    }
    return AdresseDeLHote(a);
}

// Narrower than PairDeConfiance: only an address given to AutoriseAdresse for this very role
// counts, not a network of the file nor this host.
bool AdresseNommee(RolePair role, const std::string& adresse) {
    uint32_t a = 0;
    if (role >= RolePair::NbRoles || !EnIpv4(adresse, a)) return false;
    plat::MutexLock g(gVerrou);
    return gRoles[static_cast<int>(role)].count(a) != 0;
}

bool AdresseDeCetHote(const std::string& adresse) {
    if (adresse == "::1") return true;
    uint32_t a = 0;
    return EnIpv4(adresse, a) && AdresseDeLHote(a);
}

bool PairAutorise(RolePair role, const std::string& adresse) {
    if (PairDeConfiance(role, adresse)) return true;
    // Refused: one journal line per address and minute is enough to see it
    // without letting a flood fill the journal.
    if (gRefusJournalises.Permis(adresse)) {
        // 20 characters hold any dotted IPv4 address, which needs 15 at most; a longer text is
        // cut.
        char nom[40];
        plat::FormatInto(nom, "%.20s", adresse.c_str());
        EcritHistorique("Accès refusé"_cp, gOrigine.load(), NomRole(role), 0, nom, "");
    }
    return false;
}

// Reads the file on each call and returns the first match. Cle is compared as a plain line start,
// so it has to carry its own "=": "Port=" on the line "Port=80" gives "80", while "Port" would
// give "=80".
std::string LitCleSecurite(const char* Cle, const char* Defaut) {
    char chemin[TailleDossier + 20];
    plat::FormatInto(chemin, "%.200s/securite.ini", DossierDonnees);
    std::string valeur = Defaut;
    if (FILE* f = fopen(chemin, "re")) {
        const size_t lg = std::strlen(Cle);
        char ligne[300];
        while (fgets(ligne, sizeof ligne, f)) {
            const std::string l = Nettoie(ligne);
            // The strict comparison means a key with nothing after it does not match, and the
            // default stands.
            if (l.size() > lg && l.compare(0, lg, Cle) == 0) {
                valeur = l.substr(lg, 100);
                break;
            }
        }
        fclose(f);
    }
    return valeur;
}

// Accepts 1 to 100 characters from a fixed list of ASCII letters, digits, "_", "-" and ".".
// Slashes and blanks are not on it, and two dots in a row are refused even inside a name.
bool NomExterieurSur(std::string_view Nom) {
    if (Nom.empty() || Nom.size() > 100 || Nom.find("..") != std::string_view::npos) return false;
    if (Nom.front() == '-') return false; // never read as an option
    for (const char c : Nom) {
        const bool chiffre = c >= '0' && c <= '9', lettre = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!chiffre && !lettre && c != '_' && c != '-' && c != '.') return false;
    }
    return true;
}

namespace {

bool Chiffres(std::string_view texte, size_t debut, size_t n) {
    // A position past the end counts as not a digit, so a short text gives false instead of being
    // read beyond its end.
    for (size_t i = debut; i < debut + n; ++i)
        if (i >= texte.size() || texte[i] < '0' || texte[i] > '9') return false;
    return true;
}

} // namespace

bool DateExterieureSure(std::string_view Date) {
    // The length test comes first because Date[2] and Date[5] are read without a check of their
    // own. Both separators must be the same character. The calendar is not consulted: a month 13
    // has the right shape.
    return Date.size() == 10 && Chiffres(Date, 0, 2) && Chiffres(Date, 3, 2) && Chiffres(Date, 6, 4) &&
           Date[2] == Date[5] && std::strchr("/-.", Date[2]) != nullptr;
}

bool HeureExterieureSure(std::string_view Heure) {
    // Shape only, as for the date: 99:99 is accepted.
    return Heure.size() == 5 && Chiffres(Heure, 0, 2) && Heure[2] == ':' && Chiffres(Heure, 3, 2);
}

// For a file that may not exist yet: its directory must exist and lie in or below the root.
// ConfineChemin, by contrast, needs the target itself to exist.
bool CheminConfine(const std::string& Racine, const std::string& Chemin) {
    namespace fs = std::filesystem;
    std::error_code e;
    const fs::path racine = fs::canonical(Racine, e);
    if (e) return false;
    const fs::path chemin(Chemin);
    if (!chemin.has_filename()) return false;
    const fs::path dossier = fs::canonical(chemin.parent_path(), e);
    if (e) return false;
    // The directory is already resolved, but the last name is not: a link there could lead out of
    // the root. A name that does not exist yet is no link and passes.
    if (fs::is_symlink(fs::symlink_status(chemin, e))) return false;
    // Compares name by name, not character by character, so /data/base2 is not taken for a part of
    // /data/base. Reaching the end of racine means that all its names matched.
    const auto [fin, _] = std::mismatch(racine.begin(), racine.end(), dossier.begin(), dossier.end());
    return fin == racine.end();
}

std::string ConfineChemin(const std::string& Racine, std::string_view Chemin) {
    if (Racine.empty()) return "";
    std::string c(Chemin);
    for (char& ch : c)
        if (ch == '\\') ch = '/';
    std::string racine = Racine;
    while (racine.size() > 1 && racine.back() == '/') racine.pop_back();
    // A path given in full loses the root, so with root /data both "/data/a" and "a" name the same
    // file. The test for "/" keeps "/database/x" whole; it is then looked up below the root like a
    // relative path.
    if (c.compare(0, racine.size(), racine) == 0 && (c.size() == racine.size() || c[racine.size()] == '/'))
        c.erase(0, racine.size());
    // Names one by one: a ".." or a control character refuses the whole path.
    std::string relatif;
    size_t debut = 0;
    // The "<=" lets the last name through; debut then becomes the length plus one and ends the
    // loop.
    while (debut <= c.size()) {
        size_t fin = c.find('/', debut);
        if (fin == std::string::npos) fin = c.size();
        const std::string_view nom(c.data() + debut, fin - debut);
        debut = fin + 1;
        // Doubled slashes and "." vanish: "a//./b" becomes "a/b".
        if (nom.empty() || nom == ".") continue;
        if (nom == "..") return "";
        for (unsigned char ch : nom)
            if (ch < 0x20 || ch == 0x7F) return "";
        if (!relatif.empty()) relatif += '/';
        relatif.append(nom);
    }
    // Nothing left means the path named the root itself, which is refused.
    if (relatif.empty()) return "";
    std::error_code e;
    const std::filesystem::path base = std::filesystem::canonical(racine, e);
    if (e) return "";
    // Resolves links and fails when the target does not exist. The comparison below is made on
    // this real path, so a link that leaves the root is refused there.
    const std::filesystem::path reel = std::filesystem::canonical(base / relatif, e);
    if (e) return "";
    const std::string b = base.string(), r = reel.string();
    // The added slash keeps base /data from matching /database; a base of "/" already ends with
    // one.
    const std::string prefixe = b == "/" ? b : b + "/";
    if (r.size() <= prefixe.size() || r.compare(0, prefixe.size(), prefixe) != 0) return "";
    return r;
}

// Wider than NomExterieurSur: blanks, accented letters and dots inside a name pass. It refuses
// what would make the name a path, and control characters.
bool NomSimple(std::string_view Nom) {
    if (Nom.empty() || Nom == "." || Nom == "..") return false;
    for (unsigned char ch : Nom)
        if (ch == '/' || ch == '\\' || ch < 0x20 || ch == 0x7F) return false;
    return true;
}
