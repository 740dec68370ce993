// The schedule timer of the main window: every second it re-creates the
// remote-client listener when it has ended, recomputes each stream's
// schedule flags and frame rate from its weekly grids, and runs the planned
// PTZ presets and preset tours.
#include "U_PlanningsFlux.h"

#include "U_Configuration.h"
#include "U_Journal.h"
#include "U_Plannings.h"
#include "U_Principale.h"
#include "U_TH_RecupVideo.h"
#include "U_Th_Cnx_Client.h"
#include "U_Verrous.h"
#include "platform/Clock.h"
#include "platform/Text.h"

namespace {

// Every grid of every stream is read at the same moment: one look at the
// clock and the holiday rule a pass, not one a grid.
MomentPlanning gMoment;

bool Grille(int32_t slot, int k, int32_t* valeur = nullptr) {
    return PlageActive(PlanningsFlux[slot][k], gMoment, valeur);
}

void FlagsPlanning(int32_t s, TH_RecupVideo& f) {
    if (f.RoleFlux == 3 && !f.EnregistreFluxH264) return;
    const bool inutile = f.FluxInutile();
    if (f.RoleFlux != 2) {
        int32_t cadence = f.ImagesParSeconde.load();
        f.EnregPlanifie = Grille(s, GrilleEnregistrement, &cadence) ? 1 : 0;
        f.ImagesParSeconde = cadence;
    }
    f.MouvementActif = Grille(s, GrilleMouvement) ? 1 : 0;
    f.PlaquesActif = Grille(s, GrillePlaques) ? 1 : 0;
    if (f.MouvementActif.load()) f.ImagesParSeconde = f.FrequenceMouvement.load();
    f.ObjetsActif = Grille(s, GrilleObjets) ? 1 : 0;
    f.ComptageActif = Grille(s, GrilleComptage) ? 1 : 0;
    f.Planning6Actif = Grille(s, GrilleActivite6) ? 1 : 0;
    f.AlarmeEntreeActif = Grille(s, GrilleEntreesAlarme) ? 1 : 0;
    f.AlarmeTcpActif = Grille(s, GrilleAlarmesTcp) ? 1 : 0;
    // A slot that opens makes an idle stream needed now, not at its next look.
    if (inutile && !f.FluxInutile()) f.SignaleDemande();
}

void DemandePreset(int32_t s, TH_RecupVideo& f, int32_t preset) {
    try {
        PriseVerrouCamera verrou(s);
        f.PtzParPlanning = 1;
        f.DemandeAllerPreset = 1;
        f.NumeroPreset = preset;
        f.DureePreset = 0;
    } catch (...) {
    }
}

void PlanningPtzFlux(int32_t s, TH_RecupVideo& f, int64_t maintenant) {
    if (f.PtzManuel.load() && maintenant - f.HeurePtzManuel.load() > 60) f.PtzManuel = 0;
    if (f.TypePtz == 0 || maintenant - f.HeureDernierClicPtz.load() < 30 || (f.AvecFluxVisu && f.RoleFlux == 1) ||
        (!f.AvecFluxVisu && f.RoleFlux == 2) || f.RoleFlux == 3 || f.RondesSuspendues.load() || f.PtzManuel.load())
        return;
    RondePtz& r = EtatRondePtz[s];
    const int32_t v = ValeurPlage(r.PlanningPtz);
    if (v != r.DerniereValeurPlanning) {
        r.DerniereValeurPlanning = v;
        if (v == 0) {
            r.EnCours = 0;
        } else if (v <= 16) {
            r.EnCours = 0;
            DemandePreset(s, f, v - 1);
        } else if (v <= 20) {
            r.EnCours = 1;
            r.RondeCourante = v - 17;
            r.HeureDernierPas = 0;
            r.PasCourant = 0;
        }
    }
    if (!r.EnCours) return;
    if (r.RondeCourante < 0 || r.RondeCourante > 3) r.RondeCourante = 0;
    if (r.PasCourant < 0 || r.PasCourant > 15) r.PasCourant = 0;
    if (maintenant - r.HeureDernierPas < r.DureesRonde[r.RondeCourante][r.PasCourant]) return;
    r.HeureDernierPas = static_cast<int32_t>(maintenant);
    for (int essai = 0; essai < 16; ++essai) {
        r.PasCourant = (r.PasCourant + 1) % 16;
        if (r.DureesRonde[r.RondeCourante][r.PasCourant] == 0) continue;
        if (HistoriserRondes) {
            char detail[24];
            plat::FormatInto(detail, "preset %d", r.PasCourant);
            char nom[31];
            plat::CopyText(nom, f.NomCamera);
            EcritHistorique("Ronde automatique", 'E', "", 1, nom, detail);
        }
        DemandePreset(s, f, r.PasCourant);
        return;
    }
}

} // namespace

void TPrincipale::TimerPlanningTimer() { TraitePlannings(); }

void TraitePlannings() {
    // 1. The remote-client listener ended: a new one.
    bool relance = false;
    if (VerrouilleGeneral() == 0) {
        relance = RelanceServeurClients.load() != 0;
        RelanceServeurClients = 0;
        DeverrouilleGeneral();
    }
    if (relance) {
        plat::Sleep(50);
        plat::Sleep(50);
        auto* client = new Th_Cnx_Client(true);
        client->SetFreeOnTerminate(true);
        client->Start();
    }

    // 2. Schedule flags.
    gMoment = MomentCourant();
    const int32_t n = NbCameras;
    for (int32_t s = 0; s < n; ++s)
        if (TableCameras[s]) FlagsPlanning(s, *TableCameras[s]);

    // 3. PTZ presets and tours.
    const int64_t maintenant = plat::GetClock().EpochSeconds();
    for (int32_t s = 0; s < n; ++s)
        if (TableCameras[s]) PlanningPtzFlux(s, *TableCameras[s], maintenant);
}
