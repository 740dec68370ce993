/*
 * Turns login and PTZ calls into HTTP requests to the camera. A login the camera answers with 200
 * is stored in a shared table, and later PTZ calls use its handle to find the address and
 * credentials again. Each request is closed before its call returns, so every command passes the
 * credentials anew. Entries are added and never removed, which keeps a handle valid once given
 * out.
 */
#include "CLIENT.h"

#include "RequeteCamera.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr uint16_t PortSdk = 37777;
constexpr int32_t PortHttp = 80;
constexpr int AttenteMs = 5000;

struct Login {
    std::string adresse, utilisateur, motDePasse;
    int32_t port = 0;
};

std::mutex g_m;
std::vector<Login> g_logins; // handle = index + 1; under g_m

// Copies the entry out because a login on another thread may make the vector reallocate, and the
// caller's request runs without the lock.
bool Copie(long handle, Login& l) {
    std::lock_guard<std::mutex> verrou(g_m);
    if (handle < 1 || static_cast<size_t>(handle) > g_logins.size()) return false;
    l = g_logins[static_cast<size_t>(handle - 1)];
    return true;
}

// The handle of an earlier login of the same camera and user; 0 when none. Under g_m.
long Existant(const char* adresse, int32_t port, const char* utilisateur, const char* motDePasse) {
    for (size_t i = 0; i < g_logins.size(); ++i)
        if (g_logins[i].adresse == adresse && g_logins[i].port == port && g_logins[i].utilisateur == utilisateur &&
            g_logins[i].motDePasse == motDePasse)
            return static_cast<long>(i + 1);
    return 0;
}

} // namespace

extern "C" {

int32_t CLIENT_Init(CLIENT_RappelDeconnexion, long) { return 1; }

long CLIENT_Login(const char* Adresse, uint16_t Port, const char* Utilisateur, const char* MotDePasse, void*,
                  int* Erreur) {
    if (Erreur) *Erreur = 2;
    if (!Adresse || !Utilisateur || !MotDePasse) return 0;
    const int32_t port = Port == PortSdk ? PortHttp : Port;
    {
        std::lock_guard<std::mutex> verrou(g_m);
        // The search uses the mapped port, so logins on 37777 and on 80 share one handle; a match
        // is answered without contacting the camera.
        if (const long h = Existant(Adresse, port, Utilisateur, MotDePasse)) {
            if (Erreur) *Erreur = 0;
            return h;
        }
    }
    // Outside the lock: the request may take seconds.
    codecs::RequeteCamera r;
    const int code = r.Get(Adresse, port, Utilisateur, MotDePasse, "/cgi-bin/magicBox.cgi?action=getDeviceType",
                           AttenteMs);
    r.Ferme();
    if (code != 200) {
        // An HTTP status other than 200, such as 401, counts as a refusal.
        if (Erreur) *Erreur = code > 0 ? 1 : 2;
        return 0;
    }
    if (Erreur) *Erreur = 0;
    std::lock_guard<std::mutex> verrou(g_m);
    // Another thread may have added the same login while this request ran; searching again keeps
    // one entry per login.
    if (const long h = Existant(Adresse, port, Utilisateur, MotDePasse)) return h;
    g_logins.push_back({Adresse, Utilisateur, MotDePasse, port});
    return static_cast<long>(g_logins.size());
}

int32_t CLIENT_PTZControl(long Handle, int32_t Canal, int32_t Commande, int32_t Pas, int32_t Arret) {
    static const char* const codes[] = {"Up", "Down", "Left", "Right", "ZoomTele", "ZoomWide"};
    const char* code = Commande >= 0 && Commande <= 5 ? codes[Commande]
                       : Commande == 10               ? "GotoPreset"
                       : Commande == 11               ? "SetPreset"
                                                      : nullptr;
    Login l;
    if (!code || !Copie(Handle, l)) return 0;
    char chemin[160];
    // Channels count from 0 here and from 1 in the request: Canal 0, Commande 10, Pas 3 gives
    // channel=1, code=GotoPreset, arg2=3.
    std::snprintf(chemin, sizeof chemin, "/cgi-bin/ptz.cgi?action=%s&channel=%d&code=%s&arg1=0&arg2=%d&arg3=0",
                  Arret ? "stop" : "start", Canal + 1, code, Pas);
    codecs::RequeteCamera r;
    const int resultat = r.Get(l.adresse.c_str(), l.port, l.utilisateur.c_str(), l.motDePasse.c_str(), chemin, AttenteMs);
    r.Ferme();
    return resultat == 200 ? 1 : 0;
}

}
