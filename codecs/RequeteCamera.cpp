/*
 * Sends a GET over TCP and returns the status code of the answer, with a second attempt when a 401
 * carries a Digest challenge. Get checks and builds the request, Envoie connects, sends and reads,
 * and AjouteReponse feeds the bytes to the HTTP reader until the head is complete. Connection,
 * reader and body are members reused by each attempt, so they are reset before connecting.
 */
#include "RequeteCamera.h"

#include <string>

namespace codecs {
namespace {

// Refusing control characters keeps a line break in an argument from ending a header line early.
// Null is refused; an empty text passes.
bool TexteSur(const char* t) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(t); p && *p; ++p)
        if (*p < 0x20 || *p == 0x7F) return false;
    return t != nullptr;
}

std::string Texte(const char* adresse, const std::string& chemin, const std::string& autorisation) {
    std::string r = "GET " + chemin + " HTTP/1.1\r\nHost: " + adresse + "\r\nConnection: keep-alive\r\n";
    if (!autorisation.empty()) r += "Authorization: " + autorisation + "\r\n";
    return r + "\r\n";
}

} // namespace

void RequeteCamera::VideCorps() {
    for (EvenementHttp e; (e = Lecteur.Suivant()) != EvenementHttp::Rien;) {
        if (e == EvenementHttp::Corps) Corps.insert(Corps.end(), Lecteur.Octets().begin(), Lecteur.Octets().end());
        if (e == EvenementHttp::Erreur || e == EvenementHttp::MessageFin) break;
    }
}

void RequeteCamera::Ferme() {
    Connexion.Close();
    Lecteur.Vide();
    Corps.clear();
}

int RequeteCamera::Envoie(const char* Adresse, int32_t Port, const std::string& Requete, int AttenteMs,
                          DefiAuthHttp& Defi) {
    // Clears what the previous attempt left, so the body of a 401 does not mix with the retry's
    // answer.
    Ferme();
    Lecteur.DecoupeParties(false);
    if (!Connexion.Connect(Adresse, Port, AttenteMs)) return -1;
    if (!Connexion.WriteAll(Requete, AttenteMs)) return 0;
    uint8_t tampon[4096];
    for (;;) {
        const int n = Connexion.ReadWithTimeout(tampon, sizeof tampon, AttenteMs);
        // A timeout, a closed connection or a read error before the head is complete gives 0.
        if (n <= 0) return 0;
        const int code = AjouteReponse(tampon, static_cast<size_t>(n), Defi);
        if (code != -2) return code;
    }
}

int RequeteCamera::AjouteReponse(const uint8_t* Octets, size_t n, DefiAuthHttp& Defi) {
    Lecteur.Ajoute(Octets, n);
    for (EvenementHttp e; (e = Lecteur.Suivant()) != EvenementHttp::Rien;) {
        if (e == EvenementHttp::Erreur) return 0;
        if (e != EvenementHttp::Entetes) continue;
        if (Lecteur.Code() == 401) ChoisitDefiAuth(Lecteur.Entetes(), Defi);
        VideCorps();
        return Lecteur.Code();
    }
    return -2;
}

int RequeteCamera::Get(const char* Adresse, int32_t Port, const char* Utilisateur, const char* MotDePasse,
                       const char* Chemin, int AttenteMs) {
    if (!TexteSur(Adresse) || !Adresse[0] || !TexteSur(Utilisateur) || !TexteSur(MotDePasse) || !TexteSur(Chemin))
        return 0;
    // The request line and the Digest computation share this path, because the digest covers the
    // URI: "video" becomes "/video" in both.
    const std::string chemin = Chemin[0] == '/' ? Chemin : std::string("/") + Chemin;
    const bool identite = Utilisateur[0] != 0;
    DefiAuthHttp defi;
    int code = Envoie(Adresse, Port, Texte(Adresse, chemin, identite ? AutorisationBasic(Utilisateur, MotDePasse) : ""),
                      AttenteMs, defi);
    if (code == 401 && identite && defi.Type == DefiAuthHttp::Schema::Digest) {
        const std::string reponse = AutorisationDigest(defi, Utilisateur, MotDePasse, "GET", chemin, 1, "0a4f113b");
        // A challenge in the second answer lands here and is ignored, so there is no third
        // attempt. If no Digest text can be made, the 401 is returned.
        DefiAuthHttp autre;
        if (!reponse.empty()) code = Envoie(Adresse, Port, Texte(Adresse, chemin, reponse), AttenteMs, autre);
    }
    return code;
}

} // namespace codecs
