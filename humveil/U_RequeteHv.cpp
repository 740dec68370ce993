/*
 * Builds one bounded request from bytes that arrive in pieces of any size, and splits form texts
 * and cookie headers into values. Ajoute measures the header block, hands the bytes to the HTTP
 * reader, and Suite turns the reader's events into the request or an error status. Complete and
 * Erreur are final: later calls only return that state. The field and cookie functions keep no
 * state and work on the texts of a completed request.
 */
#include "U_RequeteHv.h"

#include "platform/Text.h"

namespace {

int Hexa(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// On false, sortie is left as it was.
bool Decode(std::string_view texte, std::string& sortie) {
    std::string octets;
    octets.reserve(texte.size());
    for (size_t i = 0; i < texte.size(); ++i) {
        const char c = texte[i];
        if (c == '+') {
            octets += ' ';
        } else if (c == '%') {
            // Two characters must follow the "%": in "%4", i + 2 equals the size and the text is
            // refused, while "%41" passes and gives 4 * 16 + 1 = 65, "A".
            if (i + 2 >= texte.size()) return false;
            const int h = Hexa(texte[i + 1]), l = Hexa(texte[i + 2]);
            if (h < 0 || l < 0) return false;
            octets += static_cast<char>(h * 16 + l);
            i += 2;
        } else {
            octets += c;
        }
    }
    // Converted only once all bytes are decoded, since one character may span several escapes:
    // "%C3%A9" is two bytes but a single character.
    sortie = plat::Utf8ToCp1252(octets);
    return true;
}

std::string_view Rogne(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

} // namespace

LectureRequeteHv::Etat LectureRequeteHv::Echec(int code) {
    code_ = code;
    return etat_ = Etat::Erreur;
}

LectureRequeteHv::Etat LectureRequeteHv::Ajoute(const uint8_t* octets, size_t nombre) {
    if (etat_ != Etat::Continue) return etat_;
    // The header block is measured before the reader keeps any of it: it
    // ends at the first empty line.
    for (size_t i = 0; i < nombre && !finEntetes_; ++i) {
        const uint8_t c = octets[i];
        ++octetsEntetes_;
        // The last two bytes are members, so an empty line cut between two calls is still found.
        // Both LF LF and LF CR LF end the block, and body bytes after it are not counted.
        if (c == '\n' && (precedent_ == '\n' || (precedent_ == '\r' && avantDernier_ == '\n'))) finEntetes_ = true;
        avantDernier_ = precedent_;
        precedent_ = c;
    }
    // Tested before the reader gets this piece, so the bytes that cross the limit never reach it.
    // A block of exactly TailleMaxEntetesHv bytes still passes.
    if (octetsEntetes_ > TailleMaxEntetesHv) return Echec(431);
    lecteur_.Ajoute(octets, nombre);
    // Bytes after a whole request are not read: one request per connection.
    return Suite();
}

// The reader is told first, as the end of the stream may yield last events; a request still
// unfinished after them was cut short and gets 400.
LectureRequeteHv::Etat LectureRequeteHv::FinFlux() {
    if (etat_ != Etat::Continue) return etat_;
    lecteur_.FinFlux();
    Suite();
    if (etat_ == Etat::Continue) return Echec(400);
    return etat_;
}

LectureRequeteHv::Etat LectureRequeteHv::Suite() {
    // The state is tested before the next event is taken, so nothing is drawn from the reader
    // after the end of the message.
    for (EvenementHttp e; etat_ == Etat::Continue && (e = lecteur_.Suivant()) != EvenementHttp::Rien;) {
        switch (e) {
        case EvenementHttp::Entetes: {
            const EntetesHttp& h = lecteur_.Entetes();
            if (h.Nombre() > NombreMaxEntetesHv) return Echec(431);
            const std::string_view cible = lecteur_.Cible();
            if (cible.empty() || cible.front() != '/') return Echec(400);
            // Exactly one Host is required and a repeated Origin or Cookie is refused, so the
            // single values copied below are unambiguous.
            if (h.Compte("Host") != 1 || h.Compte("Origin") > 1 || h.Compte("Cookie") > 1) return Echec(400);
            if (lecteur_.ModeCorps() == CorpsHttp::Morceaux) return Echec(411);
            if (lecteur_.LongueurCorps() > static_cast<int64_t>(TailleMaxCorpsHv)) return Echec(413);
            requete_.Methode = lecteur_.Methode();
            const size_t q = cible.find('?');
            // Without a "?", q is npos and the whole target becomes the path; "/a?b=1" gives "/a"
            // and "b=1".
            requete_.Chemin = cible.substr(0, q);
            if (q != std::string_view::npos) requete_.Parametres = cible.substr(q + 1);
            requete_.Hote = Rogne(h.Cherche("Host"));
            requete_.Origine = Rogne(h.Cherche("Origin"));
            requete_.Cookies = h.Cherche("Cookie");
            requete_.EnteteHumveil = h.Present("X-Humveil");
            break;
        }
        case EvenementHttp::Corps: {
            const auto o = lecteur_.Octets();
            // Counts the bytes really received, apart from the announced length tested with the
            // headers, and before they are appended.
            if (requete_.Corps.size() + o.size() > TailleMaxCorpsHv) return Echec(413);
            requete_.Corps.append(reinterpret_cast<const char*>(o.data()), o.size());
            break;
        }
        case EvenementHttp::MessageFin: etat_ = Etat::Complete; break;
        case EvenementHttp::Erreur:
            return Echec(lecteur_.Faute() == ErreurHttp::EntetesTropGrands ? 431
                         : lecteur_.Faute() == ErreurHttp::Codage    ? 411
                                                                      : 400);
        default: break; // no parts: multipart bodies are not cut
        }
    }
    return etat_;
}

bool LitChampsHv(std::string_view texte, ChampsHv& champs) {
    champs.clear();
    if (texte.empty()) return true;
    size_t debut = 0;
    // Pairs are cut before decoding, so an escaped "&" (%26) stays inside its value. A trailing
    // "&" leads to one last empty pair, which is skipped like any other and does not count towards
    // the limit.
    while (debut <= texte.size()) {
        size_t fin = texte.find('&', debut);
        if (fin == std::string_view::npos) fin = texte.size();
        const std::string_view paire = texte.substr(debut, fin - debut);
        if (!paire.empty()) {
            if (champs.size() == NombreMaxChampsHv) return false;
            const size_t egal = paire.find('=');
            std::string nom, valeur;
            if (!Decode(paire.substr(0, egal), nom)) return false;
            if (egal != std::string_view::npos && !Decode(paire.substr(egal + 1), valeur)) return false;
            // Names are compared once decoded, so "a=1&%61=2" is refused as a duplicate. On false,
            // champs still holds the fields read before the fault.
            if (ChampHv(champs, nom)) return false;
            champs.emplace_back(std::move(nom), std::move(valeur));
        }
        debut = fin + 1;
    }
    return true;
}

// The pointer leads into champs and is valid only while that list is unchanged.
const std::string* ChampHv(const ChampsHv& champs, std::string_view nom) {
    for (const auto& [n, v] : champs)
        if (n == nom) return &v;
    return nullptr;
}

// The first cookie of that name wins, and parts without "=" are passed over. Only the first "="
// separates, so a value may contain more. The result is a view into entete, which must outlive it.
std::string_view CookieHv(std::string_view entete, std::string_view nom) {
    size_t debut = 0;
    while (debut < entete.size()) {
        size_t fin = entete.find(';', debut);
        if (fin == std::string_view::npos) fin = entete.size();
        const std::string_view paire = Rogne(entete.substr(debut, fin - debut));
        const size_t egal = paire.find('=');
        if (egal != std::string_view::npos && Rogne(paire.substr(0, egal)) == nom) return Rogne(paire.substr(egal + 1));
        debut = fin + 1;
    }
    return {};
}
