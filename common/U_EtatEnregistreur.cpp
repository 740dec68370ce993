#include "U_EtatEnregistreur.h"

int32_t SeuilPurgeUrgence = 0;
uint8_t ActionSeuilCritique = 0;
uint8_t RedemarrageMinuit = 0;
uint8_t RebootCamerasAuDemarrage = 0;
uint8_t HistoriserAlarmes = 0;
uint8_t HistoriserRondes = 0;
int32_t PasZoomAxis = 0;
int32_t OptionDecodage = 0;
uint8_t OptionImageClient1 = 0;
uint8_t OptionImageClient4 = 0;
int32_t PortHttps = 443;
int32_t PortClients = 6000;
int32_t PortNotification = 6001;
int32_t PortAlarmes = 6003;
char AdresseAlarmes[21] = "";
int32_t PortNetio = 50;
int32_t PortCommande = 8000;
int32_t PortAlarmesExt = 7001;
int32_t PortSensivic = 9900;
int32_t PortCaisses = 9000;
int32_t PortOmc = 9002;
int32_t PortStrator = 9000;
int32_t PortAcces = 9001;
int32_t PortMesures = 9003;
int32_t PortRecoFace = 9005;
int32_t PortWeb = 80;
int32_t PortWebMjpeg = 81;
uint8_t SessionUniqueParUtilisateur = 1;
int32_t BasePortPlaques = 0;

ReglagesTransmission ReglagesTransmissionCharges;
uint8_t TransmetteurActif = 0;
uint8_t TransmetteurSansDefaut = 0;
char AdresseTransmetteur[21] = "";
int32_t SortieTransmetteurActive = 0;

TH_RecupVideo* TableCameras[NbMaxFlux] = {};
std::atomic<int32_t> NbCameras{0};
PlanningHebdo PlanningsFlux[NbMaxFlux][NbGrillesCamera];
RondePtz EtatRondePtz[NbMaxFlux];
TH_Distrib* TableDistrib[NbMaxFlux] = {};
TH_Write* TableWrite[NbMaxFlux] = {};
Th_TransfAVI* TableTransfAVI[NbMaxFlux] = {};
TH_EncodageMP4* TableEncodageMP4[NbMaxEncodagesMp4] = {};
std::atomic<int32_t> NbEncodageMP4{0};
TH_analyse* TableAnalyses[NbMaxAnalysesConfig] = {};
std::atomic<int32_t> NbAnalyses{0};
std::atomic<int32_t> NbAnalysesConfig{0};
Th_ana_simplifiee* TableAnaSimplifiee[NbMaxAnaSimplifiees] = {};
std::atomic<int32_t> NbAnaSimplifiees{0};

std::unique_ptr<plat::Process> ProcessusPivoral[NbMaxFlux];
std::unique_ptr<plat::Process> ProcessusFils[NbProcessusFils];

ModeMoteur ModeMoteurPlaques = MoteurParLecteur;
TH_Plaques* TablePlaques[NbMaxLecteursPlaques] = {};
TH_Plaque_Unitaire* TablePlaquesUnitaires[NbMaxLecteursPlaques] = {};
std::atomic<int32_t> NbLecteursPlaques{0};
uint8_t MoteurPlaquesLance = 0;
int32_t IndiceMoteurPartage = 0;
TH_QOR_CAR* ThreadQorCar = nullptr;

TH_Purge* ThreadPurge = nullptr;
TH_RecupStrator* ThreadStrator = nullptr;
TH_RecupCaisse* ThreadCaisse = nullptr;
TH_RecupOMC* ThreadOmc = nullptr;
TH_WebMjpeg* ThreadWebMjpeg = nullptr;
TH_Web* ThreadWeb = nullptr;

void AttendFinOuArret(plat::Thread& travailleur) {
    travailleur.WaitTerminatedOrStop(ArretDemande, -1);
}
