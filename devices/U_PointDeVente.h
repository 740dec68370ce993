#pragma once
// What the three point-of-sale feeds (tills, OMC monitoring, Strator) share:
// numbers read from their texts, the side records beside the cameras'
// current minutes, the relay to the viewing stations, and the TCP listener
// with its connection threads.
#include "platform/Socket.h"
#include "platform/Thread.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class TH_RecupVideo;

// Decimal value of the leading digits of a text (after an optional sign when
// Signe); no digit gives 0. Values beyond 32 bits are cut, never undefined.
int32_t LitNombre(std::string_view Texte, bool Signe = false);

// Copies at most Max bytes of Source into Dest (room for Max + 1) and
// terminates it.
void CopieCoupee(char* Dest, std::string_view Source, size_t Max);

// Milliseconds since the stream's current minute file was opened (never below 0).
int32_t MsDepuisDebutMinute(const TH_RecupVideo& Flux);

// Appends to the side file of the stream's current minute (CheminVideo with
// its last three characters replaced by Extension), under VerrouilleAnnexes:
// with Horodate, first "%06d%06d" (milliseconds since the minute opened, then
// the length of Donnees). False when the stream has no minute path, the lock
// or the file could not be had.
bool AjouteAnnexe(TH_RecupVideo& Flux, const char* Extension, std::string_view Donnees, bool Horodate);

// A timed record in the side file of every stream whose CaissesCamera
// holds the register (a stream shows up to five registers). How many
// streams got it.
int AjouteAnnexesCaisse(int32_t Numero, const char* Extension, std::string_view Donnees);

// Walks the camera streams of the table in order.
void PourChaqueFlux(const std::function<void(int Indice, TH_RecupVideo& Flux)>& Action);

// The distinct addresses of the viewer slots in use of the streams Retenu
// keeps, in table and slot order, at most MaxAdressesRelais.
inline constexpr int MaxAdressesRelais = 20;
std::vector<std::string> AdressesVisualiseurs(const std::function<bool(int Indice, TH_RecupVideo& Flux)>& Retenu);

// One datagram to each address on PortNotification; a failed send does not
// keep the others from theirs. How many left.
int Relaie(plat::UdpSocket& Emetteur, const std::vector<std::string>& Adresses, std::string_view Datagramme);
// The same to the viewers of every stream: tills are heard by every viewing
// station, whichever camera it watches.
int RelaieATous(plat::UdpSocket& Emetteur, std::string_view Datagramme);

// The connection threads of one feed, so its listener can wait for them
// when it ends: the process never ends under a thread still reading.
class SuiviConnexions {
public:
    void Entre();
    void Sort();
    // From now on the connections end at their next turn.
    void Ferme();
    bool Fermee() const;
    // Waits up to ms for every connection to end; true when none is left.
    bool AttendFin(int ms);

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    int actives_ = 0;
    bool ferme_ = false;
};

// The listener of one feed: waits 100 ms, listens on its port (0 or less:
// the feed is off) and hands each accepted connection to a thread of its own
// at the lowest priority that frees itself. A port that cannot be had is
// journalled "Erreur Affectation Port TCP" once; Reessaie: tried again every
// 250 ms, else the feed stays off until the next start.
class EcoutePointDeVente : public plat::Thread {
public:
    EcoutePointDeVente(bool CreeSuspendu, int32_t& Port, bool Reessaie);
    // Stops the listener and the connections (at most a few seconds).
    ~EcoutePointDeVente() override;

    // The listening socket; listening once the listener got its port.
    std::unique_ptr<plat::TcpListener> SocketEcoute;

    // Longest wait of a connection for its peer before it looks at the stop.
    static constexpr int TourConnexionMs = 500;

protected:
    // Serves one connection on its own thread until the peer closes or the
    // feed stops (Suivi().Fermee() or ArretDemande).
    virtual void Sert(plat::TcpConnection& Connexion) = 0;
    SuiviConnexions& Suivi() { return *suivi_; }
    void Execute() override;
    // The base destructor cannot wait for work a derived object still does:
    // the derived destructors call this first.
    void Arrete();

private:
    int32_t& port_;
    const bool reessaie_;
    // Shared with the connection threads, which may outlive a stopped listener's wait.
    std::shared_ptr<SuiviConnexions> suivi_ = std::make_shared<SuiviConnexions>();
};

// The next turn of a connection: waits up to TourConnexionMs for the peer's
// bytes and reads at most Place of them into Tampon. >0 bytes, 0 nothing yet
// (look at the stop and wait again), -1 the connection is over (closed,
// error, no room left).
int LitConnexion(plat::TcpConnection& Connexion, char* Tampon, size_t Place);
// True when the connection must end: the feed closes or the recorder stops.
bool FinConnexion(SuiviConnexions& Suivi);
