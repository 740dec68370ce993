/*
 * Runs the alarm dispatcher: a window, hidden soon after the start, whose timers and UDP sockets
 * feed the engine Moteur, with SMS, mail and SIP services beside it. The constructor wires the
 * timers, sockets and sending callbacks; FormCreate then loads the settings, builds the services
 * and opens the ports, so that handlers are in place before data can arrive. AlarmesMain prepares
 * the process, builds the window and runs the event loop until Arrete or an authorised close ends
 * it.
 */
#include "U_AlPrincipale.h"

#include "common/U_Confiance.h"
#include "common/U_Dossiers.h"
#include "common/U_Journal.h"
#include "common/U_Messages.h"
#include "common/U_Verrous.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <sstream>
#include <vector>

namespace {

// The message hook is a plain function without a context, so it finds the window through this
// pointer, which is null outside the window's life.
TAlPrincipale* AlPrincipale = nullptr;

} // namespace

TAlPrincipale::TAlPrincipale(const std::string& AdresseEcoute)
    : plat::Form(TitreAlarmes), adresseEcoute_(AdresseEcoute) {
    AlPrincipale = this;
    TimerExploit.OnTimer = [this] { Garde("TimerExploit", [this] { TimerExploitTimer(); }); };
    TimerIoAxis.OnTimer = [this] { Garde("TimerIoAxis", [this] { Moteur.TraiteEvenementDispositif(); }); };
    TimerInactivite.OnTimer = [this] {
        Garde("TimerInactivite", [this] {
            // Both calls share one guard: if the first throws, the daily mail is skipped for this
            // tick and tried again at the next.
            Moteur.ControleInactivite();
            Moteur.MailJournalier();
        });
    };
    Timerimpuls.OnTimer = [this] { Garde("Timerimpuls", [this] { Moteur.FinInhibitionTemporisee(); }); };
    TimerInit.OnTimer = [this] { TimerInitTimer(); };
    UDPAlarmes.OnDataAvailable = [this](const char* d, int n, const std::string& a, int p) {
        Garde("UDPAlarmes", [&] { UDPAlarmesDataAvailable(d, n, a, p); });
    };
    UDPNetio.OnDataAvailable = [this](const char* d, int n, const std::string& a, int p) {
        try {
            UDPNetioDataAvailable(d, n, a, p);
        } catch (const std::exception& e) {
            // Here the exception's own text becomes the journal line, where Garde writes a fixed
            // title and adds the text as detail.
            JournalAlarmes(e.what(), 0, "Netio");
        }
    };
    Moteur.Envoie = [this](const std::string& a, int p, std::string_view o) {
        UDPRetourEnreg.SendTo(a, p, o.data(), o.size());
    };
    Moteur.EnvoieNetio = [this](const std::string& a, int p, std::string_view o) {
        UDPNetioAcq.SendTo(a, p, o.data(), o.size());
    };
    TimerEnvois.OnTimer = [this] {
        // The timer runs only while there is something to send: EnvoieSuivant returning false
        // stops it, and the engine starts it again through ArmeEnvois.
        if (!Moteur.EnvoieSuivant()) TimerEnvois.SetEnabled(false);
    };
    Moteur.ArmeEnvois = [this] { TimerEnvois.SetEnabled(true); };
    OnCloseQuery = [this](bool& canClose) { FormCloseQuery(canClose); };
    FormCreate();
}

TAlPrincipale::~TAlPrincipale() {
    // The hook goes before the pointer is cleared and the members are destroyed, so no window
    // message is led to a half-destroyed window.
    plat::MessageBus::SetHook(nullptr);
    if (AlPrincipale == this) AlPrincipale = nullptr;
}

// Keeps an exception from escaping into the event loop: it is written to the journal with the
// handler's name, the rest of that call is lost and the program carries on.
void TAlPrincipale::Garde(const char* Lieu, const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        JournalAlarmes("Erreur Système"_cp, 0, Lieu, e.what());
    } catch (...) {
        JournalAlarmes("Erreur Système"_cp, 0, Lieu, "Exception inconnue");
    }
}

void TAlPrincipale::FormCreate() {
    // Must come first: the peer list, the modem commands, the mail account, the SIP identity and
    // the port numbers below are all taken from these settings.
    Moteur.ChargeReglages();
    // Peers of the alarm port: this host, the recorder and the stations and
    // networks of securite.ini. Anyone else could silence or inhibit the
    // whole alarm system.
    FixeOrigineConfiance('T');
    // Filled before the ports open, because UDPAlarmesDataAvailable drops every datagram whose
    // sender is not on the list.
    ChargeConfiance();
    AutoriseAdresse(RolePair::Alarme, Moteur.Reglages.AdresseIPEnregistreur);
    plat::MessageBus::SetHook(TraiteMessageAlarmes);

    const ReglagesTransmission& t = Moteur.Reglages.Transmission;
    std::string commandes[5];
    for (int i = 0; i < 5; ++i) commandes[i] = std::string(t.CommandesModem(i));
    Sms = std::make_unique<TH_sms>(Moteur, t.PortComSms(), commandes);
    // Set once Sms exists, since the callback dereferences it, and before the thread starts.
    Moteur.ReveilSms = [this] { Sms->Wake(); };
    Sms->Start();

    ReglagesMail m;
    m.Programme = std::string(DossierProgramme) + "CMail";
    m.Serveur = std::string(t.ServeurMail());
    m.Utilisateur = std::string(t.UserMail());
    m.MotDePasse = std::string(t.MdpMail());
    m.Expediteur = std::string(t.ExpediteurMail());
    m.Sujet = Moteur.Reglages.SujetMail;
    m.FichierMotDePasse = CheminDonnees("cmail.pwd");
    Mail = std::make_unique<ServiceMail>(Moteur, std::move(m));
    TimerMail.OnTimer = [this] {
        Garde("TimerMail", [this] {
            // Same pattern as TimerEnvois: the timer stops when Tour has nothing more to do, and
            // ReveilMail restarts it.
            if (!Mail->Tour()) TimerMail.SetEnabled(false);
        });
    };
    Moteur.ReveilMail = [this] { TimerMail.SetEnabled(true); };

    // Calls leave from the SIP listener's own socket: the peer answers to
    // the port a request came from.
    IdentiteSip id;
    id.Local = Moteur.Reglages.AdresseAlarmes;
    Voie = std::make_unique<VoieSip>(Moteur, id);
    Voie->EnvoieSip = [this](const std::string& a, int p, const std::string& t) { UDP5060.Envoie(a, p, t); };
    UDP5060.OnDataAvailable = [this](const char* d, int n, const std::string& a, int p) {
        Garde("UDP5060", [&] { Voie->RecoitSip(std::string_view(d, static_cast<size_t>(n)), a, p); });
    };
    UDP41000.OnDataAvailable = [this](const char* d, int n, const std::string& a, int) {
        Garde("UDP41000", [&] { Voie->RecoitRtp(std::string_view(d, static_cast<size_t>(n)), a); });
    };
    ThVoieSip = std::make_unique<TH_VoieSIP>(*Voie);
    Th20ms = std::make_unique<TH_20ms>(*Voie);
    // These wake-ups follow the creation of both threads because they dereference them. The engine
    // and the SIP side wake the same call thread; RTP has its own.
    Voie->ReveilAppel = [this] { ThVoieSip->Wake(); };
    Voie->ReveilRtp = [this] { Th20ms->Wake(); };
    Moteur.ReveilAppel = [this] { ThVoieSip->Wake(); };
    ThVoieSip->Start();
    Th20ms->Start();

    // A failure among the first three leaves the rest of them closed; the
    // Netio listener is tried whatever happened before. Every port that
    // cannot be had is said; without the alarm port the program is deaf to
    // every sender and ends (AlarmesMain), so no second dispatcher stays
    // beside the one that holds it.
    const int portAlarmes = Moteur.Reglages.PortAlarmes;
    const auto ouvre = [this](EcouteUdp& e, int port, bool vital) {
        if (e.Ouvre(port, adresseEcoute_)) return true;
        SignaleEcoute(port, e.Erreur(), vital);
        // Only recorded here: FormCreate runs to its end, and AlarmesMain reads the flag through
        // Sourd once the window is built.
        if (vital) sourd_ = true;
        return false;
    };
    // An alarm port of 0 or less counts as passed without being opened, so sourd_ stays false and
    // the SIP port is tried next.
    if ((portAlarmes <= 0 || ouvre(UDPAlarmes, portAlarmes, true)) && ouvre(UDP5060, PortSipDefaut, false))
        ouvre(UDP41000, PortRtpDefaut, false);
    const int portNetio = Moteur.Reglages.Transmission.PortNetioAlarmes();
    if (portNetio > 0) ouvre(UDPNetio, portNetio, false);
    TimerInit.SetEnabled(true);
}

void TAlPrincipale::SignaleEcoute(int Port, int Erreur, bool Fin) {
    char nom[32], detail[160];
    plat::FormatInto(nom, "UDP %d", Port);
    plat::FormatInto(detail, "%.100s%s", std::strerror(Erreur), Fin ? " : arrêt du programme"_cp : "");
    JournalAlarmes("Port d'écoute indisponible"_cp, 0, nom, detail);
    char texte[220];
    // The precisions keep the message whole: 30 for the name, 150 for the detail and some thirty
    // for the fixed text stay below 220.
    plat::FormatInto(texte, "%s %.30s (%.150s)", "Port d'écoute indisponible :"_cp, nom, detail);
    plat::ShowMessage(texte, TitreAlarmes);
}

void TAlPrincipale::TimerInitTimer() {
    // Works once only: the window is hidden at the first tick, when the event loop is already
    // running.
    TimerInit.SetEnabled(false);
    Hide();
}

void TAlPrincipale::FormCloseQuery(bool& CanClose) {
    // A close asked from outside is refused (there is no desktop window to
    // minimise): the alarms go on until the end of recording closes it.
    CanClose = fermetureAutorisee_;
}

void TAlPrincipale::TimerExploitTimer() {
    // The timer is off while the engine works, so a long pass cannot be followed by ticks piled up
    // behind it. Relance switches it on again in its destructor, even when Exploite throws and
    // Garde catches.
    TimerExploit.SetEnabled(false);
    struct Relance {
        plat::Timer& t;
        ~Relance() { t.SetEnabled(true); }
    } relance{TimerExploit};
    Moteur.Exploite();
}

void TAlPrincipale::UDPAlarmesDataAvailable(const char* Donnees, int Longueur, const std::string& Adresse, int) {
    if (!PairAutorise(RolePair::Alarme, Adresse)) return;
    // A true result means that the frame asked for the program to stop.
    if (Moteur.TraiteTrameAlarme(std::string_view(Donnees, static_cast<size_t>(Longueur)))) Arrete();
}

void TAlPrincipale::UDPNetioDataAvailable(const char* Donnees, int Longueur, const std::string& Adresse, int) {
    Moteur.TraiteTrameNetio(std::string_view(Donnees, static_cast<size_t>(Longueur)), Adresse);
}

void TAlPrincipale::FermeSurMessage() {
    // The permission must precede Close, which asks FormCloseQuery and would otherwise be refused.
    fermetureAutorisee_ = true;
    Close();
}

void TAlPrincipale::Arrete() {
    // The loop ends now; the window's endpoint and the locks are released
    // on the way out, so nothing of this process is left behind.
    Loop().Quit();
}

// Two ways to end: the urgent stop quits the event loop directly, while the end of recording or
// viewing goes through an authorised close. Other messages leave Handled untouched, and so does
// any message that comes when no window exists.
void TraiteMessageAlarmes(const plat::WindowMessage& Message, bool& Handled) {
    if (!AlPrincipale) return;
    if (Message.msg == MessagesFenetre[Msg::ARRET_URGENT]) {
        Handled = true;
        AlPrincipale->Arrete();
    } else if (Message.msg == MessagesFenetre[Msg::FIN_DE_ENREG] || Message.msg == MessagesFenetre[Msg::FIN_DE_VISU]) {
        Handled = true;
        AlPrincipale->FermeSurMessage();
    }
}

std::string LitAdresseEcoute() {
    const auto texte = plat::ReadWholeFile(CheminDonnees("alarmes.ini"));
    if (!texte) return "";
    std::istringstream in(*texte);
    for (std::string ligne; std::getline(in, ligne);) {
        while (!ligne.empty() && (ligne.back() == '\r' || ligne.back() == ' ')) ligne.pop_back();
        const std::string cle = "AdresseEcoute=";
        // Searching backwards from position 0 can match only at the start of the line, so an
        // indented key is passed over.
        if (ligne.rfind(cle, 0) != 0) continue;
        uint32_t a = 0;
        const std::string adresse = ligne.substr(cle.size());
        // The first line with the key decides: an address that does not parse gives an empty text,
        // and later lines are not read.
        return plat::TextToIpv4(adresse, a) ? adresse : "";
    }
    return "";
}

int AlarmesMain(int argc, char** argv) {
    static constexpr std::initializer_list<plat::Signal> SignauxArret = {plat::Signal::Terminate,
                                                                        plat::Signal::Interrupt};
    // Done before any thread exists, because threads inherit the signal mask of their creator; the
    // signals then reach the program through WatchSignals only.
    plat::EventLoop::BlockSignals(SignauxArret);
    EnregistreMessages();
    if (argc > 1) (void)std::strtol(argv[1], nullptr, 10);

    FixeDossierProgramme(plat::ExecutableFolder().c_str());
    if (CreeVerrouJournal() != 0) plat::ShowMessage("Erreur Création Sémaphore"_cp, "vueStoreQN7");
    for (const char* d : {DossierProgramme, DossierDonnees, DossierDevices, DossierMessages})
        if (!plat::FolderExists(d)) plat::MakeTree(d);
    plat::SetApplicationTitle(TitreAlarmes);

    int code = 0;
    {
        // The inner block destroys the window, with its services and sockets, before FermeVerrous
        // releases the locks.
        TAlPrincipale fenetre(LitAdresseEcoute());
        if (fenetre.Sourd()) {
            // Deaf, it would only stand in the way of a dispatcher that can
            // listen: it ends, and says so in its exit status.
            code = 1;
        } else {
            fenetre.SetMainForm(true);
            // A stop signal is handled as an ordinary event of the loop, so Arrete runs outside
            // any signal handler. The callback refers to the local window, hence its removal
            // before the window goes.
            const int signaux =
                plat::EventLoop::Main().WatchSignals(SignauxArret, [&](plat::Signal) { fenetre.Arrete(); });
            plat::EventLoop::Main().Run();
            plat::EventLoop::Main().UnwatchSignals(signaux);
        }
    }
    FermeVerrous();
    return code;
}
