// Cookie snapshot reader of a camera stream (MJPEG kind CGI_SANYO): the
// camera's page without and then with credentials, whose answer sets the
// session cookie; then one snapshot per connection, asked with that cookie,
// until no picture came for 5 s.
#include "U_ConfigCamera.h"
#include "U_EtatEnregistreur.h"
#include "U_LectureHttp.h"
#include "U_TH_RecupVideo.h"
#include "platform/Clock.h"

#include <cstring>
#include <string_view>

namespace {

int32_t Maintenant() { return static_cast<int32_t>(plat::GetClock().EpochSeconds()); }

} // namespace

bool CookieDeReponse(const char* Texte, size_t Lg, char* Sortie, size_t Taille) {
    const std::string_view t(Texte, Lg);
    const size_t p = t.find("Set-Cookie:");
    if (p == std::string_view::npos) return false;
    // "Cookie: name=value", up to the first attribute; the copy also stops
    // at a line end, so a cookie without attributes never drags the next
    // header lines into the snapshot requests.
    size_t n = 0;
    const size_t debut = p + 4;
    while (debut + n < Lg && t[debut + n] != ';' && static_cast<unsigned char>(t[debut + n]) >= 0x20 &&
           t[debut + n] != 0x7F)
        ++n;
    // A value still arriving is taken once its end is there.
    if (debut + n >= Lg || n > 80 || n + 1 > Taille) return false;
    std::memcpy(Sortie, t.data() + debut, n);
    Sortie[n] = 0;
    return true;
}

int32_t TH_RecupVideo::LitCookieSession(uint8_t AvecIdentite) {
    TourHttp& t = EtatHttp;
    DemandePhotoJpeg = 0;
    // The cycle's first connection is this page's.
    if (!SocketCamera.Connected() && !ConnecteHttp(t, PortHttp)) return -1;
    TexteRequeteHttp(AvecIdentite ? RequeteHttp::PageCookieIdent : RequeteHttp::PageCookie, t);
    if (!EnvoieHttp(t)) return -1;
    LgReception = 0;
    LigneCookie[0] = 0;
    int64_t derniere = plat::NowMs();
    while (SocketCamera.Connected() && !Terminated()) {
        if (ArretDemande.load() || FluxInutile()) return -1;
        if (SocketCamera.WaitData(200) <= 0) {
            if (plat::NowMs() - derniere > 5000) return -1;
            continue;
        }
        if (LgReception >= TailleBufferReception - 1) LgReception = 0;
        const int n = SocketCamera.Read(BufferReception + LgReception,
                                        static_cast<size_t>(TailleBufferReception - 1 - LgReception));
        if (n <= 0) break;
        derniere = plat::NowMs();
        if (!AvecIdentite) return 0;
        LgReception += n;
        if (CookieDeReponse(reinterpret_cast<const char*>(BufferReception), static_cast<size_t>(LgReception),
                            LigneCookie, sizeof LigneCookie))
            break;
    }
    return LigneCookie[0] ? 0 : -1;
}

int32_t TH_RecupVideo::LitImagesCgi() {
    TourHttp& t = EtatHttp;
    DemandePhotoJpeg = 0;
    int64_t derniereImage = plat::NowMs();
    LgReception = 0;
    for (int32_t tour = 1; !Terminated(); ++tour) {
        if (ArretDemande.load() || FluxInutile()) return -1;
        if (plat::NowMs() - derniereImage > 5000) return -1;
        SignaleEtat(0);
        if (tour % 11 == 0) TraiteCommandePTZ();
        if (!ConnecteHttp(t, PortHttp)) {
            SocketCamera.Close();
            return 0;
        }
        TexteRequeteHttp(RequeteHttp::PhotoCookie, t);
        EnvoieHttp(t);
        // One answer: its picture is whole at the end of the message (or at
        // its end marker when the camera sends no HTTP head); an answer that
        // stalls ends after 200 ms without data, and the next is asked.
        bool complete = false;
        while (SocketCamera.Connected() && !complete) {
            if (Terminated() || ArretDemande.load() || FluxInutile()) return -1;
            if (SocketCamera.WaitData(200) <= 0) break;
            const int n = SocketCamera.Read(BufferReception, static_cast<size_t>(TailleBufferReception));
            if (n <= 0) {
                if (t.Forme == TourHttp::Forme::Http) {
                    t.Lecteur.FinFlux();
                    for (EvenementHttp e; (e = t.Lecteur.Suivant()) != EvenementHttp::Rien &&
                                          e != EvenementHttp::Erreur;)
                        if (e == EvenementHttp::MessageFin) complete = true;
                }
                break;
            }
            if (AucuneImageMinute.load() == 0) CameraEnDefaut = 0;
            HeureDerniereDonnee = Maintenant();
            LgReception = n;
            if (t.Forme == TourHttp::Forme::Inconnue)
                t.Forme = std::memcmp(BufferReception, "HTTP/", n < 5 ? static_cast<size_t>(n) : 5) == 0
                              ? TourHttp::Forme::Http
                              : TourHttp::Forme::Brute;
            if (t.Forme == TourHttp::Forme::Brute) {
                complete = DerniereFinJpeg(BufferReception, n) >= 0;
                StockeFlux(BufferReception, n);
                continue;
            }
            t.Lecteur.Ajoute(BufferReception, static_cast<size_t>(n));
            for (EvenementHttp e; (e = t.Lecteur.Suivant()) != EvenementHttp::Rien;) {
                if (e == EvenementHttp::Corps) {
                    StockeFlux(t.Lecteur.Octets().data(), static_cast<int32_t>(t.Lecteur.Octets().size()));
                } else if (e == EvenementHttp::MessageFin) {
                    complete = true;
                    break;
                } else if (e == EvenementHttp::Erreur) {
                    SocketCamera.Close();
                    break;
                }
            }
        }
        if (complete) derniereImage = plat::NowMs();
    }
    return 0;
}

TH_RecupVideo::FinLecture TH_RecupVideo::LectureCookie() {
    TourHttp& t = EtatHttp;
    DemandePhotoJpeg = 0;
    if (!ValeursHttpAdmises(t)) {
        DefautHttp(11, 500);
        return FinLecture::Defaut;
    }
    if (!ConnecteHttp(t, PortHttp)) {
        DefautHttp(12, 500);
        return FinLecture::Defaut;
    }
    if (LitCookieSession(0) < 0) {
        DefautHttp(13, 500);
        return FinLecture::Defaut;
    }
    SocketCamera.Close();
    if (LitCookieSession(1) < 0) {
        DefautHttp(14, 500);
        return FinLecture::Defaut;
    }
    if (LitImagesCgi() < 0 && Maintenant() - HeureDerniereDonnee.load() > 10) {
        DefautHttp(15, 500);
        return FinLecture::Defaut;
    }
    SocketCamera.Close();
    return FinLecture::Normale;
}
