#pragma once
// The recorder's main window. It is never shown to anyone; other programs of
// the suite find a running recorder by its caption. It owns the recorder's
// timers and network listeners, and its creation is the recorder's start-up
// proper: the configuration is loaded and every worker thread started from
// FormCreate.
#include "U_Ecoutes.h"
#include "platform/EventLoop.h"
#include "platform/Form.h"
#include "platform/FtpServer.h"
#include "platform/MessageBus.h"
#include "platform/Socket.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TH_RecupVideo;

class TPrincipale : public plat::Form {
public:
    TPrincipale();
    ~TPrincipale() override;

    // ---- Components ----
    plat::Timer TimerPlanning{1000, true};
    plat::Timer TimerInit{50, false};
    plat::Timer TimerInfoEnreg{1000, true};
    plat::Timer TimerInitRetarde{5000, true};
    plat::Timer TimerAlarmesTcp{5000, false};
    plat::Timer TimerCGNetio{2500, true};
    // Runs from creation, analysers or not: a station or a browser may start
    // an analyser at any time, which must then read a load already measured.
    plat::Timer TimerCPU{100, true};
    plat::Timer TimerFTP{2000, false};
    plat::Timer TimerHumain{1000, false};

    EcouteUdp UDPNetio, UDPConfig, UDPAcx, UDPMesures, UDPRecoFace;
    EcouteTcp TcpAlarmesExt, TcpSensivic;
    // Senders, set up at each use.
    plat::UdpSocket NMUDP1, UDPNetioEm;
    std::unique_ptr<plat::UdpSocket> UDPAlarmesEm;

    // The notification-area icon (headless: its visibility only).
    struct {
        bool Visible = false;
    } TrayIcon1;
    // The FTP drop box; its stop (at midnight) restarts it two seconds later.
    struct {
        std::function<void()> Stop;
        std::unique_ptr<plat::FtpServer> Serveur;
    } FtpServer1;

    // Place of the window (off screen).
    int Left = 0, Top = 0;

    // ---- Events ----
    void FormCreate();
    void FormCloseQuery(bool& CanClose);
    void FormClose();

    void TimerPlanningTimer();
    void TimerInitTimer();
    void TimerInfoEnregTimer();
    void TimerInitRetardeTimer();
    void TimerCPUTimer();
    void TimerCGNetioTimer();
    void TimerAlarmesTcpTimer();
    void TimerFTPTimer();
    void TimerHumainTimer();
    // The FTP drop box's events: a login (in the session's thread), the end
    // of a session and the stop of the server (on the main loop).
    static bool FtpServer1Authenticate(const std::string& Pair, const std::string& Utilisateur,
                                       const std::string& MotDePasse);
    void FtpServer1ClientDisconnect(const plat::FtpSessionEnd& Fin);
    void FtpServer1Stop();
    void ApplicationEvents1Exception(const char* Message);

    void UDPNetioDataAvailable(const char* Donnees, int Longueur, const std::string& Adresse, int Port);
    void UDPConfigDataAvailable(const char* Donnees, int Longueur, const std::string& Adresse, int Port);
    void UDPAcxDataAvailable(const char* Donnees, int Longueur, const std::string& Adresse, int Port);
    void UDPMesuresDataAvailable(const char* Donnees, int Longueur, const std::string& Adresse, int Port);
    void UDPRecoFaceDataAvailable(const char* Donnees, int Longueur, const std::string& Adresse, int Port);
    void TcpAlarmesExtClientRead(plat::TcpConnection& Client, const char* Donnees, int Longueur);
    void TcpSensivicClientRead(plat::TcpConnection& Client, const char* Donnees, int Longueur);

    // The Netio protocol's sends: the one-byte answer to an event (to the
    // module's PortNetio, not the port it wrote from) and an output order
    // (port 51).
    void AcquitteNetio(const std::string& Adresse);
    void CommandeNetio(const std::string& Adresse, uint8_t Sortie, uint8_t Etat);

    // The transmitter pulse while the system is sound.
    void CommandeTransmetteur();

    // Runs a handler with its code point; whatever it throws goes to the
    // exception journal.
    void Garde(int32_t ligne, const std::function<void()>& handler);

private:
    void OuvreEcouteUdp(EcouteUdp& ecoute, int port);
    void OuvreEcouteTcp(EcouteTcp& ecoute, int port);
};

extern TPrincipale* Principale;

// Reads the device records the I/O-module and sensor listeners place their
// events by (at the main window's creation).
void ChargeModulesEcoutes();

// The one address the listeners bind (every address when empty): tests set
// it so that fakes on other loopback addresses can hold the same ports.
extern std::string AdresseEcoutes;
// The FTP drop box's port (21; tests outside a namespace of their own move it).
extern int PortFtp;
// Creates the drop box's server (not started) on the main loop.
void CreeServeurFtp(TPrincipale& Principale);
// Starts it: true when it listens.
bool DemarreServeurFtp(TPrincipale& Principale);
// At a start, before the writers and the drop box: the part a crash left
// of an append is cut off its upload file, what the server was still writing
// goes, the minutes left to make are read, and the files a crash left taken
// but not appended, or still under a camera's name, are kept for their
// camera (their appends are the drop box's thread's).
void RepriseDepotFtp();
// The drop box's thread, which owns every upload from its session's end to
// its minute: the appends, the kept files' tries and the making of the
// minutes no writer owns. Started with the server (CreeServeurFtp).
void DemarreDepotFtp();
// The cameras as they are now, for the thread's next decisions (the main
// loop, every second).
void EtatCamerasDepotFtp();
// At a stop: the thread ends, what it does is given up to DelaiMs, then cut
// (what is left is on the disk for the next start).
void ArreteDepotFtp(int64_t DelaiMs);
// A camera's session's end as the server reports it, without a server and
// without the main window (tests): its files taken, then its end; or its
// files taken only, as a kill before its end leaves them.
void FinDeSessionFtp(const plat::FtpSessionEnd& Fin);
void PriseDeSessionFtp(const plat::FtpSessionEnd& Fin);
// A pass of the thread with the clock as it is now, after what was handed
// to it, and then until it rests (tests).
bool AttendDepotFtp(int64_t DelaiMs = 30000);
// Every kept file and every minute left tried now, whatever their pauses,
// with the cameras as they are now; waits for that try (tests).
bool RepriseEnvoisGardes(int64_t DelaiMs = 30000);

// Winsock has no counterpart here: the check always answers 0.
int VerifieWinsock();
void LibereWinsock();

// The application's message hook (window messages of the suite).
void TraiteMessageAppli(const plat::WindowMessage& Message, bool& Handled);

// 1 when "vuestore.sec" marks the station as secured, read at start.
extern uint8_t MarqueSecurisation;
// The text answered to "VERSION?".
extern char TexteEdition[8];

// Transmitter pulses sent so far (the I/O-module command itself comes with
// the I/O-module listener).
extern std::atomic<int32_t> ImpulsionsTransmetteur;
