#include "U_Principale.h"
#include "U_TH_Write.h"

#include "U_Confiance.h"

#include "U_Arret.h"
#include "U_CommandesEnregistreur.h"
#include "U_Configuration.h"
#include "U_DSecurise.h"
#include "U_DefautSecours.h"
#include "U_DefautSystem.h"
#include "U_Demarrage.h"
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_Fiches.h"
#include "U_Journal.h"
#include "U_Messages.h"
#include "U_OperationsDifferees.h"
#include "U_PointsIO.h"
#include "U_Supervision.h"
#include "U_TramesEcoutes.h"
#include "U_TH_RecupVideo.h"
#include "U_Velkast.h"
#include "U_Verrous.h"
#include "ZIVIVOV.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Text.h"


#include <algorithm>
#include <exception>
#include <string>
#include <vector>

TPrincipale* Principale = nullptr;
uint8_t MarqueSecurisation = 0;
char TexteEdition[8] = "";
std::atomic<int32_t> ImpulsionsTransmetteur{0};

namespace {

void Journal(const char* titre, const char* detail = "") { EcritHistorique(titre, 'E', "", 0, "", detail); }

std::string CheminProgramme(const char* nom) {
    char chemin[TailleDossier + 32];
    plat::FormatInto(chemin, "%.200s/%s", DossierProgramme, nom);
    return chemin;
}

std::string CheminDonneesTexte(const char* nom) {
    char chemin[TailleDossier + 32];
    plat::FormatInto(chemin, "%.200s/%s", DossierDonnees, nom);
    return chemin;
}

uint8_t LitMarqueSecurisation() {
    plat::InputFile f(CheminDonneesTexte("vuestore.sec"));
    if (!f.IsOpen()) return 0;
    char c = 0;
    const int64_t n = f.Read(&c, 1);
    return (n == 1 && c >= '1' && c <= '9') ? static_cast<uint8_t>(c - '0') : 0;
}

// The peers the record files name: the I/O modules and the addresses of
// camera inputs for the module port, the cameras for the alarm port and the
// sound sensors beside them, the camera records' hosts for the FTP drop box
// (the places of those ports go to them first).
void AutorisePeripheriquesEtCameras() {
    for (const FicheCamera& c : LitFiches<FicheCamera>())
        AutoriseAdresse(RolePair::DepotFtp, std::string(c.NomHote()).c_str());
    for (const FichePeripherique& f : LitFiches<FichePeripherique>(FichePeripherique::NomFichier)) {
        const std::string adresse(f.AdressePeripherique());
        AutoriseAdresse(RolePair::ModuleIO, adresse.c_str());
        if (f.TypePeripherique() == TypeCapteurSensivic) AutoriseAdresse(RolePair::Alarme, adresse.c_str());
    }
    const int32_t nb = std::min<int32_t>(NbCameras.load(), NbMaxFlux);
    for (int32_t i = 0; i < nb; ++i) {
        if (!TableCameras[i]) continue;
        AutoriseAdresse(RolePair::ModuleIO, TableCameras[i]->IpDeclencheur);
        AutoriseAdresse(RolePair::Alarme, TableCameras[i]->AdresseIP);
    }
}

// Who a peer of the camera-alarm and sensor ports is: a camera or sensor
// of the records holds one connection; this host shares its addresses
// between its programs. A station of securite.ini is a stranger here: a
// network admitted for the stations must not hold the devices' places.
plat::PeerKind GenreAlarme(const std::string& adresse) {
    if (AdresseDeCetHote(adresse)) return plat::PeerKind::Named;
    return AdresseNommee(RolePair::Alarme, adresse) ? plat::PeerKind::Device : plat::PeerKind::Stranger;
}

// What the programs left running get to end by themselves (they close
// their windows and sockets) before they are killed.
constexpr int DelaiFinProgrammesRestesMs = 2000;

// The detection instances and the dispatcher still running from this
// program folder: a stop leaves the instances running, and a recorder that
// was killed leaves its dispatcher too. Beside the ones about to start,
// every detection would be sent twice and the new dispatcher could not
// have its ports: they are ended first, by process (the program file they
// run), never by name, so another installation's are never touched.
void FinProgrammesRestes() {
    const char* const noms[] = {"Humveil", "Alarmes"};
    std::vector<std::string> programmes;
    for (const char* nom : noms) programmes.push_back(CheminProgramme(nom));
    const std::vector<int> nombres = plat::EndProcessesRunning(programmes, DelaiFinProgrammesRestesMs);
    for (size_t i = 0; i < programmes.size() && i < nombres.size(); ++i) {
        if (nombres[i] <= 0) continue;
        char detail[64];
        plat::FormatInto(detail, "%.20s (%d)", noms[i], nombres[i]);
        Journal("Programme resté lancé arrêté"_cp, detail);
    }
}

} // namespace

int VerifieWinsock() { return 0; }
void LibereWinsock() {}

TPrincipale::TPrincipale() : plat::Form(TitreFenetrePrincipale) {
    TimerPlanning.OnTimer = [this] { Garde(100, [this] { TimerPlanningTimer(); }); };
    TimerInit.OnTimer = [this] { Garde(200, [this] { TimerInitTimer(); }); };
    TimerInfoEnreg.OnTimer = [this] { Garde(300, [this] { TimerInfoEnregTimer(); }); };
    TimerInitRetarde.OnTimer = [this] { Garde(400, [this] { TimerInitRetardeTimer(); }); };
    TimerCPU.OnTimer = [this] { Garde(500, [this] { TimerCPUTimer(); }); };
    TimerCGNetio.OnTimer = [this] { Garde(600, [this] { TimerCGNetioTimer(); }); };
    TimerAlarmesTcp.OnTimer = [this] { Garde(700, [this] { TimerAlarmesTcpTimer(); }); };
    TimerFTP.OnTimer = [this] { Garde(800, [this] { TimerFTPTimer(); }); };
    TimerHumain.OnTimer = [this] { Garde(900, [this] { TimerHumainTimer(); }); };

    auto udp = [this](EcouteUdp& e, int32_t ligne,
                      void (TPrincipale::*h)(const char*, int, const std::string&, int)) {
        e.OnDataAvailable = [this, ligne, h](const char* d, int n, const std::string& a, int p) {
            Garde(ligne, [&] { (this->*h)(d, n, a, p); });
        };
    };
    udp(UDPNetio, 1000, &TPrincipale::UDPNetioDataAvailable);
    // The requests that act on the cameras are taken before the listener's
    // own "RELOAD" and "STOP".
    UDPConfig.OnDataAvailable = [this](const char* d, int n, const std::string& a, int p) {
        Garde(1100, [&] {
            if (!TraiteCommandeEnregistreur(NMUDP1, d, n, a)) UDPConfigDataAvailable(d, n, a, p);
        });
    };
    udp(UDPAcx, 1200, &TPrincipale::UDPAcxDataAvailable);
    udp(UDPMesures, 1300, &TPrincipale::UDPMesuresDataAvailable);
    udp(UDPRecoFace, 1400, &TPrincipale::UDPRecoFaceDataAvailable);
    // A camera's alarm is one short text a read.
    TcpAlarmesExt.TailleLecture = TailleTexteAlarmeTcp;
    TcpSensivic.TailleLecture = TailleTexteSensivic;
    // A sound sensor opens one connection and holds it, silent until its
    // next alarm, which may come hours later: closing it on silence lost
    // that alarm. The connection cap still bounds what a stranger can hold.
    TcpSensivic.InactiviteMaxMs = 0;
    // Their places go first to the cameras and sensors of the records (and
    // this host), whatever strangers hold.
    for (EcouteTcp* e : {&TcpAlarmesExt, &TcpSensivic}) e->GenreDuPair = GenreAlarme;
    TcpAlarmesExt.OnClientRead = [this](plat::TcpConnection& c, const char* d, int n) {
        Garde(1500, [&] { TcpAlarmesExtClientRead(c, d, n); });
    };
    TcpSensivic.OnClientRead = [this](plat::TcpConnection& c, const char* d, int n) {
        Garde(1600, [&] { TcpSensivicClientRead(c, d, n); });
    };
    OnCloseQuery = [this](bool& canClose) { FormCloseQuery(canClose); };
    OnClose = [this] { FormClose(); };

    VerifieWinsock();
    ChargeNomsPointsIO();
    FormCreate();
}

TPrincipale::~TPrincipale() {
    // The drop box's thread uses the folders and records of this run.
    ArreteDepotFtp(DelaiFermetureArretMs);
    plat::MessageBus::SetHook(nullptr);
    LibereWinsock();
}

void TPrincipale::Garde(int32_t ligne, const std::function<void()>& handler) {
    LigneTrace = ligne;
    try {
        handler();
    } catch (const std::exception& e) {
        ApplicationEvents1Exception(e.what());
    } catch (...) {
        ApplicationEvents1Exception("Exception inconnue");
    }
}

void TPrincipale::ApplicationEvents1Exception(const char* Message) {
    char ligne[32];
    plat::FormatInto(ligne, "ligne %d", LigneTrace.load());
    EcritHistorique("Erreur Système"_cp, 'E', "", 0, ligne, Message ? Message : "");
}

void TPrincipale::OuvreEcouteUdp(EcouteUdp& ecoute, int port) {
    if (port <= 0) return;
    if (ecoute.Ouvre(port, AdresseEcoutes)) return;
    char detail[32];
    plat::FormatInto(detail, "Port %d", port);
    Journal("Erreur Affectation Port UDP", detail);
}

void TPrincipale::OuvreEcouteTcp(EcouteTcp& ecoute, int port) {
    if (port <= 0) return;
    if (ecoute.Ouvre(port, AdresseEcoutes)) return;
    char detail[32];
    plat::FormatInto(detail, "Port %d", port);
    Journal("Erreur Affectation Port TCP", detail);
}

void TPrincipale::FormCreate() {
    LigneTrace = 10;
    Left = -500;
    Top = -500;
    const int64_t maintenant = plat::GetClock().EpochSeconds();
    DerniereActionMinuit = maintenant;
    HeureDemarrage = maintenant;
    SetCaption(TitreFenetrePrincipale);
    plat::MessageBus::SetHook(TraiteMessageAppli);
    Journal("Démarrage Application"_cp);
    // The maker's camera library, before any stream may use it.
    ZIVIVOV_InitGeneral();

    // Kiosk reminder and tray icon.
    MarqueSecurisation = LitMarqueSecurisation();
    if (!ModeService) TrayIcon1.Visible = MarqueSecurisation == 0;
    if (!ModeService && !plat::FileExists(CheminDonneesTexte("vuestore.sec"))) {
        TDSecurise dialogue;
        dialogue.ShowModal();
    }

    ExecuteOperationsDifferees();
    // The sibling viewer's mode is asked for by a matchlens.ini beside the
    // program; the streams made next size their buffers for it.
    if (plat::FileExists(CheminProgramme("matchlens.ini"))) ModeMatchLens = 1;
    RepriseDepotFtp();
    ChargeConfiguration();
    TimerInit.SetEnabled(true);
    plat::CopyText(TexteEdition, "  ");

    // Local viewer.
    if (ModeMatchLens.load()) {
        plat::Process::StartDetached(CheminProgramme("MatchLens"), {});
    } else if (!ModeService) {
        std::vector<std::string> arguments;
        if (InstanceVisualisateur == 1) arguments.push_back("1");
        else if (InstanceVisualisateur == 2) arguments.push_back("2");
        arguments.push_back("MONITORING_LOCAL");
        ProcessusFils[10] = plat::Process::Start(CheminProgramme("Visualisateur"), arguments);
    }

    // HTTPS front end.
    if (PortHttps == 0) PortHttps = 443;
    if (PortHttps > 0 && EcritVelkast(PortHttps))
        ProcessusFils[8] = plat::Process::Start(CheminProgramme("Velkast"), {});

    // Peers of the listeners: the stations and networks of securite.ini, and
    // the dispatcher, which sends its orders to the command port.
    ChargeConfiance();
    AutoriseAdresse(RolePair::Commande, AdresseAlarmes);
    AutorisePeripheriquesEtCameras();
    ChargeModulesEcoutes();

    try {
        // The alarm sender exists before any listener can deliver.
        UDPAlarmesEm = std::make_unique<plat::UdpSocket>();
        OuvreEcouteUdp(UDPNetio, PortNetio);
        OuvreEcouteUdp(UDPConfig, PortCommande);
        OuvreEcouteUdp(UDPAcx, PortAcces);
        OuvreEcouteUdp(UDPMesures, PortMesures);
        OuvreEcouteUdp(UDPRecoFace, PortRecoFace);
        OuvreEcouteTcp(TcpAlarmesExt, PortAlarmesExt);
        OuvreEcouteTcp(TcpSensivic, PortSensivic);
        CreeServeurFtp(*this);
        if (DemarreServeurFtp(*this))
            Journal("Serveur FTP", "DEMARRAGE DU SERVEUR");
        else
            Journal("Erreur Démarrage serveur FTP"_cp);
    } catch (...) {
    }
}

void TPrincipale::FormCloseQuery(bool& CanClose) { CanClose = FermetureAutorisee.load() != 0; }

void TPrincipale::FormClose() { ArretFermetureFenetre(); }

void TraiteMessageAppli(const plat::WindowMessage& Message, bool& Handled) {
    if (Message.msg == MessagesFenetre[Msg::DEMANDE_CG]) {
        Handled = true;
        if (Principale) Principale->TimerCGNetio.SetEnabled(true);
    } else if (Message.msg == MessagesFenetre[Msg::ARRET_URGENT]) {
        ArretUrgent();
    } else if (Message.msg == MessagesFenetre[Msg::FIN_DE_ENREG]) {
        Handled = true;
        ArretFinEnregistrement();
    }
}

void TPrincipale::TimerCGNetioTimer() { TimerCGNetio.SetEnabled(false); }

void TPrincipale::TimerCPUTimer() {
    try {
        ChargeCpu = MesureChargeCpu();
    } catch (...) {
        ChargeCpu = 0.0;
    }
}

void TPrincipale::TimerInitRetardeTimer() {
    TimerInitRetarde.SetEnabled(false);
    FinProgrammesRestes();
    for (int32_t i = 0; i < NbInstancesHumveil; ++i)
        plat::Process::StartDetached(CheminProgramme("Humveil"), {std::to_string(i)});
    ProcessusFils[9] = plat::Process::Start(CheminProgramme("Alarmes"), {std::to_string(NbInstancesHumveil)});
    if (ModeService != 1) ProcessusFils[11] = plat::Process::Start(CheminProgramme("qn7_dis"), {});
}

void TPrincipale::CommandeTransmetteur() {
    if (!TransmetteurActif || !SystemeOk.load()) return;
    if (TransmetteurSansDefaut == 1) {
        const int32_t n = NbCameras;
        for (int32_t i = 0; i < n; ++i)
            if (TableCameras[i] && TableCameras[i]->CameraEnDefaut.load()) return;
    }
    CommandeNetio(AdresseTransmetteur, static_cast<uint8_t>(SortieTransmetteurActive), 0xF0);
    ++ImpulsionsTransmetteur;
}

void TPrincipale::TimerInfoEnregTimer() {
    // The heartbeat goes to the watchdog window, or to every window when it
    // is not there. Broadcast, it travels with the states of the cameras
    // below when they are broadcast too: one datagram a window and a second,
    // not two. Whatever way this turn ends, it is sent.
    const plat::WindowMessage battement{MessagesFenetre[Msg::WATCHDOG_QN7], 0, 0};
    const plat::WindowHandle veille = plat::MessageBus::FindWindow("WATCHDOG_QN7");
    if (veille) plat::MessageBus::PostMessage(veille, battement.msg, battement.wParam, battement.lParam);
    struct BattementDiffuse {
        const plat::WindowMessage& message;
        bool du;
        void Envoie() {
            if (du) plat::MessageBus::Broadcast(message.msg, message.wParam, message.lParam);
            du = false;
        }
        ~BattementDiffuse() { Envoie(); }
    } diffuse{battement, !veille};

    const int64_t maintenant = plat::GetClock().EpochSeconds();
    const plat::LocalTime local = plat::ToLocal(maintenant);
    if (maintenant - DerniereActionMinuit.load() > 3600 && local.hour == 0 && local.minute == 0) {
        DerniereActionMinuit = maintenant;
        if (RedemarrageMinuit == 1) {
            diffuse.Envoie();
            RedemarreEnregistreur();
            return;
        }
        try {
            if (FtpServer1.Stop) FtpServer1.Stop();
        } catch (...) {
            Journal("Erreur Redémarrage serveur FTP"_cp);
        }
    }

    // The timer stays on its grid, that of the schedule timer started with
    // it: both run in one turn of the loop, one wake-up a second. It is off
    // only for the restart a new configuration takes.
    if (RechargeDemandee.load() == 1) {
        TimerInfoEnreg.SetEnabled(false);
        RechargeDemandee = 0;
        const bool tenu = VerrouilleGeneral() == 0;
        RedemarrageDemande = 1;
        if (tenu) DeverrouilleGeneral();
        diffuse.Envoie();
        plat::Sleep(1500);
        RedemarreEnregistreur();
        return;
    }

    if (maintenant - HeureDemarrage.load() > 10) {
        if (DefautSystemeAffiche != SystemeOk.load()) {
            DefautSystemeAffiche = SystemeOk.load();
            if (DefautSystem) {
                if (SystemeOk.load() == 0) DefautSystem->Show();
                else DefautSystem->Hide();
            }
        }
        if (DefautSecoursAffiche != DefautStockageSecours.load()) {
            DefautSecoursAffiche = DefautStockageSecours.load();
            if (DefautSecours) {
                if (DefautStockageSecours.load() != 0) DefautSecours->Show();
                else DefautSecours->Hide();
            }
        }
    }

    CommandeTransmetteur();
    // The drop box's thread decides on the cameras as they are now.
    EtatCamerasDepotFtp();

    const char* titre = plat::FileExists(CheminProgramme("brovel.ini")) ? "Glimtrak by Brovel" : "Monitoring";
    const plat::WindowHandle cible = plat::MessageBus::FindWindow(titre);
    // One message per stream, all sent with one look at the bus: 120
    // cameras make 120 messages a second.
    std::vector<plat::WindowMessage> etats;
    if (!cible && diffuse.du) {
        etats.push_back(battement);
        diffuse.du = false;
    }
    const int32_t n = NbCameras;
    for (int32_t i = 0; i < n; ++i) {
        TH_RecupVideo* f = TableCameras[i];
        if (!f || f->RoleFlux == 2 || (f->RoleFlux == 3 && f->EnregistreFluxH264 == 0)) continue;
        int32_t lParam = 0;
        if (f->GarderMinute.load()) {
            uint32_t r = 0;
            const uint32_t cadence = static_cast<uint32_t>(f->CadenceMesuree.load());
            const uint32_t duree = static_cast<uint32_t>(f->DureeMinute.load());
            if (cadence != 0) r = cadence;
            else if (duree != 0) r = static_cast<uint32_t>(f->NbImagesMinute) * 1000u / duree;
            if (f->UneImageSurN > 1) r /= static_cast<uint32_t>(f->UneImageSurN);
            lParam = static_cast<int32_t>(65536u + r);
        }
        etats.push_back({MessagesFenetre[Msg::INFO_ENREG], static_cast<uint32_t>(f->NumeroCamera), lParam});
    }
    diffuse.Envoie(); // before the states, as ever
    if (cible) plat::MessageBus::PostMessages(cible, etats);
    else plat::MessageBus::Broadcast(etats);
}
