#include "U_Demarrage.h"

#include "U_Arret.h"
#include "U_DefautSecours.h"
#include "U_DefautSystem.h"

#include "U_Dossiers.h"
#include "U_Fiches.h"
#include "U_Identification.h"
#include "U_Journal.h"
#include "U_Messages.h"
#include "U_Principale.h"
#include "U_Utilisateurs.h"
#include "U_Verrous.h"
#include "platform/Clock.h"
#include "platform/Socket.h"
#include "platform/EventLoop.h"
#include "platform/Files.h"
#include "platform/Form.h"
#include "platform/Lock.h"
#include "platform/MessageBus.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "platform/Thread.h"

#include <cstdio>
#include <cstring>
#include <vector>
#include <memory>
#include <new>
#include <string>

uint8_t ModeService = 0;
uint8_t InstanceVisualisateur = 0;
char AdresseLocale[21] = "";
EntreeMultisite TableMultisites[NbMaxMultisites];
int32_t NbMultisites = 0;
uint8_t ModeMultisites = 0;

namespace {

// The single-instance mutex, kept open while the recorder runs.
std::unique_ptr<plat::NamedLock> SemaphoreEnregistreur;

// The recorder asks for more processor time than its neighbours, as far as
// the system grants it; it never enters a real-time class, whose threads
// could starve the machine.
void DemandePrioriteHaute() { plat::SetProcessNice(-10); }

void SignaleEchecVerrou(const char*) { plat::ShowMessage("Erreur Création Sémaphore"_cp, "vueStoreQN7"); }

// Once the data folder is known, a message box also leaves a journal record.
void BoiteVersJournal(const std::string& texte, const std::string& titre) {
    EcritHistorique(texte.c_str(), 'E', titre.c_str(), 0, "", "");
}

void CheminFichierLance(char (&chemin)[TailleDossier + 32]) {
    plat::FormatInto(chemin, "%.200s/%s", DossierProgramme, NomFichierLance);
}

void CreeFichierLance() {
    char chemin[TailleDossier + 32];
    CheminFichierLance(chemin);
    plat::CreateEmptyFile(chemin);
}

void SupprimeFichierLance() {
    char chemin[TailleDossier + 32];
    CheminFichierLance(chemin);
    plat::DeleteNoFollow(chemin);
}

void CreeDossiers() {
    // One creation each, result ignored: a folder that cannot be made makes
    // its writers fail on their own paths. WEB is made by whoever installs pages.
    for (const char* dossier : {DossierProgramme, DossierDonnees, DossierDevices, DossierMessages,
                                DossierPhotosDonnees, DossierPlans, DossierFtp})
        plat::MakeFolder(dossier);
}

void LanceLanceur() {
    char chemin[TailleDossier + 32];
    plat::FormatInto(chemin, "%.200s/Lanceur", DossierProgramme);
    plat::Process::StartDetached(chemin, {});
}

// A termination request (kill, a service manager's stop, Ctrl+C, the end of
// the terminal) ends the recorder as a closed main window does, in order.
// The signals are taken off every thread and read on the main loop.
constexpr std::initializer_list<plat::Signal> SignauxArret = {plat::Signal::Terminate, plat::Signal::Interrupt,
                                                              plat::Signal::HangUp};

} // namespace

EtatReseau SondeReseau() {
    std::vector<uint32_t> adresses;
    if (!plat::HostIpv4Addresses(adresses)) return ReseauErreur;
    if (adresses.empty()) return ReseauPasPret;
    plat::FormatInto(AdresseLocale, "%.20s", plat::Ipv4ToText(adresses.front()).c_str());
    return ReseauPret;
}

bool LitAdresseIP() { return SondeReseau() != ReseauErreur; }

bool AttendReseau(EtatReseau (*sonde)()) {
    for (int essai = 1;; ++essai) {
        EtatReseau etat = sonde();
        if (etat != ReseauPasPret) return etat == ReseauPret;
        if (essai >= NbEssaisReseau) return false;
        plat::GetClock().SleepMs(250);
    }
}

void LitLigneCommande(const char* ligneCommande) {
    const char* ligne = ligneCommande ? ligneCommande : "";
    ModeService = 0;
    if (std::strstr(ligne, "SERVICE")) {
        ModeService = 1;
        plat::GetClock().SleepMs(30000);
    }
    if (std::strstr(ligne, "1")) InstanceVisualisateur = 1;
    else if (std::strstr(ligne, "2")) InstanceVisualisateur = 2;
    else InstanceVisualisateur = 0;
}

void LitMultisites() {
    NbMultisites = 0;
    char chemin[TailleDossier + 32];
    plat::FormatInto(chemin, "%.200s/multisites.ini", DossierDonnees);
    FILE* f = std::fopen(chemin, "r");
    if (!f) return;
    char ligne[300];
    while (NbMultisites < NbMaxMultisites && std::fgets(ligne, sizeof ligne, f)) {
        if (ligne[0] == 0) continue;
        // Files written on the stations end their lines with CR LF.
        size_t lg = std::strlen(ligne);
        while (lg > 0 && (ligne[lg - 1] == '\n' || ligne[lg - 1] == '\r')) ligne[--lg] = 0;
        const char* deuxPoints = std::strchr(ligne, ':');
        if (!deuxPoints) continue;
        EntreeMultisite& e = TableMultisites[NbMultisites];
        plat::CopyText(e.Nom, std::string_view(ligne, static_cast<size_t>(deuxPoints - ligne)));
        plat::CopyText(e.Valeur, deuxPoints + 1);
        ++NbMultisites;
    }
    std::fclose(f);
}

int WinMain(const char* ligneCommande, const char* dossierProgramme) {
    // Every name shared with other programs (locks, windows) belongs to this
    // installation only.
    std::string installation = dossierProgramme ? dossierProgramme : plat::ExecutableFolder();
    while (installation.size() > 1 && installation.back() == '/') installation.pop_back();
    plat::SetInstallationScope(installation);

    // Before any thread exists, so that every thread inherits the mask.
    plat::EventLoop::BlockSignals(SignauxArret);
    DemandePrioriteHaute();
    LitAdresseIP();
    std::memset(ReservationCamera, 0, sizeof ReservationCamera);
    LitLigneCommande(ligneCommande);

    SemaphoreEnregistreur = std::make_unique<plat::NamedLock>(NomSemaphoreEnregistreur, 0);
    if (!SemaphoreEnregistreur->Open()) {
        plat::ShowMessage("Erreur Création Sémaphore : vueStoreQN7 Déjà lancé ?"_cp, "vueStoreQN7");
        return 0;
    }
    CreeVerrous(SignaleEchecVerrou);

    try {
        FixeDossierProgramme(installation.c_str());
        plat::SetMessageSink(BoiteVersJournal);
        CreeDossiers();
        ProtegeFichiersSecrets();
        MigreUtilisateurs();
        LitMultisites();
        ModeMultisites = NbMultisites > 0 ? 1 : 0;

        if (plat::MessageBus::FindWindow(TitreFenetrePrincipale)) {
            // A recorder already runs here: the launcher deals with it.
            LanceLanceur();
            return 0;
        }

        EnregistreMessages();
        CreeFichierLance();
        if (ModeService) AttendReseau();
        plat::SetApplicationTitle("Enregistreur");

        Principale = new TPrincipale();
        Principale->SetMainForm(true);
        DefautSystem = new TDefautSystem();
        DefautSecours = new TDefautSecours();
        const int signaux = plat::EventLoop::Main().WatchSignals(SignauxArret, [](plat::Signal) {
            if (Principale) Principale->FormClose();
        });
        plat::EventLoop::Main().Run();
        plat::EventLoop::Main().UnwatchSignals(signaux);
    } catch (...) {
        // The loop ends without a word; the end sequence below still runs.
    }

    // Every worker loop ends on this flag; the pause gives them the time to
    // leave their loops before the locks close and the process ends.
    ArretDemande.store(1);
    plat::WakeAllThreads();
    plat::GetClock().SleepMs(250);
    FermeVerrous();
    SemaphoreEnregistreur->Close();
    SupprimeFichierLance();
    delete DefautSecours;
    DefautSecours = nullptr;
    delete DefautSystem;
    DefautSystem = nullptr;
    delete Principale;
    Principale = nullptr;
    return 0;
}
