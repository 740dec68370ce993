/*
 * Sends one alarm mail at a time as a small state machine that the main loop steps through Tour.
 * Prend copies the engine's request under the alarm lock and builds the text, and some alarms then
 * wait for a picture; Lance starts the mailer process, Tour polls it, Termine journals the result
 * and Libere hands the request record back. The free functions build the texts, the JPEG bytes and
 * the arguments, and keep no state. The snapshot thread shares octetsPhoto_ and photoPrete_ with
 * the loop, which joins it before reading the bytes.
 */
#include "U_Mail.h"

#include "common/U_Base64.h"
#include "common/U_DecodageJpeg.h"
#include "common/U_Dossiers.h"
#include "common/U_Fiches.h"
#include "platform/Files.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <chrono>
#include <cstring>
#include <sstream>

namespace {

constexpr int64_t PauseImageMs = 500, PauseApresMs = 1000;

// Cuts by bytes. A shorter text comes back whole, and position 0 is valid even in an empty view,
// so substr cannot throw here.
std::string Coupe(std::string_view t, size_t n) { return std::string(t.substr(0, n)); }

std::string CheminDonneesNomme(const std::string& nom) { return CheminDonnees(nom.c_str()); }

} // namespace

std::string DateMail(const plat::LocalTime& t) {
    return plat::Format("Le %02d/%02d/%04d \xe0 %02dH%02d", t.day, t.month, t.year, t.hour, t.minute);
}

std::string CorpsMailCamera(const EntreeCameraAlarme& c, const std::string& Date) {
    // The first flag that is set wins: a camera both in fault and in motion is reported as in
    // fault. With no flag set the mail carries just the name and the date.
    const char* etat = c.EnDefaut         ? " Caméra en défaut"_cp
                       : c.FinDefaut      ? " Caméra retour à la normale"_cp
                       : c.EtatMouvement  ? " Mouvements détectés"_cp
                       : c.EtatExterne    ? " Alarme tcp caméra"_cp
                       : c.FinExterne     ? " Fin Alarme tcp caméra"_cp
                       : c.EtatObjet      ? " Objet suspect détecté"_cp
                       : c.EtatSens       ? " Sens interdit détecté"_cp
                       : c.EtatInactivite ? " Inactivité détectée"_cp
                                          : "";
    // strnlen keeps the read inside the field when a name fills it without a closing zero.
    return Coupe(std::string_view(c.NomCamera, strnlen(c.NomCamera, sizeof c.NomCamera)), 30) + " : " +
           Coupe(Date, 30) + etat;
}

std::string CorpsMailSysteme(const std::string& Date) { return Coupe(Date, 30) + " : ALARME SYSTEME !!!!"; }

std::string CorpsMailEntree(const std::string& Date, std::string_view Message) {
    return Coupe(Date, 30) + " : " + Coupe(Message, 100);
}

bool AdresseMailSure(std::string_view a) {
    if (a.empty() || a[0] == '-') return false;
    // Read as unsigned, so accented bytes above 127 pass instead of comparing as negative numbers.
    // Angle brackets are refused as well as blanks.
    for (unsigned char c : a)
        if (c <= 32 || c == 127 || c == '<' || c == '>') return false;
    return true;
}

bool ConvertitBmpJpeg(const std::string& Bmp, const std::string& Jpeg) {
    const auto image = plat::ReadWholeFile(Bmp);
    // 54 bytes is the least a BMP holds before its pixels: a 14-byte file header and a 40-byte
    // info header. The 64 MiB ceiling also keeps the sizes below within int32_t.
    if (!image || image->size() < 54 || image->size() > (64u << 20)) return false;
    // The old JPEG goes first, so that a failed conversion cannot leave an earlier alarm's picture
    // under this name.
    plat::DeleteNoFollow(Jpeg);
    std::string sortie(image->size() + 65536, '\0');
    int32_t lg = 0;
    if (EncodeJpegBmp(reinterpret_cast<const uint8_t*>(image->data()), static_cast<int32_t>(image->size()), 75,
                      reinterpret_cast<uint8_t*>(sortie.data()), &lg, static_cast<int32_t>(sortie.size())) != 0 ||
        lg <= 0 || static_cast<size_t>(lg) > sortie.size())
        return false;
    sortie.resize(static_cast<size_t>(lg));
    return plat::ReplaceFileAtomically(Jpeg, sortie);
}

size_t FinImageJpeg(std::string_view o, size_t Debut) {
    auto u = [&](size_t i) { return static_cast<uint8_t>(o[i]); };
    if (Debut + 2 > o.size() || u(Debut) != 0xFF || u(Debut + 1) != 0xD8) return 0;
    size_t i = Debut + 2;
    while (i + 1 < o.size()) {
        if (u(i) != 0xFF) return 0;
        const uint8_t m = u(i + 1);
        if (m == 0xFF) { // fill byte
            // Moves one byte only: the second FF may itself be the start of the real marker.
            ++i;
            continue;
        }
        if (m == 0xD9) return i + 2;
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) { // no length
            i += 2;
            continue;
        }
        if (i + 3 >= o.size()) return 0;
        // The length is big-endian and counts its own two bytes, so less than 2 is malformed. With
        // FF E0 00 10 at offset 2, lg is 16 and the next marker is looked for at 2 + 2 + 16 = 20.
        const size_t lg = static_cast<size_t>(u(i + 2)) << 8 | u(i + 3);
        if (lg < 2) return 0;
        i += 2 + lg;
        if (m != 0xDA) continue;
        // Entropy-coded data: runs to the next marker that is neither a
        // stuffed zero nor a restart.
        while (i + 1 < o.size()) {
            // Leaves i on the FF of the marker, so the outer loop reads it next; a picture with
            // several scans passes here once for each.
            if (u(i) == 0xFF && u(i + 1) != 0x00 && !(u(i + 1) >= 0xD0 && u(i + 1) <= 0xD7)) break;
            ++i;
        }
    }
    // Also the answer for a picture cut short, which lets PhotoCamera try again once more bytes
    // have come.
    return 0;
}

namespace {

void Remplace(std::string& t, std::string_view cle, const std::string& valeur) {
    const size_t p = t.find(cle);
    if (p != std::string::npos) t.replace(p, cle.size(), valeur);
}

std::string LigneDe(const std::string& texte, size_t debut) {
    const size_t fin = texte.find_first_of("\r\n", debut);
    return texte.substr(debut, fin == std::string::npos ? std::string::npos : fin - debut);
}

} // namespace

std::string ChercheUrlMjpeg(const FicheCamera& Camera) {
    const auto liste = plat::ReadWholeFile(std::string(DossierDevices) + "modeles.lst");
    if (!liste || Camera.IndexModele() < 0) return "";
    std::istringstream in(*liste);
    std::string ligne;
    // The model index counts lines from 0, so index 2 reads three lines. Reaching the end of the
    // file while reading counts as failure: a last line without a line break is not accepted.
    for (int32_t n = 0; n <= Camera.IndexModele(); ++n)
        if (!std::getline(in, ligne) || in.eof()) return "";
    const size_t pv = ligne.find(';');
    if (pv == std::string::npos) return "";
    std::string fichier = LigneDe(ligne, pv + 1).substr(0, 80);
    // The name comes with the configuration: it must stay in the folder.
    if (fichier.empty() || fichier.find('/') != std::string::npos || fichier.find('\\') != std::string::npos ||
        fichier == "." || fichier == "..")
        return "";
    const auto definition = plat::ReadWholeFile(std::string(DossierDevices) + fichier);
    if (!definition) return "";
    const std::string cle = "#CGI_MJPEG:";
    for (size_t p = definition->find(cle); p != std::string::npos; p = definition->find(cle, p + 1)) {
        const size_t debut = p + cle.size();
        const size_t fin = definition->find_first_of("\r\n", debut);
        // A key on a last line without a line break is not used either.
        if (fin == std::string::npos) break;
        std::string url = definition->substr(debut, std::min<size_t>(fin - debut, 100));
        Remplace(url, "[v]", "12");
        Remplace(url, "[c]", std::to_string(Camera.Canal()));
        Remplace(url, "[u]", std::string(Camera.Utilisateur()).substr(0, 20));
        Remplace(url, "[w]", std::string(Camera.MotDePasse()).substr(0, 20));
        return url;
    }
    return "";
}

std::string PhotoCamera(const std::string& Hote, int Port, const std::string& Url, const std::string& Utilisateur,
                        const std::string& MotDePasse) {
    constexpr size_t Capacite = 5u << 20, Bloc = 32768;
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Time left before the common deadline, held at 0 so that no negative timeout is passed on.
    auto reste = [&] {
        return static_cast<int>(std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now()).count()));
    };
    plat::TcpConnection c;
    if (!c.Connect(Hote, Port, std::min(2000, reste()))) return "";
    char base64[TailleTamponEncodage];
    // Basic authorisation takes the user and the password joined by a colon, in Base64.
    const std::string pair = Coupe(Utilisateur, 20) + ":" + Coupe(MotDePasse, 20);
    const std::string requete = "GET " + Coupe(Url, 100) + " HTTP/1.1\r\nHost: " + Coupe(Hote, 20) +
                                "\r\nAuthorization: Basic " + Coupe(EncodeTexte(base64, 1, pair.c_str()), 100) +
                                "\r\n\r\n";
    if (!c.WriteAll(requete, 2000)) return "";
    std::string recu;
    std::string tampon(Bloc, '\0');
    while (reste() > 0 && recu.size() < Capacite) {
        // Waits are cut to 200 ms so that the deadline is looked at often, and the size asked for
        // keeps recu within Capacite.
        const int n = c.ReadWithTimeout(tampon.data(), std::min(Bloc, Capacite - recu.size()), std::min(200, reste()));
        if (n == -2) continue; // nothing yet
        if (n <= 0) break;     // closed or failed
        recu.append(tampon.data(), static_cast<size_t>(n));
        // The HTTP headers are not parsed: the search for FF D8 steps over them, and over any part
        // headers of a stream.
        const size_t debut = recu.find("\xFF\xD8");
        if (debut == std::string::npos) continue;
        if (const size_t fin = FinImageJpeg(recu, debut)) return recu.substr(debut, fin - debut);
    }
    return "";
}

std::vector<std::string> ArgumentsMailer(const ReglagesMail& R, const std::string& Adresse, const std::string& Corps,
                                        const std::string& PieceJointe) {
    // Each option is one argument of its own, so blanks or quotes in the subject and body need no
    // quoting.
    std::vector<std::string> a;
    a.push_back("-host:" + Coupe(R.Serveur, 50));
    if (!R.MotDePasse.empty()) {
        a.push_back("-user:" + Coupe(R.Utilisateur, 50));
        // Only the file's name appears on the command line; Lance writes the password into it
        // before the start.
        a.push_back("-passfile:" + R.FichierMotDePasse);
    }
    a.push_back("-from:" + Coupe(R.Expediteur, 50));
    a.push_back("-to:" + Coupe(Adresse, 50));
    a.push_back("-subject:" + Coupe(R.Sujet, 100));
    a.push_back("-body:" + Coupe(Corps, 100));
    if (!PieceJointe.empty()) a.push_back("-a:" + Coupe(PieceJointe, 200));
    return a;
}

ServiceMail::ServiceMail(MoteurAlarmes& Moteur, ReglagesMail Reglages)
    : moteur_(Moteur), reglages_(std::move(Reglages)) {}

ServiceMail::~ServiceMail() {
    // The thread writes into this object, so it must end first; destroying a std::thread that is
    // still joinable would also terminate the program.
    if (photo_.joinable()) photo_.join();
    if (mailer_ && mailer_->Running()) mailer_->Kill(), mailer_->WaitFor(5000);
    if (!reglages_.FichierMotDePasse.empty()) plat::DeleteNoFollow(reglages_.FichierMotDePasse);
}

bool ServiceMail::Tour() {
    const int64_t maintenant = plat::NowMs();
    switch (etat_) {
    case Etat::Libre:
        // A request the lock kept out is taken at the next turn.
        if (!Prend()) return true;
        break;
    case Etat::AttenteImage:
        if (maintenant < echeance_) return true;
        if (plat::FileExists(bmp_)) {
            // The BMP is preferred to a JPEG already there. When it cannot be converted, the mail
            // leaves without a picture rather than not at all.
            if (ConvertitBmpJpeg(bmp_, jpeg_)) pieceJointe_ = jpeg_;
        } else if (plat::FileExists(jpeg_)) {
            pieceJointe_ = jpeg_;
        }
        Lance();
        break;
    case Etat::AttentePhoto:
        // The thread sets photoPrete_ last, so once it reads true the bytes are complete and the
        // join hardly waits.
        if (!photoPrete_) return true;
        photo_.join();
        if (!octetsPhoto_.empty() && plat::ReplaceFileAtomically(jpeg_, octetsPhoto_)) pieceJointe_ = jpeg_;
        octetsPhoto_.clear();
        Lance();
        break;
    case Etat::Envoi:
        // mailer_ is set whenever this state is seen: a start that failed has already gone on to
        // Pause through Termine.
        if (mailer_->Running()) return true;
        Termine(mailer_->ExitCode());
        break;
    case Etat::Pause:
        // When the lock cannot be had, Libere changes nothing and the next turn tries again.
        if (maintenant >= echeance_) Libere();
        break;
    }
    return Occupe();
}

bool ServiceMail::Prend() {
    if (moteur_.VerrouilleAlarmes() != 0) return false;
    DemandeMailAlarme& d = moteur_.DemandeMail;
    const bool pris = d.MailDemande != 0;
    DemandeMailAlarme copie{};
    // The copy and the change from MailDemande to MailEnCours share one lock, so the engine sees
    // the record busy without a gap. The slow work on files then runs on the copy, outside the
    // lock.
    if (pris) {
        copie = d;
        d.MailDemande = 0;
        d.MailEnCours = 1;
    }
    moteur_.DeverrouilleAlarmes();
    if (!pris) return true;
    adresse_.assign(copie.Destinataire, strnlen(copie.Destinataire, sizeof copie.Destinataire));
    pieceJointe_.clear();
    const std::string date = DateMail(plat::GetClock().Now());
    const size_t nbCameras = moteur_.TableCamerasAlarmes.size();
    etat_ = Etat::Envoi;
    // Tested first because the daily mail carries its own text together with RefAlarme -1, which
    // would otherwise read as a system alarm. From 0 the reference counts cameras, then queued
    // input alarms: with 4 cameras, 5 is the second input alarm.
    if (copie.Corps[0]) {
        corps_ = copie.Corps;
    } else if (copie.RefAlarme < 0) {
        corps_ = CorpsMailSysteme(date);
    } else if (static_cast<size_t>(copie.RefAlarme) < nbCameras) {
        const EntreeCameraAlarme& c = moteur_.TableCamerasAlarmes[static_cast<size_t>(copie.RefAlarme)];
        corps_ = CorpsMailCamera(c, date);
        if (c.EtatMouvement) {
            // The recorder's picture of the alarm may still be on its way.
            const std::string nom = NomFichierSur(Coupe(c.NomCamera, 30));
            bmp_ = CheminDonneesNomme("__" + nom + ".bmp");
            jpeg_ = CheminDonneesNomme("__" + nom + ".jpg");
            etat_ = Etat::AttenteImage;
            echeance_ = plat::NowMs() + PauseImageMs;
            return true;
        }
    } else {
        const size_t i = static_cast<size_t>(copie.RefAlarme) - nbCameras;
        const auto& f = moteur_.FileAlarmesEntrees;
        // The index is checked because the queue may have shrunk since the request; the message is
        // then empty.
        corps_ = CorpsMailEntree(date, i < f.size() ? std::string_view(f[i].MessageEntree) : std::string_view());
        // The snapshot of the alarm's camera, fetched beside the loop.
        const std::string nom(copie.CameraPhoto, strnlen(copie.CameraPhoto, sizeof copie.CameraPhoto));
        FicheCamera camera;
        bool trouvee = false;
        if (!nom.empty()) {
            LecteurFiches l(CheminDonnees(FicheCamera::NomFichier), FicheCamera::Taille);
            while (!trouvee && l.Suivante(camera.octets)) trouvee = camera.NomCamera() == nom;
        }
        const std::string url = trouvee ? ChercheUrlMjpeg(camera) : "";
        if (!url.empty()) {
            jpeg_ = CheminDonneesNomme("mail_" + NomFichierSur(Coupe(nom, 20)) + ".jpg");
            etat_ = Etat::AttentePhoto;
            photoPrete_ = false;
            // The strings are captured as copies, since camera and url end with this call while
            // the thread runs on. Assigning to photo_ needs it not joinable, which the join in
            // AttentePhoto ensures.
            photo_ = std::thread([this, hote = std::string(camera.NomHote()), port = camera.PortHttp(), url,
                                  u = std::string(camera.Utilisateur()), w = std::string(camera.MotDePasse())] {
                octetsPhoto_ = PhotoCamera(hote, port, url, u, w);
                photoPrete_ = true;
            });
            return true;
        }
    }
    Lance();
    return true;
}

void ServiceMail::Lance() {
    etat_ = Etat::Envoi;
    // Both addresses are checked before the password is written. The negative codes given to
    // Termine tell failures before the run from the mailer's own exit codes in the journal.
    if (!AdresseMailSure(adresse_) || !AdresseMailSure(reglages_.Expediteur)) {
        Termine(-2);
        return;
    }
    if (!reglages_.MotDePasse.empty() &&
        !plat::ReplaceFileAtomically(reglages_.FichierMotDePasse, reglages_.MotDePasse, 0600)) {
        Termine(-3);
        return;
    }
    mailer_ = plat::Process::Start(reglages_.Programme, ArgumentsMailer(reglages_, adresse_, corps_, pieceJointe_));
    if (!mailer_) Termine(-1);
}

void ServiceMail::Termine(int Code) {
    mailer_.reset();
    // The address is outside input: no control byte reaches the journal.
    for (char& c : adresse_)
        if (static_cast<unsigned char>(c) < 32) c = ' ';
    // Each way out of Lance and Envoi passes here, so the password file goes after failures too.
    if (!reglages_.FichierMotDePasse.empty()) plat::DeleteNoFollow(reglages_.FichierMotDePasse);
    if (Code == 0)
        JournalAlarmes(plat::Format("%.50s : Mail envoyé"_cp, adresse_.c_str()).c_str());
    else
        JournalAlarmes(plat::Format("%.50s : Erreur (%d)", adresse_.c_str(), Code).c_str());
    etat_ = Etat::Pause;
    echeance_ = plat::NowMs() + PauseApresMs;
}

void ServiceMail::Libere() {
    // The state and MailEnCours change together or not at all; freeing only one would leave the
    // service and the engine at odds.
    if (moteur_.VerrouilleAlarmes() != 0) return;
    etat_ = Etat::Libre;
    moteur_.DemandeMail.MailEnCours = 0;
    moteur_.DeverrouilleAlarmes();
}
