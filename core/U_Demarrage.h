#pragma once
// Start of the recorder: command-line flags, the host's own address, the
// multi-site table, the single-instance rule, the run marker and the end
// sequence around the application's loop. The folder texts are those of
// U_Dossiers.h.
#include <cstdint>

inline constexpr const char* TitreFenetrePrincipale = "VueStoreQn7QORateVEX";
inline constexpr const char* NomSemaphoreEnregistreur = "SEM_VUESTOREQN7";
inline constexpr const char* NomFichierLance = "Enregistreur.lance";

// 1 when the command line holds "SERVICE" (started by the watchdog service).
extern uint8_t ModeService;
// 1 when the command line holds "1", else 2 when it holds "2", else 0.
extern uint8_t InstanceVisualisateur;
// The host's first IPv4 address (not a loopback one) in dotted form; empty
// while none was found.
extern char AdresseLocale[21];

inline constexpr int NbMaxMultisites = 50;
struct EntreeMultisite {
    char Nom[41];
    char Valeur[21];
};
extern EntreeMultisite TableMultisites[NbMaxMultisites];
extern int32_t NbMultisites;
extern uint8_t ModeMultisites;

// State of the host's network, as one look at its interfaces sees it.
enum EtatReseau {
    ReseauPret,    // an address was found (AdresseLocale holds it)
    ReseauPasPret, // the interfaces answer but none has an address yet
    ReseauErreur,  // the interfaces cannot be read
};
EtatReseau SondeReseau();
// Writes AdresseLocale when an address is found. False only when the
// interfaces cannot be read at all.
bool LitAdresseIP();
// Service mode: waits for the network with a look every 250 ms, until it is
// ready, answers another error, or NbEssaisReseau looks were made (the
// service must come up even on a host whose network never does).
inline constexpr int NbEssaisReseau = 240;
bool AttendReseau(EtatReseau (*sonde)() = SondeReseau);

// Sets ModeService (and waits 30 s in service mode) and InstanceVisualisateur.
void LitLigneCommande(const char* ligneCommande);

// Fills TableMultisites from "multisites.ini" of the data folder.
void LitMultisites();

// The recorder's entry: start-up, the application's loop, the end sequence.
// dossierProgramme: the installation folder (nullptr: the executable's).
// Returns 0 on every path.
int WinMain(const char* ligneCommande, const char* dossierProgramme = nullptr);
