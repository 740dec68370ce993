#pragma once
// The dispatcher's alarm engine: the settings loaded once at start, the
// camera table, the four intakes (camera, system, input, inactivity) that
// turn alarms into action plans by the rules of "alarmes_v1.dat" and the
// recipients of "destinataires_v1.dat", and the engine tick that carries the
// plans out one step at a time.
//
// Everything here runs on the main thread; the hand-off records of calls,
// texts and mails are the only state shared with other threads, under
// VerrouilleAlarmes. Datagrams leave through Envoie, so tests capture them.
#include "U_TramesAlarmes.h"
#include "common/U_Fiches.h"
#include "platform/Lock.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Actions of a plan, in the order of the plan's records.
namespace Act {
enum Indice : int { Bip, Plan, Ecran, Photo, Preset, Sortie, CamNetio, Son, Cns, Mail, Appel, Sms, Transm, Code, Nombre };
}

struct EtatAction {
    uint8_t Demandee = 0; // the matched rules ask for it
    uint8_t AFaire = 0;   // pending: the engine still has to carry it out
    uint8_t Faite = 0;    // done (list actions)
};

inline constexpr int MaxListe = 20;

template <int Largeur>
struct ListeTextes {
    int32_t Nombre = 0, Progression = 0;
    char Texte[MaxListe][Largeur]{};
    bool Epuisee() const { return Progression >= Nombre; }
};

struct ListeSorties {
    int32_t Nombre = 0, Progression = 0;
    char Adresse[MaxListe][21]{};
    int32_t Sortie[MaxListe]{};
    int32_t Duree[MaxListe]{}; // 0: held while the alarm lasts
    bool Epuisee() const { return Progression >= Nombre; }
};

struct ListePresets {
    int32_t Nombre = 0, Progression = 0;
    char Camera[MaxListe][21]{};
    int32_t ValeurCamNetio[MaxListe]{};
    int32_t Preset[MaxListe]{}; // 1-based
    int32_t Duree[MaxListe]{};
    bool Epuisee() const { return Progression >= Nombre; }
};

struct ListeAdresses {
    int32_t Nombre = 0, Progression = 0;
    char Adresse[MaxListe][31]{};
    int32_t Port[MaxListe]{};
    bool Epuisee() const { return Progression >= Nombre; }
};

// The plan of one alarm: what its rules ask and how far the engine is.
struct PlanAlarme {
    EtatAction Actions[Act::Nombre];
    int32_t NbEnregistreurs = 0; // recorder addresses (camera alarms)
    char Enregistreurs[MaxListe][21]{};
    ListeSorties Sorties;
    ListePresets Presets;
    ListeTextes<81> Mails;
    ListeTextes<21> Appels;
    ListeTextes<21> Sms;
    ListeAdresses Transm;
    ListeAdresses Code;
    int32_t NbTours = 0;
    char ConsignePlan[101]{};
    char MessageVocal[31]{};

    EtatAction& operator[](int a) { return Actions[a]; }
    const EtatAction& operator[](int a) const { return Actions[a]; }
    bool EnAttente(int a) const { return Actions[a].Demandee && Actions[a].AFaire; }
    bool AServir(int a) const { return Actions[a].Demandee && !Actions[a].Faite; }
    // Clears every request, every list and the call rounds.
    void Efface();
    // Marks a requested action pending and not done.
    void MarqueAFaire(int a);
};

struct EntreeCameraAlarme {
    char NomCamera[31]{};
    int32_t NumeroCamera = 0;
    uint8_t EnDefaut = 0, FinDefaut = 0, EtatMouvement = 0, EtatObjet = 0, EtatSens = 0, EtatExterne = 0,
            FinExterne = 0, EtatInactivite = 0;
    int64_t HeureDefaut = 0, DerniereAlarme = 0, DerniereActivite = 0;
    int32_t CodeAlarme = 0;
    uint8_t OptionCodeAlarme = 0;
    int32_t RangEnregistreur = 0;
    char SonAlarme[31]{};
    PlanAlarme Plan;

    // EnDefaut, FinDefaut, FinExterne, motion, object, wrong way, external, inactivity.
    bool UnEtatActif() const {
        return EnDefaut || FinDefaut || FinExterne || EtatMouvement || EtatObjet || EtatSens || EtatExterne ||
               EtatInactivite;
    }
};

struct AlarmeSysteme {
    uint8_t SystemeActif = 0;
    PlanAlarme Plan;
};

struct EntreeAlarmeEntree {
    char CleEntree[31]{};
    int32_t IdPeripherique = 0, NumeroEntree = 0, NiveauActif = 0;
    int64_t HeureDebut = 0;
    uint8_t EntreeTerminee = 0;
    char MessageEntree[81]{};
    char NomPeripherique[21]{};
    FicheAlarme Regle; // the rule that started it: its end needs no rule of the moment
    PlanAlarme Plan;
};

struct DefautEnAttente {
    int32_t IndiceCamera;
    int64_t Arrivee;
};

struct EvenementDispositif {
    int32_t IdPeripherique, Entree, Etat;
};

struct SortieMaintenue {
    char Adresse[21];
    uint8_t Sortie;
    int64_t Heure;
};

// Hand-offs to the call, text-message and mail threads. A request not yet
// taken (…Demande) counts as busy, as a channel in use does, so a second
// request never overwrites the first.
struct DemandeAppelAlarme {
    int16_t AppelEnCours = 0;
    uint8_t AppelDemande = 0;
    char ServeurSip[21]{};
    int32_t DelaiSonnerie = 0;
    char NumeroSip[31]{};
    char NomAffiche[21]{};
    int32_t RefAlarme = -1;
    char Chiffres[32]{};
    uint8_t Acquitte = 0;
    // The alarm's two voice messages and the name its acknowledgement is
    // journalled with, copied at the hand-off (the call thread never reads
    // the engine's tables).
    char MessageAlarme1[31]{}, MessageAlarme2[31]{}, NomAlarme[31]{};
};
struct DemandeSmsAlarme {
    int16_t SmsEnCours = 0;
    uint8_t ErreurModem = 0;
    uint8_t SmsDemande = 0;
    char NumeroSms[21]{};
    char TexteSms[120]{};
};
struct DemandeMailAlarme {
    int16_t MailEnCours = 0;
    uint8_t MailDemande = 0;
    char Destinataire[81]{};
    char Corps[200]{};
    int32_t RefAlarme = -1; // camera index, camera count + input index, -1 system or daily mail
    char CameraPhoto[21]{};
};

inline constexpr int MaxCamerasAlarmes = 120;
inline constexpr int MaxFileAttente = 100;
inline constexpr int MaxSortiesMaintenues = 100;
inline constexpr int PortModulesNetio = 51;

// The settings of the dispatcher, read once at start.
struct ReglagesAlarmes {
    ReglagesTransmission Transmission;
    bool FichiersEnregistreur = false; // cameras_v1.dat and enregistreurs_v1.dat both opened
    int32_t PortAlarmes = 6003;
    char AdresseAlarmes[21]{};
    char AdresseIPEnregistreur[41]{};
    int32_t PortCommande = 0;
    int32_t PortNotification = 0;
    int32_t DelaiRepetition = 0;     // seconds
    int32_t DelaiCoupureSorties = 0; // seconds
    char ServeurSip[21]{};
    int32_t DelaiSonnerie = 0;
    char PrefixeAppel[11]{};
    char SujetMail[60]{};
};

class MoteurAlarmes {
public:
    MoteurAlarmes();

    // Reads transmetteurs_v1.dat, then (when both open) enregistreurs_v1.dat
    // and cameras_v1.dat: the working settings, the journal size and the
    // camera table. The third line of visualisateur.lck gives the mail subject.
    void ChargeReglages();

    // ---- Intakes ----
    // A datagram of the alarm port (the peer already trusted). Answers true
    // for "STOP": the caller ends the process.
    bool TraiteTrameAlarme(std::string_view Datagramme);
    // A Netio frame from Adresse: acknowledged, then an input alarm when the
    // sender is a known module.
    void TraiteTrameNetio(std::string_view Datagramme, const std::string& Adresse);
    // One queued device event per call (TimerIoAxis).
    void TraiteEvenementDispositif();
    void PriseEnCompteCamera(int32_t Type, int32_t Indice, int32_t Valeur);
    void PriseEnCompteSysteme(int32_t Valeur);
    // State as converted by the input's NiveauActif.
    void AlarmeEntree(const FichePeripherique& Peripherique, int32_t Entree, int32_t Etat);
    void ControleInactivite();
    void MailJournalier();
    void FinInhibitionTemporisee();

    // ---- The engine tick: one step of each action family per call ----
    void Exploite();

    // ---- Sends ----
    // One datagram to address:port, from the socket of that use.
    std::function<void(const std::string& Adresse, int Port, std::string_view Octets)> Envoie;
    std::function<void(const std::string& Adresse, int Port, std::string_view Octets)> EnvoieNetio;
    // Five sends 10 ms apart, or one, each 10 ms at least after the one
    // before it. The datagrams wait in FileEnvois, in order; with ArmeEnvois
    // set the first leaves at once and ArmeEnvois starts the caller's 10 ms
    // timer, whose every turn calls EnvoieSuivant until it answers false.
    // Without it (tests) everything leaves at once.
    void EnvoieUdpAlarmes(const std::string& Adresse, int Port, std::string_view Octets, bool Unique,
                          bool Netio = false);
    bool EnvoieSuivant();
    // Wake the text-message thread and the mail side after a hand-off.
    std::function<void()> ReveilSms, ReveilMail, ReveilAppel;
    std::function<void()> ArmeEnvois;
    struct EnvoiEnAttente {
        bool Netio;
        std::string Adresse;
        int Port;
        std::string Octets;
    };
    std::deque<EnvoiEnAttente> FileEnvois;
    void CommandeNetio(const char* Adresse, uint8_t Sortie, uint8_t Etat);

    // ---- State ----
    ReglagesAlarmes Reglages;
    std::vector<EntreeCameraAlarme> TableCamerasAlarmes;
    AlarmeSysteme Systeme;
    std::vector<EntreeAlarmeEntree> FileAlarmesEntrees;
    std::vector<DefautEnAttente> FileDefautsDifferes;
    std::vector<EvenementDispositif> FileEvenementsDispositifs GUARDED_BY(VerrouAlarmes);
    std::vector<SortieMaintenue> SortiesMaintenues;
    DemandeAppelAlarme DemandeAppel GUARDED_BY(VerrouAlarmes);
    DemandeSmsAlarme DemandeSms GUARDED_BY(VerrouAlarmes);
    DemandeMailAlarme DemandeMail GUARDED_BY(VerrouAlarmes);
    uint8_t AlarmeAcquittee = 0;
    uint8_t AlarmesInhibees = 0, InhibitionTemporisee = 0;
    int64_t DebutInhibition = 0, DureeInhibitionEnCours = 0;
    uint8_t SystemeOkAlarmes = 1;
    int64_t DerniereProgrammation = 0, DernierMailJournalier = 0;
    bool PremierTick = true;

    // Guards the hand-offs and the device event queue (60 s wait).
    plat::OwnerLock VerrouAlarmes{60000};
    int32_t VerrouilleAlarmes() TRY_ACQUIRE(0, VerrouAlarmes) { return VerrouAlarmes.Acquire(); }
    void DeverrouilleAlarmes() RELEASE(VerrouAlarmes) { VerrouAlarmes.Release(); }

private:
    // Matchers.
    bool ApparieCamera(int32_t Type, EntreeCameraAlarme& Camera);
    bool ApparieSysteme();
    bool ApparieEntree(EntreeAlarmeEntree& Entree);
    void AjouteActionsRegle(PlanAlarme& Plan, const FicheAlarme& Regle);
    void AjouteDestinataire(PlanAlarme& Plan, const FicheAlarme& Regle, const FicheDestinataire& D, bool Camera,
                            bool Entree);
    void ReconstruitPlanCamera(EntreeCameraAlarme& Camera, const FicheAlarme& Regle);

    // Engine steps.
    void DefautsDifferes(int64_t Maintenant);
    void ExpireSortiesMaintenues(int64_t Maintenant);
    void RetireAlarmesEntrees();
    void SortiesProgrammees(int64_t Maintenant, bool Premier);
    void ExpireEtats(int64_t Maintenant);
    void Ordres();
    void Sorties(int64_t Maintenant);
    void Mails();
    void Appels();
    void Transmissions();
    void CodesAlarme();
    void TextesSms();

    bool OrdreCamera(EntreeCameraAlarme& Camera);
    bool OrdreSysteme();
    bool OrdreEntree(EntreeAlarmeEntree& Entree);
    void EnvoieOrdre(const std::string& Texte, const PlanAlarme* Plan);
    bool ServeSortie(PlanAlarme& Plan, int64_t Maintenant, bool Coupure);
    bool DemandeAppelLibre() REQUIRES(VerrouAlarmes);

    bool espacementEnCours_ = false;
    void DonneAppel(const char* Numero, int32_t Ref) REQUIRES(VerrouAlarmes);
};

// True when the rule's grid is on for the current quarter hour; row 6 on a
// Sunday and on a holiday of the dispatcher's own rule.
bool PlageActiveAlarmes(const PlanningHebdo& Planning);
// A record of feries_v1.dat whose day and month are today's (the stored day
// as it is: the recorder's own rule reads it as the day before).
bool EstJourFerieAlarmes();

// Journal record of the dispatcher (origin 'T').
void JournalAlarmes(const char* Titre, uint8_t Type = 0, const char* Nom = "", const char* Detail = "");
