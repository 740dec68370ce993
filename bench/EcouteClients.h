#pragma once
// The client listener of the benchmarks on a free port of 127.0.0.1, which
// it writes to PortClients; the thread frees itself when the recorder stops.
#include "U_EtatEnregistreur.h"
#include "U_Th_Cnx_Client.h"
#include "platform/Socket.h"

inline void LanceEcouteClients() {
    plat::TcpListener essai;
    essai.Listen(0, "127.0.0.1");
    PortClients = essai.LocalPort();
    essai.Close();
    auto* ecoute = new Th_Cnx_Client(true);
    ecoute->SetFreeOnTerminate(true);
    ecoute->Start();
}
