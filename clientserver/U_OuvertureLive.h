#pragma once
// Opening of a live session: which camera stream serves the request, the
// per-user rule, the stream's exclusive use and the viewer slot. The session
// then holds its slot until it ends.
#include "U_SessionClient.h"

#include <cstdint>
#include <vector>

// The request families that name their camera without a sign-in.
enum class FamilleLive : uint8_t {
    Web,  // "XNC_WEB_16;", "XNC_WEB_4;", "XNC_WEB;": decoded pictures
    Ync,  // "YNC;"
    Xnc,  // "XNC;", "ZNC;"
    Qn7,  // "QN7;": the n-th main or extra H.264 stream
    Son,  // "SON;": the camera's sound
};

// What the choice reads of a stream.
struct FormeFlux {
    const char* NomCamera = "";
    int32_t NumeroCamera = 0;
    int32_t RoleFlux = 1; // 1 main, 2 viewing stream, 3 extra H.264 stream
    int32_t Codec = 0;    // 1: JPEG
    bool AvecFluxVisu = false;
    bool AvecFluxH264 = false;
};

// The 1-based position of the stream that serves the request among the
// streams in table order, 0 when none does. Camera: the name, or for "QN7;"
// the number in its decimal text.
int32_t ChoisitFlux(FamilleLive Famille, const std::vector<FormeFlux>& Flux, const char* Camera);

// The short family and "SON;" (Famille and the keyword found). Result 1:
// the session goes on in its mode; 0: refused.
uint8_t OuvreLiveCourt(SessionClient& Session, FamilleLive Famille, const char* Cle, int32_t Echelle,
                       const char* Requete, const char* Adresse);
// "GetStream.cgi?": the first stream, no rule.
uint8_t OuvreGetStream(SessionClient& Session, const char* Adresse);
// "OCXLIVE_WEB;" (Decode) and "OCXLIVE;".
uint8_t OuvreOcxLive(SessionClient& Session, bool Decode, const char* Requete, const char* Adresse);
// "OCXTEST;": answered "ACCEPTE" or the refusal text (silent on a failed sign-in).
uint8_t OuvreOcxTest(SessionClient& Session, ConnexionClient& Connexion, const char* Requete, const char* Adresse);
