#pragma once
// Configuration upload from the configuration station: each record file
// comes on a connection of its own ("TRF_BDD;name;" then its bytes until the
// station closes) and is staged in TMP_TRF; a last connection
// ("FIN_TRF;RELOAD;", or "FIN_TRF;REDUIT;" for the settings and cameras
// alone) installs the staged set and asks the recorder to restart.
// "TRF_PLQ;plaques_v1.dat;" stages and installs the plate list at once;
// "FIN_CNX;ADSL;" only asks for the restart when the settings say so.
//
// The set keeps its full-replace meaning: a file of the set that was not
// staged is removed from DONNEES. Every file removed or replaced is first
// copied into a folder of DONNEES.BAK named after the time of the install.
// A staged file is kept only when received whole (the station closed the
// connection in order, and the size is whole records; the settings exactly
// one); each install is a rename over the old file, so a crash leaves every
// record file old or new, and the staged set is cleared only once every file
// is in place, so an end of transfer sent again installs it whole. One
// transfer runs at a time.
#include "U_SessionClient.h"
#include "platform/Files.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Serves a transfer request when the settings allow remote transfers and
// one of the five keywords starts within the first 30 bytes; true when it
// did (the session then ends, unanswered). Only configuration peers are
// served; every refusal and every install is journalled.
bool TraiteTransfertConfiguration(SessionClient& Session, ConnexionClient& Connexion, const uint8_t* Requete,
                                  int Longueur, const char* Adresse);

// The record size of a file of the transfer set: 0 for a file of the set
// whose records are of any size, -1 for a name outside the set.
int64_t TailleFicheTransfert(std::string_view Nom);

// The files of the transfer set, in their install order.
inline constexpr const char* FichiersTransfert[] = {
    "enregistreurs_v1.dat", "cameras_v1.dat",      "feries_v1.dat",   "monitorings_v1.dat", "peripheriques_v2.dat",
    "utilisateurs_v1.dat",  "caisses_v1.dat",      "acces_v1.dat",    "mesures_v1.dat",     "alarmes_v1.dat",
    "transmetteurs_v1.dat", "destinataires_v1.dat", "plans_v1.dat",   "plaques_v1.dat",     "recofaces_v1.dat",
};

// The steps of an install, for the tests that kill the recorder between two
// of them: each old file saved, then each file of the set replaced (every
// step of its replacement) or removed.
enum class PhaseInstallation { Sauvegarde, Remplacement, Suppression };
extern void (*ObservateurInstallation)(PhaseInstallation Phase, std::string_view Nom, plat::ReplaceStep Pas);
