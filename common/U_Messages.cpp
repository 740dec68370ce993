/*
 * Keeps the table that turns window message names into the numbers programs post and compare.
 * Registration declares the names with their fixed numbers, then asks for a number by name and
 * stores it in MessagesFenetre; IndiceMessage searches that table the other way, and
 * PosteMonitoring sends an already resolved number to a window found by its caption. The table has
 * no lock, so registration belongs before the threads that read it.
 */
#include "U_Messages.h"

#include "U_Dossiers.h"
#include "platform/Files.h"
#include "platform/MessageBus.h"
#include "platform/Text.h"

#include <string>
#include <utility>
#include <vector>

// Shares its order with Msg::Indice and DefautsMessagesFenetre: index 2 is AVI_POUR_FTP, with
// 0xC33D. An entry added or moved in one must be so in the others.
const char* const NomsMessagesFenetre[NbMessagesFenetre] = {
    "WATCHDOG_QN7",    "WATCHDOG_VISU", "AVI_POUR_FTP",      "QN7AXIS",        "ARRET_URGENT",
    "MAG_MESURES",     "NEW_MESURES",   "NEW_RECO_FACE",     "MAG_RECO_FACE",  "NEW_CLAVIER",
    "MAG_CLAVIER",     "FIN_DE_CAISSES", "NEW_CAISSES",      "DEFAUT_IO_AXIS", "FIN_DE_FILM",
    "LANCE_LECTEUR",   "LANCE_VISUALISATEUR", "NEW_BMP",     "FIN_DE_ENREG",   "NEW_INDICE_PTZ",
    "FIN_DE_VIGNETTE", "NEW_VIGNETTE",  "LACHE_VIGNETTE",    "FIN_DE_VISU",    "MOVE_ZOOM",
    "INFO_ENREG",      "INFO_ALARME",   "REDEMARRE_VISU",    "INFO_NB_VOIES",  "DISPATCH_ZOOM_NUM",
    "DISPATCH_AL",     "DISPATCH_FIN",  "MY_HWND",           "FERME_PTZ",      "RELOAD",
    "DISPLAY",         "MAG_CAISSES",   "NEW_OMC",           "MAG_OMC",        "ARRET_DEMANDE",
    "DEMANDE_CG",      "NEW_PLAQUE",    "ALARME_PLAQUE",
};

const uint32_t DefautsMessagesFenetre[NbMessagesFenetre] = {
    0xC23B, 0xC239, 0xC33D, 0xC410, 0xC400, 0xC237, 0xC236, 0xC23E, 0xC23F, 0xC232, 0xC233,
    0xC227, 0xC228, 0xC241, 0xC212, 0xC213, 0xC214, 0xC215, 0xC216, 0xC217, 0xC218, 0xC219,
    0xC21A, 0xC21B, 0xC21C, 0xC21D, 0xC21E, 0xC21F, 0xC220, 0xC238, 0xC221, 0xC222, 0xC223,
    0xC224, 0xC225, 0xC226, 0xC229, 0xC234, 0xC235, 0xC231, 0xC23A, 0xC23C, 0xC23D,
};

uint32_t MessagesFenetre[NbMessagesFenetre] = {
    0xC23B, 0xC239, 0xC33D, 0xC410, 0xC400, 0xC237, 0xC236, 0xC23E, 0xC23F, 0xC232, 0xC233,
    0xC227, 0xC228, 0xC241, 0xC212, 0xC213, 0xC214, 0xC215, 0xC216, 0xC217, 0xC218, 0xC219,
    0xC21A, 0xC21B, 0xC21C, 0xC21D, 0xC21E, 0xC21F, 0xC220, 0xC238, 0xC221, 0xC222, 0xC223,
    0xC224, 0xC225, 0xC226, 0xC229, 0xC234, 0xC235, 0xC231, 0xC23A, 0xC23C, 0xC23D,
};

namespace {

std::string NomComplet(int i) { return std::string(PrefixeMessages) + NomsMessagesFenetre[i]; }

// The suite's names carry their fixed numbers, so every program that
// registers a name obtains the same number.
void DeclareTable() {
    std::vector<std::pair<std::string, uint32_t>> table;
    table.reserve(NbMessagesFenetre);
    for (int i = 0; i < NbMessagesFenetre; ++i) table.emplace_back(NomComplet(i), DefautsMessagesFenetre[i]);
    plat::DeclareRegisteredMessages(table);
}

} // namespace

void EnregistreMessage(Msg::Indice indice) {
    if (indice < 0 || indice >= NbMessagesFenetre) return;
    // Declared first, so that the registration below finds the name's fixed number.
    DeclareTable();
    uint32_t id = plat::RegisterWindowMessage(NomComplet(indice));
    if (id != 0) MessagesFenetre[indice] = id;
}

void EnregistreMessages() {
    DeclareTable();
    for (int i = 0; i < NbMessagesFenetre; ++i) {
        uint32_t id = plat::RegisterWindowMessage(NomComplet(i));
        if (id != 0) MessagesFenetre[i] = id;
    }
}

int IndiceMessage(uint32_t message) {
    // Compares with the numbers in force, not the defaults, so a number replaced at registration
    // is no longer recognised.
    for (int i = 0; i < NbMessagesFenetre; ++i)
        if (MessagesFenetre[i] == message) return i;
    return -1;
}

void PosteMonitoring(uint32_t message, uint32_t wParam, int32_t lParam) {
    plat::WindowHandle precedente;
    // The second pass looks the window up again and posts only if another one is found, so a
    // message reaches at most two windows and none of them twice.
    for (int passe = 0; passe < 2; ++passe) {
        char fichier[TailleDossier + 16];
        // The folder is cut to 200 characters, so the path takes at most 212 bytes with its NUL.
        plat::FormatInto(fichier, "%.200s/brovel.ini", DossierProgramme);
        const char* titre = plat::FileExists(fichier) ? "Glimtrak by Brovel" : "Monitoring";
        plat::WindowHandle fenetre = plat::MessageBus::FindWindow(titre);
        if (!fenetre || fenetre == precedente) return;
        plat::MessageBus::PostMessage(fenetre, message, wParam, lParam);
        precedente = fenetre;
    }
}
