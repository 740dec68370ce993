#pragma once
// The texts the dispatcher takes in: the alarm datagrams of the recorder,
// the device links and the human-detection program, and the event frames of
// the Netio I/O modules. Reading only: no state, no journal, so that any
// byte string can be thrown at them.
#include <cstdint>
#include <string_view>

// Alarm types of the camera intake.
inline constexpr int32_t TypeDefaut = 0;
inline constexpr int32_t TypeMouvement = 1;
inline constexpr int32_t TypeObjet = 2;
inline constexpr int32_t TypeSens = 3;
inline constexpr int32_t TypeExterne = 6;

enum class GenreTrame : uint8_t { Ignoree, Systeme, Camera, Arret, Dispositif };

struct TrameAlarmeLue {
    GenreTrame Genre = GenreTrame::Ignoree;
    int32_t Type = 0;        // camera alarm: TypeDefaut..TypeExterne
    int32_t IdCamera = 0;    // camera alarm
    int32_t Valeur = 0;      // system and camera alarms: 1 start, 0 end
    int32_t IdPeripherique = 0, Entree = 0, Etat = 0; // device event
};

// Shortest and longest datagram taken; others are ignored.
inline constexpr int TailleMinTrame = 4;
inline constexpr int TailleMaxTrame = 200;

// Reads one datagram. Keywords are found anywhere, case-sensitive, in this
// order: "ALARME;" with "SYSTEM;", "ALARME;", "STOP", then "IOAXIS;",
// "IOQOR;" or "IOSICK;". Anything that breaks the grammar is Ignoree.
TrameAlarmeLue LitTrameAlarme(std::string_view Datagramme);

struct TrameNetioLue {
    bool Evenement = false;  // false: the frame only gets its acknowledgement
    bool UneEntree = false;  // "A"/"D": a one-input module's letter
    int32_t Etat = 0;        // 1 activated or contact closed, 0 otherwise
    int32_t Entree = 0;      // byte 10, signed
};

// At most this many bytes of a Netio datagram are looked at.
inline constexpr int TailleMaxNetio = 100;

// "$", eight bytes, the state letter (byte 9: "A"/"D" or "F"/"O"), the input
// number (byte 10). A shorter frame, another first byte or another letter is
// no event.
TrameNetioLue LitTrameNetio(std::string_view Datagramme);
