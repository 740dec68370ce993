#pragma once
// Client of the shared plate engine: sends the queued requests of every
// plate reader to the one engine, one at a time, and queues its answers.
#include "platform/Socket.h"
#include "platform/Thread.h"

#include <cstdint>

class TH_QOR_CAR : public plat::Thread {
public:
    // Port: the shared engine's port (BasePortPlaques). Adresse: its address (read 50).
    TH_QOR_CAR(bool CreeSuspendu, int32_t Port, const char* Adresse);
    ~TH_QOR_CAR() override;

    const int32_t Port;
    char Adresse[51] = {};
    plat::TcpConnection SocketMoteur;

protected:
    void Execute() override;

private:
    // One connection to the engine, until it fails or the stop.
    void SessionMoteur(bool& connecteAvant);
};

// Restarts the shared engine (every failure of its client does), unless the
// recorder is ending its child programs.
void RelanceMoteurPartage();

// Reads one engine answer (1 to 100 bytes) within AttenteReponseMoteur:
// its length, or -1 on a failure, the time-out, the thread's end or the stop.
int32_t LitReponseMoteur(plat::TcpConnection& socket, const plat::Thread& fil, char (&reponse)[101]);
