/*
 * Reads HTTP/1.x requests or replies from byte spans of any cut, and builds the answers to Basic
 * and Digest challenges. Ajoute lends a span; Suivant runs steps of Avance until events are
 * queued, then hands them out one at a time, with bytes that mostly point into the caller's span.
 * A caller therefore calls Suivant until it gives Rien before it reuses or replaces the span.
 * Bodies pass through Consommateur, which queues them whole or lets Partie split them into
 * multipart parts. After MessageFin, Reinitialise starts the next message on the bytes kept; Vide
 * forgets the connection too.
 */
#include "U_LecteurHttp.h"

#include "U_Base64.h"
#include "U_Digest.h"
#include "U_Md5.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

// ASCII letters only, whatever the locale: bytes from 0x80 up come back unchanged.
char Minuscule(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EgalSansCasse(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Minuscule(a[i]) != Minuscule(b[i])) return false;
    return true;
}

bool EstBlanc(char c) { return c == ' ' || c == '\t'; }

// What is left of a header budget (the line ends counted may pass it by one).
size_t Solde(size_t utilise) { return utilise < TailleMaxEntetesHttp ? TailleMaxEntetesHttp - utilise : 0; }

// The result is a view into the same storage as s; LitLigneDepart relies on that to turn a trimmed
// view back into an offset.
std::string_view Rogne(std::string_view s) {
    while (!s.empty() && EstBlanc(s.front())) s.remove_prefix(1);
    while (!s.empty() && EstBlanc(s.back())) s.remove_suffix(1);
    return s;
}

// Characters of a header name or a method.
bool EstJeton(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    // Setting bit 0x20 maps 'A'..'Z' onto 'a'..'z' in one test; the neighbours stay out, since '@'
    // becomes 0x60 and '[' becomes 0x7B.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    // strchr also finds the terminator of its string, so a zero byte has to be refused first.
    return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// A decimal length: digits only, at most 18 of them after the leading zeros.
bool LitDecimal(std::string_view s, uint64_t& v) {
    if (s.empty()) return false;
    v = 0;
    size_t chiffres = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        // Leading zeros are not counted: "000" is a valid 0.
        if (v == 0 && c == '0') continue;
        // Eighteen digits stay below 10^18, so the multiplication below cannot overflow 64 bits.
        if (++chiffres > 18) return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// The value of every Content-Length field of a block ("5", "5, 5" and two
// fields saying 5 are one length; different values are refused).
enum class Longueur : uint8_t { Absente, Valide, Invalide };
// v means something only when the result is Valide: after a refusal it may hold the length read
// before the bad one. With "5, 5" the loop reads 5, then compares the second 5 with it; "5, 6" is
// refused, and so is "5,", whose last item is empty.
Longueur LitContentLength(const EntetesHttp& bloc, uint64_t& v) {
    bool vue = false;
    for (size_t i = 0; i < bloc.Nombre(); ++i) {
        if (!EgalSansCasse(bloc.Nom(i), "Content-Length")) continue;
        std::string_view reste = bloc.Valeur(i);
        for (;;) {
            const size_t virgule = reste.find(',');
            uint64_t x;
            // Without a comma, virgule is npos and substr takes the whole rest.
            if (!LitDecimal(Rogne(reste.substr(0, virgule)), x)) return Longueur::Invalide;
            if (vue && x != v) return Longueur::Invalide;
            v = x;
            vue = true;
            if (virgule == std::string_view::npos) break;
            reste.remove_prefix(virgule + 1);
        }
    }
    return vue ? Longueur::Valide : Longueur::Absente;
}

// The comma-separated tokens of a field contain that one (Connection: close).
bool ContientJeton(const EntetesHttp& bloc, std::string_view nom, std::string_view jeton) {
    for (size_t i = 0; i < bloc.Nombre(); ++i) {
        if (!EgalSansCasse(bloc.Nom(i), nom)) continue;
        std::string_view reste = bloc.Valeur(i);
        while (!reste.empty()) {
            const size_t virgule = reste.find(',');
            // Whole items are compared, so "close" is not found inside "closed".
            if (EgalSansCasse(Rogne(reste.substr(0, virgule)), jeton)) return true;
            if (virgule == std::string_view::npos) break;
            reste.remove_prefix(virgule + 1);
        }
    }
    return false;
}

// The last coding named by Transfer-Encoding ("gzip, chunked" gives chunked).
std::string_view DernierCodage(const EntetesHttp& bloc) {
    std::string_view dernier;
    for (size_t i = 0; i < bloc.Nombre(); ++i) {
        if (!EgalSansCasse(bloc.Nom(i), "Transfer-Encoding")) continue;
        std::string_view v = bloc.Valeur(i);
        const size_t virgule = v.rfind(',');
        std::string_view d = Rogne(virgule == std::string_view::npos ? v : v.substr(virgule + 1));
        // A later field replaces the coding of an earlier one, but an empty last item, as in
        // "chunked,", does not.
        if (!d.empty()) dernier = d;
    }
    return dernier;
}

} // namespace

// The texts are literals, so the pointer stays valid. There is no default case, which lets a
// compiler warn about an enumerator without a text; the return after the switch serves values
// outside the enumeration.
const char* TexteErreurHttp(ErreurHttp faute) {
    switch (faute) {
    case ErreurHttp::Aucune: return "no error";
    case ErreurHttp::LigneDepart: return "malformed start line";
    case ErreurHttp::Version: return "not HTTP/1.x";
    case ErreurHttp::Entete: return "malformed header line";
    case ErreurHttp::EntetesTropGrands: return "header block too large";
    case ErreurHttp::LongueurCorps: return "invalid Content-Length";
    case ErreurHttp::Codage: return "unsupported Transfer-Encoding";
    case ErreurHttp::TailleMorceau: return "invalid chunk size";
    case ErreurHttp::FinMorceau: return "chunk data not followed by a line end";
    case ErreurHttp::Frontiere: return "multipart boundary too long";
    case ErreurHttp::Tronque: return "connection closed inside a message";
    case ErreurHttp::AttenteTropGrande: return "too many pipelined bytes";
    }
    return "unknown error";
}

// ---------------------------------------------------------------- EntetesHttp

std::string_view EntetesHttp::Nom(size_t i) const {
    if (i >= Champs.size()) return {};
    return std::string_view(Texte).substr(Champs[i].Nom, Champs[i].LgNom);
}

// The view points into Texte: Ajoute, Prolonge and Vide can invalidate it. A rank past the last
// field gives an empty view.
std::string_view EntetesHttp::Valeur(size_t i) const {
    if (i >= Champs.size()) return {};
    return std::string_view(Texte).substr(Champs[i].Valeur, Champs[i].LgValeur);
}

bool EntetesHttp::Present(std::string_view nom) const { return Compte(nom) > 0; }

// rang counts from 0 among the fields of that name. An absent field and an empty value both give
// an empty view; Present tells them apart.
std::string_view EntetesHttp::Cherche(std::string_view nom, size_t rang) const {
    for (size_t i = 0; i < Champs.size(); ++i)
        if (EgalSansCasse(Nom(i), nom) && rang-- == 0) return Valeur(i);
    return {};
}

size_t EntetesHttp::Compte(std::string_view nom) const {
    size_t n = 0;
    // The comparison adds 0 or 1.
    for (size_t i = 0; i < Champs.size(); ++i) n += EgalSansCasse(Nom(i), nom);
    return n;
}

void EntetesHttp::Vide() {
    Texte.clear();
    Champs.clear();
}

// Fields are kept as offsets, not pointers, because Texte may move when it grows. The value is
// appended last, which Prolonge needs to extend it in place. False, with nothing changed, when the
// block already holds its maximum of fields.
bool EntetesHttp::Ajoute(std::string_view nom, std::string_view valeur) {
    if (Champs.size() >= NombreMaxEntetesHttp) return false;
    Champ c;
    c.Nom = static_cast<uint32_t>(Texte.size());
    c.LgNom = static_cast<uint32_t>(nom.size());
    Texte.append(nom);
    c.Valeur = static_cast<uint32_t>(Texte.size());
    c.LgValeur = static_cast<uint32_t>(valeur.size());
    Texte.append(valeur);
    Champs.push_back(c);
    return true;
}

void EntetesHttp::Prolonge(std::string_view suite) {
    // The last value is the end of Texte: the continuation goes after it.
    if (suite.empty()) return;
    // At least one field must exist; AjouteLigneEntete checks it before the call.
    Champ& c = Champs.back();
    // Pieces are joined by one blank, and a value still empty takes none: "a" continued by "b"
    // becomes "a b" and its length goes from 1 to 3.
    if (c.LgValeur > 0) {
        Texte.push_back(' ');
        ++c.LgValeur;
    }
    Texte.append(suite);
    c.LgValeur += static_cast<uint32_t>(suite.size());
}

// ---------------------------------------------------------------- LecteurHttp

LecteurHttp::LecteurHttp(SensHttp sens) : Sens(sens) {
    // Reserved once, so that usual messages are read without growing these buffers; clear() keeps
    // their capacity from one message to the next.
    Ligne.reserve(256);
    LignePartie.reserve(256);
    Entetes_.Champs.reserve(32);
    EntetesPartie_.Champs.reserve(8);
}

// The bytes are borrowed, not copied: they must stay valid until Suivant gives Rien. Only unread
// bytes are saved when a new span replaces an old one, not those an undelivered event points to.
// After an error the call does nothing until Reinitialise or Vide.
void LecteurHttp::Ajoute(const uint8_t* octets, size_t nombre) {
    // The bytes of the last event may belong to the span being replaced, so they are withdrawn
    // here.
    Octets_ = {};
    if (Etat == EtatLecteur::EnErreur) return;
    // Bytes of the previous span not read yet stay ahead of the new ones.
    if (PosSpan < LgSpan && !GardeReste()) {
        Echec(ErreurHttp::AttenteTropGrande);
        return;
    }
    Span = octets;
    LgSpan = octets ? nombre : 0;
    PosSpan = 0;
}

// Only noted here: the states look at it once no byte is left, so bytes already given are still
// read first.
void LecteurHttp::FinFlux() { FluxFini = true; }

// Forgets the message but keeps the unread input and the end-of-stream mark, since the next
// message may already have arrived. Head returns to false, so a caller awaiting the reply to a
// HEAD sets it after this call.
void LecteurHttp::Reinitialise() {
    Head = false;
    Etat = EtatLecteur::Depart;
    Faute_ = ErreurHttp::Aucune;
    // Events queued but not yet taken are dropped.
    NbFile = PosFile = 0;
    Octets_ = {};
    Ligne.clear();
    LignePartie.clear();
    OctetsEntete = 0;
    LigneDepart_.clear();
    PosMethode = PosCible = PosRaison = Position{};
    Code_ = 0;
    VersionMineure_ = 0;
    Entetes_.Vide();
    EntetesPartie_.Vide();
    ModeCorps_ = CorpsHttp::Aucun;
    Longueur = Reste = 0;
    Morceau_ = EtapeMorceau::Taille;
    Multipart_ = false;
    Partie_ = EtapePartie::Preambule;
    Motif.clear();
    Tirets = 0;
    PartieOuverte = false;
    LigneIgnoree = false;
    ResteP = 0;
    OctetsEntetePartie = 0;
    LgRetenue = 0;
}

// For a new connection: the unread bytes and the end-of-stream mark go as well.
void LecteurHttp::Vide() {
    Reinitialise();
    Span = nullptr;
    LgSpan = PosSpan = 0;
    Attente.clear();
    DebutAttente = 0;
    FluxFini = false;
}

// Bytes kept in Attente are older than the span and come first. The two are not joined: a line may
// end in one and continue in the other, which is why the readers accumulate.
size_t LecteurHttp::Disponible(const uint8_t** p) const {
    if (DebutAttente < Attente.size()) {
        *p = Attente.data() + DebutAttente;
        return Attente.size() - DebutAttente;
    }
    *p = Span + PosSpan;
    return LgSpan - PosSpan;
}

// Must follow Disponible with nothing moved in between, because the same test decides which of the
// two sources n is taken from; n may not exceed the count Disponible gave.
void LecteurHttp::Consomme(size_t n) {
    if (DebutAttente < Attente.size()) {
        DebutAttente += n;
        if (DebutAttente == Attente.size()) {
            // clear() keeps the storage, so an event just queued on these bytes still finds them
            // until GardeReste writes there again.
            Attente.clear();
            DebutAttente = 0;
        }
        return;
    }
    PosSpan += n;
}

// Copies the unread end of the span behind the bytes already waiting, so the caller's buffer is no
// longer needed. The span counts as read even on failure, so that it is not touched again.
bool LecteurHttp::GardeReste() {
    const size_t reste = LgSpan - PosSpan;
    if (reste == 0) return true;
    // The part already read goes first, so the bound below counts unread bytes only.
    if (DebutAttente > 0) {
        Attente.erase(Attente.begin(), Attente.begin() + static_cast<std::ptrdiff_t>(DebutAttente));
        DebutAttente = 0;
    }
    if (Attente.size() + reste > TailleMaxAttenteHttp) {
        PosSpan = LgSpan;
        return false;
    }
    // Reserved at its full bound at once: later additions stay within it and do not move the
    // bytes.
    if (Attente.capacity() < TailleMaxAttenteHttp) Attente.reserve(TailleMaxAttenteHttp);
    Attente.insert(Attente.end(), Span + PosSpan, Span + LgSpan);
    PosSpan = LgSpan;
    return true;
}

// The queue is a fixed array and an event past its end would be dropped. One step of Avance queues
// two at most, such as PartieOctets then PartieFin, and Suivant runs a step only when the queue is
// empty.
void LecteurHttp::Pousse(EvenementHttp e, const uint8_t* p, size_t n) {
    if (NbFile < sizeof File / sizeof File[0]) File[NbFile++] = Sortie{e, p, n};
}

// True means progress, not success: `return Echec(...)` in a step brings Suivant back to its loop
// test, where it finds the Erreur event.
bool LecteurHttp::Echec(ErreurHttp faute) {
    Faute_ = faute;
    Etat = EtatLecteur::EnErreur;
    Pousse(EvenementHttp::Erreur);
    return true;
}

// Steps that consume bytes without queuing an event simply loop. The bytes of the event returned
// are good until the next call. Rien means that more input, the end of the stream or, after
// MessageFin, Reinitialise is needed.
EvenementHttp LecteurHttp::Suivant() {
    Octets_ = {};
    while (PosFile == NbFile) {
        NbFile = PosFile = 0;
        // Once the queued Erreur has been taken, later calls repeat it and drop the span, until
        // Reinitialise or Vide.
        if (Etat == EtatLecteur::EnErreur) {
            PosSpan = LgSpan;
            return EvenementHttp::Erreur;
        }
        if (Etat == EtatLecteur::Fini) {
            // The next message waits for Reinitialise; the caller may reuse its span.
            if (GardeReste()) return EvenementHttp::Rien;
            Echec(ErreurHttp::AttenteTropGrande);
            break;
        }
        if (!Avance()) return EvenementHttp::Rien;
    }
    const Sortie& s = File[PosFile++];
    // Events without bytes leave the empty view set above.
    if (s.Nombre > 0) Octets_ = std::span<const uint8_t>(s.Octets, s.Nombre);
    return s.Evenement;
}

// Adds to `ligne` up to the next LF and returns how many bytes were taken, LF included; an
// unfinished line stays in `ligne` for the next call. "Host: a\r\n" takes 9 bytes and leaves
// "Host: a". max bounds the line with its CR but without its LF. When it is passed, complete is
// false and the return may be 0, so the caller must fail or clear the line to move on.
size_t LecteurHttp::AccumuleLigne(std::string& ligne, const uint8_t* p, size_t n, size_t max, bool& complete,
                                  bool& tropLongue) {
    const void* lf = std::memchr(p, '\n', n);
    const size_t pris = lf ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - p) + 1 : n;
    const size_t utile = lf ? pris - 1 : pris;
    complete = lf != nullptr;
    tropLongue = ligne.size() + utile > max;
    if (tropLongue) {
        // Taken up to the bound exactly, so that what follows is the same
        // however the bytes were cut.
        const size_t place = max > ligne.size() ? max - ligne.size() : 0;
        ligne.append(reinterpret_cast<const char*>(p), place);
        complete = false;
        return place;
    }
    ligne.append(reinterpret_cast<const char*>(p), utile);
    // The CR is looked for in the accumulated line, not in p, because it may have come with the
    // previous span.
    if (complete && !ligne.empty() && ligne.back() == '\r') ligne.pop_back();
    return pris;
}

// One step: reads what the state needs from the input and may queue events.
// False when it is blocked for want of bytes.
bool LecteurHttp::Avance() {
    switch (Etat) {
    case EtatLecteur::Depart:
    case EtatLecteur::Entetes: {
        const uint8_t* p;
        const size_t n = Disponible(&p);
        if (n == 0) {
            // A stream that ends between two messages is no error: Suivant then gives Rien.
            if (FluxFini && MessageCommence()) return Echec(ErreurHttp::Tronque);
            return false;
        }
        bool complete, trop;
        // The start line and the headers share one budget, reduced by the lines already read.
        const size_t pris = AccumuleLigne(Ligne, p, n, Solde(OctetsEntete), complete, trop);
        Consomme(pris);
        if (trop) return Echec(ErreurHttp::EntetesTropGrands);
        if (!complete) return true;
        // One more for the LF; the CR has been removed and is not counted. "Host: a" with its CR
        // LF counts 8.
        OctetsEntete += Ligne.size() + 1;
        if (Etat == EtatLecteur::Depart) {
            // Empty lines between messages are tolerated (a CRLF after a POST body).
            if (Ligne.empty()) {
                // Blank lines before a message do not eat into its header budget.
                OctetsEntete = 0;
                return true;
            }
            if (!LitLigneDepart()) return true; // Echec already queued
            Etat = EtatLecteur::Entetes;
        } else if (Ligne.empty()) {
            Ligne.clear();
            return DebutCorps();
        } else {
            const ErreurHttp f = AjouteLigneEntete(Entetes_, Ligne);
            if (f != ErreurHttp::Aucune) return Echec(f);
        }
        Ligne.clear();
        return true;
    }
    case EtatLecteur::Corps: return AvanceCorps();
    case EtatLecteur::Fini:
    case EtatLecteur::EnErreur: return false;
    }
    return false;
}

bool LecteurHttp::LitLigneDepart() {
    // The positions found below are offsets into this copy, since Ligne is cleared for the header
    // lines.
    LigneDepart_ = Ligne;
    std::string_view l(LigneDepart_);
    // Exactly "HTTP/d.d": the major digit is at 5, the minor one at 7. "HTTP/1.1" sets the minor
    // version to 1, "HTTP/2.0" gives Version, and another shape gives LigneDepart. It queues its
    // own error, so the caller only has to return.
    auto version = [this](std::string_view v) {
        if (v.size() != 8 || v.substr(0, 5) != "HTTP/" || v[6] != '.' || v[5] < '0' || v[5] > '9' || v[7] < '0' ||
            v[7] > '9') {
            Echec(ErreurHttp::LigneDepart);
            return false;
        }
        if (v[5] != '1') {
            Echec(ErreurHttp::Version);
            return false;
        }
        VersionMineure_ = v[7] - '0';
        return true;
    };
    // Takes the next word from i and leaves i behind it. At the end of the line the word is empty
    // and starts at l.size(), which substr still accepts.
    auto mot = [&l](size_t& i) {
        while (i < l.size() && EstBlanc(l[i])) ++i;
        const size_t d = i;
        while (i < l.size() && !EstBlanc(l[i])) ++i;
        return Position{static_cast<uint32_t>(d), static_cast<uint32_t>(i - d)};
    };
    size_t i = 0;
    if (Sens == SensHttp::Reponse) {
        const Position v = mot(i);
        if (!version(l.substr(v.Debut, v.Longueur))) return false;
        const Position c = mot(i);
        std::string_view code = l.substr(c.Debut, c.Longueur);
        // Three digits with a first one above 0: the code lies between 100 and 999.
        if (code.size() != 3 || !std::all_of(code.begin(), code.end(), [](char x) { return x >= '0' && x <= '9'; }) ||
            code[0] == '0') {
            Echec(ErreurHttp::LigneDepart);
            return false;
        }
        Code_ = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
        while (i < l.size() && EstBlanc(l[i])) ++i;
        std::string_view raison = Rogne(l.substr(i));
        // raison is a view into l, so the difference of the pointers is its offset, even when the
        // reason is empty.
        PosRaison = Position{static_cast<uint32_t>(raison.data() - l.data()), static_cast<uint32_t>(raison.size())};
        return true;
    }
    PosMethode = mot(i);
    PosCible = mot(i);
    const Position v = mot(i);
    // A request line has three words: a fourth is refused below, and a missing version is refused
    // by version(), which gets an empty word.
    const Position plus = mot(i);
    std::string_view methode = Methode();
    if (methode.empty() || PosCible.Longueur == 0 || plus.Longueur != 0 ||
        !std::all_of(methode.begin(), methode.end(), [](char x) { return EstJeton(static_cast<unsigned char>(x)); })) {
        Echec(ErreurHttp::LigneDepart);
        return false;
    }
    return version(l.substr(v.Debut, v.Longueur));
}

// The line must not be empty, as front() is read at once; the callers handle the empty line, which
// ends a block, before coming here.
ErreurHttp LecteurHttp::AjouteLigneEntete(EntetesHttp& bloc, const std::string& ligne) {
    std::string_view l(ligne);
    if (EstBlanc(l.front())) {
        // An obsolete folded line continues the previous value.
        if (bloc.Nombre() == 0) return ErreurHttp::Entete;
        // A continuation of blanks only is trimmed to nothing and adds nothing.
        bloc.Prolonge(Rogne(l));
        return ErreurHttp::Aucune;
    }
    // The first colon separates, so "Host: a:80" gives the value "a:80".
    const size_t deuxPoints = l.find(':');
    if (deuxPoints == std::string_view::npos) return ErreurHttp::Entete;
    // Some cameras put blanks before the colon.
    std::string_view nom = Rogne(l.substr(0, deuxPoints));
    if (nom.empty() || !std::all_of(nom.begin(), nom.end(), [](char x) { return EstJeton(static_cast<unsigned char>(x)); }))
        return ErreurHttp::Entete;
    // Too many fields are reported like too many bytes.
    if (!bloc.Ajoute(nom, Rogne(l.substr(deuxPoints + 1)))) return ErreurHttp::EntetesTropGrands;
    return ErreurHttp::Aucune;
}

// Chooses how the body ends, in an order that matters: replies that have no body, then
// Transfer-Encoding, then Content-Length, then the default, which is up to the close for a reply
// and no body for a request.
bool LecteurHttp::DebutCorps() {
    const std::string_view codage = DernierCodage(Entetes_);
    uint64_t longueur = 0;
    const auto cl = LitContentLength(Entetes_, longueur);
    bool sansCorps = false;
    if (Sens == SensHttp::Reponse)
        sansCorps = Head || Code_ < 200 || Code_ == 204 || Code_ == 304;
    // Tested before the lengths: a 304 may state the Content-Length of a body it does not send,
    // and waiting for those bytes would block the connection.
    if (sansCorps) {
        ModeCorps_ = CorpsHttp::Aucun;
    } else if (!codage.empty()) {
        // Transfer-Encoding wins over Content-Length.
        if (EgalSansCasse(codage, "chunked"))
            ModeCorps_ = CorpsHttp::Morceaux;
        else if (Sens == SensHttp::Reponse)
            ModeCorps_ = CorpsHttp::JusquaFermeture;
        else
            return Echec(ErreurHttp::Codage);
    } else if (cl == Longueur::Invalide) {
        // Reached only without a transfer coding: with one, Content-Length is not used, not even
        // to refuse the message.
        return Echec(ErreurHttp::LongueurCorps);
    } else if (cl == Longueur::Valide) {
        ModeCorps_ = CorpsHttp::Longueur;
        // A length of 0 also goes through the Corps state, where AvanceCorps ends the message
        // without waiting for a byte.
        Longueur = Reste = longueur;
    } else {
        ModeCorps_ = Sens == SensHttp::Reponse ? CorpsHttp::JusquaFermeture : CorpsHttp::Aucun;
    }

    if (ModeCorps_ != CorpsHttp::Aucun && Decoupe) {
        std::string_view type = Entetes_.Cherche("Content-Type");
        std::string_view media = Rogne(type.substr(0, type.find(';')));
        if (EgalSansCasse(media, "multipart/x-mixed-replace") || EgalSansCasse(media, "multipart/mixed")) {
            Multipart_ = true;
            std::string frontiere;
            // Without a boundary parameter `frontiere` stays empty, and DetecteFrontiere finds the
            // delimiter in the body.
            ParametreHttp(type, "boundary", frontiere);
            if (!FixeFrontiere(frontiere)) return Echec(ErreurHttp::Frontiere);
        }
    }

    // Queued before MessageFin, so a message without a body still gives both events in order.
    Pousse(EvenementHttp::Entetes);
    if (ModeCorps_ == CorpsHttp::Aucun) {
        Pousse(EvenementHttp::MessageFin);
        Etat = EtatLecteur::Fini;
    } else {
        Etat = EtatLecteur::Corps;
    }
    return true;
}

bool LecteurHttp::FixeFrontiere(std::string_view frontiere) {
    // A boundary declared with leading dashes is sent by some cameras as is
    // and by others after two more dashes: the delimiter is searched on the
    // part after the dashes and the extra dashes are dropped when present.
    Tirets = 0;
    while (!frontiere.empty() && frontiere.front() == '-') {
        frontiere.remove_prefix(1);
        ++Tirets;
    }
    // With the cap on Tirets below, this bounds the bytes Cherche has to hold back between two
    // spans.
    if (frontiere.size() > TailleMaxFrontiereHttp) return false;
    Tirets = std::min<size_t>(Tirets, 2);
    Motif.clear();
    // "--abc" gives Tirets 2 and the pattern "--abc", which is found in both "--abc" and
    // "----abc". A boundary made only of dashes leaves the pattern empty, as if none had been
    // declared.
    if (!frontiere.empty()) Motif = "--" + std::string(frontiere);
    return true;
}

bool LecteurHttp::AvanceCorps() {
    const uint8_t* p;
    size_t n = Disponible(&p);
    // A body of known length and the data of a chunk are both counted down in Reste.
    if (ModeCorps_ == CorpsHttp::Longueur ||
        (ModeCorps_ == CorpsHttp::Morceaux && Morceau_ == EtapeMorceau::Donnees)) {
        // Tested before the lack of bytes, so that a finished body does not wait for a byte that
        // may not come.
        if (Reste == 0) {
            if (ModeCorps_ == CorpsHttp::Longueur) return FinCorps();
            Morceau_ = EtapeMorceau::FinDonnees;
            return true;
        }
        if (n == 0) {
            if (FluxFini) return Echec(ErreurHttp::Tronque);
            return false;
        }
        // Bytes past the end belong to the chunk framing or to the next message.
        if (n > Reste) n = static_cast<size_t>(Reste);
        // The multipart reader may take fewer bytes than offered, even none when it only changes
        // state; Reste follows what it took, and the next step offers the remainder again.
        const size_t m = Consommateur(p, n);
        Consomme(m);
        Reste -= m;
        return true;
    }
    if (ModeCorps_ == CorpsHttp::JusquaFermeture) {
        if (n == 0) {
            // Here the close of the connection is the normal end of the body.
            if (FluxFini) return FinCorps();
            return false;
        }
        Consomme(Consommateur(p, n));
        return true;
    }
    // The lines of the chunked framing.
    if (n == 0) {
        if (FluxFini) return Echec(ErreurHttp::Tronque);
        return false;
    }
    bool complete, trop;
    size_t max = 4096; // a size line with its extensions
    // After the data of a chunk only a line end is due; a short bound stops early when something
    // else comes.
    if (Morceau_ == EtapeMorceau::FinDonnees) max = 64;
    // Trailer fields draw on what the message's own headers left of their budget.
    if (Morceau_ == EtapeMorceau::Remorques) max = Solde(OctetsEntete);
    Consomme(AccumuleLigne(Ligne, p, n, max, complete, trop));
    if (trop) {
        if (Morceau_ == EtapeMorceau::Remorques) return Echec(ErreurHttp::EntetesTropGrands);
        return Echec(Morceau_ == EtapeMorceau::Taille ? ErreurHttp::TailleMorceau : ErreurHttp::FinMorceau);
    }
    // The piece stays in Ligne until the rest of the line arrives.
    if (!complete) return true;
    switch (Morceau_) {
    case EtapeMorceau::Taille: {
        std::string_view l(Ligne);
        size_t i = 0;
        uint64_t taille = 0;
        size_t chiffres = 0;
        // Hexadecimal digits up to the first other character: "1a;x" gives 1, then 1 * 16 + 10 =
        // 26, and stops at the semicolon.
        for (; i < l.size(); ++i) {
            const char c = Minuscule(l[i]);
            int v;
            if (c >= '0' && c <= '9')
                v = c - '0';
            else if (c >= 'a' && c <= 'f')
                v = c - 'a' + 10;
            else
                break;
            // Leading zeros count together as one digit: a long run of them passes, and "0" still
            // counts as a size.
            if (taille == 0 && v == 0) {
                chiffres = std::max<size_t>(chiffres, 1);
                continue;
            }
            // Fifteen hexadecimal digits are 60 bits, so the size cannot overflow.
            if (++chiffres > 15) return Echec(ErreurHttp::TailleMorceau);
            taille = taille * 16 + static_cast<uint64_t>(v);
        }
        while (i < l.size() && EstBlanc(l[i])) ++i;
        // A size needs a digit and may be followed only by blanks or by an extension after ';',
        // which is ignored.
        if (chiffres == 0 || (i < l.size() && l[i] != ';')) return Echec(ErreurHttp::TailleMorceau);
        // The chunk of size 0 is the last: the trailer fields follow, up to an empty line.
        if (taille == 0) {
            Morceau_ = EtapeMorceau::Remorques;
        } else {
            Reste = taille;
            Morceau_ = EtapeMorceau::Donnees;
        }
        break;
    }
    case EtapeMorceau::FinDonnees:
        if (!Ligne.empty()) return Echec(ErreurHttp::FinMorceau);
        Morceau_ = EtapeMorceau::Taille;
        break;
    case EtapeMorceau::Remorques:
        OctetsEntete += Ligne.size() + 1;
        if (Ligne.empty()) {
            Ligne.clear();
            return FinCorps();
        } else {
            // Trailers join the message's headers, so they can be looked up once MessageFin is
            // given.
            const ErreurHttp f = AjouteLigneEntete(Entetes_, Ligne);
            if (f != ErreurHttp::Aucune) return Echec(f);
        }
        break;
    // Handled at the top of the function.
    case EtapeMorceau::Donnees: break;
    }
    Ligne.clear();
    return true;
}

// Ends the body. In a multipart one a part still open makes it Tronque, whether the part was
// counted or searched; between parts the end is normal.
bool LecteurHttp::FinCorps() {
    if (Multipart_) {
        if (PartieOuverte) {
            // The bytes held back are the part's: they come out before the error.
            if (Partie_ == EtapePartie::Cherchee && LgRetenue > 0)
                Pousse(EvenementHttp::PartieOctets, Retenue, LgRetenue);
            return Echec(ErreurHttp::Tronque);
        }
        // With no part open, the bytes held back come from skipped text and are dropped.
        LgRetenue = 0;
    }
    Ligne.clear();
    Pousse(EvenementHttp::MessageFin);
    Etat = EtatLecteur::Fini;
    return true;
}

// Returns how many of the n bytes were used. A plain body is passed on without a copy, as one
// event for the piece offered.
size_t LecteurHttp::Consommateur(const uint8_t* p, size_t n) {
    if (!Multipart_) {
        Pousse(EvenementHttp::Corps, p, n);
        return n;
    }
    return Partie(p, n);
}

size_t LecteurHttp::Partie(const uint8_t* p, size_t n) {
    switch (Partie_) {
    case EtapePartie::Preambule:
        if (Motif.empty()) return DetecteFrontiere(p, n);
        // The same state skips the text before the first delimiter and whatever follows a counted
        // part.
        return Cherche(p, n, true);
    case EtapePartie::Cherchee: return Cherche(p, n, false);
    case EtapePartie::ApresDelimiteur: {
        // The rest of the delimiter line: "--" for the last one, else padding.
        bool complete, trop;
        const size_t pris = AccumuleLigne(LignePartie, p, n, 256, complete, trop);
        if (trop) {
            // Not a delimiter after all (the boundary was the start of a longer text).
            LignePartie.clear();
            Partie_ = EtapePartie::Preambule;
            return pris;
        }
        if (!complete) return pris;
        // Other text on the delimiter line is ignored.
        if (LignePartie.size() >= 2 && LignePartie[0] == '-' && LignePartie[1] == '-') {
            Partie_ = EtapePartie::Epilogue;
        } else {
            Partie_ = EtapePartie::Entetes;
            EntetesPartie_.Vide();
            // The header budget starts again for this part.
            OctetsEntetePartie = 0;
        }
        LignePartie.clear();
        return pris;
    }
    case EtapePartie::Entetes: {
        bool complete, trop;
        const size_t pris = AccumuleLigne(LignePartie, p, n, Solde(OctetsEntetePartie), complete, trop);
        if (trop) {
            // This function returns a byte count, so the error travels through the state and the
            // queue, not through the return value.
            Echec(ErreurHttp::EntetesTropGrands);
            return pris;
        }
        if (!complete) return pris;
        OctetsEntetePartie += LignePartie.size() + 1;
        if (!LignePartie.empty()) {
            const ErreurHttp f = AjouteLigneEntete(EntetesPartie_, LignePartie);
            LignePartie.clear();
            if (f != ErreurHttp::Aucune) Echec(f);
            return pris;
        }
        // The empty line ends the part's headers. From here until PartieFin, the end of the body
        // counts as a truncation.
        PartieOuverte = true;
        Pousse(EvenementHttp::PartieDebut);
        uint64_t longueur = 0;
        LgRetenue = 0;
        // An invalid length is treated like an absent one: the end of the part is searched.
        if (LitContentLength(EntetesPartie_, longueur) == Longueur::Valide) {
            // The part's own length: no search through its bytes. Whatever
            // follows up to the next delimiter is skipped.
            ResteP = longueur;
            Partie_ = EtapePartie::Comptee;
            // Closed here: the Comptee state would wait for another byte and queue a PartieOctets
            // event with nothing in it.
            if (ResteP == 0) {
                PartieOuverte = false;
                Pousse(EvenementHttp::PartieFin);
                Partie_ = EtapePartie::Preambule;
            }
        } else {
            Partie_ = EtapePartie::Cherchee;
        }
        return pris;
    }
    case EtapePartie::Comptee: {
        // With 1000 bytes offered and 300 left in the part, 300 are taken; the other 700 come back
        // in the next step to be searched for the delimiter.
        const size_t m = static_cast<size_t>(std::min<uint64_t>(n, ResteP));
        Pousse(EvenementHttp::PartieOctets, p, m);
        ResteP -= m;
        if (ResteP == 0) {
            PartieOuverte = false;
            Pousse(EvenementHttp::PartieFin);
            Partie_ = EtapePartie::Preambule;
            LgRetenue = 0;
        }
        return m;
    }
    // What follows the last delimiter is consumed and dropped up to the end of the body.
    case EtapePartie::Epilogue: return n;
    }
    return n;
}

// Part bytes before a delimiter at k, without the line end (and the extra
// dashes) that belong to the delimiter.
size_t LecteurHttp::Depouille(const uint8_t* p, size_t k) const {
    // Works backwards from the delimiter: the extra dashes first, then the line end, which may be
    // a bare LF. For "ab\r\n----b" with the pattern "--b" and Tirets 2, k is 6 and becomes 4, then
    // 3, then 2, leaving "ab".
    size_t fin = k;
    if (Tirets > 0 && fin >= Tirets && std::all_of(p + fin - Tirets, p + fin, [](uint8_t c) { return c == '-'; }))
        fin -= Tirets;
    if (fin > 0 && p[fin - 1] == '\n') {
        --fin;
        if (fin > 0 && p[fin - 1] == '\r') --fin;
    }
    return fin;
}

void LecteurHttp::DelimiteurTrouve(bool rejette) {
    // While skipping there is no part to close.
    if (!rejette && PartieOuverte) {
        PartieOuverte = false;
        Pousse(EvenementHttp::PartieFin);
    }
    LgRetenue = 0;
    Partie_ = EtapePartie::ApresDelimiteur;
    LignePartie.clear();
}

// Searches the delimiter in the part's bytes (or skips to it: rejette). The
// last bytes of each span could begin a delimiter: they are held back in
// Retenue and searched again joined to the start of the next span, far
// enough that the line end before a delimiter is always seen with it.
size_t LecteurHttp::Cherche(const uint8_t* p, size_t n, bool rejette) {
    const size_t lm = Motif.size();
    // Room for a pattern cut anywhere, with the extra dashes and the CR LF before it. With a
    // pattern of 5 bytes and Tirets 2, that is 9 bytes. The pattern must not be empty here; Partie
    // sends that case to DetecteFrontiere.
    const size_t garde = lm + Tirets + 2;
    const bool livre = !rejette;
    if (LgRetenue > 0) {
        // That many new bytes are enough: a delimiter that starts up to Tirets + 2 bytes into the
        // span still ends inside the window, and one starting later has its dashes and line end in
        // the span itself.
        const size_t tete = std::min(n, garde);
        std::memcpy(Fenetre, Retenue, LgRetenue);
        std::memcpy(Fenetre + LgRetenue, p, tete);
        const size_t lf = LgRetenue + tete;
        const void* m = ::memmem(Fenetre, lf, Motif.data(), lm);
        if (m) {
            const size_t k = static_cast<size_t>(static_cast<const uint8_t*>(m) - Fenetre);
            const size_t fin = Depouille(Fenetre, k);
            if (livre && fin > 0) Pousse(EvenementHttp::PartieOctets, Fenetre, fin);
            // The held bytes were searched before and contain no whole pattern, so a match ends in
            // the new span and this is positive. With 9 bytes held, k at 6 and a pattern of 5, two
            // new bytes are used.
            const size_t pris = k + lm - LgRetenue;
            DelimiteurTrouve(rejette);
            return pris;
        }
        if (tete == n) {
            // The whole span is in the window: keep its end.
            const size_t g = std::min(lf, garde);
            const size_t sortie = lf - g;
            // The event points into Fenetre because Retenue is overwritten just below.
            if (livre && sortie > 0) Pousse(EvenementHttp::PartieOctets, Fenetre, sortie);
            std::memcpy(Retenue, Fenetre + sortie, g);
            LgRetenue = g;
            return n;
        }
        // No delimiter starts in the held bytes: they are part bytes.
        if (livre) Pousse(EvenementHttp::PartieOctets, Fenetre, LgRetenue);
        LgRetenue = 0;
        // Nothing of the span is consumed yet: with no byte held any more, the next step searches
        // it directly.
        return 0;
    }
    const void* m = ::memmem(p, n, Motif.data(), lm);
    if (m) {
        const size_t k = static_cast<size_t>(static_cast<const uint8_t*>(m) - p);
        const size_t fin = Depouille(p, k);
        if (livre && fin > 0) Pousse(EvenementHttp::PartieOctets, p, fin);
        DelimiteurTrouve(rejette);
        // The rest of the delimiter line is left to the ApresDelimiteur state.
        return k + lm;
    }
    // A span no longer than `garde` is held back whole and gives no event yet.
    const size_t g = std::min(n, garde);
    const size_t sortie = n - g;
    if (livre && sortie > 0) Pousse(EvenementHttp::PartieOctets, p, sortie);
    std::memcpy(Retenue, p + sortie, g);
    LgRetenue = g;
    return n;
}

// A multipart body whose Content-Type names no boundary: the first line
// that starts with "--" is the delimiter.
size_t LecteurHttp::DetecteFrontiere(const uint8_t* p, size_t n) {
    bool complete, trop;
    const size_t pris = AccumuleLigne(LignePartie, p, n, TailleMaxFrontiereHttp + 2, complete, trop);
    if (trop) {
        LignePartie.clear();
        // The rest of an overlong line must not pass for a new one: its tail could begin with
        // "--". The mark lasts until its LF has been read.
        LigneIgnoree = !complete;
        return pris;
    }
    if (!complete) return pris;
    const bool ignoree = LigneIgnoree;
    LigneIgnoree = false;
    std::string_view l = Rogne(LignePartie);
    // A line of two dashes alone names no boundary.
    if (!ignoree && l.size() > 2 && l[0] == '-' && l[1] == '-') {
        // The pattern is the line as received, dashes included, so there are none extra to strip.
        // The whole delimiter line has been read, hence the direct move to the part's headers.
        Motif.assign(l);
        Tirets = 0;
        Partie_ = EtapePartie::Entetes;
        EntetesPartie_.Vide();
        OctetsEntetePartie = 0;
    }
    LignePartie.clear();
    return pris;
}

// Whether another message may follow on this connection. A body that ends with the close excludes
// it, "close" wins over "keep-alive", and a minor version of 0 needs an explicit "keep-alive".
bool LecteurHttp::GardeConnexion() const {
    if (ModeCorps_ == CorpsHttp::JusquaFermeture) return false;
    if (ContientJeton(Entetes_, "Connection", "close")) return false;
    if (VersionMineure_ == 0) return ContientJeton(Entetes_, "Connection", "keep-alive");
    return true;
}

// ---------------------------------------------------------------- helpers

bool ParametreHttp(std::string_view v, std::string_view nom, std::string& sortie) {
    // Walks the name=value pairs in order and stops at the first of that name; `sortie` is left as
    // it was when there is none. Quoted values are consumed whole, so a name or separator inside
    // one is not mistaken for a parameter: boundary="a;b" gives a;b.
    size_t i = 0;
    auto separateur = [](char c) { return EstBlanc(c) || c == ',' || c == ';'; };
    while (i < v.size()) {
        while (i < v.size() && separateur(v[i])) ++i;
        const size_t d = i;
        while (i < v.size() && !separateur(v[i]) && v[i] != '=') ++i;
        const std::string_view mot = v.substr(d, i - d);
        size_t j = i;
        while (j < v.size() && EstBlanc(v[j])) ++j;
        // The loop still advances: i stands on a separator or at the end, not on an equals sign.
        if (j >= v.size() || v[j] != '=') continue; // a bare word: the scheme or the media type
        i = j + 1;
        while (i < v.size() && EstBlanc(v[i])) ++i;
        std::string valeur;
        if (i < v.size() && v[i] == '"') {
            for (++i; i < v.size() && v[i] != '"'; ++i) {
                // An escaped character is taken as it is, so \" does not close the value.
                if (v[i] == '\\' && i + 1 < v.size()) ++i;
                valeur.push_back(v[i]);
            }
            // An unclosed quote takes everything up to the end of the text.
            if (i < v.size()) ++i;
        } else {
            const size_t dv = i;
            while (i < v.size() && v[i] != ',' && v[i] != ';') ++i;
            // Blanks inside an unquoted value are kept; only those around it go.
            valeur.assign(Rogne(v.substr(dv, i - dv)));
        }
        if (EgalSansCasse(mot, nom)) {
            sortie = std::move(valeur);
            return true;
        }
    }
    return false;
}

bool LitDefiAuth(std::string_view valeur, DefiAuthHttp& defi) {
    // Cleared first, so nothing of an earlier challenge survives; after a false return its content
    // is not to be used.
    defi = DefiAuthHttp{};
    valeur = Rogne(valeur);
    // Without a blank, find gives npos and the whole value is the scheme.
    const size_t fin = std::min(valeur.find(' '), valeur.size());
    const std::string_view schema = valeur.substr(0, fin);
    if (EgalSansCasse(schema, "Basic"))
        defi.Type = DefiAuthHttp::Schema::Basic;
    else if (EgalSansCasse(schema, "Digest"))
        defi.Type = DefiAuthHttp::Schema::Digest;
    else
        return false;
    const std::string_view params = valeur.substr(fin);
    ParametreHttp(params, "realm", defi.Domaine);
    ParametreHttp(params, "nonce", defi.Nonce);
    ParametreHttp(params, "qop", defi.Qop);
    ParametreHttp(params, "opaque", defi.Opaque);
    ParametreHttp(params, "algorithm", defi.Algorithme);
    std::string stale;
    defi.Perime = ParametreHttp(params, "stale", stale) && EgalSansCasse(stale, "true");
    // A Digest answer cannot be computed without the nonce; Basic needs no parameter.
    return defi.Type == DefiAuthHttp::Schema::Basic || !defi.Nonce.empty();
}

// The first readable Digest challenge wins, even behind a Basic one; otherwise the first Basic is
// used. defi is left untouched when neither is found.
bool ChoisitDefiAuth(const EntetesHttp& entetes, DefiAuthHttp& defi) {
    DefiAuthHttp lu, basic;
    bool aBasic = false;
    for (size_t r = 0; r < entetes.Compte("WWW-Authenticate"); ++r) {
        if (!LitDefiAuth(entetes.Cherche("WWW-Authenticate", r), lu)) continue;
        if (lu.Type == DefiAuthHttp::Schema::Digest) {
            defi = lu;
            return true;
        }
        if (!aBasic) basic = lu;
        aBasic = true;
    }
    if (aBasic) defi = basic;
    return aBasic;
}

// Gives the complete field value, scheme included. The encoding hides nothing: the password can be
// read back from it.
std::string AutorisationBasic(std::string_view utilisateur, std::string_view motDePasse) {
    std::string clair;
    clair.reserve(utilisateur.size() + 1 + motDePasse.size());
    clair.append(utilisateur).append(":").append(motDePasse);
    std::vector<char> tampon(TailleTamponEncodage);
    return "Basic " + std::string(EncodeTexte(tampon.data(), 1, reinterpret_cast<const uint8_t*>(clair.data()),
                                              static_cast<int32_t>(clair.size())));
}

namespace {

std::string Cite(std::string_view s) { return "\"" + CiteDigest(s) + "\""; }

} // namespace

// An empty string means that the challenge cannot be answered: not a Digest one, an algorithm
// other than MD5 and MD5-sess, a qop list without "auth", or no cnonce where one is needed.
std::string AutorisationDigest(const DefiAuthHttp& defi, std::string_view utilisateur, std::string_view motDePasse,
                               std::string_view methode, std::string_view uri, uint32_t nc, std::string_view cnonce) {
    if (defi.Type != DefiAuthHttp::Schema::Digest) return {};
    const bool sess = EgalSansCasse(defi.Algorithme, "MD5-sess");
    if (!defi.Algorithme.empty() && !sess && !EgalSansCasse(defi.Algorithme, "MD5")) return {};
    bool avecQop = false;
    // The server may offer a list: "auth-int, auth" is answered with auth, "auth-int" alone is
    // not.
    if (!defi.Qop.empty()) {
        std::string_view reste = defi.Qop;
        while (!reste.empty() && !avecQop) {
            const size_t virgule = reste.find(',');
            avecQop = EgalSansCasse(Rogne(reste.substr(0, virgule)), "auth");
            if (virgule == std::string_view::npos) break;
            reste.remove_prefix(virgule + 1);
        }
        if (!avecQop) return {};
    }
    if ((sess || avecQop) && cnonce.empty()) return {};
    std::string ha1 = Ha1Digest(utilisateur, defi.Domaine, motDePasse);
    // The session variant hashes the first digest again with both nonces.
    if (sess) ha1 = Md5Hex(ha1 + ":" + std::string(defi.Nonce) + ":" + std::string(cnonce));
    // Eight hexadecimal digits and the terminator: 1 gives "00000001". The same text enters the
    // hash and the header, since the server recomputes the response from what it receives.
    char ncTexte[9];
    std::snprintf(ncTexte, sizeof ncTexte, "%08x", nc);
    const std::string reponse = avecQop ? ReponseDigestHa1(ha1, defi.Nonce, methode, uri, "auth", ncTexte, cnonce)
                                        : ReponseDigestHa1(ha1, defi.Nonce, methode, uri);
    std::string r = "Digest username=" + Cite(utilisateur) + ", realm=" + Cite(defi.Domaine) +
                    ", nonce=" + Cite(defi.Nonce) + ", uri=" + Cite(uri);
    // The algorithm is repeated as the server wrote it, and left out when the challenge named
    // none.
    if (!defi.Algorithme.empty()) r += ", algorithm=" + defi.Algorithme;
    if (avecQop) r += ", qop=auth, nc=" + std::string(ncTexte) + ", cnonce=" + Cite(cnonce);
    else if (sess) r += ", cnonce=" + Cite(cnonce);
    r += ", response=\"" + reponse + "\"";
    // The opaque value goes back to the server with the answer.
    if (!defi.Opaque.empty()) r += ", opaque=" + Cite(defi.Opaque);
    return r;
}
