/*
 * Decides whether a web request is accepted, as which user, and which stream its camera number
 * stands for. IdentifieRequeteWeb builds an IdentiteWeb from the user file, the request's Basic
 * credentials and the page session known for the address; PositionFluxWeb then takes that identity
 * and turns a number into a 1-based stream position, where 0 means no stream. Page sessions live
 * in one map shared under a mutex, while user records are read from the file at each lookup.
 */
#include "U_IdentificationWeb.h"

#include "U_Base64.h"
#include "U_JetonsPage.h"
#include "U_Plannings.h"
#include "U_Utilisateurs.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Network.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>

namespace {

// Held for each access to sessionsPages. UtilisateurSessionPage returns a copy of the name, so
// callers keep nothing that points into the map.
std::mutex verrouPages;
std::map<std::string, std::pair<std::string, int64_t>> sessionsPages; // address -> user, end

// Compares without stopping at the first difference, so the time taken does
// not tell how much of a password was right.
bool MemesOctets(const char* a, const char* b, size_t n) {
    uint8_t d = 0;
    for (size_t i = 0; i < n; ++i) d |= static_cast<uint8_t>(a[i] ^ b[i]);
    return d == 0;
}

// Only the text is lowered, so motif must be given in lower case. A text shorter than motif stops
// at its terminating zero.
bool DebutSansCasse(const char* p, const char* motif) {
    for (; *motif; ++p, ++motif)
        if (!*p || std::tolower(static_cast<unsigned char>(*p)) != *motif) return false;
    return true;
}

// The record of that name, with its password checked when one is given.
bool TrouveUtilisateur(const std::string& Nom, const std::string* MotDePasse, FicheUtilisateur& Fiche) {
    if (Nom.empty()) return false;
    LecteurFiches lecteur(CheminDonnees(FicheUtilisateur::NomFichier), FicheUtilisateur::Taille);
    // Each record is read straight into Fiche, so after a false result it may hold some other
    // user's record; callers must go by the return value.
    while (lecteur.Suivante(Fiche.octets)) {
        // The first record with the name settles the answer, and a later duplicate is not tried.
        if (Fiche.NomUtilisateur() != Nom) continue;
        if (!MotDePasse) return true;
        if (!Fiche.CompteWebActif()) return false;
        char clair[TailleMotDePasse] = {}, voulu[TailleMotDePasse] = {};
        DemasqueMotDePasse(Fiche.MotDePasseUtilisateur().data(), clair);
        // A password must leave room for a zero. Both buffers start zeroed and are compared over
        // their full size, so length counts too: "abc" and "abcd" differ at the fourth byte.
        if (MotDePasse->size() < sizeof voulu) std::memcpy(voulu, MotDePasse->data(), MotDePasse->size());
        const bool meme = MotDePasse->size() < sizeof voulu && MemesOctets(clair, voulu, sizeof clair);
        std::memset(clair, 0, sizeof clair);
        std::memset(voulu, 0, sizeof voulu);
        return meme;
    }
    return false;
}

} // namespace

void InscritSessionPage(const std::string& Adresse, const std::string& Utilisateur, int64_t Expiration) {
    std::lock_guard<std::mutex> g(verrouPages);
    // An address holds one session: a new sign-in from it replaces the previous user and end time.
    sessionsPages[Adresse] = {Utilisateur, Expiration};
}

void OublieSessionsPage() {
    std::lock_guard<std::mutex> g(verrouPages);
    sessionsPages.clear();
}

std::string UtilisateurSessionPage(const std::string& Adresse) {
    const int64_t maintenant = plat::GetClock().EpochSeconds();
    std::lock_guard<std::mutex> g(verrouPages);
    auto it = sessionsPages.find(Adresse);
    if (it == sessionsPages.end()) return {};
    // The end time itself is already too late: a session ending at 1000 is gone when the clock
    // reads 1000. The entry is dropped on that lookup.
    if (it->second.second <= maintenant) {
        sessionsPages.erase(it);
        return {};
    }
    return it->second.first;
}

bool AdresseHoteWeb(const std::string& Adresse) {
    if (Adresse == "127.0.0.1") return true;
    uint32_t a = 0;
    if (!plat::TextToIpv4(Adresse, a) || (plat::NetworkToHostOrder(a) >> 24) == 127) return false;
    std::vector<uint32_t> hote;
    plat::HostIpv4Addresses(hote);
    for (uint32_t h : hote)
        if (h == a) return true;
    return false;
}

bool LitBasic(const char* Requete, std::string& Utilisateur, std::string& MotDePasse) {
    if (!Requete) return false;
    // The search starts after the first line feed, so the request line itself is not taken for a
    // header.
    for (const char* p = Requete; (p = std::strchr(p, '\n')) != nullptr;) {
        ++p;
        static constexpr char nom[] = "authorization:";
        if (!DebutSansCasse(p, nom)) continue;
        // sizeof counts the closing zero, hence the minus one: 14 characters are skipped.
        const char* v = p + sizeof nom - 1;
        while (*v == ' ' || *v == '\t') ++v;
        // Another scheme, such as Bearer, ends the search at once.
        if (!DebutSansCasse(v, "basic ")) return false;
        v += 6;
        while (*v == ' ') ++v;
        const char* fin = v;
        while (*fin && *fin != '\r' && *fin != '\n') ++fin;
        std::string texte(v, static_cast<size_t>(fin - v));
        if (texte.size() > 400) return false;
        // Decoding is done in place and n is the decoded length. Zero or a negative result becomes
        // an empty text, which has no ':' and is refused below.
        const int32_t n = DecodeBase64(texte.data());
        const std::string clair(texte.data(), static_cast<size_t>(n > 0 ? n : 0));
        // Only the first colon separates, so a password may contain others: "op:a:b" gives user
        // "op" and password "a:b".
        const size_t deux = clair.find(':');
        if (deux == std::string::npos) return false;
        Utilisateur = clair.substr(0, deux);
        MotDePasse = clair.substr(deux + 1);
        return true;
    }
    return false;
}

IdentiteWeb IdentifieRequeteWeb(const std::string& Utilisateur, const char* Requete, const std::string& Adresse) {
    IdentiteWeb id;
    // With no user records to check against, the AccesLibre setting alone decides, and SansFichier
    // tells PositionFluxWeb not to filter by user.
    if (plat::FileSize(CheminDonnees(FicheUtilisateur::NomFichier)) <= 0) {
        id.Acceptee = id.SansFichier = ReglagesCharges.AccesLibre() != 0;
        return id;
    }
    const std::string page = UtilisateurSessionPage(Adresse);
    if (Utilisateur == UtilisateurUniverselWeb) {
        if (!page.empty()) {
            // A signed-in page lists every camera, within its user's rights.
            id.Acceptee = TrouveUtilisateur(page, nullptr, id.Fiche) && HoraireAutorise(id.Fiche);
            return id;
        }
        // Without a page session, the universal name is accepted only from the machine itself.
        id.Acceptee = id.TousUtilisateurs = AdresseHoteWeb(Adresse);
        return id;
    }
    if (Utilisateur.empty()) return id;
    std::string nom, motDePasse;
    bool signe = false;
    // The name in the header must be the one asked for. When it is, the page session is not
    // consulted, even if the password proves wrong; the other branch serves requests without
    // matching credentials.
    if (LitBasic(Requete, nom, motDePasse) && nom == Utilisateur)
        signe = TrouveUtilisateur(nom, &motDePasse, id.Fiche) ||
                (JetonPageValide(Adresse, nom, motDePasse) && TrouveUtilisateur(nom, nullptr, id.Fiche));
    else if (page == Utilisateur)
        signe = TrouveUtilisateur(page, nullptr, id.Fiche);
    std::fill(motDePasse.begin(), motDePasse.end(), '\0');
    // signe comes first because id.Fiche holds the right user's record only when it is true, and
    // the schedule is read from that record.
    id.Acceptee = signe && HoraireAutorise(id.Fiche);
    return id;
}

// The first entry for the camera decides, and a camera absent from the list gives no right.
bool DroitWeb(const FicheUtilisateur& Fiche, int32_t NumeroCamera, GenreDroitWeb Genre) {
    for (int i = 0; i < 100; ++i) {
        const DroitCamera& d = Fiche.DroitsCameras(i);
        if (d.NumeroCamera() != NumeroCamera) continue;
        switch (Genre) {
        case GenreDroitWeb::Visu: return d.DroitVisu() != 0;
        case GenreDroitWeb::Magneto: return d.DroitMagneto() != 0;
        case GenreDroitWeb::Ptz: return d.DroitPtz() != 0;
        }
    }
    return false;
}

// Returns a position in Flux counted from 1, or 0 when no stream of the camera suits the use.
int32_t ChoisitFluxWeb(const std::vector<FormeFluxWeb>& Flux, int32_t NumeroCamera, UsageFluxWeb Usage) {
    int32_t choisi = 0;
    for (size_t i = 0; i < Flux.size(); ++i) {
        const FormeFluxWeb& f = Flux[i];
        if (f.NumeroCamera != NumeroCamera) continue;
        const int32_t position = static_cast<int32_t>(i) + 1;
        switch (Usage) {
        case UsageFluxWeb::Lecture:
            if (f.RoleFlux == 1) return position;
            break;
        case UsageFluxWeb::H264:
            if (f.RoleFlux == 3) return position;
            break;
        case UsageFluxWeb::Live:
            if (f.RoleFlux != 2 && f.Codec != 1) break;
            // For Live, a stream with RoleFlux 2 wins at once wherever it stands; failing that,
            // the last one with Codec 1 is kept. If positions 1 and 2 both have Codec 1 and
            // neither has role 2, the answer is 2.
            choisi = position;
            if (f.RoleFlux == 2) return choisi;
            break;
        }
    }
    return choisi;
}

int32_t PositionFluxWeb(const IdentiteWeb& Identite, int32_t Numero, const std::vector<FicheCamera>& Cameras,
                        bool CamerasLues, const std::vector<FormeFluxWeb>& Flux, UsageFluxWeb Usage,
                        GenreDroitWeb Droit) {
    if (!Identite.Acceptee || Numero < 1) return 0;
    const bool sansFiltre = Identite.SansFichier || Identite.TousUtilisateurs;
    // With no camera list to go through, Numero is itself the stream position, but only for an
    // unfiltered identity. A named user gets 0, as rights cannot be matched to cameras.
    if (Identite.SansFichier || !CamerasLues)
        return sansFiltre && Numero <= static_cast<int32_t>(Flux.size()) ? Numero : 0;
    if (Identite.TousUtilisateurs) {
        // Every record counts, used or not.
        if (Numero > static_cast<int32_t>(Cameras.size())) return 0;
        return ChoisitFluxWeb(Flux, Cameras[static_cast<size_t>(Numero - 1)].NumeroCamera(), Usage);
    }
    int32_t compte = 0;
    for (const FicheCamera& c : Cameras) {
        // Numero is a rank among the active cameras this user holds Droit on, not a camera number.
        // With cameras 1, 2, 3 and 2 inactive, Numero 2 means camera 3 here but camera 2 in the
        // unfiltered case above. The same Numero may also mean another camera under another Droit.
        if (!c.CameraActive() || !DroitWeb(Identite.Fiche, c.NumeroCamera(), Droit)) continue;
        if (++compte == Numero) return ChoisitFluxWeb(Flux, c.NumeroCamera(), Usage);
    }
    return 0;
}
