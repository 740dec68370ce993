/*
 * Turns datagrams, device events and idle cameras into alarms, matches them with the rules of the
 * data folder and carries out the resulting plans a little at each tick. The intakes call a
 * matcher, which fills a PlanAlarme with lists of recipients and flags for the requested actions;
 * Exploite then advances each list by its Progression. Mails, calls and texts leave through single
 * request records shared with other parts of the program under the alarm lock, while datagrams go
 * through a paced queue. ChargeReglages must come first: it fills the camera table whose indexes
 * serve as references everywhere else.
 */
#include "U_MoteurAlarmes.h"

#include "common/U_Dossiers.h"
#include "common/U_Journal.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <cstring>
#include <fstream>
#include <string>

namespace {

int64_t Maintenant() { return plat::GetClock().EpochSeconds(); }

// Walks the records of a file of the data folder; false when it cannot be
// opened. The visitor answers false to stop.
template <class T, class F>
bool PourChaque(F&& visite) {
    LecteurFiches l(CheminDonnees(T::NomFichier), T::Taille);
    // The result tells whether the file opened, not whether a visitor found something; callers
    // that search keep their own flag. The record f is reused for each step, so a visitor must
    // copy what it wants to keep.
    if (!l.Ouvert()) return false;
    T f;
    while (l.Suivante(f.octets))
        if (!visite(static_cast<const T&>(f))) break;
    return true;
}

// The first record with the number wins, and Camera keeps its former content when none has it.
bool TrouveCamera(int32_t Numero, FicheCamera& Camera) {
    bool trouve = false;
    PourChaque<FicheCamera>([&](const FicheCamera& c) {
        if (c.NumeroCamera() != Numero) return true;
        Camera = c;
        trouve = true;
        return false;
    });
    return trouve;
}

// Reads the device file again at each call, so a change in the file counts from the next lookup,
// at the price of disk access.
bool TrouvePeripherique(int32_t Id, FichePeripherique& Peripherique) {
    bool trouve = false;
    PourChaque<FichePeripherique>([&](const FichePeripherique& p) {
        if (p.IdPeripherique() != Id) return true;
        Peripherique = p;
        trouve = true;
        return false;
    });
    return trouve;
}

// The recipients of a rule, in file order; false when the file is missing.
template <class F>
bool PourChaqueDestinataire(const FicheAlarme& Regle, F&& visite) {
    // The count comes from a file, so it is bounded before it serves as an index.
    const int32_t nb = CompteBorne(Regle.NbDestinatairesAlarme(), MaxListe);
    return PourChaque<FicheDestinataire>([&](const FicheDestinataire& d) {
        bool retenu = Regle.TousDestinataires() != 0;
        for (int32_t i = 0; !retenu && i < nb; ++i) retenu = Regle.DestinatairesAlarme(i) == d.IdDestinataire();
        if (retenu) visite(d);
        // Goes on after a match, since a rule may have several recipients.
        return true;
    });
}

bool RegleSurCamera(const FicheAlarme& Regle, int32_t Numero) {
    if (Regle.ToutesCameras()) return true;
    const int32_t nb = CompteBorne(Regle.NbCamerasAlarme(), 100);
    for (int32_t i = 0; i < nb; ++i)
        if (Regle.CamerasAlarme(i) == Numero) return true;
    return false;
}

bool RegleSurEntree(const FicheAlarme& Regle, int32_t Id, int32_t Entree) {
    if (Regle.ToutesEntrees()) return true;
    const int32_t nb = CompteBorne(Regle.NbEntreesAlarme(), 100);
    // Device and input must match in the same list element; the device from one and the input from
    // another do not make a match.
    for (int32_t i = 0; i < nb; ++i)
        if (Regle.EntreesAlarme(i).IdPeripherique() == Id && Regle.EntreesAlarme(i).NumeroEntree() == Entree)
            return true;
    return false;
}

template <int N>
void AjouteTexte(ListeTextes<N>& l, std::string_view t) {
    // Further entries are dropped without a word once the list is full.
    if (l.Nombre >= MaxListe) return;
    plat::CopyText(l.Texte[l.Nombre++], t);
}

void AjouteAdresse(ListeAdresses& l, std::string_view a, int32_t port) {
    if (l.Nombre >= MaxListe) return;
    // The count rises only with the port, so that the address and its port land at the same index.
    plat::CopyText(l.Adresse[l.Nombre], a.substr(0, 30));
    l.Port[l.Nombre++] = port;
}

void Ajoute(std::string& t, const char* fmt, std::string_view v) {
    // fmt must hold one "%.*s": the length goes in as the precision, so v need not end with a
    // zero.
    t += plat::Format(fmt, static_cast<int>(v.size()), v.data());
}

// For fixed-size fields, which may be filled to the last byte without a closing zero.
std::string Cut(const char* texte, size_t n) { return std::string(texte, strnlen(texte, n)); }

} // namespace

static bool FerieAlarmesLe(const plat::LocalTime& t);

void JournalAlarmes(const char* Titre, uint8_t Type, const char* Nom, const char* Detail) {
    EcritHistorique(Titre, 'T', "", Type, Nom, Detail);
}

static bool FerieAlarmesLe(const plat::LocalTime& t) {
    bool ferie = false;
    PourChaque<JourFerie>([&](const JourFerie& f) {
        // Only day and month are compared, so a holiday holds in any year. The walk stops at the
        // first match.
        ferie = f.ValeurJour() == t.day && f.Mois() == t.month;
        return !ferie;
    });
    return ferie;
}

bool EstJourFerieAlarmes() { return FerieAlarmesLe(plat::GetClock().Now()); }

bool PlageActiveAlarmes(const PlanningHebdo& Planning) {
    // One reading of the clock: the day and the quarter hour of one instant.
    const plat::LocalTime t = plat::GetClock().Now();
    // The rows run from Monday (0) to Sunday (6), and a holiday uses Sunday's row. On a Sunday the
    // holiday file is not even read.
    const int jour = (t.weekday == 0 || FerieAlarmesLe(t)) ? 6 : t.weekday - 1;
    // Columns are quarter hours, 0 to 95: 14:35 gives 14 * 4 + 35 / 15 = 58.
    return Planning.Valeur(jour, t.hour * 4 + t.minute / 15) != 0;
}

void PlanAlarme::Efface() {
    // Only the requests and the lists are reset. AFaire and Faite stay until MarqueAFaire, and the
    // voice message stays too: the intakes write it before the matcher calls this.
    for (EtatAction& a : Actions) a.Demandee = 0;
    NbEnregistreurs = 0;
    Sorties.Nombre = Sorties.Progression = 0;
    Presets.Nombre = Presets.Progression = 0;
    Mails.Nombre = Mails.Progression = 0;
    Appels.Nombre = Appels.Progression = 0;
    Sms.Nombre = Sms.Progression = 0;
    Transm.Nombre = Transm.Progression = 0;
    Code.Nombre = Code.Progression = 0;
    NbTours = 0;
}

void PlanAlarme::MarqueAFaire(int a) {
    // An action no rule asked for is left alone, so callers may loop over all the actions.
    // Clearing Faite lets an action already done for an earlier alarm run again.
    if (!Actions[a].Demandee) return;
    Actions[a].AFaire = 1;
    Actions[a].Faite = 0;
}

MoteurAlarmes::MoteurAlarmes() { VerrouAlarmes.Reopen(); }

// ---------------------------------------------------------------------------
// Settings

void MoteurAlarmes::ChargeReglages() {
    ReglagesAlarmes& r = Reglages;
    // Starts again from the defaults, so that a return halfway leaves no value from an earlier
    // load.
    r = ReglagesAlarmes{};
    LitFicheUnique(r.Transmission);
    TableCamerasAlarmes.clear();

    std::string sujet = "Alarme ";
    if (auto lck = plat::ReadWholeFile(CheminDonnees("visualisateur.lck"))) {
        std::string ligne;
        int n = 0;
        // Runs one step past the last byte, so that a third line without a line break still
        // counts. Its text becomes the end of the mail subject: "Shop" gives "Alarme Shop".
        for (size_t i = 0; i <= lck->size() && n < 3; ++i) {
            if (i == lck->size() || (*lck)[i] == '\n') {
                while (!ligne.empty() && ligne.back() == '\r') ligne.pop_back();
                if (++n == 3) sujet = plat::Format("Alarme %.50s", ligne.substr(0, 100).c_str());
                ligne.clear();
            } else {
                ligne += (*lck)[i];
            }
        }
    }

    LecteurFiches cameras(CheminDonnees(FicheCamera::NomFichier), FicheCamera::Taille);
    ReglagesEnregistreur e;
    // Without both files only the transmission settings and the default journal size are in place,
    // and the camera table stays empty.
    const bool enregistreur = cameras.Ouvert() && plat::FileExists(CheminDonnees(ReglagesEnregistreur::NomFichier));
    TailleHistorique = TailleHistoriqueDefaut;
    if (!enregistreur) return;
    r.FichiersEnregistreur = true;
    // The journal size is taken only from a record read in full; otherwise the default above
    // stands.
    if (LitFicheUnique(e) == ReglagesEnregistreur::Taille)
        TailleHistorique = TailleHistoriqueDepuisReglage(e.TailleHistorique());
    r.PortAlarmes = e.PortAlarmes();
    plat::CopyText(r.AdresseAlarmes, e.AdresseAlarmes().substr(0, 20));
    plat::CopyText(r.AdresseIPEnregistreur, e.IpEnregistreur());
    r.PortCommande = e.PortCommande();
    r.PortNotification = e.PortNotification();
    const ReglagesTransmission& t = r.Transmission;
    // The files hold minutes, while the engine compares epoch seconds: 5 becomes 300.
    r.DelaiRepetition = t.DelaiRepetition() * 60;
    r.DelaiCoupureSorties = t.DelaiCoupureSorties() * 60;
    plat::CopyText(r.ServeurSip, t.AdresseServeurSip().substr(0, 20));
    r.DelaiSonnerie = t.DelaiSonnerie();
    plat::CopyText(r.PrefixeAppel, t.PrefixeAppel().substr(0, 10));
    plat::CopyText(r.SujetMail, sujet);

    // Only the cameras this recorder records, with their place in its list.
    const int32_t nbEnregistrees = CompteBorne(e.NbCamerasEnregistreur(), 120);
    const int64_t maintenant = Maintenant();
    FicheCamera c;
    while (cameras.Suivante(c.octets) && TableCamerasAlarmes.size() < MaxCamerasAlarmes) {
        if (!c.CameraActive()) continue;
        bool enregistree = false;
        for (int32_t i = 0; i < nbEnregistrees && !enregistree; ++i)
            enregistree = e.CamerasEnregistreur(i) == c.NumeroCamera();
        if (!enregistree) continue;
        // A camera's index in this table is its reference from here on, in the deferred faults,
        // the mail and call requests and the transmission frames, so the order must not change
        // while the engine runs.
        EntreeCameraAlarme& a = TableCamerasAlarmes.emplace_back();
        plat::CopyText(a.NomCamera, c.NomCamera());
        a.NumeroCamera = c.NumeroCamera();
        plat::CopyText(a.SonAlarme, c.SonAlarme());
        a.CodeAlarme = c.CodeAlarme();
        a.OptionCodeAlarme = c.OptionCodeAlarme();
        for (int32_t i = 0; i < 120; ++i)
            if (e.CamerasEnregistreur(i) == c.NumeroCamera()) {
                // The place in the recorder's list counted from 1, for the code frames: a camera
                // found at i = 2 has rank 3.
                a.RangEnregistreur = i + 1;
                break;
            }
        // Idle time counts from the load; left at its default, the camera could pass for inactive
        // at the first check.
        a.DerniereActivite = maintenant;
    }
}

// ---------------------------------------------------------------------------
// Datagrams

bool MoteurAlarmes::TraiteTrameAlarme(std::string_view Datagramme) {
    // The answer is true only for a stop frame, which asks the caller to end the program; whatever
    // happens to the others, it is false.
    const TrameAlarmeLue t = LitTrameAlarme(Datagramme);
    switch (t.Genre) {
    case GenreTrame::Ignoree: return false;
    case GenreTrame::Arret: return true;
    case GenreTrame::Systeme:
        SystemeOkAlarmes = t.Valeur ? 0 : 1;
        PriseEnCompteSysteme(t.Valeur);
        return false;
    case GenreTrame::Dispositif: {
        // The device file is read before the queue's lock is taken: no disk
        // access under a lock.
        FichePeripherique p;
        // An event from an unknown device is dropped here, and so is one that arrives while the
        // lock cannot be had. The rest wait for TraiteEvenementDispositif.
        if (!TrouvePeripherique(t.IdPeripherique, p) || VerrouilleAlarmes() != 0) return false;
        if (FileEvenementsDispositifs.size() < MaxFileAttente)
            FileEvenementsDispositifs.push_back({t.IdPeripherique, t.Entree, t.Etat});
        DeverrouilleAlarmes();
        return false;
    }
    case GenreTrame::Camera: break;
    }
    // Stands after the device events on purpose: the input that controls the inhibition can arrive
    // through them, and must still get in to lift it.
    if (AlarmesInhibees) return false;
    int32_t indice = -1;
    for (size_t i = 0; i < TableCamerasAlarmes.size() && indice < 0; ++i)
        if (TableCamerasAlarmes[i].NumeroCamera == t.IdCamera) indice = static_cast<int32_t>(i);
    if (indice < 0) return false;
    EntreeCameraAlarme& cam = TableCamerasAlarmes[static_cast<size_t>(indice)];
    if (t.Type == TypeDefaut && Reglages.Transmission.DefautDiffere()) {
        // With deferral, a fault only waits in the queue, and DefautsDifferes raises it after the
        // delay. An end that comes sooner removes it, so a short fault raises nothing.
        if (t.Valeur) {
            if (FileDefautsDifferes.size() >= MaxFileAttente) return false;
            FileDefautsDifferes.push_back({indice, Maintenant()});
            JournalAlarmes("Mise en FDA Défaut"_cp, 0, cam.NomCamera);
            return false;
        }
        size_t retires = 0;
        // i moves on only when nothing was erased, because erasing brings the next entry to the
        // same index.
        for (size_t i = 0; i < FileDefautsDifferes.size();) {
            if (FileDefautsDifferes[i].IndiceCamera == indice) {
                FileDefautsDifferes.erase(FileDefautsDifferes.begin() + static_cast<std::ptrdiff_t>(i));
                JournalAlarmes("Retrait FDA Défaut"_cp, 0, cam.NomCamera);
                ++retires;
            } else {
                ++i;
            }
        }
        // When nothing was waiting, the fault has already been raised, or was not queued, and its
        // end is handled below like any other.
        if (retires) return false;
    }
    PriseEnCompteCamera(t.Type, indice, t.Valeur);
    return false;
}

void MoteurAlarmes::TraiteTrameNetio(std::string_view Datagramme, const std::string& Adresse) {
    // Everything it touches belongs to the main thread: no lock, so that
    // the acknowledgement and the device file are never waited on under one.
    const TrameNetioLue t = LitTrameNetio(Datagramme);
    // The acknowledgement goes out once, before the content is looked at, so frames without an
    // event are answered too.
    EnvoieUdpAlarmes(Adresse, Reglages.Transmission.PortNetioAlarmes(), "3", true, true);
    if (!t.Evenement) return;
    FichePeripherique p;
    bool trouve = false;
    PourChaque<FichePeripherique>([&](const FichePeripherique& f) {
        // The sender's address is what identifies the device; the first record with it is used.
        if (f.AdressePeripherique() != Adresse) return true;
        p = f;
        trouve = true;
        return false;
    });
    if (!trouve) return;
    int32_t entree = t.Entree;
    // A single-input device must send the short form, taken as input 1. For the other types that
    // form is refused, and the number must lie within 1 to 136.
    if (p.TypePeripherique() == TypeNetioUneEntree) {
        if (!t.UneEntree) return;
        entree = 1;
    } else if (t.UneEntree || entree < 1 || entree > 136) {
        return;
    }
    const int32_t niveau = p.PointsES(entree - 1).NiveauActif();
    // AlarmeEntree applies the active level a second time to find starts, so the two cancel out
    // there: with level 0, an Etat of 1 is passed as 0 and turned back into a start. The
    // inhibition test compares the value as passed here.
    AlarmeEntree(p, entree, niveau ? t.Etat : !t.Etat);
}

void MoteurAlarmes::TraiteEvenementDispositif() {
    EvenementDispositif e{};
    bool pris = false;
    if (VerrouilleAlarmes() == 0) {
        if (!FileEvenementsDispositifs.empty()) {
            // One event is taken per call, copied out under the lock; the device file is read
            // after the release.
            e = FileEvenementsDispositifs.front();
            FileEvenementsDispositifs.erase(FileEvenementsDispositifs.begin());
            pris = true;
        }
        DeverrouilleAlarmes();
    }
    // An input outside the device's 136 points has no level to read: dropped.
    if (!pris || e.Entree < 1 || e.Entree > 136) return;
    FichePeripherique p;
    if (!TrouvePeripherique(e.IdPeripherique, p)) return;
    const int32_t niveau = p.PointsES(e.Entree - 1).NiveauActif();
    AlarmeEntree(p, e.Entree, niveau ? e.Etat : !e.Etat);
}

// ---------------------------------------------------------------------------
// Matchers

void MoteurAlarmes::AjouteActionsRegle(PlanAlarme& Plan, const FicheAlarme& Regle) {
    // Flags are only ever raised here, so several rules add up in one plan; of several
    // instructions, the last rule's text remains. Actions that need a recipient's details are
    // raised in AjouteDestinataire.
    if (Regle.ActionBip()) Plan[Act::Bip].Demandee = 1;
    if (Regle.ActionPlan()) Plan[Act::Plan].Demandee = 1;
    if (Regle.ActionEcran()) Plan[Act::Ecran].Demandee = 1;
    if (Regle.ActionPhoto()) Plan[Act::Photo].Demandee = 1;
    if (Regle.ActionSon()) Plan[Act::Son].Demandee = 1;
    if (Regle.ActionConsigne()) {
        Plan[Act::Cns].Demandee = 1;
        plat::CopyText(Plan.ConsignePlan, Regle.ConsigneAlarme());
    }
    if (Regle.ActionCodeAlarme()) Plan[Act::Code].Demandee = 1;
}

void MoteurAlarmes::AjouteDestinataire(PlanAlarme& Plan, const FicheAlarme& Regle, const FicheDestinataire& D,
                                       bool Camera, bool Entree) {
    const std::string_view enregistreur = D.AdresseEnregistreur();
    // Collected whatever actions the rule asks for: EnvoieOrdre copies the camera's orders to
    // these recorders.
    if (Camera && !enregistreur.empty() && Plan.NbEnregistreurs < MaxListe)
        plat::CopyText(Plan.Enregistreurs[Plan.NbEnregistreurs++], enregistreur.substr(0, 20));
    // A preset of an input alarm also names the camera of its orders and mails.
    const bool preset = Entree ? D.CameraPresetDestinataire() > 0
                               : Regle.ActionPreset() && D.CameraPresetDestinataire() > 0 &&
                                     D.PresetDestinataire() >= 0 && D.DureePresetDestinataire() > 0;
    FicheCamera c;
    // The lookup comes last in the condition because it reads the camera file.
    if (preset && Plan.Presets.Nombre < MaxListe && TrouveCamera(D.CameraPresetDestinataire(), c)) {
        ListePresets& l = Plan.Presets;
        plat::CopyText(l.Camera[l.Nombre], c.NomCamera().substr(0, 20));
        l.ValeurCamNetio[l.Nombre] = D.ValeurCamNetio();
        // Presets are stored from 0 and sent from 1: a stored 0 leaves as "01".
        l.Preset[l.Nombre] = D.PresetDestinataire() + 1;
        l.Duree[l.Nombre] = D.DureePresetDestinataire();
        ++l.Nombre;
        if (Regle.ActionPreset()) Plan[Act::Preset].Demandee = 1;
        if (Entree && Regle.ActionCamNetio()) Plan[Act::CamNetio].Demandee = 1;
    }
    FichePeripherique p;
    if (Regle.ActionSortie() && D.PeripheriqueDestinataire() > 0 && D.SortieDestinataire() > 0 &&
        D.DureeSortieDestinataire() > 0 && Plan.Sorties.Nombre < MaxListe &&
        TrouvePeripherique(D.PeripheriqueDestinataire(), p)) {
        ListeSorties& l = Plan.Sorties;
        plat::CopyText(l.Adresse[l.Nombre], p.AdressePeripherique().substr(0, 20));
        l.Sortie[l.Nombre] = D.SortieDestinataire();
        // 0 is the mark of an output that lasts as long as its alarm, and ServeSortie holds it. It
        // cannot be mistaken for a setting, since durations of 0 were refused just above.
        l.Duree[l.Nombre] = D.SortieSuitAlarme() ? 0 : D.DureeSortieDestinataire();
        ++l.Nombre;
        Plan[Act::Sortie].Demandee = 1;
    }
    // Requested only when the recipient has an address, so that no action waits on an empty list.
    if (Regle.ActionMail() && !D.MailDestinataire().empty()) {
        AjouteTexte(Plan.Mails, D.MailDestinataire());
        Plan[Act::Mail].Demandee = 1;
    }
    if (!D.TelephoneDestinataire().empty()) {
        if (Regle.ActionAppel()) {
            AjouteTexte(Plan.Appels, D.TelephoneDestinataire());
            Plan[Act::Appel].Demandee = 1;
        }
        if (Regle.ActionSms()) {
            AjouteTexte(Plan.Sms, D.TelephoneDestinataire());
            Plan[Act::Sms].Demandee = 1;
        }
    }
    if (!enregistreur.empty()) {
        if (Regle.ActionTransmission()) {
            AjouteAdresse(Plan.Transm, enregistreur, D.PortEnregistreur());
            Plan[Act::Transm].Demandee = 1;
        }
        // Only camera alarms have code frames; the others request them without a list.
        if (Regle.ActionCodeAlarme() && Camera) {
            AjouteAdresse(Plan.Code, enregistreur, D.PortEnregistreur());
            Plan[Act::Code].Demandee = 1;
        }
    }
}

bool MoteurAlarmes::ApparieCamera(int32_t Type, EntreeCameraAlarme& Camera) {
    if (!plat::FileExists(CheminDonnees(FicheAlarme::NomFichier))) return false;
    // Built aside and kept only when a rule applies: an alarm that no rule
    // takes (a camera fault without a fault rule) must not wipe out what an
    // earlier alarm of the camera still has to do.
    PlanAlarme plan = Camera.Plan;
    plan.Efface();
    bool trouve = false;
    PourChaque<FicheAlarme>([&](const FicheAlarme& r) {
        bool declencheur = false;
        switch (Type) {
        case TypeDefaut: declencheur = r.SurDefautCamera(); break;
        case TypeMouvement: declencheur = r.SurMouvement(); break;
        case TypeObjet: declencheur = r.SurObjet(); break;
        case TypeSens: declencheur = r.SurSens(); break;
        // An external alarm also sets off the rules meant for motion.
        case TypeExterne: declencheur = r.SurMouvement() || r.SurAlarmeExterne(); break;
        }
        // Noted before the rule is tested, so that motion counts as activity even when no rule
        // takes the alarm.
        if (Type == TypeMouvement || Type == TypeExterne) Camera.DerniereActivite = Maintenant();
        if (!declencheur || !PlageActiveAlarmes(r.PlanningAlarme()) || !RegleSurCamera(r, Camera.NumeroCamera))
            return true;
        trouve = true;
        // Unlike the input alarms, which keep one rule, each rule that fits adds its actions and
        // recipients to this plan.
        AjouteActionsRegle(plan, r);
        PourChaqueDestinataire(r, [&](const FicheDestinataire& d) { AjouteDestinataire(plan, r, d, true, false); });
        return true;
    });
    if (!trouve) return false;
    Camera.Plan = plan;
    // A new alarm cancels an earlier acknowledgement, which could otherwise make Appels give up
    // its calls.
    AlarmeAcquittee = 0;
    return true;
}

bool MoteurAlarmes::ApparieSysteme() {
    if (!plat::FileExists(CheminDonnees(FicheAlarme::NomFichier))) return false;
    // Rebuilt in place. The result only tells that the rule file exists: with no system rule the
    // plan is simply empty.
    Systeme.Plan.Efface();
    AlarmeAcquittee = 0;
    PourChaque<FicheAlarme>([&](const FicheAlarme& r) {
        if (!r.SurAlarmeSysteme() || !PlageActiveAlarmes(r.PlanningAlarme())) return true;
        AjouteActionsRegle(Systeme.Plan, r);
        PourChaqueDestinataire(r, [&](const FicheDestinataire& d) { AjouteDestinataire(Systeme.Plan, r, d, false, false); });
        return true;
    });
    return true;
}

bool MoteurAlarmes::ApparieEntree(EntreeAlarmeEntree& Entree) {
    Entree.Plan.Efface();
    AlarmeAcquittee = 0;
    // The rule was chosen and copied by AlarmeEntree, so neither trigger nor schedule is tested
    // again. False means the recipients' file could not be opened.
    AjouteActionsRegle(Entree.Plan, Entree.Regle);
    return PourChaqueDestinataire(Entree.Regle, [&](const FicheDestinataire& d) {
        AjouteDestinataire(Entree.Plan, Entree.Regle, d, false, true);
    });
}

void MoteurAlarmes::ReconstruitPlanCamera(EntreeCameraAlarme& Camera, const FicheAlarme& Regle) {
    // The same build as ApparieCamera, but from the single rule that ControleInactivite has
    // already tested.
    Camera.Plan.Efface();
    AlarmeAcquittee = 0;
    AjouteActionsRegle(Camera.Plan, Regle);
    PourChaqueDestinataire(Regle, [&](const FicheDestinataire& d) { AjouteDestinataire(Camera.Plan, Regle, d, true, false); });
}

// ---------------------------------------------------------------------------
// Intakes

void MoteurAlarmes::PriseEnCompteCamera(int32_t Type, int32_t Indice, int32_t Valeur) {
    if (Indice < 0 || static_cast<size_t>(Indice) >= TableCamerasAlarmes.size()) return;
    EntreeCameraAlarme& c = TableCamerasAlarmes[static_cast<size_t>(Indice)];
    const uint8_t v = Valeur ? 1 : 0;
    switch (Type) {
    // A fault, like an external alarm, has an end that is announced in its own right, so start and
    // end marks are kept opposite. The other types only have their state.
    case TypeDefaut: c.EnDefaut = v, c.FinDefaut = !v; break;
    case TypeMouvement: c.EtatMouvement = v; break;
    case TypeObjet: c.EtatObjet = v; break;
    case TypeSens: c.EtatSens = v; break;
    case TypeExterne: c.EtatExterne = v, c.FinExterne = !v; break;
    default: return;
    }
    // The end of a motion, object or wrong-way alarm only clears its state,
    // even while an earlier fault or external end is still marked: taken as
    // an alarm it would send the end's mails and outputs once more.
    if (!v && Type != TypeDefaut && Type != TypeExterne) {
        // Once none of these states is left, the mails still to be sent are given up.
        if (!(c.EnDefaut || c.EtatMouvement || c.EtatObjet || c.EtatSens || c.EtatExterne))
            c.Plan[Act::Mail].Faite = 1;
        return;
    }
    // The camera alarms taken are not journalled: a burst of them would
    // flood the journal that the recorder shares.
    const int64_t maintenant = Maintenant();
    if (Type == TypeDefaut) {
        // A fault end is taken as it comes; a start notes its time.
        if (!c.FinDefaut) {
            c.HeureDefaut = maintenant;
            plat::CopyText(c.Plan.MessageVocal, Reglages.Transmission.MessageVocalDefaut().substr(0, 30));
        }
    } else if (!c.FinExterne) {
        // One delay per camera, shared by motion, object, wrong-way and external alarms; faults do
        // not pass through it. With 300 s, an alarm 299 s after the last is ignored and one at 300
        // s is taken. The state flag above is set either way.
        if (maintenant - c.DerniereAlarme < Reglages.DelaiRepetition) return;
        c.DerniereAlarme = maintenant;
        // Must come before ApparieCamera, which starts from a copy of this plan and keeps the
        // text.
        plat::CopyText(c.Plan.MessageVocal, Reglages.Transmission.MessageVocalAlarme().substr(0, 30));
    }
    // The rebuilt plan starts its lists from the beginning.
    if (!ApparieCamera(Type, c)) return;
    PlanAlarme& p = c.Plan;
    // Outputs and mails are marked for starts and ends alike; an external alarm's end goes no
    // further than these two.
    p.MarqueAFaire(Act::Sortie);
    p.MarqueAFaire(Act::Mail);
    if (!c.FinExterne)
        for (int a : {Act::Bip, Act::Son, Act::Cns, Act::Plan, Act::Ecran, Act::Photo, Act::Preset, Act::Appel,
                      Act::Sms, Act::Transm, Act::Code})
            p.MarqueAFaire(a);
}

void MoteurAlarmes::PriseEnCompteSysteme(int32_t Valeur) {
    // The plan is rebuilt for an end as well, so its lists start again from nothing.
    if (!ApparieSysteme()) return;
    JournalAlarmes("Prise en compte Alarme Système"_cp);
    Systeme.SystemeActif = Valeur ? 1 : 0;
    // At the end nothing new is marked; SystemeActif at 0 is what closes the mails, calls and
    // texts at their next step.
    if (!Valeur) return;
    for (int a = 0; a < Act::Nombre; ++a) Systeme.Plan.MarqueAFaire(a);
    // No frame exists for the system alarm: its transmission and code
    // requests would stay pending for ever.
    for (int a : {Act::Transm, Act::Code}) Systeme.Plan[a] = {Systeme.Plan[a].Demandee, 0, 1};
}

void MoteurAlarmes::AlarmeEntree(const FichePeripherique& Peripherique, int32_t Entree, int32_t Etat) {
    const ReglagesTransmission& t = Reglages.Transmission;
    const int64_t maintenant = Maintenant();
    // Tested before the inhibition itself, for otherwise the input could not lift what it had set.
    // This input raises no alarm of its own.
    if (Peripherique.IdPeripherique() == t.IdPeripheriqueInhibition() && Entree == t.EntreeInhibition()) {
        // Both sides are reduced to true or false, so a state of 2 equals a setting of 1.
        const bool tient = (Etat != 0) == (t.EtatInhibition() != 0);
        if (t.InhibitionSuitEntree()) {
            // In this mode the input alone decides, so a timed inhibition still running must not
            // end it.
            InhibitionTemporisee = 0;
            if (tient && !AlarmesInhibees) {
                AlarmesInhibees = 1;
                JournalAlarmes("Début inhibition alarmes"_cp);
            } else if (!tient && AlarmesInhibees) {
                AlarmesInhibees = 0;
                JournalAlarmes("Fin inhibition alarmes");
            }
        } else if (tient) {
            // In the timed mode each activation restarts the period and the release of the input
            // is ignored; FinInhibitionTemporisee ends it. The setting is in minutes: 10 gives 600
            // s.
            AlarmesInhibees = 1;
            DebutInhibition = maintenant;
            InhibitionTemporisee = 1;
            DureeInhibitionEnCours = static_cast<int64_t>(t.DureeInhibition()) * 60;
            JournalAlarmes("Début inhibition alarmes"_cp);
        }
        return;
    }
    // The range also protects the reads at Entree - 1 below.
    if (AlarmesInhibees || Entree < 1 || Entree > 136) return;

    const int32_t niveau = Peripherique.PointsES(Entree - 1).NiveauActif();
    const bool debut = (niveau ? Etat : !Etat) != 0;
    // Large enough for 20 characters of name, the dash, three digits and the closing zero: 25
    // bytes.
    char cle[31];
    plat::FormatInto(cle, "%.20s-%d", std::string(Peripherique.NomPeripherique()).c_str(), Entree);
    auto courante = FileAlarmesEntrees.end();
    for (auto it = FileAlarmesEntrees.begin(); it != FileAlarmesEntrees.end(); ++it)
        if (std::strcmp(it->CleEntree, cle) == 0) {
            courante = it;
            break;
        }

    if (!debut) {
        // The end is found by its key alone: a rule whose schedule has closed
        // meanwhile must not leave the input stuck in its alarm for ever.
        if (courante == FileAlarmesEntrees.end()) return;
        EntreeAlarmeEntree& e = *courante;
        JournalAlarmes(plat::Format("Fin Alarme %.20s (%.20s entrée %d)"_cp, Cut(e.Regle.NomAlarme().data(), 20).c_str(),
                                    e.NomPeripherique, Entree)
                           .c_str());
        // Its held outputs go off now; one not yet switched on is switched
        // off by the output step instead (the alarm is over).
        const FicheAlarme& r = e.Regle;
        if (r.ActionSortie())
            PourChaqueDestinataire(r, [&](const FicheDestinataire& d) {
                FichePeripherique p;
                // The tests on device, output and duration mirror those of AjouteDestinataire, so
                // the outputs switched off are those it could have put in the plan. Timed outputs
                // are left out, since their command carried the duration.
                if (d.PeripheriqueDestinataire() <= 0 || d.SortieDestinataire() <= 0 ||
                    d.DureeSortieDestinataire() <= 0 || !d.SortieSuitAlarme() ||
                    !TrouvePeripherique(d.PeripheriqueDestinataire(), p))
                    return;
                CommandeNetio(std::string(p.AdressePeripherique().substr(0, 20)).c_str(),
                              static_cast<uint8_t>(d.SortieDestinataire()), 0);
            });
        // Only marked here. RetireAlarmesEntrees removes the alarm once its orders are out, so a
        // very short alarm is still announced.
        e.EntreeTerminee = 1;
        return;
    }

    bool regleTrouvee = false;
    FicheAlarme regle;
    PourChaque<FicheAlarme>([&](const FicheAlarme& r) {
        if (!r.SurEntree() || !PlageActiveAlarmes(r.PlanningAlarme()) ||
            !RegleSurEntree(r, Peripherique.IdPeripherique(), Entree))
            return true;
        // The first rule that fits is the only one used for an input.
        regle = r;
        regleTrouvee = true;
        return false;
    });
    // An input has one queued alarm at most: a start repeated while the earlier one is still
    // there, even ended, is ignored.
    if (!regleTrouvee || courante != FileAlarmesEntrees.end()) return;
    if (FileAlarmesEntrees.size() >= MaxFileAttente) {
        JournalAlarmes("File d'attente trop pleine : pas de traitement");
        return;
    }
    EntreeAlarmeEntree& e = FileAlarmesEntrees.emplace_back();
    plat::CopyText(e.CleEntree, cle);
    e.IdPeripherique = Peripherique.IdPeripherique();
    e.NumeroEntree = Entree;
    e.NiveauActif = niveau;
    // Kept as a copy, so the end finds the same outputs even if the rule file has changed
    // meanwhile.
    e.Regle = regle;
    plat::CopyText(e.NomPeripherique, Peripherique.NomPeripherique().substr(0, 20));
    // Labels and messages are read for the first 31 inputs only; an alarm on a higher one has
    // empty texts.
    if (Entree <= 31) {
        plat::CopyText(e.Plan.MessageVocal, Peripherique.LibellesEntrees(Entree - 1).substr(0, 30));
        plat::CopyText(e.MessageEntree, Peripherique.MessagesEntrees(Entree - 1).substr(0, 80));
    }
    JournalAlarmes(plat::Format("Début Alarme %.20s (%.20s entrée %d)"_cp, Cut(regle.NomAlarme().data(), 20).c_str(),
                                e.NomPeripherique, Entree)
                       .c_str());
    // Without the recipients' file nothing is marked to be done, but the entry stays, so that the
    // end of the input is recognised and retires it.
    if (!ApparieEntree(e)) return;
    e.HeureDebut = maintenant;
    for (int a = 0; a < Act::Nombre; ++a) e.Plan.MarqueAFaire(a);
    // OrdreEntree sends no photo order, so a request left pending here would keep the alarm from
    // retiring.
    e.Plan[Act::Photo] = {};
    // No frame exists for an input alarm: transmission and code requests
    // are done at once, so the alarm can retire once its other actions are.
    for (int a : {Act::Transm, Act::Code}) e.Plan[a] = {e.Plan[a].Demandee, 0, 1};
}

void MoteurAlarmes::FinInhibitionTemporisee() {
    // The elapsed time is compared with the length noted at the start, so settings loaded later do
    // not change a period already running.
    if (!InhibitionTemporisee || Maintenant() - DebutInhibition < DureeInhibitionEnCours) return;
    AlarmesInhibees = InhibitionTemporisee = 0;
    JournalAlarmes("Fin inhibition alarmes");
}

void MoteurAlarmes::ControleInactivite() {
    const int64_t maintenant = Maintenant();
    const int32_t delai = Reglages.Transmission.DelaiInactivite();
    int32_t choisie = -1;
    FicheAlarme regle;
    PourChaque<FicheAlarme>([&](const FicheAlarme& r) {
        if (!r.SurInactivite() || !PlageActiveAlarmes(r.PlanningAlarme())) return true;
        for (size_t i = 0; i < TableCamerasAlarmes.size(); ++i) {
            const EntreeCameraAlarme& c = TableCamerasAlarmes[i];
            // Strictly longer than the delay, in seconds. The first camera found, in the order of
            // the rules and then of the table, is the only one handled by this call.
            if (RegleSurCamera(r, c.NumeroCamera) && maintenant - c.DerniereActivite > delai) {
                choisie = static_cast<int32_t>(i);
                regle = r;
                return false;
            }
        }
        return true;
    });
    if (choisie < 0) return;
    EntreeCameraAlarme& c = TableCamerasAlarmes[static_cast<size_t>(choisie)];
    // Without this a camera that stays still would raise a new alarm at each check.
    if (maintenant - c.DerniereAlarme < Reglages.DelaiRepetition) return;
    c.DerniereAlarme = maintenant;
    plat::CopyText(c.Plan.MessageVocal, Reglages.Transmission.MessageVocalAlarme().substr(0, 30));
    ReconstruitPlanCamera(c, regle);
    JournalAlarmes("Prise en compte Alarme inactivité"_cp, 1, c.NomCamera);
    c.EtatInactivite = 1;
    for (int a = 0; a < Act::Nombre; ++a) c.Plan.MarqueAFaire(a);
}

void MoteurAlarmes::MailJournalier() {
    const ReglagesTransmission& t = Reglages.Transmission;
    const int64_t maintenant = Maintenant();
    const plat::LocalTime h = plat::GetClock().Now();
    // The test holds during a whole minute and may run many times in it; the 120 s since the last
    // mail make sure that only one leaves. A system alarm still on blocks the mail.
    if (!t.MailJournalier() || !SystemeOkAlarmes || maintenant - DernierMailJournalier < 120 ||
        h.hour != t.HeureMailJournalier() || h.minute != t.MinuteMailJournalier())
        return;
    if (VerrouilleAlarmes() != 0) return;
    const bool libre = !DemandeMail.MailEnCours && !DemandeMail.MailDemande;
    if (libre) {
        plat::CopyText(DemandeMail.Destinataire, t.DestinataireMailJournalier().substr(0, 80));
        plat::CopyText(DemandeMail.Corps, "Systeme OK");
        // -1 would mean a system alarm, but ServiceMail looks at Corps first.
        DemandeMail.RefAlarme = -1;
        DemandeMail.CameraPhoto[0] = 0;
        DemandeMail.MailDemande = 1;
    }
    DeverrouilleAlarmes();
    // DernierMailJournalier stays as it was when the record is busy, so later calls in the same
    // minute can try again.
    if (!libre) return;
    if (ReveilMail) ReveilMail();
    DernierMailJournalier = maintenant;
    JournalAlarmes("Envoi journalier de Mail", 0, "Système OK"_cp);
}

// ---------------------------------------------------------------------------
// Sends

void MoteurAlarmes::EnvoieUdpAlarmes(const std::string& Adresse, int Port, std::string_view Octets, bool Unique,
                                     bool Netio) {
    // An address or port that is not configured simply sends nothing.
    if (Adresse.empty() || Port <= 0) return;
    // UDP does not promise delivery, so a datagram is queued five times unless it must go once.
    // The bytes are copied because the view may point into a caller's local buffer, as it does in
    // CommandeNetio.
    for (int i = 0; i < (Unique ? 1 : 5); ++i) FileEnvois.push_back({Netio, Adresse, Port, std::string(Octets)});
    // With no pacing timer connected, the queue is emptied on the spot.
    if (!ArmeEnvois) {
        while (EnvoieSuivant()) {
        }
        return;
    }
    // The first datagram leaves at once; the pacing timer sends the others,
    // 10 ms apart, while the loop goes on serving the listeners.
    if (espacementEnCours_) return;
    espacementEnCours_ = true;
    EnvoieSuivant();
    ArmeEnvois();
}

bool MoteurAlarmes::EnvoieSuivant() {
    if (FileEnvois.empty()) {
        // The run ends on the call that finds the queue empty, not on the one that sends the last
        // datagram. A send made between the two just joins the queue and keeps its spacing.
        espacementEnCours_ = false;
        return false;
    }
    const EnvoiEnAttente e = std::move(FileEnvois.front());
    FileEnvois.pop_front();
    const auto& envoi = e.Netio ? EnvoieNetio : Envoie;
    // Without a sender connected the datagram is dropped, and the queue still moves on.
    if (envoi) envoi(e.Adresse, e.Port, e.Octets);
    return true;
}

void MoteurAlarmes::CommandeNetio(const char* Adresse, uint8_t Sortie, uint8_t Etat) {
    // The frame contains a zero byte, so its length is given explicitly. Output 3 with a duration
    // of 10 is '#', 3, 10, 0, '%'; in the last place but two, 0 switches off and 1 switches on.
    const char trame[5] = {'#', static_cast<char>(Sortie), static_cast<char>(Etat), 0, '%'};
    EnvoieUdpAlarmes(Adresse, PortModulesNetio, std::string_view(trame, 5), false, true);
}

void MoteurAlarmes::EnvoieOrdre(const std::string& Texte, const PlanAlarme* Plan) {
    const std::string enregistreur = Reglages.AdresseIPEnregistreur;
    // The recorder gets each order on both its ports, the plan's other recorders on the
    // notification port only. Callers pass a null plan when there are none to copy.
    EnvoieUdpAlarmes(enregistreur, Reglages.PortCommande, Texte, false);
    EnvoieUdpAlarmes(enregistreur, Reglages.PortNotification, Texte, false);
    if (Plan)
        for (int32_t i = 0; i < Plan->NbEnregistreurs; ++i)
            EnvoieUdpAlarmes(Plan->Enregistreurs[i], Reglages.PortNotification, Texte, false);
}

// ---------------------------------------------------------------------------
// The engine tick

void MoteurAlarmes::Exploite() {
    // One reading of the clock serves the whole tick, so that its steps agree on the time.
    const int64_t maintenant = Maintenant();
    // Comes before the plan steps, so a fault whose delay has run out is served in the same tick.
    DefautsDifferes(maintenant);
    ExpireSortiesMaintenues(maintenant);
    // Runs before the orders: an alarm whose last order leaves in this tick is retired at a later
    // one.
    RetireAlarmesEntrees();
    SortiesProgrammees(maintenant, PremierTick);
    PremierTick = false;
    ExpireEtats(maintenant);
    Ordres();
    Sorties(maintenant);
    Mails();
    Appels();
    Transmissions();
    CodesAlarme();
    TextesSms();
}

void MoteurAlarmes::DefautsDifferes(int64_t maintenant) {
    const int32_t delai = Reglages.Transmission.DelaiDefautDiffere();
    for (size_t i = 0; i < FileDefautsDifferes.size(); ++i) {
        // One fault is raised per tick; the others that are due wait for the next ones.
        if (maintenant - FileDefautsDifferes[i].Arrivee <= delai) continue;
        const int32_t indice = FileDefautsDifferes[i].IndiceCamera;
        FileDefautsDifferes.erase(FileDefautsDifferes.begin() + static_cast<std::ptrdiff_t>(i));
        PriseEnCompteCamera(TypeDefaut, indice, 1);
        return;
    }
}

void MoteurAlarmes::ExpireSortiesMaintenues(int64_t maintenant) {
    // A setting of 0 means that held outputs are not cut off by time.
    if (Reglages.DelaiCoupureSorties <= 0) return;
    for (size_t i = 0; i < SortiesMaintenues.size(); ++i) {
        if (maintenant - SortiesMaintenues[i].Heure <= Reglages.DelaiCoupureSorties) continue;
        // Copied, because erasing the entry would leave a reference pointing at another one or at
        // nothing.
        const SortieMaintenue s = SortiesMaintenues[i];
        SortiesMaintenues.erase(SortiesMaintenues.begin() + static_cast<std::ptrdiff_t>(i));
        CommandeNetio(s.Adresse, s.Sortie, 0);
        return;
    }
}

void MoteurAlarmes::RetireAlarmesEntrees() {
    for (size_t i = 0; i < FileAlarmesEntrees.size(); ++i) {
        const EntreeAlarmeEntree& e = FileAlarmesEntrees[i];
        if (!e.EntreeTerminee) continue;
        bool enAttente = false;
        // An ended alarm stays while any action is still marked as to be done.
        for (int a = 0; a < Act::Nombre; ++a) enAttente = enAttente || e.Plan[a].AFaire;
        if (enAttente) continue;
        // The preset list counts only when an action walks it (a plan order
        // alone does not); else nothing would ever use it up.
        bool parcourue = false;
        for (int a : {Act::Ecran, Act::CamNetio, Act::Preset, Act::Mail})
            parcourue = parcourue || e.Plan[a].Demandee;
        // Each preset camera must have had its turn before the alarm goes.
        if (parcourue && !e.Plan.Presets.Epuisee()) continue;
        JournalAlarmes(plat::Format("Fin Alarme %.20s: traitement de la disparition", e.CleEntree).c_str());
        // Nothing to announce when no camera belongs to the alarm.
        if (e.Plan.Presets.Nombre > 0) {
            const std::string fin =
                plat::Format("FINCAMNETIO;%.30s;%d;", e.Plan.Presets.Camera[0], e.Plan.Presets.ValeurCamNetio[0]);
            EnvoieUdpAlarmes(Reglages.AdresseIPEnregistreur, Reglages.PortCommande, fin, false);
            EnvoieUdpAlarmes(Reglages.AdresseIPEnregistreur, Reglages.PortNotification, fin, false);
        }
        // Returning straight away matters: e refers to the entry just erased.
        FileAlarmesEntrees.erase(FileAlarmesEntrees.begin() + static_cast<std::ptrdiff_t>(i));
        return;
    }
}

void MoteurAlarmes::SortiesProgrammees(int64_t maintenant, bool Premier) {
    const plat::LocalTime h = plat::GetClock().Now();
    // Runs once per quarter hour: at 10:15:00 it does, at 10:15:30 only 30 s have passed, and at
    // 10:16 the minute no longer fits. The first tick runs whatever the time, so outputs are set
    // at start-up.
    if (!Premier && !(h.minute % 15 == 0 && maintenant - DerniereProgrammation > 60)) return;
    DerniereProgrammation = maintenant;
    PourChaque<FicheTelecommande>([&](const FicheTelecommande& t) {
        const bool actif = PlageActiveAlarmes(t.PlanningTelecommande());
        const int32_t nb = CompteBorne(t.NbSortiesTelecommande(), MaxSortiesTelecommande);
        for (int32_t i = 0; i < nb; ++i) {
            FichePeripherique p;
            if (!plat::FileExists(CheminDonnees(FichePeripherique::NomFichier))) break;
            // A device that is gone from the file is skipped, and the record's other outputs are
            // still served.
            if (!TrouvePeripherique(t.SortiesTelecommande(i).PeripheriqueTelecommande(), p)) continue;
            const int32_t sortie = t.SortiesTelecommande(i).SortieTelecommande();
            JournalAlarmes("Sortie Programmée"_cp, 2, Cut(p.NomPeripherique().data(), 20).c_str(),
                           plat::Format(actif ? "%d ACTIVATION" : "%d DESACTIVATION", sortie).c_str());
            // The wanted state is sent each time, changed or not, so an output that was altered in
            // between comes back into line.
            CommandeNetio(std::string(p.AdressePeripherique().substr(0, 20)).c_str(), static_cast<uint8_t>(sortie),
                          actif ? 1 : 0);
        }
        return true;
    });
}

void MoteurAlarmes::ExpireEtats(int64_t maintenant) {
    for (EntreeCameraAlarme& c : TableCamerasAlarmes) {
        if (maintenant - c.DerniereAlarme <= Reglages.DelaiRepetition) continue;
        // The states fade by time as well as by frames, since the frame that ends them may not
        // come. Fault and end marks are not touched here.
        if (c.EtatMouvement || c.EtatInactivite) c.EtatMouvement = c.EtatInactivite = 0;
        c.EtatExterne = c.EtatObjet = c.EtatSens = 0;
    }
}

namespace {

// Takes a pending one-shot action: true when it was pending.
bool Prend(PlanAlarme& p, int a) {
    if (!p.EnAttente(a)) return false;
    p[a].AFaire = 0;
    return true;
}

// The next preset order of a plan ("" when its list is used up, which ends
// the preset action).
std::string OrdrePreset(PlanAlarme& p) {
    if (!p.EnAttente(Act::Preset)) return "";
    ListePresets& l = p.Presets;
    // The end is noticed on the call after the last preset, so the action stays pending until
    // then.
    if (l.Epuisee()) {
        p[Act::Preset].AFaire = 0;
        return "";
    }
    // Camera "Hall", preset 4 and duration 15 give "Hall;PRESET;04;015;".
    std::string t = plat::Format("%.30s;PRESET;%02d;%03d;", l.Camera[l.Progression], l.Preset[l.Progression],
                                 l.Duree[l.Progression]);
    ++l.Progression;
    return t;
}

} // namespace

bool MoteurAlarmes::OrdreCamera(EntreeCameraAlarme& c) {
    PlanAlarme& p = c.Plan;
    std::string items;
    // All the pending one-shot actions leave together in one order, such as
    // "ALARME;Hall;BIP;PLAN;". The presets follow one per tick, once nothing else is pending.
    if (Prend(p, Act::Bip)) items += "BIP;";
    if (Prend(p, Act::Code)) items += "NVG;";
    if (Prend(p, Act::Son)) Ajoute(items, "WAV;%.*s;", Cut(c.SonAlarme, 30));
    if (Prend(p, Act::Cns)) Ajoute(items, "CNS;%.*s;", Cut(p.ConsignePlan, 30));
    if (Prend(p, Act::Plan)) items += "PLAN;";
    if (Prend(p, Act::Ecran)) items += "ECRAN;";
    if (Prend(p, Act::Photo)) items += "PHOTO;";
    if (!items.empty()) {
        std::string t = "ALARME;";
        Ajoute(t, "%.*s;", Cut(c.NomCamera, 30));
        EnvoieOrdre(t + items, &p);
        return true;
    }
    const std::string preset = OrdrePreset(p);
    if (preset.empty()) return false;
    EnvoieOrdre("ALARME;" + preset, &p);
    return true;
}

bool MoteurAlarmes::OrdreSysteme() {
    PlanAlarme& p = Systeme.Plan;
    std::string items;
    if (Prend(p, Act::Bip)) items += "BIP;";
    if (Prend(p, Act::Cns)) Ajoute(items, "CNS;%.*s;", Cut(p.ConsignePlan, 30));
    // These have no camera to refer to in a system alarm, so they are cleared without an order
    // rather than left pending.
    for (int a : {Act::Son, Act::Plan, Act::Ecran, Act::Photo}) Prend(p, a);
    if (!items.empty()) {
        EnvoieOrdre("ALARME;AL_SYSTEM;" + items, nullptr);
        return true;
    }
    const std::string preset = OrdrePreset(p);
    if (preset.empty()) return false;
    EnvoieOrdre("ALARME;" + preset, nullptr);
    return true;
}

bool MoteurAlarmes::OrdreEntree(EntreeAlarmeEntree& e) {
    PlanAlarme& p = e.Plan;
    ListePresets& l = p.Presets;
    std::string items;
    if (!l.Epuisee()) {
        // Plan and screen orders share the current preset camera, and the screen order moves the
        // list on. With cameras A and B, a screen and a CamNetio order in the same tick give
        // "A;ECRAN;" and then "ALCAMNETIO;B;" with B's value.
        const std::string nom = Cut(l.Camera[l.Progression], 30);
        if (Prend(p, Act::Plan)) Ajoute(items, "%.*s;PLAN;", nom);
        if (Prend(p, Act::Ecran)) {
            Ajoute(items, "%.*s;ECRAN;", nom);
            ++l.Progression;
        }
    }
    if (p.EnAttente(Act::CamNetio)) {
        if (l.Epuisee()) {
            p[Act::CamNetio].AFaire = 0;
        } else {
            items += plat::Format("ALCAMNETIO;%.30s;%d;", l.Camera[l.Progression], l.ValeurCamNetio[l.Progression]);
            ++l.Progression;
        }
    }
    items += OrdrePreset(p);
    // Plan and screen orders name a preset camera: without one left they
    // have nothing to show and are over.
    if (l.Epuisee()) {
        Prend(p, Act::Plan);
        Prend(p, Act::Ecran);
    }
    std::string fin;
    if (Prend(p, Act::Bip)) fin += "BIP;";
    if (Prend(p, Act::Son)) Ajoute(fin, "WAV;%.*s;", Cut(p.MessageVocal, 30));
    if (Prend(p, Act::Cns)) Ajoute(fin, "CNS;%.*s;", Cut(p.ConsignePlan, 30));
    // An order needs a name in front: when no preset camera has provided one, the alarm's key
    // takes its place.
    if (!fin.empty() && items.empty()) Ajoute(items, "%.*s;", Cut(e.CleEntree, 30));
    items += fin;
    if (items.empty()) return false;
    EnvoieOrdre("ALARME;" + items, nullptr);
    return true;
}

void MoteurAlarmes::Ordres() {
    for (EntreeCameraAlarme& c : TableCamerasAlarmes)
        if (OrdreCamera(c)) return;
    // One order at most leaves per tick, cameras before the system alarm and the system alarm
    // before inputs; whatever is left stays marked for later ticks.
    if (OrdreSysteme()) return;
    for (EntreeAlarmeEntree& e : FileAlarmesEntrees)
        if (OrdreEntree(e)) return;
}

bool MoteurAlarmes::ServeSortie(PlanAlarme& p, int64_t maintenant, bool Coupure) {
    if (!p.EnAttente(Act::Sortie)) return false;
    ListeSorties& l = p.Sorties;
    if (l.Epuisee()) {
        p[Act::Sortie].AFaire = 0;
        return false;
    }
    // Advanced before the output is handled, so one that ends up sending nothing is still passed
    // over and cannot block the list.
    const int32_t i = l.Progression++;
    const uint8_t sortie = static_cast<uint8_t>(l.Sortie[i]);
    // A positive duration travels in the command itself, so nothing needs to be remembered about
    // this output.
    if (l.Duree[i] > 0) {
        CommandeNetio(l.Adresse[i], sortie, static_cast<uint8_t>(l.Duree[i]));
        return true;
    }
    for (SortieMaintenue& s : SortiesMaintenues)
        if (std::strcmp(s.Adresse, l.Adresse[i]) == 0 && s.Sortie == sortie) {
            // Already held, perhaps by another alarm: only its cut-off time is pushed back, with
            // no command.
            s.Heure = maintenant;
            return true;
        }
    // With the table full the output is passed over, as nothing would be left to cut it off in
    // time.
    if (SortiesMaintenues.size() >= MaxSortiesMaintenues) return true;
    SortieMaintenue s{};
    plat::CopyText(s.Adresse, l.Adresse[i]);
    s.Sortie = sortie;
    s.Heure = maintenant;
    SortiesMaintenues.push_back(s);
    CommandeNetio(l.Adresse[i], sortie, Coupure ? 0 : 1);
    return true;
}

void MoteurAlarmes::Sorties(int64_t maintenant) {
    for (EntreeCameraAlarme& c : TableCamerasAlarmes)
        if (ServeSortie(c.Plan, maintenant, c.FinDefaut || c.FinExterne)) break;
    // The system alarm has its turn whether or not a camera was served, so a tick can serve one
    // output in each of the three groups.
    ServeSortie(Systeme.Plan, maintenant, false);
    for (EntreeAlarmeEntree& e : FileAlarmesEntrees)
        if (ServeSortie(e.Plan, maintenant, e.EntreeTerminee)) break;
}

void MoteurAlarmes::Mails() {
    // One hand-off record: a request not yet taken keeps the others waiting.
    auto donne = [this](const char* adresse, int32_t ref, const char* photo) {
        // False covers both a lock not had and a record still busy. The callers then leave
        // Progression where it is, and the same recipient is tried again.
        if (VerrouilleAlarmes() != 0) return false;
        const bool libre = !DemandeMail.MailEnCours && !DemandeMail.MailDemande;
        if (libre) {
            plat::CopyText(DemandeMail.Destinataire, adresse);
            // Must be emptied: a body left over from the daily mail would be sent in place of the
            // alarm's text.
            DemandeMail.Corps[0] = 0;
            DemandeMail.RefAlarme = ref;
            plat::CopyText(DemandeMail.CameraPhoto, photo);
            DemandeMail.MailDemande = 1;
        }
        DeverrouilleAlarmes();
        // Called after the release, so that whatever it wakes can take the lock at once.
        if (libre && ReveilMail) ReveilMail();
        return libre;
    };
    for (size_t i = 0; i < TableCamerasAlarmes.size(); ++i) {
        EntreeCameraAlarme& c = TableCamerasAlarmes[i];
        PlanAlarme& p = c.Plan;
        if (!p.AServir(Act::Mail)) continue;
        p[Act::Mail].AFaire = 0;
        // The end of the list is found on the visit after the last recipient. A camera with no
        // active state left drops its remaining mails the same way.
        if (p.Mails.Epuisee() || !c.UnEtatActif()) {
            p[Act::Mail].Faite = 1;
            continue;
        }
        if (donne(p.Mails.Texte[p.Mails.Progression], static_cast<int32_t>(i), c.NomCamera)) ++p.Mails.Progression;
        break;
    }
    PlanAlarme& s = Systeme.Plan;
    if (s.AServir(Act::Mail)) {
        s[Act::Mail].AFaire = 0;
        if (s.Mails.Epuisee() || !Systeme.SystemeActif) s[Act::Mail].Faite = 1;
        else if (donne(s.Mails.Texte[s.Mails.Progression], -1, "")) ++s.Mails.Progression;
    }
    for (size_t i = 0; i < FileAlarmesEntrees.size(); ++i) {
        PlanAlarme& p = FileAlarmesEntrees[i].Plan;
        if (!p.AServir(Act::Mail)) continue;
        p[Act::Mail].AFaire = 0;
        if (p.Mails.Epuisee()) {
            p[Act::Mail].Faite = 1;
            continue;
        }
        ListePresets& l = p.Presets;
        // The next preset camera supplies the picture; an empty name means a mail without a
        // snapshot.
        const char* photo = l.Epuisee() ? "" : l.Camera[l.Progression];
        if (donne(p.Mails.Texte[p.Mails.Progression], static_cast<int32_t>(TableCamerasAlarmes.size() + i), photo)) {
            ++p.Mails.Progression;
            // The presets advance with the mails, so successive recipients get the pictures of
            // successive cameras while there are some.
            if (!l.Epuisee()) ++l.Progression;
        }
        break;
    }
}

bool MoteurAlarmes::DemandeAppelLibre() { return !DemandeAppel.AppelEnCours && !DemandeAppel.AppelDemande; }

void MoteurAlarmes::DonneAppel(const char* Numero, int32_t Ref) {
    DemandeAppelAlarme& d = DemandeAppel;
    // The caller must hold the lock and have seen the record free; nothing is checked again here.
    d.RefAlarme = Ref;
    plat::CopyText(d.ServeurSip, Reglages.ServeurSip);
    d.DelaiSonnerie = Reglages.DelaiSonnerie;
    // The prefix goes only before numbers of ten characters or more, so short internal ones are
    // dialled as they are: with the prefix 0, "212" still gives "212@".
    if (Reglages.PrefixeAppel[0] && std::strlen(Numero) >= 10)
        plat::FormatInto(d.NumeroSip, "%.10s%.20s@", Reglages.PrefixeAppel, Numero);
    else
        plat::FormatInto(d.NumeroSip, "%.20s@", Numero);
    plat::CopyText(d.NomAffiche, "vueStoreQN7");
    // Both are reset so that nothing from an earlier call is taken for an answer to this one.
    d.Chiffres[0] = 0;
    d.Acquitte = 0;
    // A camera alarm speaks its voice message and its alarm sound, an input
    // alarm its voice message; a system alarm has none.
    d.MessageAlarme1[0] = d.MessageAlarme2[0] = d.NomAlarme[0] = 0;
    const auto nCameras = static_cast<int32_t>(TableCamerasAlarmes.size());
    if (Ref >= 0 && Ref < nCameras) {
        const EntreeCameraAlarme& c = TableCamerasAlarmes[static_cast<size_t>(Ref)];
        plat::CopyText(d.MessageAlarme1, c.Plan.MessageVocal);
        plat::CopyText(d.MessageAlarme2, c.SonAlarme);
        plat::CopyText(d.NomAlarme, c.NomCamera);
    } else if (Ref >= nCameras && Ref - nCameras < static_cast<int32_t>(FileAlarmesEntrees.size())) {
        const EntreeAlarmeEntree& e = FileAlarmesEntrees[static_cast<size_t>(Ref - nCameras)];
        plat::CopyText(d.MessageAlarme1, e.Plan.MessageVocal);
        plat::CopyText(d.NomAlarme, e.CleEntree);
    }
    // Raised last, when the record is complete. The wake-up that follows runs while Appels still
    // holds the lock.
    d.AppelDemande = 1;
    if (ReveilAppel) ReveilAppel();
}

void MoteurAlarmes::Appels() {
    const ReglagesTransmission& t = Reglages.Transmission;
    const bool arret = AlarmeAcquittee && t.ArretAppelsSurAcquit();
    // The first round plus the repeats: a setting of 2 makes three rounds.
    const int32_t tours = t.NbRelancesAppel() + 1;
    // One step of a plan's call list: false when the family's loop goes on
    // to the next plan, true when it ends there.
    auto etape = [&](PlanAlarme& p, bool etat, int32_t ref, bool systeme) {
        if (!p.AServir(Act::Appel)) return false;
        if (arret) {
            // After an acknowledgement the calls count as done without being made, and the loop
            // goes on to close those of the next plans too.
            p[Act::Appel] = {p[Act::Appel].Demandee, 0, 1};
            return false;
        }
        p[Act::Appel].AFaire = 0;
        if (p.Appels.Epuisee()) {
            // A used-up list is one round finished. With three rounds, NbTours at 1 and 2 starts
            // the list again and 3 ends it.
            ++p.NbTours;
            if (p.NbTours < tours) {
                p.Appels.Progression = 0;
            } else {
                p[Act::Appel].Faite = 1;
                // The system alarm ends with its calls; Mails and TextesSms read the same flag.
                if (systeme) Systeme.SystemeActif = 0;
                return false;
            }
        }
        if (!etat) {
            p[Act::Appel].Faite = 1;
            return false;
        }
        if (VerrouilleAlarmes() != 0) return true;
        // When a call is under way the number is kept, and it is tried again at a later tick.
        if (DemandeAppelLibre()) {
            DonneAppel(p.Appels.Texte[p.Appels.Progression], ref);
            ++p.Appels.Progression;
        }
        DeverrouilleAlarmes();
        return true;
    };
    for (size_t i = 0; i < TableCamerasAlarmes.size(); ++i)
        if (etape(TableCamerasAlarmes[i].Plan, TableCamerasAlarmes[i].UnEtatActif(), static_cast<int32_t>(i), false))
            break;
    etape(Systeme.Plan, Systeme.SystemeActif != 0, -1, true);
    // Queued inputs are passed as active even when ended, so a brief alarm is still called out.
    for (size_t i = 0; i < FileAlarmesEntrees.size(); ++i)
        if (etape(FileAlarmesEntrees[i].Plan, true, static_cast<int32_t>(TableCamerasAlarmes.size() + i), false))
            break;
}

void MoteurAlarmes::Transmissions() {
    for (size_t i = 0; i < TableCamerasAlarmes.size(); ++i) {
        EntreeCameraAlarme& c = TableCamerasAlarmes[i];
        PlanAlarme& p = c.Plan;
        if (!p.AServir(Act::Transm)) continue;
        p[Act::Transm].AFaire = 0;
        if (p.Transm.Epuisee() || !c.UnEtatActif()) {
            p[Act::Transm].Faite = 1;
            continue;
        }
        std::string trame = "$TTTTTTTTF";
        // One byte names the camera by its place in the table: index 3 is sent as 4, or as 131
        // while it is in fault.
        trame += static_cast<char>(c.EnDefaut ? i + 128 : i + 1);
        trame += static_cast<char>(2);
        trame += Reglages.AdresseIPEnregistreur;
        const int32_t k = p.Transm.Progression++;
        EnvoieUdpAlarmes(p.Transm.Adresse[k], p.Transm.Port[k], trame, false);
        // One frame per tick for all the cameras together; EnvoieUdpAlarmes sends it five times.
        return;
    }
}

void MoteurAlarmes::CodesAlarme() {
    for (EntreeCameraAlarme& c : TableCamerasAlarmes) {
        PlanAlarme& p = c.Plan;
        if (!p.AServir(Act::Code)) continue;
        p[Act::Code].AFaire = 0;
        if (p.Code.Epuisee()) {
            p[Act::Code].Faite = 1;
            continue;
        }
        // Code 12 and rank 3 give "$001203$", with "!!" added when the option is set. Unlike the
        // transmissions, this does not look at the camera's state.
        std::string trame = plat::Format("$%04d%02d$", c.CodeAlarme, c.RangEnregistreur);
        if (c.OptionCodeAlarme) trame += "!!";
        const int32_t k = p.Code.Progression++;
        EnvoieUdpAlarmes(p.Code.Adresse[k], p.Code.Port[k], trame, true);
        return;
    }
}

void MoteurAlarmes::TextesSms() {
    // One step: false when the family's loop goes on to the next plan.
    auto etape = [&](PlanAlarme& p, bool etat, const std::string& texte) {
        if (!p.AServir(Act::Sms)) return false;
        p[Act::Sms].AFaire = 0;
        if (VerrouilleAlarmes() != 0) return true;
        bool suite = false, remis = false;
        // After a modem error the remaining texts are given up, so that alarms do not wait on a
        // modem that cannot send.
        if (p.Sms.Epuisee() || !etat || DemandeSms.ErreurModem) {
            p[Act::Sms].Faite = 1;
            suite = true;
        } else if (!DemandeSms.SmsEnCours && !DemandeSms.SmsDemande) {
            plat::CopyText(DemandeSms.NumeroSms, Cut(p.Sms.Texte[p.Sms.Progression], 20));
            plat::CopyText(DemandeSms.TexteSms, texte);
            DemandeSms.SmsDemande = 1;
            ++p.Sms.Progression;
            remis = true;
        }
        DeverrouilleAlarmes();
        if (remis && ReveilSms) ReveilSms();
        // True ends the group for this tick, whether a text was handed over or the record was
        // busy; false lets the next plan have its turn.
        return !suite;
    };
    for (EntreeCameraAlarme& c : TableCamerasAlarmes) {
        // The same precedence as in CorpsMailCamera: keep the two in step, so that mail and text
        // message report the same state.
        const char* etat = c.EnDefaut         ? "Caméra en défaut"_cp
                           : c.FinDefaut      ? "Caméra retour à la normale"_cp
                           : c.EtatMouvement  ? "Mouvements détectés"_cp
                           : c.EtatExterne    ? "Alarme tcp caméra"_cp
                           : c.EtatObjet      ? "Objet suspect détecté"_cp
                           : c.EtatSens       ? "Sens interdit détecté"_cp
                           : c.EtatInactivite ? "Inactivité détectée"_cp
                                              : "";
        if (etape(c.Plan, c.UnEtatActif(), plat::Format("%.30s : %s", c.NomCamera, etat))) break;
    }
    etape(Systeme.Plan, Systeme.SystemeActif != 0, "ALARME SYSTEME");
    for (EntreeAlarmeEntree& e : FileAlarmesEntrees)
        if (etape(e.Plan, true, Cut(e.MessageEntree, 80))) break;
}
