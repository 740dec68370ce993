#pragma once
// What every I/O device thread does the same way: the stop test, the HTTP
// request text and its bounded exchange, the datagrams to the alarm
// dispatcher, the event queue and input states, the camera triggers, the
// window messages, the journal, and the device's place in the record file.
#include "U_EvenementsIO.h"
#include "U_Fiches.h"
#include "platform/Socket.h"
#include "platform/Thread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TH_RecupVideo;

// Bounds of every exchange with a device.
inline constexpr int DelaiConnexionIO = 5000;
inline constexpr int AttenteReponseIO = 5000;
inline constexpr int TailleReponseIO = 20000;

// The stop test: waits up to ms (an output order or the recorder's stop
// ends the wait sooner), then tells whether the thread must end
// (terminated, or ArretDemande raised).
bool AttendOuArret(plat::Thread& Fil, int64_t Ms);
// The same for a delay that a wake-up must not shorten (the pause after
// start): waits the whole of Ms unless the thread must end.
bool AttendDelaiOuArret(plat::Thread& Fil, int64_t Ms);

// "GET <path, 100 chars> HTTP/1.1\r\nHost: <host, 20 chars>\r\nAuthorization:
// Basic <user:password>\r\n\r\n" with user and password cut to 20
// characters. Empty (nothing may be sent) when the login holds a control
// character: it would split the request and put the secret elsewhere.
std::string RequeteIO(const char* Chemin, const char* Hote, const char* Utilisateur, const char* MotDePasse);
// Text a device sent back, fit for a log: the password and the
// authorization text built from the login, when the device echoes them,
// become "***".
std::string SansSecrets(std::string Texte, const char* Utilisateur, const char* MotDePasse);
// The same without the authorization line.
std::string RequeteIOSansAutorisation(const char* Chemin, const char* Hote);

// Opens a new connection (bounded wait) and writes the request. False when
// the connection or the write failed (the connection is then closed).
bool OuvreEtEcritIO(plat::TcpConnection& Connexion, const char* Adresse, int32_t Port, const std::string& Requete);
// An output order: the request written on a new connection, closed
// DelaiFermetureMs after the write; the reply is never read. False when it
// could not be sent (the order is lost).
bool EnvoieOrdreIO(const char* Adresse, int32_t Port, const std::string& Requete, int DelaiFermetureMs);
// After a request: waits up to AttenteMs (AttenteReponseIO) for data, then reads once
// at most TailleReponseIO bytes into Tampon (at least TailleReponseIO + 1
// bytes) and ends the text after them. >0 bytes read, 0 peer closed, -1
// read error, -2 nothing came in time.
int LitReponseIO(plat::TcpConnection& Connexion, char* Tampon, int AttenteMs = AttenteReponseIO);

// One datagram to the alarm dispatcher (AdresseAlarmes:PortAlarmes, read at
// each send); a failure loses it silently.
void EnvoieAlarmeIO(const std::string& Texte);
// DISPATCH_AL for one point of a device, and DEFAUT_IO_AXIS, broadcast.
void DiffuseDispatchAl(int32_t IdPeripherique, int32_t Point, int32_t Etat);
void DiffuseDefautIO(int32_t Etat);
// Journal record of kind 2 (device), origin 'E'.
void JournalPeripherique(const char* Evenement, const char* Nom, const char* Detail);

// The clip export of an input event on one stream: an extra stream that
// exports its clips asks for one when Entree and Etat are its trigger's.
// Only the input and state count, never the device address (an extra stream
// carries none: its camera's main stream does) nor the hours. Every path of
// an input event (I/O modules, devices, intercoms) asks it here. Etat -1
// matches no trigger state.
void DemandeClipDeclenche(TH_RecupVideo& Flux, int32_t Entree, int32_t Etat);

// The camera triggers of input Entree in state Etat of the device at
// Adresse, on every stream of the camera table (the clip export, the input
// alarm, or both). The clip export looks at the input and state only, not
// at the address.
void DeclencheCameras(int32_t Entree, int32_t Etat, const char* Adresse, bool Export = true, bool Alarme = true);

// A device record and the place of its points in the point lists: the
// inputs of the records before it, and their outputs. Found once when a
// thread starts, so no poll reads the file again under the general lock.
struct PlacePeripherique {
    bool Trouvee = false;
    int32_t PremiereEntree = 0;
    int32_t PremiereSortie = 0;
    std::unique_ptr<FichePeripherique> Fiche = std::make_unique<FichePeripherique>();
    // Index of input n in the input list; -1 for an input outside the
    // record's point table (no byte of EtatsEntrees belongs to it).
    int32_t IndexEntree(int32_t n) const;
};
// The first record of peripheriques_v2.dat that Cherchee accepts.
PlacePeripherique TrouvePeripherique(const std::function<bool(const FichePeripherique&)>& Cherchee);

// Streams of one camera, in table order.
TH_RecupVideo* PremierFluxCamera(int32_t NumeroCamera);
// Offers each stream of the camera, in table order and under that stream's
// camera lock, to Prend; the first that takes an order is answered (nullptr
// when none did). A stream whose lock is not had is passed over this turn.
// When Demande names the stream's order flag, a stream whose flag is down is
// passed over without its lock: a thread that looks at every turn takes no
// lock while nothing is asked.
TH_RecupVideo* PrendOrdreCamera(int32_t NumeroCamera, const std::function<bool(TH_RecupVideo&)>& Prend,
                                std::atomic<uint8_t> TH_RecupVideo::*Demande = nullptr);

// Registers the calling device thread for the order wake-up while it lives.
class InscriptionOrdres {
public:
    explicit InscriptionOrdres(plat::Thread& Fil) : fil_(&Fil) { InscritAttenteOrdres(fil_); }
    ~InscriptionOrdres() { RetireAttenteOrdres(fil_); }
    InscriptionOrdres(const InscriptionOrdres&) = delete;
    InscriptionOrdres& operator=(const InscriptionOrdres&) = delete;

private:
    plat::Thread* fil_;
};

// Waits on a device's socket under the clock in force: the real time to
// wait for up to Ms, and the catching up of the clock after a wait that
// ended empty. A test clock passes the wait in no time, but a reply still
// needs real time to come: two and a half seconds of it at most, which a
// loaded test machine still answers within.
int64_t AttenteReelleIO(int64_t Ms);
void RattrapeHorlogeIO(int64_t Ms);
