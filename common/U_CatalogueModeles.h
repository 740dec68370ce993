#pragma once
// Camera model catalogue: DEVICES/modeles.lst names, line by line, the model
// file that tells how to talk to a camera model (acquisition kinds, request
// paths, PTZ family, buffer size class, protocol quirks).
#include <cstdint>

inline constexpr int TailleTexteModele = 101;  // 100 characters
inline constexpr int TailleTexteSession = 151; // 150 characters
inline constexpr int TailleProfil = 21;        // 20 characters

// What a stream reads from its model, under the names the stream object uses.
struct ModeleCamera {
    int32_t TypeFluxMjpeg = 0;
    int32_t TypeFluxMp4 = 0;
    int32_t TypeFluxH264 = 0;
    int32_t TypeFluxR264 = 0;
    int32_t TypePtz = 0;
    int32_t CanalMp4 = 0;
    int32_t CanalMjpeg = 0;
    int32_t CanalH264 = 0;
    int32_t CanalPtz = 0;
    int32_t LostReinit = 0;
    int32_t HauteurImage = 0;
    int32_t LargeurImage = 0;
    uint8_t PhotoLente = 0;
    int32_t DelaiPhotoLente = 0;
    int32_t EnteteAudio = 0;
    char CgiH264[TailleTexteModele] = {};
    char CheminRtsp[TailleTexteModele] = {};
    char CgiR264[TailleTexteModele] = {};
    char CgiMp4[TailleTexteModele] = {};
    char CgiMp4Stop[TailleTexteModele] = {};
    char CgiReboot[TailleTexteModele] = {};
    char CgiAudio[TailleTexteModele] = {};
    char CmdRtsp[TailleTexteModele] = {};
    char RmdRtsp[TailleTexteModele] = {};
    char CmdTrack[TailleTexteModele] = {};
    char CmdParam[TailleTexteModele] = {};
    char RmdParam[TailleTexteModele] = {};
    char CmdReinit[TailleTexteModele] = {};
    char Pelco13[TailleTexteModele] = {};
    char Pelco14[TailleTexteModele] = {};
    char Pelco15[TailleTexteModele] = {};
    char Pelco16[TailleTexteModele] = {};
    char CgiMjpeg[TailleTexteSession] = {};
    char Session1[TailleTexteSession] = {};
    char Session2[TailleTexteSession] = {};
    char Session3[TailleTexteSession] = {};
    char ProfilLive[TailleProfil] = {};
    char ProfilRecord[TailleProfil] = {};
    uint8_t ForceConnexion = 0;
    uint8_t SansEntete = 0;
    uint8_t AvecEnteteH264 = 0;
    uint8_t CmdNoIdent = 0;
    uint8_t Rtsp2400 = 0;
    uint8_t Rtsp2402 = 0;
    uint8_t TransportRtspUdp = 0;
    uint8_t PostLogin = 0;
    uint8_t LoginRtsp = 0;
    uint8_t PhotoCgi = 0;
    uint8_t H264Mobotix = 0;
    int32_t TailleBufferFlux = 524288;
    int32_t TailleBufferReception = 524288;
    int32_t TailleImageBmp = 1440054;
};

// The stream's own values that fill the placeholders of request texts.
struct ValeursMotsCles {
    int32_t RoleFlux = 1;
    int32_t Codec = 0;
    int32_t ImagesParSeconde = 0;
    int32_t ImagesParSecondeH264 = 0;
    int32_t Canal = 0;
    int32_t IndiceCamera = 0;
    const char* Utilisateur = "";
    const char* MotDePasse = "";
};

// Puts the defaults back (every field 0 or empty, 512 KiB buffers).
void ModeleParDefaut(ModeleCamera& m);

// Reads model number numero of the catalogue in dossierDevices into m.
// 0 when read, -1 when not (m then keeps the defaults set at the start).
int32_t LitModele(const char* dossierDevices, int32_t numero, const ValeursMotsCles& valeurs, ModeleCamera& m);

// Replaces the first "[v]", "[c]", "[p]", "[u]" and "[w]" of the text, in
// that order (mode 1: RTSP, 0: CGI); the result is cut to capacite - 1.
void RemplaceMotsCles(char* texte, int capacite, uint8_t mode, const ValeursMotsCles& valeurs);

// The model file name of line numero of modeles.lst ("" when none), for
// readers that need one key only.
int32_t LitFichierModele(const char* dossierDevices, int32_t numero, char* nomFichier, int capacite);
