#pragma once
// The three settings files of a detection instance, beside the program:
// "param_hv_%d.ini" (nine lines: camera address, port, user, password, model
// index, analysis frequency index, threshold, noise, settings password),
// "gabari_hv_%d.ini" (one "top,left,height,width" line per size template, at
// most ten) and "zone_hv_%d.ini" (one such line: the detection zone). Lines
// end with CR LF; CR and LF are both stripped when reading. The files hold a
// camera password: they are written readable by their owner only.
#include "U_Detection.h"
#include "U_Th_RecupJpg.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int NbModelesHv = 13;

struct ParametresHv {
    std::string Adresse = "127.0.0.1";
    std::string Port = "81";
    // No built-in camera login: a source that asks for one gets what the
    // settings hold.
    std::string Utilisateur, MotDePasse;
    int32_t Modele = -1;   // 0..12, -1 = none chosen
    int32_t Frequence = 0; // 0..2
    int32_t Seuil = 30;    // 1..100
    int32_t Bruit = 20;    // 1..100
    std::string MotDePasseReglages;
    // Lines that applied (a number out of range does not): more than four
    // start the connection and the detection by themselves.
    int32_t LignesAppliquees = 0;
};

ParametresHv LitParametres(std::string_view texte);
std::string EcritParametres(const ParametresHv& p);
std::vector<RectangleHv> LitGabarits(std::string_view texte);
RectangleHv LitZone(std::string_view texte);
std::string EcritRectangles(const std::vector<RectangleHv>& r);

// Pictures skipped after each analysed one for a frequency index.
int32_t PeriodeFrequence(int32_t frequence);

// Request path and kind of the source for a model: the recorder's streams 1
// to 10, an Axis stream, the colour and thermal snapshots of a Dahua camera.
std::string CheminModele(int32_t modele, const std::string& utilisateur);
bool InstantaneModele(int32_t modele);
// The picture source the settings name.
SourceImages SourceParametres(const ParametresHv& p);

// A result address that names one host by dotted numbers: not a broadcast,
// multicast or unspecified address.
bool AdresseResultatValide(const std::string& adresse);

// "param_hv_2.ini" and so on, in the given folder.
std::string FichierHv(const std::string& dossier, const char* modele, int32_t instance);
