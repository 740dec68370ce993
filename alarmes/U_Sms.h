#pragma once
// Alarm text messages through a GSM modem on a serial line, with the
// text-mode AT commands: the modem is initialised once with the five
// commands of the settings, then each message is "AT+CMGS=<number>", the
// text after the ">" prompt, Ctrl-Z, and OK or ERROR. The engine hands the
// messages over one at a time through DemandeSms.
#include "U_MoteurAlarmes.h"
#include "platform/Serial.h"
#include "platform/Thread.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// What a modem reply holds, each word found anywhere in the text.
struct ReponseModem {
    bool Ok = false, Erreur = false, Invite = false;
};
// Reads a reply; with Debut only its first 20 characters count.
ReponseModem LitReponseModem(std::string_view Texte, bool Debut = false);

// A number the modem can take: one leading "+" at most, then 1 to 20
// digits. Anything else (a CR would end the command and start another) is
// refused.
bool NumeroSmsValide(std::string_view Numero);
// The text as sent: every byte outside 32..126 becomes a blank.
std::string TexteSmsImprimable(std::string_view Texte);

// The serial line of the modem, behind a seam so that tests can play it.
class LigneModem {
public:
    virtual ~LigneModem() = default;
    enum class Ouverture { Ok, Echec, Reglages };
    virtual Ouverture Ouvre() = 0;
    virtual bool Ouverte() const = 0;
    virtual int Lit(char* Donnees, size_t n) = 0; // 0 nothing, -1 error
    virtual bool Ecrit(const std::string& Octets) = 0;
    virtual bool Rupture() = 0; // a break on the line since the last call
    virtual void Ferme() = 0;
};

// "COMn" on this machine: "COMn=<device>" of DONNEES/alarmes.ini, else
// /dev/ttyS<n-1>.
std::string CheminPortCom(int n);

// The real line: the device of CheminPortCom at 9600 baud.
class LigneSerieModem : public LigneModem {
public:
    explicit LigneSerieModem(int NumeroPort) : numero_(NumeroPort) {}
    Ouverture Ouvre() override;
    bool Ouverte() const override { return port_.IsOpen(); }
    int Lit(char* Donnees, size_t n) override { return port_.Read(Donnees, n); }
    bool Ecrit(const std::string& Octets) override { return port_.Write(Octets); }
    bool Rupture() override { return port_.BreakSeen(); }
    void Ferme() override { port_.Close(); }
    bool AttendLecture(int ms) { return port_.WaitReadable(ms); }

private:
    int numero_;
    plat::SerialPort port_;
};

// The modem dialogue, one turn every 200 ms. Everything here belongs to the
// thread that turns it, but DemandeSms, taken under the engine's lock.
class AutomateSms {
public:
    // Commandes: the five initialisation commands (an empty one is "AT").
    AutomateSms(MoteurAlarmes& Moteur, std::unique_ptr<LigneModem> Ligne, const std::string (&Commandes)[5]);

    // The start: busy for the engine until the first turn frees it. With no
    // line (no port configured) text messages are refused at once, as with
    // a failed modem, so that no alarm waits for them for ever.
    void Demarre();
    void Tour();
    // True when the next turn has nothing to do before a new hand-off.
    bool Repos();
    // What the thread does in the 1 s pause before a message's command.
    std::function<void(int)> Pause;

    uint8_t PortOuvert = 0;
    int EtapeInit = 0, EtapeEnvoi = 0;

private:
    void Passe();
    void Ouvre();
    void Ecrit(const std::string& Octets);
    void TraiteReponse();
    void Erreur();
    void Journal(const char* Format);

    MoteurAlarmes& moteur_;
    std::unique_ptr<LigneModem> ligne_;
    std::string commandes_[5];
    int64_t heureDepart_ = 0, heureInit_ = 0, heureEnvoi_ = 0;
    bool messageEnAttente_ = false, erreurOuvertureJournalisee_ = false;
    std::string numero_, texte_, reponse_;
};

// The thread of the text messages: a turn every 200 ms while the modem
// works, asleep while it is ready and nothing waits (Wake on a hand-off).
class TH_sms : public plat::Thread {
public:
    TH_sms(MoteurAlarmes& Moteur, int PortComSms, const std::string (&Commandes)[5]);
    ~TH_sms() override;

protected:
    void Execute() override;

private:
    LigneSerieModem* ligne_ = nullptr;
    std::unique_ptr<AutomateSms> automate_;
};
