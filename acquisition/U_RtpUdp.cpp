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
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int32_t Maintenant() { return static_cast<int32_t>(plat::GetClock().EpochSeconds()); }

constexpr int TailleDatagramme = 1500;

// Binds a fresh UDP socket to every address on the port, without address
// reuse: a port another program (or another camera) holds must fail here
// rather than be shared silently. 0, or the system's error code.
int OuvrePort(plat::UdpSocket& s, int32_t Port, bool GrandTampon) {
    if (s.Fd() < 0) return EBADF;
    if (GrandTampon) {
        int taille = 20000;
        setsockopt(s.Fd(), SOL_SOCKET, SO_RCVBUF, &taille, sizeof taille);
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    sa.sin_port = htons(static_cast<uint16_t>(Port));
    if (bind(s.Fd(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return errno;
    return 0;
}

void Ecrit16(uint8_t* p, int32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

} // namespace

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
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    sa.sin_port = htons(static_cast<uint16_t>((42000 + IndiceCamera) & 0xFFFF));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return;
    }
    SocketRtpCamera = fd;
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
        char hote[64] = {};
        gethostname(hote, sizeof hote - 1);
        const char* utilisateur = std::getenv("USER");
        char cname[128];
        plat::FormatInto(cname, "%.40s@%.60s", utilisateur && *utilisateur ? utilisateur : "kamstor", hote);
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
        OuvrePort(*SocketEnvoi, u2, false);
        SocketEnvoi->SendTo(AdresseIP, PortRtcpCamera, paquet, static_cast<size_t>(lg));
        SocketEnvoi.reset();
    } catch (...) {
    }
}

int32_t TH_RecupVideo::RecoitRtpUdp(int32_t AttenteMs) {
    try {
        if (!SocketRtpUdp) return -1;
        std::string source;
        const int n = SocketRtpUdp->ReceiveFrom(BufferReception, TailleDatagramme, AttenteMs, &source);
        if (n <= 0) return -1;
        if (source != AdresseIP) return -1; // not the camera: dropped unseen
        LgReception = n;
        HeureDerniereDonnee = Maintenant();
        if (Codec == 2 && TypeFluxH264 == 6) {
            if (n > 15) {
                const int32_t seq = (BufferReception[2] << 8) | BufferReception[3];
                if (AucuneImageMinute.load() == 0) CameraEnDefaut = 0;
                DepaquetteH264(EtatRtsp, BufferReception + 12, n - 12, seq);
                LivreTravail(EtatRtsp);
            }
        } else {
            if (AucuneImageMinute.load() == 0) CameraEnDefaut = 0;
            if (n > 12) StockeFlux(BufferReception + 12, n - 12);
        }
        LgReception = 0;
        return n;
    } catch (...) {
        LgReception = 0;
        return -1;
    }
}

void TH_RecupVideo::RecoitUdpApresPlay(TourRtsp& t) {
    const int32_t u1 = PortClientRtp(PortRtp, IndiceCamera);
    const bool thermo = TypeFluxMp4 == 9;
    char ligne[80];

    // 1. RTP port.
    SocketRtpUdp = std::make_unique<plat::UdpSocket>();
    if (!thermo && SocketRtpUdp->Fd() < 0) {
        SocketRtpUdp.reset();
        SortieDefaut(DefautSocketUdp);
        t.FinTour = true;
        return;
    }
    const int erreur = OuvrePort(*SocketRtpUdp, u1, !thermo);
    if (erreur != 0) {
        plat::FormatInto(ligne, "Port %d, erreur %d", u1, erreur);
        EcritHistorique(ligne, 'E', "", 1, NomCamera, "");
        SocketRtpUdp.reset();
        if (!thermo) {
            SortieDefaut(DefautPortUdp);
            t.FinTour = true;
            return;
        }
    } else if (thermo) {
        plat::FormatInto(ligne, "Port %d OK", u1);
        EcritHistorique(ligne, 'E', "", 1, NomCamera, "");
    }

    // 2. and 3. First report, then the RTCP port, held open for the camera.
    if (thermo) EnvoieRtcp();
    Pause(250);
    SocketRtcpUdp = std::make_unique<plat::UdpSocket>();
    if (OuvrePort(*SocketRtcpUdp, u1 + 1, false) != 0) SocketRtcpUdp.reset();

    HeureDerniereDonnee = Maintenant();
    t.HeureReference = Maintenant();
    if (thermo) {
        // 4. Watch loop; the datagrams are taken between two looks.
        while (!Terminated()) {
            const bool arret = FinDemandee(0);
            if (SocketRtpUdp) {
                if (RecoitRtpUdp(50) > 0)
                    while (RecoitRtpUdp(0) > 0) {}
            } else {
                Pause(50);
            }
            if (Maintenant() - t.HeureReference > 3) {
                t.HeureReference = Maintenant();
                EnvoieRtcp();
            }
            SignaleEtat(0);
            const int32_t maintenant = Maintenant();
            const int32_t derniere = HeureDerniereDonnee.load();
            if (arret || FluxInutile() || (derniere <= maintenant && maintenant - derniere > 10)) {
                {
                    PriseVerrouCamera verrou(IndiceCamera);
                    LgRecu = 0;
                }
                CameraEnDefaut = 1;
                SignaleEtat(1);
                break;
            }
        }
        if (!Terminated()) {
            SocketCamera.Close();
            Pause(1500);
        }
        t.FinTour = true;
        return;
    }

    // 5. Receive loop of the other kinds. The wait is bounded so that the
    // stop, the demand and the keep-alive are looked at while the camera is
    // silent; a camera silent for more than 10 s is a fault, as on TCP.
    CameraEnDefaut = 0;
    LgTravail = 0;
    const bool keepAlive = TypeFluxH264 == 6 && TransportRtspUdp && std::strcmp(CmdReinit, "/GET_PARAMETER") == 0;
    while (!Terminated()) {
        const bool arret = FinDemandee(0);
        if (!arret) RecoitRtpUdp(100);
        if (keepAlive && Maintenant() - t.HeureReference > 10) {
            if (t.DigestDemande) ReponseDigest(t, "GET_PARAMETER");
            TexteRequeteRtsp(RequeteRtsp::GetParameterDahua, t);
            SocketCamera.WriteAll(t.Requete, std::strlen(t.Requete), 1000);
            ++CSeqRtsp;
            t.HeureReference = Maintenant();
        }
        SignaleEtat(0);
        if (arret || FluxInutile()) {
            {
                PriseVerrouCamera verrou(IndiceCamera);
                LgRecu = 0;
            }
            SocketCamera.Close();
            Pause(1500);
            break;
        }
        if (SilenceDepasse()) {
            SocketRtpUdp.reset();
            SortieDefaut(DefautLectureVide);
            break;
        }
    }
    SocketRtpUdp.reset();
    t.FinTour = true;
}
