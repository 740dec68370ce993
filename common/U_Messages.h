#pragma once
// Registered window messages of the suite. Every program registers the full
// names "VueStoreQn7WM_" + name and gets the same number for each; before
// registration (and after a failed one) an entry holds its default number.
#include <cstdint>

inline constexpr int NbMessagesFenetre = 43;
inline constexpr const char* PrefixeMessages = "VueStoreQn7WM_";

// Index of each message in MessagesFenetre, in the order of registration.
namespace Msg {
enum Indice : int {
    WATCHDOG_QN7,
    WATCHDOG_VISU,
    AVI_POUR_FTP,
    QN7AXIS,
    ARRET_URGENT,
    MAG_MESURES,
    NEW_MESURES,
    NEW_RECO_FACE,
    MAG_RECO_FACE,
    NEW_CLAVIER,
    MAG_CLAVIER,
    FIN_DE_CAISSES,
    NEW_CAISSES,
    DEFAUT_IO_AXIS,
    FIN_DE_FILM,
    LANCE_LECTEUR,
    LANCE_VISUALISATEUR,
    NEW_BMP,
    FIN_DE_ENREG,
    NEW_INDICE_PTZ,
    FIN_DE_VIGNETTE,
    NEW_VIGNETTE,
    LACHE_VIGNETTE,
    FIN_DE_VISU,
    MOVE_ZOOM,
    INFO_ENREG,
    INFO_ALARME,
    REDEMARRE_VISU,
    INFO_NB_VOIES,
    DISPATCH_ZOOM_NUM,
    DISPATCH_AL,
    DISPATCH_FIN,
    MY_HWND,
    FERME_PTZ,
    RELOAD,
    DISPLAY,
    MAG_CAISSES,
    NEW_OMC,
    MAG_OMC,
    ARRET_DEMANDE,
    DEMANDE_CG,
    NEW_PLAQUE,
    ALARME_PLAQUE,
};
} // namespace Msg

// Names (without the prefix) and default numbers, by index.
extern const char* const NomsMessagesFenetre[NbMessagesFenetre];
extern const uint32_t DefautsMessagesFenetre[NbMessagesFenetre];

// The message numbers in force, by index.
extern uint32_t MessagesFenetre[NbMessagesFenetre];

// Registers every name, in order; an entry whose registration fails keeps
// its number. Called once at start, before any window or thread exists.
void EnregistreMessages();
// Registers one name only (a program that uses a few of the messages).
void EnregistreMessage(Msg::Indice indice);
// Index of a message number in force, or -1 when it is none of the table's.
int IndiceMessage(uint32_t message);

// Posts (message, wParam, lParam) to the monitoring window: captioned
// "Glimtrak by Brovel" when "brovel.ini" exists in the program folder, else
// "Monitoring". Nothing is posted when there is none. Safe from any thread.
void PosteMonitoring(uint32_t message, uint32_t wParam, int32_t lParam);
