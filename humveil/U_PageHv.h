#pragma once
// The window of a detection instance as a page its own process serves on
// 127.0.0.1: the fixed texts of the page (markup, script, style, the alarm
// picture and the settings panel, which only an unlocked page gets), and
// the pieces of its answers: JSON texts, the settings password check and
// the template sizes in grid cells.
//
// The page carries no value of its own: the script asks the state and,
// once the settings password is typed, the settings, and puts every text it
// gets into the page as text, never as markup. The texts of the suite are
// code page 1252; the page declares it, and JSON answers hold only ASCII
// (every other character escaped), so no text changes on the way.
#include "U_Detection.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The page of instance N listens on this port, 127.0.0.1 only.
inline constexpr int PortBasePageHv = 9190;
// The port of an instance; 0 when the instance has none (out of range).
int PortPageHv(int32_t instance);

// The fixed resources of the page by path ("/", "/hv.js", "/hv.css",
// "/alarme.svg"): their bytes and content type. False for any other path.
bool RessourcePageHv(std::string_view chemin, std::string& corps, std::string& type);

// The markup of the settings panel, inserted by the script once the
// settings password is typed (or at once when there is none).
const std::string& PanneauHv();

// A JSON string literal of a code page 1252 text: quoted, ASCII only.
std::string TexteJson(std::string_view texte);

// The typed settings password against the stored one (as read from the
// settings file): true when both are the same bytes, zero bytes included.
// The time taken does not depend on where they differ.
bool MotDePasseEgal(std::string_view tape, std::string_view attendu);

// The text of the "Tailles de gabarits" box: for each template, the grid
// cells it covers in a picture of that size ("%d " each).
std::string TexteTailles(const std::vector<RectangleHv>& gabarits, int32_t largeur, int32_t hauteur);

// A text typed into a field of the page, as it may go into a settings
// line: control characters (a line end would start a line of its own)
// removed, cut to the field's length.
std::string TexteChamp(std::string_view texte, size_t longueur);

// The pen colour of a detected blob's rectangle ("red" human, "lime"
// larger, "blue" smaller, "black" otherwise).
const char* CouleurClasse(Classe c);
