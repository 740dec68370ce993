#include "U_Th_Cnx_Client.h"

#include "U_EtatEnregistreur.h"
#include "U_Verrous.h"
#include "platform/Clock.h"

std::atomic<uint8_t> RelanceServeurClients{0};

Th_Cnx_Client::Th_Cnx_Client(bool CreeSuspendu)
    : plat::Thread(CreeSuspendu), SocketEnvoi(std::make_unique<plat::UdpSocket>()) {}

Th_Cnx_Client::~Th_Cnx_Client() {
    Terminate();
    WaitFor(5000);
    SocketEcoute.reset();
    SocketEnvoi.reset();
    // A listener that ends asks for its successor.
    PriseVerrou verrou(VerrouilleGeneral, DeverrouilleGeneral);
    if (verrou.Tenu()) RelanceServeurClients = 1;
}

void Th_Cnx_Client::Execute() {
    // The stations' sessions come with the remote-client server; until then
    // the listener only waits for its stop.
    AttendFinOuArret(*this);
}
