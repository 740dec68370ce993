#include "U_TransfertConfiguration.h"

#include "U_Confiance.h"
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_Journal.h"
#include "common/U_Fiches.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

void (*ObservateurInstallation)(PhaseInstallation, std::string_view, plat::ReplaceStep) = nullptr;

namespace {

// One transfer request at a time: a file arriving while another is received
// or installed waits for it (a station's connections may overlap), up to
// a bound; past it the request is refused.
std::timed_mutex gTransfert;
constexpr auto AttenteTransfert = std::chrono::minutes(2);

// The largest record file taken (the largest set is far below it).
constexpr size_t TailleMaxFichier = 64u << 20;
// A station that stops sending for this long has not sent its file whole.
constexpr int AttenteDonneesMs = 30000;
// Bytes of the settings carried over from the local record: the recorder's
// own address and the dispatcher's.
constexpr std::pair<size_t, size_t> AdressesLocales[] = {{8, 40}, {2755, 40}};

constexpr const char* TitreJournal = "Transfert configuration";

void Journalise(const char* texte, std::string_view nom, const char* adresse) {
    char n[41];
    plat::FormatInto(n, "%.40s", std::string(nom).c_str());
    EcritHistorique(TitreJournal, 'E', texte, 0, n, adresse);
}

std::string DossierAttente() { return std::string(DossierProgramme) + "TMP_TRF"; }

// TMP_TRF, readable by the recorder's user alone; "" when it cannot be had
// (or something else than a folder stands there).
std::string PrepareAttente() {
    const std::string d = DossierAttente();
    if (!plat::IsRealFolder(d) && !plat::MakeFolder(d, 0700)) return "";
    return plat::IsRealFolder(d) ? d : "";
}

// A staged file is whole when it is whole records of its file (the settings
// exactly one).
bool TailleEntiere(std::string_view nom, size_t taille) {
    const int64_t fiche = TailleFicheTransfert(nom);
    if (fiche < 0) return false;
    if (nom == ReglagesEnregistreur::NomFichier) return taille == static_cast<size_t>(fiche);
    return fiche == 0 || taille % static_cast<size_t>(fiche) == 0;
}

// The content after the name's ";" and what follows on the connection, up
// to the station's orderly close. nullopt when the connection failed, went
// silent or brought too much.
std::optional<std::string> RecoitFichier(ConnexionClient& c, std::string_view debut) {
    std::string contenu(debut);
    std::vector<char> bloc(65536);
    for (;;) {
        const int r = c.Recoit(bloc.data(), bloc.size(), AttenteDonneesMs);
        if (r == 0) return contenu;
        if (r < 0 || contenu.size() + static_cast<size_t>(r) > TailleMaxFichier) return std::nullopt;
        contenu.append(bloc.data(), static_cast<size_t>(r));
    }
}

// "TRF_BDD;" / "TRF_PLQ;": the file staged under its name once received
// whole. False when refused.
bool Recoit(ConnexionClient& c, std::string_view requete, size_t apresCle, bool plaques, const char* adresse) {
    const size_t fin = requete.find(';', apresCle);
    if (fin == std::string_view::npos) return false;
    const std::string_view nom = requete.substr(apresCle, std::min<size_t>(fin - apresCle, 40));
    if (TailleFicheTransfert(nom) < 0 || (plaques && nom != FichePlaque::NomFichier)) {
        Journalise("REFUSE : NOM", nom, adresse);
        return false;
    }
    const std::optional<std::string> contenu = RecoitFichier(c, requete.substr(fin + 1));
    if (!contenu || !TailleEntiere(nom, contenu->size())) {
        Journalise("REFUSE : INCOMPLET", nom, adresse);
        return false;
    }
    const std::string attente = PrepareAttente();
    if (attente.empty() || !plat::ReplaceFileAtomically(attente + "/" + std::string(nom), *contenu, 0600)) {
        Journalise("REFUSE : ECRITURE", nom, adresse);
        return false;
    }
    Journalise("RECU", nom, adresse);
    return true;
}

// A file replaced whole, readable by the recorder's user alone, each step
// told to the observer.
bool Remplace(const std::string& chemin, std::string_view contenu, PhaseInstallation phase, std::string_view nom) {
    plat::ReplaceOptions options;
    options.mode = 0600;
    // Named after its file: one cut short by a crash is taken up by the next
    // install rather than left beside it under a name of its own.
    options.tempName = std::string(nom) + ".trf";
    if (ObservateurInstallation)
        options.onStep = [phase, nom](plat::ReplaceStep pas) { ObservateurInstallation(phase, nom, pas); };
    return plat::ReplaceFileAtomically(chemin, contenu, options);
}

// A folder of DONNEES.BAK of its own for this install, named after its time.
std::string DossierSauvegarde() {
    const std::string racine = std::string(DossierProgramme) + "DONNEES.BAK";
    if (!plat::IsRealFolder(racine) && !plat::MakeFolder(racine, 0700)) return "";
    const plat::LocalTime t = plat::GetClock().Now();
    char nom[40];
    plat::FormatInto(nom, "%04d-%02d-%02d_%02d-%02d-%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    for (int n = 1; n < 100; ++n) {
        std::string d = racine + "/" + nom;
        if (n > 1) d += "_" + std::to_string(n);
        if (!plat::PathExists(d) && plat::MakeFolder(d, 0700)) return d;
    }
    return "";
}

// The staged settings with the local record's addresses carried over.
void GardeAdressesLocales(std::string& reglages) {
    const std::optional<std::string> local =
        plat::ReadWholeFile(CheminDonnees(ReglagesEnregistreur::NomFichier));
    if (!local || local->size() < ReglagesEnregistreur::Taille || reglages.size() < ReglagesEnregistreur::Taille) return;
    for (const auto& [debut, largeur] : AdressesLocales) reglages.replace(debut, largeur, *local, debut, largeur);
}

// Installs the staged files of the set (the others are removed), each old
// file saved first. Refused when nothing is staged, or when a backup cannot
// be made (nothing is then touched).
void Installe(const std::vector<std::string_view>& noms, const char* adresse) {
    const std::string attente = DossierAttente();
    std::vector<std::optional<std::string>> recus;
    bool unRecu = false;
    for (std::string_view nom : noms) {
        recus.push_back(plat::ReadWholeFile(attente + "/" + std::string(nom)));
        unRecu = unRecu || recus.back().has_value();
    }
    if (!plat::IsRealFolder(attente) || !unRecu) {
        Journalise("REFUSE : RIEN A INSTALLER", "", adresse);
        return;
    }
    const std::string sauvegarde = DossierSauvegarde();
    if (sauvegarde.empty()) {
        Journalise("REFUSE : SAUVEGARDE", "", adresse);
        return;
    }
    for (std::string_view nom : noms) {
        const std::string actuel = CheminDonnees(std::string(nom).c_str());
        if (!plat::PathExists(actuel)) continue;
        const std::optional<std::string> ancien = plat::ReadWholeFile(actuel);
        if (!ancien || !Remplace(sauvegarde + "/" + std::string(nom), *ancien, PhaseInstallation::Sauvegarde, nom)) {
            Journalise("REFUSE : SAUVEGARDE", nom, adresse);
            return;
        }
    }
    std::vector<std::string_view> installes;
    for (size_t i = 0; i < noms.size(); ++i) {
        const std::string actuel = CheminDonnees(std::string(noms[i]).c_str());
        if (!recus[i]) {
            if (plat::PathExists(actuel) && plat::DeleteNoFollow(actuel)) {
                if (ObservateurInstallation)
                    ObservateurInstallation(PhaseInstallation::Suppression, noms[i], plat::ReplaceStep::Renamed);
                Journalise("SUPPRIME", noms[i], adresse);
            }
            continue;
        }
        if (noms[i] == ReglagesEnregistreur::NomFichier) GardeAdressesLocales(*recus[i]);
        if (Remplace(actuel, *recus[i], PhaseInstallation::Remplacement, noms[i])) {
            installes.push_back(noms[i]);
            Journalise("INSTALLE", noms[i], adresse);
        } else {
            Journalise("ERREUR INSTALLATION", noms[i], adresse);
        }
    }
    // Only now: an install cut short keeps the whole set staged, and the
    // station's next end of transfer installs that same set again.
    for (std::string_view nom : installes) plat::DeleteNoFollow(attente + "/" + std::string(nom));
    RechargeDemandee = 1;
}

struct CleTransfert {
    const char* Cle;
    enum { Plaques, Fichier, Tout, Adsl, Reduit } Genre;
};
// In the order they are looked for.
constexpr CleTransfert ClesTransfert[] = {
    {"TRF_PLQ;", CleTransfert::Plaques}, {"TRF_BDD;", CleTransfert::Fichier},
    {"FIN_TRF;RELOAD;", CleTransfert::Tout}, {"FIN_CNX;ADSL;", CleTransfert::Adsl},
    {"FIN_TRF;REDUIT;", CleTransfert::Reduit},
};

} // namespace

int64_t TailleFicheTransfert(std::string_view Nom) {
    static constexpr std::pair<std::string_view, int64_t> Tailles[] = {
        {ReglagesEnregistreur::NomFichier, ReglagesEnregistreur::Taille},
        {FicheCamera::NomFichier, FicheCamera::Taille},
        {JourFerie::NomFichier, JourFerie::Taille},
        {"monitorings_v1.dat", 0},
        {FichePeripherique::NomFichier, FichePeripherique::Taille},
        {FicheUtilisateur::NomFichier, FicheUtilisateur::Taille},
        {FicheCaisse::NomFichier, FicheCaisse::Taille},
        {FicheAcces::NomFichier, FicheAcces::Taille},
        {"mesures_v1.dat", 5072},
        {FicheAlarme::NomFichier, FicheAlarme::Taille},
        {ReglagesTransmission::NomFichier, ReglagesTransmission::Taille},
        {FicheDestinataire::NomFichier, FicheDestinataire::Taille},
        {"plans_v1.dat", 0},
        {FichePlaque::NomFichier, FichePlaque::Taille},
        {"recofaces_v1.dat", 5072},
    };
    static_assert(std::size(Tailles) == std::size(FichiersTransfert));
    for (const auto& [nom, taille] : Tailles)
        if (nom == Nom) return taille;
    return -1;
}

bool TraiteTransfertConfiguration(SessionClient&, ConnexionClient& Connexion, const uint8_t* Requete, int Longueur,
                                  const char* Adresse) {
    if (!ReglagesCharges.TransfertDistantAutorise() || !Requete || Longueur <= 0) return false;
    const std::string_view requete(reinterpret_cast<const char*>(Requete), static_cast<size_t>(Longueur));
    const CleTransfert* trouvee = nullptr;
    size_t position = 0;
    for (const CleTransfert& c : ClesTransfert) {
        const size_t p = requete.find(c.Cle);
        if (p != std::string_view::npos && p < 30) {
            trouvee = &c;
            position = p + std::strlen(c.Cle);
            break;
        }
    }
    if (!trouvee) return false;
    if (!PairAutorise(RolePair::Configuration, Adresse)) return true;
    std::unique_lock<std::timed_mutex> seul(gTransfert, AttenteTransfert);
    if (!seul.owns_lock()) {
        Journalise("REFUSE : TRANSFERT EN COURS", "", Adresse);
        return true;
    }
    switch (trouvee->Genre) {
    case CleTransfert::Plaques:
        if (Recoit(Connexion, requete, position, true, Adresse)) Installe({FichePlaque::NomFichier}, Adresse);
        break;
    case CleTransfert::Fichier:
        Recoit(Connexion, requete, position, false, Adresse);
        break;
    case CleTransfert::Tout:
        Installe(std::vector<std::string_view>(std::begin(FichiersTransfert), std::end(FichiersTransfert)), Adresse);
        break;
    case CleTransfert::Reduit:
        Installe({ReglagesEnregistreur::NomFichier, FicheCamera::NomFichier}, Adresse);
        break;
    case CleTransfert::Adsl:
        if (ReglagesCharges.RechargeApresAdsl()) RechargeDemandee = 1;
        break;
    }
    return true;
}
