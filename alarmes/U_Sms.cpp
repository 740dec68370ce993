/*
 * Runs the modem dialogue as a state machine that the thread turns at short intervals, after one
 * call of Demarre. Each Tour lets Passe take or refuse a request of the engine, opens the port if
 * needed, then advances EtapeInit (0 to 6, where 6 is ready) and EtapeEnvoi (0 idle, 1 awaiting
 * the prompt, 2 awaiting the result). Reply bytes pile up in reponse_ until a read brings nothing,
 * and TraiteReponse then judges them as a whole. DemandeSms is shared with the engine and is
 * touched under its lock, while serial traffic and the journal stay outside it.
 */
#include "U_Sms.h"

#include "common/U_Fiches.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <sstream>

namespace {

int64_t Maintenant() { return plat::GetClock().EpochSeconds(); }

// Serves both as the size of one read and as the cap on the gathered reply, so a read still fits
// once the old text has been dropped.
constexpr size_t TailleReponse = 5000;
// In seconds. DelaiEnvoi and DelaiErreur are compared with ">", so with a start at 100 the error
// comes from 116 on, while DelaiReprise uses ">=" and acts at 60 exactly.
constexpr int64_t DelaiEnvoi = 20, DelaiReprise = 60, DelaiErreur = 15;

} // namespace

ReponseModem LitReponseModem(std::string_view Texte, bool Debut) {
    if (Debut) Texte = Texte.substr(0, 20);
    ReponseModem r;
    // The three flags are independent and may be set together; the callers' order of tests decides
    // which one counts.
    r.Ok = Texte.find("OK") != std::string_view::npos;
    r.Erreur = Texte.find("ERROR") != std::string_view::npos;
    r.Invite = Texte.find('>') != std::string_view::npos;
    return r;
}

bool NumeroSmsValide(std::string_view Numero) {
    // The sign is taken off once and does not count in the 20 digits: "+" alone becomes empty and
    // is refused, and "++33" fails on its second sign.
    if (!Numero.empty() && Numero[0] == '+') Numero.remove_prefix(1);
    if (Numero.empty() || Numero.size() > 20) return false;
    for (char c : Numero)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string TexteSmsImprimable(std::string_view Texte) {
    std::string t(Texte);
    // The replacement is byte for byte, so the length stays the same and a two-byte UTF-8 letter
    // becomes two blanks. It also keeps a Ctrl-Z inside the text from ending the message early.
    for (char& c : t)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = ' ';
    return t;
}

// The settings file is read again at each call, so a changed line counts at the next opening
// attempt. The first matching line wins; without one, port 2 gives /dev/ttyS1.
std::string CheminPortCom(int n) {
    const std::string cle = plat::Format("COM%d=", n);
    if (const auto texte = plat::ReadWholeFile(CheminDonnees("alarmes.ini"))) {
        std::istringstream in(*texte);
        for (std::string ligne; std::getline(in, ligne);) {
            while (!ligne.empty() && (ligne.back() == '\r' || ligne.back() == ' ')) ligne.pop_back();
            // The key holds the "=", so "COM1=" does not match a "COM10=" line. A key with nothing
            // after it is passed over like a missing one.
            if (ligne.rfind(cle, 0) == 0 && ligne.size() > cle.size()) return ligne.substr(cle.size());
        }
    }
    return plat::Format("/dev/ttyS%d", n - 1);
}

LigneModem::Ouverture LigneSerieModem::Ouvre() {
    switch (port_.Open(CheminPortCom(numero_), 9600)) {
    case plat::SerialPort::OpenResult::Ok: return Ouverture::Ok;
    case plat::SerialPort::OpenResult::SettingsFailed: return Ouverture::Reglages;
    default: return Ouverture::Echec;
    }
}

AutomateSms::AutomateSms(MoteurAlarmes& Moteur, std::unique_ptr<LigneModem> Ligne, const std::string (&Commandes)[5])
    : moteur_(Moteur), ligne_(std::move(Ligne)) {
    for (int i = 0; i < 5; ++i) commandes_[i] = Commandes[i].empty() ? "AT" : Commandes[i].substr(0, 20);
}

void AutomateSms::Demarre() {
    heureDepart_ = Maintenant();
    // A non-zero result means that the lock was not obtained, so DemandeSms must not be touched
    // nor the lock released.
    if (moteur_.VerrouilleAlarmes() != 0) return;
    moteur_.DemandeSms.SmsEnCours = 1;
    if (!ligne_) {
        moteur_.DemandeSms.SmsEnCours = 0;
        // Tour returns at once without a line, so the error set here is not cleared by a later
        // modem reply.
        moteur_.DemandeSms.ErreurModem = 1;
    }
    moteur_.DeverrouilleAlarmes();
}

bool AutomateSms::Repos() {
    if (!ligne_) return true;
    // Unfinished initialisation, a send in progress, a waiting message or an unjudged reply all
    // depend on further turns; sleeping without limit here would leave them stuck.
    if (!PortOuvert || EtapeInit != 6 || EtapeEnvoi != 0 || messageEnAttente_ || !reponse_.empty()) return false;
    // A message handed over while the modem was still busy: its wake-up
    // came before this sleep.
    if (moteur_.VerrouilleAlarmes() != 0) return false;
    const bool demande = moteur_.DemandeSms.SmsDemande != 0;
    moteur_.DeverrouilleAlarmes();
    return !demande;
}

// Format must hold one string conversion. The number may not have been checked yet, so it is made
// printable and cut before it reaches the journal.
void AutomateSms::Journal(const char* Format) {
    JournalAlarmes(plat::Format(Format, TexteSmsImprimable(numero_).substr(0, 20).c_str()).c_str());
}

void AutomateSms::Erreur() {
    if (moteur_.VerrouilleAlarmes() != 0) return;
    // Tour calls this at every turn while the trouble lasts; only the change from good to failed
    // is journalled.
    const bool nouvelle = !moteur_.DemandeSms.ErreurModem;
    moteur_.DemandeSms.ErreurModem = 1;
    moteur_.DeverrouilleAlarmes();
    if (nouvelle) JournalAlarmes("Erreur MODEM SMS");
}

void AutomateSms::Ecrit(const std::string& Octets) {
    // A failed write or a break on the line sends the modem back to its first initialisation
    // command at a following turn.
    if (!ligne_->Ecrit(Octets) || ligne_->Rupture()) EtapeInit = 0;
}

void AutomateSms::Ouvre() {
    switch (ligne_->Ouvre()) {
    case LigneModem::Ouverture::Ok: PortOuvert = 1; return;
    case LigneModem::Ouverture::Reglages: JournalAlarmes("Erreur initialisation port Série SMS"_cp); return;
    case LigneModem::Ouverture::Echec:
        // Tour tries the port again at each turn, so only the first failure to open is journalled.
        if (!erreurOuvertureJournalisee_) JournalAlarmes("Erreur ouverture port Série SMS"_cp);
        erreurOuvertureJournalisee_ = true;
        return;
    }
}

void AutomateSms::Passe() {
    bool erreurModem = false;
    if (moteur_.VerrouilleAlarmes() != 0) return;
    DemandeSmsAlarme& d = moteur_.DemandeSms;
    // A request is taken when the modem is ready and idle, but also when the port is closed or the
    // modem has failed: it is then refused below instead of holding up the engine.
    if ((!messageEnAttente_ && EtapeEnvoi == 0 && EtapeInit == 6) || !PortOuvert || d.ErreurModem) {
        d.SmsEnCours = 0;
        if (d.SmsDemande) {
            d.SmsDemande = 0;
            // The length is bounded by the array, so a field without a terminating zero is not
            // read past its end.
            numero_.assign(d.NumeroSms, strnlen(d.NumeroSms, sizeof d.NumeroSms));
            texte_ = TexteSmsImprimable(std::string_view(d.TexteSms, strnlen(d.TexteSms, sizeof d.TexteSms)));
            d.SmsEnCours = 1;
            messageEnAttente_ = true;
        }
    }
    erreurModem = d.ErreurModem;
    moteur_.DeverrouilleAlarmes();
    if (messageEnAttente_ && (!PortOuvert || erreurModem)) {
        messageEnAttente_ = false;
        Journal("%.20s ERREUR MODEM SMS");
    }
}

void AutomateSms::Tour() {
    if (!ligne_) return;
    Passe();
    const int64_t maintenant = Maintenant();
    if (!PortOuvert) {
        Ouvre();
        if (!PortOuvert && maintenant - heureDepart_ > DelaiErreur) Erreur();
        return;
    }
    if (EtapeInit < 6) {
        // An initialisation still unfinished after 60 s starts again from the first command.
        if (EtapeInit > 0 && maintenant - heureInit_ >= DelaiReprise) EtapeInit = 0;
        if (maintenant - heureDepart_ > DelaiErreur) Erreur();
    }
    if (EtapeInit == 0) {
        // The step is set before the write, because Ecrit puts it back to 0 on failure and a later
        // assignment would hide that.
        EtapeInit = 1;
        heureInit_ = maintenant;
        Ecrit(commandes_[0] + "\r");
    }
    if (EtapeEnvoi != 0 && maintenant - heureEnvoi_ > DelaiEnvoi) {
        Journal("%.20s ERREUR EMISSION SMS (timeout)");
        EtapeEnvoi = 0;
    }
    char tampon[TailleReponse];
    const int n = ligne_->Lit(tampon, sizeof tampon);
    if (n > 0) {
        // The old text is dropped rather than the new bytes, since the end of a reply carries the
        // result.
        if (reponse_.size() + static_cast<size_t>(n) > TailleReponse) reponse_.clear();
        reponse_.append(tampon, static_cast<size_t>(n));
    } else if (!reponse_.empty()) {
        TraiteReponse();
        reponse_.clear();
    }
    if (ligne_->Rupture()) EtapeInit = 0;
    // While bytes are still coming in, the message waits for a later turn, so the command does not
    // cut into a reply.
    if (!messageEnAttente_ || n > 0) return;
    // Starts as true so that a lock not obtained counts as a modem failure and the message is
    // given up.
    bool erreurModem = true;
    if (moteur_.VerrouilleAlarmes() == 0) {
        erreurModem = moteur_.DemandeSms.ErreurModem;
        moteur_.DeverrouilleAlarmes();
    }
    if (erreurModem) {
        messageEnAttente_ = false;
        Journal("%.20s ERREUR MODEM SMS");
        return;
    }
    if (EtapeInit != 6) return;
    // Cleared before the number is checked, so a refused number is not tried again.
    messageEnAttente_ = false;
    // A number that is not one would end the command early and start
    // another one of its own making.
    if (!NumeroSmsValide(numero_)) {
        Journal("%.20s ERREUR EMISSION SMS");
        return;
    }
    if (Pause) Pause(1000);
    Ecrit("AT+CMGS=" + numero_ + "\r");
    EtapeEnvoi = 1;
    // Taken after the pause, so that second does not eat into the 20 s allowed for the prompt.
    heureEnvoi_ = Maintenant();
}

void AutomateSms::TraiteReponse() {
    if (EtapeInit >= 1 && EtapeInit <= 5) {
        const ReponseModem r = LitReponseModem(reponse_, true);
        // Text without OK or ERROR leaves the step unchanged, and the 60 s restart covers a modem
        // that says nothing more. ERROR moves on like OK, so one refused command does not block
        // the others.
        if (!r.Ok && !r.Erreur) return;
        // At step k the answer is to commandes_[k-1], and commandes_[k] goes out next: step 1
        // sends commandes_[1], step 4 sends commandes_[4], and step 5 has nothing left to send and
        // leads to 6.
        if (EtapeInit <= 4) Ecrit(commandes_[EtapeInit] + "\r");
        ++EtapeInit;
        bool retabli = false;
        if (moteur_.VerrouilleAlarmes() == 0) {
            retabli = moteur_.DemandeSms.ErreurModem;
            moteur_.DemandeSms.ErreurModem = 0;
            moteur_.DeverrouilleAlarmes();
        }
        if (retabli) JournalAlarmes("MODEM SMS OK");
        return;
    }
    if (EtapeInit != 6) return;
    const ReponseModem r = LitReponseModem(reponse_);
    if (EtapeEnvoi == 1) {
        if (r.Invite) {
            // Ctrl-Z ends the text entry, so it is added after the cut to 500. The 20 s then start
            // afresh for the final result.
            Ecrit(texte_.substr(0, 500) + '\x1a');
            EtapeEnvoi = 2;
            heureEnvoi_ = Maintenant();
        } else if (r.Erreur) {
            Journal("%.20s ERREUR EMISSION SMS");
            EtapeEnvoi = 0;
        }
    } else if (EtapeEnvoi == 2) {
        if (r.Ok) {
            Journal("%.20s EMISSION SMS OK");
            EtapeEnvoi = 0;
        } else if (r.Erreur) {
            Journal("%.20s ERREUR EMISSION SMS");
            EtapeEnvoi = 0;
        }
    }
}

TH_sms::TH_sms(MoteurAlarmes& Moteur, int PortComSms, const std::string (&Commandes)[5])
    : plat::Thread(true) {
    std::unique_ptr<LigneModem> ligne;
    if (PortComSms >= 1 && PortComSms <= 4) {
        auto l = std::make_unique<LigneSerieModem>(PortComSms);
        // A plain pointer kept for closing the port at the end of Execute; the line itself belongs
        // to automate_. A port outside 1 to 4 leaves it null.
        ligne_ = l.get();
        ligne = std::move(l);
    }
    automate_ = std::make_unique<AutomateSms>(Moteur, std::move(ligne), Commandes);
    automate_->Pause = [this](int ms) { WaitTerminated(ms); };
}

// The thread must have ended before automate_ is destroyed, because Execute still uses it; the
// base class destructor would run too late for that.
TH_sms::~TH_sms() {
    Terminate();
    while (!WaitFor(1000)) {
    }
}

void TH_sms::Execute() {
    automate_->Demarre();
    if (WaitTerminated(500)) return;
    while (!Terminated()) {
        automate_->Tour();
        // Ready and idle: asleep until the engine hands a message over.
        WaitTerminated(automate_->Repos() ? -1 : 200);
    }
    // The early return above needs no closing, since the port is opened by Tour.
    if (ligne_) ligne_->Ferme();
}
