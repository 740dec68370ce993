#pragma once
// Folder texts of the installation, shared by every program of the suite.
// DossierProgramme ends with "/"; the folders derived from it are formed with
// a separator behind it, so they hold a doubled "/" that the file system
// reads as one.

#include <string>
#include <string_view>

inline constexpr int TailleDossier = 201; // 200 characters and the terminator

extern char DossierProgramme[TailleDossier];
extern char DossierDonnees[TailleDossier];
extern char DossierDevices[TailleDossier];
extern char DossierWeb[TailleDossier];
extern char DossierFtp[TailleDossier];
extern char DossierMessages[TailleDossier];
extern char DossierPhotosDonnees[TailleDossier];
extern char DossierPlans[TailleDossier];

// Sets DossierProgramme from the executable's full path (up to and including
// its last "/"), then every derived folder text.
void FixeDossiersDepuisExecutable(const char* cheminExecutable);
// Sets DossierProgramme to a folder (a "/" is added when missing), then the rest.
void FixeDossierProgramme(const char* dossier);

// A camera name made into one file-name component: no separator, no "..",
// no control character; empty names become "_". Every file named after a
// camera goes through it, so a name from a record cannot leave its folder.
std::string NomFichierSur(std::string_view Nom);
