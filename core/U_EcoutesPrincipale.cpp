// Events of the main window's listeners: the command port, the cameras'
// TCP alarms and their end, the I/O modules' events. The keypad,
// measurement, detection and sensor listeners and the FTP drop box still
// take their data and drop them.
#include "U_Principale.h"

#include "U_Arret.h"
#include "U_CommunIO.h"
#include "U_Confiance.h"
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_EvenementsIO.h"
#include "U_Fiches.h"
#include "U_FichiersAnalyse.h"
#include "U_Plannings.h"
#include "U_TH_RecupVideo.h"
#include "U_TramesEcoutes.h"
#include "U_Verrous.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

std::string AdresseEcoutes;

namespace {

int32_t NbFlux() { return std::min<int32_t>(NbCameras.load(), NbMaxFlux); }

bool GrilleActive(const TH_RecupVideo& f, int grille) {
    return f.IndiceCamera >= 0 && f.IndiceCamera < NbMaxFlux && PlageActive(PlanningsFlux[f.IndiceCamera][grille]);
}

// What the device file says of an event: the device, the point queued and
// its place in the input table. Read before the general lock is taken: the
// threads that look at the stop flag under that lock must not wait on a
// file read.
struct EvenementModule {
    bool Trouve = false;
    int32_t IdPeripherique = 0;
    int32_t PointFile = 0;
    int32_t Etat = 0;
    int32_t Index = 0;
};

EvenementModule TrouveModule(const TrameNetio& t, const std::string& adresse) {
    EvenementModule e;
    auto fiche = std::make_unique<FichePeripherique>();
    LecteurFiches lecteur(CheminDonnees(FichePeripherique::NomFichier), FichePeripherique::Taille);
    while (lecteur.Suivante(fiche->octets)) {
        if (fiche->AdressePeripherique() != adresse) {
            e.Index += fiche->NbEntrees();
            continue;
        }
        // A module of the other kind does not count its inputs here.
        if (fiche->TypePeripherique() == TypeNetioUneEntree) {
            if (t.EtatActivation == EtatAbsent) continue;
            e.Etat = t.EtatActivation;
            e.PointFile = 1;
        } else {
            if (t.EtatContact == EtatAbsent) continue;
            // A point the module does not have belongs to no input of
            // ours: it must not write another device's state.
            if (t.Point < 1 || t.Point > fiche->NbEntrees()) return {};
            e.Etat = t.EtatContact;
            e.PointFile = t.Point;
            e.Index += t.Point - 1;
        }
        e.Trouve = true;
        e.IdPeripherique = fiche->IdPeripherique();
        return e;
    }
    return {};
}

// A trigger of an MJPEG stream: the next whole picture becomes the camera's
// alarm picture. The old pictures go before the lock is taken.
void DemandePhotoAlarme(TH_RecupVideo& f) {
    std::string chemin = CheminImageAlarme(f.NomCamera);
    plat::DeleteNoFollow(chemin);
    chemin.replace(chemin.size() - 3, 3, "jpg");
    plat::DeleteNoFollow(chemin);
    PriseVerrouCamera verrou(f.IndiceCamera);
    f.DemandePhotoJpeg = 1;
    f.PhotoEnCours = 0;
    if (verrou.Tenu()) plat::CopyText(f.CheminPhoto, chemin.c_str());
}

} // namespace

// An I/O module's event. Every datagram of a trusted module is answered
// with one "3", except an answer itself: two recorders (or one and itself)
// would answer each other for ever.
void TPrincipale::UDPNetioDataAvailable(const char* Donnees, int Longueur, const std::string& Adresse, int) {
    if (!PairAutorise(RolePair::ModuleIO, Adresse)) return;
    if (Longueur == 1 && Donnees[0] == AcquitNetio) return;
    try {
        const TrameNetio t = LitTrameNetio(Donnees, Longueur);
        if (t.Valide) {
            const EvenementModule e = TrouveModule(t, Adresse);
            // A full queue takes nothing: no message, no state change.
            const bool pris = e.Trouve && AjouteEvenementIO(e.IdPeripherique, e.PointFile, e.Etat, e.Index,
                                                            static_cast<uint8_t>(e.Etat != 0));
            if (pris) DiffuseDispatchAl(e.IdPeripherique, t.Point, e.Etat);
            // The state the triggers compare with; none (-1) for an activation
            // letter no record took.
            const int32_t etat = pris ? e.Etat : (t.EtatContact == EtatAbsent ? -1 : t.EtatContact);
            const int32_t nb = NbFlux();
            for (int32_t i = 0; i < nb; ++i) {
                TH_RecupVideo* f = TableCameras[i];
                if (!f || static_cast<int8_t>(f->EntreeDeclencheur) != t.Point ||
                    std::strncmp(f->IpDeclencheur, Adresse.c_str(), sizeof f->IpDeclencheur) != 0)
                    continue;
                const bool memeEtat = etat >= 0 && f->EtatDeclencheur == etat;
                if (f->RoleFlux == 3 && f->ExportAuto && memeEtat) f->DemandeExport = 1;
                if (!GrilleActive(*f, GrilleEntreesAlarme)) continue;
                if (f->Codec == 1) DemandePhotoAlarme(*f);
                if (memeEtat) {
                    f->AlarmeExterieure = 1;
                    f->AlarmeEntree = 1;
                    EnvoieAlarmeIO(plat::Format("ALARME;MVT;%d;OUI;", f->NumeroCamera));
                } else {
                    f->AlarmeExterieure = 0;
                }
            }
        }
    } catch (...) {
    }
    AcquitteNetio(Adresse);
}

void TPrincipale::AcquitteNetio(const std::string& Adresse) {
    try {
        UDPNetioEm.SendTo(Adresse, PortNetio, &AcquitNetio, 1);
    } catch (...) {
    }
}

void TPrincipale::CommandeNetio(const std::string& Adresse, uint8_t Sortie, uint8_t Etat) {
    try {
        const std::string trame = TrameCommandeNetio(Sortie, Etat);
        UDPNetioEm.SendTo(Adresse, PortCommandeNetio, trame.data(), trame.size());
    } catch (...) {
    }
}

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
// A camera's alarm text. The camera is known by the connection's address
// alone: every stream of that address (its main and viewing streams, the
// channels of an encoder) whose TCP-alarm hours are on takes it.
void TPrincipale::TcpAlarmesExtClientRead(plat::TcpConnection& Client, const char* Donnees, int Longueur) {
    try {
        const AlarmeTcp a = LitAlarmeTcp(Donnees, Longueur);
        if (a.genre == AlarmeTcp::Genre::Aucune) return;
        const std::string pair = Client.PeerAddress();
        const int32_t nb = NbFlux();
        for (int32_t i = 0; i < nb; ++i) {
            TH_RecupVideo* f = TableCameras[i];
            if (!f || std::strncmp(pair.c_str(), f->AdresseIP, sizeof f->AdresseIP) != 0) continue;
            if (!GrilleActive(*f, GrilleEntreesAlarme) && !GrilleActive(*f, GrilleAlarmesTcp)) continue;
            if (a.genre == AlarmeTcp::Genre::Entree && a.Canal >= 0 && a.Canal != f->Canal) continue;
            // A timer already running keeps its end: alarms that follow
            // end with the first.
            TimerAlarmesTcp.SetEnabled(true);
            if (a.genre == AlarmeTcp::Genre::Temperature) {
                f->AlarmeTemperature = a.Etat;
            } else {
                f->AlarmeEntree = 1;
                f->AlarmeTcpFtp = 1;
                f->FinAlarmeTcp = 0;
                f->DebutAlarmeTcp = 1;
                f->AlarmeTcpEnCours = 1;
            }
            PriseVerrouCamera verrou(f->IndiceCamera);
            ++f->NbAlarmes;
        }
    } catch (...) {
    }
}
void TPrincipale::TcpSensivicClientRead(plat::TcpConnection&, const char*, int) {}
// Ends every running camera alarm at once, whichever camera or upload
// started the timer.
void TPrincipale::TimerAlarmesTcpTimer() {
    TimerAlarmesTcp.SetEnabled(false);
    const int32_t nb = NbFlux();
    for (int32_t i = 0; i < nb; ++i) {
        TH_RecupVideo* f = TableCameras[i];
        if (!f || f->AlarmeTcpEnCours.load() != 1) continue;
        f->FinAlarmeTcp = 1;
        f->AlarmeTcpEnCours = 0;
    }
}
void TPrincipale::TimerFTPTimer() {}
void TPrincipale::TimerHumainTimer() {}
