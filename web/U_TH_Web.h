#pragma once
// HTML server of the web access on PortWeb: one listener and one short
// thread per connection, each connection one request: the pages of the web
// folder (templates expanded), its pictures and recordings with byte
// ranges, and live snapshots into the folder. Basic sign-in against the
// users file.
#include "U_PageWeb.h"
#include "U_RequeteWeb.h"
#include "platform/Files.h"
#include "platform/Socket.h"
#include "platform/Thread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class TH_Web : public plat::Thread {
public:
    explicit TH_Web(bool CreeSuspendu);
    // Stops listening and waits, bounded, for the connections to end.
    ~TH_Web() override;

    // The listening socket; none until the server opens it.
    std::unique_ptr<plat::TcpListener> SocketEcoute;

    static std::atomic<int32_t> NbConnexions;
    static constexpr int32_t MaxConnexions = 200;

protected:
    void Execute() override;
};

class TH_WebCnx : public plat::Thread {
public:
    explicit TH_WebCnx(std::unique_ptr<plat::TcpConnection> Socket);
    ~TH_WebCnx() override;
    void Arrete();

    // Reads the one request and answers it; the thread's whole work, public
    // so a test can run it on its own thread.
    void Traite();

    RequeteWebLue Requete;
    std::string AdresseWeb;
    // The file asked for, relative to the web folder.
    std::string CheminWeb;
    std::string TypeContenu;
    // No users file and free access: every right.
    bool TousUtilisateursWeb = false;
    // The signed-in user (empty without one).
    std::string UtilisateurWeb;

protected:
    void Execute() override;

private:
    bool VerifieUtilisateurWeb();
    // The clock commands and the "?" parameter of the request: state every
    // browser shares, so only a signed-in browser changes it.
    void AppliqueOrdresPages();
    void RepondRequeteWeb();
    // Sends CheminWeb of the web folder; throws when it cannot be loaded.
    void EnvoieFichierWeb(bool Entete, bool TexteP);
    // Captures the next live picture of the camera the path names into
    // that file of the web folder; false when the request ends without a reply.
    bool Instantane();
    // The snapshot of the recorder the template's markers need.
    EtatPageWeb EtatPage(std::string_view Modele);
    bool Envoie(std::string_view Donnees);
    // Avant, then Longueur bytes of the file from Debut, in blocks.
    bool EnvoieBlocs(plat::InputFile& Fichier, int64_t Debut, int64_t Longueur, std::string Avant);

    std::unique_ptr<plat::TcpConnection> socket_;
};

// Process-wide state of the pages.
HorlogeLecture HorlogePages();
void FixeHorlogePages(const HorlogeLecture& Horloge);
std::string ParametrePages();
// The ETag counter of the range replies (8,888 at start).
extern std::atomic<uint32_t> CompteurETag;

// One entry of web.log in the data folder (one writer at a time).
void EcritLogWeb(const std::string& Texte);

// What the pages show of the recorder's core (point names and states, the
// site table, the address start-up found), filled by the core at start.
extern void (*RemplitEtatCoeurWeb)(EtatPageWeb& Etat);

// Waits while the streaming server converts a recording into the web
// folder, at most 10 s.
void AttendConversionWeb(plat::Thread& Fil);

// The reply header of the range the request asks of a file of Taille
// bytes: 206 with "Content-Range: bytes a-b/Taille" (an end past the file,
// or none, is its last byte; "-n" is its last n bytes, the whole file when
// n is larger), or 416 with "Content-Range: bytes */Taille" when the range
// starts at or past the end of the file or asks for no byte (Longueur 0).
// Debut and Longueur: the bytes to send after it. A two-byte range "a-b"
// steps the ETag counter first.
std::string EnteteRangeWeb(const RequeteWebLue& Requete, int64_t Taille, int64_t& Debut, int64_t& Longueur);
