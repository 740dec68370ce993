#pragma once
// Expansion of the web folder's templates: each 10-character marker
// "<!--Inn..." gives way to a value of the recorder (ports, the signed-in
// user, camera and site lists, I/O tables, the day's timeline and gallery of
// a camera, the ticket of its till). The expansion is a pure function over a
// snapshot the connection takes first, so it is tested on tables and
// fuzzed; the gallery's file copies come back as a list for the caller.
// Every outside text it inserts is HTML-escaped; pages are Latin-1.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* UtilisateursTousPage = "_____ALL_USERS_____";

struct FluxPageWeb {
    std::string Nom;
    bool Affichage = false; // a display stream: listed by 02, 06 and 12
    bool Ptz = false;
};
struct PointPageWeb {
    std::string Nom;
    bool Actif = false;
};
struct SitePageWeb {
    std::string Valeur, Nom;
};

// The texts of a till's slot as copied under the side-record lock, plain
// (not yet HTML). Numero outside 1..16: no ticket.
struct TicketPageWeb {
    int32_t Numero = -1;
    int32_t Type = -1; // 0 till frames, 1 OMC link, 2 Strator
    std::string NomCaisse;
    std::string Titre, Utilisateur, Libelle, Lignes;
    std::string TitreOmc, LignesOmc, PiedOmc;
};

enum EtatMinute : uint8_t { MinuteVide = 0, MinuteEnregistree = 1, MinuteMouvement = 2 };

// The camera of the placeholders 90 to 95 and its day.
struct CameraPageWeb {
    bool Trouvee = false;
    std::string Dossier; // its recording folder
    // Per minute of the day (h * 60 + m).
    std::vector<uint8_t> Minutes = std::vector<uint8_t>(1440, MinuteVide);
    // The day's pictures, hour by hour, each hour in its folder's listing order.
    std::vector<std::pair<int32_t, std::string>> Images;
    TicketPageWeb Ticket;
};

struct EtatPageWeb {
    int32_t PortWeb = 80;
    int32_t PortFlux = 81;
    int32_t PortClients = 6000;
    std::string AdresseFixe;
    // The signed-in user's name; empty when none.
    std::string Utilisateur;
    // What placeholder 09 gives instead of the password: a token the
    // streaming server takes from this browser for this user.
    std::string Jeton;
    // Every right (no users file and free access).
    bool TousUtilisateurs = false;
    std::string Libelle; // the settings' 20-character text
    std::string Date, Heure;
    bool Multisites = false;
    std::vector<SitePageWeb> Sites;
    std::vector<FluxPageWeb> Flux;
    std::vector<PointPageWeb> Entrees, Sorties;
    // The camera of 90 to 95, numbered among the user's cameras [0], and
    // among every record once a list has lifted the user filter [1].
    CameraPageWeb Camera[2];
};

// One gallery copy: the picture Source goes to "<Numero>.jpg" of the web folder.
struct CopieGalerieWeb {
    int32_t Numero = 0;
    std::string Source;
};

struct PageWeb {
    std::string Texte;
    std::vector<CopieGalerieWeb> Copies;
    // Which camera numbering the camera placeholders used, when they did.
    bool CameraUtilisateur = false, CameraTous = false;
};

// The marker numbers the template uses (to take only the snapshot it needs).
std::vector<int32_t> MarqueursPage(std::string_view Modele);

PageWeb DeveloppePage(std::string_view Modele, const EtatPageWeb& Etat);

// "&", "<", ">", double and single quotes as entities.
std::string EchappeHtml(std::string_view Texte);
// A ticket text in HTML: escaped, line feeds as "<br>", carriage returns
// dropped, ":" as "H" with DeuxPoints; it stops once more than Largeur - 9
// characters are written. Works on a copy: the slot keeps its plain text.
std::string TexteVersHtml(std::string_view Texte, size_t Largeur, bool DeuxPoints);
