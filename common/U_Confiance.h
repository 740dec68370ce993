#pragma once
// Who may talk to the listeners that take requests without a sign-in (the
// command port, the alarm port, the I/O-module port, sensors, the FTP drop
// box, configuration upload): this host (loopback and its own addresses),
// the addresses the record files name for that role, and the stations and
// networks of DONNEES/securite.ini. Anyone else is refused, and the refusal
// is journalled once per address and minute.
#include <cstdint>
#include <string>
#include <string_view>

enum class RolePair : uint8_t {
    Commande,      // command port (dispatcher, service, outside systems)
    Alarme,        // external alarms and sensors
    ModuleIO,      // I/O modules
    DepotFtp,      // cameras uploading pictures
    Client,        // requests of the remote-client protocol without sign-in
    Configuration, // configuration upload
    Caisse,        // till frames of the cash registers
    Capteur,       // keypads, measuring devices, detectors (no address of the records)
    NbRoles
};

// Reads the "Station=" and "Reseau=" lines of DONNEES/securite.ini
// ("Station=192.0.2.10", "Reseau=192.0.2.0/24"); forgets those read before.
void ChargeConfiance();
// An address named by the record files for a role (a camera, a device, the
// dispatcher...). Dotted IPv4 text; anything else is ignored.
void AutoriseAdresse(RolePair role, const char* adresse);
// Forgets every address given to AutoriseAdresse.
void OublieAdressesAutorisees();

// The origin letter of the refusal records ('E' for the recorder, the
// default; 'T' for the alarm dispatcher).
void FixeOrigineConfiance(char origine);
// True when the peer may talk to a listener of that role. A refusal is
// journalled (at most once per address and minute).
bool PairAutorise(RolePair role, const std::string& adresse);
// The same question without a journal line: for a listener that gives the
// hosts it does not trust a smaller share of itself before they are heard.
bool PairDeConfiance(RolePair role, const std::string& adresse);
// Whether the record files name the address for that role (AutoriseAdresse),
// the stations and networks of securite.ini left aside: a listener whose
// places go to the devices of the records first must not count a whole
// trusted network among them.
bool AdresseNommee(RolePair role, const std::string& adresse);
// True for this host's own addresses (127.0.0.1, ::1 and its interfaces'),
// which every program of the host shares.
bool AdresseDeCetHote(const std::string& adresse);

// The value of the line "Cle..." of DONNEES/securite.ini (Cle ends with '='),
// Defaut when the file or the line is absent: the built-in passwords and
// keys of the suite live there.
std::string LitCleSecurite(const char* Cle, const char* Defaut);

// Outside text that becomes part of a path or a program argument. A name is
// 1 to 100 letters, digits, "_", "-" and "." with no ".." (so never a folder
// step or a hidden parent), not starting with "-" (never an option); a date
// is "dd/mm/yyyy" (or "-" or "." twice)
// and a time "hh:mm".
bool NomExterieurSur(std::string_view Nom);
bool DateExterieureSure(std::string_view Date);
bool HeureExterieureSure(std::string_view Heure);
// True when Chemin, once its folders' links are resolved, lies under the
// real folder Racine; the last step of Chemin may not exist yet, but may not
// be a link.
bool CheminConfine(const std::string& Racine, const std::string& Chemin);
// A path that came from outside, confined under Racine: "\" reads as "/", a
// leading copy of Racine or "/" is dropped, a ".." or an empty name refuses
// it, and the real path (links followed) must be an existing entry strictly
// under the real Racine. Answers that real path, or "" when refused.
std::string ConfineChemin(const std::string& Racine, std::string_view Chemin);
// A plain file name: no separator, no "..", no control character, not
// empty. What a request may name inside one fixed folder.
bool NomSimple(std::string_view Nom);
