/*
 * Turns the data folder's records into process-wide settings, then into numbered stream slots with
 * their worker threads, and takes it all down again on release. Settings come first, because the
 * camera steps read the camera list, the photo and video folders and the plate port from them. A
 * single working record is refilled for each stream and handed to its constructor, so streams have
 * to be made one after another. The slot number ties the tables together: a stream, its
 * distributor, its writer, its schedules and its PTZ tour state share one index, while analysers,
 * encoders and plate readers are counted separately. Release runs the other way: workers, client
 * listener, streams, then outside programs.
 */
#include "U_Configuration.h"
#include "U_Principale.h"

#include "U_Arret.h"
#include "U_ConfigCamera.h"
#include "U_Dossiers.h"
#include "U_Journal.h"
#include "U_PagesWebCoeur.h"
#include "U_Plannings.h"
#include "U_ReparationMinutes.h"
#include "U_TH_Distrib.h"
#include "U_TH_EncodageMP4.h"
#include "U_TH_Plaque_Unitaire.h"
#include "U_TH_Plaques.h"
#include "U_TH_Purge.h"
#include "U_TH_QOR_CAR.h"
#include "U_TH_RecupCaisse.h"
#include "U_TH_RecupOMC.h"
#include "U_TH_RecupStrator.h"
#include "U_TH_RecupVideo.h"
#include "U_TH_Web.h"
#include "U_TH_WebMjpeg.h"
#include "U_TH_Write.h"
#include "U_TH_analyse.h"
#include "U_Th_Cnx_Client.h"
#include "U_Th_TransfAVI.h"
#include "U_Th_ana_simplifiee.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "platform/Thread.h"


#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

SuiviCreation SuiviCreations = nullptr;

namespace {

// The working record handed to each stream's constructor, zeroed before each.
ConfigCamera ConfigCourante;
// The sound card is recorded with one camera at most: the first that asks.
bool SonCartePris = false;
// The client listener frees itself; remember only that one was started.
bool ServeurClientsLance = false;

void Suivi(const char* classe, int32_t indice, const plat::Thread* objet) {
    if (SuiviCreations) SuiviCreations(classe, indice, objet);
}

// Takes the destination as an array reference, so its size is deduced and goes along with the
// copy. A plain pointer does not match this template.
template <size_t N>
void Copie(char (&dst)[N], std::string_view src) {
    plat::CopyText(dst, src);
}

// ---------------------------------------------------------------------------
// Settings.

void ReglagesParDefaut() {
    // These values stand only when the settings file cannot be opened. Once it opens,
    // ChargeReglages overwrites them from the record, except where it tests a value first.
    SeuilPurgeUrgence = 0;
    ActionSeuilCritique = 0;
    RedemarrageMinuit = 0;
    RebootCamerasAuDemarrage = 0;
    HistoriserAlarmes = 0;
    HistoriserRondes = 0;
    PasZoomAxis = 0;
    OptionDecodage = 0;
    TailleHistorique = TailleHistoriqueDefaut;
    OptionImageClient1 = 0;
    OptionImageClient4 = 0;
    PortHttps = 443;
    PortClients = 6000;
    PortNotification = 6001;
    PortAlarmes = 6003;
    AdresseAlarmes[0] = 0;
    PortNetio = 50;
    PortCommande = 8000;
    PortAlarmesExt = 7001;
    PortSensivic = 9900;
    PortCaisses = 9000;
    PortOmc = 9002;
    PortStrator = 9000;
    PortAcces = 9001;
    PortMesures = 9003;
    PortRecoFace = 9005;
    PortWeb = 80;
    PortWebMjpeg = 81;
    SessionUniqueParUtilisateur = 1;
    // 0 turns plate reading off: CreeLecteurPlaques then returns before it makes an engine or a
    // reader.
    BasePortPlaques = 0;
}

// Reads the settings record as far as the file goes (the rest stays 0).
// The count read, or -1 when the file cannot be opened; *taille gets the
// file's size.
int64_t LitReglages(const std::string& chemin, ReglagesEnregistreur& r, int64_t& taille) {
    std::memset(r.octets, 0, sizeof r.octets);
    taille = -1;
    plat::InputFile f(chemin);
    if (!f.IsOpen()) return -1;
    taille = f.Size();
    // A failed read counts as 0 bytes, which keeps -1 for a file that could not be opened. The
    // caller treats the two differently: -1 keeps the defaults, 0 goes on with a zeroed record.
    return std::max<int64_t>(0, f.Read(r.octets, sizeof r.octets));
}

// A plain text search: the setting counts wherever it stands in the file. A missing file, or one
// without it, gives one engine per reader.
void LitModeMoteurPlaques() {
    const auto texte = plat::ReadWholeFile(CheminDonnees(NomFichierModePlaques));
    ModeMoteurPlaques =
        (texte && texte->find("MoteurPartage=1") != std::string::npos) ? MoteurPartage : MoteurParLecteur;
}

void ChargeReglages() {
    ReglagesParDefaut();
    LitModeMoteurPlaques();
    ReglagesEnregistreur& r = ReglagesCharges;
    const std::string chemin = CheminDonnees(ReglagesEnregistreur::NomFichier);
    int64_t taille = -1;
    const int64_t lus = LitReglages(chemin, r, taille);
    // Past this point the record decides, even after a short read: fields beyond the end of the
    // file are taken as 0.
    if (lus < 0) return; // every setting keeps its default

    // The version text is brought up to date in a whole record only. The
    // file is replaced, never cut and rewritten in place, so a failure
    // leaves the old record whole.
    if (lus == static_cast<int64_t>(ReglagesEnregistreur::Taille) && taille == lus &&
        r.VersionConfiguration() != VersionConfigurationCourante) {
        r.VersionConfiguration(VersionConfigurationCourante);
        // The result is not needed here: the record in memory already carries the new version, and
        // an old file left in place meets the same test at the next load.
        plat::ReplaceFileAtomically(chemin,
                                    std::string_view(reinterpret_cast<const char*>(r.octets), sizeof r.octets), 0600);
    }

    SeuilPurgeUrgence = r.SeuilPurgeUrgence();
    ActionSeuilCritique = r.ActionSeuilCritique();
    RedemarrageMinuit = r.RedemarrageMinuit();
    RebootCamerasAuDemarrage = r.RebootCamerasAuDemarrage();
    HistoriserAlarmes = r.HistoriserAlarmes();
    HistoriserRondes = r.HistoriserRondes();
    PasZoomAxis = r.PasZoomAxis();
    OptionDecodage = r.OptionDecodage();
    // Caps the loaded record itself, so a stored 25000 becomes 10000 for later readers of the
    // record too. The file keeps its value, since the rewrite above comes before this.
    if (r.TailleHistorique() > 10000) r.TailleHistorique(10000);
    TailleHistorique = TailleHistoriqueDepuisReglage(r.TailleHistorique());
    OptionImageClient1 = r.OptionImageClient1();
    OptionImageClient4 = r.OptionImageClient4();
    PortHttps = r.PortHttps();
    PortClients = r.PortClients();
    PortNotification = r.PortNotification();
    PortAlarmes = r.PortAlarmes();
    Copie(AdresseAlarmes, r.AdresseAlarmes());
    PortNetio = r.PortNetio();
    PortCommande = r.PortCommande();
    PortAlarmesExt = r.PortAlarmesExt();
    PortSensivic = r.PortSensivic();
    PortCaisses = r.PortCaisses();
    // A record holding 0 here leaves the default 9002 in force.
    if (r.PortOmc() > 0) PortOmc = r.PortOmc();
    PortStrator = r.PortStrator();
    PortAcces = r.PortAcces();
    PortMesures = r.PortMesures();
    PortRecoFace = r.PortRecoFace();
    PortWeb = r.PortWeb();
    // Derived, not stored: web port 80 gives 81, and 8080 gives 8081. Changing the web port
    // therefore moves the MJPEG port as well.
    PortWebMjpeg = PortWeb + 1;
    SessionUniqueParUtilisateur = r.SessionUniqueParUtilisateur();
    BasePortPlaques = r.BasePortPlaques();
}

// ---------------------------------------------------------------------------
// Transmitter: the device whose output tells the world the system is sound.

void ChargeTransmetteur() {
    TransmetteurActif = 0;
    TransmetteurSansDefaut = 0;
    AdresseTransmetteur[0] = 0;
    SortieTransmetteurActive = 0;
    // A reference taken before the record is read; the tests below see the values LitFicheUnique
    // puts there.
    const ReglagesTransmission& t = ReglagesTransmissionCharges;
    LitFicheUnique(ReglagesTransmissionCharges);
    // Both a device and an output number above 0 are needed. Otherwise the transmitter stays off,
    // as set above.
    if (t.IdPeripheriqueTransmetteur() <= 0 || t.SortieTransmetteur() <= 0) return;
    LecteurFiches lecteur(CheminDonnees(FichePeripherique::NomFichier), FichePeripherique::Taille);
    auto p = std::make_unique<FichePeripherique>();
    while (lecteur.Suivante(p->octets)) {
        // The settings hold only the device's number; its address comes from the device file. If
        // no record matches, the loop runs out and the transmitter stays inactive.
        if (p->IdPeripherique() != t.IdPeripheriqueTransmetteur()) continue;
        TransmetteurSansDefaut = t.TransmetteurSansDefautCamera();
        TransmetteurActif = 1;
        Copie(AdresseTransmetteur, p->AdressePeripherique());
        SortieTransmetteurActive = t.SortieTransmetteur();
        break;
    }
}

// ---------------------------------------------------------------------------
// Camera streams.

bool CameraListee(int32_t numero) {
    const ReglagesEnregistreur& r = ReglagesCharges;
    // The count comes from a file, so it is bounded to the 120 entries before it serves as a loop
    // limit.
    const int32_t n = CompteBorne(r.NbCamerasEnregistreur(), 120);
    for (int32_t i = 0; i < n; ++i)
        if (r.CamerasEnregistreur(i) == numero) return true;
    return false;
}

// Registers showing the camera: tills and Strator feeds (up to 5), and the
// monitoring link.
void LieCaisses(int32_t numero, ConfigCamera& c) {
    // Needs a record already zeroed, since NbCaissesCamera is both the count and the next free
    // index. Types 0 and 2 fill the list of five; type 1 goes to the single CaisseOmc, where a
    // later match replaces an earlier one.
    LecteurFiches lecteur(CheminDonnees(FicheCaisse::NomFichier), FicheCaisse::Taille);
    auto k = std::make_unique<FicheCaisse>();
    // The count is tested before the read, so the fifth link ends the loop without reading another
    // record and the index below stays within the list.
    while (c.NbCaissesCamera < 5 && lecteur.Suivante(k->octets)) {
        const int32_t type = k->TypeCaisse();
        if (type != 0 && type != 1 && type != 2) continue;
        const int32_t n = CompteBorne(k->NbCamerasCaisse(), 10);
        for (int32_t i = 0; i < n; ++i) {
            if (k->CamerasCaisse(i) != numero) continue;
            if (type == 1) c.CaisseOmc = k->NumeroCaisse();
            else c.CaissesCamera[c.NbCaissesCamera++] = k->NumeroCaisse();
            // One link per register, even if its list names the camera twice.
            break;
        }
    }
}

void LieAcces(int32_t numero, ConfigCamera& c) {
    // Works like LieCaisses, but keeps the source's name instead of a number, and takes each
    // access record once at most.
    LecteurFiches lecteur(CheminDonnees(FicheAcces::NomFichier), FicheAcces::Taille);
    auto a = std::make_unique<FicheAcces>();
    while (c.NbAccesCamera < 5 && lecteur.Suivante(a->octets)) {
        const int32_t n = CompteBorne(a->NbCamerasSource(), 1259);
        for (int32_t i = 0; i < n; ++i) {
            if (a->CamerasSource(i) != numero) continue;
            Copie(c.AccesCamera[c.NbAccesCamera++], a->NomSource());
            break;
        }
    }
}

// Fills the slot's tour and schedule tables from the camera record. ChargeCamera calls it before
// the slot's threads are made, so they find the values in place. The tour durations lie flat in
// the record, 16 per tour: tour 2, step 3 is entry 2 * 16 + 3 = 35.
void CopieGrilles(int32_t slot, const FicheCamera& f) {
    RondePtz& e = EtatRondePtz[slot];
    for (int t = 0; t < 4; ++t)
        for (int p = 0; p < 16; ++p) e.DureesRonde[t][p] = f.DureesRonde(t * 16 + p);
    e.PlanningPtz = f.PlanningPtz();
    e.EnCours = 0;
    for (int k = 0; k < NbGrillesCamera; ++k) PlanningsFlux[slot][k] = f.PlanningsCamera(k);
}

// The fields of the working record for one stream role (1 main, 2 viewing,
// 3 extra H.264); the main stream's links and folders are set apart.
void RemplitConfig(ConfigCamera& c, const FicheCamera& f, int32_t role, int32_t slot) {
    // Expects the caller to have zeroed the record: what a role does not set here, such as the
    // export fields outside role 3, stays 0. It must not clear anything itself, because the main
    // stream's links and folders are already in.
    const bool principal = role == 1;
    Copie(c.NomCamera, f.NomCamera());
    c.IndiceCamera = slot;
    c.PtzActif = f.PtzActif();
    c.OptionAcquisitionJpeg = f.OptionAcquisitionJpeg();
    c.IndexModele = f.IndexModele();
    // Only the main stream follows the camera's own codec. The viewing stream is forced to 1 and
    // the extra stream to 2, whatever the record says.
    c.Codec = principal ? f.Codec() : role == 2 ? 1 : 2;
    // Stored from 0, used from 1: a stored 0 is channel 1. UneImageSurN below is shifted the same
    // way, so a stored 0 gives 1.
    c.Canal = f.Canal() + 1;
    Copie(c.NomHote, f.NomHote());
    Copie(c.Utilisateur, f.Utilisateur());
    Copie(c.MotDePasse, f.MotDePasse());
    int32_t cadenceEnregistrement = 0;
    // One call gives both the recording state and, through the pointer, its frame rate. The rate
    // is used further down, for the main stream only.
    const bool enregistrement = PlageActive(f.PlanningsCamera(GrilleEnregistrement), &cadenceEnregistrement);
    c.EnregPlanifie = principal && enregistrement ? 1 : 0;
    Copie(c.DossierCamera, f.DossierCamera());
    c.CopieSecours = f.CopieSecours();
    Copie(c.DossierSecours, f.DossierSecours());
    const bool mouvement = PlageActive(f.PlanningsCamera(GrilleMouvement));
    c.MouvementActif = mouvement ? 1 : 0;
    c.PlaquesActif = PlageActive(f.PlanningsCamera(GrillePlaques)) ? 1 : 0;
    c.AnalyseSimplifiee = f.AnalyseSimplifiee();
    c.ReglageSensibiliteMouvement = f.ReglageSensibiliteMouvement();
    c.ParametreMouvement = f.ParametreMouvement();
    c.ObjetsActif = PlageActive(f.PlanningsCamera(GrilleObjets)) ? 1 : 0;
    c.ReglageSensibiliteObjets = f.ReglageSensibiliteObjets();
    c.ComptageActif = PlageActive(f.PlanningsCamera(GrilleComptage)) ? 1 : 0;
    c.ReglageSensibiliteComptage = f.ReglageSensibiliteComptage();
    c.TaillePersonne = f.TaillePersonne();
    c.OptionSensInterdit = f.OptionSensInterdit();
    c.ComptageSensUnique = f.ComptageSensUnique();
    // Four gates of three points, stored flat as x, y pairs: gate 1, point 2, y is entry (1 * 3 +
    // 2) * 2 + 1 = 11.
    for (int d = 0; d < 4; ++d) {
        c.PorteActive[d] = f.PorteActive(d);
        c.TypePorte[d] = f.TypePorte(d);
        for (int n = 0; n < 3; ++n)
            for (int xy = 0; xy < 2; ++xy) c.PointsPorte[d][n][xy] = f.PointsPorte((d * 3 + n) * 2 + xy);
    }
    c.AutoZoom = f.AutoZoom();
    c.NiveauZoomMax = f.NiveauZoomMax();
    c.DelaiRetourZoom = f.DelaiRetourZoom();
    // The extra stream gets 0 days instead of the camera's retention time.
    c.JoursConservation = role == 3 ? 0 : f.JoursConservation();
    c.DelaiConfirmationObjet = f.DelaiConfirmationObjet();
    c.DelaiOubliObjet = f.DelaiOubliObjet();
    c.MinutesPostAlarme = f.MinutesPostAlarme();
    // For the extra stream the trigger address stays empty, from the zeroed record, though the
    // input number and state are still copied.
    if (role != 3) Copie(c.IpDeclencheur, f.IpDeclencheur());
    c.EntreeDeclencheur = f.EntreeDeclencheur();
    c.EtatDeclencheur = f.EtatDeclencheur();
    c.PortHttp = f.PortHttp();
    c.PortRtsp = f.PortRtsp();
    c.PortRtp = f.PortRtp();
    c.UneImageSurN = f.UneImageSurN() + 1;
    c.RotationJpeg = f.RotationJpeg();
    // Four polygons of 20 points: polygon 1, point 5, x is entry (1 * 20 + 5) * 2 = 50. The 20
    // points are copied whatever the polygon's count; NbPointsMasque tells how many count.
    for (int p = 0; p < 4; ++p) {
        c.NbPointsMasque[p] = f.NbPointsMasque(p);
        c.PolygoneActif[p] = f.PolygoneActif(p);
        for (int n = 0; n < 20; ++n)
            for (int xy = 0; xy < 2; ++xy) c.PointsMasque[p][n][xy] = f.PointsMasque((p * 20 + n) * 2 + xy);
    }
    c.ExclusionMasque = f.ExclusionMasque();
    c.MasquesActifs = f.MasquesActifs();
    c.SonCamera = principal ? f.SonCamera() : 0;
    c.SonLocal = 0; // the main stream's is decided by the one-camera rule
    c.NumeroCamera = f.NumeroCamera();
    if (role == 3) {
        c.ExportAuto = f.ExportAuto();
        c.MinutesAvantExport = f.MinutesAvantExport();
        c.PeriodeExport = f.PeriodeExport();
        c.ExportMp4 = f.ExportMp4();
        c.OptionExport = f.OptionExport();
        c.RenommerExport = f.RenommerExport();
        Copie(c.DossierExport, f.DossierExport());
    }
    c.AvecFluxH264 = f.AvecFluxH264();
    c.EnregistreFluxH264 = f.EnregistreFluxH264();
    c.AvecFluxVisu = f.AvecFluxVisu();
    c.RoleFlux = role;
    // The frame rate asked of the camera: the recording's, unless motion
    // detection is on, which asks for the camera's own rate.
    if (principal) c.ImagesParSeconde = enregistrement ? cadenceEnregistrement : 0;
    else c.ImagesParSeconde = 0;
    // Has to come after the choice above, which it overrides, and it applies to each role. With
    // recording at 5 and a camera rate of 25, the main stream asks for 5 without motion detection
    // and 25 with it; a viewing stream asks for 0 or 25.
    if (mouvement) c.ImagesParSeconde = f.ImagesParSeconde();
    c.FrequenceMouvement = principal ? f.ImagesParSeconde() : 0;
    c.AlarmeCamera = f.AlarmeCamera();
    c.GainSon = f.GainSon();
    c.ZoomNumerique = f.ZoomNumerique();
    c.FormatSon = f.FormatSon();
    c.ImagesParSecondeH264 = f.ImagesParSecondeH264();
    c.RebootSurDefaut = f.RebootSurDefaut();
    c.PtzSecondaire = f.PtzSecondaire();
    Copie(c.AdressePtzSecondaire, f.AdressePtzSecondaire());
    Copie(c.UserPtzSecondaire, f.UserPtzSecondaire());
    Copie(c.MdpPtzSecondaire, f.MdpPtzSecondaire());
    c.PortPtzSecondaire = f.PortPtzSecondaire();
}

TH_RecupVideo* CreeFlux(int32_t slot, int32_t numero, plat::Priority priorite) {
    // The stream goes into its table and gets its priority before Start, so both are in place when
    // it begins to run. The table then owns it until LibereConfiguration deletes it.
    auto* flux = new TH_RecupVideo(true, numero, ConfigCourante);
    TableCameras[slot] = flux;
    flux->SetPriority(priorite);
    flux->Start();
    Suivi("TH_RecupVideo", slot, flux);
    return flux;
}

void CreeDistrib(int32_t slot) {
    auto* d = new TH_Distrib(true, slot, 0);
    TableDistrib[slot] = d;
    d->SetPriority(plat::Priority::Lowest);
    d->Start();
    Suivi("TH_Distrib", slot, d);
}

void CreeWrite(int32_t slot) {
    // Has to finish before the writer is made, since both work on the same minutes.
    RepareMinutesFlux(slot); // minutes a crash left open, before their writer continues them
    // Uploads a stop or a crash left are the drop box's to make; the writer
    // owns its minutes from its making on, so the drop box makes none of
    // them meanwhile.
    auto* w = new TH_Write(true, slot, 0);
    TableWrite[slot] = w;
    w->SetPriority(plat::Priority::Idle);
    w->Start();
    Suivi("TH_Write", slot, w);
}

std::string CheminProgramme(const char* nom) {
    char chemin[TailleDossier + 32];
    plat::FormatInto(chemin, "%.200s/%s", DossierProgramme, nom);
    return chemin;
}

// The PTZ relay program of a camera of PTZ family 28. Its password never
// travels on its command line (any local user can read those): the program
// gets the name of a file only its owner can read, marked by a leading "@".
void LancePivoral(int32_t slot, TH_RecupVideo& flux) {
    // One port per camera number, which keeps the relays apart. The port also names the password
    // file, so two relays do not share one.
    const int32_t port = BasePortPivoral + flux.NumeroCamera;
    const std::string programme = CheminProgramme("Pivoral");
    char fichierMdp[TailleDossier + 40];
    plat::FormatInto(fichierMdp, "%.200s/pivoral_%d.mdp", DossierDonnees, port);
    const std::vector<std::string> arguments = {plat::Format("%d", port), plat::Format("%.40s", flux.AdresseIP),
                                                plat::Format("%.20s", flux.Utilisateur),
                                                std::string("@") + fichierMdp};
    // This text is for the journal only; the program is started from the argument list. It shows
    // the password file's name, never the password.
    std::string ligne = "\"" + programme + "\"";
    for (const std::string& a : arguments) ligne += " " + a;

    const char* erreur = nullptr;
    // strnlen stops at 20 even if the field has no ending zero. The file is written before the
    // program starts, because the program is told to read it.
    if (!plat::ReplaceFileAtomically(fichierMdp, std::string_view(flux.MotDePasse, strnlen(flux.MotDePasse, 20)),
                                     0600)) {
        erreur = "Ecriture du fichier de connexion impossible";
    } else {
        ProcessusPivoral[slot] = plat::Process::Start(programme, arguments);
        if (!ProcessusPivoral[slot]) erreur = "Lancement impossible";
        else if (!flux.SocketPivoral.Connect("127.0.0.1", port, 1000)) erreur = "Connexion impossible";
    }
    Suivi("Pivoral", slot, nullptr);
    // The stream keeps running; its PTZ sender connects again when needed.
    if (erreur) EcritHistorique("Erreur Connexion", 'E', "", 0, ligne.c_str(), erreur);
}

// An analyser for the stream of slot t, when the camera's schedules ask for one.
void CreeAnalyseur(int32_t slot, const FicheCamera& f) {
    // Motion on a camera set to simplified analysis is left to Th_ana_simplifiee, which
    // ChargeCamera attaches to the extra stream under the same three conditions.
    const bool mouvement = PlanningNonVide(f.PlanningsCamera(GrilleMouvement));
    if (mouvement && f.DetectionMouvement() && f.AnalyseSimplifiee()) return; // the simplified analyser's
    const int32_t n = NbAnalyses;
    // A full table is not an error: the camera runs on without an analyser.
    if (n >= NbMaxAnalysesConfig) return;
    if (!(mouvement || PlanningNonVide(f.PlanningsCamera(GrilleObjets)) ||
          PlanningNonVide(f.PlanningsCamera(GrilleComptage)) || f.AutoZoom()))
        return;
    ++NbAnalysesConfig;
    auto* a = plat::Thread::Create<TH_analyse>(false, uint8_t{0}, f.NumeroCamera(), n, slot);
    a->AnalyseADemande = 0;
    TableAnalyses[n] = a;
    // Raised only once the entry is in the table, so a loop up to NbAnalyses meets no empty entry.
    NbAnalyses = n + 1;
    Suivi("TH_analyse", slot, a);
}

// A plate reader watching the stream of slot t; multiplicateur gives the
// per-reader engine its start argument.
void CreeLecteurPlaques(int32_t slot, const FicheCamera& f, int32_t multiplicateur) {
    // Readers are numbered across the cameras in the order they are made. That number gives the
    // reader's port, its engine's slot and its place in both thread tables.
    const int32_t i = NbLecteursPlaques;
    if (i >= NbMaxLecteursPlaques || BasePortPlaques == 0 || !PlanningNonVide(f.PlanningsCamera(GrillePlaques)))
        return;
    const int32_t b = BasePortPlaques;
    const bool partage = ModeMoteurPlaques == MoteurPartage;
    char ip[41];
    Copie(ip, ReglagesCharges.IpEnregistreur());
    // With one engine per reader this is entered each time; with a shared engine, only for the
    // first reader, and later readers skip the launch.
    if (!partage || !MoteurPlaquesLance) {
        MoteurPlaquesLance = 1;
        IndiceMoteurPartage = i;
        // A missing engine leaves an empty slot, and the journal says once
        // that it is missing: the reader threads still run, and the
        // engine's restart rule starts it once it is there.
        if (partage) {
            if (MoteurPlaquesPresent("qn7_car"))
                ProcessusFils[i] = plat::Process::Start(CheminProgramme("qn7_car"), {plat::Format("%d", b)});
            Suivi("qn7_car", i, nullptr);
            ThreadQorCar = plat::Thread::Create<TH_QOR_CAR>(false, b, static_cast<const char*>(ip));
            Suivi("TH_QOR_CAR", i, ThreadQorCar);
        } else {
            // Reader 2 gets port b + 2 and, on a viewing stream (multiplier 25000), the start
            // argument 50000; on a main stream (15000) it is 30000. Reader 0 gets 0 either way.
            const std::vector<std::string> arguments = {plat::Format("%d", b + i),
                                                        plat::Format("%d", i * multiplicateur)};
            if (MoteurPlaquesPresent("QOR_Plaques"))
                ProcessusFils[i] = plat::Process::Start(CheminProgramme("QOR_Plaques"), arguments);
            Suivi("QOR_Plaques", i, nullptr);
        }
    }
    TablePlaques[i] = plat::Thread::Create<TH_Plaques>(false, b + i, static_cast<const char*>(ip));
    Suivi("TH_Plaques", i, TablePlaques[i]);
    TablePlaquesUnitaires[i] = plat::Thread::Create<TH_Plaque_Unitaire>(false, i, f.NumeroCamera(), slot);
    Suivi("TH_Plaque_Unitaire", i, TablePlaquesUnitaires[i]);
    NbLecteursPlaques = i + 1;
}

// The streams of one camera, from slot NbCameras on.
void ChargeCamera(const FicheCamera& f) {
    // Slots are taken in a row. An H.264 camera (codec 2) with an extra stream, starting at slot
    // 4, has its main stream in 4, viewing in 5 and extra in 6, and the next camera starts at 7. A
    // codec 1 camera without a viewing stream takes slot 4 alone.
    ConfigCamera& c = ConfigCourante;
    const int32_t numero = f.NumeroCamera();

    // Main stream.
    const int32_t s = NbCameras;
    // The record still holds the previous stream's values. Clearing it also sets the link counts
    // to 0, which LieCaisses and LieAcces need before they add to them.
    std::memset(&c, 0, sizeof c);
    Copie(c.DossierPhotos, ReglagesCharges.DossierPhotos());
    Copie(c.DossierVideos, ReglagesCharges.DossierVideos());
    // Register 0 would look like a real link, so "none" is -1 and has to be set after the
    // clearing.
    c.CaisseOmc = -1;
    LieCaisses(numero, c);
    LieAcces(numero, c);
    CopieGrilles(s, f);
    RemplitConfig(c, f, 1, s);
    // The card goes to the first camera in file order that asks; later ones keep the 0 set by
    // RemplitConfig.
    if (f.SonLocal() && !SonCartePris) {
        c.SonLocal = 1;
        SonCartePris = true;
    }
    TH_RecupVideo* principal = CreeFlux(s, numero, plat::Priority::TimeCritical);
    // Both values are read from the stream just made, not from the camera record.
    if (principal->TypePtz == 28 && principal->PtzActif) LancePivoral(s, *principal);
    CreeDistrib(s);
    CreeWrite(s);
    if (ReglagesCharges.ModeFilmAvi()) {
        auto* avi = new Th_TransfAVI(true, s);
        TableTransfAVI[s] = avi;
        avi->Start();
        Suivi("Th_TransfAVI", s, avi);
    }
    // Encoders have their own numbering: the table is indexed by e, while s tells the encoder
    // which stream it serves. With the table full, the camera is loaded without one.
    const int32_t e = NbEncodageMP4;
    if (f.Codec() == 1 && f.TranscodageMp4() && e < NbMaxEncodagesMp4) {
        auto* mp4 = new TH_EncodageMP4(true, &f.PlanningsCamera(GrilleEnregistrement), f.QualiteMp4(), s, e);
        TableEncodageMP4[e] = mp4;
        mp4->SetPriority(plat::Priority::Lowest);
        mp4->Start();
        NbEncodageMP4 = e + 1;
        Suivi("TH_EncodageMP4", s, mp4);
    }

    // Viewing stream: every camera that does not send JPEG pictures gets one.
    if ((f.AvecFluxVisu() || f.Codec() != 1) && s < NbMaxFlux - 1) {
        const int32_t s2 = s + 1;
        // Counted in two steps, s + 1 now and s + 2 once the viewing stream stands, so NbCameras
        // does not cover a slot whose stream is not made yet.
        NbCameras = s + 1;
        std::memset(&c, 0, sizeof c);
        CopieGrilles(s2, f);
        RemplitConfig(c, f, 2, s2);
        CreeFlux(s2, numero, plat::Priority::Normal);
        CreeDistrib(s2);
        // When there is a viewing stream, plate reading and analysis work on it and leave the main
        // stream alone. Otherwise they fall back on the main stream, as below.
        CreeLecteurPlaques(s2, f, 25000);
        CreeAnalyseur(s2, f);
        NbCameras = s + 2;
    } else {
        CreeAnalyseur(s, f);
        CreeLecteurPlaques(s, f, 15000);
        NbCameras = s + 1;
    }

    // Extra H.264 stream.
    const int32_t u = NbCameras;
    if ((f.AvecFluxH264() || f.EnregistreFluxH264()) && f.Codec() == 2 && u < NbMaxFlux - 1) {
        std::memset(&c, 0, sizeof c);
        CopieGrilles(u, f);
        RemplitConfig(c, f, 3, u);
        CreeFlux(u, numero, plat::Priority::Normal);
        CreeDistrib(u);
        // Without recording, the extra stream is distributed but nothing writes it.
        if (f.EnregistreFluxH264()) CreeWrite(u);
        const int32_t a = NbAnaSimplifiees;
        if (PlanningNonVide(f.PlanningsCamera(GrilleMouvement)) && f.DetectionMouvement() && f.AnalyseSimplifiee() &&
            a < NbMaxAnaSimplifiees) {
            auto* sa = new Th_ana_simplifiee(true, 0, numero, u);
            // Higher sensitivity gives a lower threshold: 80 gives (100 - 80) * 100 = 2000, and
            // 100 gives 0. Both settings are made before Start, so the thread begins with them.
            sa->SeuilGrille = (100 - f.ReglageSensibiliteMouvement()) * 100;
            sa->ProfondeurHistorique = f.ParametreMouvement() / 10;
            TableAnaSimplifiee[a] = sa;
            sa->Start();
            NbAnaSimplifiees = a + 1;
            Suivi("Th_ana_simplifiee", u, sa);
        }
        NbCameras = u + 1;
    }
}

template <class T>
T* CreeSingleton(const char* classe) {
    T* t = plat::Thread::Create<T>(false);
    Suivi(classe, -1, t);
    return t;
}

void ChargeCameras() {
    // NbCameras is also the next free slot, so it has to be 0 before the first camera is placed.
    NbCameras = 0;
    NbAnalyses = 0;
    NbEncodageMP4 = 0;
    NbAnaSimplifiees = 0;
    SonCartePris = false;

    {
        LecteurFiches lecteur(CheminDonnees(FicheCamera::NomFichier), FicheCamera::Taille);
        auto fiche = std::make_unique<FicheCamera>();
        // Cameras are placed in file order. Once the slots are full, the records that follow are
        // not read.
        while (NbCameras < NbMaxFlux && lecteur.Suivante(fiche->octets)) {
            const FicheCamera& f = *fiche;
            // A record numbered 0 or switched off takes no slot, nor does one this recorder's own
            // list does not name.
            if (f.NumeroCamera() == 0 || f.CameraActive() == 0) continue;
            if (!CameraListee(f.NumeroCamera())) continue;
            ChargeCamera(f);
        }
    }
    // Without a stream the recorder serves nobody.
    if (NbCameras == 0) return;

    auto* client = new Th_Cnx_Client(true);
    client->SetFreeOnTerminate(true);
    // The pointer is not kept, as the thread deletes itself; LibereConfiguration relies on this
    // flag to know that it has to wait for it.
    ServeurClientsLance = true;
    Suivi("Th_Cnx_Client", -1, client); // before its start: it may be gone at once after
    client->Start();
    ThreadPurge = CreeSingleton<TH_Purge>("TH_Purge");
    ThreadStrator = CreeSingleton<TH_RecupStrator>("TH_RecupStrator");
    ThreadCaisse = CreeSingleton<TH_RecupCaisse>("TH_RecupCaisse");
    ThreadOmc = CreeSingleton<TH_RecupOMC>("TH_RecupOMC");
    ThreadWebMjpeg = CreeSingleton<TH_WebMjpeg>("TH_WebMjpeg");
    // Set before the web thread is made, so that the hook is there from the thread's first step.
    RemplitEtatCoeurWeb = RemplitEtatPagesCoeur;
    ThreadWeb = CreeSingleton<TH_Web>("TH_Web");
}

void TermineProcessus(std::unique_ptr<plat::Process>& p) {
    // Empty entries are normal, as the tables are walked whole. A program that has not ended 2000
    // ms after being asked is killed, and the entry is emptied in both cases.
    if (!p) return;
    p->Terminate();
    if (!p->WaitFor(2000)) {
        p->Kill();
        p->WaitFor(2000);
    }
    p.reset();
}

} // namespace

void ChargeConfiguration() {
    // Has to be lowered before the first thread starts, since a thread that finds it raised takes
    // it as a request to stop.
    ArretDemande = 0;
    ChargeReglages();
    ChargeTransmetteur();
    ChargeCameras();
}

void LibereConfiguration() {
    // Raised before the wake-up, so that a thread that was asleep finds the stop request when it
    // looks.
    ArretDemande = 1;
    plat::WakeAllThreads();
    std::vector<plat::Thread*> travailleurs;
    // Moves a thread from its table to the local list: the table entry is null from here on, and
    // the list alone is used for the deletion.
    auto garde = [&](auto*& t) {
        if (t) travailleurs.push_back(t);
        t = nullptr;
    };
    for (auto& t : TableDistrib) garde(t);
    for (auto& t : TableWrite) garde(t);
    for (auto& t : TableTransfAVI) garde(t);
    for (auto& t : TableEncodageMP4) garde(t);
    for (auto& t : TableAnalyses) garde(t);
    for (auto& t : TableAnaSimplifiee) garde(t);
    for (auto& t : TablePlaques) garde(t);
    for (auto& t : TablePlaquesUnitaires) garde(t);
    garde(ThreadQorCar);
    garde(ThreadPurge);
    garde(ThreadStrator);
    garde(ThreadCaisse);
    garde(ThreadOmc);
    garde(ThreadWebMjpeg);
    garde(ThreadWeb);
    // Every thread is asked first, so they all end together; the workers go
    // before the streams they read.
    for (plat::Thread* t : travailleurs) t->Terminate();
    for (TH_RecupVideo* v : TableCameras)
        if (v) v->Terminate();
    for (plat::Thread* t : travailleurs) delete t;
    if (ServeurClientsLance) {
        // The listener frees itself once it has seen the stop, and only once
        // its sessions have given back the viewer slots of the streams that
        // go next.
        for (int i = 0; i < 500 && !RelanceServeurClients.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Reached on the listener's signal or after 500 waits of 10 ms, about 5 seconds. Clearing
        // the signal matters for the next release, whose wait would otherwise end at once.
        RelanceServeurClients = 0;
        ServeurClientsLance = false;
    }
    // A stream's end takes a pause of its own: the streams end side by side.
    std::vector<std::thread> fins;
    for (auto& v : TableCameras) {
        if (!v) continue;
        // The pointer is copied because v refers to the table entry, which is emptied before the
        // deleting thread runs.
        TH_RecupVideo* flux = v;
        v = nullptr;
        fins.emplace_back([flux] { delete flux; });
    }
    // Each one has to be joined: destroying a std::thread that is still joinable ends the whole
    // process.
    for (auto& f : fins) f.join();

    // Relays go after the streams, which hold connections to them.
    for (auto& p : ProcessusPivoral) TermineProcessus(p);
    for (int i = 0; i < NbMaxLecteursPlaques; ++i) TermineProcessus(ProcessusFils[i]);

    NbCameras = 0;
    NbEncodageMP4 = 0;
    NbAnalyses = 0;
    NbAnalysesConfig = 0;
    NbAnaSimplifiees = 0;
    NbLecteursPlaques = 0;
    MoteurPlaquesLance = 0;
    IndiceMoteurPartage = 0;
    for (auto& e : EtatRondePtz) e = RondePtz{};
    // Lowered last, when the threads collected above are gone, so that none of them sees the stop
    // request withdrawn halfway.
    ArretDemande = 0;
}
