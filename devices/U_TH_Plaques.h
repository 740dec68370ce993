#pragma once
// Client of one plate reader's engine: hands the reader's pictures to the
// plate engine and brings its answers back.
#include "platform/Socket.h"
#include "platform/Thread.h"

#include <atomic>
#include <cstdint>

class TH_Plaques : public plat::Thread {
public:
    // Port: the engine's port (BasePortPlaques + reader index), also the
    // number of the thread's log. Adresse: the engine's address (read 50).
    TH_Plaques(bool CreeSuspendu, int32_t Port, const char* Adresse);
    ~TH_Plaques() override;

    const int32_t Port;
    char Adresse[51] = {};
    plat::TcpConnection SocketMoteur;

    // Hand-over with the reader, under VerrouilleGeneral.
    uint8_t RequeteEnAttente = 0;
    uint8_t LecteurOccupe = 0;
    char CheminImagePlaque[101] = {};
    int32_t CameraRequete = 0;
    char ReponsePlaque[101] = {};
    uint8_t ReponsePrete = 0;
    int32_t CameraReponse = 0;
    uint8_t MoteurEnEchec = 0;
    int64_t EchecDepuis = 0;

protected:
    void Execute() override;

private:
    void Log(const char* texte) const;
};
