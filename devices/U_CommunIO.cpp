/*
 * Common ground of the code that drives I/O devices: it builds HTTP requests, carries them over
 * plain TCP, and turns device events into window messages, journal lines, UDP texts and camera
 * triggers. A request made by RequeteIO goes to OuvreEtEcritIO, after which LitReponseIO reads the
 * answer, or through EnvoieOrdreIO when no answer is wanted. The camera functions walk the shared
 * TableCameras and act by setting flags on its streams.
 */
#include "U_CommunIO.h"

#include "U_Base64.h"
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_Journal.h"
#include "U_Messages.h"
#include "U_Plannings.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "platform/Clock.h"
#include "platform/MessageBus.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstring>

namespace {

// Looks no further than the first zero or the given width, the same part the "%.20s" formats copy.
// A null text has no control character.
bool AvecControle(const char* texte, size_t largeur) {
    for (size_t i = 0; texte && i < largeur && texte[i]; ++i) {
        const unsigned char c = static_cast<unsigned char>(texte[i]);
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

} // namespace

bool AttendOuArret(plat::Thread& Fil, int64_t Ms) {
    return Fil.WaitTerminatedOrStop(ArretDemande, Ms);
}

// Waits again until a fixed deadline, since one wait may return false early: of 1000 ms, a return
// after 400 leaves 600 to wait. The last test also answers for a delay of zero or less.
bool AttendDelaiOuArret(plat::Thread& Fil, int64_t Ms) {
    const int64_t fin = plat::NowMs() + Ms;
    for (int64_t reste = Ms; reste > 0; reste = fin - plat::NowMs())
        if (AttendOuArret(Fil, reste)) return true;
    return Fil.Terminated() || ArretDemande.load() != 0;
}

std::string RequeteIO(const char* Chemin, const char* Hote, const char* Utilisateur, const char* MotDePasse) {
    // The empty request returned here is refused by OuvreEtEcritIO, so nothing is sent.
    if (AvecControle(Utilisateur, 20) || AvecControle(MotDePasse, 20)) return {};
    char compte[48];
    plat::FormatInto(compte, "%.20s:%.20s", Utilisateur ? Utilisateur : "", MotDePasse ? MotDePasse : "");
    char base64[TailleTamponEncodage];
    EncodeTexte(base64, 1, compte);
    std::memset(compte, 0, sizeof compte);
    char requete[300];
    plat::FormatInto(requete, "GET %.100s HTTP/1.1\r\nHost: %.20s\r\nAuthorization: Basic %.100s\r\n\r\n",
                     Chemin ? Chemin : "", Hote ? Hote : "", base64);
    std::string texte(requete);
    std::memset(requete, 0, sizeof requete);
    std::memset(base64, 0, sizeof base64);
    return texte;
}

std::string SansSecrets(std::string Texte, const char* Utilisateur, const char* MotDePasse) {
    char compte[48];
    // Same format and widths as in RequeteIO, or the Base64 text would not match the one in the
    // header.
    plat::FormatInto(compte, "%.20s:%.20s", Utilisateur ? Utilisateur : "", MotDePasse ? MotDePasse : "");
    char base64[TailleTamponEncodage];
    EncodeTexte(base64, 1, compte);
    char mdp[21];
    plat::FormatInto(mdp, "%.20s", MotDePasse ? MotDePasse : "");
    for (const char* secret : {static_cast<const char*>(base64), static_cast<const char*>(mdp)}) {
        const size_t lg = std::strlen(secret);
        // An empty secret would be found at every position.
        if (lg == 0) continue;
        // The search resumes after the three asterisks; otherwise a password of "*" would match
        // its own replacement without end.
        for (size_t p = Texte.find(secret); p != std::string::npos; p = Texte.find(secret, p + 3))
            Texte.replace(p, lg, "***");
    }
    std::memset(compte, 0, sizeof compte);
    std::memset(base64, 0, sizeof base64);
    return Texte;
}

std::string RequeteIOSansAutorisation(const char* Chemin, const char* Hote) {
    char requete[300];
    plat::FormatInto(requete, "GET %.100s HTTP/1.1\r\nHost: %.20s\r\n\r\n", Chemin ? Chemin : "", Hote ? Hote : "");
    return requete;
}

// An earlier connection is closed first, so one object can serve several requests. On success the
// connection stays open for the caller to read and close.
bool OuvreEtEcritIO(plat::TcpConnection& Connexion, const char* Adresse, int32_t Port, const std::string& Requete) {
    Connexion.Close();
    if (Requete.empty() || !Adresse || !*Adresse || Port <= 0 || Port > 65535) return false;
    if (!Connexion.ConnectPlain(Adresse, Port, DelaiConnexionIO)) return false;
    if (Connexion.WriteAll(Requete, DelaiConnexionIO)) return true;
    Connexion.Close();
    return false;
}

bool EnvoieOrdreIO(const char* Adresse, int32_t Port, const std::string& Requete, int DelaiFermetureMs) {
    plat::TcpConnection c;
    if (!OuvreEtEcritIO(c, Adresse, Port, Requete)) return false;
    // The device acts on the request it has read; leave it the moment to read it.
    c.WaitData(DelaiFermetureMs);
    c.Close();
    return true;
}

// Tampon must hold TailleReponseIO + 1 bytes, the last for the zero added after a full read. On a
// timeout or an error it reads as an empty text.
int LitReponseIO(plat::TcpConnection& Connexion, char* Tampon, int AttenteMs) {
    Tampon[0] = 0;
    const int lus = Connexion.ReadWithTimeout(Tampon, TailleReponseIO, AttenteMs);
    if (lus > 0) Tampon[lus] = 0;
    return lus;
}

void EnvoieAlarmeIO(const std::string& Texte) {
    char adresse[21];
    plat::CopyText(adresse, AdresseAlarmes);
    plat::SendUdpText(adresse, PortAlarmes, Texte);
}

// Device 3, point 2, state 1 give w = 196622 (3 × 65536 + 14) and l = 65538 (1 × 65536 + 2). The
// mask keeps a negative point from spilling into the state.
void DiffuseDispatchAl(int32_t IdPeripherique, int32_t Point, int32_t Etat) {
    const uint32_t w = (static_cast<uint32_t>(IdPeripherique) << 16) + 14u;
    const int32_t l = static_cast<int32_t>((static_cast<uint32_t>(Etat) << 16) + (static_cast<uint32_t>(Point) & 0xFFFFu));
    plat::MessageBus::Broadcast(MessagesFenetre[Msg::DISPATCH_AL], w, l);
}

void DiffuseDefautIO(int32_t Etat) {
    plat::MessageBus::Broadcast(MessagesFenetre[Msg::DEFAUT_IO_AXIS], static_cast<uint32_t>(Etat), 0);
}

void JournalPeripherique(const char* Evenement, const char* Nom, const char* Detail) {
    EcritHistorique(Evenement, 'E', "", 2, Nom ? Nom : "", Detail ? Detail : "");
}

// Only raises the request flag. The trigger bytes are read as signed, so a stored 0xFF is -1, and
// a negative Etat never asks for a clip.
void DemandeClipDeclenche(TH_RecupVideo& Flux, int32_t Entree, int32_t Etat) {
    if (Flux.RoleFlux == 3 && Flux.ExportAuto && Etat >= 0 && static_cast<int8_t>(Flux.EntreeDeclencheur) == Entree &&
        static_cast<int8_t>(Flux.EtatDeclencheur) == Etat)
        Flux.DemandeExport = 1;
}

void DeclencheCameras(int32_t Entree, int32_t Etat, const char* Adresse, bool Export, bool Alarme) {
    const int32_t nb = std::min<int32_t>(NbCameras.load(), NbMaxFlux);
    for (int32_t i = 0; i < nb; ++i) {
        TH_RecupVideo* f = TableCameras[i];
        if (!f) continue;
        const int32_t entree = static_cast<int8_t>(f->EntreeDeclencheur);
        const int32_t etat = static_cast<int8_t>(f->EtatDeclencheur);
        if (entree != Entree) continue;
        // Comes before the address test, so a clip depends on the input and state alone, while the
        // alarm flags also need a matching IpDeclencheur.
        if (Export) DemandeClipDeclenche(*f, Entree, Etat);
        if (std::strncmp(f->IpDeclencheur, Adresse ? Adresse : "", sizeof f->IpDeclencheur) != 0) continue;
        if (Alarme && f->IndiceCamera >= 0 && f->IndiceCamera < NbMaxFlux &&
            PlageActive(PlanningsFlux[f->IndiceCamera][GrilleEntreesAlarme])) {
            if (etat == Etat) {
                f->AlarmeExterieure = 1;
                f->AlarmeEntree = 1;
                f->NbAlarmes = 1;
            } else {
                // Only the external alarm is lowered; AlarmeEntree and NbAlarmes keep their values
                // here.
                f->AlarmeExterieure = 0;
            }
        }
    }
}

// Points count from 1: with PremiereEntree 8, n = 3 gives 10. A device not found or an n out of
// range gives -1.
int32_t PlacePeripherique::IndexEntree(int32_t n) const {
    if (!Trouvee || n < 1 || n > NbMaxPointsPeripherique) return -1;
    return PremiereEntree + n - 1;
}

// A device's first input and output follow from the counts of the records before it, so the order
// of the file sets the numbering: records of 8 and 4 inputs move the third one's start by 12.
// Negative counts add nothing.
PlacePeripherique TrouvePeripherique(const std::function<bool(const FichePeripherique&)>& Cherchee) {
    PlacePeripherique place;
    LecteurFiches lecteur(CheminDonnees(FichePeripherique::NomFichier), FichePeripherique::Taille);
    while (lecteur.Suivante(place.Fiche->octets)) {
        if (Cherchee(*place.Fiche)) {
            place.Trouvee = true;
            return place;
        }
        place.PremiereEntree += std::max<int32_t>(place.Fiche->NbEntrees(), 0);
        place.PremiereSortie += std::max<int32_t>(place.Fiche->NbSorties(), 0);
    }
    // Without a match, the last record read must not pass for the one sought.
    std::memset(place.Fiche->octets, 0, sizeof place.Fiche->octets);
    return place;
}

TH_RecupVideo* PremierFluxCamera(int32_t NumeroCamera) {
    const int32_t nb = std::min<int32_t>(NbCameras.load(), NbMaxFlux);
    for (int32_t i = 0; i < nb; ++i)
        if (TableCameras[i] && TableCameras[i]->NumeroCamera == NumeroCamera) return TableCameras[i];
    return nullptr;
}

// Offers the order to each stream of the camera in turn until one takes it. Demande, when given,
// is tested before locking to skip idle streams; it may change meanwhile, so Prend, run under the
// lock, decides. The lock is released on return.
TH_RecupVideo* PrendOrdreCamera(int32_t NumeroCamera, const std::function<bool(TH_RecupVideo&)>& Prend,
                                std::atomic<uint8_t> TH_RecupVideo::*Demande) {
    const int32_t nb = std::min<int32_t>(NbCameras.load(), NbMaxFlux);
    for (int32_t i = 0; i < nb; ++i) {
        TH_RecupVideo* f = TableCameras[i];
        if (!f || f->NumeroCamera != NumeroCamera || (Demande && !((*f).*Demande).load())) continue;
        PriseVerrouCamera verrou(f->IndiceCamera);
        if (verrou.Tenu() && Prend(*f)) return f;
    }
    return nullptr;
}

// Without the system clock a real wait is capped: 10000 becomes 2500, 800 stays 800.
int64_t AttenteReelleIO(int64_t Ms) {
    return plat::SystemClockInForce() ? Ms : std::min<int64_t>(Ms, 2500);
}

// Takes the full Ms, not the capped one, and does nothing under the system clock.
void RattrapeHorlogeIO(int64_t Ms) {
    if (!plat::SystemClockInForce()) plat::Sleep(Ms);
}
