#pragma once
// One reader of HTTP/1.x messages for everything in the recorder that talks
// HTTP: camera snapshots and streams (MJPEG multipart, MPEG-4 and H.264 over
// HTTP), the web and streaming servers, the camera libraries' requests.
//
// It owns no socket: the caller gives it the bytes it has read (Ajoute) and
// pulls what they made available (Suivant) until Suivant answers Rien. Body
// and part bytes come out as spans into the caller's bytes whenever they lie
// there whole, so a 500 KB picture or an endless stream is never copied or
// gathered; the reader itself holds at most a header block, a few bytes of a
// possible multipart delimiter, and pipelined bytes that arrived after a
// message end.
//
//   LecteurHttp l(SensHttp::Reponse);
//   l.Ajoute(tampon, lus);
//   for (EvenementHttp e; (e = l.Suivant()) != EvenementHttp::Rien;) ...
//
// The span given to Ajoute must stay valid until Suivant answers Rien (or
// Erreur): the bytes of it still unread then (the start of a next message)
// are copied into the reader. Octets() is valid until the next call of
// Suivant, Ajoute, Reinitialise or Vide.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Bounds of what one message may make the reader hold.
inline constexpr size_t TailleMaxEntetesHttp = 16384; // start line + headers (+ trailers); each part's headers alike
inline constexpr size_t NombreMaxEntetesHttp = 100;   // header fields of one block
inline constexpr size_t TailleMaxAttenteHttp = 65536; // pipelined bytes kept until Reinitialise
inline constexpr size_t TailleMaxFrontiereHttp = 200; // multipart boundary

enum class SensHttp : uint8_t {
    Requete, // "GET /path HTTP/1.1"
    Reponse, // "HTTP/1.1 200 OK"
};

enum class EvenementHttp : uint8_t {
    Rien,         // every byte given is used: give more (or Reinitialise after MessageFin)
    Entetes,      // start line and headers read (LigneDepart accessors, Entetes())
    Corps,        // Octets(): the next bytes of the body (chunked framing removed)
    PartieDebut,  // a multipart part starts; its headers in EntetesPartie()
    PartieOctets, // Octets(): the next bytes of the current part
    PartieFin,    // the current part is whole
    MessageFin,   // the message is whole; trailers, if any, are in Entetes()
    Erreur,       // Faute() says why; repeated until Reinitialise or Vide
};

enum class ErreurHttp : uint8_t {
    Aucune,
    LigneDepart,       // start line not "METHOD target HTTP/1.x" / "HTTP/1.x code reason"
    Version,           // not HTTP/1.x
    Entete,            // header line without a name and a colon, or a fold with nothing to continue
    EntetesTropGrands, // header block above TailleMaxEntetesHttp or NombreMaxEntetesHttp
    LongueurCorps,     // Content-Length not a decimal number, too big, or given twice differently
    Codage,            // request Transfer-Encoding that does not end in chunked
    TailleMorceau,     // chunk size line not hexadecimal
    FinMorceau,        // chunk data not followed by a line end
    Frontiere,         // multipart boundary above TailleMaxFrontiereHttp
    Tronque,           // the peer closed inside a message
    AttenteTropGrande, // more pipelined bytes than TailleMaxAttenteHttp before Reinitialise
};
const char* TexteErreurHttp(ErreurHttp faute);

enum class CorpsHttp : uint8_t {
    Aucun,           // HEAD answers, 1xx/204/304, requests without length
    Longueur,        // Content-Length
    Morceaux,        // Transfer-Encoding: chunked
    JusquaFermeture, // a response without length: the body ends when the peer closes
};

// A block of header fields, in the order received; names compare without case.
class EntetesHttp {
public:
    size_t Nombre() const { return Champs.size(); }
    std::string_view Nom(size_t i) const;
    std::string_view Valeur(size_t i) const;
    bool Present(std::string_view nom) const;
    // The value of the rang-th field of that name; "" when there is none.
    std::string_view Cherche(std::string_view nom, size_t rang = 0) const;
    size_t Compte(std::string_view nom) const;

private:
    friend class LecteurHttp;
    struct Champ {
        uint32_t Nom, LgNom, Valeur, LgValeur;
    };
    void Vide();
    bool Ajoute(std::string_view nom, std::string_view valeur);
    void Prolonge(std::string_view suite); // a folded line continues the last value
    std::string Texte;
    std::vector<Champ> Champs;
};

class LecteurHttp {
public:
    explicit LecteurHttp(SensHttp sens);

    void Ajoute(const uint8_t* octets, size_t nombre);
    void Ajoute(std::string_view octets) { Ajoute(reinterpret_cast<const uint8_t*>(octets.data()), octets.size()); }
    // The peer closed: ends a body that runs until the close, or makes a
    // message cut short an error.
    void FinFlux();
    EvenementHttp Suivant();

    // Next message on the same connection: bytes already given after the
    // message end are kept. Also clears an error.
    void Reinitialise();
    // New connection: forgets everything.
    void Vide();

    // The response being read answers a HEAD request: no body, whatever its
    // headers say. Cleared by Reinitialise.
    void PourHead(bool oui) { Head = oui; }
    // Multipart bodies come out as parts (the default) or as plain body bytes.
    void DecoupeParties(bool oui) { Decoupe = oui; }

    // Requests.
    std::string_view Methode() const { return Morceau(PosMethode); }
    std::string_view Cible() const { return Morceau(PosCible); }
    // Responses.
    int32_t Code() const { return Code_; }
    std::string_view Raison() const { return Morceau(PosRaison); }
    // Both: 0 for HTTP/1.0, 1 for HTTP/1.1.
    int32_t VersionMineure() const { return VersionMineure_; }

    const EntetesHttp& Entetes() const { return Entetes_; }
    const EntetesHttp& EntetesPartie() const { return EntetesPartie_; }
    std::span<const uint8_t> Octets() const { return Octets_; }
    CorpsHttp ModeCorps() const { return ModeCorps_; }
    // Content-Length of the message, -1 when the body is not so framed.
    int64_t LongueurCorps() const { return ModeCorps_ == CorpsHttp::Longueur ? static_cast<int64_t>(Longueur) : -1; }
    bool Multipart() const { return Multipart_; }
    // The connection may carry another message once this one is read.
    bool GardeConnexion() const;
    // Bytes of this message have arrived (a close before any is a clean close).
    bool MessageCommence() const { return Etat != EtatLecteur::Depart || !Ligne.empty(); }

    bool EnErreur() const { return Etat == EtatLecteur::EnErreur; }
    ErreurHttp Faute() const { return Faute_; }

private:
    enum class EtatLecteur : uint8_t { Depart, Entetes, Corps, Fini, EnErreur };
    enum class EtapeMorceau : uint8_t { Taille, Donnees, FinDonnees, Remorques };
    enum class EtapePartie : uint8_t { Preambule, ApresDelimiteur, Entetes, Comptee, Cherchee, Epilogue };
    struct Sortie {
        EvenementHttp Evenement;
        const uint8_t* Octets;
        size_t Nombre;
    };
    struct Position {
        uint32_t Debut = 0, Longueur = 0;
    };

    std::string_view Morceau(Position p) const { return std::string_view(LigneDepart_).substr(p.Debut, p.Longueur); }
    size_t Disponible(const uint8_t** p) const;
    void Consomme(size_t n);
    bool GardeReste();
    void Pousse(EvenementHttp e, const uint8_t* p = nullptr, size_t n = 0);
    bool Echec(ErreurHttp faute);
    size_t AccumuleLigne(std::string& ligne, const uint8_t* p, size_t n, size_t max, bool& complete, bool& tropLongue);
    bool Avance();
    bool AvanceCorps();
    bool LitLigneDepart();
    ErreurHttp AjouteLigneEntete(EntetesHttp& bloc, const std::string& ligne);
    bool DebutCorps();
    bool FinCorps();
    size_t Consommateur(const uint8_t* p, size_t n);
    size_t Partie(const uint8_t* p, size_t n);
    size_t Cherche(const uint8_t* p, size_t n, bool rejette);
    size_t DetecteFrontiere(const uint8_t* p, size_t n);
    void DelimiteurTrouve(bool rejette);
    size_t Depouille(const uint8_t* p, size_t k) const;
    bool FixeFrontiere(std::string_view frontiere);

    SensHttp Sens;
    bool Head = false;
    bool Decoupe = true;
    EtatLecteur Etat = EtatLecteur::Depart;
    ErreurHttp Faute_ = ErreurHttp::Aucune;

    // Input: pipelined bytes kept from earlier spans first, then the caller's span.
    const uint8_t* Span = nullptr;
    size_t LgSpan = 0, PosSpan = 0;
    std::vector<uint8_t> Attente;
    size_t DebutAttente = 0;
    bool FluxFini = false;

    // Events made by the last step, handed out one per Suivant.
    Sortie File[4];
    size_t NbFile = 0, PosFile = 0;
    std::span<const uint8_t> Octets_;

    std::string Ligne;       // start line, headers, chunk lines
    std::string LignePartie; // multipart delimiter and part header lines
    size_t OctetsEntete = 0;
    std::string LigneDepart_;
    Position PosMethode, PosCible, PosRaison;
    int32_t Code_ = 0;
    int32_t VersionMineure_ = 0;
    EntetesHttp Entetes_, EntetesPartie_;

    CorpsHttp ModeCorps_ = CorpsHttp::Aucun;
    uint64_t Longueur = 0; // Content-Length
    uint64_t Reste = 0;    // bytes left of the body or of the chunk
    EtapeMorceau Morceau_ = EtapeMorceau::Taille;

    // Multipart: Motif is "--" and the boundary without its own leading
    // dashes; Tirets is how many the declared boundary had (they may or may
    // not appear again before the delimiter). Retenue holds the end of the
    // bytes seen so far that could begin a delimiter; Fenetre joins it to the
    // start of the next bytes.
    bool Multipart_ = false;
    EtapePartie Partie_ = EtapePartie::Preambule;
    std::string Motif;
    size_t Tirets = 0;
    bool PartieOuverte = false;
    bool LigneIgnoree = false;
    uint64_t ResteP = 0;
    size_t OctetsEntetePartie = 0;
    uint8_t Retenue[TailleMaxFrontiereHttp + 8];
    size_t LgRetenue = 0;
    uint8_t Fenetre[2 * (TailleMaxFrontiereHttp + 8)];
};

// A parameter of a header value: "boundary" of "multipart/x-mixed-replace;
// boundary=frame", "realm" of 'Digest realm="cam", nonce="..."'. Quoted or
// not; names without case. False when absent.
bool ParametreHttp(std::string_view valeur, std::string_view nom, std::string& sortie);

// A WWW-Authenticate challenge.
struct DefiAuthHttp {
    enum class Schema : uint8_t { Aucun, Basic, Digest };
    Schema Type = Schema::Aucun;
    std::string Domaine; // realm
    std::string Nonce, Qop, Opaque, Algorithme;
    bool Perime = false; // stale=true: same password, new nonce
};
bool LitDefiAuth(std::string_view valeur, DefiAuthHttp& defi);
// Among the WWW-Authenticate fields of a block, Digest before Basic.
bool ChoisitDefiAuth(const EntetesHttp& entetes, DefiAuthHttp& defi);

// Authorization values. Digest answers MD5 and MD5-sess, with qop=auth when
// the challenge offers it (nc and cnonce as given) and without qop when it
// offers none; "" for what it cannot answer (another algorithm, auth-int only).
std::string AutorisationBasic(std::string_view utilisateur, std::string_view motDePasse);
std::string AutorisationDigest(const DefiAuthHttp& defi, std::string_view utilisateur, std::string_view motDePasse,
                               std::string_view methode, std::string_view uri, uint32_t nc, std::string_view cnonce);
