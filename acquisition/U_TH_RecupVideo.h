#pragma once
// One camera stream: at once its acquisition thread and the shared record of
// the stream that every other part of the recorder reaches through the
// camera table and the camera's lock. Fields are public on purpose: they are
// the contract between the threads that feed and drain them.
//
// Buffers and their lengths are used under VerrouilleCamera(IndiceCamera).
// Flags and requests shared without a lock are atomics: each is set by its
// requester and cleared by its consumer.
#include "U_BlocsSon.h"
#include "U_CatalogueModeles.h"
#include "U_DecodageJpeg.h"
#include "U_ConfigCamera.h"
#include "U_ClientRtsp.h"
#include "U_LectureHttp.h"
#include "U_VeilleFlux.h"
#include "platform/File.h"
#include "platform/Mutex.h"
#include "platform/Socket.h"
#include "platform/Thread.h"

#include <atomic>
#include <initializer_list>
#include <cstdint>
#include <memory>

class TH_RecupAudio;

// A consumer that takes a stream's raw blocks as the distributor hands them
// out (the simplified H.264 analyser). It registers itself with its stream
// and is called with the stream's camera lock held.
class DepotFlux {
public:
    virtual ~DepotFlux() = default;
    // Appends one block; false when it does not fit (it is dropped).
    virtual bool DeposeBloc(const uint8_t* Donnees, int32_t Longueur) = 0;
};

using Drapeau = std::atomic<uint8_t>;
using Entier = std::atomic<int32_t>;

// The counting doors of a stream as its analyser derived them from the
// analysed picture's size, and what the counter remembers of the blobs from
// one picture to the next. Only the stream's analyser thread touches them.
struct EtatPortesFlux {
    struct Point {
        int32_t X = 0, Y = 0;
    };
    // 0 door not in use; 1 and 2 a vertical line with the reference point at
    // a greater x, or not; 3 and 4 an oblique line with the reference point
    // below the middle of its ends (greater y), or not.
    int32_t SensPorte[4] = {};
    // The line y = A x + B (A the line's x for a vertical one).
    double PentePorte[4] = {}, OrdonneePorte[4] = {};
    // The blob nearest to each line in the last two pictures that had one.
    Point DernierPointPorte[4], AvantDernierPointPorte[4];
    // The blobs of the last counting picture that had some; (0, 0) is empty.
    struct {
        int32_t XPiste[10] = {}, YPiste[10] = {}, HauteurPiste[10] = {}, LargeurPiste[10] = {};
    } PistesComptage;
};

inline constexpr int NbSlotsClients = 50;
inline constexpr int TailleTamponEncodageFlux = 4096;
// The largest side of a person in the counting pictures (its square fits 32 bits).
inline constexpr int32_t TaillePersonneMax = 46340;

// Latest-picture mode for the sibling viewer (set at start-up when it is installed).
extern std::atomic<uint8_t> ModeMatchLens;
// In that mode, whose turn it is to store a picture: 0 the stream at table
// index 0, 1 the others. Read and written under the general lock.
extern std::atomic<uint8_t> TourMatchLens;

class TH_RecupVideo : public plat::Thread, public ModeleCamera, public EtatPortesFlux {
public:
    TH_RecupVideo(bool CreeSuspendu, int32_t NumeroCamera, const ConfigCamera& Config, bool SansCamera = false);
    ~TH_RecupVideo() override;

    // Reads the model into the object's model fields; 0 when read, -1 when not.
    int32_t LitModele(int32_t IndexModele);
    // Fills the placeholders of a request text with this stream's values.
    void RemplaceMotsCles(char* Texte, int Capacite, uint8_t Mode);
    // Base64 (mode 1 or 2) or uuencode line (mode 0) into TamponEncodage.
    char* EncodeTexte(uint8_t Mode, const uint8_t* Octets, int32_t Nombre);
    char* EncodeTexte(uint8_t Mode, const char* Texte);
    // State reset after a failure of a stream without camera.
    void ResetEtat();
    // The camera SDK's disconnect callback: nothing to do.
    static void RappelDeconnexion(long Login, char* Adresse, long Port, long Utilisateur);
    // Reduces the JPEG file at Chemin by Facteur (2, 4 or 8) in each
    // direction, replacing it whole (a temporary file of its own beside it,
    // then a rename). 0, or -1 with the file untouched.
    int32_t RetailleJpeg(const char* Chemin, int32_t Facteur);
    // Turns one JPEG picture a quarter turn (Direction 0 counter-clockwise,
    // else clockwise) into Sortie; LgSortie receives the new length, also
    // when it exceeds Capacite (then -1 and Sortie untouched).
    int32_t TourneJpeg(uint8_t Direction, const uint8_t* Image, int32_t Lg, uint8_t* Sortie, int32_t* LgSortie,
                       int32_t Capacite);

    // ---- 1. Identity and camera settings ----
    int32_t IndiceCamera = 0;
    uint8_t SansCamera = 0;
    int32_t NumeroCamera = 0;
    Drapeau CameraUtilisable{0};
    char NomCamera[31] = {};
    uint8_t PtzActif = 0;
    uint8_t OptionAcquisitionJpeg = 0;
    int32_t Codec = 0;
    uint8_t SonCamera = 0, SonLocal = 0;
    uint8_t RebootSurDefaut = 0;
    int32_t PortHttp = 0, PortRtsp = 0, PortRtp = 0;
    int32_t UneImageSurN = 0;
    uint8_t RotationJpeg = 0;
    int32_t SensibiliteMouvement = 1, ParametreMouvement = 0, SensibiliteObjets = 1, DelaiConfirmationObjet = 0,
            DelaiOubliObjet = 0, SensibiliteComptage = 1, TaillePersonne = 0;
    uint8_t OptionSensInterdit = 0, ComptageSensUnique = 0, AutoZoom = 0;
    int32_t NiveauZoomMax = 0, DelaiRetourZoom = 0;
    char DossierPhotos[201] = {};
    char DossierVideos[201] = {};
    char DossierCamera[201] = {};
    int32_t JoursConservation = 0;
    uint8_t CopieSecours = 0;
    char DossierSecours[201] = {};
    int32_t Canal = 0;
    char AdresseIP[41] = {};
    char Utilisateur[21] = {};
    char MotDePasse[21] = {};
    Entier MinutesPostAlarme[3];
    char IpDeclencheur[21] = {};
    uint8_t EntreeDeclencheur = 0, EtatDeclencheur = 0;
    int32_t NbPointsMasque[4] = {};
    int32_t PointsMasque[4][20][2] = {};
    uint8_t ExclusionMasque = 0;
    uint8_t PolygoneActif[4] = {};
    uint8_t MasquesActifs = 0;
    int32_t NbCaissesCamera = 0;
    int32_t CaissesCamera[5] = {};
    int32_t NbAccesCamera = 0;
    char AccesCamera[5][21] = {};
    int32_t NumeroCameraConfig = 0; // the same number, as the configuration gives it
    uint8_t ExportAuto = 0;
    int32_t MinutesAvantExport = 0, PeriodeExport = 0;
    uint8_t ExportMp4 = 0, OptionExport = 0, RenommerExport = 0;
    char DossierExport[51] = {};
    uint8_t AvecFluxVisu = 0;
    int32_t RoleFlux = 1;
    uint8_t AvecFluxH264 = 0, EnregistreFluxH264 = 0;
    Entier ImagesParSeconde{0}, FrequenceMouvement{0};
    uint8_t PorteActive[4] = {};
    int32_t TypePorte[4] = {};
    int32_t PointsPorte[4][3][2] = {};
    int32_t CaisseOmc = 0;
    uint8_t AlarmeCamera = 0;
    int32_t GainSon = 0, FormatSon = 0;
    uint8_t ZoomNumerique = 0;
    int32_t ImagesParSecondeH264 = 0;
    uint8_t PtzSecondaire = 0;
    char AdressePtzSecondaire[41] = {};
    char UserPtzSecondaire[21] = {};
    char MdpPtzSecondaire[21] = {};
    int32_t PortPtzSecondaire = 0;
    plat::TcpConnection SocketPivoral; // FluxPivoral: the same connection's stream
    // (2. Model fields come from ModeleCamera.)

    // ---- 3. Connection, sockets and fault state ----
    Entier HeureDernierReboot{0};
    Entier HeureDebutAcquisition{0};
    Drapeau RechargeSignalee{0};
    std::unique_ptr<plat::UdpSocket> SocketRtpUdp, SocketRtcpUdp;
    TH_RecupAudio* ThreadAudio = nullptr;
    std::unique_ptr<plat::UdpSocket> SocketEnvoi, SocketAlarmes;
    plat::TcpConnection SocketCamera;   // FluxCamera
    plat::TcpConnection SocketCommande; // FluxCommande
    // The HTTP re-initialisation request's own connection: begun at one
    // streaming cycle, written at a later one once it is made (see
    // EntretienReinitHttp).
    plat::TcpConnection SocketReinit;
    int32_t CSeqRtsp = 5;
    char TexteSession[201] = {}; // the whole RTSP session id is echoed back
    int SocketRtpCamera = -1;
    char IdentifiantSession[51] = {};
    Entier HeureDerniereDonnee{0};
    Drapeau AucuneImageMinute{0};
    Entier CodeDefaut{0};
    Drapeau CameraEnDefaut{0};
    Drapeau DefautSignale{0};
    char LigneCookie[81] = {};
    Drapeau FluxInactif{0};
    int32_t EtapeRtsp = 0, PortRtcpCamera = 0, HeureDebutRtsp = 0, LecturesVides = 0;
    uint8_t BlocSps[256] = {};
    int32_t LgBlocSps = 0;
    uint8_t BlocPps[256] = {};
    int32_t LgBlocPps = 0;

    // ---- 4. Stream buffers ----
    uint8_t* ImageAlternee = nullptr;
    uint8_t* TamponAlterne = nullptr;
    int32_t LgImageAlternee = 0, LgTamponAlterne = 0;
    int64_t HeureImageAlternee = 0;
    int32_t IntervalleImages = 50;
    uint8_t* BufferTravail = nullptr;
    int32_t LgTravail = 0;
    uint8_t* BufferReception = nullptr;
    int32_t LgReception = 0;
    char* TamponEncodage = nullptr;
    uint8_t* BufferRotation = nullptr;
    int32_t LgRotation = 0;
    uint8_t* BufferTourne = nullptr;
    int32_t LgTourne = 0;
    // Work zones of the pictures turned or reduced by the frame store (its
    // thread only): they grow to the largest picture and stay.
    TravailJpeg TravailImages;
    uint8_t* BufferRecu = nullptr;
    int32_t LgRecu = 0;
    // Pictures that begin in BufferRecu, carried with its bytes under the
    // camera lock: the frame store adds them with the block, the distributor
    // hands them to NbImagesEnreg with the bytes and empties both together.
    int32_t NbImagesRecu = 0;
    uint8_t* BufferAnalyse = nullptr; // owned by the analyser
    int32_t LgAnalyse = 0, NbImagesAnalyse = 0;
    // The analyser that owns BufferAnalyse, woken when the distributor
    // appended to it; registered and withdrawn under the camera lock.
    std::atomic<plat::Thread*> AnalyseurInscrit{nullptr};
    // The registered consumer of the raw blocks; changed under the camera lock.
    std::atomic<DepotFlux*> DepotSimplifie{nullptr};
    uint8_t* BufferEnreg = nullptr;
    int32_t LgEnreg = 0;
    // Pictures that begin in BufferEnreg, carried with its bytes so that
    // they are counted once, where the stream is cut.
    int32_t NbImagesEnreg = 0;
    // Set by the frame store when a block waits in BufferRecu that the
    // reader did not turn (wakes the distributor's thread) and by a turn
    // when BufferEnreg grew (wakes the minute writer).
    plat::Event BlocRecu, BlocEnreg;
    // Set by a turn that leaves BufferEnreg a quarter full or more: the
    // minute writer, which otherwise lets blocks gather for half a second,
    // takes them at once.
    plat::Event EnregPlein;
    // The distributor's turn (TH_Distrib): run by the distributor's thread,
    // or by the reader itself when a turn is due as it stores a block, never
    // by both at once. EtatTour says who may turn: nobody while no
    // distributor serves the stream (TourFerme, so a stream without one, or
    // whose distributor is gone, is never distributed), anyone who takes it
    // (TourLibre to TourPris) otherwise. The turn's own fields below are
    // touched only by whoever holds it; taking and giving it back orders
    // them between threads.
    static constexpr int32_t TourFerme = 0, TourLibre = 1, TourPris = 2;
    std::atomic<int32_t> EtatTour{TourFerme};
    // Monotonic ms at which the last turn began, whoever made it.
    std::atomic<int64_t> HeureDernierTour{0};
    // The last turn left nothing behind (lock had, no bytes waiting).
    std::atomic<bool> DernierTourVide{false};
    // The kept JPEG picture that is still arriving ended its last block with
    // 0xFF: a D9 at the head of the next block completes its end marker.
    bool FinDecimeeCoupee = false;
    // The current turn put bytes in the recording feeds (wakes the writer).
    bool EnregAjoute = false;
    // The reader's thread only. GardeReste: the reader comes back within a
    // turn's period whatever the camera does (its waits are bounded by
    // AttenteLecture), so a block stored before a turn is due stays with it
    // rather than waking the distributor's thread; ResteGarde: such bytes
    // wait for the reader's next turn.
    bool GardeReste = false;
    bool ResteGarde = false;
    uint8_t* BufferImage = nullptr;
    int32_t LgImage = 0;
    Entier CompteurImage{0};
    uint8_t* BufferSon = nullptr; // owned by the audio reader
    int32_t LgSon = 0;
    Entier CompteurSon{0};
    // What the reader appends to BufferSon, kept for the stations that
    // listen (see AnneauSon), under the camera lock too.
    AnneauSon SonRelais;
    // Where in SonRelais the block the reader stored last begins: a station
    // starts hearing there (under the camera lock).
    int64_t DebutDernierBlocSon() const { return SonRelais.Total() - (LgSon > 0 ? LgSon : 0); }
    // Recording-side audio of the main stream (RoleFlux 1; nullptr on the
    // other streams), so that the .pcm file is written outside the camera
    // lock. All four under the camera lock:
    // - filled by the distributor: while the minute's audio file is open
    //   (SonOuvert and FichierSon >= 0) it appends BufferSon[0..LgSon) here,
    //   empties LgSon and sets BlocEnreg; audio that does not fit is dropped
    //   and counted in BlocsPerdus/OctetsPerdus;
    // - drained by the minute writer: under the lock it copies
    //   BufferSonEnreg[0..LgSonEnreg) out and sets LgSonEnreg to 0, then
    //   writes the copy to FichierSon after releasing the lock.
    static constexpr int32_t TailleBufferSonEnreg = 16000 * 4;
    uint8_t* BufferSonEnreg = nullptr;
    int32_t LgSonEnreg = 0;
    // Blocks and bytes dropped on the stream's way to its consumers (camera
    // lock not obtained by the frame store, BufferRecu full, recording,
    // analysis or recording-side audio buffer full). Atomics: counted by the
    // frame store and the distributor without any lock. Journalled at most
    // once a minute per stream (never under the camera lock): the line
    // gives what was dropped since the previous line.
    Entier BlocsPerdus{0};
    std::atomic<int64_t> OctetsPerdus{0};
    Entier BlocsPerdusSignales{0};
    std::atomic<int64_t> OctetsPerdusSignales{0};
    // Monotonic time (ms) of the last loss line; -1 before the first.
    std::atomic<int64_t> HeurePertesSignalees{-1};
    // JPEG decimation of the recording feed, kept by the distributor under
    // the camera lock: start markers counted since the last kept picture,
    // and whether the kept picture continues in the next block.
    int32_t CompteurDecimation = 0;
    uint8_t ImageDecimeeEnCours = 0;

    // ---- 5. Picture counters and the current minute ----
    Drapeau VideoOuverte{0};
    int FichierVideo = -1;
    Drapeau SonOuvert{0};
    int FichierSon = -1;
    int FichierIndex = -1;
    Drapeau IndexOuvert{0};
    char CheminIndex[301] = {};
    int32_t NbImagesMinute = 0;
    Entier DureeMinute{0}, CadenceMesuree{0}, HorlogeDebutMinute{0};
    char CheminVideo[301] = {};
    char CheminSon[301] = {};
    Drapeau GarderMinute{0};
    char CheminVideoPrecedent[301] = {};
    char CheminSonPrecedent[301] = {};
    Drapeau DemandeExport{0};
    Drapeau DtcEcrit{0};
    // Stream bytes written into the current minute file (header not counted);
    // the minute writer's own.
    int32_t OctetsMinute = 0;

    // ---- 6. Requests posted by other threads ----
    char CheminPhoto[401] = {}; // under the camera lock
    Drapeau DemandePhotoJpeg{0}, PhotoEnCours{0};
    Entier EchellePhoto{1};
    // Raised by each picture request, under the camera lock: the frame store
    // tells by it whether the request it serves is still the one it read.
    Entier NumeroPhoto{0};
    Drapeau DemandeSortieAxis{0};
    Entier NumSortieAxis{0}, EtatSortieAxis{0};
    Drapeau DemandeProjecteur{0};
    Entier EtatProjecteur{0};
    Drapeau DemandeSortieIsin{0};
    Entier NumSortieIsin{0}, EtatSortieIsin{0};
    Drapeau DemandeSortieParkit{0};
    Entier NumSortieParkit{0}, EtatSortieParkit{0};
    Drapeau DemandeSortieQor{0};
    Entier NumSortieQor{0}, EtatSortieQor{0};
    Drapeau RondesSuspendues{0}, PtzParPlanning{0}, PtzManuel{0};
    Entier HeurePtzManuel{0};
    // Last click-to-centre or move-to-point command (seconds since the epoch):
    // the planned presets and tours wait 30 s after it.
    Entier HeureDernierClicPtz{0};
    Drapeau DemandeCentrage{0}, DemandeDeplacement{0}, DemandeStopPtz{0};
    Entier PtzX{0}, PtzY{0}, PtzLargeur{0}, PtzHauteur{0};
    Drapeau DemandeZoomPlus{0}, DemandeZoomMoins{0}, DemandeZoomMoinsContinu{0}, DemandeZoomPlusContinu{0},
        DemandeArretZoom{0}, PtzBouge{0};
    Entier HeureDernierPtz{0};
    Drapeau DemandeMemoPreset{0}, DemandeAllerPreset{0};
    Entier NumeroPreset{0}, DureePreset{0};
    // The analyser's automatic zoom: zoomed in and not yet back at the
    // preset, the level it counts, and the second it last saw motion.
    Drapeau ZoomAutoEngage{0};
    Entier NiveauZoomAuto{0}, HeureZoomAuto{0};
    Drapeau EnregForce{0}, EnregForceMinute{0};
    Drapeau DemandeReference{0}, DemandePhoto{0};
    Drapeau DemandeBip{0}, DemandePlan{0}, DemandeEcran{0}, DemandeConsigne{0};
    char TexteConsigne[101] = {}; // under the camera lock

    // ---- 7. Viewer slots ----
    Drapeau SlotClientLibre[NbSlotsClients];
    char AdresseSlotClient[NbSlotsClients][21] = {};
    int32_t IndexSlotClient[NbSlotsClients] = {};
    Drapeau SlotClientLocal[NbSlotsClients];
    Drapeau SlotClientDecode[NbSlotsClients];
    Drapeau EchelleSlotClient[NbSlotsClients];

    // ---- 8. Schedule, alarm and event flags ----
    Drapeau MouvementEnCours{0}, AlarmeMouvement{0};
    Entier HeureJournalMouvement{0}, NbObjetsSignales{0};
    Drapeau AlarmeObjet{0}, AlarmeComptage{0}, AlarmePlaque{0};
    Entier NbAlarmes{0}, CompteurPassages{0};
    Drapeau EnregPlanifie{0}, PlaquesActif{0}, MouvementActif{0}, ObjetsActif{0}, ComptageActif{0},
        Planning6Actif{0}, AlarmeEntreeActif{0}, AlarmeTcpActif{0}, AnalyseSimplifiee{0};
    Drapeau AlarmeTemperature{0}, AlarmeTemperatureSignalee{0}, AlarmeEntree{0}, AlarmeExterieureSignalee{0},
        AlarmeExterieure{0}, AlarmeTcpFtp{0}, DebutAlarmeTcp{0}, FinAlarmeTcp{0}, AlarmeTcpEnCours{0};
    // Minutes since the last input, counting and plate event, advanced by
    // the minute close while their schedule is on (motion and objects use
    // MinutesPostAlarme[1] and [2]; MinutesPostAlarme[0] is the limit).
    Entier CompteurPostEntree{0}, CompteurPostComptage{0}, CompteurPostPlaque{0};

    // Whether the model was read at construction.
    bool ModeleLu() const { return modeleLu_; }

    // ---- Frame store, demand test, state reporting, viewer notices ----
    // The one hand-off point of every byte read from the camera: counts the
    // block's pictures, serves a pending snapshot and appends the block to
    // BufferRecu under the camera lock. Blocks come in arrival order; a
    // picture may be split across blocks.
    void StockeFlux(const uint8_t* Donnees, int32_t Longueur);
    // The same for a reader that cut the pictures itself: NbImages pictures
    // begin in the block (a JPEG block is still looked at for the snapshot).
    void StockeFlux(const uint8_t* Donnees, int32_t Longueur, int32_t NbImages);
    // True when nobody needs the stream: readers drop their connection then.
    bool FluxInutile();
    // Whoever makes the stream needed (a schedule, a viewer, a snapshot
    // request) tells it here: an idle stream then connects at once instead
    // of at its next look, a second later at most.
    void SignaleDemande();
    // Asks for the stream's next whole JPEG picture at Chemin (cut to 400
    // characters). A picture under way for an earlier request is finished in
    // its own file; this one begins at the next start marker. When the camera
    // lock cannot be had, the request waits beside the stream and the frame
    // store takes it at its next block: no path is changed without the lock.
    // A stream that is not JPEG serves no request: there it does not wait.
    void DemandeImageJpeg(const char* Chemin);
    static constexpr int64_t AttenteInactifMaxMs = 1000;
    // Turns changes of the fault and alarm flags into datagrams to the alarm
    // dispatcher and journal lines; Force repeats a fault that persists.
    void SignaleEtat(uint8_t Force);
    // One datagram of Texte to every viewer registered on the stream.
    void EnvoieVisualiseurs(const char* Texte);
    // The addresses of the used viewer slots, in slot order (a slot whose
    // entry is out of the table is left out), copied under the camera lock
    // so they are sent to outside it. The count; 0 when the lock was not had.
    int32_t AdressesVisualiseurs(char (&Adresses)[NbSlotsClients][21]);

    // ---- Acquisition loop ----
    // Fault codes of the stream (CodeDefaut) that the loop and the shared
    // reader steps set themselves; the readers add their own.
    static constexpr int32_t DefautDemarrage = 1;       // started, nothing received yet
    static constexpr int32_t DefautLectureVide = 20;    // streaming reads empty for more than 10 s
    static constexpr int32_t DefautAttenteVide = 22;    // nothing waiting for more than 10 s
    static constexpr int32_t DefautSessionCamera = 23;  // an error no closer step caught
    static constexpr int32_t DefautSocketUdp = 119;     // the client UDP socket cannot be created
    static constexpr int32_t DefautPortUdp = 120;       // the client RTP port cannot be bound

    // How a reader variant ended its reading.
    enum class FinLecture { NonConstruite, Normale, Defaut };

    Drapeau LectureAxisActive{0};
    int32_t PlaceCgi = -1;
    int32_t LoginDahua = 0;

    // Reader step shared by every variant: one block received from the
    // camera. Notes the time, clears the fault once the minute has pictures,
    // and hands the block to the frame store.
    void RecoitBloc(const uint8_t* Donnees, int32_t Longueur);
    // True when the reading must end: the thread's terminate request or the
    // recorder's stop. Every eleventh turn the viewers' reload notice goes
    // out too when a restart is asked for.
    bool FinDemandee(int32_t TourLecture);
    // More than 10 s since the last block (or the connection's start).
    bool SilenceDepasse();
    // The common fault exit of codes 20, 22, 119 and 120: incoming buffer
    // emptied (not for 119/120), fault set and reported again, connection
    // closed, then the code's pause.
    void SortieDefaut(int32_t Code);
    // Pause that ends early when the thread is asked to stop.
    void Pause(int64_t Ms);
    // Called once a wait found bytes to read: when the last read was less
    // than IntervalleLecturesMs ago, waits the rest, so what keeps arriving
    // comes in the same read. The pause follows the wait, never precedes
    // it: a camera that sends each picture at once costs one wake-up a
    // picture, not a pause and then a wait.
    void EspaceLectures(int64_t DerniereLecture);
    // While a stream flows, the sleep to the next read step after the read
    // at DerniereLecture, shorter when the distribution turn the reader owes
    // is due sooner, none after a read that filled the buffer (see
    // PasLectureMs).
    void AttendPasLecture(int64_t DerniereLecture, bool LecturePleine);
    // The HTTP re-initialisation keep-alive of the configurable H.264
    // variant, once per streaming cycle: more than 3 s after the last one a
    // connection to the camera's HTTP port is begun without waiting, and
    // the request goes out at the cycle that finds it made, then the
    // connection is closed. A camera whose HTTP port answers nothing never
    // holds the reading of its stream; an attempt still under way when the
    // next is due is given up for it.
    void EntretienReinitHttp(TourRtsp& t, int64_t Maintenant);
    // Whether the reader keeps the blocks stored before a turn is due (see
    // GardeReste); when it stops keeping them, what it kept goes to the
    // distributor's thread.
    void GardeLeReste(bool Garde);
    // The bound of a reader's wait of at most Ms: shorter when bytes it kept
    // are due for their turn sooner.
    int64_t AttenteLecture(int64_t Ms) const;
    // Runs the turn of the bytes the reader kept once it is due.
    void TourDuReste();
    // The idle stream's wait: until SignaleDemande, the stop, or a second.
    void AttendDemande();
    // The same in the shared waiting point, without any bound of its own:
    // until someone needs the stream (SignaleDemande, or the waiting
    // point's look each second), a notice is to be sent, the stop, or
    // ReveilMs (monotonic ms, -1 none). SansLecteur: the stream's kind has
    // no reader; it waits until it is no longer needed, a notice or the stop.
    void VeilleInactif(int64_t ReveilMs, bool SansLecteur = false);
    // After a failed connection to the camera's Port: the pause before the
    // next attempt. Once the fault is reported, the attempts are the
    // waiting point's (each bounded by DelaiMs, PauseMs after each failure)
    // and the thread waits there: true when the camera answered, the
    // connection then in SocketCamera; false when the stream must look at
    // its state again (a notice, a reboot due, the stop).
    bool AttendCamera(int32_t Port, int64_t DelaiMs, int64_t PauseMs);
    // A fault or alarm change not yet reported by SignaleEtat, or the
    // viewers' reload notice not yet sent: work for the stream's thread.
    bool NoticeEnAttente() const;
    // The stream's place in the waiting point while it waits there.
    VeilleFlux::Guet GuetVeille;

    // Last byte of the previous JPEG block (-1: none yet), so a marker split
    // across two blocks is still seen.
    int32_t DernierOctetBloc = -1;

    // ---- RTSP client (TCP) ----
    // State kept from one turn to the next (Digest values of the
    // MPEG-4/MJPEG path) and the current turn's.
    TourRtsp EtatRtsp;
    // The H.264 selector path of the request texts (else MPEG-4/MJPEG).
    bool CheminCodec2() const;
    // The kinds whose pictures come over UDP after PLAY.
    bool ServiUdp() const;
    // Builds a request of the stream's variant into Tour.Requete (the first
    // request also sets EtapeRtsp and, for some variants, CSeqRtsp and TexteSession).
    void TexteRequeteRtsp(RequeteRtsp Sorte, TourRtsp& Tour);
    // Digest response for a method over Tour.Uri, realm and nonce.
    void ReponseDigest(TourRtsp& Tour, const char* Methode);
    // Realm and nonce of a challenge; a value not found keeps its content.
    static void LitDefiDigest(TourRtsp& Tour, const char* Reponse);
    // Session text and the camera's RTCP port of a SETUP answer.
    void LitReponseSetup(const char* Reponse);
    // The model names a keep-alive of its own (the configurable kind's
    // "#CMD_REINIT", the Samsung kind's GET_PARAMETER, the thermal kind's
    // reports): it keeps it, whatever the server announces (the SETUP
    // answer then leaves Tour.DelaiSession at 0).
    bool EntretienDuModele() const;
    // Keeps a session whose server announced its timeout alive, for the
    // models without a keep-alive of their own: one request every half
    // timeout on the session's connection, over TCP and UDP alike.
    // MaintenantMs: the turn's monotonic clock.
    void EntretienSession(TourRtsp& Tour, int64_t MaintenantMs);
    // An answer of the camera while playing (its status code): a refused
    // GET_PARAMETER turns the session keep-alive to OPTIONS, sent at once.
    void NoteReponseEntretien(TourRtsp& Tour, int32_t Statut);
    // Parameter sets and the video track of a DESCRIBE answer.
    void LitSdp(const char* Reponse);
    // One answer of the dialogue (n bytes at the start of BufferReception,
    // zero-terminated), by EtapeRtsp.
    void TraiteReponseRtsp(TourRtsp& Tour, int32_t n);
    // Interleaved stream: one read and its parse. 0, or the fault code that
    // ends the turn (its exit already done).
    int32_t LitEntrelace(TourRtsp& Tour);
    // Parse of the n bytes just read behind the held ones: frames cut,
    // payloads joined and handed to the frame store once. 0, or 20 when the
    // held bytes can never make a frame.
    int32_t AnalyseEntrelace(TourRtsp& Tour, int32_t n);
    // Keeps what came behind the PLAY answer for the parser; false when the
    // step must stay at PLAY.
    bool TramesApresPlay(TourRtsp& Tour, int32_t n);
    // The depacketiser's settings for the stream's codec and camera kind.
    ReglagesDepaqueteur ReglagesRtp() const;
    // The turn's depacketiser, set for this stream and working in its
    // reception and work buffers and its parameter sets.
    DepaqueteurRtp& LieDepaqueteur(TourRtsp& Tour);
    // H.264 payload to Annex B in BufferTravail. Sequence: the payload's
    // RTP sequence number, -1 when unknown.
    void DepaquetteH264(TourRtsp& Tour, const uint8_t* Charge, int32_t Longueur, int32_t Sequence);
    // Hands the finished bytes of BufferTravail to the frame store; a unit
    // still being rebuilt stays.
    void LivreTravail(TourRtsp& Tour);

    // ---- RTP over UDP ----
    // First client port of a stream (RTP; RTCP is the next one), on 16 bits.
    static int32_t PortClientRtp(int32_t PortRtp, int32_t IndiceCamera);
    // The keep-alive's URL without the slash behind its path (for servers
    // that answer it with 404 and so let the session expire).
    static void RetireBarreFinale(char* Requete);
    // The receiver report with its SDES into Paquet; its length, 0 when
    // Capacite is too small.
    static int32_t PaquetRtcp(uint8_t* Paquet, int32_t Capacite, const char* Cname);
    // One receiver report from the RTCP client port to the camera's RTCP port.
    void EnvoieRtcp();
    // Waits up to AttenteMs for a datagram on SocketRtpUdp, takes every one
    // waiting and hands the camera's payloads on in one block. The bytes
    // taken from the camera, or -1 when none came or none was the camera's.
    int32_t RecoitRtpUdp(int32_t AttenteMs);
    // Binds the RTP and RTCP client ports before SETUP (a free pair when the
    // record's PortRtp is 0); false when the turn ends on a fault (119, 120).
    bool OuvrePortsUdp(TourRtsp& Tour);
    // The RTP client port offered in SETUP: the one bound, else the record's.
    int32_t PortClientOffert() const;
    // After PLAY of the kinds served over UDP: the reader loop now waits on
    // the connection and the RTP port together.
    void DebutReceptionUdp(TourRtsp& Tour);
    // One turn of that loop; false when the turn of the connection ends.
    bool TourUdp(TourRtsp& Tour);
    void FinReceptionUdp(TourRtsp& Tour);
    // Receive buffer the system granted the RTP port (bytes).
    int32_t TamponUdpAccorde = 0;
    // Opens the port "CGI_RTP" cameras push their RTP to (42000 + IndiceCamera).
    virtual void OuvrePortRtp();

    // ---- HTTP stream and snapshot readers ----
    // Kept from one cycle to the next: the Digest values of the stream and
    // what was journalled once.
    TourHttp EtatHttp;
    // How a read of the answer leaves the cycle.
    enum class SuiteHttp { Continue, Fin, Defaut };
    // The stream's request path (also the Digest uri).
    const char* CheminHttp() const;
    // Builds a request of the stream's kind into Tour.Requete (LgRequete bytes).
    void TexteRequeteHttp(RequeteHttp Sorte, TourHttp& Tour);
    bool EnvoieHttp(TourHttp& Tour);
    // The stream's (or snapshot's) request; fault 8 when it cannot be written.
    bool EnvoieRequeteFlux(TourHttp& Tour, bool Photo);
    // New connection to the camera's address on Port, the answer's reader emptied.
    bool ConnecteHttp(TourHttp& Tour, int32_t Port);
    // False when a value that goes into the requests holds a control
    // character; the first refusal is journalled.
    bool ValeursHttpAdmises(TourHttp& Tour);
    // The same for any reader: false at the first value with a control
    // character, journalled once (Signalees).
    bool ValeursAdmises(std::initializer_list<const char*> Valeurs, bool& Signalees);
    // The fault exit of the HTTP readers: code set and reported, incoming
    // buffer emptied, connection closed, then the pause.
    void DefautHttp(int32_t Code, int64_t PauseMs);
    // Stream bytes to the frame store, the vendor framing removed.
    void StockeHttp(const uint8_t* Donnees, int32_t Longueur);
    // The n bytes just read into BufferReception.
    SuiteHttp TraiteLectureHttp(TourHttp& Tour, int32_t n, bool Photo);
    // Answers a Digest challenge on a new connection; false when it cannot
    // (answered once per cycle already, no credentials, not Digest).
    bool RepondDigest(TourHttp& Tour, const DefiAuthHttp& Defi);
    // The JSON login before the stream's request; false when the cycle ended on a fault.
    bool LoginJson(TourHttp& Tour, bool Photo);
    // The three-request session dialogue; the third request is left in Tour.
    bool DialogueSession(TourHttp& Tour);
    // Camera-pushed RTP: the datagrams waiting (50 ms at most) to the frame store.
    void RecoitCgiRtp();
    // ---- PTZ heads ----
    // Takes at most one pending PTZ request (under the camera lock), has it
    // built and sends it outside the lock. Returns at once when nothing is
    // pending or when the other caller of the object is already sending.
    void TraiteCommandePTZ();
    // Capacity of a built request text (the longest is about 510 bytes).
    static constexpr int TailleCommandePtz = 600;
    // Turns one command (type 0 centre, 1 move, 2 stop, 3 zoom in, 4 zoom
    // out, 5 go to preset, 6 store preset, 7 stop after a one-shot move,
    // 8 zoom stop, 9 empty, 10 delete preset) into the head family's request
    // text in Sortie and its length in LgSortie (0: nothing to send over
    // HTTP). The SDK family and the relay family act themselves. Secondaire:
    // for the second controller, which speaks the first family's requests.
    void ConstruitCommandePTZ(uint8_t Secondaire, uint32_t Type, int32_t X, int32_t Y, int32_t L, int32_t H,
                              int32_t P, char* Sortie, int32_t& LgSortie);
    // Head state kept between two commands (the builder's and the
    // dispatcher's; the requesters read ZoomContinu and the marks).
    Drapeau ZoomContinu{0}, ArretPtzAttendu{0}, ArretZoomAttendu{0};
    int8_t CodeArretPtz = 0;
    std::atomic<int64_t> TopDebutZoom{0}; // monotonic ms
    int32_t ValeurZoomAf = 0;
    char DernierCheminPtz[101] = {};
    int32_t CommandeSdk = 0, CommandeSdk2 = -1;
    Drapeau RetourPreset{0};
    Entier DelaiRetourPreset{0}, DebutRetourPreset{0};
    // One sender at a time on SocketCommande (the acquisition thread and the
    // Axis reader thread may both call).
    std::atomic_flag CommandePtzEnCours = ATOMIC_FLAG_INIT;
    // The Digest challenge of a head that asked for it: later commands go
    // with Digest at once, never Basic again.
    DefiAuthHttp DefiPtz;
    uint32_t NcPtz = 0; // answers given to its nonce
    char ReponseCommande[1102] = {};
    // One line to the relay program of the head (connected again when the
    // relay went away); an empty line writes nothing.
    void EnvoiePivoral(const char* Ligne);
    // Cookie snapshot reader: the session cookie, then the snapshots.
    int32_t LitCookieSession(uint8_t AvecIdentite);
    int32_t LitImagesCgi();

protected:
    void Execute() override;

    // Reader variants, each selected by the dispatch of a turn and run until
    // its reading ends (a test may put its own in their place: NonConstruite
    // is then taken as a stream without a reader).
    virtual FinLecture LectureAxis();             // maker Axis reader library (MJPEG and H.264)
    virtual FinLecture LectureCgiConstructeur();  // maker CGI reader library
    virtual FinLecture LectureHttp();             // HTTP stream and snapshot readers
    virtual FinLecture LectureCookie();           // cookie and snapshot reader
    virtual FinLecture LectureRtsp();             // RTSP client
    // Stop request of the "CGI_RTP" stream (not built yet).
    virtual void ArreteFluxCgi();
    // The model's reboot request; nothing is read back.
    virtual void EnvoieReboot();

    // Dispatch row of the stream's codec and model kind: 1 to 6, or 7 for
    // a kind that has no reader.
    int32_t LigneLecteur() const;

private:
    ValeursMotsCles Valeurs() const;
    // Hands a block to the distributor under the camera lock with its
    // pictures; true when stored. A dropped block keeps its pictures counted
    // for the minute only when imagesSiPerdu.
    bool Depose(const uint8_t* Donnees, int32_t Longueur, int32_t NbImages, bool imagesSiPerdu);
    // The frame store of a camera whose pictures are turned.
    void StockeTourne(const uint8_t* Donnees, int32_t Longueur);
    void StockeImageTournee(const uint8_t* Image, int32_t Lg);
    // Where the search for the end of the held picture goes on in
    // BufferRotation: a picture that comes in small blocks is scanned once.
    int32_t RotationVue = 0;
    // The frame store in the sibling viewer's mode.
    void StockeAlterne(const uint8_t* Donnees, int32_t Longueur);
    // JPEG part of the frame store: the block's picture count, with the
    // snapshot written on the way.
    int32_t TraiteJpeg(const uint8_t* Donnees, int32_t Longueur);

    // The request as the frame store read it under the camera lock.
    struct DemandeLue {
        bool lue = false; // the lock was had
        bool demande = false;
        int32_t numero = 0;
        int32_t echelle = 1;
        char chemin[sizeof CheminPhoto] = {};
    };
    // Reads the request, after taking in the one left waiting for the lock.
    DemandeLue LitDemandePhoto();
    // The picture the frame store is writing, its own from block to block:
    // the file stays open until the end marker and the request is settled.
    struct PhotoEcrite {
        std::unique_ptr<plat::File> fichier;
        int64_t debut = 0; // size of the file before the picture
        int32_t numero = 0;
        int32_t echelle = 1;
        bool finie = false; // the end marker is written
        bool reduite = false;
        char chemin[sizeof CheminPhoto] = {};
    };
    PhotoEcrite PhotoOuverte;
    // Opens the file of the request read and begins PhotoOuverte; false
    // when the file could not be opened (the request is dropped when its
    // path is refused, kept for the next block otherwise).
    bool CommencePhoto(const DemandeLue& Lue);
    // Settles PhotoOuverte against the request standing now, under the
    // lock: a finished picture clears the request it served; a picture whose
    // file is asked for again gives its bytes back (the later request takes
    // the file); one whose request was dropped stops where it is; one still
    // under way marks PhotoEnCours while its request stands. True when
    // PhotoOuverte is done with; false while it goes on or the lock could
    // not be had (settled at the next block).
    bool ReglePhoto();
    // The end marker is written: reduce, then settle under the lock (at the
    // next block when the lock cannot be had).
    void TerminePhoto();
    // Drops the request numbered Numero when it still stands.
    void AbandonnePhoto(int32_t Numero);
    // A request made while the camera lock could not be had.
    plat::Mutex VerrouPhotoAttente;
    char CheminPhotoAttente[sizeof CheminPhoto] GUARDED_BY(VerrouPhotoAttente) = {};
    Drapeau PhotoAttente{0}; // set and cleared under VerrouPhotoAttente
    bool modeleLu_ = false;
};
