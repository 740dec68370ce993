#pragma once
// The requests of the settings page: one request per connection, read with
// bounds far below what a browser could ever need for this page, so a
// client that sends more is refused before anything is kept: a header block
// of at most TailleMaxEntetesHv bytes and NombreMaxEntetesHv fields, a body
// (urlencoded form fields) of at most TailleMaxCorpsHv bytes, announced by
// its Content-Length. Nothing here touches a socket, so the rules are tested
// on tables and fuzzed on raw bytes.
#include "common/U_LecteurHttp.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

inline constexpr size_t TailleMaxEntetesHv = 8192;
inline constexpr size_t NombreMaxEntetesHv = 32;
inline constexpr size_t TailleMaxCorpsHv = 4096;
inline constexpr size_t NombreMaxChampsHv = 16;

struct RequeteHv {
    std::string Methode;
    std::string Chemin;     // the target up to its "?"
    std::string Parametres; // after the "?", still encoded
    std::string Hote;       // Host
    std::string Origine;    // Origin, "" when absent
    std::string Cookies;    // Cookie, "" when absent
    bool EnteteHumveil = false; // X-Humveil: sent by the page's own script only
    std::string Corps;
};

class LectureRequeteHv {
public:
    enum class Etat : uint8_t { Continue, Complete, Erreur };

    // The bytes read from the connection, in order.
    Etat Ajoute(const uint8_t* octets, size_t nombre);
    // The client closed its side.
    Etat FinFlux();
    // The status to answer once Erreur: 400 (not a request), 411 (a body
    // without length), 413 (body too large), 431 (header block too large).
    int CodeErreur() const { return code_; }
    // Valid once Complete.
    const RequeteHv& Requete() const { return requete_; }

private:
    Etat Suite();
    Etat Echec(int code);

    LecteurHttp lecteur_{SensHttp::Requete};
    RequeteHv requete_;
    size_t octetsEntetes_ = 0;
    bool finEntetes_ = false;
    uint8_t precedent_ = 0, avantDernier_ = 0;
    Etat etat_ = Etat::Continue;
    int code_ = 0;
};

// Fields of an urlencoded form or query text ("a=1&b=x+y%C3%A9"): "+" is a
// blank, "%XX" a byte, names and values are UTF-8 and come out in code page
// 1252 (a character it lacks becomes "?"). False on a malformed escape, more
// than NombreMaxChampsHv fields or a name given twice.
using ChampsHv = std::vector<std::pair<std::string, std::string>>;
bool LitChampsHv(std::string_view texte, ChampsHv& champs);
// The value of a field; nullptr when absent.
const std::string* ChampHv(const ChampsHv& champs, std::string_view nom);

// The value of a cookie of a Cookie header ("a=1; hv=xyz"); "" when absent.
std::string_view CookieHv(std::string_view entete, std::string_view nom);
