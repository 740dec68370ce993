#pragma once
// Camera discovery: one WS-Discovery probe by UDP multicast, the replies of
// the maker's kept models read for two seconds, one fixed-width line per
// kept reply in Camsonde.txt of the current folder.
#include <cstddef>
#include <string>
#include <string_view>

// The probe, sent whole (993 bytes, no terminator).
extern const std::string_view EnveloppeSonde;

inline constexpr std::size_t TailleReponseSonde = 15000; // longest reply read
inline constexpr std::size_t TailleLigneSonde = 88;      // 4 fields of 20, blanks, "80", CR LF

struct ReglagesSonde {
    std::string Destination = "239.255.255.250"; // the WS-Discovery group
    int PortDestination = 3702;
    std::string AdresseLocale;  // bound, and the interface the probe leaves by ("": any, by route)
    int PortLocal = 3703;       // the group's port + 1
    int FenetreMs = 2000;       // how long replies are read after the probe
    std::string Fichier = "Camsonde.txt";
};

// The line one reply gives: "Uniview", its model, its MAC address and the
// source address, each cut or padded to 20 characters, then 80 and CR LF.
// "" when the reply names none of the kept models. The reply is taken as
// text up to its first NUL; the MAC address is the 12 hexadecimal digits
// after "macaddr/" ("xx-xx-xx-xx-xx-xx"), blank when they are not all there,
// so nothing a reply holds can reach the file but those digits.
std::string LigneReponse(std::string_view reponse, std::string_view adresseSource);

struct BilanSonde {
    bool Envoyee = false; // the probe left
    int Lignes = 0;       // lines written
    int Perdues = 0;      // lines the file did not take
};

// Deletes the file (no probe when it stays), sends the probe, reads replies
// for the window and appends a line per kept reply. Failures are told on
// standard error.
BilanSonde SondeCameras(const ReglagesSonde& reglages);
