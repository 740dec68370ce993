/*
 * Writes and reads SIP messages as plain text, without sending or receiving anything itself.
 * Requests are assembled from an identity and a dialogue, so the calls for one dialogue must be
 * given the same tag, Call-ID and number. Incoming text is reduced to ready-made header lines,
 * which the reply builders echo back and which supply the To line for ACK and BYE. REGISTER has
 * its own reader, since its reply needs rewritten lines. Identifiers come from running random
 * totals kept in the generator object.
 */
#include "U_Sip.h"

#include "platform/Socket.h"
#include "platform/Text.h"

#include <algorithm>
#include <cctype>
#include <random>

namespace {

constexpr const char* Fin = "\r\n";

std::string Coupe(std::string_view t, size_t n = LongueurLigneSip) { return std::string(t.substr(0, n)); }

// The precisions in these formats cap each field; 20 characters are enough for a dotted IPv4
// address, which takes 15 at most.
std::string Via(const IdentiteSip& Id) { return plat::Format("Via: SIP/2.0/UDP %.20s:%d", Id.Local.c_str(), Id.Port); }

std::string From(const IdentiteSip& Id, const DialogueSip& D) {
    return plat::Format("From: \"%.80s\" <sip:%.80s@%.20s:%d>;tag=%.80s", NomAfficheSip, NomAfficheSip,
                        Id.Local.c_str(), Id.Port, D.Tag.c_str());
}

std::string Contact(const IdentiteSip& Id) {
    return plat::Format("Contact: <sip:%.80s@%.20s:%d>", NomAfficheSip, Id.Local.c_str(), Id.Port);
}

std::string UserAgent() { return plat::Format("User-Agent: %.80s", AgentUtilisateurSip); }

std::string Uri(const DialogueSip& D) { return plat::Format("sip:%.20s%.20s", D.Numero.c_str(), D.Serveur.c_str()); }

// Each entry gets its own CRLF, so a closing "" produces the blank line that ends a SIP header.
// Callers leave it out when more headers follow or when the text is a body.
std::string Tete(std::initializer_list<std::string> Lignes) {
    std::string t;
    for (const std::string& l : Lignes) t += l + Fin;
    return t;
}

// ACK and BYE share everything but the method.
std::string DansDialogue(const char* Methode, const IdentiteSip& Id, const DialogueSip& D, const std::string& LigneTo) {
    // D.CSeq goes out unchanged. SIP wants the INVITE's number in its ACK and CANCEL but a higher
    // one in a BYE, so the caller must set it beforehand.
    return Tete({plat::Format("%s %s SIP/2.0", Methode, Uri(D).c_str()), Via(Id), From(Id, D), LigneTo, LigneCallId(D),
                 plat::Format("CSeq: %d %s", D.CSeq, Methode), UserAgent(), Contact(Id), "Max-Forwards: 70",
                 "Content-Length: 0", ""});
}

// Case counts here; a text shorter than the prefix simply fails, since substr clamps the length.
bool CommencePar(std::string_view t, std::string_view p) { return t.substr(0, p.size()) == p; }

// The value of a header line whose name (long or compact, any case) is one
// of the two, the blanks after the colon skipped; false when it is not.
bool ValeurEnTete(std::string_view Ligne, std::string_view Long, std::string_view Court, std::string_view& Valeur) {
    const size_t deuxPoints = Ligne.find(':');
    if (deuxPoints == std::string_view::npos) return false;
    std::string_view nom = Ligne.substr(0, deuxPoints);
    while (!nom.empty() && (nom.back() == ' ' || nom.back() == '\t')) nom.remove_suffix(1);
    auto egal = [&](std::string_view a) {
        if (a.size() != nom.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(nom[i])))
                return false;
        return true;
    };
    // An empty Court means there is no compact form. Without the size test, a line starting with
    // ':' would have an empty name and match it.
    if (!egal(Long) && !(Court.size() && egal(Court))) return false;
    Valeur = Ligne.substr(deuxPoints + 1);
    while (!Valeur.empty() && (Valeur.front() == ' ' || Valeur.front() == '\t')) Valeur.remove_prefix(1);
    return true;
}

int LitEntier(std::string_view t) {
    int n = 0;
    for (char c : t) {
        // Reading stops at the first non-digit, so "200 OK" gives 200 and a text without leading
        // digits gives 0. The cap is tested before multiplying, which limits the result to
        // 1,000,009 and rules out overflow.
        if (c < '0' || c > '9' || n > 100000) break;
        n = n * 10 + (c - '0');
    }
    return n;
}

// Calls f(line) for each line of the text, without its CR.
template <class F>
void ParLigne(std::string_view t, F&& f) {
    while (!t.empty()) {
        const size_t n = t.find('\n');
        // Lines may end in CRLF or a bare LF. Without a further LF, substr takes the rest, so an
        // unterminated last line is still delivered. The view passed to f points into the caller's
        // text and lives no longer than it.
        std::string_view l = t.substr(0, n);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        f(l);
        if (n == std::string_view::npos) break;
        t.remove_prefix(n + 1);
    }
}

} // namespace

// Offers a single codec, payload type 0, the one ConstruitPaquetRtp writes in its header.
// IdSession serves as both session id and version.
std::string CorpsSdp(const IdentiteSip& Id) {
    return Tete({"v=0",
                 plat::Format("o=%.80s %d %d IN IP4 %.20s", NomAfficheSip, Id.IdSession, Id.IdSession,
                              Id.Local.c_str()),
                 plat::Format("s=%.80s", AgentUtilisateurSip), plat::Format("c=IN IP4 %.20s", Id.Local.c_str()),
                 "t=0 0", plat::Format("m=audio %d RTP/AVP 0", Id.PortMedia), "a=rtpmap:0 PCMU/8000/1"});
}

std::string LigneCallId(const DialogueSip& D) { return plat::Format("Call-ID: CALL_ID_%.80s", D.CallId.c_str()); }

std::string TexteInvite(const IdentiteSip& Id, const DialogueSip& D) {
    // The body is built first because the header must state its length in bytes. The To line
    // carries no tag yet: the called side adds one in its answer.
    const std::string corps = CorpsSdp(Id);
    return Tete({plat::Format("INVITE %s SIP/2.0", Uri(D).c_str()), Via(Id), From(Id, D),
                 plat::Format("To: <sip:%.40s%.40s>", D.Numero.c_str(), D.Serveur.c_str()), LigneCallId(D),
                 plat::Format("CSeq: %d INVITE", D.CSeq), Contact(Id), "Max-Forwards: 70",
                 "Allows: ACK,BYE,CANCEL,INVITE,INFO", UserAgent(), "Content-Type: application/sdp",
                 plat::Format("Content-Length: %zu", corps.size()), ""}) +
           corps;
}

// LigneTo is a complete "To: ..." line without CRLF, in the form LitMessageSip leaves in
// Lignes.To. It should come from the answer, so that the peer's tag is included.
std::string TexteAck(const IdentiteSip& Id, const DialogueSip& D, const std::string& LigneTo) {
    return DansDialogue("ACK", Id, D, LigneTo);
}

std::string TexteBye(const IdentiteSip& Id, const DialogueSip& D, const std::string& LigneTo) {
    return DansDialogue("BYE", Id, D, LigneTo);
}

std::string TexteCancel(const IdentiteSip& Id, const DialogueSip& D) {
    // To is rebuilt without a tag because a CANCEL repeats the INVITE's To, whatever tag a
    // provisional answer has added.
    return DansDialogue("CANCEL", Id, D, plat::Format("To: <sip:%.20s%.20s>", D.Numero.c_str(), D.Serveur.c_str()));
}

std::string Texte200Requete(const IdentiteSip& Id, const LignesSip& R, bool AvecSdp) {
    const std::string corps = AvecSdp ? CorpsSdp(Id) : "";
    // The peer matches a reply by these echoed lines. An empty one would come out as a blank line
    // and end the header early, so all five must be filled in. There is no closing "" because the
    // content headers are still to be added.
    std::string t = Tete({"SIP/2.0 200 OK", R.Via, R.To, R.From, R.CallId, R.CSeq, UserAgent(), Contact(Id)});
    if (AvecSdp) t += std::string("Content-Type: application/sdp") + Fin;
    return t + plat::Format("Content-Length: %zu", corps.size()) + Fin + Fin + corps;
}

std::string Texte405(const LignesSip& R) {
    return Tete({"SIP/2.0 405 Method Not Allowed", R.Via, R.To, R.From, R.CallId, R.CSeq, "Content-Length: 0", ""});
}

// Contact is echoed as well, so R needs six filled lines, as LignesRegister prepares them.
std::string Texte200Register(const LignesSip& R) {
    return Tete({"SIP/2.0 200 OK", R.Via, R.Contact, R.To, R.From, R.CallId, R.CSeq, UserAgent(),
                 "Content-Length: 0", ""});
}

MessageSipLu LitMessageSip(std::string_view Octets) {
    MessageSipLu m;
    const size_t finTete = Octets.find("\r\n\r\n");
    // Without a blank line finTete is npos: the whole text is then read as header and the body
    // stays empty.
    const std::string_view tete = Octets.substr(0, finTete);
    const std::string_view corps = finTete == std::string_view::npos ? std::string_view() : Octets.substr(finTete + 4);
    bool premiere = true;
    ParLigne(tete, [&](std::string_view l) {
        if (premiere) {
            premiere = false;
            if (CommencePar(l, "SIP/2.0 ")) {
                m.Genre = GenreSip::Reponse;
                m.Statut = LitEntier(l.substr(8));
                return;
            }
            static constexpr std::pair<std::string_view, GenreSip> methodes[] = {
                {"INVITE ", GenreSip::Invite},   {"ACK ", GenreSip::Ack},          {"BYE ", GenreSip::Bye},
                {"INFO ", GenreSip::Info},       {"OPTIONS ", GenreSip::Options}, {"SUBSCRIBE ", GenreSip::Subscribe},
                {"REGISTER ", GenreSip::Register}};
            // A method outside the table, CANCEL for instance, stays Autre. The blank in each
            // entry prevents a longer word from matching.
            m.Genre = GenreSip::Autre;
            for (const auto& [nom, genre] : methodes)
                if (CommencePar(l, nom)) m.Genre = genre;
            return;
        }
        std::string_view v;
        // The first header of each kind wins; a repeat fails its flag test and falls through.
        // Lines are stored under their long name whatever the peer used, so "t: <sip:1@h>" becomes
        // "To: <sip:1@h>", and are cut to LongueurLigneSip with the name included.
        if (!m.ATo && ValeurEnTete(l, "To", "t", v)) {
            m.Lignes.To = Coupe("To: " + std::string(v)), m.ATo = true;
        } else if (!m.AFrom && ValeurEnTete(l, "From", "f", v)) {
            m.Lignes.From = Coupe("From: " + std::string(v)), m.AFrom = true;
        } else if (!m.AVia && ValeurEnTete(l, "Via", "v", v)) {
            m.Lignes.Via = Coupe("Via: " + std::string(v)), m.AVia = true;
        } else if (!m.ACSeq && ValeurEnTete(l, "CSeq", "", v)) {
            m.Lignes.CSeq = Coupe("CSeq: " + std::string(v)), m.ACSeq = true;
            // "2 INVITE" yields "INVITE": in a response, this tells which request is being
            // answered.
            const size_t blanc = v.find(' ');
            if (blanc != std::string_view::npos) m.MethodeCSeq = Coupe(v.substr(blanc + 1), 20);
        } else if (!m.ACallId && ValeurEnTete(l, "Call-ID", "i", v)) {
            m.Lignes.CallId = Coupe("Call-ID: " + std::string(v)), m.ACallId = true;
        } else if (!m.AContact && ValeurEnTete(l, "Contact", "m", v)) {
            m.Lignes.Contact = Coupe("Contact: " + std::string(v)), m.AContact = true;
        }
    });
    // One pass serves both session descriptions and INFO bodies with a key press, whatever the
    // Content-Type. The first audio port, valid address and signal found are kept.
    ParLigne(corps, [&](std::string_view l) {
        if (CommencePar(l, "m=audio ") && m.PortMedia < 0) m.PortMedia = LitEntier(l.substr(8));
        if (CommencePar(l, "c=IN IP4 ") && m.AdresseMedia.empty()) {
            std::string_view a = l.substr(9);
            // Drops a suffix such as the "/127" of a multicast address. If the rest is not an IPv4
            // address, AdresseMedia stays empty and a later "c=" line can still fill it.
            a = a.substr(0, a.find_first_of(" /"));
            uint32_t ip = 0;
            if (plat::TextToIpv4(std::string(a.substr(0, 20)), ip)) m.AdresseMedia = std::string(a);
        }
        const size_t s = l.find("Signal=");
        // The bound check covers a line ending right after "Signal=", where there is no character
        // to take.
        if (s != std::string_view::npos && s + 7 < l.size() && !m.Signal) m.Signal = l[s + 7];
    });
    return m;
}

void LignesRegister(std::string_view Octets, const std::string& Emetteur, int PortEmetteur, const std::string& Tag,
                    LignesSip& L) {
    // Only these exact spellings are recognised, compact names in lower case with one blank after
    // the colon. Other lines leave L untouched, and a repeated header replaces the earlier one,
    // unlike in LitMessageSip.
    ParLigne(Octets.substr(0, Octets.find("\r\n\r\n")), [&](std::string_view l) {
        l = l.substr(0, 180);
        // The port is appended directly, so the value has to end in ";rport": with port 5060 it
        // becomes ";rport=5060;received=" and the sender's address.
        if (CommencePar(l, "v: ")) {
            // The peer asks with ";rport" where it is seen from.
            L.Via = plat::Format("Via: %.*s=%d;received=%.20s", static_cast<int>(std::min<size_t>(l.size() - 3, 120)),
                                 l.data() + 3, PortEmetteur, Emetteur.c_str());
        } else if (CommencePar(l, "m: ")) {
            std::string_view v = l.substr(3);
            // A display name before '<' is dropped; a value without '<' is kept whole.
            const size_t chevron = v.find('<');
            if (chevron != std::string_view::npos) v.remove_prefix(chevron);
            L.Contact = "Contact: " + std::string(v.substr(0, 120));
        } else if (CommencePar(l, "f: ")) {
            std::string_view v = l.substr(3);
            const size_t blanc = v.find(' ');
            // Without a blank there is no name to split off, and both To and From stay as they
            // were.
            if (blanc == std::string_view::npos) return;
            const std::string nom = "\"" + std::string(v.substr(0, std::min<size_t>(blanc, 18))) + "\"";
            std::string_view reste = v.substr(blanc + 1);
            // A REGISTER normally names the same address in To and From, so both are made from
            // this line. "f: p1 <sip:p1@h>;tag=7" gives From with ";tag=7" kept, and To with the
            // address cut at ';' and our Tag added.
            const std::string_view adresse = reste.substr(0, reste.find(';'));
            L.To = plat::Format("To: %s%.*s;tag=%.40s", nom.c_str(), static_cast<int>(adresse.size()), adresse.data(),
                                Tag.c_str());
            L.From = plat::Format("From: %s%.*s", nom.c_str(), static_cast<int>(std::min<size_t>(reste.size(), 120)),
                                  reste.data());
        } else if (CommencePar(l, "CSeq: ")) {
            L.CSeq = std::string(l);
        } else if (CommencePar(l, "i: ")) {
            L.CallId = "Call-ID: " + std::string(l.substr(3, 120));
        }
    });
}

bool NumeroSipValide(std::string_view N) {
    // The limits count the '@': "1@" is the shortest number accepted. The size test comes first
    // because back() on an empty view is undefined.
    if (N.size() < 2 || N.size() > 31 || N.back() != '@') return false;
    N.remove_suffix(1);
    for (char c : N)
        if (!((c >= '0' && c <= '9') || c == '+' || c == '*' || c == '#')) return false;
    return true;
}

void GenerateurIdentifiants::Avance() {
    // The random source is per thread, but totaux_ belongs to the object and is changed without a
    // lock, so threads sharing one generator must take turns.
    static thread_local std::mt19937 alea{std::random_device{}()};
    std::uniform_int_distribution<uint32_t> tirage(0, 89999);
    // Totals wrap at 32 bits, which is harmless for identifiers. A draw can be 0, so a single
    // total may repeat; the identifier relies on all five together.
    for (uint32_t& t : totaux_) t += tirage(alea);
}

std::string GenerateurIdentifiants::CallId(const std::string& Local) {
    Avance();
    return plat::Format("%x_%x_%x_%x_%x@%.20s", totaux_[0], totaux_[1], totaux_[2], totaux_[3], totaux_[4],
                        Local.c_str());
}

std::string GenerateurIdentifiants::Tag() {
    // Advancing again keeps the tag from being built on the same draw as a Call-ID made just
    // before.
    Avance();
    return plat::Format("%x%x%x%x%x", totaux_[0], totaux_[1], totaux_[2], totaux_[3], totaux_[4]);
}
