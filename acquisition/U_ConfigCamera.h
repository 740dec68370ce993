#pragma once
// The working record handed to a camera stream's constructor: one camera
// record's settings, shaped for one stream role.
#include <cstdint>

// Codec of a stream (ConfigCamera::Codec and the stream's Codec).
enum CodecFlux : int32_t {
    CodecMpeg4 = 0,
    CodecJpeg = 1,
    CodecH264 = 2,
};

// Role of a stream of a camera record (RoleFlux).
enum RoleFluxCamera : int32_t {
    RolePrincipal = 1, // the recorded stream
    RoleVisu = 2,      // the viewing stream
    RoleH264Extra = 3, // the extra H.264 stream (its own RTSP path and parameters)
};

// Camera kinds of the model file, by codec (TypeFluxMp4, TypeFluxMjpeg,
// TypeFluxH264): the numbers the model catalogue gives each keyword.
enum TypeFluxMp4Camera : int32_t {
    Mp4Rtsp = 1,
    Mp4Planet = 2,
    Mp4Ttlink = 3,
    Mp4Brickcom = 4,
    Mp4Digitus = 5,
    Mp4Vivotek = 6,
    Mp4Eneo = 7,
    Mp4EneoV2 = 8,
    Mp4Thermovision = 9,
    Mp4Ivs = 10,
    Mp4Ng = 11,
    Mp4Cgi = 12,
    Mp4CgiRtp = 13,
    Mp4Samsung = 14,
    Mp4Direct = 15,
};

enum TypeFluxMjpegCamera : int32_t {
    MjpegCgi = 1,
    MjpegCgiSanyo = 2,
    MjpegDirect = 3,
    MjpegPlanet = 4,
    MjpegBrickcom = 5,
    MjpegVivotek = 6,
    MjpegIvs = 7,
    MjpegNg = 8,
    MjpegQihan = 9,
    MjpegDahua = 10,
    MjpegEneoV2 = 11,
    MjpegSamsung = 12,
    MjpegQor = 13,
    MjpegBinaire = 14,
    MjpegSession = 15,
    MjpegRtspGenerique = 16,
};

enum TypeFluxH264Camera : int32_t {
    H264Rtsp = 1,
    H264Brickcom = 2,
    H264Dynlan = 3,
    H264Axis = 4,
    H264Ng = 5,
    H264Dahua = 6,
    H264Qihan = 7,
    H264Cgi = 8,
};

struct ConfigCamera {
    char NomCamera[31];
    int32_t IndiceCamera;
    uint8_t PtzActif;
    uint8_t OptionAcquisitionJpeg;
    int32_t IndexModele;
    int32_t Codec;
    int32_t Canal;
    char NomHote[41];
    char Utilisateur[21];
    char MotDePasse[21];
    uint8_t EnregPlanifie;
    char DossierCamera[201];
    uint8_t CopieSecours;
    char DossierSecours[201];
    char DossierPhotos[201];
    char DossierVideos[201];
    uint8_t MouvementActif;
    uint8_t PlaquesActif;
    uint8_t AnalyseSimplifiee;
    int32_t ReglageSensibiliteMouvement;
    int32_t ParametreMouvement;
    uint8_t ObjetsActif;
    int32_t ReglageSensibiliteObjets;
    uint8_t ComptageActif;
    int32_t ReglageSensibiliteComptage;
    int32_t TaillePersonne;
    uint8_t OptionSensInterdit;
    uint8_t ComptageSensUnique;
    uint8_t PorteActive[4];
    int32_t TypePorte[4];
    int32_t PointsPorte[4][3][2];
    uint8_t AutoZoom;
    int32_t NiveauZoomMax;
    int32_t DelaiRetourZoom;
    int32_t JoursConservation;
    int32_t DelaiConfirmationObjet;
    int32_t DelaiOubliObjet;
    int32_t MinutesPostAlarme;
    char IpDeclencheur[21];
    uint8_t EntreeDeclencheur;
    uint8_t EtatDeclencheur;
    int32_t PortHttp;
    int32_t PortRtsp;
    int32_t PortRtp;
    int32_t UneImageSurN;
    uint8_t RotationJpeg;
    int32_t NbPointsMasque[4];
    int32_t PointsMasque[4][20][2];
    uint8_t ExclusionMasque;
    uint8_t PolygoneActif[4];
    uint8_t MasquesActifs;
    uint8_t SonCamera;
    uint8_t SonLocal;
    int32_t NbCaissesCamera;
    int32_t CaissesCamera[5];
    int32_t NumeroCamera;
    uint8_t ExportAuto;
    int32_t MinutesAvantExport;
    int32_t PeriodeExport;
    uint8_t ExportMp4;
    uint8_t OptionExport;
    uint8_t RenommerExport;
    char DossierExport[51];
    uint8_t AvecFluxH264;
    uint8_t EnregistreFluxH264;
    uint8_t AvecFluxVisu;
    int32_t RoleFlux;
    int32_t ImagesParSeconde;
    int32_t FrequenceMouvement;
    int32_t NbAccesCamera;
    char AccesCamera[5][21];
    int32_t CaisseOmc;
    uint8_t AlarmeCamera;
    int32_t GainSon;
    uint8_t ZoomNumerique;
    int32_t FormatSon;
    int32_t ImagesParSecondeH264;
    uint8_t RebootSurDefaut;
    uint8_t PtzSecondaire;
    char AdressePtzSecondaire[41];
    char UserPtzSecondaire[21];
    char MdpPtzSecondaire[21];
    int32_t PortPtzSecondaire;
};
