#pragma once
// What the three point-of-sale feeds (tills, OMC monitoring, Strator) share:
// numbers read from their texts, the side records beside the cameras'
// current minutes, the relay to the viewing stations, and the TCP listener
// with its connection threads.
#include "U_JournalEcoute.h"
#include "platform/Admission.h"
#include "platform/Files.h"
#include "platform/Mutex.h"
#include "platform/Socket.h"
#include "platform/Thread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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
// its last three characters replaced by Extension), in one write on a file
// opened for appending, so records of several connections never mix: with
// Horodate, first "%06d%06d" (milliseconds since the minute opened, then the
// length of Donnees). False when the stream has no minute path or the file
// could not be written.
bool AjouteAnnexe(TH_RecupVideo& Flux, const char* Extension, std::string_view Donnees, bool Horodate);

// Walks the camera streams of the table in order.
void PourChaqueFlux(const std::function<void(int Indice, TH_RecupVideo& Flux)>& Action);

// The distinct addresses of the viewer slots in use of the streams Retenu
// keeps, in table and slot order, at most MaxAdressesRelais.
inline constexpr int MaxAdressesRelais = 20;
std::vector<std::string> AdressesVisualiseurs(const std::function<bool(int Indice, TH_RecupVideo& Flux)>& Retenu);

// The same into Adresses (emptied first), for a caller that keeps it from
// one record to the next.
void AdressesVisualiseurs(const std::function<bool(int Indice, TH_RecupVideo& Flux)>& Retenu,
                          std::vector<std::string>& Adresses);

// One datagram to each address on PortNotification; a failed send does not
// keep the others from theirs. How many left.
int Relaie(plat::UdpSocket& Emetteur, const std::vector<std::string>& Adresses, std::string_view Datagramme);

// What a feed keeps from one record to the next, so that records cost one
// write per stream that shows their register and one batch of datagrams:
// the side files of the streams' current minutes stay open (a stream's file
// is opened again once its minute changes) and the buffers are reused. The
// records of one turn (those that came together) are taken first and go
// out together: one write per stream for all of them, their datagrams in
// one batch, each stream's path and viewers looked up once.
class SortiesPointDeVente {
public:
    explicit SortiesPointDeVente(plat::UdpSocket& Emetteur);
    ~SortiesPointDeVente();
    SortiesPointDeVente(const SortiesPointDeVente&) = delete;
    SortiesPointDeVente& operator=(const SortiesPointDeVente&) = delete;

    // A timed record in the side file of every stream whose CaissesCamera
    // holds the register (a stream shows up to five registers), then Tete +
    // Donnees to the viewers of every stream: tills are heard by every
    // viewing station, whichever camera it watches. How many streams got a
    // record.
    int AnnexesEtRelais(int32_t Numero, const char* Extension, std::string_view Donnees, std::string_view Tete);

    // The same for a turn: Prend() keeps a copy of each record in its
    // order, Envoie() writes and relays every record taken since the last
    // one. How many records went to a stream.
    void Prend(int32_t Numero, std::string_view Donnees);
    int Envoie(const char* Extension, std::string_view Tete);
    // Drops the records taken (a turn that could not go on).
    void Oublie();
    size_t NbPris() const { return pris_.size(); }
    std::string_view Pris(size_t i) const { return std::string_view(donnees_).substr(pris_[i].debut, pris_[i].longueur); }

private:
    struct Annexe {
        std::string chemin;
        plat::AppendFile fichier;
    };
    struct Element {
        int32_t numero;
        size_t debut, longueur;
    };
    // The turn's records the stream shows, each timed now, in one write.
    int Ajoute(int Indice, TH_RecupVideo& Flux, const char* Extension);

    plat::UdpSocket& emetteur_;
    std::unique_ptr<Annexe[]> annexes_; // by place in TableCameras
    std::string donnees_;               // the turn's records, back to back
    std::vector<Element> pris_;
    std::string chemin_, enregistrements_, datagrammes_;
    std::vector<plat::UdpSocket::Bytes> envois_;
    std::vector<std::string> adresses_;
    std::vector<uint32_t> ip_;
};

// The connection threads of one feed, so its listener can wait for them
// when it ends: the process never ends under a thread still reading. Their
// places are shared out by plat::Admission under the feed's Regles.
class SuiviConnexions {
public:
    // A connection begins, when its place is granted (the peer's kind as
    // the feed's records say); false: refused, close it. A peer the feed
    // names may take a stranger's oldest place, which is shut down here.
    bool Entre(plat::TcpConnection& Connexion, const std::string& Adresse, plat::PeerKind Genre,
               const plat::AdmissionRules& Regles);
    // A connection ends (before it is closed).
    void Sort(plat::TcpConnection& Connexion);
    // Who holds the most places.
    plat::Admission::Holder Detenteur();
    // From now on the connections end: those waiting for their peer are
    // shut down, so they end at once however long they wait.
    void Ferme();
    bool Fermee() const { return ferme_.load(std::memory_order_acquire); }
    // Waits up to ms for every connection to end; true when none is left.
    bool AttendFin(int ms);

private:
    plat::Mutex m_;
    std::condition_variable cv_;
    plat::Admission places_ GUARDED_BY(m_);
    // Each connection by its place; one shut down to make room has left
    // places_ already and stays here until its thread ends.
    std::map<plat::Admission::Id, plat::TcpConnection*> actives_ GUARDED_BY(m_);
    std::atomic<bool> ferme_{false};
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

    // Bounds of a feed open to any host (0: none): at most MaxConnexions
    // connections at once and MaxParHote from one address, so that no host
    // can take the process's descriptors and threads. A peer the feed names
    // (PairNomme) escapes the share and takes a stranger's oldest place when
    // all are taken. A stranger over a bound is closed at once, journalled
    // "Connexion refusée" once a minute.
    int MaxConnexions = 0;
    int MaxParHote = 0;
    // TCP keep-alive on the accepted connections (0 seconds: off): the
    // system asks a silent peer whether it is still there, so a peer that
    // lost its power or its link frees its place.
    int KeepAliveInactiviteS = 0;
    int KeepAliveIntervalleS = 10;
    int KeepAliveEssais = 6;

    // Longest wait of a connection for its peer before it looks at the stop.
    static constexpr int TourConnexionMs = 500;
    // The same for a feed whose connections wait for nothing but their
    // peer: the feed's end shuts them down, so this only bounds how late the
    // recorder's stop is seen.
    static constexpr int TourConnexionLongMs = 5000;

protected:
    // Serves one connection on its own thread until the peer closes or the
    // feed stops (Suivi().Fermee() or ArretDemande). A feed that serves its
    // connections itself (its own Execute) has none.
    virtual void Sert(plat::TcpConnection&) {}
    // Whether the records name the peer of that address for this feed.
    virtual bool PairNomme(const std::string&) { return false; }
    SuiviConnexions& Suivi() { return *suivi_; }
    void Execute() override;
    // Waits 100 ms and listens as told above; true once listening, false
    // when the feed is off or stopped.
    bool Ecoute();
    // Ends a wait of the feed's own thread at once (the stop has been
    // asked): for a feed that waits elsewhere than in Accept().
    virtual void Reveille() {}
    // The base destructor cannot wait for work a derived object still does:
    // the derived destructors call this first.
    void Arrete();
    // After an accept that gave nothing: when the process had no
    // descriptor left, journals it (once a minute) and rests, leaving the
    // connection in the system's queue, rather than fail again at once for
    // ever. False when the feed stops meanwhile.
    bool ApresAccepteVain();
    JournalEcoute& Journal() { return journal_; }

private:
    int32_t& port_;
    const bool reessaie_;
    JournalEcoute journal_;
    // Shared with the connection threads, which may outlive a stopped listener's wait.
    std::shared_ptr<SuiviConnexions> suivi_ = std::make_shared<SuiviConnexions>();
};

// The point-of-sale trace of one till or Strator connection, in caisse.log
// of the data folder while LogCaisseActif is on (it writes nothing, and
// builds nothing, while the switch is off). Every line carries the
// connection's trace number, drawn at random from 0 to 49,999 when the
// connection begins, so the lines of one connection can be told apart.
class TraceCaisse {
public:
    TraceCaisse();
    int32_t Numero() const { return numero_; }
    // The bytes of one receive, exactly as they came.
    void Octets(const char* Donnees, size_t N) const;
    // An event of the connection: 39 asterisks, the text, CR LF.
    void Evenement(std::string_view Texte) const;
    // A line of its own, without the asterisks.
    void Ligne(std::string_view Texte) const;
    // What a receive of N bytes did to the cutting of the connection's
    // stream: Avant the bytes held with them, Apres those still held
    // once the whole messages (Tailles, in order) went. "Trame trop
    // courte" while fewer than 20 bytes are held, "Trame Complète : %d
    // octets" for each whole message, "Trame incomplète" when bytes wait for
    // the rest of theirs.
    void Decoupe(size_t Avant, const std::vector<size_t>& Tailles, size_t Apres) const;

private:
    int32_t numero_;
};

// The next turn of a connection: waits up to AttenteMs for the peer's bytes
// and reads at most Place of them into Tampon. >0 bytes, 0 nothing yet (look
// at the stop and wait again), -1 the connection is over (closed, error, no
// room left).
int LitConnexion(plat::TcpConnection& Connexion, char* Tampon, size_t Place,
                 int AttenteMs = EcoutePointDeVente::TourConnexionMs);
// True when the connection must end: the feed closes or the recorder stops.
bool FinConnexion(SuiviConnexions& Suivi);
