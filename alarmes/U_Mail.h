#pragma once
// Alarm mails: their texts, the picture attached, and the runs of the
// mailer program (CMail, beside the dispatcher), started with one argument
// per option and watched from the main loop, so that calls, voice and
// datagrams go on while a mail leaves.
#include "U_Dossiers.h"
#include "U_MoteurAlarmes.h"
#include "platform/Clock.h"
#include "platform/Process.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// "Le dd/mm/yyyy à hhHnn" (Latin-1).
std::string DateMail(const plat::LocalTime& t);
// "<camera> : <date>" and the text of the camera's first state set.
std::string CorpsMailCamera(const EntreeCameraAlarme& Camera, const std::string& Date);
std::string CorpsMailSysteme(const std::string& Date);
std::string CorpsMailEntree(const std::string& Date, std::string_view Message);

// An address the mailer may take: not empty, not an option ("-…"), no
// control character, no blank.
bool AdresseMailSure(std::string_view Adresse);

// The recorder's alarm picture (a BMP) as a JPEG file; false on any error.
bool ConvertitBmpJpeg(const std::string& Bmp, const std::string& Jpeg);
// The end of the JPEG picture that starts at Debut (FF D8), found by walking
// its segments, so that the end of an embedded thumbnail is not taken for
// it: the offset just past its FF D9, or 0 when the bytes hold no whole picture.
size_t FinImageJpeg(std::string_view Octets, size_t Debut);

// The picture URL of a camera's model ("#CGI_MJPEG:" of its definition
// file in the devices folder, the model found by its line in modeles.lst),
// its placeholders filled: [v] 12, [c] the channel, [u] the user, [w] the
// password. "" when there is none.
std::string ChercheUrlMjpeg(const FicheCamera& Camera);
// One picture of a camera: an HTTP GET with Basic authorisation, at most
// 5 s; the bytes of the first whole JPEG received, or "".
std::string PhotoCamera(const std::string& Hote, int Port, const std::string& Url, const std::string& Utilisateur,
                        const std::string& MotDePasse);

struct ReglagesMail {
    std::string Programme; // the mailer
    std::string Serveur, Utilisateur, MotDePasse, Expediteur, Sujet;
    std::string FichierMotDePasse; // written 0600 for the run, removed after
};
// The mailer's arguments: server, user and password file (only with a
// password), sender, recipient, subject and body each cut to 100, attachment.
std::vector<std::string> ArgumentsMailer(const ReglagesMail& R, const std::string& Adresse, const std::string& Corps,
                                        const std::string& PieceJointe);

// The mail side of the main loop: takes the engine's DemandeMail, prepares
// the text and the picture, runs the mailer and journals the outcome. The
// hand-off stays busy until the run and one second after it are over.
class ServiceMail {
public:
    ServiceMail(MoteurAlarmes& Moteur, ReglagesMail Reglages);
    ~ServiceMail();
    // One step; called by a timer of the loop. False when nothing is under
    // way and no request was left waiting (the timer may stop).
    bool Tour();
    bool Occupe() const { return etat_ != Etat::Libre; }

private:
    enum class Etat { Libre, AttenteImage, AttentePhoto, Envoi, Pause };
    bool Prend();
    void Lance();
    void Termine(int Code);
    void Libere();

    MoteurAlarmes& moteur_;
    ReglagesMail reglages_;
    Etat etat_ = Etat::Libre;
    int64_t echeance_ = 0;
    std::string adresse_, corps_, bmp_, jpeg_, pieceJointe_;
    std::unique_ptr<plat::Process> mailer_;
    // The input mail's snapshot, fetched beside the loop.
    std::thread photo_;
    std::atomic<bool> photoPrete_{false};
    std::string octetsPhoto_;
};
