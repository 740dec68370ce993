#pragma once
// One GET to a camera's HTTP interface for the camera-library stand-ins:
// Basic first when credentials are given, one Digest retry on a new
// connection when the camera challenges. The connection stays open behind
// the answer's head, so a stream's body can be read from it.
#include "U_LecteurHttp.h"
#include "platform/Socket.h"

#include <cstdint>
#include <vector>

namespace codecs {

struct RequeteCamera {
    plat::TcpConnection Connexion;
    LecteurHttp Lecteur{SensHttp::Reponse};
    std::vector<uint8_t> Corps; // body bytes that came with the head

    // The answer's code; -1 no connection, 0 no readable answer (or a text
    // holding a control character). Each wait is bounded by AttenteMs.
    int Get(const char* Adresse, int32_t Port, const char* Utilisateur, const char* MotDePasse, const char* Chemin,
            int AttenteMs = 5000);
    // n more bytes of the answer on the connection: its code once its head
    // is read (the challenge of a 401 in Defi, the body bytes behind the
    // head in Corps), 0 when they cannot be an answer, -2 when more are needed.
    int AjouteReponse(const uint8_t* Octets, size_t n, DefiAuthHttp& Defi);
    // Moves the body events the reader holds into Corps.
    void VideCorps();
    void Ferme();

private:
    int Envoie(const char* Adresse, int32_t Port, const std::string& Requete, int AttenteMs, DefiAuthHttp& Defi);
};

} // namespace codecs
