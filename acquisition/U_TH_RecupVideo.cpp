/*
 * Builds and tears down the record of one camera stream. The constructor copies the configuration
 * into the object, has the model read with those values, then sizes and allocates the buffers,
 * prepares folders and sockets, and last of all may start the audio thread. That order matters,
 * because each step uses what the earlier ones set. The destructor undoes it after stopping the
 * threads. The remaining methods mostly pass the stream's own values and its encoding buffer to
 * free functions of the same names.
 */
#include "U_TH_RecupVideo.h"

#include "U_EtatEnregistreur.h"
#include "U_Base64.h"
#include "U_Dossiers.h"
#include "U_Hote.h"
#include "U_TH_RecupAudio.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstring>

std::atomic<uint8_t> ModeMatchLens{0};
std::atomic<uint8_t> TourMatchLens{0};

namespace {
// Turns a setting where higher means more sensitive into a threshold where lower does: 30 gives
// 70. Settings of 100 or more give 1, so the result is never zero or negative; there is no upper
// bound, and a setting of -20 gives 120.
int32_t Sensibilite(int32_t brute) {
    int32_t s = 100 - brute;
    return s < 1 ? 1 : s;
}
// Cuts the text to what the destination holds, terminator included: a field of 31 bytes such as
// NomCamera keeps at most 30 characters. The size comes from the array type, so it works on the
// fixed fields only, not on a pointer.
template <size_t N>
void Copie(char (&dst)[N], const char* src) {
    plat::FormatInto(dst, "%.*s", static_cast<int>(N - 1), src);
}
} // namespace

TH_RecupVideo::TH_RecupVideo(bool CreeSuspendu, int32_t Numero, const ConfigCamera& c, bool sansCamera)
    : plat::Thread(CreeSuspendu) {
    // 2. Reset.
    IntervalleImages = 50;
    SocketRtpCamera = -1;
    int32_t maintenant = static_cast<int32_t>(plat::GetClock().EpochSeconds());
    // Both PTZ times start at the present second, so a delay measured from them runs from
    // construction and not from 1970.
    HeureDernierPtz = maintenant;
    HeurePtzManuel = maintenant;
    CompteurPassages = 0;

    // 3. Identity.
    NumeroCamera = Numero;
    // This step must stay ahead of LitModele: Valeurs hands the model reading the index, role,
    // codec, rates, channel and login set here, and would otherwise pass the defaults.
    IndiceCamera = c.IndiceCamera;
    SansCamera = sansCamera ? 1 : 0;
    ImagesParSeconde = c.ImagesParSeconde;
    FrequenceMouvement = c.FrequenceMouvement;
    AvecFluxVisu = c.AvecFluxVisu;
    AvecFluxH264 = c.AvecFluxH264;
    EnregistreFluxH264 = c.EnregistreFluxH264;
    ExportAuto = c.ExportAuto;
    MinutesAvantExport = c.MinutesAvantExport;
    PeriodeExport = c.PeriodeExport;
    ExportMp4 = c.ExportMp4;
    OptionExport = c.OptionExport;
    RenommerExport = c.RenommerExport;
    Copie(DossierExport, c.DossierExport);
    RoleFlux = c.RoleFlux;
    Copie(Utilisateur, c.Utilisateur);
    Copie(MotDePasse, c.MotDePasse);
    Copie(NomCamera, c.NomCamera);
    ImagesParSecondeH264 = c.ImagesParSecondeH264;
    Canal = c.Canal;
    Codec = c.Codec;

    // 4. Model.
    modeleLu_ = LitModele(c.IndexModele) == 0;

    // 5.
    PtzActif = c.PtzActif;
    OptionAcquisitionJpeg = c.OptionAcquisitionJpeg;
    RebootSurDefaut = c.RebootSurDefaut;
    PtzSecondaire = c.PtzSecondaire;
    Copie(AdressePtzSecondaire, c.AdressePtzSecondaire);
    Copie(UserPtzSecondaire, c.UserPtzSecondaire);
    Copie(MdpPtzSecondaire, c.MdpPtzSecondaire);
    PortPtzSecondaire = c.PortPtzSecondaire;
    // 25 pictures a second give 40 ms, 30 give 33. A rate of zero or less keeps the 50 ms set
    // above and avoids a division by zero.
    if (ImagesParSeconde > 0) IntervalleImages = 1000 / ImagesParSeconde;

    // 6.
    if (SansCamera) {
        // Set after the model was read, so these sizes replace any it gave, and before the
        // allocations below, which use them.
        TailleBufferFlux = 524288;
        TailleBufferReception = 524288;
        TailleImageBmp = 15728694;
    }

    // 7.
    if (ModeMatchLens.load()) {
        // The mode is looked at only here, at construction: it has to be set before the streams
        // are created, otherwise both pointers stay null.
        ImageAlternee = new uint8_t[static_cast<size_t>(TailleBufferReception)];
        TamponAlterne = new uint8_t[static_cast<size_t>(TailleBufferReception)];
    }
    BufferTravail = new uint8_t[static_cast<size_t>(TailleBufferReception)];
    BufferReception = new uint8_t[static_cast<size_t>(TailleBufferReception)];

    // 8.
    NumeroCameraConfig = c.NumeroCamera;
    AlarmeCamera = c.AlarmeCamera;
    for (int i = 0; i < NbSlotsClients; ++i) {
        SlotClientLibre[i] = 1;
        IndexSlotClient[i] = 0;
        SlotClientLocal[i] = 0;
        SlotClientDecode[i] = 0;
        EchelleSlotClient[i] = 0;
    }
    CaisseOmc = c.CaisseOmc;
    // The table holds five entries, so the count is brought into 0 to 5 before the loop uses it: 7
    // becomes 5, -1 becomes 0. The same goes for the access list below.
    NbCaissesCamera = c.NbCaissesCamera < 0 ? 0 : (c.NbCaissesCamera > 5 ? 5 : c.NbCaissesCamera);
    for (int i = 0; i < NbCaissesCamera; ++i) CaissesCamera[i] = c.CaissesCamera[i];
    NbAccesCamera = c.NbAccesCamera < 0 ? 0 : (c.NbAccesCamera > 5 ? 5 : c.NbAccesCamera);
    for (int i = 0; i < NbAccesCamera; ++i) Copie(AccesCamera[i], c.AccesCamera[i]);
    Copie(IpDeclencheur, c.IpDeclencheur);

    // 9.
    CameraUtilisable = (!SansCamera && modeleLu_) ? 1 : 0;

    // 10.
    std::memcpy(NbPointsMasque, c.NbPointsMasque, sizeof NbPointsMasque);
    // The length is that of the destination, so the configuration's array must keep the same type
    // and dimensions as the member; the other block copies rely on this too.
    std::memcpy(PointsMasque, c.PointsMasque, sizeof PointsMasque);
    ExclusionMasque = c.ExclusionMasque;
    std::memcpy(PolygoneActif, c.PolygoneActif, sizeof PolygoneActif);
    MasquesActifs = c.MasquesActifs;
    SonCamera = c.SonCamera;
    SonLocal = c.SonLocal;
    GainSon = c.GainSon;
    FormatSon = c.FormatSon;
    ZoomNumerique = c.ZoomNumerique;
    PortHttp = c.PortHttp;
    PortRtsp = c.PortRtsp;
    PortRtp = c.PortRtp;
    UneImageSurN = c.UneImageSurN;
    RotationJpeg = c.RotationJpeg;
    EntreeDeclencheur = c.EntreeDeclencheur;
    EtatDeclencheur = c.EtatDeclencheur;

    // 11.
    EnregForce = 0;
    AlarmeExterieure = 0;
    AlarmeEntree = 0;
    AlarmeTemperature = 0;
    AlarmeTemperatureSignalee = 0;
    AlarmeMouvement = 0;
    AlarmeObjet = 0;
    NbObjetsSignales = 0;
    // With a configured 2, the limit in [0] is 3 and the motion and object counters start at 2, so
    // neither begins at zero as if an event had just occurred.
    MinutesPostAlarme[0] = c.MinutesPostAlarme + 1;
    MinutesPostAlarme[1] = c.MinutesPostAlarme;
    MinutesPostAlarme[2] = c.MinutesPostAlarme;
    SensibiliteMouvement = Sensibilite(c.ReglageSensibiliteMouvement);
    ParametreMouvement = c.ParametreMouvement;
    SensibiliteObjets = Sensibilite(c.ReglageSensibiliteObjets);
    DelaiConfirmationObjet = c.DelaiConfirmationObjet;
    DelaiOubliObjet = c.DelaiOubliObjet;
    SensibiliteComptage = Sensibilite(c.ReglageSensibiliteComptage);
    // Its square counts pixels in 32 bits: larger sides would overflow it.
    TaillePersonne = std::clamp(c.TaillePersonne, -TaillePersonneMax, TaillePersonneMax);
    OptionSensInterdit = c.OptionSensInterdit;
    ComptageSensUnique = c.ComptageSensUnique;
    AutoZoom = c.AutoZoom;
    NiveauZoomMax = c.NiveauZoomMax;
    DelaiRetourZoom = c.DelaiRetourZoom;
    std::memcpy(PorteActive, c.PorteActive, sizeof PorteActive);
    std::memcpy(TypePorte, c.TypePorte, sizeof TypePorte);
    std::memcpy(PointsPorte, c.PointsPorte, sizeof PointsPorte);
    EnregPlanifie = c.EnregPlanifie;
    MouvementActif = c.MouvementActif;
    PlaquesActif = c.PlaquesActif;
    ObjetsActif = c.ObjetsActif;
    ComptageActif = c.ComptageActif;
    AnalyseSimplifiee = c.AnalyseSimplifiee;

    // 12.
    BufferRecu = new uint8_t[static_cast<size_t>(TailleBufferFlux)];
    BufferEnreg = new uint8_t[static_cast<size_t>(TailleBufferFlux)];
    // Only the main stream records sound; on the others the pointer stays null, which the
    // destructor's delete[] accepts.
    if (RoleFlux == 1) BufferSonEnreg = new uint8_t[TailleBufferSonEnreg];
    BufferImage = new uint8_t[static_cast<size_t>(TailleBufferFlux)];
    if (RotationJpeg) {
        BufferRotation = new uint8_t[static_cast<size_t>(TailleBufferFlux)];
        BufferTourne = new uint8_t[static_cast<size_t>(TailleBufferFlux)];
    }
    DemandePhotoJpeg = 0;
    PhotoEnCours = 0;

    // 13.
    LitAdresseHote(c.NomHote, AdresseIP);

    // 14.
    Copie(DossierCamera, c.DossierCamera);
    Copie(DossierSecours, c.DossierSecours);
    CopieSecours = c.CopieSecours;
    Copie(DossierPhotos, c.DossierPhotos);
    Copie(DossierVideos, c.DossierVideos);
    JoursConservation = c.JoursConservation;
    VideoOuverte = 0;
    FichierVideo = -1;
    HeureJournalMouvement = 0;

    // 15.
    for (const char* d : {DossierCamera, DossierPhotos, DossierVideos})
        if (d[0]) plat::MakeTree(d);
    // The backup folder is created only when the backup copy is switched on and a path is given.
    if (CopieSecours && DossierSecours[0]) plat::MakeTree(DossierSecours);

    // 16.
    CSeqRtsp = 5;
    TamponEncodage = new char[TailleTamponEncodageFlux]();

    // 17.
    SocketAlarmes = std::make_unique<plat::UdpSocket>();
    SocketEnvoi = std::make_unique<plat::UdpSocket>();
    SocketRtpUdp = std::make_unique<plat::UdpSocket>();
    SocketRtcpUdp = std::make_unique<plat::UdpSocket>();

    // 18.
    if ((SonLocal || (SonCamera && CgiAudio[0])) && RoleFlux == 1) {
        try {
            // Started last because the new thread receives this object and may use it at once, so
            // buffers and model must be ready. If creation throws, the stream carries on without
            // sound and ThreadAudio stays null.
            ThreadAudio = plat::Thread::Create<TH_RecupAudio>(false, IndiceCamera, this);
        } catch (...) {
            ThreadAudio = nullptr;
        }
    }
}

// The stream's own thread is asked to stop first and given up to 5 seconds. The audio thread goes
// next, before the buffers, since it works on this object through its pointer. BufferAnalyse and
// BufferSon are not freed here: the analyser and the audio reader own them.
TH_RecupVideo::~TH_RecupVideo() {
    Terminate();
    WaitFor(5000);
    plat::Sleep(100);
    delete ThreadAudio;
    ThreadAudio = nullptr;
    plat::CloseDescriptor(SocketRtpCamera);
    SocketRtpCamera = -1;
    delete[] BufferTravail;
    delete[] BufferReception;
    delete[] BufferRecu;
    delete[] BufferRotation;
    delete[] BufferTourne;
    delete[] BufferEnreg;
    delete[] BufferSonEnreg;
    delete[] BufferImage;
    delete[] TamponEncodage;
    delete[] ImageAlternee;
    delete[] TamponAlterne;
}

// Gathered afresh at each call, so a request text built later carries the picture rate of that
// moment.
ValeursMotsCles TH_RecupVideo::Valeurs() const {
    ValeursMotsCles v;
    v.RoleFlux = RoleFlux;
    v.Codec = Codec;
    v.ImagesParSeconde = ImagesParSeconde.load();
    v.ImagesParSecondeH264 = ImagesParSecondeH264;
    v.Canal = Canal;
    v.IndiceCamera = IndiceCamera;
    v.Utilisateur = Utilisateur;
    v.MotDePasse = MotDePasse;
    return v;
}

// The leading :: selects the free function; without it the member's own name would hide it. The
// object is passed as the model record to fill.
int32_t TH_RecupVideo::LitModele(int32_t IndexModele) {
    return ::LitModele(DossierDevices, IndexModele, Valeurs(), *this);
}

void TH_RecupVideo::RemplaceMotsCles(char* Texte, int Capacite, uint8_t Mode) {
    ::RemplaceMotsCles(Texte, Capacite, Mode, Valeurs());
}

// Both overloads write into the one TamponEncodage, so a result must be used or copied before the
// next call replaces it.
char* TH_RecupVideo::EncodeTexte(uint8_t Mode, const uint8_t* Octets, int32_t Nombre) {
    return ::EncodeTexte(TamponEncodage, Mode, Octets, Nombre);
}

char* TH_RecupVideo::EncodeTexte(uint8_t Mode, const char* Texte) { return ::EncodeTexte(TamponEncodage, Mode, Texte); }

// Held bytes are discarded by zeroing their lengths; the buffers themselves stay allocated. The
// flags are cleared before the 100 ms pause, which every caller has to wait through.
void TH_RecupVideo::ResetEtat() {
    CameraUtilisable = 0;
    EnregForce = 0;
    EnregPlanifie = 0;
    PlaquesActif = 0;
    MouvementActif = 0;
    ObjetsActif = 0;
    ComptageActif = 0;
    Planning6Actif = 0;
    DemandePhotoJpeg = 0;
    LgReception = 0;
    LgImage = 0;
    LgSon = 0;
    plat::Sleep(100);
}

// Static, so it has no hidden object argument and its address is a plain function pointer.
void TH_RecupVideo::RappelDeconnexion(long, char*, long, long) {}

// The thread body, Execute, is the acquisition loop of U_BoucleAcquisition.cpp.
