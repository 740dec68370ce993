// HTTP stream reader of a camera stream: MJPEG, MPEG-4 and H.264 over a
// plain HTTP answer. One cycle is one connection: the request of the
// stream's kind (after a JSON login or a session dialogue for the models
// that need one), then the answer read until the stream is no longer
// needed, the camera closes or fails, or the recorder stops. A Digest
// challenge is answered once per cycle, on a new connection.
//
// Credentials go to the camera only: no request text is ever journalled.
#include "U_Base64.h"
#include "U_Confiance.h"
#include "U_ConfigCamera.h"
#include "U_Digest.h"
#include "U_EtatEnregistreur.h"
#include "U_Journal.h"
#include "U_LectureHttp.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "platform/Clock.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <cstring>
#include <string>

namespace {

// Whole seconds in 32 bits: the waits measured with it (10 s for the session text, 30 s for the
// RTP restart) are accurate to about a second.
int32_t Maintenant() { return static_cast<int32_t>(plat::GetClock().EpochSeconds()); }

// ---- Request texts, byte for byte as the cameras of each kind expect them ----

constexpr const char* TexteBasic = "GET %.100s HTTP/1.1\r\nHost: %.20s\r\nAuthorization: Basic %.100s\r\n\r\n";
// The precisions in these formats bound each value: a path is cut after 100 characters and an
// address after 20, with no error reported to the caller.
constexpr const char* TexteSansAuth = "GET %.100s HTTP/1.1\r\nHost: %.20s\r\n\r\n";
constexpr const char* TexteVlc = "GET %.100s HTTP/1.1\r\nHost: %.20s:%d\r\nUser-Agent: VLC/2.0.7 LibVLC/2.0.7\r\n"
                                 "Range: bytes=0-\r\nConnection: close\r\nIcy-MetaData: 1\r\n\r\n";
// The session id in the path stands in for the Authorization header, which this request does not
// carry.
constexpr const char* TexteSid = "GET %.100s?sid=%.50s HTTP/1.1\r\nHost: %.20s\r\nConnection: Keep-Alive\r\n\r\n";
constexpr const char* TexteKeepAlive =
    "GET %.100s HTTP/1.1\r\nHost: %.20s\r\nConnection: Keep-Alive\r\nAuthorization: Basic %.100s\r\n\r\n";
// The path and the session text are joined without any separator, so the configured path has to
// end with whatever must precede the text.
constexpr const char* TexteSessionSuite =
    "GET %.100s%.80s HTTP/1.1\r\nHost: %.20s\r\nConnection: Keep-Alive\r\nAuthorization: Basic %.100s\r\n\r\n";
// The body goes in through a plain %s: a precision there could cut it shorter than the
// Content-Length announced just before it.
constexpr const char* TexteLoginJson =
    "POST /login HTTP/1.1\r\nHost: %.20s\r\nAccept: application/json, text/javascript, */*; q=0.01\r\n"
    "Content-Type: application/json\r\nX-Requested-With: XMLHttpRequest\r\nContent-Length:%d\r\n"
    "Cookie: user=%.20s; password=%.20s\r\nConnection: keep-alive\r\n\r\n%s";
// Realm and nonce go back whole, as the camera sent them (quoted again).
constexpr const char* TexteDigest =
    "GET %.100s HTTP/1.1\r\nHost: %.20s\r\nAuthorization: Digest username=\"%.40s\", realm=\"%s\", nc=%s, "
    "cnonce=\"%s\", qop=auth, nonce=\"%s\", uri=\"%.100s\", response=\"%s\"\r\nConnection: keep-alive\r\n"
    "Upgrade-Insecure-Requests: 1\r\n\r\n";
constexpr const char* TextePage = "GET %.100s HTTP/1.1\r\nConnection: Close\r\nHost: %.20s\r\n\r\n";
constexpr const char* TextePageIdent =
    "GET %.100s HTTP/1.1\r\nConnection: Close\r\nHost: %.20s\r\nAuthorization: Basic %.100s\r\n\r\n";
// The cookie goes in as a complete header line, its "Cookie: " name included, hence the bare
// %.80s.
constexpr const char* TextePhotoCookie =
    "GET %.100s HTTP/1.1\r\nHost: %.20s\r\nAuthorization: Basic %.100s\r\n%.80s\r\n\r\n";

// The login block of the "BINAIRE" cameras: the key is the makers' built-in
// one unless the installation names its own.
constexpr const char* CleBinaireDefaut = "Rk5xWjhUdkxwUmM3";

// The cast keeps bytes from 0x80 up out of the test: with a signed char they would be negative and
// count as control characters, and accented text would be refused.
bool Controle(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

} // namespace

// ---- Steps on bytes ----

bool TexteSurHttp(const char* Texte) {
    for (const char* p = Texte; *p; ++p)
        if (Controle(*p)) return false;
    return true;
}

// Only the first occurrence of Motif counts. A value may come out empty and still return true, so
// a caller that needs one tests it. strchr also matches the terminator of Arrets, so a zero byte
// ends the value even when Arrets is empty.
bool ValeurCamera(const char* Texte, size_t Lg, const char* Motif, const char* Arrets, size_t Largeur, char* Sortie,
                  size_t Taille) {
    const std::string_view t(Texte, Lg);
    const size_t p = t.find(Motif);
    if (p == std::string_view::npos || Taille == 0) return false;
    size_t i = p + std::strlen(Motif), n = 0;
    while (i + n < Lg && !std::strchr(Arrets, t[i + n]) && !Controle(t[i + n]) && n < Largeur && n + 1 < Taille) ++n;
    std::memcpy(Sortie, t.data() + i, n);
    Sortie[n] = 0;
    return true;
}

bool SidJson(const char* Texte, size_t Lg, char* Sortie, size_t Taille) {
    // Room for 50 characters and the zero. A longer id is cut at 50, the next character is then
    // not the quote, and the answer is refused rather than a shortened id used.
    char sid[51];
    if (!ValeurCamera(Texte, Lg, "\"sid\" : \"", "\"", 50, sid, sizeof sid)) return false;
    // The value must be closed by its quote: a cut answer gives no id.
    const std::string_view t(Texte, Lg);
    // 9 is the length of the pattern. In {"sid" : "ab12"} the pattern starts at 1, so fin = 1 + 9
    // + 4 = 14, the position of the closing quote.
    const size_t fin = t.find("\"sid\" : \"") + 9 + std::strlen(sid);
    if (fin >= Lg || t[fin] != '"' || !sid[0]) return false;
    // Sortie is written only here: on each false return the caller's previous id stays as it was.
    plat::CopyText(Sortie, Taille, sid);
    return true;
}

std::string ChaineJson(const char* Texte) {
    std::string r;
    for (const char* p = Texte; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            r.push_back('\\');
            r.push_back(*p);
        } else if (c < 0x20) {
            r += plat::Format("\\u%04x", c);
        } else {
            r.push_back(*p);
        }
    }
    return r;
}

// Each whole header found is closed over by the bytes behind it. With 100 bytes and "MJPG" at 10,
// the 42 bytes from 58 on move to 10 and the length becomes 52. With "MJPG" at 60, the header
// would end at 108, so nothing moves and 100 is returned.
int32_t RetireEntetesMjpg(uint8_t* d, int32_t lg) {
    int32_t depuis = 0;
    for (;;) {
        int32_t p = -1;
        for (int32_t i = depuis; i + 4 <= lg; ++i)
            if (std::memcmp(d + i, "MJPG", 4) == 0) {
                p = i;
                break;
            }
        if (p < 0 || p + RetenueMjpg > lg) return lg;
        std::memmove(d + p, d + p + RetenueMjpg, static_cast<size_t>(lg - p - RetenueMjpg));
        lg -= RetenueMjpg;
        // The search resumes where the header was, not behind it: the bytes moved there may start
        // with another header.
        depuis = p;
    }
}

// A header counts only when the start code 00 00 00 01 follows its 20 bytes, so 24 bytes must be
// present to decide. Only the 20 are removed and the start code stays: with 100 bytes and a header
// at 30, 50 bytes move and 80 remain.
int32_t RetireEntetes3297(uint8_t* d, int32_t lg) {
    for (int32_t i = 0; i + 24 <= lg;) {
        if (std::memcmp(d + i, "3297", 4) == 0 && d[i + 4] == 0x14 && d[i + 20] == 0 && d[i + 21] == 0 &&
            d[i + 22] == 0 && d[i + 23] == 1) {
            std::memmove(d + i, d + i + 20, static_cast<size_t>(lg - i - 20));
            lg -= 20;
            continue; // the same position again
        }
        ++i;
    }
    return lg;
}

// Searched from the end, so the first match is the last marker. A block of 0 or 1 byte never
// enters the loop and gives -1.
int32_t DerniereFinJpeg(const uint8_t* d, int32_t lg) {
    for (int32_t i = lg - 2; i >= 0; --i)
        if (d[i] == 0xFF && d[i + 1] == 0xD9) return i;
    return -1;
}

// ---- The reader ----

const char* TH_RecupVideo::CheminHttp() const {
    // For the "direct" kinds this field holds a whole request instead of a path; TexteRequeteHttp
    // and ValeursHttpAdmises both set those kinds apart.
    if (Codec == CodecMpeg4) return CgiMp4;
    if (Codec == CodecH264) return RoleFlux == RoleH264Extra ? CgiR264 : CgiH264;
    return CgiMjpeg;
}

// Builds the request in t.Requete and its size in t.LgRequete, and sends nothing; EnvoieHttp sends
// exactly that many bytes. The values are not checked for control characters here:
// ValeursHttpAdmises must have accepted them first.
void TH_RecupVideo::TexteRequeteHttp(RequeteHttp Sorte, TourHttp& t) {
    char identite[48];
    // At most 20 + 1 + 20 characters and the zero, 42 bytes, which fit the 48 of the buffer.
    plat::FormatInto(identite, "%.20s:%.20s", Utilisateur, MotDePasse);
    const char* basic = EncodeTexte(1, identite);
    std::memset(identite, 0, sizeof identite);
    char* r = t.Requete;
    const size_t taille = sizeof t.Requete;
    const char* chemin = CheminHttp();
    const bool direct = (Codec == CodecMpeg4 && TypeFluxMp4 == Mp4Direct) ||
                        (Codec == CodecJpeg && TypeFluxMjpeg == MjpegDirect);
    t.LgRequete = 0;
    switch (Sorte) {
    case RequeteHttp::Flux:
    case RequeteHttp::PhotoSuivante:
        // Tested before Digest and the codecs: a direct request is sent as configured, whatever
        // the credentials or an earlier challenge.
        if (direct) {
            // The model holds the whole request.
            plat::CopyText(r, taille, Codec == CodecMpeg4 ? CgiMp4 : CgiMjpeg);
            break;
        }
        // The login block opens the stream only while no session id is held; the next snapshots
        // use the ordinary requests below.
        if (Codec == CodecJpeg && TypeFluxMjpeg == MjpegBinaire && Sorte == RequeteHttp::Flux &&
            !IdentifiantSession[0]) {
            const std::string cle = LitCleSecurite("CleCameraBinaire=", CleBinaireDefaut);
            std::memset(r, 0, TailleBlocBinaire);
            // At most 16 characters of the key are copied, so at least 40 of the block's 56 bytes
            // stay zero.
            std::memcpy(r, cle.data(), cle.size() < 16 ? cle.size() : 16);
            t.LgRequete = TailleBlocBinaire;
            // Returns past the strlen at the end, which would stop at the first zero and send the
            // key text alone.
            return;
        }
        // Placed ahead of the codec cases so that, once a challenge was accepted, the stream and
        // the next snapshots use Digest instead of the Basic forms below. Without any credentials
        // the ordinary request is kept.
        if (t.DigestDemande && (Utilisateur[0] || MotDePasse[0])) {
            // The method, path, nc and cnonce hashed here must be the ones written in the header,
            // since the camera computes the same hash from what it receives.
            const std::string reponse =
                ::ReponseDigest(Utilisateur, t.Realm, MotDePasse, t.Nonce, "GET", chemin, "auth", NcDigest, CnonceDigest);
            plat::FormatInto(r, taille, TexteDigest, chemin, AdresseIP, CiteDigest(Utilisateur).c_str(),
                             CiteDigest(t.Realm).c_str(), NcDigest, CnonceDigest, CiteDigest(t.Nonce).c_str(), chemin,
                             reponse.c_str());
            break;
        }
        if (Codec == CodecMpeg4) {
            plat::FormatInto(r, taille, TexteBasic, chemin, AdresseIP, basic);
        } else if (Codec == CodecH264) {
            // Three cases for H.264: no credentials at all gives the VLC form, LoginRtsp on a
            // stream other than RoleH264Extra sends no Authorization, and the rest use Basic.
            if (!Utilisateur[0] && !MotDePasse[0]) plat::FormatInto(r, taille, TexteVlc, chemin, AdresseIP, PortHttp);
            else if (RoleFlux != RoleH264Extra && LoginRtsp) plat::FormatInto(r, taille, TexteSansAuth, chemin, AdresseIP);
            else plat::FormatInto(r, taille, TexteBasic, chemin, AdresseIP, basic);
        } else if (IdentifiantSession[0] && Sorte == RequeteHttp::Flux) {
            // Only the first request carries the session id: PhotoSuivante falls to the keep-alive
            // Basic form even when an id is held.
            plat::FormatInto(r, taille, TexteSid, chemin, IdentifiantSession, AdresseIP);
        } else {
            plat::FormatInto(r, taille, TexteKeepAlive, chemin, AdresseIP, basic);
        }
        break;
    case RequeteHttp::ArretCgiRtp:
        plat::FormatInto(r, taille, TexteBasic, CgiMp4Stop, AdresseIP, basic);
        break;
    case RequeteHttp::LoginJson: {
        // The length is taken after escaping, as sent: user "ab" and password "c" give
        // {"User":"ab","Password":"c"}, 28 bytes. Escaping applies to the body only; the Cookie
        // line carries the raw values, which is why LoginJson refuses a ';'.
        const std::string corps =
            "{\"User\":\"" + ChaineJson(Utilisateur) + "\",\"Password\":\"" + ChaineJson(MotDePasse) + "\"}";
        plat::FormatInto(r, taille, TexteLoginJson, AdresseIP, static_cast<int>(corps.size()), Utilisateur, MotDePasse,
                         corps.c_str());
        break;
    }
    case RequeteHttp::Session1:
        plat::FormatInto(r, taille, TexteKeepAlive, Session1, AdresseIP, basic);
        break;
    case RequeteHttp::Session2:
    case RequeteHttp::Session3:
        plat::FormatInto(r, taille, TexteSessionSuite, Sorte == RequeteHttp::Session2 ? Session2 : Session3,
                         TexteSession, AdresseIP, basic);
        break;
    case RequeteHttp::PageCookie:
        plat::FormatInto(r, taille, TextePage, "/index.html", AdresseIP);
        break;
    case RequeteHttp::PageCookieIdent:
        plat::FormatInto(r, taille, TextePageIdent, "/index.html", AdresseIP, basic);
        break;
    case RequeteHttp::PhotoCookie:
        plat::FormatInto(r, taille, TextePhotoCookie, "/liveimg.cgi", AdresseIP, basic, LigneCookie);
        break;
    }
    // Valid for the text requests only, which end with a zero.
    t.LgRequete = static_cast<int32_t>(std::strlen(r));
}

bool TH_RecupVideo::EnvoieHttp(TourHttp& t) {
    return SocketCamera.Connected() && SocketCamera.WriteAll(t.Requete, static_cast<size_t>(t.LgRequete), 2500);
}

bool TH_RecupVideo::EnvoieRequeteFlux(TourHttp& t, bool Photo) {
    // A camera that took the connection and dropped it before the request.
    if (EnvoieHttp(t)) return true;
    DefautHttp(8, Photo ? 0 : 2500);
    return false;
}

// Starts a connection from a clean answer state. The request text, Realm, Nonce and DigestDemande
// are left alone, so a request built before the call can be sent after it. DigestTente is left
// too: clearing it here would let RepondDigest, which reconnects through this method, answer
// challenges without end.
bool TH_RecupVideo::ConnecteHttp(TourHttp& t, int32_t Port) {
    SocketCamera.Close();
    t.Lecteur.Vide();
    t.Lecteur.DecoupeParties(false);
    t.Forme = TourHttp::Forme::Inconnue;
    t.EntetesLus = false;
    t.HeureConnexion = Maintenant();
    // Bounded like the RTSP client's: a camera that does not answer is a fault, not a hang.
    return SocketCamera.Connect(AdresseIP, Port, 3000);
}

// Stops at the first refused value. Signalees belongs to the caller and outlives the call, so a
// bad record that is refused at each cycle is journalled once.
bool TH_RecupVideo::ValeursAdmises(std::initializer_list<const char*> Valeurs, bool& Signalees) {
    for (const char* v : Valeurs) {
        if (TexteSurHttp(v)) continue;
        if (!Signalees) {
            Signalees = true;
            EcritHistorique("Erreur Caméra"_cp, 'E', "", 1, NomCamera, "adresse, identifiant ou chemin invalide"_cp);
        }
        return false;
    }
    return true;
}

bool TH_RecupVideo::ValeursHttpAdmises(TourHttp& t) {
    // Values of the records (a remote station may write them) and of the
    // model: a control character would let them add lines to a request.
    const bool direct = (Codec == CodecMpeg4 && TypeFluxMp4 == Mp4Direct) ||
                        (Codec == CodecJpeg && TypeFluxMjpeg == MjpegDirect);
    const bool session = Codec == CodecJpeg && TypeFluxMjpeg == MjpegSession;
    const bool cgiRtp = Codec == CodecMpeg4 && TypeFluxMp4 == Mp4CgiRtp;
    // An empty string replaces each value this stream does not send, and passes the test. The
    // direct request must be left out: it is a whole request with its own line ends, which the
    // test would refuse.
    return ValeursAdmises({AdresseIP, Utilisateur, MotDePasse, direct ? "" : CheminHttp(), session ? Session1 : "",
                           session ? Session2 : "", session ? Session3 : "", cgiRtp ? CgiMp4Stop : ""},
                          t.ValeursSignalees);
}

// The common way out for a failed cycle: a caller that gets here has only to return its fault
// value. The pause comes last, with the state signalled and the socket already closed.
void TH_RecupVideo::DefautHttp(int32_t Code, int64_t PauseMs) {
    {
        // The lock covers the two counters only and is released at the end of this block, before
        // the signalling and the pause, so that other threads do not wait through them.
        PriseVerrouCamera verrou(IndiceCamera);
        LgRecu = 0;
        NbImagesRecu = 0;
    }
    // After these codes the session id is dropped, so that a model with PostLogin logs in again at
    // the next cycle. A failed connection (7) or an interrupted read (9) keeps it.
    if (Code == 8 || Code == 10 || Code == 11 || Code == 208) IdentifiantSession[0] = 0;
    CodeDefaut = Code;
    CameraEnDefaut = 1;
    SignaleEtat(0);
    SocketCamera.Close();
    if (PauseMs > 0) Pause(PauseMs);
}

// Streams without vendor headers go straight to the store. The others pass through BufferTravail,
// whose last bytes stay for the next call, so LgTravail must survive between two calls of the same
// connection.
void TH_RecupVideo::StockeHttp(const uint8_t* d, int32_t n) {
    if (n <= 0) return;
    if (SansEntete || (Codec == CodecH264 && AvecEnteteH264)) {
        const int32_t retenue = SansEntete ? RetenueMjpg : Retenue3297;
        // The headers are cut in the work buffer; a header that straddles
        // two reads is completed by the next one, hence the bytes held back.
        while (n > 0) {
            // Keeps place above zero: with no room left, k would be 0 and n would never go down.
            if (LgTravail >= TailleBufferReception) LgTravail = 0;
            const int32_t place = TailleBufferReception - LgTravail;
            const int32_t k = n < place ? n : place;
            std::memcpy(BufferTravail + LgTravail, d, static_cast<size_t>(k));
            LgTravail += k;
            d += k;
            n -= k;
            LgTravail = SansEntete ? RetireEntetesMjpg(BufferTravail, LgTravail)
                                   : RetireEntetes3297(BufferTravail, LgTravail);
            // The bytes held are enough for any header still incomplete: at most 47 bytes of a
            // 48-byte "MJPG" one, and at most 23 of the 24 that the "3297" test needs. Example for
            // "MJPG": 48 held and 1000 new bytes with one whole header make 1000 after the cut;
            // 952 are stored and 48 stay.
            if (LgTravail > retenue) {
                StockeFlux(BufferTravail, LgTravail - retenue);
                std::memmove(BufferTravail, BufferTravail + LgTravail - retenue, static_cast<size_t>(retenue));
                LgTravail = retenue;
            }
        }
        return;
    }
    StockeFlux(d, n);
}

// True means the challenge was taken up and a new connection tried, not that the camera accepted.
// On false nothing has changed, and the caller reports the refusal.
bool TH_RecupVideo::RepondDigest(TourHttp& t, const DefiAuthHttp& d) {
    // DigestTente stops a loop with a camera that refuses the answer too. DigestDemande is not
    // tested: when a nonce kept from an earlier cycle is refused, the new one is still answered
    // once.
    if (t.DigestTente || d.Type != DefiAuthHttp::Schema::Digest || (!Utilisateur[0] && !MotDePasse[0])) return false;
    // Both values are copied back into a header, so a control character in them would break the
    // request, and their length counts against the room in t.Requete.
    if (d.Domaine.size() > TailleMaxDefiHttp || d.Nonce.size() > TailleMaxDefiHttp ||
        !TexteSurHttp(d.Domaine.c_str()) || !TexteSurHttp(d.Nonce.c_str()))
        return false;
    t.DigestTente = true;
    t.DigestDemande = true;
    t.Realm = d.Domaine;
    t.Nonce = d.Nonce;
    // Built after Realm and Nonce are stored, since the response is computed from them.
    TexteRequeteHttp(RequeteHttp::Flux, t);
    SocketCamera.Close();
    Pause(50);
    // A failed connection shows as a failed read, which the cycle handles.
    ConnecteHttp(t, PortHttp);
    EnvoieHttp(t);
    return true;
}

// Handles one read of the stream. On Defaut, DefautHttp has already run and closed the socket; Fin
// is an ordinary end of the cycle; Continue asks for another read, perhaps on a new connection.
TH_RecupVideo::SuiteHttp TH_RecupVideo::TraiteLectureHttp(TourHttp& t, int32_t n, bool Photo) {
    if (t.Forme == TourHttp::Forme::Inconnue) {
        // A first read shorter than 5 bytes is compared on what it has: "HT" passes for HTTP, "HX"
        // is raw. The choice then holds until the next ConnecteHttp.
        const size_t k = n < 5 ? static_cast<size_t>(n) : 5;
        t.Forme = std::memcmp(BufferReception, "HTTP/", k) == 0 ? TourHttp::Forme::Http : TourHttp::Forme::Brute;
    }
    if (t.Forme == TourHttp::Forme::Brute) {
        StockeHttp(BufferReception, n);
        // A raw answer has no message end to go by, so the JPEG end marker in the block just read
        // triggers the next request.
        if (Photo && DerniereFinJpeg(BufferReception, n) >= 0) {
            TexteRequeteHttp(RequeteHttp::PhotoSuivante, t);
            EnvoieHttp(t);
        }
        return SuiteHttp::Continue;
    }
    t.Lecteur.Ajoute(BufferReception, static_cast<size_t>(n));
    for (EvenementHttp e; (e = t.Lecteur.Suivant()) != EvenementHttp::Rien;) {
        switch (e) {
        case EvenementHttp::Entetes: {
            const int32_t code = t.Lecteur.Code();
            if (code == 401) {
                DefiAuthHttp defi;
                // Leaves at once after a Digest answer: the reader was emptied by the
                // reconnection, and what remained of the refusal belongs to the old connection.
                if (ChoisitDefiAuth(t.Lecteur.Entetes(), defi) && RepondDigest(t, defi)) return SuiteHttp::Continue;
                EcritHistorique("Erreur Caméra"_cp, 'E', "", 1, NomCamera, "accès refusé"_cp);
                DefautHttp(11, Photo ? 0 : 500);
                return SuiteHttp::Defaut;
            }
            // Redirects count as faults as well: a 302 is journalled as "HTTP 302" and not
            // followed.
            if (code < 200 || code > 299) {
                char detail[32];
                plat::FormatInto(detail, "HTTP %d", code);
                EcritHistorique("Erreur Caméra"_cp, 'E', "", 1, NomCamera, detail);
                DefautHttp(11, Photo ? 0 : 500);
                return SuiteHttp::Defaut;
            }
            break;
        }
        case EvenementHttp::Corps:
        case EvenementHttp::PartieOctets: {
            const auto o = t.Lecteur.Octets();
            StockeHttp(o.data(), static_cast<int32_t>(o.size()));
            break;
        }
        case EvenementHttp::MessageFin:
            // A stream's answer is not meant to follow another one: its end closes the cycle, and
            // a new one has to ask again.
            if (!Photo) return SuiteHttp::Fin;
            // The snapshot loop: the next picture is asked on the same connection.
            t.Lecteur.Reinitialise();
            TexteRequeteHttp(RequeteHttp::PhotoSuivante, t);
            // A camera that drops the connection between two pictures ends the cycle normally,
            // without a fault.
            if (!EnvoieHttp(t)) return SuiteHttp::Fin;
            break;
        case EvenementHttp::Erreur:
            EcritHistorique("Erreur Caméra"_cp, 'E', "", 1, NomCamera, TexteErreurHttp(t.Lecteur.Faute()));
            DefautHttp(11, Photo ? 0 : 500);
            return SuiteHttp::Defaut;
        default:
            break;
        }
    }
    return SuiteHttp::Continue;
}

// False means a fault was already declared. True does not promise an id: without one, the stream
// request goes out in its ordinary form, and the next cycle tries the login again.
bool TH_RecupVideo::LoginJson(TourHttp& t, bool Photo) {
    // A ';' would end the cookie value and start another one.
    if (std::strchr(Utilisateur, ';') || std::strchr(MotDePasse, ';')) {
        if (!t.CookieSignale) {
            t.CookieSignale = true;
            EcritHistorique("Erreur Caméra"_cp, 'E', "", 1, NomCamera, "identifiant invalide pour la session"_cp);
        }
        // Nothing was sent yet, so the connection opened by LectureHttp is still free for the
        // stream request.
        return true;
    }
    TexteRequeteHttp(RequeteHttp::LoginJson, t);
    if (!EnvoieHttp(t)) {
        DefautHttp(208, Photo ? 0 : 2500);
        return false;
    }
    Pause(250);
    if (SocketCamera.Connected() && !Terminated() && !ArretDemande.load() && SocketCamera.WaitData(500) > 0) {
        // One read of at most 500 bytes, searched as it comes, HTTP head included. An id that is
        // not whole in it is not taken.
        const int n = SocketCamera.Read(BufferReception, 500);
        if (n > 0) SidJson(reinterpret_cast<const char*>(BufferReception), static_cast<size_t>(n), IdentifiantSession,
                           sizeof IdentifiantSession);
    }
    // The login's connection is given up, with whatever remains of its answer, so that the
    // stream's answer starts on a new one.
    SocketCamera.Close();
    Pause(250);
    if (!ConnecteHttp(t, PortHttp)) {
        DefautHttp(7, Photo ? 0 : 2500);
        return false;
    }
    return true;
}

// Three requests on three connections. The first uses the connection opened by LectureHttp, the
// second a new one whose answer is not read, and the third is only built here, for port 8080:
// LectureHttp sends it. On a stop it returns false without declaring a fault.
bool TH_RecupVideo::DialogueSession(TourHttp& t) {
    // Emptied first, so that the text of a previous session cannot slip into the second request.
    TexteSession[0] = 0;
    TexteRequeteHttp(RequeteHttp::Session1, t);
    if (!EnvoieHttp(t)) {
        DefautHttp(75, 2500);
        return false;
    }
    // The session text comes in the first answer; a camera that never sends
    // it is a camera without data.
    int32_t lg = 0;
    const int32_t max = TailleBufferReception - 1 < 1500 ? TailleBufferReception - 1 : 1500;
    const int32_t debut = Maintenant();
    while (SocketCamera.Connected() && !Terminated() && !ArretDemande.load()) {
        // Measured from the start of the wait, not from the last bytes: a camera that keeps
        // sending without the session text fails as well.
        if (Maintenant() - debut > 10) {
            DefautHttp(10, 500);
            return false;
        }
        if (SocketCamera.WaitData(100) <= 0) continue;
        // A full buffer starts again from zero, which keeps the size asked of Read above zero.
        if (lg >= max) lg = 0;
        const int n = SocketCamera.Read(BufferReception + lg, static_cast<size_t>(max - lg));
        if (n <= 0) break;
        lg += n;
        const char* texte = reinterpret_cast<const char*>(BufferReception);
        const std::string_view v(texte, static_cast<size_t>(lg));
        const size_t p = v.find("Session=");
        // The line end is required too: after "Session=12" the rest of the value may still be on
        // its way in the next read.
        if (p != std::string_view::npos && v.find("\r\n", p) != std::string_view::npos) {
            // No stop characters are given: the CR ends the value, being a control character. The
            // text therefore holds none and may go into a request line.
            ValeurCamera(texte, static_cast<size_t>(lg), "Session=", "", 80, TexteSession, sizeof TexteSession);
            break;
        }
    }
    if (Terminated() || ArretDemande.load()) return false;
    TexteRequeteHttp(RequeteHttp::Session2, t);
    if (ConnecteHttp(t, PortHttp)) EnvoieHttp(t);
    Pause(400);
    if (!ConnecteHttp(t, 8080)) {
        DefautHttp(77, 2500);
        return false;
    }
    TexteRequeteHttp(RequeteHttp::Session3, t);
    return true;
}

// One step of the pushed stream, bounded in time and in datagrams so that the loop of LectureHttp
// gets back to its stop and silence tests.
void TH_RecupVideo::RecoitCgiRtp() {
    if (SocketRtpCamera < 0) {
        OuvrePortRtp();
        if (SocketRtpCamera < 0) {
            Pause(50);
            return;
        }
    }
    // Bounded, so the stop tests and the 30 s restart run while the camera is silent.
    bool pret = false;
    if (plat::WaitReadable(&SocketRtpCamera, &pret, 1, 50) <= 0) return;
    uint32_t camera = 0;
    const bool adresse = plat::TextToIpv4(AdresseIP, camera);
    // What waits is taken at once and handed on in one block.
    int32_t lg = 0;
    for (int i = 0; i < 64; ++i) {
        uint32_t source = 0;
        const int n = plat::ReceiveDatagramNow(SocketRtpCamera, BufferTravail,
                                               static_cast<size_t>(TailleBufferReception), &source);
        if (n <= 0) break;
        // Datagrams from another address than the camera's are dropped, and so are those of 16
        // bytes or fewer, which hold nothing beyond the part skipped: one of 1416 bytes gives
        // 1400. When AdresseIP is not an IPv4 text, none is accepted.
        if (!adresse || source != camera || n <= 16) continue;
        if (lg + n - 16 > TailleBufferReception) break;
        std::memcpy(BufferReception + lg, BufferTravail + 16, static_cast<size_t>(n - 16));
        lg += n - 16;
    }
    // Dropped datagrams do not count as news: the time of the last data moves only when the
    // camera's own bytes came in.
    if (lg == 0) return;
    HeureDerniereDonnee = Maintenant();
    if (AucuneImageMinute.load() == 0) CameraEnDefaut = 0;
    StockeFlux(BufferReception, lg);
}

// Closes the port before asking for the stop, and sets it to -1, the value RecoitCgiRtp takes as
// "to be opened". If the values are refused, the port is closed all the same but no request
// leaves.
void TH_RecupVideo::ArreteFluxCgi() {
    if (SocketRtpCamera >= 0) plat::CloseDescriptor(SocketRtpCamera);
    SocketRtpCamera = -1;
    TourHttp& t = EtatHttp;
    if (!ValeursHttpAdmises(t)) return;
    if (SocketCamera.Connect(AdresseIP, PortHttp, 2500)) {
        TexteRequeteHttp(RequeteHttp::ArretCgiRtp, t);
        EnvoieHttp(t);
        Pause(10);
    }
    SocketCamera.Close();
}

// One whole cycle on the calling thread. Normale covers each ordinary end, whether a stop, a
// stream no longer needed, a close by the camera or the RTP restart. EtatHttp outlives the cycle,
// which is how a Digest challenge is remembered.
TH_RecupVideo::FinLecture TH_RecupVideo::LectureHttp() {
    TourHttp& t = EtatHttp;
    const bool photo = PhotoCgi && Codec == CodecJpeg;
    const bool cgiRtp = Codec == CodecMpeg4 && TypeFluxMp4 == Mp4CgiRtp;
    // Each cycle may answer one challenge; what the last one taught (DigestDemande, Realm, Nonce)
    // stays.
    t.DigestTente = false;
    // Drops the bytes StockeHttp held back from the previous connection, which would otherwise be
    // joined to the start of the new stream.
    LgTravail = 0;
    if (!ValeursHttpAdmises(t)) {
        DefautHttp(11, 500);
        return FinLecture::Defaut;
    }
    if (!ConnecteHttp(t, PortHttp)) {
        DefautHttp(7, photo ? 0 : 2500);
        return FinLecture::Defaut;
    }
    // Comes after the connection, which the login uses and then replaces. An id kept from an
    // earlier cycle skips the login.
    if (PostLogin && !IdentifiantSession[0] && !LoginJson(t, photo)) return FinLecture::Defaut;
    if (Codec == CodecJpeg && TypeFluxMjpeg == MjpegSession) {
        // Both branches leave the request to send in t.Requete, with its connection open, for the
        // single send below.
        if (!DialogueSession(t)) return FinLecture::Defaut;
    } else {
        TexteRequeteHttp(RequeteHttp::Flux, t);
    }
    if (!EnvoieRequeteFlux(t, photo)) return FinLecture::Defaut;

    HeureDerniereDonnee = Maintenant();
    LgReception = 0;
    if (!photo) Pause(250);
    int32_t tour = 0;
    while (SocketCamera.Connected() && !Terminated()) {
        if (FinDemandee(++tour)) break;
        if (FluxInutile()) {
            if (cgiRtp) {
                // The pictures of this kind arrive by UDP, apart from this connection, so the
                // camera is told to stop before it is left.
                TexteRequeteHttp(RequeteHttp::ArretCgiRtp, t);
                EnvoieHttp(t);
            }
            break;
        }
        SignaleEtat(0);
        TraiteCommandePTZ();
        // For this kind the HTTP answer is not read at all: the connection only carried the start
        // request, and each step goes to the UDP port instead.
        if (cgiRtp) {
            if (Maintenant() - t.HeureConnexion > 30) {
                // The stream is stopped and the port opened again, then the cycle ends normally:
                // the next one sends the start request anew, with the port already listening.
                ArreteFluxCgi();
                OuvrePortRtp();
                break;
            }
            if (SilenceDepasse()) {
                DefautHttp(10, 500);
                return FinLecture::Defaut;
            }
            RecoitCgiRtp();
            continue;
        }
        if (t.FluxCoule && !photo && RythmeLectures()) {
            // While the camera streams, one read a step.
            AttendPasLecture(t.DerniereLecture, t.LecturePleine);
        } else {
            // Silence is judged only when the wait brought nothing, so bytes already waiting are
            // read before the camera can be declared silent.
            if (SocketCamera.WaitData(50) <= 0) {
                if (SilenceDepasse()) {
                    DefautHttp(10, photo ? 0 : 500);
                    return FinLecture::Defaut;
                }
                continue;
            }
            // Reads are paced: what arrives meanwhile comes in one read,
            // rather than one wake-up per packet.
            EspaceLectures(t.DerniereLecture);
        }
        int32_t place = TailleBufferReception - 1;
        // Small reads for this option, 500 bytes at most; a read counts as full against this same
        // limit.
        if (photo && OptionAcquisitionJpeg) place = 500;
        // With a zero timeout it takes what is there: a positive count, 0 when the camera closed,
        // -2 when nothing waits, another negative value on failure.
        const int n = SocketCamera.ReadWithTimeout(BufferReception, static_cast<size_t>(place), 0);
        t.DerniereLecture = plat::NowMs();
        // Set before the -2 test below: an empty read makes it false, which sends the next step to
        // WaitData instead of the paced read.
        t.FluxCoule = n > 0;
        t.LecturePleine = n >= place;
        // A step that found nothing: the next wait is the socket's.
        if (n == -2) continue;
        if (n < 0) {
            // In the snapshot loop a broken connection is an ordinary end: the next cycle connects
            // again, with no journal line and no fault.
            if (photo) break;
            EcritHistorique("ERREUR Caméra"_cp, 'E', "", 1, NomCamera, "lecture interrompue");
            DefautHttp(9, 500);
            return FinLecture::Defaut;
        }
        if (n == 0) {
            // The camera closed: a body that ran until the close is whole now.
            if (t.Forme == TourHttp::Forme::Http) {
                // Tells the reader that no more bytes will come, then stores the body bytes it
                // still gives. The loop stops at an error without journalling it, as the
                // connection is over anyway.
                t.Lecteur.FinFlux();
                for (EvenementHttp e; (e = t.Lecteur.Suivant()) != EvenementHttp::Rien && e != EvenementHttp::Erreur;)
                    if (e == EvenementHttp::Corps) StockeHttp(t.Lecteur.Octets().data(),
                                                              static_cast<int32_t>(t.Lecteur.Octets().size()));
            }
            SocketCamera.Close();
            if (!photo) Pause(2500);
            break;
        }
        HeureDerniereDonnee = Maintenant();
        // Bytes alone do not lift the fault: while AucuneImageMinute is not zero, a camera that
        // sends data stays in fault.
        if (AucuneImageMinute.load() == 0) CameraEnDefaut = 0;
        const SuiteHttp suite = TraiteLectureHttp(t, n, photo);
        if (suite == SuiteHttp::Defaut) return FinLecture::Defaut;
        // The socket may still be open here; ConnecteHttp closes it before the next cycle
        // connects.
        if (suite == SuiteHttp::Fin) break;
    }
    return FinLecture::Normale;
}
