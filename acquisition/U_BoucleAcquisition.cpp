// The acquisition loop of a camera stream: on demand, it connects the
// stream through the reader its codec and model kind call for, and keeps
// its fault state, reboot requests and stop in one place.
#include "U_EtatEnregistreur.h"
#include "U_Journal.h"
#include "U_SdkDahua.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "platform/Clock.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace {

int32_t Maintenant() { return static_cast<int32_t>(plat::GetClock().EpochSeconds()); }

// The stop and idle flags are atomics: no lock is taken for them.
uint8_t LitArret() { return ArretDemande.load(); }

void EcritInactif(Drapeau& FluxInactif, uint8_t valeur) { FluxInactif = valeur; }

// Model kinds of the dispatch.
constexpr int32_t Mjpeg_Cgi = 1, Mjpeg_CgiSanyo = 2, Mjpeg_Direct = 3, Mjpeg_Qor = 13, Mjpeg_Binaire = 14,
                  Mjpeg_Session = 15, Mjpeg_RtspGenerique = 16;
constexpr int32_t Mp4_Cgi = 12, Mp4_CgiRtp = 13, Mp4_Direct = 15, Mp4_RtspDigitus = 5, Mp4_RtspEneoV2 = 8;
constexpr int32_t H264_Axis = 4, H264_Cgi = 8;
constexpr int32_t Ptz_Ganz = 26;

bool Parmi(int32_t v, std::initializer_list<int32_t> liste) {
    for (int32_t x : liste)
        if (v == x) return true;
    return false;
}

} // namespace

int32_t TH_RecupVideo::LigneLecteur() const {
    if (Codec == 1 && TypeFluxMjpeg == Mjpeg_RtspGenerique) return 1;
    if (Codec == 2 && TypeFluxH264 == H264_Axis) return 2;
    if (Codec == 1 && TypeFluxMjpeg == Mjpeg_Qor) return 3;
    if ((Codec == 0 && Parmi(TypeFluxMp4, {Mp4_Cgi, Mp4_CgiRtp, Mp4_Direct})) ||
        (Codec == 1 && Parmi(TypeFluxMjpeg, {Mjpeg_Cgi, Mjpeg_Direct, Mjpeg_Binaire, Mjpeg_Session})) ||
        (Codec == 2 && TypeFluxH264 == H264_Cgi))
        return 4;
    if (Codec == 1 && TypeFluxMjpeg == Mjpeg_CgiSanyo) return 5;
    if ((Codec == 0 && ((TypeFluxMp4 >= 1 && TypeFluxMp4 <= 11) || TypeFluxMp4 == 14)) ||
        (Codec == 1 && Parmi(TypeFluxMjpeg, {4, 5, 6, 7, 8, 11, 12})) || (Codec == 1 && TypeFluxMp4 == Mp4_RtspDigitus) ||
        (Codec == 2 && Parmi(TypeFluxH264, {2, 3, 5, 6})) || (Codec == 2 && TypeFluxMp4 == Mp4_RtspEneoV2))
        return 6;
    return 7;
}

void TH_RecupVideo::Pause(int64_t Ms) {
    // Blocked, not polling: the thread's terminate request and the
    // recorder's stop (WakeAllThreads) end it at once.
    const int64_t fin = plat::NowMs() + Ms;
    for (int64_t reste = Ms; reste > 0 && !Terminated() && !ArretDemande.load(); reste = fin - plat::NowMs())
        WaitTerminatedOrStop(ArretDemande, reste);
}

void TH_RecupVideo::AttendDemande() { WaitTerminatedOrStop(ArretDemande, AttenteInactifMaxMs); }

bool TH_RecupVideo::NoticeEnAttente() const {
    if (RedemarrageDemande.load() && !RechargeSignalee.load()) return true;
    if (SansCamera) return false;
    return CameraEnDefaut.load() != DefautSignale.load() || AlarmeExterieure.load() != AlarmeExterieureSignalee.load() ||
           AlarmeTemperature.load() != AlarmeTemperatureSignalee.load() || AlarmeTcpFtp.load() != 0;
}

void TH_RecupVideo::VeilleInactif(int64_t ReveilMs, bool SansLecteur) {
    VeilleFlux::Guet& g = GuetVeille;
    g.Flux = this;
    g.Port = 0;
    g.Reveil = ReveilMs;
    // A stream without a reader has work only when it is no longer needed
    // (it then goes idle); an idle one when it is needed again.
    if (SansLecteur) g.Besoin = [this] { return NoticeEnAttente() || FluxInutile(); };
    else g.Besoin = [this] { return NoticeEnAttente() || (AdresseIP[0] && !FluxInutile()); };
    VeilleFlux::Commune().Inscrit(g);
    // Any wake-up is a reason to look again: a need, a notice, the stop.
    WaitTerminatedOrStop(ArretDemande, -1);
    VeilleFlux::Commune().Retire(g);
}

bool TH_RecupVideo::AttendCamera(int32_t Port, int64_t DelaiMs, int64_t PauseMs) {
    // Until the fault is reported (SignaleEtat waits 5 s after the start),
    // the stream keeps its own pace: its notice goes out from this thread.
    if (SansCamera || NoticeEnAttente()) {
        Pause(PauseMs);
        return false;
    }
    VeilleFlux::Guet& g = GuetVeille;
    g.Flux = this;
    g.Adresse = AdresseIP;
    g.Port = Port;
    g.PauseMs = PauseMs;
    g.DelaiMs = DelaiMs;
    g.PremiereTentative = plat::NowMs() + PauseMs;
    g.Reveil = -1;
    // A main stream in fault asks for its camera's reboot every 601 s: the
    // loop does it, woken for it.
    if (RebootSurDefaut && RoleFlux == 1 && CgiReboot[0])
        g.Reveil = plat::NowMs() + std::max<int64_t>(0, HeureDernierReboot.load() + 601 - Maintenant()) * 1000;
    g.Besoin = [this] { return NoticeEnAttente() || !CameraUtilisable.load(); };
    VeilleFlux::Commune().Inscrit(g);
    while (!Terminated() && !ArretDemande.load() && !g.Reveille.load()) WaitTerminatedOrStop(ArretDemande, -1);
    const int connexion = VeilleFlux::Commune().Retire(g);
    if (connexion < 0) return false;
    SocketCamera.Adopt(connexion);
    return true;
}

void TH_RecupVideo::SignaleDemande() { Wake(); }

void TH_RecupVideo::RecoitBloc(const uint8_t* Donnees, int32_t Longueur) {
    if (Longueur < 1) return;
    HeureDerniereDonnee = Maintenant();
    if (AucuneImageMinute.load() == 0) CameraEnDefaut = 0;
    StockeFlux(Donnees, Longueur);
}

bool TH_RecupVideo::FinDemandee(int32_t TourLecture) {
    // The stop flag is an atomic byte: reading it every turn costs nothing
    // and ends a reading within one turn.
    if (Terminated() || ArretDemande.load()) return true;
    if (TourLecture % 11 != 0) return false;
    // Atomics too: no lock is taken for them.
    if (RedemarrageDemande.load() && !RechargeSignalee.exchange(1)) EnvoieVisualiseurs("RELOAD;");
    return false;
}

bool TH_RecupVideo::SilenceDepasse() { return Maintenant() - HeureDerniereDonnee.load() > 10; }

void TH_RecupVideo::SortieDefaut(int32_t Code) {
    const bool udp = Code == DefautSocketUdp || Code == DefautPortUdp;
    if (!udp) {
        PriseVerrouCamera verrou(IndiceCamera);
        LgRecu = 0;
        NbImagesRecu = 0;
    }
    CodeDefaut = Code;
    CameraEnDefaut = 1;
    SignaleEtat(1);
    SocketCamera.Close();
    Pause(udp ? 1500 : 500);
}

void TH_RecupVideo::EnvoieReboot() {
    try {
        SocketCamera.Close();
        if (SocketCamera.Connect(AdresseIP, PortHttp, 2500)) {
            char identite[48];
            plat::FormatInto(identite, "%.20s:%.20s", Utilisateur, MotDePasse);
            const char* base64 = EncodeTexte(1, identite);
            char requete[400];
            plat::FormatInto(requete, "GET %.100s HTTP/1.1\r\nHost: %.20s\r\nAuthorization: Basic %.100s\r\n\r\n",
                             CgiReboot, AdresseIP, base64);
            SocketCamera.WriteAll(requete, std::strlen(requete), 2500);
        }
        Pause(2500);
    } catch (...) {
        // A camera that cannot be reached is asked again later.
    }
    SocketCamera.Close();
}

void TH_RecupVideo::Execute() {
    // Thread start.
    const int32_t debut = Maintenant();
    HeureImageAlternee = plat::NowMs();
    RechargeSignalee = 0;
    EcritInactif(FluxInactif, 0);
    int32_t contact = 0;
    std::minstd_rand aleatoire(static_cast<uint32_t>(plat::GetClock().EpochSeconds()) ^
                               static_cast<uint32_t>(IndiceCamera * 7919));
    Pause(800);
    HeureDerniereDonnee = Maintenant();
    CameraEnDefaut = 1;
    CodeDefaut = DefautDemarrage;
    MouvementEnCours = 0;
    AucuneImageMinute = 1;
    if (Codec == 0 && TypeFluxMp4 == Mp4_CgiRtp) OuvrePortRtp();
    HeureDebutAcquisition = Maintenant();
    HeureDernierReboot = Maintenant();
    if (TypePtz == Ptz_Ganz) DemandeZoomMoins = 1;
    if (!SansCamera && RebootCamerasAuDemarrage && RoleFlux == 1 && CgiReboot[0]) EnvoieReboot();

    while (!Terminated()) {
        try {
            bool contactDuTour = false;
            SignaleEtat(0);
            if (LitArret()) break;

            if (!SansCamera && RebootSurDefaut && RoleFlux == 1 && CameraEnDefaut && CgiReboot[0] &&
                Maintenant() - HeureDernierReboot.load() > 600) {
                HeureDernierReboot = Maintenant();
                EnvoieReboot();
            }

            // Atomics: read as they are, no lock needed.
            if (RedemarrageDemande.load() && !RechargeSignalee.exchange(1)) EnvoieVisualiseurs("RELOAD;");

            // Acquisition is on demand.
            if ((RoleFlux == 2 && Maintenant() - debut < 2) || FluxInutile() || !AdresseIP[0]) {
                // The buffers are emptied when the stream goes idle: while it
                // stays idle nothing reads into them, so later turns take no
                // lock at all.
                if (!FluxInactif.load()) {
                    // The buffers' lengths belong to the camera lock, which
                    // the distributor and the analyser take for them.
                    PriseVerrouCamera verrou(IndiceCamera);
                    LgRecu = 0;
                    NbImagesRecu = 0;
                    LgAnalyse = 0;
                    NbImagesAnalyse = 0;
                }
                EcritInactif(FluxInactif, 1);
                if (AdresseIP[0] && AlarmeCamera && Maintenant() - contact > 60) {
                    contact = Maintenant();
                    contactDuTour = true;
                }
                // Until someone wants the stream (SignaleDemande, or the
                // waiting point's look at the schedules and notices each
                // second). A viewing stream's first two seconds and the
                // turn of a contact are waited here.
                if (contactDuTour || (RoleFlux == 2 && Maintenant() - debut < 2)) {
                    AttendDemande();
                } else {
                    int64_t reveil = -1;
                    if (AdresseIP[0] && AlarmeCamera)
                        reveil = plat::NowMs() + std::max<int64_t>(0, contact + 61 - Maintenant()) * 1000;
                    VeilleInactif(reveil);
                }
                if (!contactDuTour) continue;
                // Idle cameras with alarm inputs are reached now and then,
                // spread by their index.
                Pause(static_cast<int64_t>(aleatoire() % 2000) + (static_cast<int64_t>(IndiceCamera) + 1) * 1000);
                contact = Maintenant();
                if (Terminated() || ArretDemande.load()) continue;
            }

            contact = Maintenant();
            EcritInactif(FluxInactif, 0);
            HeureDerniereDonnee = Maintenant();

            FinLecture fin = FinLecture::NonConstruite;
            const int32_t ligne = LigneLecteur();
            if (ligne == 1 || ligne == 2 || ligne == 5 || ligne == 6) DemandePhotoJpeg = 0;
            switch (ligne) {
            case 1:
            case 2:
                fin = LectureAxis();
                break;
            case 3:
                fin = LectureCgiConstructeur();
                break;
            case 4:
                fin = LectureHttp();
                if (fin == FinLecture::Normale) {
                    if (!PhotoCgi) Pause(250);
                    else if (PhotoLente) Pause(DelaiPhotoLente);
                    SocketCamera.Close();
                }
                break;
            case 5:
                fin = LectureCookie();
                break;
            case 6:
                try {
                    if (PtzActif && TypePtz == PtzDahua) LoginSdkDahua(*this);
                    fin = LectureRtsp();
                } catch (...) {
                    {
                        PriseVerrouCamera verrou(IndiceCamera);
                        LgRecu = 0;
                        NbImagesRecu = 0;
                    }
                    CodeDefaut = DefautSessionCamera;
                    CameraEnDefaut = 1;
                    SignaleEtat(0);
                    if (SansCamera) ResetEtat();
                    else Pause(500);
                    SocketCamera.Close();
                    Pause(500);
                    fin = FinLecture::Defaut;
                }
                break;
            default:
                break;
            }
            // A stream without a reader would otherwise turn without a
            // pause for as long as it stays in fault.
            if (fin == FinLecture::NonConstruite) VeilleInactif(-1, true);
        } catch (...) {
            // The turn ends; the next one starts at once.
        }
    }

    EcritInactif(FluxInactif, 1);
    if (Codec == 0 && TypeFluxMp4 == Mp4_CgiRtp) ArreteFluxCgi();
}
