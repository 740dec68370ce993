#pragma once
// Files the analysis leaves for the recording tree, the viewers and the
// alarm dispatcher: the side files of the current minute (.crd blob trace,
// .dtc first detection second, .jpg thumbnail) and the pictures of the data
// folder (the last alarm picture, the reference picture, the objects
// picture). Pictures and whole files are replaced atomically, so a reader
// finds the previous file or the new one, never a short one.
#include <cstdint>
#include <string>
#include <string_view>

// The minute path with its last three characters replaced by Lettres; ""
// when the path has four characters or fewer.
std::string CheminAnnexeMinute(std::string_view Minute, const char* Lettres);

// "ss;n;h;w;x1;y1;...;" and CR LF: one line of the blob trace.
std::string LigneTraceMouvement(int32_t Seconde, int32_t N, int32_t Hauteur, int32_t Largeur, const int32_t* X,
                                const int32_t* Y);

// Data-folder pictures, named after the camera through NomFichierSur.
std::string CheminImageAlarme(std::string_view NomCamera);
std::string CheminReference(std::string_view NomCamera);
std::string CheminImageObjets(int32_t IndiceCamera);

// Appends one line to a trace file (created when missing), in one write.
bool AjouteLigne(const std::string& Chemin, const std::string& Ligne);
// Replaces a whole file with the bytes.
bool RemplaceFichier(const std::string& Chemin, const void* Octets, size_t Taille);
