/*
 * Serves the recorder's pages, films and snapshots over HTTP. A listener thread accepts browsers
 * and gives each one it keeps a thread of its own, which reads one request, answers it and closes.
 * Traite parses and logs the request; RepondRequeteWeb then checks the sign-in, applies the clock
 * orders and hands over to Instantane or EnvoieFichierWeb, where HTML files are expanded as
 * templates and other files go out in blocks. The clock and the page parameter are shared by all
 * browsers under verrouPages. Live connections stand in a registry, which the listener's
 * destructor stops and waits for.
 */
#include "U_TH_Web.h"

#include "U_Confiance.h"
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_Fiches.h"
#include "U_IdentificationWeb.h"
#include "U_JetonsPage.h"
#include "U_Journal.h"
#include "U_JournalEcoute.h"
#include "U_Logs.h"
#include "U_Plannings.h"
#include "U_ProtocoleFlux.h"
#include "U_RegistreConnexions.h"
#include "U_SpectateursFlux.h"
#include "U_TH_RecupVideo.h"
#include "U_TH_WebMjpeg.h"
#include "U_TexteCaisse.h"
#include "U_Utilisateurs.h"
#include "U_Verrous.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>

// Raised in the connection's constructor and lowered in its destructor; the listener compares it
// with MaxConnexions before it makes another.
std::atomic<int32_t> TH_Web::NbConnexions{0};
// Shared by the partial replies of all connections: EnteteRangeWeb raises it for a two-byte range,
// and later replies repeat the value until the next one.
std::atomic<uint32_t> CompteurETag{8888};
void (*RemplitEtatCoeurWeb)(EtatPageWeb& Etat) = nullptr;

namespace {

constexpr const char* LigneServeur = "Server: vuestoreQN7\r\n";
constexpr int32_t AttenteRequete = 10000;
constexpr int32_t AttenteEnvoi = 30000;
// A page sign-in (and the tokens of its pages) lives this long after the
// last page the user was given.
constexpr int64_t DureeSessionPage = 1800;
constexpr int64_t AttenteImageMs = 10000;
constexpr size_t TailleTamponInstantane = 3145728;

RegistreConnexions<TH_WebCnx> connexions;

// Guards horloge and parametre, which outlive a request and are seen by all browsers. std::mutex
// is not recursive: HorlogePages and the other accessors must not be called with it held.
std::mutex verrouPages;
HorlogeLecture horloge;
std::string parametre = "1";

std::mutex verrouLog;

std::atomic<int32_t> DernierCompteurInstantane{0};

std::string Majuscules(std::string t) {
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return t;
}

// Turns a 1-based position into the table entry. Null for a position out of range, such as the -1
// of PositionCameraWeb, and for an empty slot, so callers test the result.
TH_RecupVideo* Flux(int32_t Position) {
    if (Position < 1 || Position > NbCameras || Position > NbMaxFlux) return nullptr;
    return TableCameras[Position - 1];
}

bool SansFichierUtilisateurs() { return plat::FileSize(CheminDonnees(FicheUtilisateur::NomFichier)) <= 0; }

// The stream of a camera for the pages: not its H.264 stream, its viewing
// stream when it has one (that one wins), else its main stream.
int32_t PositionFluxCamera(int32_t NumeroCamera) {
    int32_t position = -1;
    const int32_t n = std::min<int32_t>(NbCameras, NbMaxFlux);
    for (int32_t i = 0; i < n; ++i) {
        const TH_RecupVideo* f = TableCameras[i];
        if (!f || f->NumeroCamera != NumeroCamera || f->RoleFlux == 3) continue;
        // When a viewing stream is announced, just that one will do, and its absence leaves -1.
        // Otherwise the loop runs on, and the last stream that fits is the answer.
        if (f->AvecFluxVisu && f->RoleFlux != 2) continue;
        position = i + 1;
        if (f->RoleFlux == 2) break;
    }
    return position;
}

// Scans the file from its start. On false, Fiche holds the last record read, not the user's; an
// empty name matches no record.
bool TrouveFicheUtilisateur(const std::string& Nom, FicheUtilisateur& Fiche) {
    LecteurFiches lecteur(CheminDonnees(FicheUtilisateur::NomFichier), FicheUtilisateur::Taille);
    while (lecteur.Suivante(Fiche.octets))
        if (!Nom.empty() && Fiche.NomUtilisateur() == Nom) return true;
    return false;
}

// The n-th camera for a page: without a users file the n-th stream; else
// the n-th of the user's cameras, or once the filter is lifted the n-th
// record of the cameras file; the user's viewing right and schedule apply
// either way. A 1-based stream position, -1 when none.
int32_t PositionCameraWeb(int32_t n, bool Tous, bool SansFichier, const std::string& Utilisateur) {
    if (n < 1 || n > NbCameras) return -1;
    if (SansFichier) return n;
    FicheUtilisateur u;
    if (!TrouveFicheUtilisateur(Utilisateur, u) || !HoraireAutorise(u)) return -1;
    if (!plat::FileExists(CheminDonnees(FicheCamera::NomFichier))) return -1;
    int32_t compte = 0;
    for (const FicheCamera& c : LitFiches<FicheCamera>()) {
        const bool visible = DroitWeb(u, c.NumeroCamera(), GenreDroitWeb::Visu);
        // Filtered numbering has no gaps, lifted numbering counts hidden cameras too. With active
        // cameras A, B (hidden) and C, n = 2 gives C when filtered and -1 when Tous is set, where
        // C is number 3.
        if (!Tous && (!c.CameraActive() || !visible)) continue;
        if (++compte < n) continue;
        return visible ? PositionFluxCamera(c.NumeroCamera()) : -1;
    }
    return -1;
}

// The day of a camera's recording folder: its minutes and its pictures.
void LitJournee(CameraPageWeb& Camera, const std::string& Jour) {
    for (int32_t h = 0; h < 24; ++h) {
        const std::string hh = plat::Format("%02d", h);
        const std::string dossier = Camera.Dossier + "/" + Jour + "/" + hh;
        const std::string prefixe = Jour + "-" + hh + "-";
        // In name order, as the folders of the system the pages come from
        // list them: the gallery's pictures go by minute.
        std::vector<std::string> noms = plat::FolderEntries(dossier);
        std::sort(noms.begin(), noms.end());
        for (const std::string& nom : noms) {
            if (nom.size() > 4 && Majuscules(nom.substr(nom.size() - 4)) == ".JPG") Camera.Images.push_back({h, nom});
            // The prefix takes 14 characters, the minute 2 and the extension 4.
            // "05-03-2024-14-30.mvt" marks minute 14 x 60 + 30 = 870; the limit of 59 keeps the
            // index at 1439 or less.
            if (nom.size() != 20 || nom.compare(0, prefixe.size(), prefixe) != 0) continue;
            if (!std::isdigit(static_cast<unsigned char>(nom[14])) || !std::isdigit(static_cast<unsigned char>(nom[15])))
                continue;
            const int32_t m = (nom[14] - '0') * 10 + (nom[15] - '0');
            if (m > 59) continue;
            uint8_t& etat = Camera.Minutes[static_cast<size_t>(h * 60 + m)];
            // Motion wins over a plain recording in either order of the files: .264 fills an empty
            // minute, .mvt overwrites.
            if (nom.compare(16, 4, ".mvt") == 0) etat = MinuteMouvement;
            else if (nom.compare(16, 4, ".264") == 0 && etat == MinuteVide) etat = MinuteEnregistree;
        }
    }
}

// The ticket of the camera's till: the last till record linked to it.
void LitTicket(TicketPageWeb& Ticket, int32_t NumeroCamera) {
    for (const FicheCaisse& c : LitFiches<FicheCaisse>()) {
        const int32_t n = std::clamp<int32_t>(c.NbCamerasCaisse(), 0, 10);
        for (int32_t i = 0; i < n; ++i) {
            if (c.CamerasCaisse(i) != NumeroCamera) continue;
            Ticket.NomCaisse = std::string(c.NomCaisse().substr(0, 30));
            Ticket.Numero = c.NumeroCaisse();
            Ticket.Type = c.TypeCaisse();
            // Leaves the camera loop alone; the scan of tills goes on, so a later till linked to
            // this camera replaces the earlier one.
            break;
        }
    }
    FicheTexteCaisse* slot = SlotCaisse(Ticket.Numero);
    if (!slot) return;
    PriseVerrou annexes(VerrouilleAnnexes, DeverrouilleAnnexes);
    // The slot's texts are copied while the lock is held. Without the lock none is read, and
    // Numero becomes -1 while the till's name and type stay filled.
    if (!annexes.Tenu()) {
        Ticket.Numero = -1;
        return;
    }
    Ticket.Titre = slot->TitreTicket;
    Ticket.Utilisateur = slot->UtilisateurTicket;
    Ticket.Libelle = slot->LibelleTicket;
    Ticket.Lignes = slot->LignesTicket;
    Ticket.TitreOmc = slot->TitreTicketOmc;
    Ticket.LignesOmc = slot->LignesTicketOmc;
    Ticket.PiedOmc = slot->PiedTicketOmc;
}

void ChargeCamera(CameraPageWeb& Camera, int32_t Position, const std::string& Date) {
    const TH_RecupVideo* f = Flux(Position);
    if (!f) return;
    Camera.Trouvee = true;
    Camera.Dossier = f->DossierCamera;
    std::string jour = Date;
    // Folder names use dashes: "05/03/2024" becomes "05-03-2024". The date can come from a request
    // through ModifieHorloge, which checks no range, so DateExterieureSure must accept it before
    // it becomes part of a path.
    if (jour.size() == 10) {
        jour[2] = jour[5] = '-';
        if (DateExterieureSure(Date)) LitJournee(Camera, jour);
    }
    LitTicket(Camera.Ticket, f->NumeroCamera);
}

} // namespace

HorlogeLecture HorlogePages() {
    std::lock_guard<std::mutex> g(verrouPages);
    return horloge;
}

void FixeHorlogePages(const HorlogeLecture& Horloge) {
    std::lock_guard<std::mutex> g(verrouPages);
    horloge = Horloge;
}

std::string ParametrePages() {
    std::lock_guard<std::mutex> g(verrouPages);
    return parametre;
}

void EcritLogWeb(const std::string& Texte) {
    char date[20];
    FormateHorodatage(date, plat::GetClock().Now());
    const std::string chemin = CheminDonnees("web.log");
    const std::string temporaire = CheminDonnees("web.tmp");
    std::lock_guard<std::mutex> g(verrouLog);
    AjouteLogTournant(chemin.c_str(), temporaire.c_str(), std::string("\r\n") + date + " " + Texte + "\r\n");
}

// Gives up after 10 seconds or as soon as a stop is asked, without saying which; the caller then
// looks for the film itself. The monotonic clock keeps a change of the system time from stretching
// the wait.
void AttendConversionWeb(plat::Thread& Fil) {
    const int64_t debut = plat::GetClock().MonotonicMs();
    while (ConversionWebEnCours && plat::GetClock().MonotonicMs() - debut < 10000)
        if (Fil.WaitTerminatedOrStop(ArretDemande, 100)) return;
}

// For a file of 1000 bytes, "0-99" gives Debut 0 and Longueur 100, "900-" gives 900 and 100, and
// "-200" gives 800 and 200. "990-2000" is cut to the last byte, 999: Longueur 10.
std::string EnteteRangeWeb(const RequeteWebLue& Requete, int64_t Taille, int64_t& Debut, int64_t& Longueur) {
    int64_t a = Requete.DebutPlage, b = Taille - 1;
    if (Requete.Plage == GenrePlage::Bornee) b = Requete.FinPlage;
    if (Requete.Plage == GenrePlage::Suffixe) {
        // "-0" asks for no byte: a start past the end refuses it below.
        a = Requete.SuffixePlage > 0 ? std::max<int64_t>(0, Taille - Requete.SuffixePlage) : Taille;
    }
    Debut = a;
    Longueur = 0;
    // HorsLimites needs its own test: DebutPlage was left at 0 when its digits did not fit.
    // Longueur 0 makes EnvoieBlocs send this header alone.
    if (a >= Taille || Requete.Plage == GenrePlage::HorsLimites)
        return plat::Format("HTTP/1.1 416 Range Not Satisfiable\r\n%sContent-Range: bytes */%lld\r\n"
                            "Content-Length: 0\r\n\r\n",
                            LigneServeur, static_cast<long long>(Taille));
    // Tested before b is cut to the file's end, on the range as asked: "0-1" raises the counter,
    // "0-" does not.
    if (Requete.Plage == GenrePlage::Bornee && b == a + 1) ++CompteurETag;
    b = std::min(b, Taille - 1);
    Longueur = b - a + 1;
    const uint32_t etag = CompteurETag;
    return plat::Format("HTTP/1.1 206 Partial Content\r\n%sContent-Type: video/mp4\r\nContent-Length: %lld\r\n"
                        "Connection: keep-alive\r\nETag: \"%u-%u\"\r\nAccept-Ranges: bytes\r\n"
                        "Content-Range: bytes %lld-%lld/%lld\r\n\r\n",
                        LigneServeur, static_cast<long long>(Longueur), etag, etag, static_cast<long long>(a),
                        static_cast<long long>(b), static_cast<long long>(Taille));
}

// ---------------------------------------------------------------------------
// Listener

TH_Web::TH_Web(bool CreeSuspendu) : plat::Thread(CreeSuspendu) {}

// The order matters. Stop ends a pending Accept, and the listener thread must be gone before
// ArreteTout walks the registry, or a connection could still be added behind it. The socket is
// freed last because Execute uses it until its loop ends.
TH_Web::~TH_Web() {
    Terminate();
    if (SocketEcoute) SocketEcoute->Stop();
    WaitFor(5000);
    connexions.ArreteTout(std::chrono::seconds(5));
    SocketEcoute.reset();
}

void TH_Web::Execute() {
    if (WaitTerminatedOrStop(ArretDemande, 100)) return;
    const int32_t port = PortWeb;
    if (port <= 0) return;
    auto ecoute = std::make_unique<plat::TcpListener>();
    if (!ecoute->Listen(port, "", 10)) {
        char detail[30];
        plat::FormatInto(detail, "Port %d", port);
        EcritHistorique("Erreur Affectation Port TCP", 'E', "", 0, "", detail);
        return;
    }
    SocketEcoute = std::move(ecoute);
    JournalEcoute journal(port);
    while (!Terminated() && !ArretDemande) {
        // The bound only lets the stop through; Terminate() wakes it at once.
        auto c = SocketEcoute->Accept(1000);
        if (!c) {
            // No descriptor left: the browser waits in the queue meanwhile.
            if (journal.SansDescripteur(SocketEcoute->LastAcceptError()))
                WaitTerminatedOrStop(ArretDemande, JournalEcoute::PauseSansDescripteurMs);
            continue;
        }
        journal.Accepte();
        if (NbConnexions >= MaxConnexions) continue; // closed as it goes
        // The connection is made suspended and frees itself when it ends, so cnx must not be
        // touched after Start.
        auto* cnx = new TH_WebCnx(std::move(c));
        cnx->SetFreeOnTerminate(true);
        cnx->SetPriority(plat::Priority::Lowest);
        cnx->Start();
        // The listener's pace: one connection each 50 ms at most.
        WaitTerminatedOrStop(ArretDemande, 50);
    }
}

// ---------------------------------------------------------------------------
// Connection

TH_WebCnx::TH_WebCnx(std::unique_ptr<plat::TcpConnection> Socket) : plat::Thread(true), socket_(std::move(Socket)) {
    // AdresseWeb is kept here because page sessions and tokens are tied to it. The registration
    // below comes before the thread starts, so ArreteTout reaches a connection that has not run
    // yet.
    AdresseWeb = socket_->PeerAddress();
    connexions.Inscrit(this);
    ++TH_Web::NbConnexions;
}

TH_WebCnx::~TH_WebCnx() {
    --TH_Web::NbConnexions;
    connexions.Retire(this);
}

// Runs on the listener's side with the registry's lock held, so it must neither wait nor call the
// registry, whose mutex would deadlock. Shutdown makes a blocked read or write return; the closing
// is left to Execute.
void TH_WebCnx::Arrete() {
    Terminate();
    socket_->Shutdown();
}

void TH_WebCnx::Execute() {
    // Nothing a request does may end the process.
    try {
        Traite();
    } catch (const std::exception&) {
        // The connection ends as if the browser had gone.
    }
    connexions.Ferme([this] { socket_->Close(); });
}

bool TH_WebCnx::Envoie(std::string_view Donnees) { return socket_->WriteAll(Donnees.data(), Donnees.size(), AttenteEnvoi); }

void TH_WebCnx::Traite() {
    TousUtilisateursWeb = SansFichierUtilisateurs() && ReglagesCharges.AccesLibre() != 0;
    {
        std::lock_guard<std::mutex> g(verrouPages);
        if (horloge.Date.empty() || horloge.Heure.empty()) {
            const plat::LocalTime t = plat::GetClock().Now();
            horloge.Date = plat::Format("%02d/%02d/%04d", t.day, t.month, t.year);
            horloge.Heure = "00:00";
        }
    }
    std::string recu(TailleRequeteWeb, '\0');
    // One receive is the whole request: bytes that arrive later are not read, and r <= 0 ends the
    // connection without a reply.
    const int r = socket_->ReadWithTimeout(recu.data(), recu.size(), AttenteRequete);
    if (r <= 0) return;
    recu.resize(static_cast<size_t>(r));
    Requete = AnalyseRequeteWeb(recu);
    std::fill(recu.begin(), recu.end(), '\0');
    EcritLogWeb(RequetePourLog(Requete.Texte));
    std::string reponse;
    if (const auto relatif = CheminWebRelatif(Requete.Chemin)) {
        CheminWeb = *relatif;
        try {
            RepondRequeteWeb();
        } catch (const std::exception&) {
            reponse = "Internal ERROR";
        }
    } else {
        reponse = "Illegal path";
    }
    if (!reponse.empty()) Envoie(reponse);
}

bool TH_WebCnx::VerifieUtilisateurWeb() {
    // Cleared first, so that a refusal leaves no user and no free access from an earlier check.
    TousUtilisateursWeb = false;
    UtilisateurWeb.clear();
    if (SansFichierUtilisateurs()) {
        TousUtilisateursWeb = ReglagesCharges.AccesLibre() != 0;
        return TousUtilisateursWeb;
    }
    std::string nom, motDePasse;
    if (!LitIdentifiantsWeb(Requete.Texte, nom, motDePasse)) return false;
    bool accepte = false;
    FicheUtilisateur u;
    LecteurFiches lecteur(CheminDonnees(FicheUtilisateur::NomFichier), FicheUtilisateur::Taille);
    // The scan goes past a record whose password differs, so among accounts with the same name the
    // first active one whose password fits is accepted. The unmasked password is wiped before the
    // next record.
    while (!accepte && lecteur.Suivante(u.octets)) {
        if (!u.CompteWebActif() || u.NomUtilisateur() != nom) continue;
        char clair[TailleMotDePasse] = {};
        DemasqueMotDePasse(u.MotDePasseUtilisateur().data(), clair);
        accepte = motDePasse == clair;
        std::memset(clair, 0, sizeof clair);
    }
    std::fill(motDePasse.begin(), motDePasse.end(), '\0');
    if (!accepte) return false;
    UtilisateurWeb = nom;
    InscritSessionPage(AdresseWeb, nom, plat::GetClock().EpochSeconds() + DureeSessionPage);
    return true;
}

// Called after the sign-in was accepted. A parameter stays in force for later pages until a
// request brings another; a request without "?" leaves it as it was.
void TH_WebCnx::AppliqueOrdresPages() {
    std::lock_guard<std::mutex> g(verrouPages);
    if (Requete.Horloge == CommandeHorloge::Suivant) AvanceHorloge(horloge);
    else if (Requete.Horloge == CommandeHorloge::Modif) ModifieHorloge(horloge, Requete.ChampsHorloge);
    if (Requete.Parametre) parametre = *Requete.Parametre;
}

void TH_WebCnx::RepondRequeteWeb() {
    if (Requete.Conditionnelle) {
        // The fixed reply asks no sign-in; the request's orders still act
        // only for a browser whose credentials hold.
        if (VerifieUtilisateurWeb()) AppliqueOrdresPages();
        Envoie(std::string("HTTP/1.1 304 Not Modified\r\nETag: \"123456789\"\r\n") + LigneServeur + "\r\n");
        return;
    }
    if (!VerifieUtilisateurWeb()) {
        TypeContenu = "text/html";
        // pass.html goes through the same template expansion, with Entete false so that no HTTP
        // header is put before it. CheminWeb is then set back to the page asked for.
        const std::string demande = CheminWeb;
        CheminWeb = "pass.html";
        EnvoieFichierWeb(false, false);
        CheminWeb = demande;
        return;
    }
    AppliqueOrdresPages();
    std::string extension;
    if (const size_t point = CheminWeb.rfind('.'); point != std::string::npos) extension = CheminWeb.substr(point + 1);
    // A snapshot path carries fields after ";", so "DEBUTSNAP_3.jpg;x;joe;" must still give JPG.
    extension = Majuscules(extension.substr(0, extension.find(';')));
    bool texte = false;
    // The type also picks the treatment in EnvoieFichierWeb: text/html is expanded as a template,
    // and an unknown or missing extension falls there too. An empty type leaves the Content-Type
    // line out.
    if (extension == "HTM" || extension == "HTML") TypeContenu = "text/html";
    else if (extension == "WML") TypeContenu = "text/vnd.wap.wml";
    else if (extension == "JPG" || extension == "JPEG") TypeContenu = "image/jpeg";
    else if (extension == "GIF") TypeContenu = "image/gif";
    else if (extension == "BMP") TypeContenu = "image/bmp";
    else if (extension == "AVI") TypeContenu = "video/avi";
    else if (extension == "EXE" || extension == "CAB" || extension == "IN1") TypeContenu.clear();
    else if (extension == "MP4") TypeContenu = "video/mp4";
    else if (extension == "TXT") TypeContenu.clear(), texte = true;
    else TypeContenu = "text/html";
    if (extension == "AVI") EcritLogWeb("AVI demand\xe9");
    if (extension == "MP4") EcritLogWeb("MP4 demand\xe9");
    if (TypeContenu == "image/jpeg") {
        if (CheminWeb.substr(0, 100).find("DEBUTSNAP_") != std::string::npos) {
            Instantane();
            return;
        }
        CheminWeb = CheminWeb.substr(0, CheminWeb.find(';'));
    }
    EnvoieFichierWeb(true, texte);
}

// Gathers what DeveloppePage may print. The token and the camera data cost work, so they are made
// just for templates holding their markers.
EtatPageWeb TH_WebCnx::EtatPage(std::string_view Modele) {
    EtatPageWeb e;
    e.PortWeb = PortWeb;
    e.PortFlux = PortWebMjpeg;
    e.PortClients = PortClients;
    e.Utilisateur = UtilisateurWeb;
    e.TousUtilisateurs = TousUtilisateursWeb;
    e.Libelle = std::string(ReglagesCharges.LibelleEnregistreur());
    const HorlogeLecture h = HorlogePages();
    e.Date = h.Date;
    e.Heure = h.Heure;
    const int32_t n = std::min<int32_t>(NbCameras, NbMaxFlux);
    for (int32_t i = 0; i < n; ++i) {
        const TH_RecupVideo* f = TableCameras[i];
        if (!f) continue;
        const bool affichage = (!f->AvecFluxVisu && f->RoleFlux == 1) || (f->AvecFluxVisu && f->RoleFlux == 2);
        e.Flux.push_back({f->NomCamera, affichage, f->PtzActif != 0});
    }
    if (RemplitEtatCoeurWeb) RemplitEtatCoeurWeb(e);
    const std::vector<int32_t> marqueurs = MarqueursPage(Modele);
    auto utilise = [&](int32_t de, int32_t a) {
        return std::any_of(marqueurs.begin(), marqueurs.end(), [&](int32_t m) { return m >= de && m <= a; });
    };
    if (utilise(9, 9) && !TousUtilisateursWeb && !UtilisateurWeb.empty())
        e.Jeton = CreeJetonPage(AdresseWeb, UtilisateurWeb, plat::GetClock().EpochSeconds() + DureeSessionPage);
    if (utilise(90, 95)) {
        const auto numero = static_cast<int32_t>(std::min<int64_t>(NombreWeb(ParametrePages()), NbMaxFlux + 1));
        const int32_t pour = PositionCameraWeb(numero, false, TousUtilisateursWeb, UtilisateurWeb);
        const int32_t tous = PositionCameraWeb(numero, true, TousUtilisateursWeb, UtilisateurWeb);
        // Camera[0] follows the user's own numbering, Camera[1] the lifted one. When both lead to
        // the same stream the data is copied, which spares a second reading of the day's 24
        // folders.
        ChargeCamera(e.Camera[0], pour, e.Date);
        if (tous == pour) e.Camera[1] = e.Camera[0];
        else ChargeCamera(e.Camera[1], tous, e.Date);
    }
    return e;
}

void TH_WebCnx::EnvoieFichierWeb(bool Entete, bool TexteP) {
    std::string nom = CheminWeb.substr(0, 300);
    std::replace(nom.begin(), nom.end(), '\\', '/');
    nom = nom.substr(0, nom.find('?'));
    if (!nom.empty() && nom[0] == '/') nom.erase(0, 1);
    // The conversion may still be writing the film, so the wait comes before the path is resolved;
    // afterwards the file is looked up whether or not it ended.
    if (TypeContenu == "video/mp4") {
        WaitTerminatedOrStop(ArretDemande, 100);
        AttendConversionWeb(*this);
    }
    const std::string reel = ResoutCheminWeb(DossierWeb, nom);
    // A player asks for a film that may not be there (no conversion yet, or
    // a failed one): it gets an HTTP status it understands, not raw text.
    const bool film = TypeContenu.rfind("video/", 0) == 0;
    const auto filmAbsent = [&] {
        Envoie(std::string("HTTP/1.1 404 Not Found\r\n") + LigneServeur +
               "Content-Type: text/html\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    };
    if (reel.empty() || plat::FolderExists(reel) || (film && Requete.Parametre && MagnetoSansFilm("?" + *Requete.Parametre))) {
        if (film && Entete) return filmAbsent();
        throw std::runtime_error("fichier absent");
    }
    const std::string ligneType = TypeContenu.empty() ? "" : "Content-Type: " + TypeContenu + "\r\n";
    if (TypeContenu == "text/html") {
        const auto modele = plat::ReadWholeFile(reel);
        if (!modele) throw std::runtime_error("fichier illisible");
        PageWeb page = DeveloppePage(*modele, EtatPage(*modele));
        const std::string web(DossierWeb);
        // The copies must be in the web folder before the page that shows them is sent. Deleting
        // first means an unreadable source leaves no picture of an earlier page under that number.
        for (const CopieGalerieWeb& c : page.Copies) {
            const std::string cible = web + "/" + std::to_string(c.Numero) + ".jpg";
            plat::DeleteNoFollow(cible);
            if (const auto image = plat::ReadWholeFile(c.Source)) plat::ReplaceFileAtomically(cible, *image);
        }
        if (Entete && !Envoie("HTTP/1.1 200 OK\r\n" + ligneType + "Content-Length: " +
                              std::to_string(page.Texte.size()) + "\r\nContent:\r\n\r\n"))
            return;
        if (!Envoie(page.Texte))
            EcritLogWeb(plat::Format("Erreur %d : %d / %zu octets émis"_cp, socket_->LastWriteError(), -1,
                                     page.Texte.size()));
        return;
    }
    // Other files go in blocks from the file: a recording is never held
    // whole in memory, however many browsers fetch it.
    plat::InputFile fichier(reel);
    const int64_t taille = fichier.IsOpen() ? fichier.Size() : -1;
    if (taille < 0 && film && Entete) return filmAbsent();
    if (taille < 0) throw std::runtime_error("fichier illisible");
    if (!Entete) {
        EnvoieBlocs(fichier, 0, taille, "");
        return;
    }
    if (Requete.Plage != GenrePlage::Aucune) {
        int64_t debut = 0, longueur = 0;
        const std::string entete = EnteteRangeWeb(Requete, taille, debut, longueur);
        EnvoieBlocs(fichier, debut, longueur, entete);
        return;
    }
    // The 7 counts "<p>" and "</p>", 3 + 4 characters, sent around a text file: 100 bytes are
    // announced as 107.
    const std::string entete = std::string("HTTP/1.1 200 OK\r\n") + LigneServeur + ligneType + "Content-Length: " +
                               std::to_string(taille + (TexteP ? 7 : 0)) + "\r\nContent:\r\n\r\n";
    // A body of 1 or 2 bytes is not sent, as the pages always did.
    if (!EnvoieBlocs(fichier, 0, taille > 2 ? taille : 0, entete + (TexteP ? "<p>" : ""))) return;
    if (TexteP) Envoie("</p>");
}

bool TH_WebCnx::EnvoieBlocs(plat::InputFile& Fichier, int64_t Debut, int64_t Longueur, std::string Avant) {
    constexpr int64_t TailleBloc = 1 << 20;
    // With Longueur 0 there is nothing to seek: the loop runs once and sends Avant alone, or
    // nothing when that is empty too.
    if (Longueur > 0 && !Fichier.Seek(Debut)) return false;
    // What goes before leaves with the first block.
    std::string bloc = std::move(Avant);
    for (;;) {
        const int64_t n = std::min(Longueur, TailleBloc);
        const size_t deja = bloc.size();
        // The read lands behind what bloc already holds, then bloc shrinks to what came. A film of
        // 2.5 MiB leaves in three sends of 1, 1 and 0.5 MiB, the header in front of the first.
        bloc.resize(deja + static_cast<size_t>(n));
        const int64_t lu = n > 0 ? Fichier.Read(bloc.data() + deja, static_cast<size_t>(n)) : 0;
        if (lu < 0) return false;
        bloc.resize(deja + static_cast<size_t>(lu));
        if (!bloc.empty() && !Envoie(bloc)) return false;
        Longueur -= lu;
        // A file that shrank meanwhile ends the body where it ends.
        if (Longueur <= 0 || lu < n) return true;
        bloc.clear();
    }
}

bool TH_WebCnx::Instantane() {
    // After the marker: the ordinal, ".", the extension up to ";", a field
    // not used, and the user name, each closed by ";".
    const std::string suite = CheminWeb.substr(CheminWeb.find("DEBUTSNAP_") + 10);
    // Traced on "DEBUTSNAP_3.jpg;x;joe;": suite is "3.jpg;x;joe;", point 1, f1 5, f2 7, f3 11, so
    // numero is 3 and utilisateur "joe".
    const size_t point = suite.find('.');
    if (point == std::string::npos) return false;
    const auto numero = static_cast<int32_t>(std::min<int64_t>(NombreWeb(suite.substr(0, std::min<size_t>(point, 20))), NbMaxFlux + 1));
    const size_t f1 = suite.find(';', point);
    const size_t f2 = f1 == std::string::npos ? f1 : suite.find(';', f1 + 1);
    const size_t f3 = f2 == std::string::npos ? f2 : suite.find(';', f2 + 1);
    if (f3 == std::string::npos) return false;
    const std::string utilisateur = suite.substr(f2 + 1, std::min<size_t>(f3 - f2 - 1, 50));
    if (numero < 1 || numero > NbCameras) return false;
    const std::string cible = CheminInstantaneWeb(DossierWeb, CheminWeb);
    if (cible.empty()) return false;
    // The filter-lifting name changes the numbering, never the rights.
    const bool tous = utilisateur == UtilisateurUniverselWeb;
    // The name in the path must be the signed-in one, except under free access or with the
    // universal name; PositionCameraWeb then judges by UtilisateurWeb, not by the path.
    if (!tous && !TousUtilisateursWeb && utilisateur != UtilisateurWeb) return false;
    const int32_t position = PositionCameraWeb(numero, tous, TousUtilisateursWeb, UtilisateurWeb);
    TH_RecupVideo* f = Flux(position);
    if (!f) return false;
    const int32_t indice = position - 1;
    int32_t slot = -1;
    {
        // Search and reservation happen under one hold of the camera's lock, so two clients cannot
        // take the same slot. Once a slot is taken, no return may be added before its release at
        // the end, or it stays taken.
        PriseVerrouCamera verrou(indice);
        if (!verrou.Tenu()) return false;
        for (int32_t s = 0; s < NbSlotsClients && slot < 0; ++s) {
            if (!f->SlotClientLibre[s]) continue;
            f->SlotClientLibre[s] = 0;
            f->IndexSlotClient[s] = s;
            f->SlotClientLocal[s] = 0;
            f->SlotClientDecode[s] = 1;
            slot = s;
        }
    }
    if (slot < 0) return false;
    InscritSpectateur(indice, this);
    bool ecrite = false;
    {
        TamponFlux tampon(TailleTamponInstantane);
        const int64_t debut = plat::GetClock().MonotonicMs();
        while (!Terminated() && !ArretDemande && !f->CameraEnDefaut &&
               plat::GetClock().MonotonicMs() - debut < AttenteImageMs) {
            {
                // Held just long enough to copy the block: the search for the picture and the file
                // write happen without it.
                PriseVerrouCamera verrou(indice);
                if (verrou.Tenu()) {
                    const int32_t compteur = f->CompteurImage.load();
                    // An unchanged counter means no new block. CameraEnDefaut is tested again
                    // since it may have changed while the lock was awaited.
                    if (compteur != DernierCompteurInstantane && !f->CameraEnDefaut) {
                        DernierCompteurInstantane = compteur;
                        tampon.Ajoute(f->BufferImage, f->LgImage, compteur, static_cast<size_t>(f->TailleBufferFlux));
                    }
                }
            }
            size_t a = 0, lg = 0;
            if (tampon.ImageJpeg(a, lg)) {
                const std::string_view image(reinterpret_cast<const char*>(tampon.Donnees()) + a, lg);
                // Replaced in one step, so a browser reading the file gets a whole picture, old or
                // new.
                ecrite = plat::ReplaceFileAtomically(cible, image);
                break;
            }
            // The distributor wakes the wait at the stream's next block.
            WaitTerminatedOrStop(ArretDemande, 100);
        }
    }
    RetireSpectateur(indice, this);
    {
        PriseVerrouCamera verrou(indice);
        if (verrou.Tenu()) f->SlotClientLibre[slot] = 1;
    }
    if (!ecrite) return false;
    // Without its fields the path names the file just written, which is then served like an
    // ordinary JPEG.
    CheminWeb = CheminWeb.substr(0, CheminWeb.find(';'));
    EnvoieFichierWeb(true, false);
    return true;
}
