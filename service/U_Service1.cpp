/*
 * Launches the recorder detached and later ends it, together with the alarm dispatcher, by a
 * datagram to each on the local host. The ports are read again at every stop, so the settings of
 * that moment count. Start and stop share nothing but the program folder, so they can run in two
 * separate processes.
 */
#include "U_Service1.h"

#include "U_Fiches.h"
#include "platform/Process.h"
#include "platform/Socket.h"

#include <cstdio>
#include <utility>

namespace {

constexpr const char* AdresseLocale = "127.0.0.1";
constexpr const char* TexteArret = "STOP";

// Both ends are valid ports: 65535 is kept, while 0 and 65536 give defaut.
int PortValide(int32_t lu, int defaut) { return lu >= 1 && lu <= 65535 ? lu : defaut; }

} // namespace

PortsArret LitPortsArret(const std::string& dossierProgramme) {
    PortsArret p;
    ReglagesEnregistreur r;
    const std::string chemin = dossierProgramme + "/DONNEES/" + ReglagesEnregistreur::NomFichier;
    // Bytes past the end of a short file read as 0, which is no port.
    if (LitDebutFichier(chemin, r.octets, ReglagesEnregistreur::Taille) == 0) return p;
    p.PortCommande = PortValide(r.PortCommande(), PortCommandeDefaut);
    p.PortAlarmes = PortValide(r.PortAlarmes(), PortAlarmesDefaut);
    return p;
}

// Later paths add their own "/", so trailing ones go: "/opt/x//" becomes "/opt/x", but "/" alone
// stays.
TService1::TService1(std::string dossierProgramme, EnvoiUdp envoi)
    : dossier_(std::move(dossierProgramme)), envoi_(std::move(envoi)) {
    while (dossier_.size() > 1 && dossier_.back() == '/') dossier_.pop_back();
    // An empty std::function throws when called, so it is replaced here once.
    if (!envoi_) envoi_ = plat::SendUdpText;
}

bool TService1::ServiceStart() {
    const std::string programme = dossier_ + "/Kamstor";
    if (plat::Process::StartDetached(programme, {"SERVICE"}, dossier_)) return true;
    std::fprintf(stderr, "ServiceQN7: the recorder %s could not be started\n", programme.c_str());
    return false;
}

bool TService1::ServiceStop() {
    const PortsArret ports = LitPortsArret(dossier_);
    bool toutParti = true;
    // The recorder first: it ends the programs it started before the
    // dispatcher is told.
    for (int port : {ports.PortCommande, ports.PortAlarmes}) {
        if (envoi_(AdresseLocale, port, TexteArret)) continue;
        std::fprintf(stderr, "ServiceQN7: STOP could not be sent to %s:%d\n", AdresseLocale, port);
        toutParti = false;
    }
    return toutParti;
}
