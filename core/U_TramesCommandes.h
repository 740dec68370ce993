#pragma once
// The requests of the command port, read without any state: which request a
// datagram is, and the fields of recording triggers, snapshots, video
// exports and camera alarms. Every field ends at its ";", which must be
// there, and is cut to its width; numbers are read as atol reads them. The
// outside names, dates and times that become paths or program arguments are
// checked here too (Sur), so whoever acts on a request refuses an unsafe one.
#include <cstdint>
#include <string>
#include <string_view>

// The longest datagram the command port takes.
inline constexpr int TailleMaxCommande = 300;

enum class GenreCommande : uint8_t { Aucune, Declenche, Snapshot, Video, Alarme, Recharge, Arret };
// A datagram starting with "ALARME;" is an alarm whatever its camera name
// holds; otherwise the first word found anywhere wins, in the order
// TRIGGER, SNAPSHOT, VIDEO, ALARME; "RELOAD" and "STOP" must be the whole
// text, in any letter case.
GenreCommande GenreDeCommande(std::string_view Texte);
// The kind of a whole datagram: that of its text (TexteCommande), except
// that a restart or a stop is none when anything but zero bytes follows
// the text: those two words must be the whole datagram (a sender's
// terminating zero aside).
GenreCommande GenreDeDatagramme(const char* Donnees, int Longueur);

// "TRIGGER;" n ";" then "START" (or else "STOP") anywhere after the word.
struct CommandeDeclenche {
    bool Valide = false;
    int32_t Ordinal = 0;
    uint8_t Valeur = 0; // 1 START, 0 STOP
};
CommandeDeclenche LitDeclenche(std::string_view Texte);

// "SNAPSHOT;" n ";" name ";" [scale ";"]: scale 1, 2, 4 or 8, else 1.
struct CommandeSnapshot {
    bool Valide = false;
    bool Sur = false;
    int32_t Ordinal = 0;
    std::string Nom; // 100 characters
    int32_t Echelle = 1;
};
CommandeSnapshot LitSnapshot(std::string_view Texte);

// "VIDEO;" n ";" name ";" step ";" AVI|QN7 ";" date ";" from ";" to ";".
struct CommandeVideo {
    bool Valide = false;
    bool Sur = false;
    int32_t Ordinal = 0;
    std::string Nom; // 100 characters
    int32_t Pas = 0;
    bool Brut = false; // QN7: the stream's own format; AVI: a film
    std::string Date, Debut, Fin; // 20 characters each
};
CommandeVideo LitVideo(std::string_view Texte);

// "ALARME;" camera ";" actions: each action word searched in the text
// after the camera's ";".
struct CommandeAlarme {
    bool Valide = false;
    std::string Camera; // 30 characters
    bool Bip = false, Plan = false, Ecran = false, Photo = false;
    bool Consigne = false;
    std::string TexteConsigne; // 100 characters
    bool Preset = false;
    int32_t NumeroPreset = 0; // from 0
    int32_t DureePreset = 0;  // seconds
};
CommandeAlarme LitAlarme(std::string_view Texte);

// The text of a datagram: up to its length or its first zero byte.
std::string_view TexteCommande(const char* Donnees, int Longueur);
