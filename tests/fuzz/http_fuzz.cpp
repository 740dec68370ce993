// Peer bytes against the HTTP message reader, as requests or as responses,
// in spans cut by the first bytes of the input. The same bytes given as one
// span must give the same events; no more body bytes come out than went in;
// part bytes only come between a part's start and end; an error stays; the
// reader keeps nothing of a span once it has said Rien (each span lives in
// a heap block freed right then, so AddressSanitizer sees any such read).
//
// The same bytes, cut into the same reads, then go through the HTTP camera
// readers' steps as camera answers: the challenge, the session id, the
// session text, the cookie, the vendor header stripping, the end marker
// search, the camera-pushed RTP datagram cut, and the JPEG frame store.
// Values taken from the camera never hold a control character; no buffer
// is read or written outside its bounds.
//
// As camera sound, the same reads go through the skip of the answer's head
// (cut anywhere, it finds the same sound as in one span, and only after a
// 200) and the makers' block headers, which never write past the block.
// They also go, in the same reads, to the camera libraries' answer reader,
// and whole, as a picture block, to the Axis reader's JPEG header correction
// and to the Axis library's cut of the quantisation segments.
#include "FluxIsole.h"
#include "U_BlocsSon.h"
#include "U_LecteurHttp.h"
#include "RequeteCamera.h"
#include "U_LectureHttp.h"
#include "Verifie.h"
#include "U_Th_Recup_Axis.h"
#include "ZIVIVOV.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Bilan {
    std::string Evenements; // one letter per event, byte events joined
    std::string Octets;     // body and part bytes, in order
};

using fuzz::Verifie;

Bilan Lit(const uint8_t* d, size_t n, uint8_t reglage, const uint8_t* pas, size_t nbPas) {
    LecteurHttp l((reglage & 1) ? SensHttp::Requete : SensHttp::Reponse);
    l.DecoupeParties(!(reglage & 4));
    l.PourHead(reglage & 2);
    Bilan b;
    bool partie = false, fini = false;
    auto vide = [&] {
        for (EvenementHttp e; (e = l.Suivant()) != EvenementHttp::Rien;) {
            Verifie(!fini);
            const auto o = l.Octets();
            Verifie(o.empty() || o.data() != nullptr);
            char lettre = '?';
            switch (e) {
            case EvenementHttp::Entetes: lettre = 'E'; break;
            case EvenementHttp::Corps:
                Verifie(!l.Multipart() && !o.empty());
                lettre = 'C';
                break;
            case EvenementHttp::PartieDebut:
                Verifie(l.Multipart() && !partie);
                partie = true;
                lettre = 'D';
                break;
            case EvenementHttp::PartieOctets:
                Verifie(partie && !o.empty());
                lettre = 'O';
                break;
            case EvenementHttp::PartieFin:
                Verifie(partie);
                partie = false;
                lettre = 'F';
                break;
            case EvenementHttp::MessageFin:
                Verifie(!partie);
                lettre = 'M';
                break;
            case EvenementHttp::Erreur:
                Verifie(l.EnErreur() && l.Faute() != ErreurHttp::Aucune);
                Verifie(l.Suivant() == EvenementHttp::Erreur); // it stays
                fini = true;
                break;
            case EvenementHttp::Rien: break;
            }
            if (e == EvenementHttp::Erreur) {
                b.Evenements += 'X';
                b.Evenements += static_cast<char>('a' + static_cast<int>(l.Faute()));
                return;
            }
            if ((lettre == 'C' || lettre == 'O') && !b.Evenements.empty() && b.Evenements.back() == lettre) {
            } else {
                b.Evenements += lettre;
            }
            b.Octets.append(reinterpret_cast<const char*>(o.data()), o.size());
            Verifie(b.Octets.size() <= n);
            if (e == EvenementHttp::MessageFin) {
                l.Reinitialise();
                l.PourHead(reglage & 2);
            }
        }
    };
    size_t p = 0;
    for (size_t i = 0; p < n && !fini; ++i) {
        size_t lg = nbPas ? 1 + pas[i % nbPas] * ((reglage >> 3) + 1) : n;
        if (lg > n - p) lg = n - p;
        auto span = std::make_unique<uint8_t[]>(lg);
        std::memcpy(span.get(), d + p, lg);
        l.Ajoute(span.get(), lg);
        vide();
        p += lg;
    }
    if (!fini) {
        l.FinFlux();
        vide();
    }
    return b;
}

// A camera stream that is never started: its readers' steps run on the
// bytes given, with no socket open and no credentials (so no Digest retry
// reconnects).
TH_RecupVideo& Flux() {
    static std::unique_ptr<TH_RecupVideo> s = [] {
        auto f = FluxIsole("#MJPEG:CGI\n#CGI_MJPEG:/m\n", 1, "Fuzz");
        f->Terminate(); // a fault's pause passes at once
        return f;
    }();
    return *s;
}

void SansControle(const char* t) {
    for (; *t; ++t) Verifie(static_cast<unsigned char>(*t) >= 0x20 && *t != 0x7F);
}

void Camera(const uint8_t* d, size_t n, uint8_t reglage, const uint8_t* pas, size_t nbPas) {
    TH_RecupVideo& s = Flux();
    static const int32_t codecs[] = {1, 2, 0};
    s.Codec = codecs[reglage % 3];
    s.SansEntete = s.Codec == 1 && (reglage & 8);
    s.AvecEnteteH264 = s.Codec == 2 && (reglage & 8);
    s.PhotoCgi = (reglage & 16) ? 1 : 0;
    const bool photo = s.PhotoCgi && s.Codec == 1;
    s.LgTravail = 0;
    s.LgRecu = 0;
    s.DernierOctetBloc = -1;
    TourHttp& t = s.EtatHttp;
    t.Lecteur.Vide();
    t.Lecteur.DecoupeParties(false);
    t.Forme = TourHttp::Forme::Inconnue;
    t.DigestTente = false;
    size_t p = 0;
    for (size_t i = 0; p < n; ++i) {
        size_t lg = 1 + pas[i % nbPas] * ((reglage >> 5) + 1);
        if (lg > n - p) lg = n - p;
        if (lg > static_cast<size_t>(s.TailleBufferReception - 1)) lg = static_cast<size_t>(s.TailleBufferReception - 1);
        std::memcpy(s.BufferReception, d + p, lg);
        p += lg;
        const char* texte = reinterpret_cast<const char*>(s.BufferReception);
        char valeur[101];
        if (ValeurCamera(texte, lg, "Session=", "", 80, valeur, sizeof valeur)) {
            SansControle(valeur);
            Verifie(std::strlen(valeur) <= 80);
        }
        if (SidJson(texte, lg, s.IdentifiantSession, sizeof s.IdentifiantSession)) SansControle(s.IdentifiantSession);
        if (CookieDeReponse(texte, lg, s.LigneCookie, sizeof s.LigneCookie)) SansControle(s.LigneCookie);
        const int32_t fin = DerniereFinJpeg(s.BufferReception, static_cast<int32_t>(lg));
        Verifie(fin < 0 || (s.BufferReception[fin] == 0xFF && s.BufferReception[fin + 1] == 0xD9));
        // A camera-pushed datagram: its first 16 bytes are the RTP header.
        if (lg > 16) s.StockeFlux(s.BufferReception + 16, static_cast<int32_t>(lg - 16));
        const TH_RecupVideo::SuiteHttp suite = s.TraiteLectureHttp(t, static_cast<int32_t>(lg), photo);
        Verifie(s.LgTravail >= 0 && s.LgTravail <= s.TailleBufferReception);
        Verifie(s.LgRecu >= 0 && s.LgRecu <= s.TailleBufferFlux);
        s.LgRecu = 0; // the distributor took it
        if (suite != TH_RecupVideo::SuiteHttp::Continue) break;
    }
}

// The sound bytes of the answer, read in the given cuts (none: one span).
std::string SonLu(const uint8_t* d, size_t n, uint8_t reglage, const uint8_t* pas, size_t nbPas) {
    static const int32_t entetes[] = {0, 20, 65};
    const int32_t entete = entetes[reglage % 3];
    const int32_t gain = (reglage & 8) ? 1 : 0;
    TeteReponseSon tete;
    std::string son;
    size_t p = 0;
    for (size_t i = 0; p < n; ++i) {
        size_t lg = nbPas ? 1 + pas[i % nbPas] * ((reglage >> 5) + 1) : n - p;
        if (lg > n - p) lg = n - p;
        if (lg > static_cast<size_t>(TailleBufferSon)) lg = TailleBufferSon;
        auto bloc = std::make_unique<uint8_t[]>(lg);
        std::memcpy(bloc.get(), d + p, lg);
        p += lg;
        int32_t debut = -1;
        const TeteReponseSon::Etat e = tete.Ajoute(bloc.get(), static_cast<int32_t>(lg), &debut);
        Verifie(debut >= 0 && debut <= static_cast<int32_t>(lg));
        if (e == TeteReponseSon::Etat::Refusee) break;
        if (e == TeteReponseSon::Etat::EnCours) continue;
        Verifie(tete.Code() == 200);
        son.append(reinterpret_cast<const char*>(bloc.get()) + debut, lg - static_cast<size_t>(debut));
        const int32_t lgSon = static_cast<int32_t>(lg) - debut;
        auto sortie = std::make_unique<uint8_t[]>(static_cast<size_t>(lgSon) + 1);
        const int32_t ecrits = CopieBlocSon(bloc.get() + debut, lgSon, entete, gain, sortie.get());
        Verifie(ecrits >= 0 && ecrits <= lgSon);
    }
    return son;
}

void Bibliotheques(const uint8_t* d, size_t n, const uint8_t* pas, size_t nbPas) {
    codecs::RequeteCamera r;
    r.Lecteur.DecoupeParties(false);
    DefiAuthHttp defi;
    size_t p = 0;
    for (size_t i = 0; p < n; ++i) {
        const size_t lg = std::min(n - p, static_cast<size_t>(1 + pas[i % nbPas]));
        // Each read in a block of its own, freed at once: nothing may point into it after.
        std::unique_ptr<uint8_t[]> lu(new uint8_t[lg]);
        std::memcpy(lu.get(), d + p, lg);
        p += lg;
        const int code = r.AjouteReponse(lu.get(), lg, defi);
        Verifie(code >= -2 && code < 1000);
        if (code != -2) break;
    }
    Verifie(r.Corps.size() <= n);

    // The correction rewrites in place, inside the block, and only there.
    std::unique_ptr<uint8_t[]> bloc(new uint8_t[n]);
    std::memcpy(bloc.get(), d, n);
    CorrigeJpegAxis(bloc.get(), static_cast<int32_t>(n), d[0] << 8 | d[n - 1], 1080);
    std::vector<uint8_t> coupe;
    codecs::SepareTablesJpeg(d, static_cast<int32_t>(n), coupe);
    Verifie(coupe.size() >= n && (coupe.size() == n || (d[0] == 0xFF && d[1] == 0xD8)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
    if (n < 4) return 0;
    const uint8_t reglage = d[0];
    const size_t nbPas = 1 + d[1] % 3;
    const uint8_t* pas = d + 2;
    if (n < 2 + nbPas) return 0;
    d += 2 + nbPas;
    n -= 2 + nbPas;
    const Bilan entier = Lit(d, n, reglage, nullptr, 0);
    const Bilan coupe = Lit(d, n, reglage, pas, nbPas);
    Verifie(entier.Evenements == coupe.Evenements);
    Verifie(entier.Octets == coupe.Octets);
    Camera(d, n, reglage, pas, nbPas);
    Verifie(SonLu(d, n, reglage, nullptr, 0) == SonLu(d, n, reglage, pas, nbPas));
    if (n > 1) Bibliotheques(d, n, pas, nbPas);
    return 0;
}
