#pragma once
// Voice alarm calls: one SIP call at a time to the SIP peer of the
// settings, the alarm's voice messages played over RTP and the called
// person's keys (INFO "Signal=" or tones heard in the audio) to hear the
// messages and acknowledge the alarm, optionally with a code.
//
// VoieSip holds the call's state, shared by three threads under the
// engine's lock VerrouilleAlarmes: the main thread (SIP and RTP receivers,
// key handler), the call thread TH_VoieSIP (the call script, one Tour at a
// time) and TH_20ms (one RTP packet every 20 ms). Nothing is sent and no
// file is read while the lock is held: a turn collects its messages and
// journal lines, then sends and writes them after the release.
#include "U_MoteurAlarmes.h"
#include "U_Rtp.h"
#include "U_Sip.h"
#include "platform/Thread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Phase {
enum : int {
    Attente = 0,
    Invitation = 2,
    Message1 = 3,
    Message2 = 4,
    DemandeCode = 5,
    SaisieCode = 6,
    CodeIncorrect = 7,
    Acquittee = 8,
    TropDEssais = 9,
    FinAcquittee = 10,
    FinNonAcquittee = 11
};
}

class VoieSip {
public:
    // Id: our address (AdresseAlarmes) and ports. Reads the call settings
    // of the engine's transmission record.
    VoieSip(MoteurAlarmes& Moteur, IdentiteSip Id);

    // One datagram to address:port from our SIP socket.
    std::function<void(const std::string& Adresse, int Port, const std::string& Texte)> EnvoieSip;
    // Wake the call thread (something for it to do) and the RTP sender (a
    // call starts).
    std::function<void()> ReveilAppel, ReveilRtp;
    // The SIP port of the peer.
    int PortPair = PortSipDefaut;

    // ---- Main thread ----
    void RecoitSip(std::string_view Octets, const std::string& Adresse, int Port);
    void RecoitRtp(std::string_view Octets, const std::string& Adresse);
    void Touche(char Touche);

    // ---- Call thread: one turn; the longest wait in ms before the next
    // (-1: until woken) ----
    int64_t Tour();

    // ---- RTP sender: the next packet, when a call runs, audio waits and
    // the peer's media address is known ----
    struct Paquet {
        uint8_t Octets[TaillePaquetRtp];
        std::string Adresse;
        int Port = 0;
    };
    // False when no call runs. Paquet.Port stays 0 when nothing is to be sent.
    bool PrendPaquet(Paquet& P);

    // ---- Read by tests ----
    int PhaseAppel();
    int EtatDialogue();
    size_t OctetsEnAttente();

private:
    enum class Etape { Repos, Sonnerie, Conversation };
    struct Sortie {
        std::string Adresse;
        int Port;
        std::string Texte;
    };
    struct Lot {
        std::vector<Sortie> Messages;
        std::vector<std::string> Journal;
    };

    // Under the lock.
    void Demarre(Lot& L, int64_t Maintenant) REQUIRES(moteur_.VerrouAlarmes);
    void Sonne(Lot& L, int64_t Maintenant) REQUIRES(moteur_.VerrouAlarmes);
    void Converse(Lot& L, int64_t Maintenant) REQUIRES(moteur_.VerrouAlarmes);
    void FinDeMessage(int PhaseJouee, int64_t Maintenant) REQUIRES(moteur_.VerrouAlarmes);
    void DebutMessages(int64_t Maintenant) REQUIRES(moteur_.VerrouAlarmes);
    void CodeIncorrect(Lot& L) REQUIRES(moteur_.VerrouAlarmes);
    void Termine(Lot& L) REQUIRES(moteur_.VerrouAlarmes);
    void VersServeur(Lot& L, std::string Texte) REQUIRES(moteur_.VerrouAlarmes);
    bool MessageExiste(const std::string& Nom) const REQUIRES(moteur_.VerrouAlarmes);
    std::string MessageDeLaPhase(int Phase) const REQUIRES(moteur_.VerrouAlarmes);
    std::string ChiffresMasques() const REQUIRES(moteur_.VerrouAlarmes);
    // Outside the lock.
    void Livre(Lot& L);
    void Lecture(int64_t Maintenant);

    MoteurAlarmes& moteur_;
    IdentiteSip id_;
    GenerateurIdentifiants idAppels_, idTags_, idTagsRegister_;

    // The call settings, copied at start.
    char toucheLecture_ = 0;
    std::string invitation_, saisieCode_, codeIncorrect_, acquittement_, finAppel_, code_;
    int32_t nbRepetitions_ = 0, nbEssaisCode_ = 0;
    bool acquitParCode_ = false;

    // ---- Shared, under the lock ----
    Etape etape_ GUARDED_BY(moteur_.VerrouAlarmes) = Etape::Repos;
    int etatDialogue_ GUARDED_BY(moteur_.VerrouAlarmes) = 0;
    DialogueSip dialogue_ GUARDED_BY(moteur_.VerrouAlarmes);
    DialogueSip finiEnSonnerie_ GUARDED_BY(moteur_.VerrouAlarmes); // the last call ended while ringing, whose final answer may come again
    std::string toDialogue_ GUARDED_BY(moteur_.VerrouAlarmes);     // the To line of the answer, with the peer's tag
    std::string callIdDialogue_ GUARDED_BY(moteur_.VerrouAlarmes); // the Call-ID line of the 200 that answered
    bool repondu_ GUARDED_BY(moteur_.VerrouAlarmes) = false;
    bool byeRecu_ GUARDED_BY(moteur_.VerrouAlarmes) = false;
    bool echec4xx_ GUARDED_BY(moteur_.VerrouAlarmes) = false;
    bool refus503_ GUARDED_BY(moteur_.VerrouAlarmes) = false;
    std::vector<Sortie> reponses_ GUARDED_BY(moteur_.VerrouAlarmes); // answers the receiver leaves for the call thread to send
    LignesSip register_ GUARDED_BY(moteur_.VerrouAlarmes);
    std::string adresseMedia_ GUARDED_BY(moteur_.VerrouAlarmes);
    int portMedia_ GUARDED_BY(moteur_.VerrouAlarmes) = 0;
    // The call: its messages and alarm name, phase, keys and counters.
    std::string message1_ GUARDED_BY(moteur_.VerrouAlarmes);
    std::string message2_ GUARDED_BY(moteur_.VerrouAlarmes);
    std::string nomAlarme_ GUARDED_BY(moteur_.VerrouAlarmes);
    int phase_ GUARDED_BY(moteur_.VerrouAlarmes) = Phase::Attente;
    int64_t heureTouche_ GUARDED_BY(moteur_.VerrouAlarmes) = 0;
    int64_t t0_ GUARDED_BY(moteur_.VerrouAlarmes) = 0;
    std::string chiffres_ GUARDED_BY(moteur_.VerrouAlarmes);
    char derniereTouche_ GUARDED_BY(moteur_.VerrouAlarmes) = 0;
    int64_t heureDerniereTouche_ GUARDED_BY(moteur_.VerrouAlarmes) = -1000000;
    int nbLectures_ GUARDED_BY(moteur_.VerrouAlarmes) = 0;
    int nbEssais_ GUARDED_BY(moteur_.VerrouAlarmes) = 0;
    bool finScript_ GUARDED_BY(moteur_.VerrouAlarmes) = false;
    bool acquitte_ GUARDED_BY(moteur_.VerrouAlarmes) = false;
    bool existe1_ GUARDED_BY(moteur_.VerrouAlarmes) = false;
    bool existe2_ GUARDED_BY(moteur_.VerrouAlarmes) = false; // the alarm's two messages have files
    int64_t delaiSonnerie_ GUARDED_BY(moteur_.VerrouAlarmes) = 0;
    bool nouvelleFenetre_ GUARDED_BY(moteur_.VerrouAlarmes) = false; // the received audio of the last call is dropped
    std::string tampon_ GUARDED_BY(moteur_.VerrouAlarmes); // mu-law audio waiting for TH_20ms
    bool nouvelAppelRtp_ GUARDED_BY(moteur_.VerrouAlarmes) = false;
    // RTP counters (TH_20ms's).
    uint16_t sequence_ = 0;
    uint32_t horodatage_ = 0, source_ = 0;
    // Received audio (main thread's).
    FenetreReception fenetre_;

    // ---- The playback reader (call thread's) ----
    int phaseLue_ = -1;
    bool ouvert_ = false;
    std::string fichier_;
    size_t position_ = 0;
};

// The call thread: a turn whenever woken, at the latest when the turn asks.
class TH_VoieSIP : public plat::Thread {
public:
    explicit TH_VoieSIP(VoieSip& Voie) : plat::Thread(true), voie_(Voie) {}
    ~TH_VoieSIP() override;

protected:
    void Execute() override;

private:
    VoieSip& voie_;
};

// The RTP sender: one packet every 20 ms while a call runs, paced by
// sleeping to a deadline on the monotonic clock; asleep between calls.
class TH_20ms : public plat::Thread {
public:
    explicit TH_20ms(VoieSip& Voie) : plat::Thread(true), voie_(Voie) {}
    ~TH_20ms() override;

protected:
    void Execute() override;

private:
    VoieSip& voie_;
};
