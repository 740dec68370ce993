#include "U_Th_io_axis.h"

#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_Journal.h"
#include "U_Logs.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "platform/Clock.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstring>

namespace {

int64_t Maintenant() {
    return plat::GetClock().EpochSeconds();
}

// The time a device is given to connect or to answer counts from when it is
// given. A turn taken long after its time (the waiting point held up past a
// whole wait) still counts its steps from that time, but the device keeps
// its whole wait: it is not renewed, nor its connection failed, unasked.
int64_t DebutAttente(int64_t maintenant) {
    return std::max(maintenant, plat::NowMs());
}

// Where a box order goes with which login: the record holding that address
// and port (a box its own login; a camera's I/O port its camera's).
struct CibleSortie {
    bool Trouvee = false;
    char Hote[21] = {};
    char Utilisateur[21] = {};
    char MotDePasse[21] = {};
};

CibleSortie TrouveCible(const char* Adresse, int32_t Port) {
    CibleSortie cible;
    PlacePeripherique p = TrouvePeripherique([&](const FichePeripherique& f) {
        const int32_t t = f.TypePeripherique();
        return (t == TypeBoitierAxis || t == TypeEntreesCameraAxis || t == TypeCameraAxisES) &&
               f.PortPeripherique() == Port && f.AdressePeripherique() == std::string_view(Adresse);
    });
    if (!p.Trouvee) return cible;
    if (p.Fiche->TypePeripherique() == TypeBoitierAxis) {
        plat::CopyText(cible.Hote, p.Fiche->AdressePeripherique());
        plat::CopyText(cible.Utilisateur, p.Fiche->UserPeripherique());
        plat::CopyText(cible.MotDePasse, p.Fiche->MdpPeripherique());
        cible.Trouvee = true;
        return cible;
    }
    LecteurFiches lecteur(CheminDonnees(FicheCamera::NomFichier), FicheCamera::Taille);
    auto c = std::make_unique<FicheCamera>();
    while (lecteur.Suivante(c->octets)) {
        if (c->NumeroCamera() != p.Fiche->IdCameraLiee()) continue;
        plat::CopyText(cible.Hote, c->NomHote());
        plat::CopyText(cible.Utilisateur, c->Utilisateur());
        plat::CopyText(cible.MotDePasse, c->MotDePasse());
        cible.Trouvee = true;
        break;
    }
    return cible;
}

const char* CheminSortieAxis(char (&chemin)[64], int32_t Numero, int32_t Etat) {
    plat::FormatInto(chemin, Etat ? "/axis-cgi/io/output.cgi?action=%d:/" : "/axis-cgi/io/output.cgi?action=%d:\\",
                     Numero);
    return chemin;
}

} // namespace

int32_t EtatEntreeAxis(const char* Reponse, int32_t n, int32_t NiveauActif) {
    if (!Reponse) return -1;
    char cle[24];
    const int lg = plat::FormatInto(cle, "input%d=", n);
    int niveau = -1;
    for (const char* p = std::strstr(Reponse, cle); p; p = std::strstr(p, cle)) {
        p += lg;
        if (*p == '1' || *p == 'H') niveau = 1;
        else if (*p == '0' || *p == 'L') niveau = 0;
    }
    if (niveau < 0) return -1;
    return (niveau == 1) == (NiveauActif != 0) ? 1 : 0;
}

std::string CheminEntreesAxis(int32_t NbEntrees) {
    std::string chemin = "/axis-cgi/io/input.cgi?check=1";
    // The request cuts the path to 100 characters: inputs past 27 are never asked.
    for (int32_t n = 2; n <= NbEntrees && chemin.size() <= 100; ++n) {
        chemin += ',';
        chemin += std::to_string(n);
    }
    return chemin;
}

Th_io_axis::Th_io_axis(bool CreeSuspendu, int32_t IdPeripherique_, uint8_t Mode_, int32_t NumeroCamera_,
                       int32_t NiveauActif_, int32_t Un_, const char* MotDePasse_, const char* Login_, int32_t Port_,
                       const char* Hote_)
    : plat::Thread(CreeSuspendu), IdPeripherique(IdPeripherique_), Mode(Mode_), NumeroCamera(NumeroCamera_),
      NiveauActif(NiveauActif_), Un(Un_), Port(Port_) {
    plat::FormatInto(MotDePasse, "%.20s", MotDePasse_ ? MotDePasse_ : "");
    plat::FormatInto(Login, "%.20s", Login_ ? Login_ : "");
    plat::FormatInto(Hote, "%.20s", Hote_ ? Hote_ : "");
    cheminLog_ = plat::Format("%.200sioAxis%d_%d.log", DossierProgramme, IdPeripherique, Un);
    temporaireLog_ = plat::Format("%.200sioAxis%d_%d.tmp", DossierProgramme, IdPeripherique, Un);
    lignesLog_.reserve(1024);
    EcritLogAxis(Hote);
    VideLogAxis();
}

Th_io_axis::~Th_io_axis() {
    Terminate();
    WaitFor(5000);
}

void Th_io_axis::EcritLogAxis(const char* Texte) {
    char date[20];
    FormateHorodatage(date, plat::GetClock().Now());
    lignesLog_.append(Hote).append("  ").append(date).append(" ").append(Texte ? Texte : "").append("\r\n");
}

void Th_io_axis::VideLogAxis() {
    if (lignesLog_.empty()) return;
    AjouteLogTournant(log_, cheminLog_.c_str(), temporaireLog_.c_str(), lignesLog_);
    lignesLog_.clear();
}

void Th_io_axis::ChangeEtatDefaut(int32_t Etat) {
    if (Etat != etatDefaut_) {
        etatDefaut_ = static_cast<uint8_t>(Etat);
        const std::string nom(fiche_.Fiche->NomPeripherique());
        JournalPeripherique(Etat ? "Défaut Périphérique"_cp : "Périphérique OK"_cp, "", nom.c_str());
    }
    const int64_t maintenant = Maintenant();
    if (maintenant - dernierAvisDefaut_ > 2) {
        dernierAvisDefaut_ = maintenant;
        if (fiche_.Fiche->SignaleDefaut()) DiffuseDefautIO(Etat);
    }
}

void Th_io_axis::EnvoieOrdreBoitier(const char* Adresse, int32_t Port_, int32_t Numero, int32_t Etat) {
    const CibleSortie cible = TrouveCible(Adresse, Port_);
    if (!cible.Trouvee) {
        char detail[80];
        plat::FormatInto(detail, "Ordre sortie %d sans équipement %.20s:%d"_cp, Numero, Adresse, Port_);
        JournalPeripherique("Périphérique"_cp, "", detail);
        return;
    }
    char chemin[64];
    EnvoieOrdreIO(Adresse, Port_,
                  RequeteIO(CheminSortieAxis(chemin, Numero, Etat), cible.Hote, cible.Utilisateur, cible.MotDePasse),
                  1);
}

bool Th_io_axis::OrdreEnAttente() const {
    if (DemandeSortieBoitier.load()) return true;
    const int32_t nb = NumeroCamera == 0 ? 0 : std::min<int32_t>(NbCameras.load(), NbMaxFlux);
    for (int32_t i = 0; i < nb; ++i) {
        const TH_RecupVideo* f = TableCameras[i];
        if (f && f->NumeroCamera == NumeroCamera && (f->DemandeSortieAxis.load() || f->DemandeProjecteur.load()))
            return true;
    }
    return false;
}

void Th_io_axis::TraiteSortiesAxis() {
    uint8_t demande = 0;
    char adresse[21] = {};
    int32_t port = 0, numero = 0, etat = 0;
    if (DemandeSortieBoitier) {
        PriseVerrou verrou(VerrouilleGeneral, DeverrouilleGeneral);
        if (verrou.Tenu() && DemandeSortieBoitier) {
            demande = 1;
            plat::CopyText(adresse, AdresseSortieBoitier);
            port = PortSortieBoitier;
            numero = NumSortieBoitier;
            etat = EtatSortieBoitier;
            DemandeSortieBoitier = 0;
        }
    }
    if (demande) {
        EnvoieOrdreBoitier(adresse, port, numero, etat);
        return;
    }
    if (NumeroCamera == 0) return;
    char chemin[64];
    TH_RecupVideo* flux = PrendOrdreCamera(NumeroCamera, [&](TH_RecupVideo& f) {
        if (!f.DemandeSortieAxis) return false;
        f.DemandeSortieAxis = 0;
        numero = f.NumSortieAxis;
        etat = f.EtatSortieAxis;
        return true;
    }, &TH_RecupVideo::DemandeSortieAxis);
    if (flux && !EnvoieOrdreIO(flux->AdresseIP, flux->PortHttp,
                               RequeteIO(CheminSortieAxis(chemin, numero, etat), Hote, Login, MotDePasse), 1))
        return;
    flux = PrendOrdreCamera(NumeroCamera, [&](TH_RecupVideo& f) {
        if (!f.DemandeProjecteur) return false;
        f.DemandeProjecteur = 0;
        etat = f.EtatProjecteur;
        return true;
    }, &TH_RecupVideo::DemandeProjecteur);
    if (flux)
        EnvoieOrdreIO(flux->AdresseIP, flux->PortHttp,
                      RequeteIO(etat ? "/axis-cgi/io/lightcontrol.cgi?action=L1:-100"
                                     : "/axis-cgi/io/lightcontrol.cgi?action=L1:-0",
                                Hote, Login, MotDePasse),
                      1);
}

void Th_io_axis::Execute() {
    if (AttendDelaiOuArret(*this, AttenteDemarrage)) return;
    InscriptionOrdres inscription(*this);
    fiche_ = TrouvePeripherique([&](const FichePeripherique& f) { return f.IdPeripherique() == IdPeripherique; });
    if (fiche_.Trouvee) {
        char detail[40];
        plat::FormatInto(detail, "%.20s Prêt"_cp, std::string(fiche_.Fiche->NomPeripherique()).c_str());
        JournalPeripherique("Périphérique"_cp, "", detail);
    }
    placeFile_ = TrouvePeripherique([&](const FichePeripherique& f) {
        return f.IdCameraLiee() == NumeroCamera && f.IdPeripherique() == IdPeripherique;
    });
    nbEntrees_ = std::clamp<int32_t>(fiche_.Fiche->NbEntrees(), 0, NbMaxPointsPeripherique);
    requeteEntrees_ = RequeteIO(CheminEntreesAxis(nbEntrees_).c_str(), Hote, Login, MotDePasse);
    plat::FormatInto(demandeLog_, "Demande %d entrées..."_cp, nbEntrees_);
    derniereLectureValide_ = Maintenant();
    // Without its record a thread has no inputs to ask for: it only sends orders.
    if (Mode == 1 || !fiche_.Trouvee) {
        for (int64_t pause = 100; !Pause(pause); pause = 200) TraiteSortiesAxis();
    } else {
        // The inputs are polled from the common waiting point; this thread
        // sends the orders as they are signalled, which may wait on other
        // hosts and so never hold the polls of the other devices back.
        Fil = this;
        etape_ = Etape::Repos;
        echeance_ = plat::NowMs() + 100;
        VeilleIO::Commune().Inscrit(*this);
        while (!AttendOuArret(*this, -1)) TraiteSortiesAxis();
        VeilleIO::Commune().Retire(*this);
    }
    entrees_.Close();
    VideLogAxis();
    std::fill(requeteEntrees_.begin(), requeteEntrees_.end(), '\0');
}

bool Th_io_axis::Pause(int64_t Ms) {
    const int64_t fin = plat::NowMs() + Ms;
    if (AttendOuArret(*this, Ms)) return true;
    const int64_t reste = fin - plat::NowMs();
    if (reste <= 0) return false;
    TraiteSortiesAxis();
    return AttendOuArret(*this, reste);
}

int64_t Th_io_axis::Abandonne(const char* Trace, Faute Regle, int64_t PauseMs) {
    const bool enDefaut =
        Regle == Faute::Immediate || (Regle == Faute::Apres10s && Maintenant() - derniereLectureValide_ > 10);
    if (Trace && (Regle == Faute::Aucune || enDefaut)) EcritLogAxis(Trace);
    if (enDefaut) ChangeEtatDefaut(1);
    entrees_.Close();
    return PauseMs;
}

SondeIO::Attente Th_io_axis::Attend() const {
    switch (etape_) {
    case Etape::Connexion:
        return {entrees_.Fd(), plat::ReadinessWait::Writable, echeance_};
    case Etape::Reponse:
        return {entrees_.Fd(), plat::ReadinessWait::Readable, echeance_};
    case Etape::Lecture:
        if (guet_ == Guet::Socket) return {entrees_.Fd(), plat::ReadinessWait::Readable, echeance_};
        return {-1, 0, guet_ == Guet::Battement ? std::min(echeance_, regard_) : echeance_};
    default:
        return {-1, 0, echeance_};
    }
}

void Th_io_axis::Agit(int64_t maintenant, bool Pret) {
    // A step taken at its time counts from that time, not from the beat it
    // was taken on: the device is asked as often as it would be alone.
    if (!Pret && echeance_ <= maintenant) maintenant = echeance_;
    switch (etape_) {
    case Etape::Repos: {
        const int c = entrees_.BeginConnect(Hote, Port);
        if (c != 0) return FinConnexion(maintenant, c == 1);
        etape_ = Etape::Connexion;
        echeance_ = DebutAttente(maintenant) + DelaiConnexionIO;
        debutConnexionMs_ = maintenant;
        debutReelMs_ = plat::NowMs();
        return;
    }
    case Etape::Connexion: {
        const int c = entrees_.ConnectEnded(Pret);
        if (c == 0 && maintenant < echeance_) return;
        // The connection took its own time from the step's time, not from
        // the beat that began it.
        if (c != 0) maintenant = std::min(maintenant, debutConnexionMs_ + (plat::NowMs() - debutReelMs_));
        return FinConnexion(maintenant, c == 1);
    }
    case Etape::Lecture:
        if (guet_ != Guet::Aucun && maintenant < echeance_) {
            if (entrees_.WaitPeerClosed(0) != 1) {
                guet_ = entrees_.WaitData(0) == 0 ? Guet::Socket : Guet::Battement;
                regard_ = maintenant + 1;
                return;
            }
            // The time spared goes to the cycle's pause, as a turn gone on
            // at once: the device is asked no more often.
            report_ = echeance_ - maintenant;
        }
        guet_ = Guet::Aucun;
        return Lit(maintenant, false);
    case Etape::Reponse:
        return Lit(maintenant, true);
    }
}

void Th_io_axis::FinCycle(int64_t maintenant, int64_t PauseMs) {
    VideLogAxis();
    etape_ = Etape::Repos;
    guet_ = Guet::Aucun;
    echeance_ = maintenant + PauseMs + 100;
}

void Th_io_axis::FinConnexion(int64_t maintenant, bool Reussie) {
    if (!Reussie) return FinCycle(maintenant, Abandonne("defaut 1", Faute::Apres10s, 1000));
    debutConnexion_ = Maintenant();
    if (requeteEntrees_.empty() || !entrees_.WriteAll(requeteEntrees_, DelaiConnexionIO))
        return FinCycle(maintenant, Abandonne("defaut 4", Faute::Immediate, 1000));
    // A turn waits 100 ms before reading, so a reply sent in pieces has come
    // whole; the first ends sooner when the device closes its side. Once per
    // connection, when the device's next word (its close, most often) is
    // already there, a later turn goes on at once. The cycle's pause takes
    // the time so spared.
    report_ = 0;
    dejaSaute_ = false;
    guet_ = Guet::Battement;
    regard_ = plat::NowMs() + 1;
    etape_ = Etape::Lecture;
    echeance_ = maintenant + 100;
}

void Th_io_axis::Lit(int64_t maintenant, bool Attendait) {
    if (!Attendait) {
        // An order set without telling the device threads still goes out
        // at the poll's turn, sent by this device's own thread.
        if (OrdreEnAttente()) Wake();
        EcritLogAxis(demandeLog_);
    }
    const int lus = LitReponseIO(entrees_, reponse_, 0);
    if (lus == -2) {
        // Nothing yet: the device has AttenteReponseIO to answer (a stale
        // readiness changes nothing).
        if (!Attendait) {
            etape_ = Etape::Reponse;
            echeance_ = DebutAttente(maintenant) + AttenteReponseIO;
            return;
        }
        if (maintenant < echeance_) return;
    }
    Traite(maintenant, lus);
}

void Th_io_axis::Traite(int64_t maintenant, int lus) {
    // A failure after the reply: 250 ms before the cycle ends, 250 ms after.
    const int64_t pauseEchec = 500;
    // Silent device: renewed without fault; read error: traced, no fault;
    // peer closed: a fault once no good reading came for 10 s.
    if (lus == -2) return FinCycle(maintenant, Abandonne(nullptr, Faute::Aucune, pauseEchec + report_));
    if (lus < 0) return FinCycle(maintenant, Abandonne("Erreur = -1", Faute::Aucune, pauseEchec + report_));
    if (lus == 0) return FinCycle(maintenant, Abandonne("defaut 2", Faute::Apres10s, pauseEchec + report_));
    if (!TraiteReponse(nbEntrees_)) return FinCycle(maintenant, pauseEchec + report_);
    const int64_t t = Maintenant();
    if (t - debutConnexion_ > 600 || t < debutConnexion_) {
        entrees_.Close();
        return FinCycle(maintenant, 250 + report_);
    }
    etape_ = Etape::Lecture;
    if (!dejaSaute_) {
        // The device's next word (its close, most often) already there is
        // the next turn's, taken at once: read now, it needs no second look.
        const int suite = LitReponseIO(entrees_, reponse_, 0);
        if (suite != -2) {
            dejaSaute_ = true;
            report_ += 100;
            EcritLogAxis(demandeLog_);
            return Traite(maintenant, suite);
        }
    }
    echeance_ = maintenant + 100;
    VideLogAxis();
}

bool Th_io_axis::TraiteReponse(int32_t NbEntrees) {
    const FichePeripherique& f = *fiche_.Fiche;
    const int32_t id = f.IdPeripherique();
    char texte[64];
    for (int32_t n = 1; n <= NbEntrees; ++n) {
        const int32_t etat = EtatEntreeAxis(reponse_, n, f.PointsES(n - 1).NiveauActif());
        plat::FormatInto(texte, "etat = %d", etat);
        EcritLogAxis(texte);
        if (etat < 0) {
            if (Maintenant() - derniereLectureValide_ > 10)
                EcritLogAxis(SansSecrets(reponse_, Login, MotDePasse).c_str());
            Abandonne("defaut 3", Faute::Apres10s, 0);
            return false;
        }
        derniereLectureValide_ = Maintenant();
        ChangeEtatDefaut(0);
        if (etat != etatEntree_[n]) {
            etatEntree_[n] = etat;
            const std::string nom(f.NomPeripherique());
            char detail[60];
            plat::FormatInto(detail, etat ? "Activation %.20s:%d" : "Désactivation %.20s:%d"_cp, nom.c_str(), n);
            JournalPeripherique("Périphérique"_cp, "", detail);
            EnvoieAlarmeIO(plat::Format("IOAXIS;%d;%d;%d;", id, n, etat));
            DiffuseDispatchAl(id, n, etat);
        }
        if (placeFile_.Trouvee)
            AjouteEvenementIO(IdPeripherique, n, NiveauActif ? etat : 1 - etat, placeFile_.IndexEntree(n),
                              static_cast<uint8_t>(etat));
        DeclencheCameras(n, etat, Hote);
    }
    return true;
}
