#pragma once
// How each camera kind talks RTSP: one row per kind, holding the texts of
// the requests it sends, and the small builder that fills a text with the
// stream's values. A new kind is a new row of the table in U_TableRtsp.cpp.
//
// A text is the request byte for byte, with {name} placeholders:
//   {ip}            camera address, cut to 20 characters
//   {port}          RTSP port
//   {cseq}          sequence number of the request
//   {canal_tour}    channel of the turn (the stream's codec channel)
//   {canal}         camera channel of the record
//   {session}       "Session: ..." line of the SETUP answer, up to 200 characters
//   {chemin} {param} {piste}  the model's RTSP path, parameters and track
//                   (the extra H.264 stream's own path and parameters)
//   {ports_client}  "n-m", the UDP port pair offered to the camera
//   {reinit}        the model's HTTP re-initialisation path
//   {methode}       the method of a session keep-alive (GET_PARAMETER or OPTIONS)
//   {transport_modele}  UDP with the offered ports when the model asks for it, else TCP
//   {url} {url_setup} {url_play} {transport}  the row's own pieces below
// and authentication, each a whole header line with its CRLF, or nothing:
//   {basic}             Basic with user and password
//   {digest}            the answer to the camera's Digest challenge
//   {auth}              Digest once the camera asked for it in this turn, else Basic
//   {auth_defi_recu}    Digest when the camera gave realm and nonce, else Basic
//   {basic_sans_login}  Basic, nothing when the model logs in by other means
//   {auth_sans_login}   {auth}, nothing when the model logs in by other means
#include "U_ClientRtsp.h"

#include <cstddef>
#include <cstdint>
#include <span>

// Which type of the stream names a row's kind.
enum class FamilleType : uint8_t {
    H264,  // TypeFluxH264, on the H.264 path
    Mp4,   // TypeFluxMp4, on the MPEG-4/MJPEG path (motion JPEG streams too)
    Mjpeg, // TypeFluxMjpeg, motion JPEG streams only, before the Mp4 rows
};

// The codec a row serves: several kinds have other paths for motion JPEG.
enum class VarianteCodec : uint8_t {
    Toutes,
    Mjpeg,
    AutreQueMjpeg, // MPEG-4, and H.264 streams that take the MPEG-4/MJPEG path
};

// Type of the row that serves every type of its family no other row names.
inline constexpr int32_t TypeAutre = -1;

struct LigneCamera {
    const char* Nom = "";
    FamilleType Famille{};
    int32_t Type = TypeAutre;
    VarianteCodec Variante{};

    // The dialogue opens with OPTIONS. On the MPEG-4/MJPEG path such a kind
    // opens it whatever the codec, the model's H.264 kind first.
    bool OptionsDAbord = false;
    // The first request restarts the sequence at this number and forgets the
    // previous session (0: the running sequence and session go on), and
    // leaves the dialogue at this step.
    int32_t CSeqDepart = 0;
    int32_t EtapeDepart = 0;

    // Pieces the texts share.
    const char* Url = nullptr;
    const char* UrlSetup = nullptr;
    const char* UrlPlay = nullptr;
    const char* Transport = nullptr;

    // Texts by request; nullptr: the kind never sends it.
    const char* Premiere = nullptr;
    const char* ApresOptions = nullptr; // DESCRIBE after OPTIONS (or after a first refused DESCRIBE)
    const char* DescribeDefi = nullptr; // DESCRIBE answering an "Unauthorized"
    const char* Setup = nullptr;
    const char* Play = nullptr;
    const char* Entretien = nullptr; // keep-alive
    const char* Fin = nullptr;       // TEARDOWN when the recorder stops
    const char* ReinitHttp = nullptr;
    // Keep-alive of a session whose server announced a timeout, on the URL
    // PLAY used and with its authorization: sent by the kinds whose model
    // names no keep-alive of its own.
    const char* EntretienSession = nullptr;

    // PLAY echoes the session id without its parameters (and keeps it so).
    bool PlayCoupeSession = false;
    // SETUP restarts the keep-alive clock of the turn.
    bool SetupArmeEntretien = false;
};

// What selects a stream's rows.
struct GenreFlux {
    bool CheminH264; // TH_RecupVideo::CheminCodec2()
    int32_t Codec;
    int32_t TypeMp4, TypeMjpeg, TypeH264;
};

// The values a text is filled with.
struct ValeursRequete {
    const char* Adresse = "";
    int32_t Port = 0;
    int32_t CSeq = 0;
    int32_t CanalTour = 0;
    int32_t Canal = 0;
    int32_t PortClient = 0; // first of the offered UDP pair
    const char* Session = "";
    const char* Chemin = "";
    const char* Param = "";
    const char* Piste = "";
    const char* Reinit = "";
    const char* Methode = "GET_PARAMETER";
    const char* Basic = "";  // Base64 of "user:password"
    const char* Digest = ""; // the whole Digest header line, without CRLF
    bool DigestDemande = false;
    bool DefiRecu = false;
    bool Login = false;
    bool TransportUdp = false;
};

std::span<const LigneCamera> TableRtsp();

// The row that talks a stream's dialogue (SETUP, PLAY): on the H.264 path
// by the H.264 type; otherwise a motion JPEG stream's own row when there is
// one, else the row of the MPEG-4 type for the stream's codec.
const LigneCamera& LigneDuFlux(const GenreFlux& Genre);
// The row that opens the dialogue (first request, DESCRIBE after OPTIONS).
const LigneCamera& LigneOuverture(const GenreFlux& Genre);
// The row that builds a request. Requests that only one kind sends (the
// configurable variant's challenge, keep-alive, re-initialisation and end,
// the Samsung keep-alive) come from that kind's row: the dialogue asks for
// them by name.
const LigneCamera& LigneDeRequete(RequeteRtsp Sorte, const GenreFlux& Genre);
// The row's text for a request; nullptr when the kind never sends it.
const char* TexteDeLigne(const LigneCamera& Ligne, RequeteRtsp Sorte);

// Fills Texte (one of the row's texts) into Sortie, cut to its size.
void FormateRequete(const LigneCamera& Ligne, const char* Texte, const ValeursRequete& Valeurs, char* Sortie,
                    size_t Taille);
