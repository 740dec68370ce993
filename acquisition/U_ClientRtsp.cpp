// RTSP client of a camera stream: one turn is one TCP connection that walks
// the variant's dialogue (OPTIONS or DESCRIBE, SETUP, PLAY) and then reads
// the interleaved stream until the stream is no longer needed, the camera
// fails or the recorder stops.
//
// Each camera family has fixed request texts; answers are read by keyword.
// Credentials go to the camera only: no request text is ever logged.
#include "U_EtatEnregistreur.h"
#include "U_Base64.h"
#include "U_Digest.h"
#include "U_TableRtsp.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "platform/Clock.h"
#include "platform/Text.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

int32_t Maintenant() { return static_cast<int32_t>(plat::GetClock().EpochSeconds()); }

// The digest header of a request.
constexpr const char* EnteteDigest =
    "Authorization: Digest username=\"%.40s\", realm=\"%.100s\", nonce=\"%.100s\", uri=\"%.100s\", response=\"%.100s\"";

// Copies the text that follows motif (found in texte) up to one of the
// stop characters, at most largeur characters; false when motif is absent.
bool ValeurApres(const char* texte, const char* motif, const char* arrets, int largeur, char* sortie, size_t taille) {
    const char* p = std::strstr(texte, motif);
    if (!p) return false;
    p += std::strlen(motif);
    size_t n = 0;
    while (p[n] && !std::strchr(arrets, p[n]) && n < static_cast<size_t>(largeur) && n + 1 < taille) ++n;
    std::memcpy(sortie, p, n);
    sortie[n] = 0;
    return true;
}

bool CaractereBase64(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

// Base64 text of at most largeur characters from p, decoded into sortie
// behind a start code; its decoded length, 0 when none.
int32_t DecodeParametre(const char* p, int largeur, uint8_t* sortie, int32_t place) {
    char texte[256];
    int n = 0;
    while (n < largeur && n < static_cast<int>(sizeof texte) - 1 && CaractereBase64(p[n])) {
        texte[n] = p[n];
        ++n;
    }
    texte[n] = 0;
    const int32_t lg = DecodeBase64(texte);
    if (lg <= 0 || lg > place) return 0;
    std::memcpy(sortie, texte, static_cast<size_t>(lg));
    return lg;
}

void DefautRtsp(TH_RecupVideo& s, int32_t code, uint8_t force) {
    {
        PriseVerrouCamera verrou(s.IndiceCamera);
        s.LgRecu = 0;
        s.NbImagesRecu = 0;
    }
    s.CodeDefaut = code;
    s.CameraEnDefaut = 1;
    s.SignaleEtat(force);
    s.SocketCamera.Close();
    s.Pause(500);
}

void Envoie(TH_RecupVideo& s, const char* texte) {
    // A request that cannot go out shows as an answer that never comes.
    s.SocketCamera.WriteAll(texte, std::strlen(texte), 2500);
}

} // namespace

bool RythmeLectures() { return plat::SystemClockInForce(); }

namespace {

bool Espace(char c) { return c == ' ' || c == '\t'; }

// The timeout parameter among those behind a session id (p up to fin):
// "timeout" in any case, '=', digits, nothing else before the next ';'.
int32_t ParametreDelai(const char* p, const char* fin) {
    p = static_cast<const char*>(std::memchr(p, ';', static_cast<size_t>(fin - p)));
    while (p && p < fin) {
        const char* q = p + 1;
        while (q < fin && Espace(*q)) ++q;
        const char* suivant = static_cast<const char*>(std::memchr(q, ';', static_cast<size_t>(fin - q)));
        const char* finParametre = suivant ? suivant : fin;
        const char* egal = finParametre - q >= 7 && strncasecmp(q, "timeout", 7) == 0 ? q + 7 : finParametre;
        while (egal < finParametre && Espace(*egal)) ++egal;
        if (egal < finParametre && *egal == '=') {
            q = egal + 1;
            while (q < finParametre && Espace(*q)) ++q;
            int64_t v = 0;
            const char* chiffres = q;
            for (; q < finParametre && *q >= '0' && *q <= '9'; ++q)
                if (v <= DelaiSessionMax) v = v * 10 + (*q - '0');
            const bool nombre = q > chiffres;
            while (q < finParametre && Espace(*q)) ++q;
            if (!nombre || q != finParametre) return 0;
            return static_cast<int32_t>(std::min<int64_t>(v, DelaiSessionMax));
        }
        p = suivant;
    }
    return 0;
}

} // namespace

int32_t DelaiSessionAnnonce(const char* Reponse) {
    // The answer's head, line by line: the first "Session" header, its
    // name in any case, says it or nothing does.
    const char* ligne = Reponse;
    while (*ligne) {
        const char* fin = ligne;
        while (*fin && *fin != '\r' && *fin != '\n') ++fin;
        if (fin == ligne) break; // the blank line that ends the head
        if (fin - ligne > 8 && strncasecmp(ligne, "Session:", 8) == 0) return ParametreDelai(ligne + 8, fin);
        ligne = fin;
        if (*ligne == '\r') ++ligne;
        if (*ligne == '\n') ++ligne;
    }
    return 0;
}

bool RefusMethode(int32_t Statut) {
    // Not allowed, parameter or session not understood by the method, not
    // valid in this state, not implemented, option not supported.
    return Statut == 405 || Statut == 451 || Statut == 454 || Statut == 455 || Statut == 501 || Statut == 551;
}

bool TH_RecupVideo::EntretienDuModele() const {
    return (TypeFluxH264 == H264Dahua && CmdReinit[0]) || TypeFluxMp4 == Mp4Samsung ||
           TypeFluxMp4 == Mp4Thermovision;
}

void TH_RecupVideo::EntretienSession(TourRtsp& t, int64_t MaintenantMs) {
    if (t.DelaiSession <= 0 || t.Fermee) return;
    if (MaintenantMs - t.HeureEntretienMs < IntervalleEntretienMs(t.DelaiSession)) return;
    const char* methode = t.EntretienOptions ? "OPTIONS" : "GET_PARAMETER";
    if (t.DigestDemande) ReponseDigest(t, methode);
    TexteRequeteRtsp(RequeteRtsp::EntretienSession, t);
    // A request that cannot go out shows as a session the camera ends.
    SocketCamera.WriteAll(t.Requete, std::strlen(t.Requete), 1000);
    ++CSeqRtsp;
    ++t.EntretiensEnvoyes;
    t.HeureEntretienMs = MaintenantMs;
}

void TH_RecupVideo::NoteReponseEntretien(TourRtsp& t, int32_t Statut) {
    if (t.EntretiensEnvoyes == 0 || t.EntretienOptions || !RefusMethode(Statut)) return;
    // The refused request kept nothing alive: the other one goes at once.
    t.EntretienOptions = true;
    t.HeureEntretienMs = plat::NowMs() - IntervalleEntretienMs(t.DelaiSession);
}

void TH_RecupVideo::EspaceLectures(int64_t DerniereLecture) {
    // A rest of a few ms would gather next to nothing and cost a wake-up of
    // its own.
    const int64_t reste = IntervalleLecturesMs - (plat::NowMs() - DerniereLecture);
    if (RythmeLectures() && reste >= IntervalleLecturesMs / 4 && reste <= IntervalleLecturesMs) Pause(reste);
}

void TH_RecupVideo::AttendPasLecture(int64_t DerniereLecture, bool LecturePleine) {
    if (LecturePleine) return;
    const int64_t reste = std::min(PasLectureMs - (plat::NowMs() - DerniereLecture), AttenteLecture(PasLectureMs));
    if (reste > 0) Pause(reste);
}

bool TH_RecupVideo::CheminCodec2() const { return Codec == CodecH264 && TypeFluxMp4 != Mp4EneoV2; }

bool TH_RecupVideo::ServiUdp() const {
    return TypeFluxMp4 == Mp4Thermovision || TypeFluxMp4 == Mp4Ttlink || (TypeFluxH264 == H264Dahua && TransportRtspUdp);
}

void TH_RecupVideo::ReponseDigest(TourRtsp& t, const char* Methode) {
    plat::CopyText(t.Reponse, ::ReponseDigest(Utilisateur, t.Realm, MotDePasse, t.Nonce, Methode, t.Uri));
}

void TH_RecupVideo::LitDefiDigest(TourRtsp& t, const char* Reponse) {
    char valeur[101];
    if (ValeurApres(Reponse, "realm=\"", "\"", 100, valeur, sizeof valeur)) plat::CopyText(t.Realm, valeur);
    if (ValeurApres(Reponse, "nonce=\"", "\"", 100, valeur, sizeof valeur)) plat::CopyText(t.Nonce, valeur);
}

void TH_RecupVideo::LitReponseSetup(const char* Reponse) {
    // The whole session id goes back to the camera; the line stops at its
    // first parameter or at any control character, so a camera cannot add
    // header lines to our requests.
    const char* p = std::strstr(Reponse, "Session: ");
    if (p) {
        size_t n = 0;
        while (p[n] && p[n] != ';' && static_cast<unsigned char>(p[n]) >= 0x20 && p[n] != 0x7F &&
               n + 1 < sizeof TexteSession)
            ++n;
        std::memcpy(TexteSession, p, n);
        TexteSession[n] = 0;
    }
    PortRtcpCamera = 0;
    const char* q = std::strstr(Reponse, "server_port=");
    if (q && (q = std::strchr(q, '-')) != nullptr) {
        char nombre[41];
        size_t n = 0;
        ++q;
        while (q[n] && q[n] != '\r' && n < 40) ++n;
        std::memcpy(nombre, q, n);
        nombre[n] = 0;
        PortRtcpCamera = static_cast<int32_t>(std::atoi(nombre));
    }
}

namespace {

// A track's control as the part behind the stream's own path: servers that
// write it as a whole URL (rtsp://host:port/path/track) name the same
// thing as those that write only the track, and our requests put the path
// in front of it. A URL under another path cannot be put so: nullptr.
const char* PisteRelative(const char* Controle, const char* Chemin) {
    for (int i = 0; i < 7; ++i)
        if (std::tolower(static_cast<unsigned char>(Controle[i])) != "rtsp://"[i]) return Controle;
    const char* chemin = std::strchr(Controle + 7, '/');
    const size_t n = std::strlen(Chemin);
    if (!chemin || std::strncmp(chemin, Chemin, n) != 0 || chemin[n] != '/') return nullptr;
    return chemin + n + 1;
}

} // namespace

void TH_RecupVideo::LitSdp(const char* Reponse) {
    const char* p = std::strstr(Reponse, "sprop-parameter-sets=");
    if (p) {
        p += std::strlen("sprop-parameter-sets=");
        const char* virgule = std::strchr(p, ',');
        if (virgule && virgule - p <= 200) {
            // Each set ends at the first character outside the Base64
            // alphabet: other parameters may follow on the same line.
            uint8_t octets[200];
            int32_t n = DecodeParametre(p, static_cast<int>(virgule - p), octets, 200);
            if (n > 0) {
                std::memcpy(BlocSps, "\0\0\0\1", 4);
                std::memcpy(BlocSps + 4, octets, static_cast<size_t>(n));
                LgBlocSps = n + 4;
            }
            if (std::strchr(virgule + 1, '\r')) {
                n = DecodeParametre(virgule + 1, 100, octets, 100);
                if (n > 0) {
                    std::memcpy(BlocPps, "\0\0\0\1", 4);
                    std::memcpy(BlocPps + 4, octets, static_cast<size_t>(n));
                    std::memcpy(BlocPps + 4 + n, "\0\0\0\1\x65", 5);
                    LgBlocPps = n + 9;
                }
            }
        }
    }
    if (!CmdTrack[0]) {
        const char* v = std::strstr(Reponse, "m=video");
        if (v && (v = std::strstr(v, "a=control:")) != nullptr) {
            char valeur[100];
            v += std::strlen("a=control:");
            const char* fin = std::strstr(v, "\r\n");
            size_t n = fin ? static_cast<size_t>(fin - v) : std::strlen(v);
            if (n > 99) n = 99;
            std::memcpy(valeur, v, n);
            valeur[n] = 0;
            const char* relative = PisteRelative(valeur, RoleFlux == RoleH264Extra ? RmdRtsp : CmdRtsp);
            char piste[sizeof CmdTrack];
            plat::FormatInto(piste, "/%s", relative ? relative : "");
            if (std::strstr(piste, "track")) plat::CopyText(CmdTrack, piste);
        }
    }
}

void TH_RecupVideo::TexteRequeteRtsp(RequeteRtsp Sorte, TourRtsp& t) {
    const GenreFlux genre{CheminCodec2(), Codec, TypeFluxMp4, TypeFluxMjpeg, TypeFluxH264};
    const LigneCamera& ligne = LigneDeRequete(Sorte, genre);
    const char* texte = TexteDeLigne(ligne, Sorte);
    if (!texte) return; // a request this kind never sends: the previous text stays

    switch (Sorte) {
    case RequeteRtsp::Premiere:
        if (ligne.CSeqDepart) {
            CSeqRtsp = ligne.CSeqDepart;
            TexteSession[0] = 0;
        }
        EtapeRtsp = ligne.EtapeDepart;
        break;
    case RequeteRtsp::Setup:
        if (ligne.SetupArmeEntretien) {
            t.HeureReference = Maintenant();
            t.DigestPret = false;
        }
        break;
    case RequeteRtsp::Play:
        if (ligne.PlayCoupeSession)
            if (char* pv = std::strchr(TexteSession, ';')) *pv = 0;
        break;
    default:
        break;
    }

    const bool extra = RoleFlux == RoleH264Extra;
    char digest[700];
    plat::FormatInto(digest, EnteteDigest, CiteDigest(Utilisateur).c_str(), t.Realm, t.Nonce, t.Uri, t.Reponse);
    ValeursRequete v;
    v.Adresse = AdresseIP;
    v.Port = PortRtsp;
    v.CSeq = CSeqRtsp;
    v.CanalTour = t.Canal;
    v.Canal = Canal;
    v.PortClient = PortClientOffert();
    v.Session = TexteSession;
    v.Chemin = extra ? RmdRtsp : CmdRtsp;
    v.Param = extra ? RmdParam : CmdParam;
    v.Piste = CmdTrack;
    v.Reinit = CmdReinit;
    v.Methode = t.EntretienOptions ? "OPTIONS" : "GET_PARAMETER";
    v.Basic = EncodeTexte(1, t.Identite);
    v.Digest = digest;
    v.DigestDemande = t.DigestDemande;
    v.DefiRecu = t.Realm[0] && t.Nonce[0];
    v.Login = LoginRtsp;
    v.TransportUdp = TransportRtspUdp;
    FormateRequete(ligne, texte, v, t.Requete, sizeof t.Requete);
}

void TH_RecupVideo::TraiteReponseRtsp(TourRtsp& t, int32_t n) {
    char* reponse = reinterpret_cast<char*>(BufferReception);
    reponse[n] = 0;
    const bool dahua = Codec == CodecH264 && TypeFluxH264 == H264Dahua;

    switch (EtapeRtsp) {
    case 1: {
        const bool options =
            TypeFluxMp4 == Mp4Brickcom || TypeFluxH264 == H264Brickcom || TypeFluxMp4 == Mp4Thermovision;
        if (options) {
            TexteRequeteRtsp(RequeteRtsp::DescribeApresOptions, t);
        } else if (TypeFluxMp4 == Mp4Samsung) {
            if (std::strstr(reponse, "Unauthorized")) {
                t.Realm[0] = t.Nonce[0] = 0;
                LitDefiDigest(t, reponse);
                plat::FormatInto(t.Uri, "rtsp://%.20s/profile3/media.smp", AdresseIP);
                ReponseDigest(t, "DESCRIBE");
                t.DigestDemande = true;
                TexteRequeteRtsp(RequeteRtsp::DescribeApresOptions, t);
            }
            // Otherwise the previous request goes again as it was.
        } else {
            return;
        }
        ++CSeqRtsp;
        EtapeRtsp = 2;
        Envoie(*this, t.Requete);
        return;
    }
    case 2:
        t.Depaqueteur.RepartDuDebut();
        if (dahua) {
            LitSdp(reponse);
            if (std::strstr(reponse, "Unauthorized")) {
                LitDefiDigest(t, reponse);
                plat::FormatInto(t.Uri, "rtsp://%.20s:%d%.100s", AdresseIP, PortRtsp,
                                 RoleFlux == RoleH264Extra ? RmdRtsp : CmdRtsp);
                ReponseDigest(t, "DESCRIBE");
                // Digest from here on only when the camera gave what it needs;
                // a Basic challenge is answered with Basic.
                t.DigestDemande = t.Realm[0] && t.Nonce[0];
                TexteRequeteRtsp(RequeteRtsp::DescribeDahua, t);
                ++CSeqRtsp;
                Envoie(*this, t.Requete);
                return;
            }
            if (t.DigestDemande) ReponseDigest(t, "SETUP");
        } else if (TypeFluxMp4 == Mp4Samsung && t.DigestDemande) {
            // Each request answers the challenge for its own method.
            ReponseDigest(t, "SETUP");
        }
        // The client ports are held before they are offered.
        if (ServiUdp() && !OuvrePortsUdp(t)) return;
        TexteRequeteRtsp(RequeteRtsp::Setup, t);
        ++CSeqRtsp;
        EtapeRtsp = 4;
        Envoie(*this, t.Requete);
        return;
    case 4:
        LitReponseSetup(reponse);
        // A model that names a keep-alive of its own keeps it, whatever the
        // server announces: the session's is then never due.
        t.DelaiSession = TexteSession[0] && !EntretienDuModele() ? DelaiSessionAnnonce(reponse) : 0;
        if (t.DigestDemande && (dahua || TypeFluxMp4 == Mp4Samsung)) ReponseDigest(t, "PLAY");
        TexteRequeteRtsp(RequeteRtsp::Play, t);
        ++CSeqRtsp;
        EtapeRtsp = 5;
        Envoie(*this, t.Requete);
        // The server counts its timeout from this request on.
        t.HeureEntretienMs = plat::NowMs();
        if (ServiUdp() && PortRtcpCamera > 0) DebutReceptionUdp(t);
        return;
    case 5: {
        const bool groupeA =
            (Codec == CodecH264 &&
             (TypeFluxH264 == H264Dynlan || TypeFluxH264 == H264Dahua || TypeFluxH264 == H264Brickcom)) ||
            (Codec == CodecJpeg && TypeFluxMjpeg == MjpegNg) ||
            (Codec == CodecH264 &&
             (TypeFluxMp4 == Mp4Planet || TypeFluxMp4 == Mp4Brickcom || TypeFluxMp4 == Mp4Vivotek ||
              TypeFluxMp4 == Mp4Eneo || TypeFluxMp4 == Mp4EneoV2 || TypeFluxMp4 == Mp4Ivs || TypeFluxMp4 == Mp4Ng));
        if (groupeA) {
            EtapeRtsp = 6;
            LgReception = 0;
            if (dahua) {
                const char* p = reponse;
                for (int32_t i = 0; i + 5 < n; ++i) {
                    if (std::memcmp(p + i, "\r\n\r\n$\0", 6) == 0) {
                        std::memmove(BufferReception, BufferReception + i + 4, static_cast<size_t>(n - i - 4));
                        AnalyseEntrelace(t, n - i - 4);
                        break;
                    }
                }
            }
            return;
        }
        if (TypeFluxMp4 == Mp4Thermovision || TypeFluxMp4 == Mp4Ttlink || TypeFluxMp4 == Mp4Samsung ||
            TypeFluxMp4 == Mp4Digitus || TypeFluxMp4 == Mp4Ivs) {
            EtapeRtsp = 6;
            LgReception = 0;
            return;
        }
        if (TramesApresPlay(t, n)) EtapeRtsp = 6;
        return;
    }
    default:
        return;
    }
}

void TH_RecupVideo::EntretienReinitHttp(TourRtsp& t, int64_t Maintenant) {
    const bool due = Maintenant - t.HeureReference > 3;
    if (SocketReinit.Connected()) {
        // An attempt of an earlier cycle: written once made, given up when
        // the next one is due. Looked at once a second, so that a port
        // that answers nothing costs no call at every read of the stream.
        if (!due && Maintenant == t.ControleReinit) return;
        t.ControleReinit = Maintenant;
        const int etat = SocketReinit.ConnectEnded();
        if (etat == 0 && !due) return;
        if (etat > 0) {
            TexteRequeteRtsp(RequeteRtsp::ReinitHttp, t);
            // A new connection's buffer takes a request whole; no answer is read.
            SocketReinit.WriteSome(t.Requete, std::strlen(t.Requete));
        }
        SocketReinit.Close();
    }
    if (!due) return;
    t.HeureReference = Maintenant;
    t.ControleReinit = Maintenant;
    if (SocketReinit.BeginConnect(AdresseIP, PortHttp) > 0) {
        TexteRequeteRtsp(RequeteRtsp::ReinitHttp, t);
        SocketReinit.WriteSome(t.Requete, std::strlen(t.Requete));
        SocketReinit.Close();
    }
}

TH_RecupVideo::FinLecture TH_RecupVideo::LectureRtsp() {
    TourRtsp& t = EtatRtsp;
    DemandePhotoJpeg = 0;
    LgTravail = 0;
    LgBlocSps = 0;
    LgBlocPps = 0;
    t.HeureReference = Maintenant();
    HeureDerniereDonnee = Maintenant();
    LgReception = 0;
    t.Canal = Codec == CodecMpeg4 ? CanalMp4 : Codec == CodecJpeg ? CanalMjpeg : CanalH264;
    t.DigestDemande = false;
    t.DigestPret = false;
    t.Depaqueteur.Raz();
    t.Fermee = false;
    t.ReceptionUdp = false;
    t.TourPtz = 0;
    t.DelaiSession = 0;
    t.EntretiensEnvoyes = 0;
    t.EntretienOptions = false;
    plat::FormatInto(t.Identite, "%.20s:%.20s", Utilisateur, MotDePasse);

    // Values of the records (a remote station may write them) and of the
    // model go into request lines: one with a control character could add
    // lines of its own, so no request is sent at all.
    if (!ValeursAdmises({AdresseIP, Utilisateur, MotDePasse, CmdRtsp, RmdRtsp, CmdParam, RmdParam, CmdTrack, CmdReinit},
                        t.ValeursSignalees)) {
        std::memset(t.Identite, 0, sizeof t.Identite);
        DefautRtsp(*this, DefautSessionCamera, 0);
        return FinLecture::Defaut;
    }

    SocketCamera.Close();
    if (!SocketCamera.Connect(AdresseIP, PortRtsp, 3000)) {
        CodeDefaut = 16;
        CameraEnDefaut = 1;
        SignaleEtat(0);
        {
            PriseVerrouCamera verrou(IndiceCamera);
            LgRecu = 0;
            NbImagesRecu = 0;
        }
        SocketCamera.Close();
        if (!AttendCamera(PortRtsp, 3000, 500)) return FinLecture::Defaut;
    }
    HeureDebutRtsp = Maintenant();
    PortRtcpCamera = 0;
    if (CheminCodec2()) {
        t.Realm[0] = 0;
        t.Nonce[0] = 0;
        t.Reponse[0] = 0;
    }
    TexteRequeteRtsp(RequeteRtsp::Premiere, t);
    ++CSeqRtsp;
    Envoie(*this, t.Requete);
    Pause(250);
    LecturesVides = 0;
    t.FinTour = false;
    t.Depaqueteur.RepartDuDebut();

    const bool dahua = Codec == CodecH264 && TypeFluxH264 == H264Dahua;
    // Over the interleaved connection every wait below is bounded: the
    // reader keeps what it stored before a turn was due and turns it itself
    // (its waits end when that turn is due). Whatever it kept goes to the
    // distributor's thread when it stops keeping, however the dialogue ends.
    struct FinGarde {
        TH_RecupVideo& f;
        ~FinGarde() { f.GardeLeReste(false); }
    } finGarde{*this};
    while ((SocketCamera.Connected() || t.ReceptionUdp) && !Terminated() && !t.FinTour) {
        GardeLeReste(!t.ReceptionUdp);
        if (t.ReceptionUdp) {
            if (!TourUdp(t)) break;
            continue;
        }
        if (FinDemandee(0)) {
            if (ArretDemande.load() && TypeFluxH264 == H264Dahua) {
                if (t.DigestDemande) ReponseDigest(t, "TEARDOWN");
                TexteRequeteRtsp(RequeteRtsp::Teardown, t);
                Envoie(*this, t.Requete);
            }
            break;
        }
        if (FluxInutile()) break;
        SignaleEtat(0);
        int attente;
        if (EtapeRtsp == 6) {
            if (++t.TourPtz > 10) {
                t.TourPtz = 0;
                TraiteCommandePTZ();
            }
            if (t.FluxCoule && RythmeLectures()) {
                AttendPasLecture(t.DerniereLecture, t.LecturePleine);
                attente = 1;
            } else {
                attente = SocketCamera.WaitData(AttenteLecture(100));
                if (attente > 0) EspaceLectures(t.DerniereLecture);
            }
        } else {
            Pause(50);
            if (FluxInutile()) break;
            attente = SocketCamera.WaitData(50);
            if (FluxInutile()) break;
            if (Maintenant() - HeureDebutRtsp > 5) {
                DefautRtsp(*this, 17, 0);
                return FinLecture::Defaut;
            }
        }
        if (FluxInutile()) break;
        if (attente <= 0) {
            TourDuReste();
            if (SilenceDepasse()) {
                SortieDefaut(DefautAttenteVide);
                return FinLecture::Defaut;
            }
            // A camera slow to send still keeps its session.
            if (EtapeRtsp == 6 && t.DelaiSession > 0) EntretienSession(t, plat::NowMs());
            continue;
        }
        if (EtapeRtsp != 6) {
            const int n = SocketCamera.Read(BufferReception, static_cast<size_t>(TailleBufferReception - 1));
            if (n < 0) {
                DefautRtsp(*this, 18, 0);
                return FinLecture::Defaut;
            }
            if (n == 0) continue; // the camera closed: the 5 s guard ends the dialogue
            HeureDerniereDonnee = Maintenant();
            if (AucuneImageMinute.load() == 0) CameraEnDefaut = 0;
            TraiteReponseRtsp(t, n);
        } else {
            // Keep-alives.
            const int64_t maintenant = Maintenant();
            if (dahua && CmdReinit[0]) {
                if (std::strcmp(CmdReinit, "/GET_PARAMETER") == 0) {
                    if (maintenant - t.HeureReference > 10) {
                        if (t.DigestDemande) ReponseDigest(t, "GET_PARAMETER");
                        TexteRequeteRtsp(RequeteRtsp::GetParameterDahua, t);
                        Envoie(*this, t.Requete);
                        ++CSeqRtsp;
                        t.HeureReference = maintenant;
                    }
                } else {
                    EntretienReinitHttp(t, maintenant);
                }
            }
            if (TypeFluxMp4 == Mp4Samsung && maintenant - t.HeureReference > 60) {
                if (!t.DigestPret) {
                    ReponseDigest(t, "GET_PARAMETER");
                    t.DigestPret = true;
                }
                TexteRequeteRtsp(RequeteRtsp::GetParameterSamsung, t);
                ++CSeqRtsp;
                Envoie(*this, t.Requete);
                t.HeureReference = maintenant;
            }
            // One clock read for the turn: the read's and the keep-alive's.
            t.DerniereLecture = plat::NowMs();
            EntretienSession(t, t.DerniereLecture);
            if (LitEntrelace(t) != 0) return FinLecture::Defaut;
        }
        // Bytes that came without a picture's end, or without video at all,
        // do not hold back what the reader kept.
        TourDuReste();
        if (((Codec == CodecMpeg4 && TypeFluxMp4 == Mp4Eneo) || TypeFluxMp4 == Mp4Ivs) && LecturesVides > 3) break;
    }
    Pause(250);
    // A connection nobody reads any more is closed now, not at the next turn.
    SocketCamera.Close();
    SocketReinit.Close();
    SocketRtpUdp.reset();
    SocketRtcpUdp.reset();
    std::memset(t.Identite, 0, sizeof t.Identite);
    return FinLecture::Normale;
}

