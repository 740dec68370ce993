#include "U_SdkDahua.h"

#include "CLIENT.h"
#include "U_Journal.h"
#include "platform/Clock.h"
#include "platform/Text.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>

namespace {

// The SDK's initialisation, once per process (again after a failure). A
// stream that comes while another initialises waits for it rather than
// logging in to an SDK not ready yet.
enum class EtatSdk { Aucun, EnCours, Pret };
std::mutex g_m;
std::condition_variable g_cv;
EtatSdk g_etat = EtatSdk::Aucun; // under g_m
// Bound of that wait: the initialisation's own pauses are 3 s at most.
constexpr auto AttenteInitMax = std::chrono::seconds(10);

int64_t PauseAleatoire(int32_t Indice) {
    std::minstd_rand aleatoire(static_cast<uint32_t>(plat::GetClock().EpochSeconds()) ^
                               static_cast<uint32_t>(plat::NowMs()) ^ static_cast<uint32_t>(Indice * 7919));
    return static_cast<int64_t>(aleatoire() % 2000) + 500;
}

void JournalPtz(const TH_RecupVideo& Flux, const char* Detail) {
    EcritHistorique("PTZ", 'E', "", 1, Flux.NomCamera, Detail);
}

} // namespace

void LoginSdkDahua(TH_RecupVideo& Flux) {
    bool initialise = false;
    {
        std::unique_lock<std::mutex> verrou(g_m);
        g_cv.wait_for(verrou, AttenteInitMax, [] { return g_etat != EtatSdk::EnCours; });
        if (g_etat == EtatSdk::Aucun) {
            g_etat = EtatSdk::EnCours;
            initialise = true;
        }
    }
    if (initialise) {
        Flux.Pause(PauseAleatoire(Flux.IndiceCamera));
        const bool ok = CLIENT_Init(&TH_RecupVideo::RappelDeconnexion, Flux.IndiceCamera + 1) != 0;
        {
            std::lock_guard<std::mutex> verrou(g_m);
            g_etat = ok ? EtatSdk::Pret : EtatSdk::Aucun;
        }
        g_cv.notify_all();
        if (!ok) JournalPtz(Flux, "Problème init SDK"_cp);
        Flux.Pause(500);
        if (!ok) return;
    }
    Flux.Pause(PauseAleatoire(Flux.IndiceCamera));
    char informations[512] = {};
    int erreur = 0;
    Flux.LoginDahua = static_cast<int32_t>(
        CLIENT_Login(Flux.AdresseIP, 37777, Flux.Utilisateur, Flux.MotDePasse, informations, &erreur));
    if (Flux.LoginDahua == 0) JournalPtz(Flux, "Problème Login"_cp);
    Flux.Pause(500);
}
