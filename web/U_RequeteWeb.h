#pragma once
// The HTML server's reading of one request: the bytes of its single receive
// become the path asked for, the clock commands of the pages, the byte
// range, the conditional flag and the Basic credentials. Nothing here
// touches a socket or a file but the path resolver, so every rule is tested
// on tables and fuzzed on raw bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// At most this many bytes of a request are read; the rest is never seen.
inline constexpr size_t TailleRequeteWeb = 8000;

// The playback clock the pages share: "dd/mm/yyyy" and "hh:mm".
struct HorlogeLecture {
    std::string Date;
    std::string Heure;
};
// "cgi?SUIVANT&DATE": one minute on; 23:59 gives 00:00 and the date stays.
void AvanceHorloge(HorlogeLecture& Horloge);
// "cgi?MODIF&DATE&": Champs is the text after the command. A date read as
// day/month/year replaces the date (no range check); a time after the next
// ";" read as h:m or hHm replaces the time.
void ModifieHorloge(HorlogeLecture& Horloge, std::string_view Champs);

enum class CommandeHorloge : uint8_t { Aucune, Suivant, Modif };

// The first range of "Range: bytes=": "a-b" (a <= b), "a-" (from a to the
// end) or "-n" (the last n bytes), every number read whole (leading zeros
// count for nothing). A first position beyond 63 bits can name no byte of a
// file (HorsLimites); a last position or a suffix beyond 63 bits reads as
// the largest 63-bit number, past the end of any file: to the end, the
// whole file. Any other form asks no range.
enum class GenrePlage : uint8_t { Aucune, Bornee, Ouverte, Suffixe, HorsLimites };

struct RequeteWebLue {
    // The request text as it was read (cut to TailleRequeteWeb, at its first
    // zero byte).
    std::string Texte;
    CommandeHorloge Horloge = CommandeHorloge::Aucune;
    // After a clock command: what follows it (for ModifieHorloge).
    std::string ChampsHorloge;
    // The path of the request line, "\" read as "/", without its leading
    // character and without the "?" part; empty for a clock command.
    std::string Chemin;
    // The "?" part, cut to 20 characters, when the path had one.
    std::optional<std::string> Parametre;
    // "If-Modified" anywhere: the fixed 304.
    bool Conditionnelle = false;
    GenrePlage Plage = GenrePlage::Aucune;
    int64_t DebutPlage = 0;  // a of "a-b" and "a-"
    int64_t FinPlage = 0;    // b of "a-b"
    int64_t SuffixePlage = 0; // n of "-n"
};

// Reads one received request. The clock commands are recognised anywhere in
// the text; "POST /magneto HTTP" asks for magnetoM.html.
RequeteWebLue AnalyseRequeteWeb(std::string_view Recu);

// The request as web.log keeps it: every Authorization and Cookie value
// replaced, so no credential reaches the log.
std::string RequetePourLog(std::string_view Texte);

// Decimal digits after optional blanks up to the first other character,
// 0 without a digit; saturates instead of overflowing.
int64_t NombreWeb(std::string_view Texte);

// The Basic credentials of the request: only "Authorization: Basic " and
// "authorization: Basic " are recognised; the value ends at CR LF, is cut
// to 100 characters and decoded; a name (cut to 30) and a password (cut to
// 30) around the first ":". False when any step fails.
bool LitIdentifiantsWeb(std::string_view Requete, std::string& Nom, std::string& MotDePasse);

// The path the request names, relative to the web folder: the default page
// for an empty path, "/" for "\", magneto.html turned into magnetoH.html,
// the leading "\", "/", ".", "," and blanks of its folder part removed.
// Every name of it is then checked: "..", control characters, a drive
// ("x:") or a server prefix refuse the whole path (nullopt: "Illegal path").
std::optional<std::string> CheminWebRelatif(std::string_view Chemin);

// The real path of Relatif under the real folder Racine, "" when it is not
// there or would leave it. A name missing as written is looked up ignoring
// case (the pages come from a case-blind system); links may not lead out.
std::string ResoutCheminWeb(const std::string& Racine, const std::string& Relatif);

// Where a snapshot may write: Relatif (its part before the first ";") must
// end in a plain name holding "DEBUTSNAP_" and ending in .jpg or .jpeg,
// inside an existing folder of Racine; answers the full path to write (its
// folder resolved as ResoutCheminWeb does), "" when refused.
std::string CheminInstantaneWeb(const std::string& Racine, const std::string& Relatif);
