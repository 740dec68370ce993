// RTP over UDP: the client ports offered in SETUP, the reception after PLAY,
// the datagram handler and the RTCP receiver report.
//
// Only datagrams from the camera's own address are taken: anyone else on the
// network could otherwise put pictures into the recordings.
#include "U_EtatEnregistreur.h"
#include "U_Journal.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "platform/Clock.h"
#include "platform/Text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int32_t Maintenant() { return static_cast<int32_t>(plat::GetClock().EpochSeconds()); }

// Largest datagram taken whole.
constexpr int TailleDatagramme = 65536;
// Receive buffer asked for the RTP port: a key picture of a 2 Mbit/s camera
// comes as one burst of a few hundred kilobytes, which a small buffer loses
// whenever the thread is a little late.
constexpr int TamponReceptionUdp = 4 * 1024 * 1024;
// Datagrams taken in one go before the loop looks at its other duties.
constexpr int DatagrammesParLot = 512;
// Tries at a free pair of ports (even RTP port, odd RTCP port).
constexpr int EssaisPaire = 64;

void Ecrit16(uint8_t* p, int32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

} // namespace

void TH_RecupVideo::RetireBarreFinale(char* Requete) {
    // The request line's URL ends just before its first " RTSP/1.0".
    char* fin = std::strstr(Requete, " RTSP/1.0");
    const char* chemin = std::strstr(Requete, "://");
    if (!fin || !chemin || fin - 1 <= chemin + 3 || fin[-1] != '/') return;
    // A URL that is only the host keeps its slash.
    const char* premiere = std::strchr(chemin + 3, '/');
    if (premiere == fin - 1) return;
    std::memmove(fin - 1, fin, std::strlen(fin) + 1);
}

int32_t TH_RecupVideo::PortClientRtp(int32_t PortRtp, int32_t IndiceCamera) {
    // Two ports per stream (RTP, then RTCP), so neighbouring streams never
    // share one.
    return (PortRtp + 2 * IndiceCamera) & 0xFFFF;
}

void TH_RecupVideo::OuvrePortRtp() {
    DemandePhotoJpeg = 0;
    if (SocketRtpCamera != -1) return;
    // The port the camera pushes its RTP to; a failure leaves -1 and the
    // next call tries again.
    plat::UdpSocket s;
    if (s.BindExclusive((42000 + IndiceCamera) & 0xFFFF) != 0) return;
    SocketRtpCamera = s.Release();
}

int32_t TH_RecupVideo::PaquetRtcp(uint8_t* Paquet, int32_t Capacite, const char* Cname) {
    const int32_t n = static_cast<int32_t>(std::strlen(Cname) > 255 ? 255 : std::strlen(Cname));
    static const char Outil[] = "QORATE QN7 1.0";
    const int32_t finItems = 40 + n + 1;
    const int32_t total = (finItems + 3) / 4 * 4;
    if (Capacite < total) return 0;
    std::memset(Paquet, 0, static_cast<size_t>(total));
    static const uint8_t Ssrc[4] = {0x14, 0x0A, 0x02, 0xD2};
    const uint8_t rr[4] = {0x80, 0xC9, 0x00, 0x01};
    std::memcpy(Paquet, rr, 4);
    std::memcpy(Paquet + 4, Ssrc, 4);
    Paquet[8] = 0x81;
    Paquet[9] = 0xCA;
    Ecrit16(Paquet + 10, (total - 8) / 4 - 1);
    std::memcpy(Paquet + 12, Ssrc, 4);
    Paquet[16] = 1; // CNAME
    Paquet[17] = static_cast<uint8_t>(n);
    std::memcpy(Paquet + 18, Cname, static_cast<size_t>(n));
    Paquet[18 + n] = 6; // TOOL
    Paquet[19 + n] = 14;
    std::memcpy(Paquet + 20 + n, Outil, 14);
    const uint8_t priv[6] = {0x08, 0x04, 0x02, 'P', 'S', '1'};
    std::memcpy(Paquet + 34 + n, priv, 6);
    return total;
}

void TH_RecupVideo::EnvoieRtcp() {
    try {
        const std::string hote = plat::HostName();
        const char* utilisateur = std::getenv("USER");
        char cname[128];
        plat::FormatInto(cname, "%.40s@%.60s", utilisateur && *utilisateur ? utilisateur : "kamstor", hote.c_str());
        uint8_t paquet[256];
        const int32_t lg = PaquetRtcp(paquet, sizeof paquet, cname);
        const int32_t u2 = PortClientRtp(PortRtp, IndiceCamera) + 1;
        // From the RTCP client port: through its socket once it is open,
        // else through one opened for this report.
        if (SocketRtcpUdp && SocketRtcpUdp->LocalPort() == u2) {
            SocketRtcpUdp->SendTo(AdresseIP, PortRtcpCamera, paquet, static_cast<size_t>(lg));
            return;
        }
        SocketEnvoi = std::make_unique<plat::UdpSocket>();
        SocketEnvoi->BindExclusive(u2);
        SocketEnvoi->SendTo(AdresseIP, PortRtcpCamera, paquet, static_cast<size_t>(lg));
        SocketEnvoi.reset();
    } catch (...) {
    }
}

int32_t TH_RecupVideo::RecoitRtpUdp(int32_t AttenteMs) {
    if (!SocketRtpUdp) return -1;
    if (AttenteMs > 0) {
        const int fd = SocketRtpUdp->Fd();
        bool pret = false;
        if (plat::WaitReadable(&fd, &pret, 1, AttenteMs) <= 0) return -1;
    }
    uint32_t camera = 0;
    const bool adresse = plat::TextToIpv4(AdresseIP, camera);
    DepaqueteurRtp& dp = LieDepaqueteur(EtatRtsp);
    const size_t taille =
        static_cast<size_t>(TailleBufferReception < TailleDatagramme ? TailleBufferReception : TailleDatagramme);
    // Everything waiting is taken, then handed to the frame store at once:
    // one lock for the burst, not one per datagram.
    int32_t total = 0;
    for (int i = 0; i < DatagrammesParLot; ++i) {
        uint32_t source = 0;
        const int n = SocketRtpUdp->ReceiveNow(BufferReception, taille, &source);
        if (n <= 0) break;
        if (!adresse || source != camera) continue; // not the camera: dropped unseen
        total += n;
        dp.AjouteDatagramme(BufferReception, static_cast<size_t>(n));
    }
    LgReception = 0;
    if (total == 0) return -1;
    HeureDerniereDonnee = Maintenant();
    if (AucuneImageMinute.load() == 0) CameraEnDefaut = 0;
    dp.Livre();
    LgTravail = dp.EnTravail();
    return total;
}

bool TH_RecupVideo::OuvrePortsUdp(TourRtsp& t) {
    const bool thermo = TypeFluxMp4 == Mp4Thermovision;
    char ligne[80];
    SocketRtcpUdp.reset();
    SocketRtpUdp = std::make_unique<plat::UdpSocket>();
    if (!thermo && SocketRtpUdp->Fd() < 0) {
        SocketRtpUdp.reset();
        SortieDefaut(DefautSocketUdp);
        t.FinTour = true;
        return false;
    }
    int32_t u1 = PortClientRtp(PortRtp, IndiceCamera);
    int erreur = 0;
    if (PortRtp == 0) {
        // No base in the record: a free pair chosen by the system, the RTP
        // port even and the RTCP port the next one, both held before they
        // are offered.
        erreur = EADDRINUSE;
        for (int essai = 0; essai < EssaisPaire && erreur != 0; ++essai) {
            auto rtp = std::make_unique<plat::UdpSocket>();
            auto rtcp = std::make_unique<plat::UdpSocket>();
            if ((erreur = rtp->BindExclusive(0)) != 0) continue;
            const int p = rtp->LocalPort();
            erreur = EADDRINUSE;
            if (p % 2 != 0 || p >= 65535) continue;
            if ((erreur = rtcp->BindExclusive(p + 1)) != 0) continue;
            SocketRtpUdp = std::move(rtp);
            SocketRtcpUdp = std::move(rtcp);
            u1 = p;
        }
    } else {
        erreur = SocketRtpUdp->BindExclusive(u1);
    }
    if (erreur != 0) {
        plat::FormatInto(ligne, "Port %d, erreur %d", u1, erreur);
        EcritHistorique(ligne, 'E', "", 1, NomCamera, "");
        SocketRtpUdp.reset();
        if (!thermo) {
            SortieDefaut(DefautPortUdp);
            t.FinTour = true;
            return false;
        }
    } else {
        TamponUdpAccorde = SocketRtpUdp->SetReceiveBuffer(TamponReceptionUdp);
        if (thermo) {
            plat::FormatInto(ligne, "Port %d OK", u1);
            EcritHistorique(ligne, 'E', "", 1, NomCamera, "");
        }
    }
    // The RTCP port, held open for the camera's reports.
    if (!SocketRtcpUdp) {
        SocketRtcpUdp = std::make_unique<plat::UdpSocket>();
        if (SocketRtcpUdp->BindExclusive(u1 + 1) != 0) SocketRtcpUdp.reset();
    }
    return true;
}

int32_t TH_RecupVideo::PortClientOffert() const {
    if (SocketRtpUdp && SocketRtpUdp->LocalPort() > 0) return SocketRtpUdp->LocalPort();
    return PortClientRtp(PortRtp, IndiceCamera);
}

void TH_RecupVideo::DebutReceptionUdp(TourRtsp& t) {
    t.ReceptionUdp = true;
    HeureDerniereDonnee = Maintenant();
    t.HeureReference = Maintenant();
    LgTravail = 0;
    LgReception = 0;
    if (TypeFluxMp4 == Mp4Thermovision) EnvoieRtcp(); // the first report opens the way
    else CameraEnDefaut = 0;
}

void TH_RecupVideo::FinReceptionUdp(TourRtsp& t) {
    SocketRtpUdp.reset();
    SocketRtcpUdp.reset();
    t.ReceptionUdp = false;
    t.FinTour = true;
}

bool TH_RecupVideo::TourUdp(TourRtsp& t) {
    const bool thermo = TypeFluxMp4 == Mp4Thermovision;
    const bool arret = FinDemandee(0);
    if (!arret) {
        // One wait on both: the camera's answers on the RTSP connection
        // (keep-alives) and its datagrams; bounded so that the stop, the
        // demand and the keep-alive are looked at while it is silent.
        const int fds[2] = {t.Fermee ? -1 : SocketCamera.Fd(), SocketRtpUdp ? SocketRtpUdp->Fd() : -1};
        bool prets[2] = {false, false};
        if (plat::WaitReadable(fds, prets, 2, thermo ? 50 : 100) > 0) {
            if (prets[1]) {
                EspaceLectures(t.DerniereLecture);
                t.DerniereLecture = plat::NowMs();
                RecoitRtpUdp(0);
            }
            if (prets[0]) {
                // Answers to keep-alives carry nothing the stream needs,
                // but a refusal says how to address the next ones.
                const int n = SocketCamera.Read(BufferReception, static_cast<size_t>(TailleBufferReception - 1));
                if (n <= 0) t.Fermee = true;
                else if (n >= 10 && std::memcmp(BufferReception, "RTSP/1.0 4", 10) == 0 && !t.EntretienSansBarre) {
                    // The refused one kept nothing alive: the other goes at once.
                    t.EntretienSansBarre = true;
                    t.HeureReference = 0;
                }
                // Each answer of the read, by its status line.
                for (int i = 0; i < n; ++i)
                    if (i == 0 || BufferReception[i - 1] == '\n')
                        if (const int32_t statut = StatutReponseRtsp(BufferReception + i, n - i))
                            NoteReponseEntretien(t, statut);
            }
        }
    }
    const bool keepAlive = TypeFluxH264 == H264Dahua && TransportRtspUdp && std::strcmp(CmdReinit, "/GET_PARAMETER") == 0;
    if (!thermo && keepAlive && Maintenant() - t.HeureReference > 10) {
        if (t.DigestDemande) ReponseDigest(t, "GET_PARAMETER");
        TexteRequeteRtsp(RequeteRtsp::GetParameterDahua, t);
        if (t.EntretienSansBarre) RetireBarreFinale(t.Requete);
        SocketCamera.WriteAll(t.Requete, std::strlen(t.Requete), 1000);
        ++CSeqRtsp;
        t.HeureReference = Maintenant();
    }
    if (!arret && t.DelaiSession > 0) EntretienSession(t, plat::NowMs());
    if (thermo && Maintenant() - t.HeureReference > 3) {
        t.HeureReference = Maintenant();
        EnvoieRtcp();
    }
    SignaleEtat(0);
    if (thermo) {
        const int32_t maintenant = Maintenant();
        const int32_t derniere = HeureDerniereDonnee.load();
        if (arret || FluxInutile() || (derniere <= maintenant && maintenant - derniere > 10)) {
            // A stop leaves the store to the distributor, as below.
            if (!arret) {
                PriseVerrouCamera verrou(IndiceCamera);
                LgRecu = 0;
                NbImagesRecu = 0;
            }
            CameraEnDefaut = 1;
            SignaleEtat(1);
            if (!Terminated()) {
                SocketCamera.Close();
                Pause(1500);
            }
            FinReceptionUdp(t);
            return false;
        }
        return true;
    }
    // At a stop, what the reader stored and counted stays in the store for
    // the distributor's last turn, as it does when the stream reads over its
    // RTSP connection; only a stream nobody needs any more is emptied.
    if (arret || FluxInutile()) {
        if (!arret) {
            PriseVerrouCamera verrou(IndiceCamera);
            LgRecu = 0;
            NbImagesRecu = 0;
        }
        SocketCamera.Close();
        Pause(1500);
        FinReceptionUdp(t);
        return false;
    }
    if (SilenceDepasse()) {
        SocketRtpUdp.reset();
        SortieDefaut(DefautLectureVide);
        FinReceptionUdp(t);
        return false;
    }
    return true;
}
