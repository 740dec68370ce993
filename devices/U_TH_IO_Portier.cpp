/*
 * Listens for the calls of one intercom and turns each into an event, an alarm text and triggers
 * on the cameras tied to that intercom. One thread accepts and serves connections in turn, and
 * reads a frame only when the peer's address is the configured one. Each recognised call starts a
 * short-lived second thread that announces the end of the call after a delay. The listener owns
 * those threads in fins_ and removes the finished ones before each accept.
 */
#include "U_TH_IO_Portier.h"

#include "U_CommunIO.h"
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_EvenementsIO.h"
#include "U_JournalEcoute.h"
#include "U_Plannings.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// How long a connection from the intercom may take to send its frame, and
// the latency of a stop while nobody calls.
constexpr int AttenteTrameMs = 5000;
constexpr int AttenteConnexionMs = 1000;
// Addresses remembered for the journal's once-a-minute rule.
constexpr size_t NbMaxEtrangers = 256;

} // namespace

bool EstTrameAppel(const char* Trame, size_t Taille) {
    // The words may stand anywhere in the first TailleTrameAppel bytes, and a zero byte before
    // them does not end the search.
    const std::string_view t(Trame, std::min<size_t>(Taille, TailleTrameAppel));
    return t.find("trame appel") != std::string_view::npos;
}

void DeclencheCamerasPortier(const char* Adresse) {
    const int32_t nb = std::min<int32_t>(NbCameras.load(), NbMaxFlux);
    for (int32_t i = 0; i < nb; ++i) {
        TH_RecupVideo* f = TableCameras[i];
        if (!f) continue;
        // The trigger fields are read as signed bytes, so 0xFF counts as -1 and matches no input.
        const int32_t entree = static_cast<int8_t>(f->EntreeDeclencheur);
        const int32_t etat = static_cast<int8_t>(f->EtatDeclencheur);
        // Any intercom's call exports the clips that wait for input 1.
        DemandeClipDeclenche(*f, 1, 1);
        if (entree != 1 || std::strncmp(f->IpDeclencheur, Adresse, sizeof f->IpDeclencheur) != 0) continue;
        // The camera's index picks its schedule, so its range is checked before the table is read.
        // Outside an active period only the clip request above takes effect.
        if (f->IndiceCamera < 0 || f->IndiceCamera >= NbMaxFlux ||
            !PlageActive(PlanningsFlux[f->IndiceCamera][GrilleEntreesAlarme]))
            continue;
        if (f->Codec == 1) {
            // The old alarm picture goes before the lock (no file work under
            // it); the next frame becomes the new one.
            const std::string nom = NomFichierSur(std::string_view(f->NomCamera, ::strnlen(f->NomCamera, 30)));
            const std::string base = plat::Format("%.200s/__", DossierDonnees) + nom;
            // Both formats are removed, so no picture of an earlier call stays under this name
            // while the new one is awaited.
            plat::DeleteNoFollow(base + ".bmp");
            plat::DeleteNoFollow(base + ".jpg");
            f->DemandeImageJpeg((base + ".jpg").c_str());
        }
        // State 1 raises both flags; any other state clears only AlarmeExterieure and leaves
        // AlarmeEntree as it was.
        if (etat == 1) {
            f->AlarmeExterieure = 1;
            f->AlarmeEntree = 1;
        } else {
            f->AlarmeExterieure = 0;
        }
    }
}

TH_IO_Portier_Fin::TH_IO_Portier_Fin(bool CreeSuspendu, int32_t Port_, const char* Adresse_,
                                     int32_t IdPeripherique_)
    : plat::Thread(CreeSuspendu), Port(Port_), IdPeripherique(IdPeripherique_) {
    plat::FormatInto(Adresse, "%.20s", Adresse_ ? Adresse_ : "");
}

TH_IO_Portier_Fin::~TH_IO_Portier_Fin() {
    Terminate();
    WaitFor(5000);
}

void TH_IO_Portier_Fin::Execute() {
    // The wait doubles as the call's timer: a stop during it ends the thread without the end
    // message. For device 7, the call sent "IOAXIS;7;1;1;" and its end sends "IOAXIS;7;1;0;".
    if (WaitTerminated(DureeAppelMs)) return;
    EnvoieAlarmeIO(plat::Format("IOAXIS;%d;%d;%d;", IdPeripherique, 1, 0));
}

TH_IO_Portier::TH_IO_Portier(bool CreeSuspendu, int32_t Port_, const char* Adresse_, int32_t IdPeripherique_)
    : plat::Thread(CreeSuspendu), Port(Port_), IdPeripherique(IdPeripherique_) {
    plat::FormatInto(Adresse, "%.20s", Adresse_ ? Adresse_ : "");
}

TH_IO_Portier::~TH_IO_Portier() {
    // The listener's thread is stopped here, before the members go, because it works on fins_.
    Terminate();
    WaitFor(5000);
}

bool TH_IO_Portier::JournaliseEtranger(const std::string& Pair) {
    // Minutes are those of the clock, not 60 seconds since the last entry: calls at 12:00:59 and
    // 12:01:00 are both journalled.
    const int64_t minute = plat::GetClock().EpochSeconds() / 60;
    // Emptying the whole table bounds its size; a stranger forgotten this way may be journalled
    // twice in one minute.
    if (etrangers_.size() >= NbMaxEtrangers) etrangers_.clear();
    auto [it, nouveau] = etrangers_.try_emplace(Pair, minute);
    if (!nouveau && it->second == minute) return false;
    it->second = minute;
    return true;
}

void TH_IO_Portier::TraiteAppel(const std::string& Pair) {
    JournalPeripherique("Prise en compte", Pair.c_str(), "");
    AjouteEvenementIO(IdPeripherique, 1, 1, -1, 0);
    EnvoieAlarmeIO(plat::Format("IOAXIS;%d;%d;%d;", IdPeripherique, 1, 1));
    // The cameras first: the call is whole before its end is under way.
    DeclencheCamerasPortier(Adresse);
    // Each call has its own ending thread, so a second call during the delay does not postpone the
    // end of the first.
    fins_.emplace_back(
        plat::Thread::Create<TH_IO_Portier_Fin>(false, Port, static_cast<const char*>(Adresse), IdPeripherique));
}

void TH_IO_Portier::TraiteConnexion(const std::string& Pair, plat::TcpConnection& Connexion) {
    const bool intercom = Pair == Adresse;
    // The intercom is tested first, so it is journalled at each connection and takes no place
    // among the strangers.
    if (intercom || JournaliseEtranger(Pair)) JournalPeripherique("connexion entrante", Pair.c_str(), "");
    if (!intercom) return;
    // One byte more than the longest read leaves room for the terminator set below.
    char trame[TailleTrameAppel + 1];
    const int n = Connexion.ReadWithTimeout(trame, TailleTrameAppel, AttenteTrameMs);
    if (n <= 0) return;
    trame[n] = 0;
    // The journal keeps what fits of the frame as the event.
    JournalPeripherique(std::string(trame, static_cast<size_t>(n)).c_str(), Pair.c_str(), "");
    if (EstTrameAppel(trame, static_cast<size_t>(n))) TraiteAppel(Pair);
}

void TH_IO_Portier::Execute() {
    if (WaitTerminated(100) || Port <= 0) return;
    JournalEcoute journal(Port);
    while (!Terminated()) {
        // A new listener is made for each attempt, so a failed one leaves nothing behind for the
        // next.
        plat::TcpListener ecoute;
        if (!ecoute.Listen(Port, "", 1)) {
            WaitTerminated(250);
            continue;
        }
        while (!Terminated()) {
            // Only finished threads are destroyed here, so their destructor has no running delay
            // to cut short.
            std::erase_if(fins_, [](const std::unique_ptr<TH_IO_Portier_Fin>& f) { return f->Finished(); });
            std::unique_ptr<plat::TcpConnection> c = ecoute.Accept(AttenteConnexionMs);
            if (!c) {
                // No descriptor left: the intercom waits in the queue.
                if (journal.SansDescripteur(ecoute.LastAcceptError()))
                    WaitTerminated(JournalEcoute::PauseSansDescripteurMs);
                continue;
            }
            journal.Accepte();
            // The connection is served on this thread, so the next caller waits in the system's
            // queue, for up to AttenteTrameMs if the intercom stays silent.
            TraiteConnexion(c->PeerAddress(), *c);
            c->Close();
        }
    }
}
