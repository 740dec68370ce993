// "APPLELIVE;": the mobile clients' live view, the display pictures of a
// camera pushed back to back as JPEGs at the pace the client asked for.
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_Identification.h"
#include "U_InfosClients.h"
#include "U_Requetes.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "platform/Files.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

bool FluxAffichage(const TH_RecupVideo& f) {
    return (f.RoleFlux == 1 && !f.AvecFluxVisu && f.Codec == 1) || f.RoleFlux == 2;
}

namespace {

// The Ordinal-th display stream the user may watch; -1 when none or the
// sign-in is refused. The users file is read once for the whole walk.
int32_t FluxAffichagePermis(SessionClient& s, int32_t Ordinal, const char* utilisateur, const char* motDePasse) {
    bool signe = false;
    int32_t compte = 0;
    for (int32_t i = 0; i < NbCameras.load() && i < NbMaxFlux; ++i) {
        const TH_RecupVideo* f = TableCameras[i];
        if (!f || !FluxAffichage(*f)) continue;
        if (!signe && !VerifieUtilisateur(s, f->NumeroCamera, utilisateur, motDePasse)) return -1;
        signe = true;
        if (s.DroitCamera(f->NumeroCamera, GenreDroit::Visu) && ++compte == Ordinal) return i;
    }
    return -1;
}

// How long a push with nothing to send waits before it looks again: an
// upper bound of the latency of a new picture, not a cadence of its own.
constexpr int64_t AttenteImageMs = 40;

// One complete picture at the head of the buffer: from the first FF D8 to
// the first FF D9 after it. False when there is none yet.
bool PremiereImage(const std::vector<uint8_t>& tampon, size_t lg, size_t& debut, size_t& fin) {
    static constexpr uint8_t Soi[] = {0xFF, 0xD8}, Eoi[] = {0xFF, 0xD9};
    const auto bout = tampon.begin() + static_cast<std::ptrdiff_t>(lg);
    const auto soi = std::search(tampon.begin(), bout, std::begin(Soi), std::end(Soi));
    if (soi == bout) return false;
    const auto eoi = std::search(soi + 2, bout, std::begin(Eoi), std::end(Eoi));
    if (eoi == bout) return false;
    debut = static_cast<size_t>(soi - tampon.begin());
    fin = static_cast<size_t>(eoi - tampon.begin()) + 2;
    return true;
}

// The push itself, once the slot is held; ends when the station goes, the
// session is asked to end or the recorder stops.
void Pousse(SessionClient& s, ConnexionClient& c, int32_t i) {
    TH_RecupVideo& f = *TableCameras[i];
    const size_t taille = static_cast<size_t>(std::max<int32_t>(f.TailleBufferFlux, 0));
    std::vector<uint8_t> tampon(taille);
    size_t lg = 0;
    int32_t dernier = -1;
    const int64_t pause = s.ImagesParSecondeSession >= 1 ? 1000 / s.ImagesParSecondeSession : 1000;
    const std::string defaut = std::string(DossierWeb) + "/defaut.jpg";
    while (!ArretDemande) {
        bool enDefaut = false;
        {
            PriseVerrouCamera verrou(i);
            if (verrou.Tenu()) {
                enDefaut = f.CameraEnDefaut.load() != 0;
                const int32_t compteur = f.CompteurImage.load();
                if (!enDefaut && compteur != dernier) {
                    dernier = compteur;
                    if (f.LgImage > 0 && f.BufferImage && lg + static_cast<size_t>(f.LgImage) < taille) {
                        std::memcpy(tampon.data() + lg, f.BufferImage, static_cast<size_t>(f.LgImage));
                        lg += static_cast<size_t>(f.LgImage);
                    }
                }
            }
        }
        if (enDefaut) {
            // The fault picture is read outside the camera lock.
            lg = 0;
            const auto image = plat::ReadWholeFile(defaut);
            if (image && image->size() <= taille) {
                std::memcpy(tampon.data(), image->data(), image->size());
                lg = image->size();
            }
        }
        size_t debut = 0, fin = 0;
        if (!PremiereImage(tampon, lg, debut, fin)) {
            if (!s.Patiente(AttenteImageMs)) return;
            continue;
        }
        if (!c.Envoie(tampon.data() + debut, fin - debut)) return;
        lg = 0;
        if (!s.Patiente(pause)) return;
    }
}

} // namespace

bool TraiteAppleLive(SessionClient& Session, ConnexionClient& Connexion, const char* Requete, const char*) {
    LecteurChamps l(Requete, "APPLELIVE;");
    int32_t ordinal = 0;
    if (!l.Nombre(ordinal, 30)) return true;
    Session.ImagesParSecondeSession = 0;
    char utilisateur[21] = {}, motDePasse[21] = {}, cadence[21] = {};
    if (l.Texte(utilisateur) && l.Texte(motDePasse) && l.Texte(cadence) && cadence[0])
        Session.ImagesParSecondeSession = NombreChamp(cadence);
    const int32_t i = FluxAffichagePermis(Session, ordinal, utilisateur, motDePasse);
    std::memset(motDePasse, 0, sizeof motDePasse);
    if (i < 0) return true;
    Session.PositionCamera = i + 1;
    bool slot = false;
    {
        PriseVerrouCamera verrou(i);
        slot = verrou.Tenu() && ReserveSlotClient(Session, i) == 0;
    }
    if (!slot) return true;
    Pousse(Session, Connexion, i);
    LibereSlotClient(Session);
    return true;
}
