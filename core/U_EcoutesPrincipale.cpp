// Events of the main window whose work comes with the listeners themselves
// (I/O modules, keypads, measurements, detections, external alarms, the FTP
// drop box and the human-detection results). Until then each event takes
// its data and drops them.
#include "U_Principale.h"

#include "U_Arret.h"
#include "U_Confiance.h"
#include "U_Verrous.h"
#include "platform/Clock.h"

#include <strings.h>

#include <cstring>
#include <string>

void TPrincipale::UDPNetioDataAvailable(const char*, int, const std::string&, int) {}
// The command port. Only the peers the trust rules allow are heard. The
// recording, snapshot, export and alarm commands are taken first (a text
// naming one of them is never a stop); "RELOAD" and "STOP" must be the
// whole datagram, in any letter case.
void TPrincipale::UDPConfigDataAvailable(const char* Donnees, int Longueur, const std::string& Adresse, int) {
    try {
        if (Longueur <= 0 || Longueur > 300) return;
        if (!PairAutorise(RolePair::Commande, Adresse)) return;
        std::string texte(Donnees, strnlen(Donnees, static_cast<size_t>(Longueur)));
        for (const char* mot : {"TRIGGER", "SNAPSHOT", "VIDEO", "ALARME"})
            if (texte.find(mot) != std::string::npos) return; // handled with the command parsers
        if (strcasecmp(texte.c_str(), "RELOAD") == 0) {
            {
                PriseVerrou general(VerrouilleGeneral, DeverrouilleGeneral);
                RedemarrageDemande = 1;
            }
            // The acquisition threads tell their viewers during this pause.
            plat::Sleep(1500);
            RedemarreEnregistreur();
        } else if (strcasecmp(texte.c_str(), "STOP") == 0) {
            ArretService();
        }
    } catch (...) {
    }
}
void TPrincipale::UDPAcxDataAvailable(const char*, int, const std::string&, int) {}
void TPrincipale::UDPMesuresDataAvailable(const char*, int, const std::string&, int) {}
void TPrincipale::UDPRecoFaceDataAvailable(const char*, int, const std::string&, int) {}
void TPrincipale::TcpAlarmesExtClientRead(plat::TcpConnection&, const char*, int) {}
void TPrincipale::TcpSensivicClientRead(plat::TcpConnection&, const char*, int) {}
void TPrincipale::TimerAlarmesTcpTimer() {}
void TPrincipale::TimerFTPTimer() {}
void TPrincipale::TimerHumainTimer() {}
