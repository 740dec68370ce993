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

// The datagrams of keypads, measuring devices and detectors, and the texts
// of the Sensivic sound sensors. Every field ends at its ";" (a sensor's
// word at its blank); a missing one makes the whole invalid. Fields are cut
// to their widths, and CR, LF and NUL in them become blanks: they are
// written as lines of side files that other programs read back.
inline constexpr int TailleMaxCodeAcces = 300;
inline constexpr int TailleMaxMesure = 1500;
inline constexpr int TailleTexteMesure = 1400;
inline constexpr int TailleTexteVisage = 100;
inline constexpr int TailleTexteSensivic = 200;

struct CodeAcces {
    bool Valide = false;
    std::string F1, F2, Nom; // 40, 40, 20 characters
};
// "f1;f2;name;"
CodeAcces LitCodeAcces(const char* Donnees, int Longueur);

// "...QN7_MESURES;ordinal;value;text;" (Genre Mesure), "...QN7_HUMVEIL;camera;"
// (Pieton), "...QN7_RECOFACE;ordinal;number;text;" (Visage, only without the
// pedestrian keyword).
struct Detection {
    enum class Genre : uint8_t { Aucune, Mesure, Pieton, Visage };
    Genre genre = Genre::Aucune;
    // The ordinal of a measurement or a face, the camera number of a pedestrian.
    int32_t Camera = 0;
    int32_t Valeur = 0;
    std::string Texte; // 1,400 characters (a face keeps 100)
};
Detection LitMesure(const char* Donnees, int Longueur);
Detection LitDetection(const char* Donnees, int Longueur);

// "w0 address channel ON|OFF": the word after the channel gives the state.
struct TexteSensivic {
    bool Valide = false;
    std::string Adresse; // 50 characters
    int32_t Entree = 0;  // channel + 1
    uint8_t Etat = 0;
};
TexteSensivic LitSensivic(const char* Donnees, int Longueur);
