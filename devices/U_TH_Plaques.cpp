/*
 * Carries plate requests from the camera readers to an engine and brings the answers back. A
 * requester fills the single slot of a TH_Plaques client, wakes it and waits; the client exchanges
 * with its engine over TCP or, in shared mode, through the two queues. RequeteEnAttente lasts
 * until the client picks the request up, LecteurOccupe until the exchange ends, so a slot serves
 * one request at a time. Both flags, the answer and the failure state change under the general
 * lock. A failed engine is only marked by the client; a later request restarts its process.
 */
#include "U_TH_Plaques.h"

#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_Journal.h"
#include "U_Logs.h"
#include "U_TH_QOR_CAR.h"
#include "U_Verrous.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Mutex.h"
#include "platform/Process.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

// Used in shared mode, where entries are matched by camera number. The queues have no lock of
// their own: the code here holds the general lock around every access.
FilePlaques FileRequetesPlaques;
FilePlaques FileReponsesPlaques;

namespace {

// Longest wait, in ms, for a busy slot; the wait for the answer is counted separately.
constexpr int32_t AttentePoste = 15000;

void Journal(const char* detail) { EcritHistorique("Lecture de plaques", 'E', "", 0, "", detail); }

// Null for an index out of range as well as for an empty table entry, so callers have one test to
// make.
TH_Plaques* Client(int32_t lecteur) {
    return (lecteur >= 0 && lecteur < NbMaxLecteursPlaques) ? TablePlaques[lecteur] : nullptr;
}

std::string CheminMoteur(const char* nom) { return plat::Format("%.200s/%s", DossierProgramme, nom); }

// Restarts the engine of a reader whose engine has been failing.
void RelanceMoteurLecteur(int32_t lecteur, int64_t maintenant, int64_t echecDepuis) {
    // Checked before anything is stopped: without the program file, the current process is left
    // running.
    if (!MoteurPlaquesPresent("QOR_Plaques")) return;
    char detail[80];
    plat::FormatInto(detail, "Erreur Process %d (%lld, %lld, %lld)", lecteur + 1, static_cast<long long>(maintenant),
                     static_cast<long long>(maintenant - plat::NowMs() / 1000), static_cast<long long>(echecDepuis));
    Journal(detail);
    // The old process must be gone first, because the new one is given the same port: with a base
    // of 5000, reader 2 uses 5002 each time.
    if (ProcessusFils[lecteur]) {
        ProcessusFils[lecteur]->Terminate();
        ProcessusFils[lecteur]->WaitFor(1000);
        ProcessusFils[lecteur].reset();
        plat::Sleep(100);
    }
    ProcessusFils[lecteur] = plat::Process::Start(CheminMoteur("QOR_Plaques"),
                                                  {plat::Format("%d", BasePortPlaques + lecteur), "100"});
}

} // namespace

// A full queue refuses the new entry and keeps the old ones. Texts are cut to 100 characters.
bool FilePlaques::Ajoute(int32_t camera, std::string_view texte) {
    if (Nb < 0 || Nb >= Capacite) return false;
    Entrees[Nb].Camera = camera;
    plat::CopyText(Entrees[Nb].Texte, texte.substr(0, 100));
    ++Nb;
    return true;
}

// Entries are appended, so the first match is the camera's oldest. The -1 for no match can be
// handed straight to Retire, which refuses it.
int32_t FilePlaques::Cherche(int32_t camera) const {
    for (int32_t i = 0; i < Nb; ++i)
        if (Entrees[i].Camera == camera) return i;
    return -1;
}

bool FilePlaques::Retire(int32_t i, EntreeFilePlaques* sortie) {
    if (i < 0 || i >= Nb) return false;
    if (sortie) *sortie = Entrees[i];
    // Closes the gap and keeps the order: removing entry 1 of 4 moves entries 2 and 3 down by one.
    std::copy(Entrees + i + 1, Entrees + Nb, Entrees + i);
    --Nb;
    return true;
}

// Journals an absence once, however often it is asked. Finding the file again clears the name, so
// a later absence is journalled anew.
bool MoteurPlaquesPresent(const char* Nom) {
    static plat::Mutex verrou;
    static std::set<std::string> absents GUARDED_BY(verrou);
    const bool present = plat::FileExists(CheminMoteur(Nom));
    bool signale = false;
    {
        plat::MutexLock g(verrou);
        // insert reports true only for a name not yet in the set, which marks the first absence.
        // The journal is written after the lock is released.
        signale = present ? (absents.erase(Nom), false) : absents.insert(Nom).second;
    }
    if (signale) {
        char detail[80];
        plat::FormatInto(detail, "Moteur absent : %.50s", Nom);
        Journal(detail);
    }
    return present;
}

// Both limits are strict: an engine failing since second 1000 is due at 1061, not at 1060, and not
// before the monotonic clock has passed three minutes.
bool RelanceMoteurDue(int64_t monotoneMs, int64_t maintenant, int64_t echecDepuis) {
    return monotoneMs > 180000 && maintenant - echecDepuis > 60;
}

// Blocks the calling reader, first for a free slot, then for the answer. Without a port base, a
// client or a buffer it returns with plaque untouched, so the caller must initialise it; the
// buffer needs room for 21 characters.
void DemandeLecturePlaque(const char* chemin, int32_t camera, int32_t lecteur, char* plaque) {
    TH_Plaques* t = Client(lecteur);
    if (BasePortPlaques <= 0 || !t || !plaque) return;
    const bool partage = ModeMoteurPlaques == MoteurPartage;
    if (partage) {
        bool dejaEnFile = false;
        {
            PriseVerrou g(VerrouilleGeneral, DeverrouilleGeneral);
            dejaEnFile = g.Tenu() && FileRequetesPlaques.Cherche(camera) >= 0;
        }
        // The camera's earlier request has not been taken from the queue yet. A second one would
        // only pile up, so the reading ends with an empty plate.
        if (dejaEnFile) {
            plaque[0] = '\0';
            return;
        }
    } else {
        const int64_t maintenant = plat::GetClock().EpochSeconds();
        bool relance = false;
        int64_t depuis = 0;
        {
            PriseVerrou g(VerrouilleGeneral, DeverrouilleGeneral);
            if (g.Tenu() && t->MoteurEnEchec && RelanceMoteurDue(plat::NowMs(), maintenant, t->EchecDepuis)) {
                // Clearing the flag under the lock leaves the restart to a single caller. The
                // restart itself runs outside the lock, as stopping the old process can take over
                // a second, and this request ends without a plate.
                t->MoteurEnEchec = 0;
                depuis = t->EchecDepuis;
                relance = true;
            }
        }
        if (relance) {
            RelanceMoteurLecteur(lecteur, maintenant, depuis);
            return;
        }
    }

    // Hand the request over; the slot frees itself when the engine client
    // ends its exchange.
    bool poste = false;
    const int64_t finPoste = plat::NowMs() + AttentePoste;
    for (;;) {
        {
            PriseVerrou g(VerrouilleGeneral, DeverrouilleGeneral);
            if (g.Tenu() && !t->RequeteEnAttente && !t->LecteurOccupe) {
                // Must be cleared before the request is posted: a previous answer for the same
                // camera would otherwise pass for the new one.
                t->ReponsePrete = 0;
                plat::FormatInto(t->CheminImagePlaque, "%.100s", chemin ? chemin : "");
                t->CameraRequete = camera;
                t->RequeteEnAttente = 1;
                t->LecteurOccupe = 1;
                // An answer left by an earlier request of this camera is not
                // this picture's.
                if (partage)
                    while (FileReponsesPlaques.Retire(FileReponsesPlaques.Cherche(camera))) {
                    }
                poste = true;
            }
        }
        const int64_t reste = finPoste - plat::NowMs();
        if (poste || reste <= 0) break;
        // Slot and answer waits share this signal. The 1 s cap has the state checked again even
        // when a signal went to another waiter.
        t->SignalLecteur.Wait(std::min<int64_t>(reste, 1000));
    }
    char ligne[40];
    if (!poste) {
        // TO-1 in the log is a time-out waiting for the slot, TO-2 one waiting for the answer.
        plat::FormatInto(ligne, "%d : TO-1", camera);
        EcritLogEnregistreur(ligne);
        PriseVerrou g(VerrouilleGeneral, DeverrouilleGeneral);
        if (g.Tenu()) t->RequeteEnAttente = t->LecteurOccupe = 0;
        return;
    }
    // Spares the request the rest of the client's idle wait, which can last 1 s.
    t->Wake();

    plaque[0] = '\0';
    // Counted from the hand-over, so time spent waiting for the slot does not shorten the wait for
    // the engine.
    const int64_t finReponse = plat::NowMs() + AttenteReponseMoteur.load();
    while (!ArretDemande.load()) {
        bool prete = false;
        bool abandon = false;
        char reponse[101] = {};
        {
            PriseVerrou g(VerrouilleGeneral, DeverrouilleGeneral);
            // The camera number is compared too, so an answer meant for another camera is never
            // taken. It is copied under the lock and decoded after it.
            if (g.Tenu() && t->ReponsePrete && t->CameraReponse == camera) {
                prete = true;
                std::memcpy(reponse, t->ReponsePlaque, sizeof reponse);
            }
            // The client ended the exchange without an answer: none will come.
            abandon = g.Tenu() && !prete && !t->RequeteEnAttente && !t->LecteurOccupe;
        }
        if (abandon) return;
        if (prete) {
            char lue[21];
            // An answer that cannot be decoded leaves the plate empty, just like a time-out.
            if (!LitReponsePlaque(reponse, lue)) return;
            std::memcpy(plaque, lue, sizeof lue);
            plat::FormatInto(ligne, "%d : Plaque lue", camera);
            EcritLogEnregistreur(ligne);
            return;
        }
        const int64_t reste = finReponse - plat::NowMs();
        if (reste <= 0) break;
        t->SignalLecteur.Wait(std::min<int64_t>(reste, 1000));
    }
    plat::FormatInto(ligne, "%d : TO-2", camera);
    EcritLogEnregistreur(ligne);
}

TH_Plaques::TH_Plaques(bool CreeSuspendu, int32_t PortMoteur, const char* AdresseMoteur)
    : plat::Thread(CreeSuspendu), Port(PortMoteur) {
    plat::FormatInto(Adresse, "%.50s", AdresseMoteur ? AdresseMoteur : "");
    Log("Construction Thread");
}

// The client thread uses the socket and the slot held in this object, so it is stopped and
// awaited, for up to 5 s, before they go.
TH_Plaques::~TH_Plaques() {
    Terminate();
    WaitFor(5000);
    Log("Destruction Thread");
}

void TH_Plaques::Log(const char* texte) const {
    char nom[32];
    plat::FormatInto(nom, "Plaque_%d", Port);
    EcritLogNom(texte, nom);
}

// Only the first failure sets the time. Repeated failures leave it alone, so the 60 s of the
// restart rule are counted from the start of the trouble.
void TH_Plaques::NoteEchec() {
    PriseVerrou g(VerrouilleGeneral, DeverrouilleGeneral);
    if (g.Tenu() && !MoteurEnEchec) {
        MoteurEnEchec = 1;
        EchecDepuis = plat::GetClock().EpochSeconds();
    }
}

// Returns the length of what a single read delivers, at most 100 bytes plus the terminator, or -1
// on time-out, error, closed connection or stop.
int32_t LitReponseMoteur(plat::TcpConnection& socket, const plat::Thread& fil, char (&reponse)[101]) {
    reponse[0] = '\0';
    // Shorter than the reader's own wait (by up to 2 s), so that the reader
    // learns of the failure instead of timing out beside it.
    const int64_t attente = AttenteReponseMoteur.load();
    // With a reader wait of 10000 ms this gives 8000; with 3000 it gives 1500, as half is then
    // more than the 1000 left after subtracting 2 s.
    const int64_t fin = plat::NowMs() + std::max(attente / 2, attente - 2000);
    while (!fil.Terminated() && !ArretDemande.load()) {
        const int64_t reste = fin - plat::NowMs();
        if (reste <= 0) return -1;
        // Waits in slices of 500 ms, so that a stop request is noticed without waiting for the
        // full deadline.
        const int r = socket.WaitData(static_cast<int>(std::min<int64_t>(reste, 500)));
        if (r < 0) return -1;
        if (r == 0) continue;
        const int n = socket.Read(reponse, 100);
        if (n <= 0) return -1;
        reponse[n] = '\0';
        return n;
    }
    return -1;
}

// Serves one request in shared mode: moves it from the slot to the request queue, wakes
// ThreadQorCar and polls the answer queue for this camera.
void TH_Plaques::TourPartage() {
    bool requete = false;
    char chemin[101] = {};
    {
        PriseVerrou g(VerrouilleGeneral, DeverrouilleGeneral);
        if (g.Tenu() && RequeteEnAttente) {
            // Only the pending flag drops here. LecteurOccupe stays set, which keeps other
            // requesters out until the exchange is over.
            RequeteEnAttente = 0;
            CameraCourante = CameraRequete;
            std::memcpy(chemin, CheminImagePlaque, sizeof chemin);
            // A full queue drops the request; the requester's time-outs free the slot.
            requete = FileRequetesPlaques.Ajoute(CameraCourante, chemin);
        }
    }
    if (!requete) {
        WaitTerminatedOrStop(ArretDemande, 1000);
        return;
    }
    Log("Requête ..."_cp);
    if (ThreadQorCar) ThreadQorCar->Wake();
    const int64_t fin = plat::NowMs() + AttenteReponseMoteur.load();
    for (;;) {
        bool recue = false;
        {
            PriseVerrou g(VerrouilleGeneral, DeverrouilleGeneral);
            EntreeFilePlaques e;
            if (g.Tenu() && FileReponsesPlaques.Retire(FileReponsesPlaques.Cherche(CameraCourante), &e)) {
                std::memcpy(ReponsePlaque, e.Texte, sizeof ReponsePlaque);
                // Set in the same locked section as the text and the camera number, so the
                // requester never sees a partial answer.
                ReponsePrete = 1;
                CameraReponse = CameraCourante;
                recue = true;
            }
        }
        if (recue) {
            Log("Réponse reçue"_cp);
            break;
        }
        const int64_t reste = fin - plat::NowMs();
        if (reste <= 0 || WaitTerminatedOrStop(ArretDemande, std::min<int64_t>(reste, 1000))) break;
    }
    {
        PriseVerrou g(VerrouilleGeneral, DeverrouilleGeneral);
        // Reached with or without an answer. A requester that finds both flags down and no answer
        // stops waiting at once.
        if (g.Tenu()) LecteurOccupe = 0;
    }
    SignalLecteur.Set();
}

// Keeps one connection open for successive requests and returns after any failure, so that Execute
// calls it again and it reconnects.
void TH_Plaques::SessionMoteur(bool& connecteAvant) {
    SocketMoteur.Close();
    if (!SocketMoteur.Connect(Adresse, Port, 5000)) {
        NoteEchec();
        // Journals only the first failed attempt after a working connection, not each retry. An
        // engine that was never reached is not journalled.
        if (connecteAvant) {
            Journal("Echec de connexion Tcpip");
            connecteAvant = false;
        }
        Log("Echec Connexion");
        WaitTerminatedOrStop(ArretDemande, 1000);
        return;
    }
    Log("Connecté"_cp);
    connecteAvant = true;
    {
        PriseVerrou g(VerrouilleGeneral, DeverrouilleGeneral);
        if (g.Tenu()) {
            // A successful connection ends the failure state, and with it the count towards a
            // restart.
            EchecDepuis = plat::GetClock().EpochSeconds();
            MoteurEnEchec = 0;
        }
    }
    // Ends the exchange for the requester. It must run on every path once a request is taken, or
    // the slot stays busy.
    auto libere = [this] {
        {
            PriseVerrou g(VerrouilleGeneral, DeverrouilleGeneral);
            if (g.Tenu()) LecteurOccupe = 0;
        }
        SignalLecteur.Set();
    };
    // A switch to shared mode also ends the session, so that Execute can choose the other path.
    while (SocketMoteur.Connected() && !Terminated() && !ArretDemande.load() &&
           ModeMoteurPlaques != MoteurPartage) {
        bool requete = false;
        char chemin[101] = {};
        {
            PriseVerrou g(VerrouilleGeneral, DeverrouilleGeneral);
            if (g.Tenu() && RequeteEnAttente) {
                RequeteEnAttente = 0;
                CameraCourante = CameraRequete;
                std::memcpy(chemin, CheminImagePlaque, sizeof chemin);
                requete = true;
            }
        }
        if (!requete) {
            WaitTerminatedOrStop(ArretDemande, 1000);
            continue;
        }
        Log("Requête Plaque"_cp);
        if (!SocketMoteur.WriteAll(RequetePlaque(plat::GetClock().EpochSeconds(), chemin), 5000)) {
            // No failure is noted here: the next connection attempt shows whether the engine is
            // still there.
            libere();
            SocketMoteur.Close();
            Journal("Echec d'émission de requête"_cp);
            Log("Echec émission requête"_cp);
            WaitTerminatedOrStop(ArretDemande, 500);
            return;
        }
        Log("Requête émise"_cp);
        Log(chemin);
        char reponse[101];
        // An engine that stays silent is a failed engine: the exchange ends
        // and the restart rule takes it from there.
        if (LitReponseMoteur(SocketMoteur, *this, reponse) < 0) {
            Log("Echec lecture réponse"_cp);
            SocketMoteur.Close();
            // A read cut short by a stop is not the engine's fault, so it is neither journalled
            // nor counted.
            if (!Terminated() && !ArretDemande.load()) {
                Journal("Echec de lecture de réponse"_cp);
                NoteEchec();
            }
            libere();
            WaitTerminatedOrStop(ArretDemande, 500);
            return;
        }
        Log("Réponse Plaque"_cp);
        {
            PriseVerrou g(VerrouilleGeneral, DeverrouilleGeneral);
            if (g.Tenu()) {
                plat::FormatInto(ReponsePlaque, "%.100s", reponse);
                ReponsePrete = 1;
                CameraReponse = CameraCourante;
            }
        }
        // Must follow the publication of the answer: a requester seeing the slot free and no
        // answer ready would give up.
        libere();
    }
}

void TH_Plaques::Execute() {
    {
        PriseVerrou g(VerrouilleGeneral, DeverrouilleGeneral);
        if (g.Tenu()) {
            // Starts without a failure, so that nothing left from before the thread ran counts
            // towards a restart.
            MoteurEnEchec = 0;
            EchecDepuis = plat::GetClock().EpochSeconds();
        }
    }
    // The engine needs a moment to start listening.
    if (WaitTerminatedOrStop(ArretDemande, DelaiDemarrageMs)) return;
    Log("Début thread"_cp);
    bool connecteAvant = false;
    while (!Terminated() && !ArretDemande.load()) {
        // The mode is read again each round, so a change takes effect without restarting the
        // thread.
        if (ModeMoteurPlaques == MoteurPartage)
            TourPartage();
        else
            SessionMoteur(connecteAvant);
    }
    SocketMoteur.Close();
    Log("Fin thread");
}
