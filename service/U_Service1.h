#pragma once
// The recorder as a service: the start launches the recorder in service mode
// from the program folder; the stop asks the recorder and the alarm
// dispatcher to end with "STOP" on their ports of this host. The service
// supervises nothing in between: no handle is kept, nothing is restarted.
#include <functional>
#include <string>

inline constexpr int PortCommandeDefaut = 8000; // the recorder's command port
inline constexpr int PortAlarmesDefaut = 6003;  // the dispatcher's alarm port

struct PortsArret {
    int PortCommande = PortCommandeDefaut;
    int PortAlarmes = PortAlarmesDefaut;
};

// The two ports of the recorder's settings record (DONNEES/enregistreurs_v1.dat
// of the program folder). A missing file, a file too short to hold a port,
// or a port outside 1..65535 leaves that port at its default.
PortsArret LitPortsArret(const std::string& dossierProgramme);

// Sends one datagram holding texte to adresse:port; true when it left.
using EnvoiUdp = std::function<bool(const std::string& adresse, int port, const std::string& texte)>;

class TService1 {
public:
    // dossierProgramme: the folder of the programs (with or without its "/").
    // envoi: the datagram sender (the system's by default).
    explicit TService1(std::string dossierProgramme, EnvoiUdp envoi = {});

    // Starts "Kamstor SERVICE" in the program folder and lets it go. False,
    // with the reason on standard error, when the recorder could not start
    // (missing, not executable).
    bool ServiceStart();
    // "STOP" to 127.0.0.1 at the recorder's command port, then at the
    // dispatcher's alarm port. Each send is tried whatever became of the
    // other; false, with the reason on standard error, when one did not leave.
    bool ServiceStop();

    const std::string& DossierProgramme() const { return dossier_; }

private:
    std::string dossier_;
    EnvoiUdp envoi_;
};
