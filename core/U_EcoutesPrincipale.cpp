// Events of the main window's listeners: the command port, the cameras'
// TCP alarms and their end, the I/O modules' and sound sensors' events, the
// keypads, measurements and detection results. The FTP drop box has its
// own unit (U_DepotFtp.cpp).
#include "U_Principale.h"

#include "U_Arret.h"
#include "U_CommunIO.h"
#include "U_Confiance.h"
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_EvenementsIO.h"
#include "U_Journal.h"
#include "U_PointDeVente.h"
#include "U_Supervision.h"
#include "U_Fiches.h"
#include "U_FichiersAnalyse.h"
#include "U_Plannings.h"
#include "U_TH_RecupVideo.h"
#include "U_TramesCommandes.h"
#include "U_TramesEcoutes.h"
#include "U_Verrous.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

std::string AdresseEcoutes;

namespace {

int32_t NbFlux() { return std::min<int32_t>(NbCameras.load(), NbMaxFlux); }

bool GrilleActive(const TH_RecupVideo& f, int grille) {
    return f.IndiceCamera >= 0 && f.IndiceCamera < NbMaxFlux && PlageActive(PlanningsFlux[f.IndiceCamera][grille]);
}

// What the listeners need of the device records, read once at the start
// (a configuration change takes effect through a restart): an event then
// costs no file read, and nothing is read under the general lock.
struct ModuleConnu {
    std::string Adresse;
    int32_t Type = 0, Id = 0, NbEntrees = 0;
};
std::vector<ModuleConnu> Modules;

// An input event as the device records place it: the device, the point
// queued and its place in the input table.
struct EvenementModule {
    bool Trouve = false;
    int32_t IdPeripherique = 0;
    int32_t PointFile = 0;
    int32_t Etat = 0;
    int32_t Index = 0;
};

EvenementModule TrouveModule(const TrameNetio& t, const std::string& adresse) {
    EvenementModule e;
    for (const ModuleConnu& m : Modules) {
        if (m.Adresse != adresse) {
            e.Index += m.NbEntrees;
            continue;
        }
        // A module of the other kind does not count its inputs here.
        if (m.Type == TypeNetioUneEntree) {
            if (t.EtatActivation == EtatAbsent) continue;
            e.Etat = t.EtatActivation;
            e.PointFile = 1;
        } else {
            if (t.EtatContact == EtatAbsent) continue;
            // A point the module does not have belongs to no input of
            // ours: it must not write another device's state.
            if (t.Point < 1 || t.Point > m.NbEntrees) return {};
            e.Etat = t.EtatContact;
            e.PointFile = t.Point;
            e.Index += t.Point - 1;
        }
        e.Trouve = true;
        e.IdPeripherique = m.Id;
        return e;
    }
    return {};
}

// A sound sensor's channel: the record of type 14 at its address, the
// channel's own input. Every channel is an event of the sensor (queued and
// broadcast), whatever inputs its record counts: a sensor recorded with no
// inputs still reports. Only a channel among its inputs has a place in the
// state table (-1: none), so it never writes another device's state.
EvenementModule TrouveCapteur(const TexteSensivic& t) {
    EvenementModule e;
    for (const ModuleConnu& m : Modules) {
        if (m.Type != TypeCapteurSensivic || m.Adresse != t.Adresse) {
            e.Index += m.NbEntrees;
            continue;
        }
        e.Trouve = true;
        e.IdPeripherique = m.Id;
        e.PointFile = t.Entree;
        e.Etat = t.Etat;
        e.Index = t.Entree >= 1 && t.Entree <= m.NbEntrees ? e.Index + t.Entree - 1 : -1;
        return e;
    }
    return {};
}

// A trigger of an MJPEG stream: the next whole picture becomes the camera's
// alarm picture. The old pictures go before the request is made. A camera
// lock that cannot be had leaves the request to the frame store's next
// block: the path is never changed without the lock, and the alarm keeps
// its picture.
void DemandePhotoAlarme(TH_RecupVideo& f) {
    std::string chemin = CheminImageAlarme(f.NomCamera);
    plat::DeleteNoFollow(chemin);
    chemin.replace(chemin.size() - 3, 3, "jpg");
    plat::DeleteNoFollow(chemin);
    f.DemandeImageJpeg(chemin.c_str());
}

// The triggers of an input event on every stream: the clip export, and in
// the input-alarm hours the alarm picture of an MJPEG stream and the alarm
// itself (the dispatcher hears of each, through the main window's kept
// socket: a socket made and closed for each alarm cost more than the rest
// of the event). Etat -1 matches no trigger state.
void DeclencheFlux(int32_t Point, int32_t Etat, const std::string& Adresse, plat::UdpSocket* Alarmes) {
    const int32_t nb = NbFlux();
    for (int32_t i = 0; i < nb; ++i) {
        TH_RecupVideo* f = TableCameras[i];
        if (!f || static_cast<int8_t>(f->EntreeDeclencheur) != Point) continue;
        const bool memeEtat = Etat >= 0 && f->EtatDeclencheur == Etat;
        DemandeClipDeclenche(*f, Point, Etat);
        if (std::strncmp(f->IpDeclencheur, Adresse.c_str(), sizeof f->IpDeclencheur) != 0) continue;
        if (!GrilleActive(*f, GrilleEntreesAlarme)) continue;
        if (f->Codec == 1) DemandePhotoAlarme(*f);
        if (memeEtat) {
            f->AlarmeExterieure = 1;
            f->AlarmeEntree = 1;
            char texte[32];
            plat::FormatInto(texte, "ALARME;MVT;%d;OUI;", f->NumeroCamera);
            char adresse[sizeof AdresseAlarmes];
            plat::CopyText(adresse, AdresseAlarmes);
            if (Alarmes) Alarmes->SendTo(adresse, PortAlarmes, texte, std::strlen(texte));
        } else {
            f->AlarmeExterieure = 0;
        }
    }
}

} // namespace

void ChargeModulesEcoutes() {
    Modules.clear();
    auto fiche = std::make_unique<FichePeripherique>();
    LecteurFiches lecteur(CheminDonnees(FichePeripherique::NomFichier), FichePeripherique::Taille);
    while (lecteur.Suivante(fiche->octets))
        Modules.push_back({std::string(fiche->AdressePeripherique()), fiche->TypePeripherique(),
                           fiche->IdPeripherique(), fiche->NbEntrees()});
}

// An I/O module's event. Every datagram of a trusted module is answered
// with one "3", except an answer itself: two recorders (or one and itself)
// would answer each other for ever. The answer depends on nothing the
// event does, so it leaves first: the module waits for it before its next
// frame, and the queue, the viewers' message and the cameras' triggers
// (file deletions, datagrams) would otherwise all stand in its way.
void TPrincipale::UDPNetioDataAvailable(const char* Donnees, int Longueur, const std::string& Adresse, int) {
    if (!PairAutorise(RolePair::ModuleIO, Adresse)) return;
    if (Longueur == 1 && Donnees[0] == AcquitNetio) return;
    AcquitteNetio(Adresse);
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
            DeclencheFlux(t.Point, etat, Adresse, UDPAlarmesEm.get());
        }
    } catch (...) {
    }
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
// whole datagram, in any letter case (zero bytes after them aside).
void TPrincipale::UDPConfigDataAvailable(const char* Donnees, int Longueur, const std::string& Adresse, int) {
    try {
        if (Longueur <= 0 || Longueur > TailleMaxCommande) return;
        if (!PairAutorise(RolePair::Commande, Adresse)) return;
        // The other commands are handled with the command parsers.
        const GenreCommande genre = GenreDeDatagramme(Donnees, Longueur);
        if (genre == GenreCommande::Recharge) {
            {
                PriseVerrou general(VerrouilleGeneral, DeverrouilleGeneral);
                RedemarrageDemande = 1;
            }
            // The acquisition threads tell their viewers during this pause.
            plat::Sleep(1500);
            RedemarreEnregistreur();
        } else if (genre == GenreCommande::Arret) {
            ArretService();
        }
    } catch (...) {
    }
}
namespace {

// The last face result taken (its first 200 characters) and when.
char DerniereTrameVisage[201] = "";
int64_t HeureTrameVisage = 0;
// The stream of the last pedestrian result, whose movement TimerHumain ends.
int32_t CameraPieton = 0;

// The n-th camera in load order (n from 1): viewing and extra streams do
// not count.
TH_RecupVideo* FluxParOrdinal(int32_t n) {
    const int32_t nb = NbFlux();
    for (int32_t i = 0; i < nb && n > 0; ++i) {
        TH_RecupVideo* f = TableCameras[i];
        if (!f || f->RoleFlux == 2 || f->RoleFlux == 3) continue;
        if (--n == 0) return f;
    }
    return nullptr;
}

// The distinct viewer addresses of one stream.
std::vector<std::string> VisualiseursFlux(const TH_RecupVideo& flux) {
    return AdressesVisualiseurs([&flux](int, TH_RecupVideo& f) { return &f == &flux; });
}

// The viewer slots in use of a stream, one address each, in slot order.
std::vector<std::string> SlotsFlux(TH_RecupVideo& f) {
    std::vector<std::string> slots;
    PriseVerrouCamera verrou(f.IndiceCamera);
    if (!verrou.Tenu()) return slots;
    for (int s = 0; s < NbSlotsClients; ++s) {
        if (f.SlotClientLibre[s]) continue;
        const int32_t entree = f.IndexSlotClient[s];
        if (entree < 0 || entree >= NbSlotsClients) continue;
        slots.emplace_back(f.AdresseSlotClient[entree], strnlen(f.AdresseSlotClient[entree], sizeof f.AdresseSlotClient[0]));
    }
    return slots;
}

bool AMinuteCourante(TH_RecupVideo& f) {
    PriseVerrouCamera verrou(f.IndiceCamera);
    return strnlen(f.CheminVideo, sizeof f.CheminVideo) >= 5;
}

// The face picture: in the hour folder of the minute, named after the
// minute and a second.
std::string CheminPhotoVisage(const TH_RecupVideo& f, const plat::LocalTime& t, int seconde) {
    return plat::Format("%.300s/%02d-%02d-%04d/%02d/%02d-%02d-%04d-%02d-%02d-%02d.jpg", f.DossierCamera, t.day, t.month,
                        t.year, t.hour, t.day, t.month, t.year, t.hour, t.minute, seconde);
}

} // namespace

// A keypad's code: a line beside the minute of each stream the access point
// films, and the notice to the viewers of every stream.
void TPrincipale::UDPAcxDataAvailable(const char* Donnees, int Longueur, const std::string& Adresse, int) {
    if (!PairAutorise(RolePair::Capteur, Adresse)) return;
    const CodeAcces c = LitCodeAcces(Donnees, Longueur);
    if (!c.Valide) return;
    const std::string notice = plat::Format("CLAVIER;%.20s;%.40s;%.40s;", c.Nom.c_str(), c.F2.c_str(), c.F1.c_str());
    const int32_t nb = NbFlux();
    for (int32_t i = 0; i < nb; ++i) {
        TH_RecupVideo* f = TableCameras[i];
        if (!f) continue;
        for (const auto& acces : f->AccesCamera) {
            if (strnlen(acces, sizeof acces) != c.Nom.size() || c.Nom.compare(0, c.Nom.size(), acces, c.Nom.size()) != 0)
                continue;
            const std::string ligne = plat::Format("%06d;%.20s;%.40s;%.40s;\r\n", MsDepuisDebutMinute(*f), c.Nom.c_str(),
                                                   c.F2.c_str(), c.F1.c_str());
            if (AjouteAnnexe(*f, "axc", ligne, false)) break;
        }
        Relaie(NMUDP1, VisualiseursFlux(*f), notice);
    }
}

// A measurement: a line beside the minute of the camera it names, passed
// on to that camera's viewers.
void TPrincipale::UDPMesuresDataAvailable(const char* Donnees, int Longueur, const std::string& Adresse, int) {
    if (!PairAutorise(RolePair::Capteur, Adresse)) return;
    const Detection m = LitMesure(Donnees, Longueur);
    if (m.genre != Detection::Genre::Mesure) return;
    TH_RecupVideo* f = FluxParOrdinal(m.Camera);
    if (!f || !AMinuteCourante(*f)) return;
    AjouteAnnexe(*f, "msr", plat::Format("%06d;%d;%.1400s;\r\n", MsDepuisDebutMinute(*f), m.Valeur, m.Texte.c_str()),
                 false);
    Relaie(NMUDP1, VisualiseursFlux(*f), plat::Format("QN7_MESURES;%d;%d;%.1400s;", f->NumeroCamera, m.Valeur, m.Texte.c_str()));
    // At most about ten a second: a flood must not take the main thread.
    plat::Sleep(100);
}

// The detection results: a person seen by the human detector, or a face.
void TPrincipale::UDPRecoFaceDataAvailable(const char* Donnees, int Longueur, const std::string& Adresse, int) {
    if (!PairAutorise(RolePair::Capteur, Adresse)) return;
    const Detection d = LitDetection(Donnees, Longueur);
    if (d.genre == Detection::Genre::Pieton) {
        if (NbInstancesHumveil <= 0) return;
        TH_RecupVideo* f = nullptr;
        const int32_t nb = NbFlux();
        for (int32_t i = 0; i < nb && !f; ++i)
            if (TableCameras[i] && TableCameras[i]->RoleFlux != 2 && TableCameras[i]->RoleFlux != 3 &&
                TableCameras[i]->NumeroCamera == d.Camera)
                f = TableCameras[i];
        if (!f) return;
        const std::string notice = plat::Format("MVT;%d;H=%03d;W=%03d;N=%03d;X=%03d;Y=%03d;", d.Camera, 10, 10, 1, 5, 5);
        for (const auto& a : SlotsFlux(*f))
            if (!NMUDP1.SendTo(a, PortNotification, notice.data(), notice.size())) break;
        f->MouvementEnCours = 1;
        CameraPieton = f->IndiceCamera;
        TimerHumain.SetEnabled(true);
        // One spacing per camera with the motion analysis's lines.
        const int64_t maintenant = plat::GetClock().EpochSeconds();
        if (HistoriserAlarmes && maintenant - f->HeureJournalMouvement.load() > 5) {
            f->HeureJournalMouvement = static_cast<int32_t>(maintenant);
            EcritHistorique("Détection Pieton"_cp, 'E', "", 1, f->NomCamera, "");
        }
        return;
    }
    if (d.genre != Detection::Genre::Visage) return;
    // A result repeated within 5 s is the same face.
    const int64_t maintenant = plat::GetClock().EpochSeconds();
    const std::string_view debut(Donnees, std::min<size_t>(static_cast<size_t>(Longueur), 200));
    if (debut == DerniereTrameVisage && maintenant - HeureTrameVisage < 5) return;
    HeureTrameVisage = maintenant;
    const size_t lg = std::min(debut.size(), sizeof DerniereTrameVisage - 1);
    std::memcpy(DerniereTrameVisage, debut.data(), lg);
    DerniereTrameVisage[lg] = 0;

    TH_RecupVideo* f = FluxParOrdinal(d.Camera);
    if (!f || !AMinuteCourante(*f)) return;
    const plat::LocalTime t = plat::GetClock().Now();
    const int32_t ms = MsDepuisDebutMinute(*f);
    const bool ecrite = AjouteAnnexe(*f, "rcf", plat::Format("%06d;%d;%.100s;\r\n", ms, d.Valeur, d.Texte.c_str()), false);
    const std::string photo = CheminPhotoVisage(*f, t, ecrite ? ms / 1000 : t.second);
    if (f->Codec == 1) {
        plat::DeleteNoFollow(photo);
        f->DemandeImageJpeg(photo.c_str());
    }
    Relaie(NMUDP1, VisualiseursFlux(*f),
           plat::Format("QN7_RECOFACE;%d;%d;%.100s;%.400s", f->NumeroCamera, d.Valeur, d.Texte.c_str(), photo.c_str()));
    plat::Sleep(100);
}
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
// A sound sensor's text, an input event of the device it names. That
// device must be the connection's peer: anyone else could raise alarms.
void TPrincipale::TcpSensivicClientRead(plat::TcpConnection& Client, const char* Donnees, int Longueur) {
    const TexteSensivic t = LitSensivic(Donnees, Longueur);
    if (!t.Valide || t.Adresse != Client.PeerAddress()) return;
    const EvenementModule e = TrouveCapteur(t);
    if (e.Trouve && AjouteEvenementIO(e.IdPeripherique, e.PointFile, e.Etat, e.Index, e.Etat))
        DiffuseDispatchAl(e.IdPeripherique, e.PointFile, e.Etat);
    DeclencheFlux(t.Entree, t.Etat, t.Adresse, UDPAlarmesEm.get());
}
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
void TPrincipale::TimerHumainTimer() {
    TimerHumain.SetEnabled(false);
    if (CameraPieton >= 0 && CameraPieton < NbFlux() && TableCameras[CameraPieton])
        TableCameras[CameraPieton]->MouvementEnCours = 0;
}
