#include "U_InfosClients.h"

#include "U_ArborescenceEnregistrement.h"
#include "U_EtatEnregistreur.h"
#include "U_Fiches.h"
#include "U_Identification.h"
#include "U_Requetes.h"
#include "U_TH_RecupVideo.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <cstring>
#include <memory>
#include <string>

namespace {

template <class Critere>
int32_t PremierFluxInfo(Critere&& critere) {
    for (int32_t i = 0; i < NbCameras.load() && i < NbMaxFlux; ++i)
        if (TableCameras[i] && critere(*TableCameras[i])) return i;
    return -1;
}

bool FluxPrincipal(const TH_RecupVideo& f) { return f.RoleFlux != 2 && f.RoleFlux != 3; }

// The Ordinal-th main stream among those on which the user holds the right;
// -1 when the sign-in is refused or no stream is found. The users file is
// read once for the whole walk: every stream would get the same answer.
int32_t FluxPrincipalPermis(SessionClient& s, int32_t Ordinal, const char* utilisateur, const char* motDePasse,
                            GenreDroit droit) {
    if (PremierFluxInfo(FluxPrincipal) < 0 || !VerifieUtilisateur(s, 0, utilisateur, motDePasse)) return -1;
    int32_t compte = 0;
    return PremierFluxInfo([&](const TH_RecupVideo& f) {
        return FluxPrincipal(f) && s.DroitCamera(f.NumeroCamera, droit) && ++compte == Ordinal;
    });
}

// A two-digit number at a fixed place of a date or time text; -1 when the
// text is too short or holds no digits there.
int32_t Chiffres(const char* texte, size_t debut, size_t nombre) {
    if (std::strlen(texte) < debut + nombre) return -1;
    for (size_t k = debut; k < debut + nombre; ++k)
        if (texte[k] < '0' || texte[k] > '9') return -1;
    return NombreChamp(std::string_view(texte + debut, nombre));
}

// "dd/mm/yyyy" and "hh:mm" (any separators) into a minute of the tree. The
// minute's name is built from the numbers only, so a request cannot lead
// the path out of the camera's folder.
bool MinuteDemandee(const char* date, const char* heure, DateMinuteEnreg& minute) {
    const int32_t v[5] = {Chiffres(date, 6, 4), Chiffres(date, 3, 2), Chiffres(date, 0, 2), Chiffres(heure, 0, 2),
                          Chiffres(heure, 3, 2)};
    for (int k = 0; k < 5; ++k) {
        if (v[k] < 0) return false;
        minute[k] = static_cast<uint16_t>(v[k]);
    }
    return true;
}

// Reads the ordinal, user and password of "CANPLAY?;" and "CANPTZ?;", and
// finds the stream; -1: not served.
int32_t FluxDemande(SessionClient& s, LecteurChamps& l, GenreDroit droit) {
    int32_t ordinal = 0;
    char utilisateur[21], motDePasse[21];
    if (!l.Nombre(ordinal, 30) || !l.Texte(utilisateur) || !l.Texte(motDePasse)) return -1;
    const int32_t i = FluxPrincipalPermis(s, ordinal, utilisateur, motDePasse, droit);
    std::memset(motDePasse, 0, sizeof motDePasse);
    return i;
}

void RepondOctet(ConnexionClient& c, uint8_t octet) {
    c.Envoie(&octet, 1);
    plat::Sleep(100);
}

// The command-stream test of the camera list: every stream that takes a
// camera's orders, once per camera unless an extra stream is recorded
// without its flag.
bool FluxListe(const TH_RecupVideo& f) {
    if (f.RoleFlux == 3) return true;
    if (f.AvecFluxH264) return false;
    return (f.RoleFlux == 1 && !f.AvecFluxVisu) || (f.RoleFlux == 2 && f.AvecFluxVisu);
}

constexpr size_t TailleListeCameras = 1000;

void AjouteNom(std::string& liste, std::string_view nom) {
    liste += std::string(nom.substr(0, 20)) + ";";
}

} // namespace

bool TraiteNbCams(SessionClient&, ConnexionClient& Connexion, const char*, const char*) {
    int32_t n = 0;
    PremierFluxInfo([&](const TH_RecupVideo& f) { return (n += f.RoleFlux == 1 ? 1 : 0), false; });
    Connexion.Envoie(std::to_string(n).c_str());
    plat::Sleep(500);
    return true;
}

bool TraiteCanPlay(SessionClient& Session, ConnexionClient& Connexion, const char* Requete, const char*) {
    LecteurChamps l(Requete, "CANPLAY?;");
    char date[21], heure[21];
    const int32_t i = FluxDemande(Session, l, GenreDroit::Magneto);
    if (i < 0 || !l.Texte(date) || !l.Texte(heure)) return false;
    const TH_RecupVideo& f = *TableCameras[i];
    DateMinuteEnreg minute{};
    char chemin[TailleCheminMinute] = {};
    const bool date_lue = MinuteDemandee(date, heure, minute);
    if (date_lue) CheminMinute(chemin, sizeof chemin, f.DossierCamera, minute, ExtensionMinute(f.Codec, f.RoleFlux));
    RepondOctet(Connexion, date_lue && plat::FileSize(chemin) > 5000 ? 1 : 0);
    return true;
}

bool TraiteCanPtz(SessionClient& Session, ConnexionClient& Connexion, const char* Requete, const char*) {
    LecteurChamps l(Requete, "CANPTZ?;");
    const int32_t i = FluxDemande(Session, l, GenreDroit::Ptz);
    if (i < 0) return false;
    RepondOctet(Connexion, TableCameras[i]->PtzActif ? 1 : 0);
    return true;
}

bool TraiteListeCameras(SessionClient& Session, ConnexionClient& Connexion, const char* Requete,
                        const char* Adresse) {
    LecteurChamps l(Requete, "OCX_I;");
    char utilisateur[21], motDePasse[21];
    if (!l.Texte(utilisateur) || !l.Texte(motDePasse)) return false;
    std::string liste;
    if (UtilisateurUniverselPermis(utilisateur, Adresse)) {
        PremierFluxInfo([&](const TH_RecupVideo& f) {
            if (FluxListe(f)) AjouteNom(liste, f.NomCamera);
            return liste.size() + 21 >= TailleListeCameras;
        });
    } else if (VerifieUtilisateur(Session, 0, utilisateur, motDePasse, true)) {
        // The recorder's records, not only the cameras it loaded: a station
        // lists what the account may watch.
        LecteurFiches cameras(CheminDonnees(FicheCamera::NomFichier), FicheCamera::Taille);
        auto fiche = std::make_unique<FicheCamera>();
        while (liste.size() + 21 < TailleListeCameras && cameras.Suivante(fiche->octets)) {
            if (!fiche->CameraActive()) continue;
            if (Session.DroitCamera(fiche->NumeroCamera(), GenreDroit::Visu)) AjouteNom(liste, fiche->NomCamera());
        }
    }
    std::memset(motDePasse, 0, sizeof motDePasse);
    if (!liste.empty()) {
        Connexion.Envoie(liste.c_str());
        plat::Sleep(50);
    }
    return true;
}

