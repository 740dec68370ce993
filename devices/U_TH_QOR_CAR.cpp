/*
 * Carries plate requests to the one shared engine, one exchange at a time: the oldest entry of
 * FileRequetesPlaques is written to the socket, its answer awaited, then queued in
 * FileReponsesPlaques under the camera of the request. Both queues are touched under
 * VerrouilleGeneral, which is not held during socket traffic. A failed connection, write or read
 * ends the session and, unless a stop caused it, asks for an engine restart; Execute then opens
 * the next session.
 */
#include "U_TH_QOR_CAR.h"

#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_Journal.h"
#include "U_Logs.h"
#include "U_TH_Plaques.h"
#include "U_Verrous.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "platform/Text.h"

namespace {

void Log(const char* texte) { EcritLogNom(texte, "Plaque_CAR"); }
void Journal(const char* detail) { EcritHistorique("Lecture de plaques", 'E', "", 0, "", detail); }

} // namespace

void RelanceMoteurPartage() {
    if (FilsTermines.load() || !MoteurPlaquesPresent("qn7_car")) return;
    // An index outside the table falls back to 0: with IndiceMoteurPartage at -1 the journal says
    // "Erreur Process 1" and slot 0 is replaced.
    const int32_t i = (IndiceMoteurPartage >= 0 && IndiceMoteurPartage < NbMaxLecteursPlaques) ? IndiceMoteurPartage : 0;
    char detail[40];
    plat::FormatInto(detail, "Erreur Process %d", i + 1);
    Journal(detail);
    // The old engine is ended and waited for before its slot is freed, as its successor is started
    // on the same port number.
    if (ProcessusFils[i]) {
        ProcessusFils[i]->Terminate();
        ProcessusFils[i]->WaitFor(1000);
        ProcessusFils[i].reset();
    }
    plat::Sleep(100);
    ProcessusFils[i] = plat::Process::Start(plat::Format("%.200s/qn7_car", DossierProgramme),
                                            {plat::Format("%d", BasePortPlaques)});
}

TH_QOR_CAR::TH_QOR_CAR(bool CreeSuspendu, int32_t PortMoteur, const char* AdresseMoteur)
    : plat::Thread(CreeSuspendu), Port(PortMoteur) {
    plat::FormatInto(Adresse, "%.50s", AdresseMoteur ? AdresseMoteur : "");
    Log("Construction Thread");
}

TH_QOR_CAR::~TH_QOR_CAR() {
    Terminate();
    WaitFor(5000);
    Log("Destruction Thread");
}

// connecteAvant outlives the session: "Echec de connexion Tcpip" is journalled once after a
// connection is lost, while the retries that follow still log and restart the engine.
void TH_QOR_CAR::SessionMoteur(bool& connecteAvant) {
    SocketMoteur.Close();
    if (!SocketMoteur.Connect(Adresse, Port, 5000)) {
        if (connecteAvant) {
            Journal("Echec de connexion Tcpip");
            connecteAvant = false;
        }
        RelanceMoteurPartage();
        Log("Echec Connexion");
        WaitTerminatedOrStop(ArretDemande, 1000);
        return;
    }
    Log("Connecté"_cp);
    connecteAvant = true;
    while (SocketMoteur.Connected() && !Terminated() && !ArretDemande.load()) {
        EntreeFilePlaques e;
        bool demande = false;
        {
            PriseVerrou g(VerrouilleGeneral, DeverrouilleGeneral);
            // An empty queue and a lock not obtained both leave demande false. The entry leaves
            // the queue before it is sent, so a request whose exchange fails is not sent again.
            demande = g.Tenu() && FileRequetesPlaques.Retire(0, &e);
        }
        if (!demande) {
            // The readers' clients wake the thread when they queue a request.
            WaitTerminatedOrStop(ArretDemande, 1000);
            continue;
        }
        Log("Demande lecture");
        if (!SocketMoteur.WriteAll(RequetePlaque(plat::GetClock().EpochSeconds(), e.Texte), 5000)) {
            SocketMoteur.Close();
            Journal("Echec d'émission de requête"_cp);
            Log("Echec émission requête"_cp);
            RelanceMoteurPartage();
            WaitTerminatedOrStop(ArretDemande, 1000);
            return;
        }
        Log("Requête émise"_cp);
        char reponse[101];
        if (LitReponseMoteur(SocketMoteur, *this, reponse) < 0) {
            Log("Echec lecture réponse"_cp);
            SocketMoteur.Close();
            // A read cut short by the stop also gives -1; leaving here keeps it from being
            // journalled as an engine failure and from restarting the engine.
            if (Terminated() || ArretDemande.load()) return;
            Journal("Echec de lecture de réponse"_cp);
            RelanceMoteurPartage();
            WaitTerminatedOrStop(ArretDemande, 1000);
            return;
        }
        Log("Réponse Plaque"_cp);
        {
            PriseVerrou g(VerrouilleGeneral, DeverrouilleGeneral);
            if (g.Tenu()) FileReponsesPlaques.Ajoute(e.Camera, reponse); // a full queue drops it
        }
        // The answer names a camera, not a reader, so every client is woken.
        for (TH_Plaques* t : TablePlaques)
            if (t) t->Wake();
    }
}

void TH_QOR_CAR::Execute() {
    // The mode is looked at once, after the wait: in another mode the thread ends without
    // connecting.
    if (WaitTerminatedOrStop(ArretDemande, 2500) || ModeMoteurPlaques != MoteurPartage) return;
    Log("Début thread"_cp);
    bool connecteAvant = false;
    while (!Terminated() && !ArretDemande.load()) SessionMoteur(connecteAvant);
    SocketMoteur.Close();
    Log("Fin thread");
}
