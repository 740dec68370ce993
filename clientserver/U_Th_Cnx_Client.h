#pragma once
// Listener of the remote-client server: accepts the viewing stations and
// starts one session thread per station.
#include "U_SessionClient.h"
#include "U_EtatEnregistreur.h"
#include "platform/Socket.h"
#include "platform/Thread.h"

#include <atomic>
#include <cstdint>
#include <memory>

// Set to 1 when a listener ends (under VerrouilleGeneral); the schedule
// timer clears it and makes a new listener.
extern std::atomic<uint8_t> RelanceServeurClients;
// Connections accepted since start (written by the listener only).
extern std::atomic<int32_t> NbConnexionsClients;

// Sessions running at once; the connections beyond are closed unanswered
// (journalled once per address and minute).
inline constexpr int NbMaxSessionsClients = 200;
// A station sends its first request within this time or is closed.
inline constexpr int AttentePremiereRequete = 30000;
// A host outside the trust list (neither this host nor a station of
// securite.ini) that has not sent its first request yet holds at most this
// many connections, all such hosts together at most a quarter of the
// sessions, and each has this long to speak. The connections beyond are
// closed unanswered, as beyond the sessions. A station sends its request
// as soon as it is connected, so this costs a real one nothing, while the
// rest of the sessions stay for the stations of the trust list.
inline constexpr int NbMaxAttentesParAdresse = 4;
inline constexpr int NbMaxAttentesExterieures = NbMaxSessionsClients / 4;
inline constexpr int AttentePremiereRequeteExterieure = 5000;
// Beyond those, a viewing station opening a mosaic over a real network
// connects each camera a little before its request crosses the network.
// Such connections of a host outside the trust list are kept on probation:
// they hold no session place until their request comes, and get only this
// short wait; at most this many per host (a mosaic of 36 cameras with the
// silent ones above), and for all hosts together. A flood's connections on
// probation are closed unanswered as soon as their wait ends, and never
// take a place of the stations of the trust list.
inline constexpr int NbMaxEnSursisParAdresse = 40;
inline constexpr int NbMaxEnSursis = NbMaxSessionsClients / 2;
inline constexpr int AttenteEnSursis = 2000;

class Th_Cnx_Client : public plat::Thread {
public:
    explicit Th_Cnx_Client(bool CreeSuspendu);
    ~Th_Cnx_Client() override;

    // The listening socket; none until the listener opens it.
    std::unique_ptr<plat::TcpListener> SocketEcoute;

protected:
    void Execute() override;

private:
    void Ecoute();
};

// One station's session: the first request, then the mode it opened, until
// the station leaves, the mode ends or the recorder stops. Frees itself.
class TH_Client : public plat::Thread, public SessionClient {
public:
    TH_Client(bool CreeSuspendu, std::unique_ptr<plat::TcpConnection> Socket);
    ~TH_Client() override;

    std::unique_ptr<plat::TcpConnection> SocketClient;
    char AdresseSocketClient[16] = {};
    int64_t DerniereActivite = 0;
    // How long the station has to send its first request (set by the
    // listener before the start).
    int32_t AttenteRequete = AttentePremiereRequete;

    bool Patiente(int64_t Ms) override { return !WaitTerminatedOrStop(ArretDemande, Ms); }

protected:
    void Execute() override;

private:
    void Ferme();
    void Journalise(const char* Titre);
    void Garde();
    void GardeLive();
    void GardeSon();
    void GardeSequence();
    void GardeRequetes();
};

// Sessions now running (a connection on probation holds none yet).
int32_t NbSessionsClients();

// "Tcpip.log" of the program folder; each line carries the connection count.
void EcritLogTcpip(const char* Texte);
// "Client<position>-<slot>.log" of the program folder.
void EcritLogClient(const SessionClient& Session, const char* Texte);
