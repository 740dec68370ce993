#pragma once
// Process-wide state of the recorder that every subsystem reads: the stop
// and restart requests, the settings as loaded, the camera table and the
// tables of worker threads, the outside programs kept to be ended, and the
// faults watched by the main window. The core fills it (the loader, the
// stop paths, the supervision); the subsystems only reach it from here, so
// no lower folder depends on the core.
#include "U_Fiches.h"
#include "platform/Process.h"
#include "platform/Thread.h"

#include <atomic>
#include <cstdint>
#include <memory>

// ---- Stop and restart requests (read by every worker loop) ----
inline std::atomic<uint8_t> ArretDemande{0};
inline std::atomic<uint8_t> RedemarrageDemande{0};
// 1 once the child programs were ended: nothing may start one again.
inline std::atomic<uint8_t> FilsTermines{0};
// 1 once the end-of-recording message was accepted: the main window may close.
inline std::atomic<uint8_t> FermetureAutorisee{0};

// A worker with no work yet: blocks, without a turn of its own, until it is
// terminated or the recorder's stop is raised (every place that raises
// ArretDemande wakes the waiting workers with plat::WakeAllThreads()).
void AttendFinOuArret(plat::Thread& travailleur);

// ---- Faults and measures watched by the main window's supervision ----
// 0 once a system fault was raised (never set back).
inline std::atomic<uint8_t> SystemeOk{1};
// 1 once the backup storage failed (never cleared).
inline std::atomic<uint8_t> DefautStockageSecours{0};
// Set by the remote-client server after it installed new record files.
inline std::atomic<uint8_t> RechargeDemandee{0};
// The recorder's processor load in percent, measured ten times a second.
inline std::atomic<double> ChargeCpu{0.0};
// The viewing stations' display mode ("VISU;" request): 0 normal, 1 hide,
// 2 show. The analysers read it to choose where they decode.
inline std::atomic<int32_t> ModeAffichage{0};
// The code point last entered by a handler or loop.
inline std::atomic<int32_t> LigneTrace{0};

class TH_RecupVideo;
class TH_Distrib;
class TH_Write;
class Th_TransfAVI;
class TH_EncodageMP4;
class TH_analyse;
class Th_ana_simplifiee;
class TH_Purge;
class TH_RecupStrator;
class TH_RecupCaisse;
class TH_RecupOMC;
class TH_WebMjpeg;
class TH_Web;
class TH_Plaques;
class TH_Plaque_Unitaire;
class TH_QOR_CAR;

inline constexpr int NbMaxFlux = 120;
inline constexpr int NbMaxEncodagesMp4 = 31;
inline constexpr int NbMaxAnalysesConfig = 60;
inline constexpr int NbMaxAnaSimplifiees = 120;
inline constexpr int NbMaxLecteursPlaques = 8;
inline constexpr int NbProcessusFils = 12;
inline constexpr int NbGrillesCamera = 12;
// The version text the recorder writes into the settings record.
inline constexpr const char* VersionConfigurationCourante = "4.6.4.2";
// First port of the PTZ relay programs: 12000 + the camera number.
inline constexpr int32_t BasePortPivoral = 12000;

// ---- Settings (defaults until a settings file is read) ----
extern int32_t SeuilPurgeUrgence;          // 0
extern uint8_t ActionSeuilCritique;        // 0
extern uint8_t RedemarrageMinuit;          // 0
extern uint8_t RebootCamerasAuDemarrage;   // 0
extern uint8_t HistoriserAlarmes;          // 0
extern uint8_t HistoriserRondes;           // 0
extern int32_t PasZoomAxis;                // 0
extern int32_t OptionDecodage;             // 0
extern uint8_t OptionImageClient1;         // 0
extern uint8_t OptionImageClient4;         // 0
extern int32_t PortHttps;                  // 443
extern int32_t PortClients;                // 6000
extern int32_t PortNotification;           // 6001
extern int32_t PortAlarmes;                // 6003
extern char AdresseAlarmes[21];            // ""
extern int32_t PortNetio;                  // 50
extern int32_t PortCommande;               // 8000
extern int32_t PortAlarmesExt;             // 7001
extern int32_t PortSensivic;               // 9900
extern int32_t PortCaisses;                // 9000
extern int32_t PortOmc;                    // 9002
extern int32_t PortStrator;                // 9000
extern int32_t PortAcces;                  // 9001
extern int32_t PortMesures;                // 9003
extern int32_t PortRecoFace;               // 9005
extern int32_t PortWeb;                    // 80
extern int32_t PortWebMjpeg;               // PortWeb + 1
extern uint8_t SessionUniqueParUtilisateur; // 1
extern int32_t BasePortPlaques;            // 0: no plate reading
// The journal limit (TailleHistorique) is U_Journal's; the whole settings
// record as read is ReglagesCharges (U_Fiches.h).

// The alarm dispatcher's record as read.
extern ReglagesTransmission ReglagesTransmissionCharges;
// A device carries the system-fault output: its address and output number.
extern uint8_t TransmetteurActif;
extern uint8_t TransmetteurSansDefaut;
extern char AdresseTransmetteur[21];
extern int32_t SortieTransmetteurActive;

// ---- Camera streams ----
// One stream per slot, in load order; the slot is the stream's IndiceCamera.
// A slot is filled before NbCameras counts it.
extern TH_RecupVideo* TableCameras[NbMaxFlux];
extern std::atomic<int32_t> NbCameras;
// Per slot, the camera's twelve weekly grids.
extern PlanningHebdo PlanningsFlux[NbMaxFlux][NbGrillesCamera];

// Automatic PTZ tour state of one slot.
struct RondePtz {
    uint8_t EnCours = 0;
    int32_t RondeCourante = 0;    // 0 to 3
    int32_t HeureDernierPas = 0;  // seconds since the epoch
    int32_t PasCourant = 0;       // 0 to 15
    uint8_t DureesRonde[4][16] = {};
    PlanningHebdo PlanningPtz;
    int32_t DerniereValeurPlanning = 0;
};
extern RondePtz EtatRondePtz[NbMaxFlux];

extern TH_Distrib* TableDistrib[NbMaxFlux];
extern TH_Write* TableWrite[NbMaxFlux];
extern Th_TransfAVI* TableTransfAVI[NbMaxFlux];
extern TH_EncodageMP4* TableEncodageMP4[NbMaxEncodagesMp4];
extern std::atomic<int32_t> NbEncodageMP4;
extern TH_analyse* TableAnalyses[NbMaxAnalysesConfig];
extern std::atomic<int32_t> NbAnalyses;
// Analysers started by the loader.
extern std::atomic<int32_t> NbAnalysesConfig;
extern Th_ana_simplifiee* TableAnaSimplifiee[NbMaxAnaSimplifiees];
extern std::atomic<int32_t> NbAnaSimplifiees;

// ---- Outside programs ----
// Per slot, the PTZ relay program of a camera of PTZ family 28.
extern std::unique_ptr<plat::Process> ProcessusPivoral[NbMaxFlux];
// Child programs kept to be ended at the stop. Slots 0 to 7: the plate
// engines, by reader index; 8: the HTTPS front end; 9: the alarm
// dispatcher; 10: the local viewer; 11: the display program.
extern std::unique_ptr<plat::Process> ProcessusFils[NbProcessusFils];

// ---- Plate reading ----
// One engine per plate reader, or one engine shared by all readers. Chosen
// by the installation in DONNEES/plaques.ini: a line "MoteurPartage=1" asks
// for the shared engine; without it each reader has its own.
enum ModeMoteur : uint8_t { MoteurParLecteur = 0, MoteurPartage = 1 };
extern ModeMoteur ModeMoteurPlaques;
inline constexpr const char* NomFichierModePlaques = "plaques.ini";
extern TH_Plaques* TablePlaques[NbMaxLecteursPlaques];
extern TH_Plaque_Unitaire* TablePlaquesUnitaires[NbMaxLecteursPlaques];
extern std::atomic<int32_t> NbLecteursPlaques;
extern uint8_t MoteurPlaquesLance;
extern int32_t IndiceMoteurPartage;
extern TH_QOR_CAR* ThreadQorCar;

// ---- Singleton servers (the client listener frees itself and is not kept) ----
extern TH_Purge* ThreadPurge;
extern TH_RecupStrator* ThreadStrator;
extern TH_RecupCaisse* ThreadCaisse;
extern TH_RecupOMC* ThreadOmc;
extern TH_WebMjpeg* ThreadWebMjpeg;
extern TH_Web* ThreadWeb;
