/*
 * Runs one detection instance from start to exit. Pictures go from the client into boite_; a turn
 * posted to the main loop then takes one out in TraiteImage, shows it on the page, runs the
 * detector and sends two datagrams when a human is found. The page's questions run in the same
 * loop and read or change Parametres and Detection, which SauveReglages writes to three files.
 * HumveilMain has to set the program folder and register the messages before the window is built,
 * and the destructor takes the parts down in a fixed order.
 */
#include "U_HV_Principale.h"

#include "U_PageHv.h"
#include "common/U_Dossiers.h"
#include "common/U_Fiches.h"
#include "common/U_Logs.h"
#include "common/U_Messages.h"
#include "platform/Files.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

// Set by the constructor and cleared by the destructor; the message hook is a plain function and
// reaches the window only through this pointer.
THV_Principale* HvPrincipale = nullptr;

// An unreadable file gives empty text, so the parsers get the same input as for an empty file.
std::string Lit(const std::string& chemin) { return plat::ReadWholeFile(chemin).value_or(""); }

// Rectangles travel to the page as [top, left, height, width].
std::string RectangleJson(const RectangleHv& r) {
    return "[" + std::to_string(r.Haut) + "," + std::to_string(r.Gauche) + "," + std::to_string(r.Hauteur) + "," +
           std::to_string(r.Largeur) + "]";
}

const char* Booleen(bool b) { return b ? "true" : "false"; }

// A decimal number of the page within [min, max].
bool Nombre(const std::string* texte, int32_t min, int32_t max, int32_t& valeur) {
    // Eleven characters are enough for -2147483648, and so few digits cannot overflow the 64-bit
    // sum below. A null or empty text is refused as well.
    if (!texte || texte->empty() || texte->size() > 11) return false;
    size_t i = (*texte)[0] == '-' ? 1 : 0;
    if (i == texte->size()) return false;
    int64_t n = 0;
    for (; i < texte->size(); ++i) {
        const char c = (*texte)[i];
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    if ((*texte)[0] == '-') n = -n;
    // The range is tested on the 64-bit value, before the cast narrows it; on refusal valeur keeps
    // what it had.
    if (n < min || n > max) return false;
    valeur = static_cast<int32_t>(n);
    return true;
}

// Rectangles drawn on the page: far beyond any picture is not a drawing.
constexpr int32_t CoteMaxRectangle = 100000;

// The fields are read in order up to the first refusal, so r may be half filled when this returns
// false; callers then drop it.
bool RectanglePage(const ChampsHv& champs, RectangleHv& r) {
    return Nombre(ChampHv(champs, "haut"), -CoteMaxRectangle, CoteMaxRectangle, r.Haut) &&
           Nombre(ChampHv(champs, "gauche"), -CoteMaxRectangle, CoteMaxRectangle, r.Gauche) &&
           Nombre(ChampHv(champs, "hauteur"), -CoteMaxRectangle, CoteMaxRectangle, r.Hauteur) &&
           Nombre(ChampHv(champs, "largeur"), -CoteMaxRectangle, CoteMaxRectangle, r.Largeur);
}

std::string BoiteJson(const std::string& titre, const std::string& texte) {
    return "{\"titre\":" + TexteJson(titre) + ",\"texte\":" + TexteJson(texte) + "}";
}

} // namespace

THV_Principale::THV_Principale(int32_t instance) : plat::Form(TitreHumveil), NumeroInstance(instance) {
    HvPrincipale = this;
    client_ = std::make_unique<Th_RecupJpg>(boite_);
    client_->Trace = [this](const std::string& t) { Journal(t); };
    // Pictures come on the client's thread; the turn runs on the main one.
    client_->SurNouvelleImage = [this, attente = tourEnAttente_, vivant = vivant_, &loop = Loop()] {
        // exchange gives the previous value: true means a turn is already queued and will look in
        // the mailbox, so a second one is not posted.
        if (attente->exchange(true)) return;
        loop.Post([this, attente, vivant] {
            // Lowered before the mailbox is read: a picture that comes during TraiteImage then
            // queues its own turn. Lowered afterwards, its signal could be lost.
            attente->store(false);
            if (vivant->load()) TraiteImage();
        });
    };
    TimerConnect.OnTimer = [this] {
        // Each of the three timers switches itself off first, so it acts once per arming.
        TimerConnect.SetEnabled(false);
        FlagConnecteClick(true);
    };
    TimerDetect.OnTimer = [this] {
        TimerDetect.SetEnabled(false);
        if (Connecte()) FlagDetectionClick(true);
    };
    TimerParam.OnTimer = [this] {
        TimerParam.SetEnabled(false);
        Sauve();
    };
    plat::MessageBus::SetHook(TraiteMessageHumveil);
    ChargeReglages();
    client_->Start();
}

THV_Principale::~THV_Principale() {
    // The page's questions end before the window goes.
    page_.reset();
    // A change made less than a second ago is not lost with the window.
    if (TimerParam.Enabled()) Sauve();
    plat::MessageBus::SetHook(nullptr);
    // The client ends before the loop's pending turns could reach us.
    client_.reset();
    // Turns and page questions still queued hold their own reference to this flag, so they can
    // test it after the window is gone.
    vivant_->store(false);
    if (HvPrincipale == this) HvPrincipale = nullptr;
}

void THV_Principale::ChargeReglages() {
    const std::string dossier = DossierProgramme;
    // The settings hold the camera's and the settings' passwords: owner-only
    // from the start, not only once the page saves a change (a file written
    // by hand or by an earlier version may be readable by everyone).
    for (const char* nom : {"param_hv_%d.ini", "gabari_hv_%d.ini", "zone_hv_%d.ini"})
        plat::RestrictToOwner(FichierHv(dossier, nom, NumeroInstance));
    Detection.Gabarits = LitGabarits(Lit(FichierHv(dossier, "gabari_hv_%d.ini", NumeroInstance)));
    Detection.Zone = LitZone(Lit(FichierHv(dossier, "zone_hv_%d.ini", NumeroInstance)));
    Parametres = LitParametres(Lit(FichierHv(dossier, "param_hv_%d.ini", NumeroInstance)));
    MotDePasseReglages = Parametres.MotDePasseReglages;
    // Threshold and noise live in both structures: the detector reads Detection, and SauveReglages
    // takes Detection's copy as the one to write.
    Detection.Seuil = Parametres.Seuil;
    Detection.Bruit = Parametres.Bruit;
    Detection.Periode = PeriodeFrequence(Parametres.Frequence);

    // The camera of the instance's record; 0 when the file holds fewer.
    const auto cameras = LitFiches<FicheCamera>();
    // The instance number is the index of the record: with two cameras, instance 1 takes the
    // second and instance 2 gets 0. The sign is tested before the cast to size_t.
    CameraSurveillee = NumeroInstance >= 0 && static_cast<size_t>(NumeroInstance) < cameras.size()
                           ? cameras[static_cast<size_t>(NumeroInstance)].NumeroCamera()
                           : 0;
    // An empty address or a port outside 1 to 65535 leaves the default from the header in place.
    ReglagesEnregistreur r;
    if (LitFicheUnique(r) > 0) {
        const std::string ip(r.IpEnregistreur());
        if (!ip.empty()) AdresseResultats = ip;
        if (r.PortRecoFace() > 0 && r.PortRecoFace() <= 65535) PortResultats = r.PortRecoFace();
        if (r.PortAlarmes() > 0 && r.PortAlarmes() <= 65535) PortAlarmes = r.PortAlarmes();
    }
    if (!AdresseResultatValide(AdresseResultats))
        std::fprintf(stderr, "Humveil: adresse de résultats refusée: %s\n", AdresseResultats.c_str());

    // With five or more lines applied from the file, the instance starts by itself: it connects
    // after 10 ms and, if connected by then, starts detection after one second.
    if (Parametres.LignesAppliquees > 4) {
        TimerConnect.SetEnabled(true);
        TimerDetect.SetEnabled(true);
    }
}

// Each file is replaced whole, but not the three together: the first failure skips the rest, so
// after false some may be new and others old.
bool THV_Principale::SauveReglages() {
    const std::string dossier = DossierProgramme;
    ParametresHv p = Parametres;
    p.Seuil = Detection.Seuil;
    p.Bruit = Detection.Bruit;
    std::vector<RectangleHv> zone{Detection.Zone};
    // Readable by the owner only: the file holds the camera's password.
    return plat::ReplaceFileAtomically(FichierHv(dossier, "param_hv_%d.ini", NumeroInstance), EcritParametres(p),
                                       0600) &&
           plat::ReplaceFileAtomically(FichierHv(dossier, "gabari_hv_%d.ini", NumeroInstance),
                                       EcritRectangles(Detection.Gabarits), 0600) &&
           plat::ReplaceFileAtomically(FichierHv(dossier, "zone_hv_%d.ini", NumeroInstance), EcritRectangles(zone),
                                       0600);
}

void THV_Principale::Sauve() {
    if (!SauveReglages()) Journal("Réglages non enregistrés dans " + std::string(DossierProgramme));
}

// Address, port and login edited on the page reach the client only through this call, which builds
// the source from Parametres at that moment.
void THV_Principale::FlagConnecteClick(bool coche) {
    flagConnecte_ = coche;
    if (!coche) {
        client_->Deconnecte();
        return;
    }
    client_->Connecte(SourceParametres(Parametres));
}

// The detector is reset both ways, so switching on again does not resume from what it held before.
void THV_Principale::FlagDetectionClick(bool coche) {
    detection_ = coche;
    detecteur_.Reinitialise();
}

bool THV_Principale::TraiteImage() {
    int32_t largeur = 0, hauteur = 0;
    if (!boite_.Prend(image_, largeur, hauteur)) return false;
    largeurImage_ = largeur, hauteurImage_ = hauteur;
    // Done before the detector runs, so the page gets the picture with detection off too.
    vitrine_.Depose(image_, largeur, hauteur);
    bool humain = false;
    if (detection_) {
        try {
            humain = detecteur_.Image(image_.data(), largeur, hauteur, Detection);
            // The detector may take a picture without comparing it; the rectangles of the last
            // compared one then stay.
            if (detecteur_.Comparee()) {
                // Each blob's rectangle is centred on it, in window coordinates.
                detections_.clear();
                // A blob centred at Y 100 with a height of 40, in a picture whose top is at 14,
                // gives 14 + 100 - 20 = 94. Classes() is read with the same index as the blobs,
                // and the page has MaxSilhouettes elements to draw them in.
                const auto& s = detecteur_.Silhouettes();
                for (size_t i = 0; i < s.size() && i < MaxSilhouettes; ++i)
                    detections_.emplace_back(RectangleHv{HautImage + s[i].Y - s[i].Hauteur / 2,
                                                         GaucheImage + s[i].X - s[i].Largeur / 2, s[i].Hauteur,
                                                         s[i].Largeur},
                                             detecteur_.Classes()[i]);
            }
        } catch (const std::exception& e) {
            // A failure costs this picture, not the program: the detector starts afresh with the
            // next one.
            Journal(e.what());
            detecteur_.Reinitialise();
        }
    }
    alarme_ = humain;
    if (humain) EnvoieAlarmeHumain();
    return humain;
}

void THV_Principale::EnvoieAlarmeHumain() {
    // A broadcast result would reach every host of the site.
    if (!AdresseResultatValide(AdresseResultats)) return;
    plat::SendUdpText(AdresseResultats, PortResultats, TexteResultatHumain(CameraSurveillee));
    plat::SendUdpText(AdresseResultats, PortAlarmes, TexteAlarmeHumain(CameraSurveillee));
}

bool THV_Principale::Journal(const std::string& texte, bool surErreur) {
    if (surErreur) std::fprintf(stderr, "Humveil %d: %s\n", NumeroInstance, texte.c_str());
    char chemin[300], temporaire[300];
    // The folder is cut at 200 bytes, so with "Humveil", at most 11 characters of number, ".log"
    // and the final zero, the path needs no more than 223 of the 300 bytes. The number keeps the
    // files of two instances apart.
    plat::FormatInto(chemin, "%.200sHumveil%d.log", DossierProgramme, NumeroInstance);
    plat::FormatInto(temporaire, "%.200sHumveil%d.tmp", DossierProgramme, NumeroInstance);
    return EcritLogTournant(chemin, temporaire, plat::Utf8ToCp1252(texte).c_str());
}

bool THV_Principale::DemarrePage(int port) {
    ServeurPageHv::Reglages r;
    r.Port = port;
    r.MotDePasse = MotDePasseReglages;
    r.Journal = [this](const std::string& texte) { return Journal(texte, false); };
    // The page's questions run in the window's loop, never after the window.
    auto poste = [vivant = vivant_, &loop = Loop()](std::function<void()> f) {
        loop.Post([vivant, f = std::move(f)] {
            if (vivant->load()) f();
        });
    };
    // Kept in a local until it has started, so page_ is either null or a server that did start.
    auto page = std::make_unique<ServeurPageHv>(*this, vitrine_, poste, r);
    std::string erreur;
    if (!page->Demarre(erreur)) {
        Journal("Page de la fenêtre indisponible (" + erreur + ") : la détection continue sans elle");
        return false;
    }
    page_ = std::move(page);
    Journal("Page de la fenêtre sur http://127.0.0.1:" + std::to_string(page_->Port()) + "/", false);
    return true;
}

std::string THV_Principale::EtatPage(bool reglages) {
    std::string j = std::string("{\"verrou\":") + Booleen(!reglages) + ",\"alarme\":" + Booleen(alarme_);
    // A locked page learns only that it is locked and whether the alarm is on.
    if (reglages) {
        j += std::string(",\"connecte\":") + Booleen(flagConnecte_) + ",\"detection\":" + Booleen(detection_);
        j += ",\"gabarits\":[";
        for (size_t i = 0; i < Detection.Gabarits.size(); ++i)
            j += (i ? "," : "") + RectangleJson(Detection.Gabarits[i]);
        j += "],\"zone\":" + RectangleJson(Detection.Zone) + ",\"detections\":[";
        for (size_t i = 0; i < detections_.size(); ++i) {
            std::string r = RectangleJson(detections_[i].first);
            // The closing bracket comes off to add the colour as a fifth element: [94,60,40,20]
            // becomes [94,60,40,20,"red"].
            r.pop_back();
            j += (i ? "," : "") + r + ",\"" + CouleurClasse(detections_[i].second) + "\"]";
        }
        j += "]";
    }
    return j + "}";
}

// The keys are the ids of the panel's inputs, which the script fills by name. Both passwords
// travel in this text, so it belongs only to a page that has given the settings password.
std::string THV_Principale::ValeursPage() {
    return "{\"AdresseCamera\":" + TexteJson(Parametres.Adresse) + ",\"PortCamera\":" + TexteJson(Parametres.Port) +
           ",\"UserCamera\":" + TexteJson(Parametres.Utilisateur) + ",\"MdpCamera\":" +
           TexteJson(Parametres.MotDePasse) + ",\"Modele\":" + std::to_string(Parametres.Modele) +
           ",\"FreqAnalyse\":" + std::to_string(Parametres.Frequence) + ",\"Seuil\":" +
           std::to_string(Detection.Seuil) + ",\"Bruit\":" + std::to_string(Detection.Bruit) +
           ",\"Mdp\":" + TexteJson(Parametres.MotDePasseReglages) + "}";
}

// An empty answer means the command was refused: no name, an unknown one, or a value missing or
// out of range. Otherwise the answer is the full state after the change, with the text of a
// message box when there is one.
std::string THV_Principale::CommandePage(const ChampsHv& champs) {
    const std::string* c = ChampHv(champs, "c");
    const std::string* v = ChampHv(champs, "v");
    if (!c) return "";
    std::string boite;
    int32_t n = 0;
    RectangleHv r;
    // The text fields, as long as the window's edits let them be.
    struct Texte {
        const char* Nom;
        std::string ParametresHv::*Champ;
        size_t Longueur;
    };
    // The lengths match the maxlength of the panel's inputs; TexteChamp applies them here again.
    static constexpr Texte Textes[] = {{"AdresseCamera", &ParametresHv::Adresse, 20},
                                       {"PortCamera", &ParametresHv::Port, 5},
                                       {"UserCamera", &ParametresHv::Utilisateur, 20},
                                       {"MdpCamera", &ParametresHv::MotDePasse, 20},
                                       {"Mdp", &ParametresHv::MotDePasseReglages, 20}};
    const Texte* texte = nullptr;
    for (const Texte& t : Textes)
        if (*c == t.Nom) texte = &t;
    if (texte) {
        if (!v) return "";
        Parametres.*(texte->Champ) = TexteChamp(*v, texte->Longueur);
        ReglageChange();
    } else if (*c == "Modele") {
        // -1 is the selectedIndex of a list with nothing chosen.
        if (!Nombre(v, -1, NbModelesHv - 1, n)) return "";
        Parametres.Modele = n;
        ReglageChange();
    } else if (*c == "FreqAnalyse") {
        if (!Nombre(v, -1, 2, n)) return "";
        Parametres.Frequence = n;
        Detection.Periode = PeriodeFrequence(n);
        ReglageChange();
    } else if (*c == "Seuil" || *c == "Bruit") {
        if (!Nombre(v, 1, 100, n)) return "";
        (*c == "Seuil" ? Detection.Seuil : Detection.Bruit) = n;
        (*c == "Seuil" ? Parametres.Seuil : Parametres.Bruit) = n;
        ReglageChange();
    } else if (*c == "FlagConnecte" || *c == "FlagDetection") {
        if (!Nombre(v, 0, 1, n)) return "";
        if (*c == "FlagConnecte") FlagConnecteClick(n == 1);
        else FlagDetectionClick(n == 1);
    } else if (*c == "Gabarit") {
        if (!RectanglePage(champs, r)) return "";
        // The script tests the same limit before drawing; here the extra rectangle is dropped and
        // nothing is saved.
        if (Detection.Gabarits.size() >= MaxGabarits) {
            boite = BoiteJson("Limite Gabarits", "Le nombre maximal est atteint");
        } else {
            Detection.Gabarits.push_back(r);
            Sauve();
        }
    } else if (*c == "Zone") {
        if (!RectanglePage(champs, r)) return "";
        Detection.Zone = r;
        Sauve();
    } else if (*c == "Button2" || *c == "Button3") {
        // Button3 empties the list; Button2 drops the last template and leaves an empty list
        // alone.
        if (*c == "Button3") Detection.Gabarits.clear();
        else if (!Detection.Gabarits.empty()) Detection.Gabarits.pop_back();
        Sauve();
    } else if (*c == "Button4") {
        boite = BoiteJson("Tailles de gabarits",
                          TexteTailles(Detection.Gabarits, largeurImage_, hauteurImage_));
    } else if (*c == "Button6") {
        // Sends the datagrams only: alarme_, and so the page's alarm sign, does not change.
        EnvoieAlarmeHumain();
    } else {
        return "";
    }
    return "{\"etat\":" + EtatPage(true) + (boite.empty() ? "" : ",\"boite\":" + boite) + "}";
}

void TraiteMessageHumveil(const plat::WindowMessage& Message, bool& Handled) {
    if (!HvPrincipale) return;
    if (Message.msg == MessagesFenetre[Msg::FIN_DE_VISU] || Message.msg == MessagesFenetre[Msg::FIN_DE_ENREG]) {
        Handled = true;
        HvPrincipale->FermeSurMessage();
    }
}

void EnregistreMessagesHumveil() {
    EnregistreMessage(Msg::FIN_DE_VISU);
    EnregistreMessage(Msg::FIN_DE_ENREG);
}

int HumveilMain(int argc, char** argv) {
    static constexpr std::initializer_list<plat::Signal> SignauxArret = {plat::Signal::Terminate,
                                                                        plat::Signal::Interrupt};
    // Done before the window starts the client, so the stop signals wait for WatchSignals instead
    // of ending the process at once.
    plat::EventLoop::BlockSignals(SignauxArret);
    EnregistreMessagesHumveil();
    const int32_t instance = argc > 1 ? static_cast<int32_t>(std::strtol(argv[1], nullptr, 10)) : 0;
    // Has to come before the window, whose constructor already reads files from this folder.
    FixeDossierProgramme(plat::ExecutableFolder().c_str());
    plat::SetApplicationTitle(TitreHumveil);
    {
        THV_Principale fenetre(instance);
        fenetre.SetMainForm(true);
        // Instance N's page: 127.0.0.1, port 9190 + N.
        if (const int port = PortPageHv(instance)) fenetre.DemarrePage(port);
        else fenetre.Journal("Pas de page de la fenêtre pour l'instance " + std::to_string(instance));
        // A stop signal only leaves the loop; the window is then destroyed at the end of the
        // block, which saves a pending change.
        const int signaux =
            plat::EventLoop::Main().WatchSignals(SignauxArret, [&](plat::Signal) { plat::EventLoop::Main().Quit(); });
        plat::EventLoop::Main().Run();
        plat::EventLoop::Main().UnwatchSignals(signaux);
    }
    return 0;
}
