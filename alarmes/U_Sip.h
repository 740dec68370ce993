#pragma once
// The SIP texts of the voice alarm calls and the reader of what the peer
// sends, free of sockets and threads: the call thread and the main thread's
// receiver build and read every message here, and tests and the fuzz target
// feed the reader bytes directly.
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr const char* AgentUtilisateurSip = "VELMOR System VOIP";
inline constexpr const char* NomAfficheSip = "vueStoreQN7";
inline constexpr int PortSipDefaut = 5060;
inline constexpr int PortRtpDefaut = 41000;
// A saved header line is kept whole up to this length: a cut tag or branch
// would make the peer drop our answer.
inline constexpr size_t LongueurLigneSip = 200;

// Who we are in every message: the local address, our SIP port and the
// media port announced in the SDP.
struct IdentiteSip {
    std::string Local;
    int Port = PortSipDefaut;
    int PortMedia = PortRtpDefaut;
    int IdSession = 0;
};

// One call: the number (ending with "@"), the peer, the tag and Call-ID
// values and the CSeq counter in force.
struct DialogueSip {
    std::string Numero, Serveur, Tag, CallId;
    int CSeq = 0;
};

// Header lines as received (or rebuilt), each a whole line without CR LF.
struct LignesSip {
    std::string Via, To, From, CSeq, CallId, Contact;
};

// The Call-ID line of the dialogue's messages, as the answers echo it.
std::string LigneCallId(const DialogueSip& D);

// ---- Messages we send, each line ended by CR LF, the head by an empty line ----
std::string CorpsSdp(const IdentiteSip& Id);
std::string TexteInvite(const IdentiteSip& Id, const DialogueSip& D);
// LigneTo: the To line of the answer (with the peer's tag).
std::string TexteAck(const IdentiteSip& Id, const DialogueSip& D, const std::string& LigneTo);
std::string TexteCancel(const IdentiteSip& Id, const DialogueSip& D);
std::string TexteBye(const IdentiteSip& Id, const DialogueSip& D, const std::string& LigneTo);
// The 200 to a request of the peer in the dialogue echoes the request's own
// lines (a peer matches an answer to its request by them).
std::string Texte200Requete(const IdentiteSip& Id, const LignesSip& Requete, bool AvecSdp);
std::string Texte405(const LignesSip& Requete);
std::string Texte200Register(const LignesSip& Register);

// ---- What the peer sent ----
enum class GenreSip { Inconnu, Reponse, Invite, Ack, Bye, Info, Options, Subscribe, Register, Autre };

struct MessageSipLu {
    GenreSip Genre = GenreSip::Inconnu;
    int Statut = 0;          // responses: the status code
    std::string MethodeCSeq; // the method named by the CSeq line
    // The lines found, each whole; the compact forms are rewritten in full.
    LignesSip Lignes;
    bool ATo = false, AFrom = false, AVia = false, ACSeq = false, ACallId = false, AContact = false;
    int PortMedia = -1;      // "m=audio <port>", -1 when absent
    std::string AdresseMedia; // "c=IN IP4 <address>", empty when absent
    char Signal = 0;          // INFO "Signal=<key>", 0 when absent
};

// Reads a datagram of at most a few kilobytes. Anything goes in; what does
// not parse is left empty.
MessageSipLu LitMessageSip(std::string_view Octets);

// The lines of the 200 to a REGISTER, from its compact headers ("v: ",
// "m: ", "f: ", "i: ") and its CSeq line: the Via completed with the
// sender's port and address, the To built from the From with a tag of ours.
// Missing headers leave the lines given.
void LignesRegister(std::string_view Octets, const std::string& Emetteur, int PortEmetteur, const std::string& Tag,
                    LignesSip& Lignes);

// A number the Request-URI can carry: 1 to 30 of [0-9+*#], then the "@".
bool NumeroSipValide(std::string_view NumeroAvecArobase);

// Identifier values: five running totals in hexadecimal, each grown by a
// random draw in 0..89,999 at every new value.
// One generator for Call-IDs, one for tags, one for the tags of REGISTER
// answers.
class GenerateurIdentifiants {
public:
    // "%x_%x_%x_%x_%x@local"
    std::string CallId(const std::string& Local);
    // "%x%x%x%x%x"
    std::string Tag();

private:
    void Avance();
    uint32_t totaux_[5]{};
};
