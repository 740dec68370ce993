#pragma once
// The HTTP side of the settings page: a listener on 127.0.0.1 only (no other
// host can reach it; from another machine the page is opened through an SSH
// tunnel), one short thread per connection and one request per connection.
//
// Every request is bounded (U_RequeteHv.h) and must name this server as its
// Host, so a page of another site that a browser of this machine shows
// cannot reach it under a name of its own; commands also need the page's
// own header, which another site's script cannot send without a preflight
// that is never granted. While a settings password is stored, the state
// beyond the alarm, the settings, the panel and the picture go only to a
// browser that sent the password: the server compares it (in constant
// time) and answers with a random session cookie. Neither the password nor
// a request is ever logged.
//
// Any local program can reach the port, so the password cannot be tried at
// the machine's pace: after a few failures of one browser (known by the
// cookie the page hands it), or of all of them together, each further try
// waits its turn, longer after each failure. A browser whose name once came
// with the right password passes the turns of all browsers and of new ones,
// slowed by its own failures only: local programs guessing without pause
// never keep the owner out of a browser that opened the page before (the
// name is the server's random one, so a guesser cannot take it). A browser
// with no failures of its own waits at most one step of the turns of all,
// and such new browsers take their turns among themselves, so a program
// that names itself anew at each try gains nothing; while such programs go
// on, a new browser, or one without a cookie, may be refused. The failures
// are counted in the log once a minute, also when the tries have stopped.
// A connection holds its place only while its request comes whole within a
// few seconds, and a connection beyond the bound waits for a place rather
// than being refused, so a few silent sockets never shut the page.
//
// The window's state lives on the window's thread: the server hands each
// question to it and waits, bounded, for the answer.
#include "U_RequeteHv.h"
#include "platform/Mutex.h"
#include "platform/Socket.h"
#include "platform/Thread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// What the page asks of the window. Every call runs on the window's thread.
class FenetrePageHv {
public:
    virtual ~FenetrePageHv() = default;
    // The state the page polls, a JSON object; with reglages, what only an
    // unlocked page may see.
    virtual std::string EtatPage(bool reglages) = 0;
    // The settings values, a JSON object, for an unlocked page.
    virtual std::string ValeursPage() = 0;
    // A command of an unlocked page (a control changed or pressed): the
    // JSON answer, "" when the command is not understood.
    virtual std::string CommandePage(const ChampsHv& champs) = 0;
};

// The newest picture of the instance for the page, encoded as JPEG when a
// page asks for it.
class VitrineHv {
public:
    // From the window's thread at each picture (an ImageBmp file image).
    // The copy is made only while a page has asked for pictures lately.
    void Depose(const std::vector<uint8_t>& bmp, int32_t largeur, int32_t hauteur);
    // Waits up to ms for a picture newer than apres (until arret is set);
    // its JPEG and its number. False when none came.
    bool Attend(uint64_t apres, int ms, const std::atomic<bool>& arret, std::string& jpeg, uint64_t& numero);
    // Ends the waits under way once their arret is set.
    void Reveille();

private:
    plat::Mutex m_;
    std::condition_variable_any cv_;
    std::shared_ptr<const std::vector<uint8_t>> bmp_ GUARDED_BY(m_);
    uint64_t numero_ GUARDED_BY(m_) = 0;
    std::shared_ptr<const std::string> jpeg_ GUARDED_BY(m_);
    uint64_t numeroJpeg_ GUARDED_BY(m_) = 0;
    int64_t derniereDemande_ GUARDED_BY(m_) = -1;
};

class ServeurPageHv {
public:
    struct Reglages {
        int Port = 0; // 0: any free port (tests)
        // The settings password (code page 1252); "" leaves the settings open.
        std::string MotDePasse;
        int AttenteRequeteMs = 3000; // a request must be whole by then
        int AttenteFenetreMs = 5000; // the window must answer by then
        int AttenteImageMs = 1000;   // a picture request waits this long for a new one
        int MaxConnexions = 16;
        // Password tries: free while a browser has fewer failures than
        // EssaisLibres (all browsers together: EssaisLibresTous); then each
        // try waits DelaiEssaiMs after the one before, doubled at each
        // failure up to DelaiEssaiMaxMs. A try that would wait longer than
        // AttenteEssaiMaxMs is refused at once (429). Failures are forgotten
        // OubliEchecsMs after the last one. The try of a browser that
        // unlocked the page before waits for its own turn only; that of a
        // browser with no failures of its own waits for the turn of all
        // browsers at most DelaiEssaiMaxMs, and among such browsers the same
        // rule holds.
        int EssaisLibres = 5;
        int EssaisLibresTous = 20;
        int DelaiEssaiMs = 250;
        int DelaiEssaiMaxMs = 4000;
        int AttenteEssaiMaxMs = 8000;
        int64_t OubliEchecsMs = 60000;
        // The failures go to Journal once per PeriodeJournalMs, as a count,
        // also when no try comes after them. Journal tells whether it wrote
        // the line.
        int64_t PeriodeJournalMs = 60000;
        std::function<bool(const std::string&)> Journal;
    };
    // poste runs a task on the window's thread (its loop's Post).
    ServeurPageHv(FenetrePageHv& fenetre, VitrineHv& vitrine, std::function<void(std::function<void()>)> poste,
                  const Reglages& reglages);
    // Stops listening and ends the connections, bounded.
    ~ServeurPageHv();
    ServeurPageHv(const ServeurPageHv&) = delete;
    ServeurPageHv& operator=(const ServeurPageHv&) = delete;

    // Listens on 127.0.0.1. False with the reason when the port cannot be had.
    bool Demarre(std::string& erreur);
    int Port() const { return port_; }

    // The whole answer to one request read whole (status line, headers, body).
    std::string Repond(const RequeteHv& requete);
    // The answer to a request refused while reading (400, 408, 411, 413, 431, 503).
    static std::string Refus(int code);

private:
    class Ecoute;
    class Connexion;
    class Releve;
    bool HoteValide(const std::string& hote) const;
    bool Autorise(const RequeteHv& r);
    std::string NouveauJeton();
    std::string ReponseMotDePasse(const RequeteHv& r, const std::string& mdp);
    // The connections' places: waits for a free one (false once stopping);
    // a connection gives its place back as it ends.
    bool AttendPlace();
    void LiberePlace();
    // Runs travail on the window's thread; false when it did not answer in time.
    bool SurFenetre(const std::function<std::string()>& travail, std::string& resultat);
    void Accepte(std::unique_ptr<plat::TcpConnection> c);
    void Ramasse(bool tout);
    // The failures not yet logged, when the period since the last line is
    // over (or at once when tout); 0 when none is due.
    int EchecsAJournaliser(bool tout) REQUIRES(mEssais_);
    void JournaliseEchecs(int compte) const;

    // The waits for the window's answers: each answer, and the stop, wake them.
    struct AttentesFenetre {
        std::mutex m;
        std::condition_variable cv;
        bool arret = false;
    };

    FenetrePageHv& fenetre_;
    VitrineHv& vitrine_;
    std::function<void(std::function<void()>)> poste_;
    const Reglages reglages_;
    const std::shared_ptr<AttentesFenetre> attentes_;
    int port_ = 0;
    std::string nomCookie_;
    std::atomic<bool> arret_{false};
    std::unique_ptr<plat::TcpListener> ecoute_;
    std::unique_ptr<Ecoute> filEcoute_;
    std::unique_ptr<Releve> filReleve_;

    plat::Mutex mJetons_;
    std::vector<std::string> jetons_ GUARDED_BY(mJetons_);

    plat::Mutex mConnexions_;
    std::vector<std::unique_ptr<Connexion>> connexions_ GUARDED_BY(mConnexions_);

    plat::Mutex mPlaces_;
    std::condition_variable cvPlaces_;
    int actives_ GUARDED_BY(mPlaces_) = 0; // connections not yet ended

    // Password failures of one browser, or of all.
    struct Echecs {
        int Nombre = 0;
        int64_t Dernier = 0;  // time of the last try counted
        int64_t PasAvant = 0; // the next try waits until then
    };
    plat::Mutex mEssais_;
    std::vector<std::pair<std::string, Echecs>> echecsNavigateurs_ GUARDED_BY(mEssais_);
    Echecs echecsTous_ GUARDED_BY(mEssais_);
    // The tries of browsers that had no failures of their own.
    Echecs echecsNouveaux_ GUARDED_BY(mEssais_);
    // The names of the browsers that unlocked the page, oldest first: their
    // tries skip the turns of all browsers and of new ones.
    std::vector<std::string> navigateursOuverts_ GUARDED_BY(mEssais_);
    int echecsNonJournalises_ GUARDED_BY(mEssais_) = 0;
    int64_t dernierJournal_ GUARDED_BY(mEssais_) = -1;
    // Wakes the log's thread when failures wait for their line, and at the stop.
    std::condition_variable cvEssais_;
};
