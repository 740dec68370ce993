#include "U_HV_Principale.h"

#include "common/U_Dossiers.h"
#include "common/U_Fiches.h"
#include "common/U_Messages.h"
#include "platform/Files.h"
#include "platform/Socket.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

THV_Principale* HvPrincipale = nullptr;

std::string Lit(const std::string& chemin) { return plat::ReadWholeFile(chemin).value_or(""); }

} // namespace

THV_Principale::THV_Principale(int32_t instance) : plat::Form(TitreHumveil), NumeroInstance(instance) {
    HvPrincipale = this;
    client_ = std::make_unique<Th_RecupJpg>(boite_);
    client_->Trace = [](const std::string& t) { std::fprintf(stderr, "Humveil: %s\n", t.c_str()); };
    // Pictures come on the client's thread; the turn runs on the main one.
    client_->SurNouvelleImage = [this, attente = tourEnAttente_, vivant = vivant_, &loop = Loop()] {
        if (attente->exchange(true)) return;
        loop.Post([this, attente, vivant] {
            attente->store(false);
            if (vivant->load()) TraiteImage();
        });
    };
    TimerConnect.OnTimer = [this] {
        TimerConnect.SetEnabled(false);
        FlagConnecteClick(true);
    };
    TimerDetect.OnTimer = [this] {
        TimerDetect.SetEnabled(false);
        if (Connecte()) FlagDetectionClick(true);
    };
    plat::MessageBus::SetHook(TraiteMessageHumveil);
    ChargeReglages();
    client_->Start();
}

THV_Principale::~THV_Principale() {
    plat::MessageBus::SetHook(nullptr);
    // The client ends before the loop's pending turns could reach us.
    client_.reset();
    vivant_->store(false);
    if (HvPrincipale == this) HvPrincipale = nullptr;
}

void THV_Principale::ChargeReglages() {
    const std::string dossier = DossierProgramme;
    Detection.Gabarits = LitGabarits(Lit(FichierHv(dossier, "gabari_hv_%d.ini", NumeroInstance)));
    Detection.Zone = LitZone(Lit(FichierHv(dossier, "zone_hv_%d.ini", NumeroInstance)));
    Parametres = LitParametres(Lit(FichierHv(dossier, "param_hv_%d.ini", NumeroInstance)));
    Detection.Seuil = Parametres.Seuil;
    Detection.Bruit = Parametres.Bruit;
    Detection.Periode = PeriodeFrequence(Parametres.Frequence);

    // The camera of the instance's record; 0 when the file holds fewer.
    const auto cameras = LitFiches<FicheCamera>();
    CameraSurveillee = NumeroInstance >= 0 && static_cast<size_t>(NumeroInstance) < cameras.size()
                           ? cameras[static_cast<size_t>(NumeroInstance)].NumeroCamera()
                           : 0;
    ReglagesEnregistreur r;
    if (LitFicheUnique(r) > 0) {
        const std::string ip(r.IpEnregistreur());
        if (!ip.empty()) AdresseResultats = ip;
        if (r.PortRecoFace() > 0 && r.PortRecoFace() <= 65535) PortResultats = r.PortRecoFace();
        if (r.PortAlarmes() > 0 && r.PortAlarmes() <= 65535) PortAlarmes = r.PortAlarmes();
    }
    if (!AdresseResultatValide(AdresseResultats))
        std::fprintf(stderr, "Humveil: adresse de résultats refusée: %s\n", AdresseResultats.c_str());

    if (Parametres.LignesAppliquees > 4) {
        TimerConnect.SetEnabled(true);
        TimerDetect.SetEnabled(true);
    }
}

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

void THV_Principale::FlagConnecteClick(bool coche) {
    if (!coche) {
        client_->Deconnecte();
        return;
    }
    client_->Connecte(SourceParametres(Parametres));
}

void THV_Principale::FlagDetectionClick(bool coche) {
    detection_ = coche;
    detecteur_.Reinitialise();
}

bool THV_Principale::TraiteImage() {
    int32_t largeur = 0, hauteur = 0;
    if (!boite_.Prend(image_, largeur, hauteur)) return false;
    if (!detection_) return false;
    bool humain = false;
    try {
        humain = detecteur_.Image(image_.data(), largeur, hauteur, Detection);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Humveil: %s\n", e.what());
        detecteur_.Reinitialise();
    }
    if (humain) EnvoieAlarmeHumain();
    return humain;
}

void THV_Principale::EnvoieAlarmeHumain() {
    // A broadcast result would reach every host of the site.
    if (!AdresseResultatValide(AdresseResultats)) return;
    plat::SendUdpText(AdresseResultats, PortResultats, TexteResultatHumain(CameraSurveillee));
    plat::SendUdpText(AdresseResultats, PortAlarmes, TexteAlarmeHumain(CameraSurveillee));
}

void TraiteMessageHumveil(const plat::WindowMessage& Message, bool& Handled) {
    if (!HvPrincipale) return;
    if (Message.msg == MessagesFenetre[Msg::FIN_DE_VISU] || Message.msg == MessagesFenetre[Msg::FIN_DE_ENREG]) {
        Handled = true;
        HvPrincipale->FermeSurMessage();
    }
}

int HumveilMain(int argc, char** argv) {
    static constexpr std::initializer_list<plat::Signal> SignauxArret = {plat::Signal::Terminate,
                                                                        plat::Signal::Interrupt};
    plat::EventLoop::BlockSignals(SignauxArret);
    EnregistreMessages();
    const int32_t instance = argc > 1 ? static_cast<int32_t>(std::strtol(argv[1], nullptr, 10)) : 0;
    FixeDossierProgramme(plat::ExecutableFolder().c_str());
    plat::SetApplicationTitle(TitreHumveil);
    {
        THV_Principale fenetre(instance);
        fenetre.SetMainForm(true);
        const int signaux =
            plat::EventLoop::Main().WatchSignals(SignauxArret, [&](plat::Signal) { plat::EventLoop::Main().Quit(); });
        plat::EventLoop::Main().Run();
        plat::EventLoop::Main().UnwatchSignals(signaux);
    }
    return 0;
}
