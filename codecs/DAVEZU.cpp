#include "DAVEZU.h"

#include "U_LecteurHttp.h"
#include "platform/Socket.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int AttenteMs = 5000;
constexpr int AttenteLectureMs = 5;

struct Place {
    plat::TcpConnection connexion;
    LecteurHttp lecteur{SensHttp::Reponse};
    std::vector<uint8_t> corps; // body bytes read with the head, not handed out yet
    bool ouverte = false;
};

std::array<Place, DAVEZU_NB_PLACES> g_places;

bool TexteSur(const char* t) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(t); p && *p; ++p)
        if (*p < 0x20 || *p == 0x7F) return false;
    return t != nullptr;
}

std::string Requete(const char* adresse, const char* chemin, const std::string& autorisation) {
    std::string r = "GET ";
    r += chemin[0] == '/' ? chemin : std::string("/") + chemin;
    r += " HTTP/1.1\r\nHost: ";
    r += adresse;
    r += "\r\nConnection: keep-alive\r\n";
    if (!autorisation.empty()) r += "Authorization: " + autorisation + "\r\n";
    r += "\r\n";
    return r;
}

// Takes the body events out of what the reader holds.
void Vide(Place& p, std::vector<uint8_t>& sortie) {
    for (EvenementHttp e; (e = p.lecteur.Suivant()) != EvenementHttp::Rien;) {
        if (e == EvenementHttp::Corps) sortie.insert(sortie.end(), p.lecteur.Octets().begin(), p.lecteur.Octets().end());
        if (e == EvenementHttp::Erreur || e == EvenementHttp::MessageFin) break;
    }
}

// One request on a new connection; its answer's code (0: no answer, -1:
// no connection), the challenge of a 401 in defi.
int Demande(Place& p, const char* adresse, int32_t port, const std::string& requete, DefiAuthHttp& defi) {
    p.connexion.Close();
    p.lecteur.Vide();
    p.lecteur.DecoupeParties(false);
    p.corps.clear();
    if (!p.connexion.Connect(adresse, port, AttenteMs)) return -1;
    if (!p.connexion.WriteAll(requete, AttenteMs)) return 0;
    uint8_t tampon[4096];
    for (;;) {
        const int n = p.connexion.ReadWithTimeout(tampon, sizeof tampon, AttenteMs);
        if (n <= 0) return 0;
        p.lecteur.Ajoute(tampon, static_cast<size_t>(n));
        for (EvenementHttp e; (e = p.lecteur.Suivant()) != EvenementHttp::Rien;) {
            if (e == EvenementHttp::Erreur) return 0;
            if (e != EvenementHttp::Entetes) continue;
            if (p.lecteur.Code() == 401) ChoisitDefiAuth(p.lecteur.Entetes(), defi);
            // Body bytes read with the head go out at the first read.
            Vide(p, p.corps);
            return p.lecteur.Code();
        }
    }
}

} // namespace

extern "C" {

int32_t DAVEZU_Connect(int32_t place, const char* adresse, int32_t port, const char* utilisateur,
                       const char* motDePasse, const char* chemin) {
    if (place < 0 || place >= DAVEZU_NB_PLACES || !TexteSur(adresse) || !TexteSur(chemin) ||
        !TexteSur(utilisateur) || !TexteSur(motDePasse) || !adresse[0])
        return -3;
    Place& p = g_places[place];
    p.ouverte = false;
    const bool identite = utilisateur[0] != 0;
    DefiAuthHttp defi;
    int code = Demande(p, adresse, port, Requete(adresse, chemin, identite ? AutorisationBasic(utilisateur, motDePasse) : ""),
                       defi);
    if (code == 401 && identite && defi.Type == DefiAuthHttp::Schema::Digest) {
        const std::string uri = chemin[0] == '/' ? chemin : std::string("/") + chemin;
        const std::string reponse =
            AutorisationDigest(defi, utilisateur, motDePasse, "GET", uri, 1, "0a4f113b");
        DefiAuthHttp autre;
        if (!reponse.empty()) code = Demande(p, adresse, port, Requete(adresse, chemin, reponse), autre);
    }
    if (code != 200) {
        p.connexion.Close();
        p.lecteur.Vide();
        return code < 0 ? -1 : -2;
    }
    p.ouverte = true;
    return 0;
}

int32_t DAVEZU_Attend(int32_t place, int32_t ms) {
    if (place < 0 || place >= DAVEZU_NB_PLACES || !g_places[place].ouverte) return 0;
    Place& p = g_places[place];
    return !p.corps.empty() || p.connexion.WaitData(ms) == 1 ? 1 : 0;
}

int32_t DAVEZU_Read(int32_t place, uint8_t* tampon, int32_t capacite) {
    if (place < 0 || place >= DAVEZU_NB_PLACES || !tampon || capacite < 1) return -1;
    Place& p = g_places[place];
    if (!p.ouverte) return -1;
    if (p.corps.empty()) {
        if (p.connexion.WaitData(AttenteLectureMs) != 1) return 0;
        // The head is off already: the bytes go through the reader for the
        // chunked framing, the rest at most capacite at a time.
        std::vector<uint8_t> lus(static_cast<size_t>(capacite));
        const int n = p.connexion.Read(lus.data(), lus.size());
        if (n <= 0) {
            p.ouverte = false;
            return -1;
        }
        p.lecteur.Ajoute(lus.data(), static_cast<size_t>(n));
        Vide(p, p.corps);
    }
    const size_t n = std::min(p.corps.size(), static_cast<size_t>(capacite));
    std::memcpy(tampon, p.corps.data(), n);
    p.corps.erase(p.corps.begin(), p.corps.begin() + static_cast<long>(n));
    return static_cast<int32_t>(n);
}

int32_t DAVEZU_Disconnect(int32_t place) {
    if (place < 0 || place >= DAVEZU_NB_PLACES) return -1;
    Place& p = g_places[place];
    p.ouverte = false;
    p.connexion.Close();
    p.lecteur.Vide();
    p.corps.clear();
    return 0;
}

}
