#pragma once
// The texts and frames the main window's listeners take from cameras and
// I/O modules, read without any state: the cameras' TCP alarm texts and the
// Netio modules' event datagrams, and the Netio output order.
#include <cstdint>
#include <string>
#include <string_view>

// Longest text a camera's alarm connection gives in one read.
inline constexpr int TailleTexteAlarmeTcp = 200;

struct AlarmeTcp {
    enum class Genre : uint8_t { Aucune, Entree, Temperature };
    Genre genre = Genre::Aucune;
    // Input alarm: the channel it names, -1 for every channel of the camera.
    int32_t Canal = -1;
    // Temperature: 1 for "Alarm ON", 0 for "Alarm OFF".
    uint8_t Etat = 0;
};
// One read of an alarm connection (cut at TailleTexteAlarmeTcp bytes and at
// its first zero byte). "ALARME" anywhere makes an input alarm whose number
// is read from the seventh character on (the word is expected first).
AlarmeTcp LitAlarmeTcp(const char* Donnees, int Longueur);

// An event datagram of a Netio module.
inline constexpr int TailleMaxTrameNetio = 100;
inline constexpr int TailleMinTrameNetio = 11;
inline constexpr uint8_t EtatAbsent = 0xFF;
struct TrameNetio {
    bool Valide = false;
    // "O"/"F" of the I/O modules, "D"/"A" of the one-input module: the
    // other pair stays EtatAbsent.
    uint8_t EtatContact = EtatAbsent;
    uint8_t EtatActivation = EtatAbsent;
    // The point byte as sent (signed), first input 1.
    int32_t Point = 0;
};
TrameNetio LitTrameNetio(const char* Donnees, int Longueur);

// The acknowledgement a module expects for each datagram, and the output
// order of port 51.
inline constexpr char AcquitNetio = '3';
inline constexpr int PortCommandeNetio = 51;
std::string TrameCommandeNetio(uint8_t Sortie, uint8_t Etat);
