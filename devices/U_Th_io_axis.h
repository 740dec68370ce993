#pragma once
// I/O thread of an Axis camera or box: polls its inputs over VAPIX and
// reports each change (mode 0), and sends the pending output orders (both
// modes; mode 1 does nothing else).
#include "U_CommunIO.h"
#include "U_VeilleIO.h"
#include "platform/Files.h"
#include "platform/Socket.h"
#include "platform/Thread.h"

#include <cstdint>
#include <string>

// State of input n in an input.cgi reply: 1 active, 0 inactive, -1 when no
// occurrence of "input<n>=" decides it. The character after each
// occurrence gives the level ('1'/'H' high, '0'/'L' low; anything else
// leaves the previous finding); with NiveauActif non-zero high is active.
int32_t EtatEntreeAxis(const char* Reponse, int32_t n, int32_t NiveauActif);
// "/axis-cgi/io/input.cgi?check=1,2,...,N" (at least input 1).
std::string CheminEntreesAxis(int32_t NbEntrees);

class Th_io_axis : public plat::Thread, public SondeIO {
public:
    Th_io_axis(bool CreeSuspendu, int32_t IdPeripherique_, uint8_t Mode_, int32_t NumeroCamera_, int32_t NiveauActif_,
               int32_t Un_, const char* MotDePasse_, const char* Login_, int32_t Port_, const char* Hote_);
    ~Th_io_axis() override;

    const int32_t IdPeripherique;
    const uint8_t Mode;
    const int32_t NumeroCamera;
    const int32_t NiveauActif;
    const int32_t Un;
    char MotDePasse[21] = {};
    char Login[21] = {};
    const int32_t Port;
    char Hote[21] = {};

    // Waits before the first poll (10 s; tests shorten it).
    int64_t AttenteDemarrage = 10000;

    // Sends at most one pending order: the box order, else the camera's
    // output order and then its floodlight order.
    void TraiteSortiesAxis();
    // An order TraiteSortiesAxis would take is pending (flags read without
    // a lock: a hint for waking the thread).
    bool OrdreEnAttente() const;

    // The poll, driven from the waiting point: each step of a connection,
    // from its opening to its close and the pause before the next one.
    Attente Attend() const override;
    void Agit(int64_t Maintenant, bool Pret) override;

protected:
    void Execute() override;

private:
    void FinConnexion(int64_t Maintenant, bool Reussie);
    // A turn of reading; Attendait: the reply was being waited for.
    void Lit(int64_t Maintenant, bool Attendait);
    // What a turn read (LitReponseIO's answer) handled.
    void Traite(int64_t Maintenant, int Lus);
    // The connection is over: the log is written and the next one is due
    // after PauseMs, and the 100 ms every turn begins with.
    void FinCycle(int64_t Maintenant, int64_t PauseMs);
    // Handles one reply; false when an input was missing (the connection
    // is then closed).
    bool TraiteReponse(int32_t NbEntrees);
    void ChangeEtatDefaut(int32_t Etat);
    // Closes the poll connection after a failure: the trace and the fault
    // follow the rule (none; once no good reading came for more than 10 s;
    // at once). Answers PauseMs, the pause the failure calls for.
    enum class Faute { Aucune, Apres10s, Immediate };
    int64_t Abandonne(const char* Trace, Faute Regle, int64_t PauseMs);
    // The pause between two turns, in one wait: an order signalled meanwhile
    // is sent at once and the pause goes on. True when the thread must end.
    bool Pause(int64_t Ms);
    // A log line is dated when written and kept with the turn's other lines;
    // VideLogAxis appends them to the file in one write, before the thread
    // waits and at the end of each cycle.
    void EcritLogAxis(const char* Texte);
    void VideLogAxis();
    void EnvoieOrdreBoitier(const char* Adresse, int32_t Port, int32_t Numero, int32_t Etat);

    // The log, named once and kept open between lines.
    std::string cheminLog_, temporaireLog_;
    plat::AppendFile log_;
    std::string lignesLog_;
    // What every poll sends and logs, made once: the record and the login
    // do not change while the thread lives.
    std::string requeteEntrees_;
    char demandeLog_[40] = {};

    PlacePeripherique fiche_;     // the device's own record
    PlacePeripherique placeFile_; // the record the queue step indexes
    plat::TcpConnection entrees_;
    enum class Etape { Repos, Connexion, Lecture, Reponse };
    Etape etape_ = Etape::Repos;
    int64_t echeance_ = 0;
    int32_t nbEntrees_ = 0;
    int64_t debutConnexion_ = 0;
    int64_t debutConnexionMs_ = 0, debutReelMs_ = 0;
    // Time a cycle spared by going on at once, added to its pause: the
    // device is asked no more often.
    int64_t report_ = 0;
    bool dejaSaute_ = false;
    // The first read of a connection goes on once the device has closed its
    // side (all its reply is then here) rather than after the whole 100 ms.
    // It is looked for on the next beat, with the other devices' steps (a
    // device near by has closed by then); when nothing has come the socket
    // is watched, and something without the close is looked at again on the
    // beats after (still there, it would end every wait at once).
    enum class Guet { Aucun, Socket, Battement };
    Guet guet_ = Guet::Aucun;
    int64_t regard_ = 0;
    char reponse_[TailleReponseIO + 1] = {};
    int32_t etatEntree_[NbMaxPointsPeripherique + 1] = {};
    uint8_t etatDefaut_ = 0;
    int64_t dernierAvisDefaut_ = 0;
    int64_t derniereLectureValide_ = 0;
};
