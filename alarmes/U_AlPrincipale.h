#pragma once
// The dispatcher's main window. Nobody sees it; it owns the engine's timers
// and the UDP listeners, all served by the main thread's loop, and it takes
// the suite's window messages that end the program.
#include "U_MoteurAlarmes.h"
#include "U_Mail.h"
#include "U_Sms.h"
#include "U_VoieSip.h"
#include "common/U_EcouteUdp.h"
#include "platform/EventLoop.h"
#include "platform/Form.h"
#include "platform/MessageBus.h"
#include "platform/Socket.h"

#include <functional>
#include <memory>
#include <string>

inline constexpr const char* TitreAlarmes = "Gestion des alarmes";

class TAlPrincipale : public plat::Form {
public:
    // AdresseEcoute: the address every listener binds ("" = every address).
    explicit TAlPrincipale(const std::string& AdresseEcoute = "");
    ~TAlPrincipale() override;

    plat::Timer TimerExploit{500, true};
    plat::Timer TimerIoAxis{250, true};
    plat::Timer TimerInactivite{5000, true};
    plat::Timer Timerimpuls{1000, true};
    plat::Timer TimerInit{50, false};
    // Paces the engine's repeated datagrams; on only while some wait.
    plat::Timer TimerEnvois{10, false};

    EcouteUdp UDPAlarmes, UDP5060, UDP41000, UDPNetio;
    plat::UdpSocket UDPNetioAcq, UDPRetourEnreg;

    MoteurAlarmes Moteur;
    // Declared after the engine: it ends before the engine goes.
    std::unique_ptr<TH_sms> Sms;
    std::unique_ptr<ServiceMail> Mail;
    // Drives the mail side; on only while a mail waits or leaves.
    plat::Timer TimerMail{250, false};
    // Voice calls: the call's state, then its two threads, which end first.
    std::unique_ptr<VoieSip> Voie;
    std::unique_ptr<TH_VoieSIP> ThVoieSip;
    std::unique_ptr<TH_20ms> Th20ms;

    void FormCreate();
    void FormCloseQuery(bool& CanClose);
    void TimerExploitTimer();
    void TimerInitTimer();
    void UDPAlarmesDataAvailable(const char* Donnees, int Longueur, const std::string& Adresse, int Port);
    void UDPNetioDataAvailable(const char* Donnees, int Longueur, const std::string& Adresse, int Port);

    // FIN_DE_VISU or FIN_DE_ENREG: closing is allowed and the window closes.
    void FermeSurMessage();
    // "STOP" and ARRET_URGENT: the program ends.
    void Arrete();
    // The alarm port could not be had: nobody can reach the program.
    bool Sourd() const { return sourd_; }

private:
    // Runs a handler; whatever it throws is journalled and the event dropped.
    void Garde(const char* Lieu, const std::function<void()>& handler);
    // A port that cannot be listened on, in the journal and on standard
    // error; Fin: the program ends for it.
    void SignaleEcoute(int Port, int Erreur, bool Fin);

    std::string adresseEcoute_;
    bool fermetureAutorisee_ = false;
    bool sourd_ = false;
};

// The application's hook for the suite's window messages.
void TraiteMessageAlarmes(const plat::WindowMessage& Message, bool& Handled);

// The listeners' bind address: "AdresseEcoute=" of DONNEES/alarmes.ini, ""
// (every address) when the file or the line is missing.
std::string LitAdresseEcoute();

// The program: registers the window messages, opens the journal lock,
// creates the folders and the window and runs the loop. The exit code: 0,
// or 1 when the alarm port could not be had.
int AlarmesMain(int argc, char** argv);
