#include "U_Arret.h"

#include "U_Configuration.h"
#include "U_Demarrage.h"
#include "U_Dossiers.h"
#include "U_Journal.h"
#include "U_Messages.h"
#include "U_Principale.h"
#include "U_TH_Write.h"
#include "U_Verrous.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/MessageBus.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "platform/Thread.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

void FinImmediate(int code) {
    // Worker threads may still be inside their loops: the process ends
    // without running the destructors of what they use. The windows'
    // destructors would have taken their endpoints away; without them the
    // endpoints go here, so nothing of this run is left in the bus folder.
    plat::MessageBus::RemoveOwnEndpoints();
    plat::ExitNow(code);
}

void Journal(const char* titre) { EcritHistorique(titre, 'E', "", 0, "", ""); }

void Termine(std::unique_ptr<plat::Process>& p) {
    if (p) p->Terminate();
}

void SupprimeMarqueur() {
    char chemin[TailleDossier + 32];
    plat::FormatInto(chemin, "%.200s/%s", DossierProgramme, NomFichierLance);
    plat::DeleteNoFollow(chemin);
}

// The common pause after the children were ended; then the minute writers
// get their bounded moment to close their current minute as a shorter one,
// so that no minute is lost at a stop.
void PauseFinale() {
    plat::Sleep(100);
    FermeMinutesArret(DelaiFermetureArretMs);
    // The drop box's thread makes what the writers let go, within the same
    // bound; what it cannot make in time is on the disk for the next start.
    ArreteDepotFtp(DelaiFermetureArretMs);
}

} // namespace

FinProcessusFn FinProcessus = FinImmediate;

void LeveArretDemande() {
    const bool tenu = VerrouilleGeneral() == 0;
    ArretDemande = 1;
    if (tenu) DeverrouilleGeneral();
    // Workers waiting for work look at the flag now, not at their next turn.
    plat::WakeAllThreads();
}

void TermineProcessusFils() {
    FilsTermines = 1;
    plat::Sleep(50);
    for (int i = 0; i < NbMaxLecteursPlaques; ++i) Termine(ProcessusFils[i]);
    Termine(ProcessusFils[8]);
    Termine(ProcessusFils[9]);
    if (ModeService != 1) Termine(ProcessusFils[11]);
    for (auto& p : ProcessusPivoral) Termine(p);
}

void ArretFermetureFenetre() {
    Journal("Fin Application");
    LeveArretDemande();
    TermineProcessusFils();
    PauseFinale();
    FinProcessus(0);
}

void ArretUrgent() { ArretFermetureFenetre(); }

void ArretFinEnregistrement() {
    FermetureAutorisee = 1;
    SupprimeMarqueur();
    LeveArretDemande();
    TermineProcessusFils();
    PauseFinale();
    Journal("Fin Application");
    FinProcessus(0);
}

void ArretService() {
    LeveArretDemande();
    TermineProcessusFils();
    PauseFinale();
    Journal("Service Stoppé"_cp);
    FinProcessus(0);
}

void RedemarreEnregistreur() {
    LeveArretDemande();
    TermineProcessusFils();
    PauseFinale();
    plat::MessageBus::Broadcast(MessagesFenetre[Msg::FIN_DE_VISU], 0, 0);
    Journal("Redémarrage de l'enregistreur"_cp);
    char lanceur[TailleDossier + 32];
    plat::FormatInto(lanceur, "%.200s/Lanceur", DossierProgramme);
    std::vector<std::string> arguments;
    if (ModeService == 1) arguments.push_back("SERVICE");
    plat::Process::StartDetached(lanceur, arguments);
    SupprimeMarqueur();
    FinProcessus(0);
}
