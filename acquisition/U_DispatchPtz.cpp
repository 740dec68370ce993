// PTZ dispatcher: the one place where a head's commands leave the recorder.
// Requesters set request bytes in the stream object; the threads that read
// the camera's pictures call here on their turns, and one pending request is
// taken per call, built and sent.
#include "U_TH_RecupVideo.h"

#include "U_Digest.h"
#include "U_LecteurHttp.h"
#include "U_Verrous.h"
#include "platform/Clock.h"
#include "platform/Text.h"

#include <cstring>
#include <string>

namespace {

constexpr int32_t PtzSdk = 24, PtzHttpDigest = 25, PtzVivotekPz = 15;
constexpr int ConnexionMaxMs = 1000; // a dead head must not stall picture reading

// What the call took, in the order it is sent.
enum Prise : uint32_t {
    Mouvement = 1u << 1,
    Stop = 1u << 2,
    Centrage = 1u << 0,
    ZoomPlus = 1u << 3,
    ZoomMoins = 1u << 4,
    AllerPreset = 1u << 5,
    MemoPreset = 1u << 6,
    ArretApresMouvement = 1u << 7,
    ArretZoom = 1u << 8,
};

bool Attente(const std::atomic<uint8_t>& d) { return d.load(std::memory_order_relaxed) != 0; }

// Reads an answer head for up to AttenteMs into Tampon (zero-terminated).
int32_t LitReponse(plat::TcpConnection& s, char* Tampon, int32_t Capacite, int AttenteMs) {
    const int64_t fin = plat::NowMs() + AttenteMs;
    int32_t lg = 0;
    Tampon[0] = 0;
    while (lg < Capacite - 1) {
        const int64_t reste = fin - plat::NowMs();
        if (reste <= 0 && lg > 0) break;
        const int n = s.ReadWithTimeout(Tampon + lg, static_cast<size_t>(Capacite - 1 - lg),
                                        static_cast<int>(reste > 0 ? reste : 0));
        if (n <= 0) break;
        lg += n;
        Tampon[lg] = 0;
        if (std::strstr(Tampon, "\r\n\r\n")) break;
    }
    return lg;
}

// The WWW-Authenticate value of an answer, by plain text search.
bool DefiReponse(const char* Reponse, DefiAuthHttp& Defi) {
    const std::string r(Reponse);
    std::string bas = r;
    for (char& c : bas) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t d = 0;
    while ((d = bas.find("www-authenticate:", d)) != std::string::npos) {
        d += 17;
        const size_t f = r.find("\r\n", d);
        DefiAuthHttp defi;
        if (LitDefiAuth(std::string_view(r).substr(d, f == std::string::npos ? std::string::npos : f - d), defi) &&
            defi.Type == DefiAuthHttp::Schema::Digest) {
            Defi = defi;
            return true;
        }
    }
    return false;
}

} // namespace

// The request with its Basic line replaced by the Digest answer of the
// known challenge; false when it has no Basic line or the challenge cannot
// be answered.
static bool PasseEnDigest(TH_RecupVideo& f, uint32_t& Nc, std::string& Requete) {
    const size_t b = Requete.find("Authorization: Basic");
    if (b == std::string::npos) return false;
    const std::string valeur =
        AutorisationDigest(f.DefiPtz, f.Utilisateur, f.MotDePasse, "GET", f.DernierCheminPtz, ++Nc, CnonceDigest);
    if (valeur.empty()) return false;
    Requete = Requete.substr(0, b) + "Authorization: " + valeur + "\r\nConnection: keep-alive\r\n\r\n";
    return true;
}

void TH_RecupVideo::TraiteCommandePTZ() {
    // Nothing pending: no lock, no system call (this runs on every read turn).
    if (!Attente(DemandeDeplacement) && !Attente(DemandeStopPtz) && !Attente(DemandeCentrage) &&
        !Attente(DemandeZoomPlus) && !Attente(DemandeZoomPlusContinu) && !Attente(DemandeZoomMoins) &&
        !Attente(DemandeZoomMoinsContinu) && !Attente(DemandeAllerPreset) && !Attente(DemandeMemoPreset) &&
        !Attente(DemandeArretZoom) && !Attente(ArretPtzAttendu) && !Attente(ArretZoomAttendu) && !Attente(RetourPreset))
        return;
    // The other caller of this object is sending: its turn, not ours.
    if (CommandePtzEnCours.test_and_set(std::memory_order_acquire)) return;
    struct Libere {
        std::atomic_flag& f;
        ~Libere() { f.clear(std::memory_order_release); }
    } libere{CommandePtzEnCours};

    uint32_t prise = 0;
    int32_t x = 0, y = 0, l = 0, h = 0, p = 0;
    {
        PriseVerrouCamera verrou(IndiceCamera);
        const int32_t maintenant = static_cast<int32_t>(plat::GetClock().EpochSeconds());
        if (RetourPreset && maintenant - DebutRetourPreset >= DelaiRetourPreset) {
            RetourPreset = 0;
            DemandeAllerPreset = 1;
            NumeroPreset = 0;
        }
        auto nombres = [&] {
            HeureDernierClicPtz = maintenant;
            x = PtzX;
            y = PtzY;
            l = PtzLargeur;
            h = PtzHauteur;
        };
        int32_t duree = 0;
        if (DemandeDeplacement.exchange(0)) {
            prise |= Mouvement;
            nombres();
        } else if (DemandeStopPtz.exchange(0)) {
            prise |= Stop;
        }
        if (DemandeCentrage.exchange(0)) {
            prise |= Centrage;
            nombres();
        } else if (Attente(DemandeZoomPlus) || Attente(DemandeZoomPlusContinu)) {
            prise |= ZoomPlus;
            ZoomContinu = DemandeZoomPlusContinu.exchange(0);
            DemandeZoomPlus = 0;
        } else if (Attente(DemandeZoomMoins) || Attente(DemandeZoomMoinsContinu)) {
            prise |= ZoomMoins;
            ZoomContinu = DemandeZoomMoinsContinu.exchange(0);
            DemandeZoomMoins = 0;
        } else if (DemandeAllerPreset.exchange(0)) {
            prise |= AllerPreset;
            p = NumeroPreset + 1;
            duree = DureePreset.exchange(0);
        } else if (DemandeMemoPreset.exchange(0)) {
            prise |= MemoPreset;
            p = NumeroPreset + 1;
        } else if (DemandeArretZoom.exchange(0)) {
            prise |= ArretZoom;
            ZoomContinu = 0;
        } else if (TypePtz == PtzSdk || TypePtz == PtzHttpDigest) {
            // The stepped zoom of these heads runs 300 ms before its stop.
            const int64_t t = plat::NowMs();
            if (ArretPtzAttendu.exchange(0)) {
                prise |= ArretApresMouvement;
            } else if (ArretZoomAttendu) {
                if (TopDebutZoom > t || t - TopDebutZoom > 300) {
                    prise |= ArretZoom;
                    ArretZoomAttendu = 0;
                }
            }
            if (!ArretZoomAttendu) TopDebutZoom = t;
        } else if (ArretPtzAttendu.exchange(0)) {
            prise |= ArretApresMouvement;
        } else if (ArretZoomAttendu.exchange(0)) {
            prise |= ArretZoom;
        }
        // An operator's command cancels a pending return to preset 1.
        if (prise & (Mouvement | Stop | Centrage | ZoomPlus | ZoomMoins | AllerPreset | MemoPreset)) RetourPreset = 0;
        if (duree != 0) {
            RetourPreset = 1;
            DelaiRetourPreset = duree;
            DebutRetourPreset = maintenant;
        }
    }
    if ((prise & Centrage) && (h < 1 || l < 1)) prise &= ~Centrage;
    if (prise == 0) return;

    const int32_t maintenant = static_cast<int32_t>(plat::GetClock().EpochSeconds());
    HeureDernierPtz = maintenant;
    PtzBouge = 1;
    if (PtzParPlanning.exchange(0) == 0) {
        HeurePtzManuel = maintenant;
        PtzManuel = 1;
    }

    // One command, by priority.
    uint32_t type;
    if (prise & Mouvement) type = 1;
    else if (prise & Stop) type = 2;
    else if (prise & Centrage) type = 0;
    else if (prise & ZoomPlus) type = 3;
    else if (prise & ZoomMoins) type = 4;
    else if (prise & AllerPreset) type = 5;
    else if (prise & MemoPreset) type = TypePtz == PtzVivotekPz ? 10 : 6;
    else if (prise & ArretApresMouvement) type = 7;
    else type = 8;

    const bool zoom = type == 3 || type == 4 || type == 8;
    const uint8_t secondaire = (PtzSecondaire && !zoom) ? 1 : 0;
    const bool preset = type == 5 || type == 6 || type == 10;
    std::string adresse = AdresseIP;
    int32_t port = PortHttp;
    if (secondaire) {
        adresse = AdressePtzSecondaire;
        port = PortPtzSecondaire;
    }
    char requete[TailleCommandePtz];
    int32_t lg = 0;
    ConstruitCommandePTZ(secondaire, type, x, y, l, h, p, requete, lg);

    plat::TcpConnection& s = SocketCommande;
    if (s.Connect(adresse, port, ConnexionMaxMs)) {
        std::string texte(requete, lg);
        const bool digest = !secondaire && (TypePtz == PtzSdk || TypePtz == PtzHttpDigest);
        // A head that once challenged gets Digest at once: the password
        // never goes in clear to it again.
        if (digest && DefiPtz.Type == DefiAuthHttp::Schema::Digest && lg > 0) PasseEnDigest(*this, NcPtz, texte);
        if (!texte.empty() && s.WriteAll(texte, 2000) && digest) {
            const int32_t n = LitReponse(s, ReponseCommande, 1001, 200);
            DefiAuthHttp defi;
            if (n > 0 && std::strstr(ReponseCommande, "Unauthorized") && DefiReponse(ReponseCommande, defi)) {
                DefiPtz = defi;
                NcPtz = 0;
                std::string nouvelle(requete, lg);
                if (PasseEnDigest(*this, NcPtz, nouvelle)) {
                    s.Close();
                    plat::Sleep(10);
                    if (s.Connect(adresse, port, ConnexionMaxMs) && s.WriteAll(nouvelle, 2000))
                        LitReponse(s, ReponseCommande, 1001, 200);
                }
            }
        }
        plat::Sleep(1);
        if (TypePtz == 12 || TypePtz == 27 || TypePtz == 13) plat::Sleep(100);
        if (TypePtz == PtzVivotekPz && type == 10) {
            // This head stores over an existing preset only once it is
            // deleted: delete, let it settle, store.
            s.Close();
            plat::Sleep(1500);
            ConstruitCommandePTZ(0, 6, x, y, l, h, p, requete, lg);
            if (s.Connect(AdresseIP, PortHttp, ConnexionMaxMs) && lg > 0) s.WriteAll(requete, lg, 2000);
            plat::Sleep(500);
        }
        s.Close();
        // Presets given to the second controller go to the camera too.
        if (secondaire && preset && PtzActif) {
            const uint32_t echo = type == 5 ? 5 : (TypePtz == PtzVivotekPz ? 10 : 6);
            ConstruitCommandePTZ(0, echo, x, y, l, h, p, requete, lg);
            if (lg > 0 && s.Connect(AdresseIP, PortHttp, ConnexionMaxMs)) s.WriteAll(requete, lg, 2000);
            s.Close();
        }
    }
    std::memset(requete, 0, sizeof requete);
}
