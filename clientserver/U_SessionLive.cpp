#include "U_SessionLive.h"

#include "U_DecodageJpeg.h"
#include "U_EtatEnregistreur.h"
#include "U_Identification.h"
#include "U_ImageBmp.h"
#include "U_ImagesClient.h"
#include "U_TH_RecupVideo.h"
#include "U_TH_analyse.h"
#include "U_Verrous.h"
#include "codecs/QORMP4.h"
#include "platform/Clock.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstring>

namespace {

// The distributor wakes the session with each block; the bound only paces
// the keep-alive and silence checks.
constexpr int32_t AttenteBloc = 100;
constexpr int32_t PauseImage = 50;
constexpr int32_t PauseEchecCodage = 10;
constexpr int32_t PauseCodeurAbsent = 100;

int64_t Maintenant() { return plat::GetClock().MonotonicMs(); }

TH_RecupVideo* Flux(const SessionClient& s) {
    const int32_t i = s.PositionCamera - 1;
    if (i < 0 || i >= NbMaxFlux || i >= NbCameras) return nullptr;
    return TableCameras[i];
}

// Appends a camera block when it fits; false when it does not.
bool Ajoute(std::vector<uint8_t>& tampon, int32_t& lg, const TH_RecupVideo& f) {
    if (f.LgImage <= 0 || !f.BufferImage) return true;
    if (static_cast<int64_t>(lg) + f.LgImage >= static_cast<int64_t>(tampon.size())) return false;
    std::memcpy(tampon.data() + lg, f.BufferImage, static_cast<size_t>(f.LgImage));
    lg += f.LgImage;
    return true;
}

// The failures of the steps of a pass, by the number of their "OCX Erreur"
// entry.
constexpr int32_t ErreurAjoutBlocJpeg = 11;   // camera-JPEG relay: appending the block
constexpr int32_t ErreurEnvoiJpeg = 12;       // camera-JPEG relay: finding and sending the picture
constexpr int32_t ErreurPriseImage = 13;      // decoded: taking the published picture
constexpr int32_t ErreurReinitMp4 = 14;       // decoded: re-initialising the MPEG-4 coder
constexpr int32_t ErreurCodageMp4 = 5;        // decoded: MPEG-4 coding
constexpr int32_t ErreurDebutMp4 = 16;        // decoded: looking for the sequence start
constexpr int32_t ErreurOctetGenre = 17;      // decoded: sending the stream-kind byte
constexpr int32_t ErreurEnvoiImages = 18;     // decoded: sending the held pictures
constexpr int32_t ErreurBidonSansImage = 19;  // decoded: keep-alive while no picture is ready
constexpr int32_t ErreurBidonSansCodeur = 20; // decoded: keep-alive without analyser or coder
constexpr int32_t ErreurPasseDecodee = 21;    // decoded: any other failure of the pass
constexpr int32_t ErreurAjoutBloc = 22;       // stream relay: appending the block
constexpr int32_t ErreurFinRelais = 23;       // stream relay: giving the slot back after a failed send
constexpr int32_t ErreurBidonRelais = 24;     // stream relay: keep-alive
constexpr int32_t ErreurPasseRelais = 26;     // stream relay: any other failure of the pass

} // namespace

ModeLive ChoisitModeLive(bool SlotDecode, bool DirectMp4, bool SessionOcx, bool ImagesDecodees) {
    if (!SlotDecode) return ModeLive::RelaisFlux;
    if (!DirectMp4 && !SessionOcx && !ImagesDecodees) return ModeLive::RelaisJpeg;
    return !DirectMp4 || ImagesDecodees ? ModeLive::DecodeJpeg : ModeLive::DecodeMp4;
}

int32_t DebitPourModeFlux(int32_t ModeFlux) {
    switch (ModeFlux) {
    case 1: return 16384;
    case 2: return 65536;
    case 3: return 262144;
    case 5: return 1048576;
    default: return 524288;
    }
}

PasseLive::PasseLive(SessionClient& Session, ConnexionClient& Connexion, std::function<void(const char*)> Journal)
    : s_(Session), c_(Connexion), journal_(std::move(Journal)) {
    // The buffers are the camera's own sizes, once for the session.
    const TH_RecupVideo* f = Flux(s_);
    tampon_.assign(static_cast<size_t>(f ? std::max(f->TailleBufferFlux, 1) : 524288), 0);
    bmp_.assign(static_cast<size_t>(f ? std::max(f->TailleImageBmp, TailleEnteteBmp) : 524288), 0);
    derniereActivite_ = dernierEnvoi_ = Maintenant();
}

bool PasseLive::EnDefaut() const {
    const TH_RecupVideo* f = Flux(s_);
    return f && f->CameraEnDefaut.load() != 0;
}

template <class Etape>
bool PasseLive::Garde(int32_t Numero, Etape&& e) {
    return EtapeGardee(journal_, Numero, std::forward<Etape>(e));
}

int32_t PasseLive::Fin(const char* Texte) {
    // The session ends whatever happens here; the caller gives the slot
    // back once more on its way out.
    const int32_t numero = mode_ == ModeLive::RelaisFlux   ? ErreurFinRelais
                           : mode_ == ModeLive::RelaisJpeg ? ErreurEnvoiJpeg
                                                           : ErreurPasseDecodee;
    Garde(numero, [&] { LibereSlotClient(s_); });
    if (Texte) journal_(Texte);
    return -1;
}

bool PasseLive::EnvoieTampon() {
    const bool ok = lg_ <= 0 || c_.Envoie(tampon_.data(), static_cast<size_t>(lg_));
    lg_ = 0;
    return ok;
}

int32_t PasseLive::Passe() {
    TH_RecupVideo* f = Flux(s_);
    if (!f || s_.SlotClient < 0 || s_.SlotClient >= NbSlotsClients) return Fin("OCX Fin");
    mode_ = ChoisitModeLive(f->SlotClientDecode[s_.SlotClient].load() != 0, OptionDecodage != 0, s_.SessionOcx != 0,
                            s_.ImagesDecodees != 0);
    // A failure the steps do not catch themselves costs this pass only.
    int32_t pause = AttenteBloc;
    switch (mode_) {
    case ModeLive::RelaisFlux: Garde(ErreurPasseRelais, [&] { pause = PasseRelais(); }); break;
    case ModeLive::RelaisJpeg:
        // Every step of this mode has its own guard.
        pause = PasseRelaisJpeg();
        break;
    case ModeLive::DecodeJpeg: Garde(ErreurPasseDecodee, [&] { pause = PasseDecodee(false); }); break;
    case ModeLive::DecodeMp4: Garde(ErreurPasseDecodee, [&] { pause = PasseDecodee(true); }); break;
    }
    return pause;
}

int32_t PasseLive::StationPartie() {
    // The close is seen by the session's look at its connection, usually
    // before any send fails: the end is the one a failed send of the mode
    // the next pass would run gives.
    TH_RecupVideo* f = Flux(s_);
    if (f && s_.SlotClient >= 0 && s_.SlotClient < NbSlotsClients)
        mode_ = ChoisitModeLive(f->SlotClientDecode[s_.SlotClient].load() != 0, OptionDecodage != 0,
                                s_.SessionOcx != 0, s_.ImagesDecodees != 0);
    switch (mode_) {
    case ModeLive::RelaisFlux: return Fin("OCX FIN 19");
    case ModeLive::RelaisJpeg: return Fin("OCX FIN 10");
    default: return Fin("OCX FIN 14");
    }
}

int32_t PasseLive::VeilleEtSilence(const char* TexteBidon, const char* TexteSilence, int64_t Reference,
                                   int32_t ErreurBidon) {
    const int64_t maintenant = Maintenant();
    const bool defaut = EnDefaut();
    if (defaut && maintenant - derniereActivite_ > DelaiBidonMs) {
        // A failure inside the send is a failed send.
        bool envoye = false;
        Garde(ErreurBidon, [&] { envoye = c_.Envoie("BIDON", 5); });
        if (!envoye) return Fin(TexteBidon);
        derniereActivite_ = maintenant;
    }
    if (!defaut && maintenant - Reference > DelaiInactiviteMs) return Fin(TexteSilence);
    return 0;
}

int32_t PasseLive::PasseRelais() {
    TH_RecupVideo& f = *Flux(s_);
    {
        PriseVerrouCamera verrou(s_.PositionCamera - 1);
        if (verrou.Tenu()) {
            const int32_t compteur = f.CompteurImage.load();
            const bool defaut = f.CameraEnDefaut.load() != 0;
            if (compteur != dernierCompteur_ && !defaut) {
                // The camera spoke, whether its block goes out or waits below
                // for the parameter sets: its silence counts from here.
                if (compteur != dernierVu_) {
                    dernierVu_ = compteur;
                    dernierBloc_ = Maintenant();
                }
                if (s_.SessionOcx && !octetGenreEnvoye_ && lg_ == 0 && f.LgImage > 0) {
                    octetGenre_ = f.Codec;
                    octetGenreEnvoye_ = true;
                }
                // A block that does not fit is dropped, and counts as seen;
                // so does one whose append failed.
                Garde(ErreurAjoutBloc, [&] { Ajoute(tampon_, lg_, f); });
                // A missed H.264 block would leave the station's decoder on
                // broken references: nothing goes out until the next
                // sequence parameter set, which the camera's blocks bring.
                if (f.Codec == 2 && dernierCompteur_ != -1 && compteur - 1 > dernierCompteur_) {
                    if (CaleSurSps(tampon_.data(), lg_) == 0) dernierCompteur_ = compteur;
                } else {
                    dernierCompteur_ = compteur;
                }
            } else if (defaut) {
                lg_ = 0;
            }
        }
    }
    if (octetGenre_ >= 0 || lg_ > 0) {
        derniereActivite_ = Maintenant();
        // The kind byte goes first, on its own when the realignment left
        // nothing behind it.
        if (octetGenre_ >= 0) {
            const uint8_t octet = static_cast<uint8_t>(octetGenre_);
            octetGenre_ = -1;
            if (!c_.Envoie(&octet, 1)) return Fin("OCX FIN 19");
        }
        if (!EnvoieTampon()) return Fin("OCX FIN 19");
        return 0;
    }
    // A session held back after a missed block sends nothing while its
    // camera still streams: only the camera's own silence ends it.
    if (VeilleEtSilence("OCX FIN 20", "OCX FIN 21", std::max(derniereActivite_, dernierBloc_), ErreurBidonRelais) < 0)
        return -1;
    return AttenteBloc;
}

int32_t PasseLive::PasseRelaisJpeg() {
    TH_RecupVideo& f = *Flux(s_);
    {
        PriseVerrouCamera verrou(s_.PositionCamera - 1);
        if (verrou.Tenu()) {
            const int32_t compteur = f.CompteurImage.load();
            if (compteur != dernierCompteur_ && !f.CameraEnDefaut.load()) {
                // A block missed between two passes leaves a hole: a picture
                // begun before it would be spliced with the next one.
                if (dernierCompteur_ != -1 && compteur != dernierCompteur_ + 1) lg_ = 0;
                dernierCompteur_ = compteur;
                Garde(ErreurAjoutBlocJpeg, [&] {
                    // Held bytes that leave no room for the block can no
                    // longer end in a picture the buffer holds, and keeping
                    // them would take no block again: the block starts afresh.
                    if (!Ajoute(tampon_, lg_, f)) {
                        lg_ = 0;
                        Ajoute(tampon_, lg_, f);
                    }
                });
            }
        }
    }
    int32_t pause = AttenteBloc;
    bool ok = true;
    // A failure here keeps the buffer for the next pass.
    Garde(ErreurEnvoiJpeg, [&] {
        int32_t debut = 0, fin = 0;
        // A picture on its way keeps its bytes for the next pass.
        if (!ChercheImageJpeg(tampon_.data(), lg_, 0, &debut, &fin)) return;
        ok = c_.Envoie(tampon_.data() + debut, static_cast<size_t>(fin + 2 - debut));
        // What follows the picture is dropped with it.
        lg_ = 0;
        pause = PauseImage;
    });
    if (!ok) return Fin("OCX FIN 10");
    return pause;
}

int32_t PasseLive::PasseDecodee(bool Mp4) {
    TH_RecupVideo& f = *Flux(s_);
    TH_analyse* analyse = nullptr;
    const int32_t n = std::min<int32_t>(NbAnalyses, NbMaxAnalysesConfig);
    for (int32_t a = 0; a < n && !analyse; ++a)
        if (TableAnalyses[a] && TableAnalyses[a]->NumeroCamera == f.NumeroCamera) analyse = TableAnalyses[a];
    if (!analyse) {
        if (VeilleEtSilence("OCX FIN 17", "OCX FIN 18", derniereActivite_, ErreurBidonSansCodeur) < 0) return -1;
        return PauseImage;
    }

    bool pris = false;
    // A failed take is a pass without a picture.
    const bool prise = Garde(ErreurPriseImage, [&] {
        PriseVerrouCamera verrou(analyse->IndiceCamera.load());
        if (verrou.Tenu()) {
            const int32_t taille = analyse->TailleImagePubliee;
            const bool prete = analyse->ImagePrete.load() != 0 && taille > TailleEnteteBmp &&
                               taille <= static_cast<int32_t>(bmp_.size()) && analyse->ImagePubliee;
            analyse->ImagePrete = 0;
            if (prete && premiereImage_) {
                // The first picture may be one the analyser published before
                // this viewer came.
                premiereImage_ = false;
                derniereActivite_ = Maintenant();
            } else if (prete) {
                std::memcpy(bmp_.data(), analyse->ImagePubliee, static_cast<size_t>(taille));
                lgBmp_ = taille;
                hauteur_ = analyse->HauteurPubliee;
                largeur_ = analyse->LargeurPubliee;
                pris = true;
            }
        }
    });
    if (!prise || !pris) {
        if (VeilleEtSilence("OCX FIN 15", "OCX FIN 16", derniereActivite_, ErreurBidonSansImage) < 0) return -1;
        return PauseImage;
    }
    derniereActivite_ = Maintenant();

    if (!Mp4) {
        debutTrouve_ = true;
        int32_t lgJpeg = 0;
        const int32_t place = static_cast<int32_t>(tampon_.size()) - lg_;
        if (BmpVersJpeg(bmp_.data(), lgBmp_, tampon_.data() + lg_, &lgJpeg, place) == 0 && lgJpeg > 0 &&
            lgJpeg <= place) {
            lg_ += lgJpeg;
        } else {
            if (Maintenant() - dernierEnvoi_ > 5000) return Fin("OCX FIN 12");
            return PauseEchecCodage;
        }
    } else {
        TH_analyse* codeur = s_.AnalyseSession >= 0 && s_.AnalyseSession < n ? TableAnalyses[s_.AnalyseSession] : nullptr;
        bool pret = false;
        int32_t canal = -1;
        if (codeur && codeur->EncodeurOuvert.load()) {
            canal = codeur->IndiceAnalyse;
            // A failed re-initialisation leaves the coder not ready.
            Garde(ErreurReinitMp4, [&] {
                pret = QORMP4_ENC_ReinitMP4(canal, DebitPourModeFlux(s_.ModeFlux), largeur_, hauteur_) == 0;
            });
        }
        if (!pret) {
            // An analyser without a coder channel keeps publishing pictures:
            // the silence is measured from the last send, so the session
            // ends rather than hold its slot for ever.
            if (VeilleEtSilence("OCX FIN 17", "OCX FIN 18", dernierEnvoi_, ErreurBidonSansCodeur) < 0) return -1;
            return PauseCodeurAbsent;
        }
        const int32_t place = static_cast<int32_t>(tampon_.size()) - lg_;
        // A failed coding is a coding that gave nothing.
        int32_t r = -1;
        Garde(ErreurCodageMp4, [&] {
            r = QORMP4_ENC_EncodeImageMP4(canal, bmp_.data() + TailleEnteteBmp, lgBmp_ - TailleEnteteBmp,
                                          tampon_.data() + lg_, place, 0);
        });
        if (r <= 0) {
            if (Maintenant() - dernierEnvoi_ > 2000) return Fin("OCX FIN 11");
            return PauseEchecCodage;
        }
        lg_ += r;
        if (!debutTrouve_) {
            Garde(ErreurDebutMp4, [&] {
                for (int32_t i = 0; i + 5 < lg_; ++i) {
                    const uint8_t* p = tampon_.data() + i;
                    if (p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] != 0xB0) continue;
                    std::memmove(tampon_.data(), p, static_cast<size_t>(lg_ - i));
                    lg_ -= i;
                    debutTrouve_ = true;
                    break;
                }
            });
        }
    }

    dernierEnvoi_ = Maintenant();
    if (!debutTrouve_) {
        if (++toursVos_ > 30 * ToursAttenteVos) return Fin("OCX FIN 13");
        lg_ = 0;
        return 0;
    }
    if (s_.SessionOcx && !octetGenreEnvoye_) {
        octetGenreEnvoye_ = true;
        const uint8_t octet = Mp4 ? 0 : 1;
        bool envoye = true;
        // A failure inside the send is journalled and the pictures follow.
        Garde(ErreurOctetGenre, [&] { envoye = c_.Envoie(&octet, 1); });
        if (!envoye) return Fin("OCX FIN 14");
    }
    // A failure inside the send is a failed send.
    bool envoye = false;
    Garde(ErreurEnvoiImages, [&] { envoye = EnvoieTampon(); });
    if (!envoye) return Fin("OCX FIN 14");
    return PauseImage;
}
