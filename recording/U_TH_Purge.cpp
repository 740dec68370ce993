#include "U_TH_Purge.h"

#include "U_ArborescenceEnregistrement.h"
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_Fiches.h"
#include "U_Journal.h"
#include "U_TH_RecupVideo.h"
#include "platform/Clock.h"
#include "platform/File.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Text.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>

std::atomic<uint8_t> SeuilCritiqueAtteint{0};
int64_t HeureSeuilCritique = 0;
DateJour DatePurgeNormale;

namespace {

// Pause between two streams while enumerating or deleting: keeps the disk
// free for the writers.
constexpr int64_t PauseEntreFlux = 10;
// Characters of a day-folder name that are read, and the fewest it needs.
constexpr size_t LongueurNomLue = 20;
constexpr size_t LongueurNomJourMin = 10;

TH_RecupVideo* Flux(int Indice) {
    if (Indice < 0 || Indice >= NbCameras.load() || Indice >= NbMaxFlux) return nullptr;
    TH_RecupVideo* f = TableCameras[Indice];
    return f && f->DossierCamera[0] ? f : nullptr;
}

bool FluxPrincipal(int Indice) {
    const TH_RecupVideo* f = Flux(Indice);
    return f && f->RoleFlux == 1;
}

// The volume a recording tree lives on: its root followed when it is a link
// to the recording disk.
std::optional<dev_t> VolumeRacine(const char* racine) {
    return plat::GetFileSystem().Volume(std::string(racine) + "/.");
}

// The free space of the recording volumes, looked at once a volume a turn:
// cameras recording on one disk share one look, not one each. Which volume
// a camera's folder lives on is looked at again once a minute, so a disk
// mounted on a folder is seen within the minute. Only the purge's turns
// use it.
class EspacesVolumes {
public:
    static constexpr int64_t RelectureVolumesMs = 60000;

    void NouveauTour() {
        espaces_.clear();
        const int64_t maintenant = plat::NowMs();
        if (volumes_.empty() || maintenant < volumesLus_ || maintenant - volumesLus_ >= RelectureVolumesMs) {
            volumes_.clear();
            volumesLus_ = maintenant;
        }
    }
    // Days were deleted: the next camera looks at its volume again.
    void Oublie() { espaces_.clear(); }
    std::optional<plat::VolumeSpace> Espace(const char* dossier) {
        auto v = volumes_.find(dossier);
        if (v == volumes_.end()) {
            const auto volume = VolumeRacine(dossier);
            // A folder not made yet is looked at alone until it is there.
            if (!volume) return plat::GetFileSystem().Space(dossier);
            v = volumes_.emplace(dossier, *volume).first;
        }
        auto e = espaces_.find(v->second);
        if (e == espaces_.end()) e = espaces_.emplace(v->second, plat::GetFileSystem().Space(dossier)).first;
        return e->second;
    }

private:
    std::map<std::string, dev_t> volumes_;
    std::map<dev_t, std::optional<plat::VolumeSpace>> espaces_;
    int64_t volumesLus_ = 0;
};

EspacesVolumes gEspaces;

bool DateValide(const DateJour& d) {
    return d.Annee >= 1 && d.Annee <= 9999 && d.Jour >= 1 && d.Jour <= JoursDuMois(d.Annee, d.Mois);
}

int64_t Minuit(const DateJour& d) {
    plat::LocalTime t;
    t.year = d.Annee;
    t.month = d.Mois;
    t.day = d.Jour;
    return plat::FromLocal(t);
}

// Whole days from one date to a later one, whatever the clock changes between.
int64_t JoursEntre(const DateJour& de, const DateJour& a) {
    const auto midi = [](const DateJour& d) {
        plat::LocalTime t;
        t.year = d.Annee;
        t.month = d.Mois;
        t.day = d.Jour;
        t.hour = 12;
        return plat::FromLocal(t);
    };
    const int64_t secondes = midi(a) - midi(de);
    return (secondes + (secondes >= 0 ? 43200 : -43200)) / 86400;
}

// The day folders of a tree: every entry whose name (cut to 20 characters)
// has 10 or more characters and reads as a real date. Other names are
// passed over: a stray folder must not stop the purge of a camera.
template <class F>
void PourChaqueJour(const char* racine, F&& f) {
    for (const std::string& entree : plat::FolderEntries(racine)) {
        const std::string nom = entree.substr(0, LongueurNomLue);
        if (nom.size() < LongueurNomJourMin) continue;
        DateJour d;
        LitDateDossier(nom.c_str(), d.Jour, d.Mois, d.Annee);
        if (!DateValide(d)) continue;
        if (!f(nom, d)) return;
    }
}

void JournalSeuil(const char* evenement, int libre, int seuil) {
    char details[40];
    plat::FormatInto(details, "%d%% / %d%%", libre, seuil);
    EcritHistorique(evenement, 'E', "", 0, "", details);
}

void LanceRedemarrage() {
    char programme[TailleDossier + 16];
    plat::FormatInto(programme, "%.200s/reset", DossierProgramme);
    plat::Process::StartDetached(programme, {});
}

bool Arret() { return ArretDemande.load() != 0; }

} // namespace

TH_Purge::TH_Purge(bool CreeSuspendu) : plat::Thread(CreeSuspendu) {}

TH_Purge::~TH_Purge() {
    Terminate();
    WaitFor(5000);
}

void TH_Purge::Execute() {
    while (!WaitTerminatedOrStop(ArretDemande, 1000)) Tour();
}

void TH_Purge::Tour() {
    plat::Clock& horloge = plat::GetClock();
    if (SeuilCritiqueAtteint.load() && horloge.EpochSeconds() - HeureSeuilCritique > DelaiSeuilCritique) {
        SeuilCritiqueAtteint = 0;
        LanceRedemarrage();
    }
    try {
        const plat::LocalTime maintenant = horloge.Now();
        const DateJour aujourdhui{static_cast<uint16_t>(maintenant.year), static_cast<uint16_t>(maintenant.month),
                                  static_cast<uint16_t>(maintenant.day)};
        const bool autreJour = aujourdhui.Annee != DatePurgeNormale.Annee || aujourdhui.Mois != DatePurgeNormale.Mois ||
                               aujourdhui.Jour != DatePurgeNormale.Jour;
        if (autreJour && maintenant.hour == ReglagesCharges.HeurePurge()) {
            DatePurgeNormale = aujourdhui;
            for (int i = 0; i < NbCameras.load() && !Arret(); ++i) {
                if (!FluxPrincipal(i)) continue;
                PurgeNormale(i);
                plat::Sleep(PauseEntreFlux);
            }
        }
        gEspaces.NouveauTour();
        for (int i = 0; i < NbCameras.load() && !Arret(); ++i) {
            if (!FluxPrincipal(i) || !TesteSeuilPurge(i)) continue;
            PurgeUrgence(i);
            gEspaces.Oublie();
            plat::Sleep(PauseEntreFlux);
        }
    } catch (...) {
        // A failed turn is tried again at the next one.
    }
}

bool TesteSeuilPurge(int Indice) {
    const TH_RecupVideo* f = Flux(Indice);
    if (!f) return false;
    const auto espace = gEspaces.Espace(f->DossierCamera);
    if (!espace || espace->totalBlocks == 0) return false;
    const int libre = static_cast<int>(static_cast<double>(espace->freeBlocks) * 100.0 /
                                       static_cast<double>(espace->totalBlocks));
    const int seuil = SeuilPurgeUrgence;
    if (seuil < 1 || seuil > 99 || libre >= seuil) return false;
    JournalSeuil("Déclenchement Purge d'urgence"_cp, libre, seuil);
    if (SeuilCritiqueAtteint.load() || ActionSeuilCritique == 0) return true;
    if (libre < seuil / 2) {
        JournalSeuil("Seuil Critique atteint", libre, seuil);
        HeureSeuilCritique = plat::GetClock().EpochSeconds();
        SeuilCritiqueAtteint = 1;
    }
    return true;
}

void PurgeNormale(int Indice) {
    const TH_RecupVideo* f = Flux(Indice);
    if (!f) return;
    const DateJour reference = DatePurgeNormale;
    PourChaqueJour(f->DossierCamera, [&](const std::string& nom, const DateJour& d) {
        if (JoursEntre(d, reference) >= static_cast<int64_t>(f->JoursConservation) + 1) {
            char details[64];
            plat::FormatInto(details, "%.50s", nom.c_str());
            EcritHistorique("Purge normale", 'E', "", 1, f->NomCamera, details);
            SupprimeDossierJour(Indice, d.Annee, d.Mois, d.Jour);
        }
        return !Arret();
    });
}

void LitDateDossier(const char* Nom, uint16_t& Jour, uint16_t& Mois, uint16_t& Annee) {
    const auto champ = [Nom](size_t debut, size_t longueur) {
        char morceau[8] = {};
        for (size_t i = 0; i < longueur && Nom[debut + i]; ++i) morceau[i] = Nom[debut + i];
        return static_cast<uint16_t>(std::atol(morceau));
    };
    const size_t n = std::strlen(Nom);
    Jour = champ(0, 2);
    Mois = n > 3 ? champ(3, 2) : 0;
    Annee = n > 6 ? champ(6, 4) : 0;
}

int64_t JourLePlusAncien(int Indice, int Reference, DateJour& Jour) {
    int64_t plusAncien = plat::GetClock().EpochSeconds();
    const TH_RecupVideo* f = Flux(Indice);
    const TH_RecupVideo* r = Flux(Reference);
    if (!f || !r) return plusAncien;
    const auto volume = VolumeRacine(f->DossierCamera);
    const auto volumeReference = VolumeRacine(r->DossierCamera);
    if (!volume || !volumeReference || *volume != *volumeReference) return plusAncien;
    PourChaqueJour(f->DossierCamera, [&](const std::string&, const DateJour& d) {
        const int64_t date = Minuit(d);
        if (date < plusAncien) {
            plusAncien = date;
            Jour = d;
        }
        return true;
    });
    return plusAncien;
}

void PurgeUrgence(int Indice) {
    int64_t plusAncien = plat::GetClock().EpochSeconds();
    int choisi = -1;
    DateJour jour;
    const int n = NbCameras.load();
    for (int k = 0; k < n && !Arret(); ++k) {
        for (int j = k; j < n && !Arret(); ++j) {
            DateJour d;
            const int64_t date = JourLePlusAncien(j, Indice, d);
            if (date < plusAncien) {
                plusAncien = date;
                choisi = j;
                jour = d;
            }
            plat::Sleep(PauseEntreFlux);
        }
        // No day folder on the volume at all: nothing to free here.
        if (choisi < 0) return;
        char details[16];
        plat::FormatInto(details, "%02d-%02d-%04d", jour.Jour, jour.Mois, jour.Annee);
        EcritHistorique("Purge d'urgence", 'E', "", 1, TableCameras[choisi]->NomCamera, details);
        if (SupprimeDossierJour(choisi, jour.Annee, jour.Mois, jour.Jour) == 0) return;
        SystemeOk = 0;
    }
}

int SupprimeDossierJour(int Indice, uint16_t Annee, uint16_t Mois, uint16_t Jour) {
    try {
        const TH_RecupVideo* f = Flux(Indice);
        if (!f) return -1;
        plat::FileSystem& fs = plat::GetFileSystem();
        const auto volume = VolumeRacine(f->DossierCamera);
        // Only real folders of the camera's volume are entered: a link or a
        // mount point inside the tree is never followed.
        const auto dansLeVolume = [&](const std::string& dossier) {
            return volume && plat::IsRealFolder(dossier) && fs.Volume(dossier) == volume;
        };
        int resultat = 0;
        char dossierJour[TailleDossier + 32];
        plat::FormatInto(dossierJour, "%.200s/%02d-%02d-%d", f->DossierCamera, Jour, Mois, Annee);
        // A link where a folder of the tree is expected goes itself, never
        // followed; left there, it would hold its day back for good.
        if (plat::IsLink(dossierJour)) return fs.RemoveFile(dossierJour) ? 0 : -1;
        const bool jourEntre = dansLeVolume(dossierJour);
        for (const std::string& entree : jourEntre ? plat::FolderEntries(dossierJour) : std::vector<std::string>{}) {
            char dossierHeure[TailleDossier + 64];
            plat::FormatInto(dossierHeure, "%.200s/%02d-%02d-%d/%.20s", f->DossierCamera, Jour, Mois, Annee,
                             entree.c_str());
            if (plat::IsLink(dossierHeure) && fs.RemoveFile(dossierHeure)) continue;
            if (dansLeVolume(dossierHeure)) {
                for (const std::string& nom : plat::FolderEntries(dossierHeure)) {
                    char fichier[TailleDossier + 128];
                    plat::FormatInto(fichier, "%.200s/%02d-%02d-%d/%.20s/%.50s", f->DossierCamera, Jour, Mois, Annee,
                                     entree.c_str(), nom.c_str());
                    if (fs.RemoveFile(fichier)) continue;
                    char refuge[TailleDossier + 64];
                    plat::FormatInto(refuge, "%.200s/%.50s", DossierDonnees, nom.c_str());
                    if (fs.MoveNoReplace(fichier, refuge)) continue;
                    EcritHistorique(fichier, 'E', "", 0, "", "Erreur Purge - 1");
                    resultat = -1;
                }
            }
            if (!plat::RemoveEmptyFolder(dossierHeure)) {
                EcritHistorique(dossierHeure, 'E', "", 0, "", "Erreur Purge - 2");
                resultat = -1;
            }
        }
        plat::RemoveEmptyFolder(dossierJour);
        return resultat;
    } catch (...) {
        return -1;
    }
}
