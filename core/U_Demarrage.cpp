#include "U_Demarrage.h"

#include "U_Arret.h"
#include "U_DefautSecours.h"
#include "U_DefautSystem.h"

#include "U_Dossiers.h"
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

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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
uint8_t ReservationCamera[120];

namespace {

// The single-instance mutex, kept open while the recorder runs.
std::unique_ptr<plat::NamedLock> SemaphoreEnregistreur;

// The recorder asks for more processor time than its neighbours, as far as
// the system grants it; it never enters a real-time class, whose threads
// could starve the machine.
void DemandePrioriteHaute() { setpriority(PRIO_PROCESS, 0, -10); }

void SignaleEchecVerrou(const char*) { plat::ShowMessage("Erreur Création Sémaphore"_cp, "vueStoreQN7"); }

// Once the data folder is known, a message box also leaves a journal record.
void BoiteVersJournal(const std::string& texte, const std::string& titre) {
    EcritHistorique(texte.c_str(), 'E', titre.c_str(), 0, "", "");
}

bool Existe(const char* chemin) {
    struct stat st {};
    return stat(chemin, &st) == 0;
}

void CheminFichierLance(char (&chemin)[TailleDossier + 32]) {
    plat::FormatInto(chemin, "%.200s/%s", DossierProgramme, NomFichierLance);
}

void CreeFichierLance() {
    char chemin[TailleDossier + 32];
    CheminFichierLance(chemin);
    int fd = open(chemin, O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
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
        mkdir(dossier, 0755);
}

void LanceLanceur() {
    char chemin[TailleDossier + 32];
    plat::FormatInto(chemin, "%.200s/Lanceur", DossierProgramme);
    plat::Process::StartDetached(chemin, {});
}

// A termination request (kill, a service manager's stop) ends the recorder
// as a closed main window does, in order. The signal is taken off every
// thread and read on the main loop.
class ArretSurSignal {
public:
    ArretSurSignal() {
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &s, &ancien_);
        fd_ = signalfd(-1, &s, SFD_NONBLOCK | SFD_CLOEXEC);
    }
    ~ArretSurSignal() {
        if (watch_) plat::EventLoop::Main().Unwatch(watch_);
        if (fd_ >= 0) close(fd_);
        pthread_sigmask(SIG_SETMASK, &ancien_, nullptr);
    }
    ArretSurSignal(const ArretSurSignal&) = delete;
    ArretSurSignal& operator=(const ArretSurSignal&) = delete;

    void Surveille() {
        if (fd_ < 0) return;
        watch_ = plat::EventLoop::Main().WatchSocket(fd_, [this] {
            signalfd_siginfo info {};
            if (read(fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return;
            if (Principale) Principale->FormClose();
        });
    }

private:
    sigset_t ancien_ {};
    int fd_ = -1;
    int watch_ = 0;
};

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

void CreeArborescence(const char* chemin, int taille) {
    if (!chemin || Existe(chemin)) return;
    if (taille <= 0) return;
    char* partiel = new (std::nothrow) char[static_cast<size_t>(taille)];
    if (!partiel) return;
    for (const char* p = chemin; *p; ++p) {
        if (*p != '/') continue;
        size_t n = static_cast<size_t>(p - chemin);
        if (n > static_cast<size_t>(taille - 1)) n = static_cast<size_t>(taille - 1);
        std::memcpy(partiel, chemin, n);
        partiel[n] = 0;
        if (!Existe(partiel)) mkdir(partiel, 0755);
    }
    if (!Existe(chemin)) mkdir(chemin, 0755);
    delete[] partiel;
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
    ArretSurSignal signalArret;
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
        signalArret.Surveille();
        plat::EventLoop::Main().Run();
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
