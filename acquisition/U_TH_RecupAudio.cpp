#include "U_TH_RecupAudio.h"

#include "U_SpectateursFlux.h"

#include "U_Base64.h"
#include "U_CaptureSon.h"
#include "U_BlocsSon.h"
#include "U_EtatEnregistreur.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {
// The distributor empties BufferSon every 40 ms: held blocks are offered
// again within that.
constexpr int64_t AttenteSonVide = 40;
// Bound of one wait for camera bytes, so a stop is seen within it.
constexpr int AttenteDonnees = 100;
// A paused stream is looked at again within this.
constexpr int64_t AttentePause = 100;
constexpr int64_t PauseFinConnexion = 250;
constexpr int64_t AttenteSansCarte = 1000;

int64_t MinuteCourante() {
    const plat::LocalTime t = plat::GetClock().Now();
    return MinuteSon(t.year, t.month, t.day, t.hour, t.minute);
}

// The minute's sound file is open: the distributor moves BufferSon into it.
bool FichierSonOuvert(const TH_RecupVideo& c) { return c.SonOuvert && c.FichierSon >= 0; }

// A hold of sound-card bytes: n more when they fit (below its size); false
// when they do not, and nothing is taken.
bool AjouteRetenue(std::vector<uint8_t>& Tampon, int32_t& Lg, const uint8_t* Octets, int32_t n) {
    if (Lg + n >= static_cast<int32_t>(Tampon.size())) return false;
    std::memcpy(Tampon.data() + Lg, Octets, static_cast<size_t>(n));
    Lg += n;
    return true;
}
// The hold's first k bytes given up.
void RetireRetenue(std::vector<uint8_t>& Tampon, int32_t& Lg, int32_t k) {
    if (k <= 0) return;
    std::memmove(Tampon.data(), Tampon.data() + k, static_cast<size_t>(Lg - k));
    Lg -= k;
}
} // namespace

TH_RecupAudio::TH_RecupAudio(bool CreeSuspendu, int32_t Indice, TH_RecupVideo* Camera)
    : plat::Thread(CreeSuspendu), IndiceCamera(Indice), camera_(Camera), tamponReception_(TailleBufferSon),
      tamponSortie_(TailleBufferSon), tamponCarteSon_(TailleCarteSon), tamponRelaisCarte_(TailleCarteSon) {}

TH_RecupAudio::~TH_RecupAudio() {
    Terminate();
    // Its buffers and the camera's BufferSon go below: the thread must have
    // ended. Each of its waits is bounded (a connection's 2 s at most).
    while (!WaitFor(1000)) {
    }
    socketAudio_.Close();
    if (camera_) {
        PriseVerrouCamera verrou(IndiceCamera);
        delete[] camera_->BufferSon;
        camera_->BufferSon = nullptr;
        camera_->LgSon = 0;
    }
}

bool TH_RecupAudio::FinDemandee() { return Terminated() || ArretDemande.load() != 0; }

void TH_RecupAudio::Execute() {
    if (WaitTerminatedOrStop(ArretDemande, AttenteDemarrage)) return;
    if (!camera_ && IndiceCamera >= 0 && IndiceCamera < NbMaxFlux) camera_ = TableCameras[IndiceCamera];
    if (!camera_) return;
    TH_RecupVideo& c = *camera_;
    {
        PriseVerrouCamera verrou(IndiceCamera);
        if (!c.BufferSon) c.BufferSon = new uint8_t[TailleBufferSon];
        c.LgSon = 0;
    }
    premierBloc_ = true;
    if (c.SonLocal) OuvreCaptureSon(TailleCaptureSon);
    while (!FinDemandee()) {
        if (c.FluxInactif.load()) {
            // Sound rests while the stream's video does; what comes after the
            // pause starts a new first block.
            premierBloc_ = true;
            WaitTerminatedOrStop(ArretDemande, AttentePause);
            continue;
        }
        if (c.SonLocal) {
            // Without a device the recordings stay silent; the thread only
            // waits for its end.
            if (!CaptureEnMarche()) {
                WaitTerminatedOrStop(ArretDemande, AttenteSansCarte);
            } else if (AttendDonneesSon(AttentePause)) {
                RecupSonLocal(c);
            }
            continue;
        }
        if (ConnexionCamera(c)) {
            echecs_ = 0;
            WaitTerminatedOrStop(ArretDemande, 1);
        } else {
            // A dead or refusing camera is not hammered.
            WaitTerminatedOrStop(ArretDemande, PauseRepriseSon(++echecs_));
        }
    }
    if (c.SonLocal) FermeCaptureSon();
}

bool TH_RecupAudio::ConnexionCamera(TH_RecupVideo& c) {
    char identite[48];
    std::snprintf(identite, sizeof identite, "%.20s:%.20s", c.Utilisateur, c.MotDePasse);
    EncodeTexte(tamponBase64_, 1, identite);
    if (FinDemandee() || !socketAudio_.Connect(c.AdresseIP, c.PortHttp, AttenteLectureMs)) return false;
    char requete[400];
    const int lg = std::snprintf(requete, sizeof requete, "GET %.100s HTTP/1.1\r\nHost: %.20s\r\nAuthorization: Basic %.100s\r\n\r\n",
                                 c.CgiAudio, c.AdresseIP, tamponBase64_);
    if (!socketAudio_.WriteAll(requete, static_cast<size_t>(lg), AttenteLectureMs)) {
        socketAudio_.Close();
        return false;
    }

    TeteReponseSon tete;
    bool sonRecu = false;
    int64_t derniereDonnee = plat::NowMs();
    while (!FinDemandee() && socketAudio_.Connected()) {
        if (c.FluxInactif.load()) {
            premierBloc_ = true;
            break;
        }
        // The camera is read at its own pace whatever room the recording
        // has: the stations hear the sound as it comes, and what BufferSon
        // cannot take yet waits here, moved in as the distributor empties it.
        bool enAttente = false;
        if (!sonEnAttente_.empty()) {
            PriseVerrouCamera verrou(IndiceCamera);
            if (verrou.Tenu() && c.BufferSon) VideSonEnAttente(c, MinuteCourante());
            enAttente = !sonEnAttente_.empty();
        }
        const int pret = socketAudio_.WaitData(enAttente ? static_cast<int>(AttenteSonVide) : AttenteDonnees);
        if (pret == 0) {
            if (plat::NowMs() - derniereDonnee > AttenteLectureMs) break;
            continue;
        }
        const int n = pret > 0 ? socketAudio_.Read(tamponReception_.data(), tamponReception_.size()) : -1;
        if (n <= 0) {
            break;
        }
        derniereDonnee = plat::NowMs();
        int32_t debut = 0;
        const TeteReponseSon::Etat etat = tete.Ajoute(tamponReception_.data(), n, &debut);
        if (etat == TeteReponseSon::Etat::Refusee) {
            // A 401 page or any other answer is no sound.
            break;
        }
        if (etat == TeteReponseSon::Etat::EnCours || debut >= n) continue;
        sonRecu = true;
        TraiteBlocCamera(c, tamponReception_.data() + debut, n - debut);
    }
    // Closed at once, so a camera that serves one listener is free again.
    socketAudio_.Close();
    // The next connection comes after a gap (a failure, a pause, a camera
    // that closed): what this one left held would land after that gap,
    // possibly in another minute.
    JetteSonEnAttente(c);
    WaitTerminatedOrStop(ArretDemande, PauseFinConnexion);
    return sonRecu;
}

void TH_RecupAudio::TraiteBlocCamera(TH_RecupVideo& c, const uint8_t* Bloc, int32_t n) {
    if (!BlocSonRetenu(n, c.EnteteAudio, premierBloc_)) return;
    // Header skips and gain outside the lock; room is judged on the block
    // as received.
    const int32_t lg = CopieBlocSon(Bloc, n, c.EnteteAudio, c.GainSon, tamponSortie_.data());
    // Sound that goes to no file is not put in BufferSon: nothing would
    // empty it.
    const bool enregistre = !ReglagesCharges.SansFichierSon();
    {
        PriseVerrouCamera verrou(IndiceCamera);
        if (!verrou.Tenu() || !c.BufferSon) return;
        // The stations take every kept block, recorded or not.
        c.SonRelais.Ajoute(tamponSortie_.data(), lg);
        c.CompteurSon = CompteurSonSuivant(c.CompteurSon.load());
        if (enregistre) {
            // The minute the block is heard in, read under the lock the
            // minute's sound file is changed under.
            const int64_t minute = MinuteCourante();
            VideSonEnAttente(c, minute);
            if (!BlocSonTient(0, n)) {
                // Too large for BufferSon even empty: never recorded.
            } else if (sonEnAttente_.empty() && BlocSonTient(c.LgSon, n) &&
                       SortSon(minute, FichierSonOuvert(c), MinuteFichierSon(c.CheminSon), minute) == SortSonRetenu::Pris) {
                std::memcpy(c.BufferSon + c.LgSon, tamponSortie_.data(), static_cast<size_t>(lg));
                c.LgSon += lg;
            } else if (lgSonEnAttente_ + lg <= TailleSonEnAttente) {
                sonEnAttente_.push_back({std::vector<uint8_t>(tamponSortie_.begin(), tamponSortie_.begin() + lg), n, minute});
                lgSonEnAttente_ += lg;
            } else {
                // The recording side took nothing for longer than the wait
                // holds: this block is lost to the recording only.
                ++c.BlocsPerdus;
                c.OctetsPerdus += lg;
            }
        }
    }
    // The stations listening to this camera take the block now.
    ReveilleSpectateurs(IndiceCamera);
}

void TH_RecupAudio::VideSonEnAttente(TH_RecupVideo& c, int64_t Maintenant) {
    // The distributor moves BufferSon into whatever sound file is open: a
    // block goes there only while its own minute's file is.
    const bool ouvert = FichierSonOuvert(c);
    const int64_t ouverte = ouvert ? MinuteFichierSon(c.CheminSon) : -1;
    while (!sonEnAttente_.empty()) {
        const BlocEnAttente& b = sonEnAttente_.front();
        const SortSonRetenu sort = SortSon(b.minute, ouvert, ouverte, Maintenant);
        if (sort == SortSonRetenu::Attend) return;
        if (sort == SortSonRetenu::Pris) {
            if (!BlocSonTient(c.LgSon, b.recus)) return;
            std::memcpy(c.BufferSon + c.LgSon, b.octets.data(), b.octets.size());
            c.LgSon += static_cast<int32_t>(b.octets.size());
        } else {
            ++c.BlocsPerdus;
            c.OctetsPerdus += static_cast<int64_t>(b.octets.size());
        }
        lgSonEnAttente_ -= static_cast<int32_t>(b.octets.size());
        sonEnAttente_.pop_front();
    }
}

void TH_RecupAudio::JetteSonEnAttente(TH_RecupVideo& c) {
    for (const BlocEnAttente& b : sonEnAttente_) {
        ++c.BlocsPerdus;
        c.OctetsPerdus += static_cast<int64_t>(b.octets.size());
    }
    sonEnAttente_.clear();
    lgSonEnAttente_ = 0;
}

void TH_RecupAudio::RecupSonLocal(TH_RecupVideo& c) {
    const int32_t n = PrendTamponSon(tamponSortie_.data());
    if (n <= 0) return;
    const bool enregistre = !ReglagesCharges.SansFichierSon();
    // A recording that took nothing for seconds loses the new block; the
    // older bytes it holds stay, and go first once it takes again.
    if (!AjouteRetenue(tamponCarteSon_, lgCarteSon_, tamponSortie_.data(), n) && enregistre) {
        ++c.BlocsPerdus;
        c.OctetsPerdus += n;
    }
    AjouteRetenue(tamponRelaisCarte_, lgRelaisCarte_, tamponSortie_.data(), n);
    // The newest FormatSon milliseconds stay behind (8 bytes a millisecond).
    const int32_t garde = c.FormatSon > 0 ? c.FormatSon * 8 : 0;
    const int32_t d = lgCarteSon_ - garde;
    const int32_t aRelayer = lgRelaisCarte_ - garde;
    if (d <= 0 && aRelayer <= 0) return;
    int32_t pris = 0;
    {
        PriseVerrouCamera verrou(IndiceCamera);
        if (!verrou.Tenu() || !c.BufferSon) return;
        if (aRelayer > 0) {
            c.SonRelais.Ajoute(tamponRelaisCarte_.data(), aRelayer);
            c.CompteurSon = CompteurSonSuivant(c.CompteurSon.load());
        }
        if (d > 0 && !enregistre) {
            pris = d;
        } else if (d > 0 && c.LgSon >= 0) {
            // What BufferSon has room for: after a stall the held bytes
            // leave over the next blocks, where waiting for room for all
            // of them at once would hold them, and every block after, for
            // good.
            pris = std::min(d, TailleBufferSon - 1 - c.LgSon);
            if (pris > 0) {
                std::memcpy(c.BufferSon + c.LgSon, tamponCarteSon_.data(), static_cast<size_t>(pris));
                c.LgSon += pris;
            }
        }
    }
    if (aRelayer > 0) {
        RetireRetenue(tamponRelaisCarte_, lgRelaisCarte_, aRelayer);
        ReveilleSpectateurs(IndiceCamera);
    }
    RetireRetenue(tamponCarteSon_, lgCarteSon_, pris);
}
