/*
 * Decides who a station's user is and keeps count of what the session holds until it ends. Sign-in
 * leaves the matching record in the session, and DroitCamera then answers from that record, so it
 * has to follow a successful sign-in. Viewer slots and analysers are found through the stream
 * tables, while user entries and exclusive marks sit in arrays shared under the clients' lock.
 * What is taken is given back through PositionCamera, SlotClient and the stored name and address,
 * so these must stay unchanged in between.
 */
#include "U_Identification.h"

#include "U_EtatEnregistreur.h"
#include "U_Journal.h"
#include "U_Plannings.h"
#include "U_TH_RecupVideo.h"
#include "U_TH_analyse.h"
#include "U_Utilisateurs.h"
#include "U_Verrous.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Mutex.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

// The entries in use are the first NbUtilisateursConnectes, without gaps: a new one goes at the
// end and a removal moves the later ones down.
UtilisateurConnecte UtilisateursConnectes[NbMaxUtilisateursConnectes] = {};
int32_t NbUtilisateursConnectes = 0;
uint8_t ReservationCamera[120] = {};

namespace {

// Compares without stopping at the first difference, so the time taken does
// not tell how much of a password was right.
bool MemesTextes(const char* a, const char* b, size_t largeur) {
    // Gathers every differing bit over the full width, so both buffers must be at least largeur
    // bytes long, whatever the length of their texts.
    uint8_t difference = 0;
    for (size_t i = 0; i < largeur; ++i) difference |= static_cast<uint8_t>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace

namespace {

// The first record of the users file whose name and password match, into
// the session's record; false when the file or such a record is missing.
bool TrouveUtilisateur(SessionClient& Session, const char* Utilisateur, const char* MotDePasse,
                       bool CompteWeb = false) {
    LecteurFiches lecteur(CheminDonnees(FicheUtilisateur::NomFichier), FicheUtilisateur::Taille);
    if (!lecteur.Ouvert()) return false;
    // Both sides as 21 bytes padded with zeros, the width of the field.
    char voulu[TailleMotDePasse] = {};
    plat::CopyText(voulu, MotDePasse ? MotDePasse : "");
    FicheUtilisateur& fiche = *Session.FicheUtilisateurSession;
    bool trouve = false;
    // Each record is read straight into the session's own, so the loop stops with the match in
    // place for the schedule and the camera rights. The record has a meaning only when the result
    // is true.
    while (!trouve && lecteur.Suivante(fiche.octets)) {
        // A record without web access is passed over rather than ending the search, so a later one
        // with the same name and password can still match.
        if (CompteWeb && fiche.CompteWebActif() == 0) continue;
        if (fiche.NomUtilisateur() != std::string_view(Utilisateur ? Utilisateur : "")) continue;
        char clair[TailleMotDePasse] = {};
        DemasqueMotDePasse(fiche.MotDePasseUtilisateur().data(), clair);
        trouve = MemesTextes(clair, voulu, sizeof clair);
        std::memset(clair, 0, sizeof clair);
    }
    std::memset(voulu, 0, sizeof voulu);
    return trouve;
}

} // namespace

bool VerifieUtilisateur(SessionClient& Session, int32_t, const char* Utilisateur, const char* MotDePasse,
                        bool CompteWeb) {
    // Cleared before any test, so full access given by an earlier sign-in does not outlast this
    // one: DroitCamera grants everything while it is set.
    Session.AccesTotal = 0;
    const std::string chemin = CheminDonnees(FicheUtilisateur::NomFichier);
    if (plat::FileSize(chemin) <= 0) {
        if (CompteWeb || ReglagesCharges.AccesLibre() == 0) return false;
        Session.AccesTotal = 1;
        return true;
    }
    // The order matters: the schedule is read from the record that the search has just filled in.
    return TrouveUtilisateur(Session, Utilisateur, MotDePasse, CompteWeb) && HoraireAutorise(*Session.FicheUtilisateurSession);
}

bool VerifieUtilisateurSansHoraire(SessionClient& Session, const char* Utilisateur, const char* MotDePasse) {
    Session.AccesTotal = 0;
    *Session.FicheUtilisateurSession = FicheUtilisateur{};
    return TrouveUtilisateur(Session, Utilisateur, MotDePasse);
}

void JournaliseRefusIdentification(const char* Utilisateur, const char* Adresse) {
    static plat::Mutex verrou;
    static std::map<std::string, int64_t> derniers GUARDED_BY(verrou); // address -> minute of its last entry
    // Minutes are those of the clock, not 60 seconds since the last entry: refusals at seconds 119
    // and 120 fall in minutes 1 and 2 and are both written.
    const int64_t minute = plat::GetClock().EpochSeconds() / 60;
    const std::string adresse = Adresse ? Adresse : "";
    {
        plat::MutexLock g(verrou);
        auto it = derniers.find(adresse);
        if (it != derniers.end() && it->second == minute) return;
        // Bounds the memory used when many addresses are refused. The price is that an address
        // already noted may be journalled again within the same minute.
        if (derniers.size() > 4096) derniers.clear();
        derniers[adresse] = minute;
    }
    // The journal is written after the lock is released, with the name and address cut to 20
    // characters.
    char nom[21], detail[21];
    plat::FormatInto(nom, "%.20s", Utilisateur ? Utilisateur : "");
    plat::FormatInto(detail, "%.20s", adresse.c_str());
    EcritHistorique("Identification refusée"_cp, 'E', nom, 0, "Accès distant"_cp, detail);
}

bool SessionClient::DroitCamera(int32_t NumeroCamera, GenreDroit Genre) const {
    if (AccesTotal) return true;
    // The first entry bearing the camera's number decides, even when it says no. A camera absent
    // from the 100 entries gives no right.
    for (int i = 0; i < 100; ++i) {
        // The leading :: is needed because, inside this method, its own name hides the type.
        const ::DroitCamera& d = FicheUtilisateurSession->DroitsCameras(i);
        if (d.NumeroCamera() != NumeroCamera) continue;
        switch (Genre) {
        case GenreDroit::Visu: return d.DroitVisu() != 0;
        case GenreDroit::Magneto: return d.DroitMagneto() != 0;
        case GenreDroit::Ptz: return d.DroitPtz() != 0;
        }
    }
    return false;
}

bool AdresseDeCetHote(const char* Adresse) {
    if (!Adresse) return false;
    // Only 127.0.0.1 is this host: the rest of 127/8 plays outside hosts.
    if (std::strcmp(Adresse, "127.0.0.1") == 0) return true;
    uint32_t a = 0;
    if (!plat::TextToIpv4(Adresse, a)) return false;
    std::vector<uint32_t> hote;
    plat::HostIpv4Addresses(hote);
    for (uint32_t h : hote)
        if (h == a) return true;
    return false;
}

bool UtilisateurUniverselPermis(const char* Utilisateur, const char* Adresse) {
    // The name is compared first, so the host's addresses are looked up only for a user who gives
    // that name.
    return Utilisateur && std::strcmp(Utilisateur, UtilisateurUniversel) == 0 && AdresseDeCetHote(Adresse);
}

int32_t ReserveSlotClient(SessionClient& Session, int32_t Indice) {
    if (Indice < 0 || Indice >= NbMaxFlux || !TableCameras[Indice]) return -1;
    TH_RecupVideo& flux = *TableCameras[Indice];
    for (int32_t s = 0; s < NbSlotsClients; ++s) {
        // A non-zero mark means free. Testing and clearing it are two steps, which is why the
        // caller must hold the camera lock: two sessions could otherwise take the same slot.
        if (!flux.SlotClientLibre[s]) continue;
        flux.SlotClientLibre[s] = 0;
        Session.SlotClient = s;
        return 0;
    }
    return -1;
}

void LibereSlotClient(SessionClient& Session) {
    // The stream is found again through PositionCamera, so the caller must have set it to the
    // reserved index plus one.
    const int32_t indice = Session.PositionCamera - 1;
    const int32_t slot = Session.SlotClient;
    if (slot < 0 || slot >= NbSlotsClients || indice < 0 || indice >= NbCameras || !TableCameras[indice]) return;
    PriseVerrouCamera verrou(indice);
    if (!verrou.Tenu()) return;
    TableCameras[indice]->SlotClientLibre[slot] = 1;
    // With -1 here, a second call finds nothing to give back and cannot free a slot that another
    // session has taken since.
    Session.SlotClient = -1;
}

void ReserveAnalyse(SessionClient& Session, int32_t Indice) {
    // Stays 0 when an existing analyser is reused and becomes 1 only when this call starts one.
    Session.AnalyseCreee = 0;
    if (Indice < 0 || Indice >= NbMaxFlux || !TableCameras[Indice]) return;
    const int32_t numero = TableCameras[Indice]->NumeroCamera;
    const int32_t n = NbAnalyses;
    for (int32_t a = 0; a < n && a < NbMaxAnalysesConfig; ++a) {
        TH_analyse* analyse = TableAnalyses[a];
        if (!analyse || analyse->NumeroCamera != numero) continue;
        // The camera's analyser is shared: it starts again from its next
        // picture, and what it published for the last viewer is dropped; the
        // pauses let it settle on the new viewer before its pictures are read.
        plat::Sleep(100);
        {
            // The two locks are taken one after the other, never together: the general one for the
            // restart, the camera's for the published picture.
            PriseVerrou general(VerrouilleGeneral, DeverrouilleGeneral);
            if (general.Tenu()) analyse->Reinitialise();
        }
        plat::Sleep(100);
        if (Session.PositionCamera >= 1) {
            PriseVerrouCamera verrou(Session.PositionCamera - 1);
            if (verrou.Tenu()) {
                analyse->ImagePrete = 0;
                analyse->TailleImagePubliee = 0;
            }
        }
        plat::Sleep(100);
        Session.AnalyseSession = a;
        return;
    }
    if (n >= NbMaxAnalysesConfig) return;
    PriseVerrou general(VerrouilleGeneral, DeverrouilleGeneral);
    if (!general.Tenu()) return;
    // Read again under the lock, since another session may have added an analyser after n was
    // read, and the stale index would overwrite its entry.
    const int32_t indice = NbAnalyses;
    if (indice >= NbMaxAnalysesConfig) return;
    auto* analyse = new TH_analyse(true, 0, numero, indice, Indice);
    analyse->AnalyseADemande = 1;
    // The entry is stored before the count is raised, so the count does not cover a slot still to
    // be filled.
    TableAnalyses[indice] = analyse;
    NbAnalyses = indice + 1;
    Session.AnalyseCreee = 1;
    Session.AnalyseSession = indice;
    analyse->Start();
}

int32_t InscritUtilisateur(SessionClient& Session, const char* Utilisateur, const char* Adresse, bool& Inscrit) {
    Inscrit = false;
    std::vector<std::string> anciens;
    {
        PriseVerrou verrou(VerrouilleClients, DeverrouilleClients);
        // A full table also answers 0, like a user with no earlier address. Inscrit tells the two
        // apart.
        if (!verrou.Tenu() || NbUtilisateursConnectes >= NbMaxUtilisateursConnectes) return 0;
        // The entry is filled just past the counted ones and counted only after the loop, so the
        // search for earlier addresses does not meet it.
        UtilisateurConnecte& e = UtilisateursConnectes[NbUtilisateursConnectes];
        plat::FormatInto(e.Nom, "%.20s", Utilisateur);
        plat::FormatInto(e.Adresse, "%.40s", Adresse);
        // Copied from the entry, after the cut to its width, because RendReservations later finds
        // the entry by comparing these texts.
        plat::CopyText(Session.UtilisateurSession, e.Nom);
        plat::CopyText(Session.AdresseClient, e.Adresse);
        for (int32_t i = 0; i < NbUtilisateursConnectes; ++i) {
            const UtilisateurConnecte& u = UtilisateursConnectes[i];
            // Sessions of the same user at the same address are left alone.
            if (std::strcmp(u.Nom, e.Nom) == 0 && std::strcmp(u.Adresse, e.Adresse) != 0)
                anciens.emplace_back(u.Adresse);
        }
        ++NbUtilisateursConnectes;
        Inscrit = true;
    }
    // Outside the lock: a datagram is I/O. Each goes from a socket of its
    // own, so no shared sender needs the general lock.
    static constexpr char arret[] = "ARRET_DEMANDE;";
    int32_t envoyes = 0;
    // The length 14 is that of the text without its terminator, which is not sent. Only successful
    // sends are counted.
    for (const std::string& a : anciens)
        if (plat::SendUdpText(a, PortNotification, std::string(arret, 14))) ++envoyes;
    return envoyes;
}

void RendReservations(SessionClient& Session) {
    PriseVerrou verrou(VerrouilleClients, DeverrouilleClients);
    if (!verrou.Tenu()) return;
    // Only a session that holds the exclusive mark clears it, so ending an ordinary session leaves
    // another's reservation in place.
    if (Session.UsageExclusif) {
        const int32_t i = Session.PositionCamera - 1;
        if (i >= 0 && i < NbMaxFlux) ReservationCamera[i] = 0;
        Session.UsageExclusif = 0;
    }
    if (SessionUniqueParUtilisateur && Session.AdresseClient[0]) {
        // Only this session's own entry: another session of the same user
        // from the same address keeps its own.
        for (int32_t i = 0; i < NbUtilisateursConnectes; ++i) {
            const UtilisateurConnecte& u = UtilisateursConnectes[i];
            if (std::strcmp(u.Nom, Session.UtilisateurSession) != 0 ||
                std::strcmp(u.Adresse, Session.AdresseClient) != 0)
                continue;
            // Closes the gap: with 5 entries, removing index 1 moves entries 2 to 4 down to 1 to 3
            // and leaves 4.
            for (int32_t j = i + 1; j < NbUtilisateursConnectes; ++j) UtilisateursConnectes[j - 1] = UtilisateursConnectes[j];
            --NbUtilisateursConnectes;
            break;
        }
        // An empty address marks the session as no longer entered, so a second call cannot remove
        // the entry of a twin session.
        Session.AdresseClient[0] = 0;
    }
}
