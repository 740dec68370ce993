#include "U_TH_analyse.h"

#include "U_DecodageJpeg.h"
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_FichiersAnalyse.h"
#include "U_ImageBmp.h"
#include "U_Journal.h"
#include "U_MasquesAnalyse.h"
#include "U_Messages.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "U_ZoomAuto.h"
#include "codecs/QORMP4.h"
#include "codecs/QORVIDEO.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The one-shot requests were served every eleventh 10 ms turn: that stays
// the bound of their latency, and of the stop's when no picture comes.
constexpr int64_t PeriodeDemandesMs = 110;
// A JPEG picture is looked for only once this much waits.
constexpr int32_t MinimumFlux = 1000;
// The engine's pace: one picture each 250 ms, 50 ms while counting.
constexpr int64_t PasAnalyseMs = 250, PasComptageMs = 50;
// Results of pictures taken while the camera head moves are dropped.
constexpr int64_t AttentePtzS = 2;
// Motion and door events, and the status post, stay this far apart.
constexpr int64_t EcartEvenementsS = 2;
constexpr int32_t TailleVignette = 500000;

bool Arret() { return ArretDemande.load() != 0; }

int64_t Secondes() { return plat::GetClock().EpochSeconds(); }

} // namespace

// The decoded picture of a turn: the header is written, Taille counts it.
struct TH_analyse::Decodage {
    uint8_t* Image = nullptr;
    int32_t Taille = 0, Largeur = 0, Hauteur = 0;
    // When the bytes were taken: the engine's pace counts from there, not
    // from the end of a decoding that may have taken the time of a picture.
    int64_t PriseMs = 0;
};

TH_analyse::TH_analyse(bool CreeSuspendu, uint8_t Ref, int32_t Numero, int32_t Analyse, int32_t Indice)
    : plat::Thread(CreeSuspendu), Reference(Ref), NumeroCamera(Numero), IndiceAnalyse(Analyse), IndiceCamera(Indice) {
    Reinitialise();
    // The loader builds the analyser before the camera count takes its stream in.
    TH_RecupVideo* flux = (Indice >= 0 && Indice < NbMaxFlux) ? TableCameras[Indice] : nullptr;
    if (!flux) return;
    // Allocated untouched: pages are only used as far as the pictures reach.
    capacite_ = std::max(flux->TailleImageBmp, TailleEnteteBmp);
    publiee_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(capacite_));
    decodee_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(capacite_));
    travail_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(capacite_));
    ImagePubliee = publiee_.get();

    const size_t taille = 4 * static_cast<size_t>(flux->TailleBufferFlux > 0 ? flux->TailleBufferFlux : 1);
    bufferAnalyse_ = std::make_unique_for_overwrite<uint8_t[]>(taille);
    {
        // The stream's distributor may already run: it sees the buffer, its
        // length and the analyser to wake change together.
        PriseVerrouCamera verrou(Indice);
        if (!verrou.Tenu()) {
            bufferAnalyse_.reset();
        } else {
            flux->BufferAnalyse = bufferAnalyse_.get();
            flux->LgAnalyse = 0;
            flux->AnalyseurInscrit = this;
            indiceBuffer_ = Indice;
        }
    }
    ChargeReference();
}

TH_analyse::~TH_analyse() {
    Terminate();
    WaitFor(5000);
    // The outside engine of old wanted pauses between these calls; ours
    // releases a channel at once.
    if (EncodeurOuvert.exchange(0)) QORMP4_ENC_Mp4Close(IndiceAnalyse);
    if (moteurPret_) {
        QORVIDEO_ResetVideo(2 * IndiceAnalyse);
        QORVIDEO_ResetVideo(2 * IndiceAnalyse + 1);
    }
    if (!bufferAnalyse_) return;
    TH_RecupVideo* flux = TableCameras[indiceBuffer_];
    if (flux) {
        // Taken back under the lock, so no distributor writes into freed
        // memory nor wakes a destroyed thread.
        PriseVerrouCamera verrou(indiceBuffer_);
        if (flux->AnalyseurInscrit.load() == this) flux->AnalyseurInscrit = nullptr;
        if (flux->BufferAnalyse == bufferAnalyse_.get()) {
            if (!verrou.Tenu()) {
                // A stream that still holds the buffer without its lock: keep
                // the memory rather than free it under a writer.
                (void)bufferAnalyse_.release();
                return;
            }
            flux->BufferAnalyse = nullptr;
            flux->LgAnalyse = 0;
        }
    }
    bufferAnalyse_.reset();
}

void TH_analyse::Reinitialise() {
    HauteurMoteur = 0;
    LargeurMoteur = 0;
    HauteurJpeg = 0;
    LargeurJpeg = 0;
    PremiereImage = 1;
}

TH_RecupVideo* TH_analyse::Flux(int32_t Indice) const {
    if (Indice < 0 || Indice >= NbMaxFlux || Indice >= NbCameras.load()) return nullptr;
    return TableCameras[Indice];
}

int32_t TH_analyse::IndiceFluxVisu() const {
    const int32_t propre = IndiceCamera.load();
    const TH_RecupVideo* f = Flux(propre);
    if (!f) return propre;
    for (int32_t i = 0; i < NbCameras.load() && i < NbMaxFlux; ++i) {
        const TH_RecupVideo* autre = TableCameras[i];
        if (i != propre && autre && autre->NumeroCamera == f->NumeroCamera && autre->RoleFlux == 2) return i;
    }
    return propre;
}

int32_t TH_analyse::IndiceFluxDeCommande() const {
    const int32_t propre = IndiceCamera.load();
    const TH_RecupVideo* f = Flux(propre);
    if (!f) return propre;
    for (int32_t i = 0; i < NbCameras.load() && i < NbMaxFlux; ++i) {
        const TH_RecupVideo* autre = TableCameras[i];
        if (i == propre || !autre || autre->NumeroCamera != f->NumeroCamera) continue;
        const int32_t voulu = autre->AvecFluxH264 ? 3 : autre->AvecFluxVisu ? 2 : 1;
        if (autre->RoleFlux == voulu) return i;
    }
    return propre;
}

void TH_analyse::CheminMinuteFluxPrincipal(char (&Chemin)[301]) const {
    Chemin[0] = 0;
    int32_t choisi = IndiceCamera.load();
    const TH_RecupVideo* f = Flux(choisi);
    if (!f) return;
    for (int32_t i = 0; i < NbCameras.load() && i < NbMaxFlux; ++i) {
        const TH_RecupVideo* autre = TableCameras[i];
        if (i != IndiceCamera.load() && autre && autre->NumeroCamera == f->NumeroCamera && autre->RoleFlux == 1)
            choisi = i;
    }
    TH_RecupVideo* principal = TableCameras[choisi];
    // The minute writer changes the path under the same lock.
    PriseVerrouCamera verrou(choisi);
    if (!verrou.Tenu()) return;
    plat::FormatInto(Chemin, "%.300s", principal->CheminVideo);
}

int8_t TH_analyse::EchelleDecodage() const {
    int8_t code = NbAnalysesConfig.load() < 10 ? 4 : 16;
    const TH_RecupVideo* f = FluxAnalyse();
    if (!f) return code;
    for (int i = 0; i < NbSlotsClients; ++i) {
        if (f->SlotClientLibre[i].load()) continue;
        const int32_t entree = f->IndexSlotClient[i];
        if (entree < 0 || entree >= NbSlotsClients) continue;
        code = std::min(code, static_cast<int8_t>(f->EchelleSlotClient[entree].load()));
    }
    return code;
}

int32_t TH_analyse::DecodeJpegAnalyse(const uint8_t* Donnees, int32_t Lg, uint8_t* Cible, int32_t* Taille,
                                      int32_t* Consomme, int32_t* Largeur, int32_t* Hauteur) {
    const int8_t code = EchelleDecodage();
    *Taille = *Consomme = *Largeur = *Hauteur = 0;
    const TH_RecupVideo* visu = Flux(IndiceFluxVisu());
    // The newest picture is wanted: the pictures before it are passed over,
    // unless counting needs every one or a viewer's encoder waits.
    int32_t aPasser = 2;
    if (visu && visu->ComptageActif.load()) aPasser = 0;
    else if (AnalyseADemande.load()) aPasser = (OptionDecodage && !ImagePrete.load()) ? 0 : 1;
    const int32_t h = HauteurJpeg.load(), w = LargeurJpeg.load();
    const int32_t resultat = DecodeFluxJpeg(Donnees, Lg, aPasser, DiviseurEchelleJpeg(code, h, w), Cible, capacite_,
                                           Taille, Consomme, Largeur, Hauteur);
    if (resultat == 0 && *Taille > 0) {
        // The scale is learned from the first picture after a reset.
        if (h < 1) HauteurJpeg = *Hauteur;
        if (w < 1) LargeurJpeg = *Largeur;
    } else if (resultat == 0 && (h < 1 || w < 1)) {
        // A first picture too big for the buffers at full size would leave
        // the scale unknown for good: its size is taken from an eighth.
        int32_t t = 0, c = 0, l8 = 0, h8 = 0;
        if (DecodeFluxJpeg(Donnees, Lg, aPasser, 8, Cible, capacite_, &t, &c, &l8, &h8) == 0 && t > 0) {
            HauteurJpeg = h8 * 8;
            LargeurJpeg = l8 * 8;
        }
    }
    return resultat;
}

void TH_analyse::ChargeReference() {
    TailleReference = 0;
    reference_.reset();
    const int32_t indice = IndiceCamera.load();
    const TH_RecupVideo* f = (indice >= 0 && indice < NbMaxFlux) ? TableCameras[indice] : nullptr;
    if (!f) return;
    const auto contenu = plat::ReadWholeFile(CheminReference(f->NomCamera));
    if (!contenu) return;
    const auto* o = reinterpret_cast<const uint8_t*>(contenu->data());
    const int64_t lg = static_cast<int64_t>(contenu->size());
    // A file is taken only when it is a picture whose header describes its
    // length and that fits the picture buffers it is compared with.
    if (lg < TailleEnteteBmp || lg > capacite_ || o[0] != 'B' || o[1] != 'M') return;
    const int32_t largeur = o[18] | (o[19] << 8), hauteur = o[22] | (o[23] << 8);
    if (largeur <= 0 || hauteur <= 0 || TailleEnteteBmp + int64_t{LongueurLigneBmp(largeur)} * hauteur != lg) return;
    // Sized as the work picture's buffer: a reference request may write a
    // picture of another size into it later.
    reference_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(capacite_));
    std::memcpy(reference_.get(), o, static_cast<size_t>(lg));
    TailleReference = static_cast<int32_t>(lg);
    if (!objets_) objets_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(capacite_));
}

uint8_t TH_analyse::PointAAnalyser(int32_t X, int32_t Y, int32_t Hauteur, int32_t Largeur) const {
    return ::PointAAnalyser(IndiceCamera.load(), X, Y, Hauteur, Largeur);
}

void TH_analyse::Execute() {
    HeureDernierEvenement = Secondes();
    derniereAnalyseMs_ = plat::NowMs();
    if (WaitTerminatedOrStop(ArretDemande, 1000)) return;
    dernieresDemandesMs_ = plat::NowMs();
    dernierePosteS_ = 0;
    while (!Terminated() && !Arret()) {
        const int64_t t = plat::NowMs();
        if (t - dernieresDemandesMs_ >= PeriodeDemandesMs || t < dernieresDemandesMs_) {
            dernieresDemandesMs_ = t;
            try {
                TraiteDemandesPonctuelles();
            } catch (...) {
            }
        }
        if (TH_RecupVideo* f = FluxAnalyse()) {
            bool continuer = true;
            try {
                continuer = Cycle(*f);
            } catch (...) {
                // A turn that failed leaves the next one to start afresh.
            }
            if (!continuer) return;
        }
        // Woken by the distributor when bytes arrive, else at the requests' turn.
        const int64_t reste = PeriodeDemandesMs - (plat::NowMs() - dernieresDemandesMs_);
        WaitTerminatedOrStop(ArretDemande, std::clamp<int64_t>(reste, 1, PeriodeDemandesMs));
    }
}

bool TH_analyse::Cycle(TH_RecupVideo& F) {
    const int32_t indice = IndiceCamera.load();
    const uint8_t* donnees = nullptr;
    int32_t lg = 0;
    {
        PriseVerrouCamera verrou(indice);
        if (!verrou.Tenu()) return true;
        if (ChargeCpu.load() > 50.0) {
            // A loaded recorder keeps recording and drops the analysis.
            F.LgAnalyse = 0;
            return true;
        }
        if (F.BufferAnalyse && F.LgAnalyse > 0) {
            donnees = F.BufferAnalyse;
            lg = F.LgAnalyse;
        }
    }
    if (lg < MinimumFlux) return true;
    // The time of the take is read before anything empties the feed: what
    // comes once the feed is empty comes after it.
    const int64_t priseMs = plat::NowMs();
    // A picture nobody can use is not decoded: the one published is still
    // waiting for its reader and no analysis runs on the stream. Its bytes
    // go as a decoded picture's would, so the next decoding still takes the
    // newest picture.
    if (ImagePrete.load() && !PremiereImage.load() && !AnalyseVoulue(F)) {
        Consomme(F);
        return true;
    }

    // The bytes taken stay as they are outside the lock: the distributor
    // only appends behind them. The published picture is decoded into only
    // while no server may be copying it (ImagePrete 0: nobody reads it until
    // this thread publishes); otherwise the second buffer takes the picture.
    const bool aPart = AnalyseADemande.load() ||
                       (ModeAffichage.load() != 0 && NbObjetsConfirmes <= 0 && F.ObjetsActif.load()) ||
                       ImagePrete.load() != 0;
    Decodage d;
    d.Image = aPart ? decodee_.get() : publiee_.get();
    d.PriseMs = priseMs;
    int32_t consomme = 0;
    int32_t resultat = -1;
    try {
        resultat = DecodeJpegAnalyse(donnees, lg, d.Image, &d.Taille, &consomme, &d.Largeur, &d.Hauteur);
    } catch (...) {
        resultat = -1;
    }
    // The first picture after a start or a reset only teaches the scale.
    if (resultat == 0 && PremiereImage.exchange(0)) resultat = -1;
    if (resultat != 0 || consomme <= 0 || d.Hauteur <= 0 || d.Largeur <= 0 || d.Taille <= TailleEnteteBmp) {
        if (consomme > 0) Consomme(F);
        return true;
    }
    PrepareEnteteBmp(d.Image, d.Hauteur, d.Largeur);
    Publie(F, d);
    Consomme(F);
    return Analyse(F, d);
}

void TH_analyse::Publie(TH_RecupVideo&, const Decodage& d) {
    bool ouvrirEncodeur = false;
    {
        PriseVerrouCamera verrou(IndiceCamera.load());
        if (!verrou.Tenu() || ImagePrete.load()) return;
        if (d.Image != ImagePubliee) std::memcpy(ImagePubliee, d.Image, static_cast<size_t>(d.Taille));
        TailleImagePubliee = d.Taille;
        HauteurPubliee = d.Hauteur;
        LargeurPubliee = d.Largeur;
        ImagePrete = 1;
        // The encoder opens at the second publication: the first one after
        // a change of viewers only lets that change settle.
        if (OptionDecodage && !EncodeurOuvert.load()) {
            if (SpectateursChanges.exchange(0)) return;
            ouvrirEncodeur = IndiceAnalyse < 31;
        }
    }
    if (ouvrirEncodeur && QORMP4_ENC_InitEncoderMPEG4(IndiceAnalyse, d.Largeur, d.Hauteur, 262144, 30, 1) == 0)
        EncodeurOuvert = 1;
}

void TH_analyse::Consomme(TH_RecupVideo& F) {
    PriseVerrouCamera verrou(IndiceCamera.load());
    if (!verrou.Tenu()) return;
    // The whole feed goes, pictures that came meanwhile included: the next
    // analysis works on the newest picture instead of catching up.
    F.LgAnalyse = 0;
}

bool TH_analyse::AnalyseVoulue(const TH_RecupVideo& F) {
    return (F.MouvementActif.load() && !F.AnalyseSimplifiee.load()) || F.ObjetsActif.load() || F.ComptageActif.load();
}

bool TH_analyse::Analyse(TH_RecupVideo& F, const Decodage& d) {
    const bool mouvement = F.MouvementActif.load() && !F.AnalyseSimplifiee.load();
    if (!AnalyseVoulue(F)) return true;
    const int64_t t = d.PriseMs;
    const int64_t pas = F.ComptageActif.load() ? PasComptageMs : PasAnalyseMs;
    if (t >= derniereAnalyseMs_ && t - derniereAnalyseMs_ < pas) return true;
    derniereAnalyseMs_ = t;

    // The work picture is the decoded one, rows and padding as they are: the
    // engine may draw into it, the published picture stays untouched.
    std::memcpy(travail_.get(), d.Image, static_cast<size_t>(d.Taille));
    tailleTravail_ = d.Taille;

    const int32_t canal = 2 * IndiceAnalyse;
    if (moteurPret_ && (HauteurMoteur.load() != d.Hauteur || LargeurMoteur.load() != d.Largeur)) {
        QORVIDEO_ResetVideo(canal);
        QORVIDEO_ResetVideo(canal + 1);
        moteurPret_ = 0;
    }
    HauteurMoteur = d.Hauteur;
    LargeurMoteur = d.Largeur;
    if (!moteurPret_) {
        QORVIDEO_InitVideo(canal, d.Hauteur, d.Largeur);
        QORVIDEO_InitVideo(canal + 1, d.Hauteur, d.Largeur);
        moteurPret_ = 1;
    }
    if (Arret()) return false;

    Blobs b;
    bool objets = false;
    const int32_t resultat = AppelMoteur(F, b, objets);
    if (F.PtzBouge.load()) {
        if (Secondes() - F.HeureDernierPtz.load() < AttentePtzS) return true;
        F.PtzBouge = 0;
    }
    if (resultat != 0) return true;
    b.N = std::clamp(b.N, 0, NbMaxBlobs);

    EtapeReferenceObjets(F, d, b, objets);
    b.N = std::clamp(b.N, 0, NbMaxBlobs);
    if (F.ComptageActif.load()) EtapeComptage(F, d, b);
    if (mouvement) EtapeMouvement(F, d, b.N, b.X, b.Y);
    if (F.AutoZoom) {
        try {
            ZoomAutomatique(F, IndiceCamera.load(), b.N, b.X, b.Y, d.Hauteur, d.Largeur, Secondes());
        } catch (...) {
        }
    }
    return true;
}

int32_t TH_analyse::AppelMoteur(TH_RecupVideo& F, Blobs& B, bool& Objets) {
    const int32_t canal = 2 * IndiceAnalyse;
    int32_t sortie = 0;
    uint8_t* image = travail_.get();
    const int32_t taille = tailleTravail_;
    // A reference of another size (a viewer changed the decoding scale) is
    // never compared: the picture goes to the other analyses meanwhile.
    Objets = !F.DemandeReference.load() && F.ObjetsActif.load() && TailleReference > 0 && reference_ &&
             TailleReference == taille;
    if (Objets) {
        // The composite needs the picture as it was: the call draws its mask into it.
        if (!precedente_) precedente_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(capacite_));
        std::memcpy(precedente_.get(), image, static_cast<size_t>(taille));
        return QORVIDEO_NouvelleImage(canal, F.SensibiliteObjets, image, taille, &B.N, B.X, B.Y, 1, 100, &sortie);
    }
    if (F.ComptageActif.load()) {
        if (F.OptionSensInterdit)
            return QORVIDEO_NouvelleImage(canal, F.SensibiliteComptage, image, taille, &B.N, B.X, B.Y, 0,
                                          F.TaillePersonne, &sortie);
        int32_t reserve[20];
        return QORVIDEO_NouvelleImage_PLUS(canal, F.SensibiliteComptage, image, taille, &B.N, B.X, B.Y, 0,
                                           F.TaillePersonne, &sortie, reserve, B.Largeurs, B.Hauteurs);
    }
    return QORVIDEO_NouvelleImage(canal, F.SensibiliteMouvement, image, taille, &B.N, B.X, B.Y, 0,
                                  F.ParametreMouvement, &sortie);
}

void TH_analyse::EtapeReferenceObjets(TH_RecupVideo& F, const Decodage& d, Blobs& b, bool objets) {
    if (F.DemandeReference.exchange(0)) {
        // The empty scene as it is now: the file for the analysers to come,
        // and the picture this one compares with from the next picture on.
        uint8_t* image = travail_.get();
        PrepareEnteteBmp(image, d.Hauteur, d.Largeur);
        try {
            RemplaceFichier(CheminReference(F.NomCamera), image, static_cast<size_t>(tailleTravail_));
        } catch (...) {
        }
        if (reference_) {
            std::memcpy(reference_.get(), image, static_cast<size_t>(tailleTravail_));
            TailleReference = tailleTravail_;
        }
        return;
    }
    if (!objets || !objets_ || !precedente_) return;
    tailleObjets_ = TailleReference;
    ++compteurImages_;
    const bool pair = compteurImages_ % 2 == 0;
    uint8_t* composite = objets_.get();
    const uint8_t* reference = reference_.get();
    if (pair) {
        std::memcpy(composite, reference, static_cast<size_t>(TailleReference));
    } else {
        // What moves between two pictures is hidden behind the reference;
        // what stands still shows as it is now.
        const uint8_t* masque = travail_.get();
        const uint8_t* avant = precedente_.get();
        std::memcpy(composite, avant, TailleEnteteBmp);
        for (int32_t p = TailleEnteteBmp; p + 3 <= TailleReference; p += 3) {
            const uint8_t* source = (masque[p] | masque[p + 1] | masque[p + 2]) ? reference : avant;
            std::memcpy(composite + p, source + p, 3);
        }
    }
    int32_t sortie = 0;
    const int32_t resultat = QORVIDEO_NouvelleImage(2 * IndiceAnalyse + 1, F.SensibiliteObjets, composite,
                                                    tailleObjets_, &b.N, b.X, b.Y, 0, 20, &sortie);
    if (resultat != 0) {
        b.N = 0;
        return;
    }
    if (!pair) return;
    b.N = std::clamp(b.N, 0, NbMaxBlobs);
    MetAJourObjets(b.N, b.X, b.Y, Secondes(), F.DelaiConfirmationObjet, F.DelaiOubliObjet);
    PrepareEnteteBmp(composite, d.Hauteur, d.Largeur);
    try {
        RemplaceFichier(CheminImageObjets(IndiceCamera.load()), composite, static_cast<size_t>(tailleObjets_));
    } catch (...) {
    }
    EmetEvenement(2, d.Hauteur, d.Largeur, b.N, b.X, b.Y);
}

void TH_analyse::EtapeComptage(TH_RecupVideo& F, const Decodage& d, const Blobs& b) {
    const ReglagesPortes reglages = ReglagesDuFlux(F);
    // Derived again whenever the analysed size changes (a viewer asking
    // for another decoding scale): a line kept from the old size would
    // count across the wrong place.
    if (d.Hauteur != hauteurPortes_ || d.Largeur != largeurPortes_) {
        CalculePortes(reglages, F, d.Hauteur, d.Largeur);
        hauteurPortes_ = d.Hauteur;
        largeurPortes_ = d.Largeur;
    }
    PointsSignales.Nombre = b.N;
    if (b.N <= 0) {
        DeltaPassages = 0;
        return;
    }
    EvenementPorte = 0;
    try {
        if (F.OptionSensInterdit) {
            const int32_t porte =
                DetecteSensInterdit(reglages, F, b.X, b.Y, b.N, d.Hauteur, d.Largeur, PointsSignales);
            if (porte && HistoriserAlarmes)
                EcritHistorique(plat::Format("Sens interdit porte %d", porte).c_str(), 'E', "", 1, F.NomCamera, "");
            EvenementPorte = porte != 0;
        } else {
            DeltaPassages =
                ComptePassages(reglages, F, b.X, b.Y, b.N, d.Hauteur, d.Largeur, b.Largeurs, b.Hauteurs);
            TotalPassages = static_cast<int32_t>(
                std::clamp<int64_t>(int64_t{TotalPassages} + DeltaPassages, INT32_MIN, INT32_MAX));
            if (TotalPassages != DernierTotalSignale) {
                EvenementPorte = 1;
                DernierTotalSignale = TotalPassages;
            }
            // The minute close reads and clears the count under this lock;
            // the addition itself never waits for it.
            PriseVerrouCamera verrou(IndiceCamera.load());
            F.CompteurPassages += DeltaPassages;
        }
    } catch (...) {
        EvenementPorte = 0;
    }
    if (!EvenementPorte) {
        EmetEvenement(4, d.Hauteur, d.Largeur, b.N, b.X, b.Y);
        return;
    }
    F.AlarmeComptage = 1;
    const int64_t maintenant = Secondes();
    if (maintenant - HeureDernierEvenement >= EcartEvenementsS) {
        EmetEvenement(3, d.Hauteur, d.Largeur, b.N, b.X, b.Y);
        HeureDernierEvenement = maintenant;
    }
}

void TH_analyse::EtapeMouvement(TH_RecupVideo& F, const Decodage& d, int32_t n, int32_t* x, int32_t* y) {
    char minute[301];
    CheminMinuteFluxPrincipal(minute);
    if (n > 0) {
        // The trace lists every blob the engine saw, masked ones included.
        const std::string trace = CheminAnnexeMinute(minute, "crd");
        if (!trace.empty())
            AjouteLigne(trace, LigneTraceMouvement(plat::GetClock().Now().second, n, d.Hauteur, d.Largeur, x, y));
    }
    for (int32_t i = 0; i < n;) {
        if (PointAAnalyser(x[i], y[i], d.Hauteur, d.Largeur)) {
            ++i;
            continue;
        }
        for (int32_t j = i; j + 1 < n; ++j) {
            x[j] = x[j + 1];
            y[j] = y[j + 1];
        }
        --n;
    }

    if (n == 0) {
        F.MouvementEnCours = 0;
        if (TH_RecupVideo* visu = Flux(IndiceFluxVisu())) visu->MouvementEnCours = 0;
    } else {
        F.NbAlarmes += n;
        const int64_t maintenant = Secondes();
        if (maintenant - HeureDernierEvenement >= EcartEvenementsS) {
            try {
                RemplaceFichier(CheminImageAlarme(F.NomCamera), d.Image, static_cast<size_t>(d.Taille));
            } catch (...) {
            }
            EmetEvenement(1, d.Hauteur, d.Largeur, n, x, y);
            HeureDernierEvenement = maintenant;
            if (!F.DtcEcrit.exchange(1)) {
                const std::string dtc = CheminAnnexeMinute(minute, "dtc");
                const std::string seconde = plat::Format("%02d", plat::GetClock().Now().second);
                if (!dtc.empty()) RemplaceFichier(dtc, seconde.data(), seconde.size());
            }
            EcritVignette(F, d, minute);
        }
    }

    // The monitoring window's status: blobs left after the masks, 0 when still.
    const int64_t maintenant = Secondes();
    if (maintenant - dernierePosteS_ >= EcartEvenementsS) {
        dernierePosteS_ = maintenant;
        PosteMonitoring(MessagesFenetre[Msg::INFO_ALARME], static_cast<uint32_t>(NumeroCamera), n);
    }
}

void TH_analyse::EcritVignette(TH_RecupVideo& F, const Decodage& d, const char* Minute) {
    auto journal = [&](const char* titre, const char* detail) { EcritHistorique(titre, 'E', "", 1, F.NomCamera, detail); };
    try {
        std::vector<uint8_t> jpeg;
        try {
            jpeg.resize(TailleVignette);
        } catch (const std::bad_alloc&) {
            journal("Erreur memoire", "");
            return;
        }
        int32_t lg = 0;
        if (EncodeVignetteJpeg(d.Image, d.Taille, jpeg.data(), &lg, TailleVignette) != 0) {
            journal("Erreur Encode JPG", "");
            return;
        }
        const std::string chemin = CheminAnnexeMinute(Minute, "jpg");
        if (chemin.empty()) {
            journal("Erreur chemin", Minute);
            return;
        }
        // An oversized thumbnail leaves the minute's previous one in place.
        if (lg > TailleVignette) return;
        if (!RemplaceFichier(chemin, jpeg.data(), static_cast<size_t>(lg))) journal("Erreur creat", chemin.c_str());
    } catch (const std::exception& e) {
        journal("Erreur JPG", e.what());
    }
}
