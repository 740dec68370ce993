// Frame store, demand test, state reporting and viewer notices of a camera
// stream. Every reader of the stream goes through these four methods.
#include "U_CompteImages.h"
#include "U_Journal.h"
#include "U_EtatEnregistreur.h"
#include "U_TH_Distrib.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "platform/File.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// Position of the first end marker FF D9 at or after debut (the marker's
// first byte), or -1.
int32_t ChercheFin(const uint8_t* d, int32_t n, int32_t debut) {
    for (int32_t i = debut < 0 ? 0 : debut; i + 1 < n; ++i)
        if (d[i] == 0xFF && d[i + 1] == 0xD9) return i;
    return -1;
}

// A snapshot path comes from requests of other programs and stations: it
// may never climb out of its folder with "..".
bool CheminPhotoAdmis(const char* chemin) {
    if (!chemin[0]) return false;
    const char* p = chemin;
    while (*p) {
        const char* fin = p;
        while (*fin && *fin != '/' && *fin != '\\') ++fin;
        if (fin - p == 2 && p[0] == '.' && p[1] == '.') return false;
        p = *fin ? fin + 1 : fin;
    }
    return true;
}

enum class OuverturePhoto { Ouverte, Refusee, Echec };

// Opens the snapshot file for appending, created when absent. A symbolic
// link at the path is never followed.
OuverturePhoto OuvrePhoto(const char* chemin, std::unique_ptr<plat::File>& fichier) {
    fichier.reset();
    if (!CheminPhotoAdmis(chemin)) return OuverturePhoto::Refusee;
    fichier = plat::GetFileSystem().Open(chemin, plat::OpenMode::Append, 0640);
    if (fichier) return OuverturePhoto::Ouverte;
    return errno == ELOOP ? OuverturePhoto::Refusee : OuverturePhoto::Echec;
}

void EcritPhoto(std::unique_ptr<plat::File>& fichier, const uint8_t* d, int32_t n) {
    if (fichier && n > 0) fichier->Append(d, static_cast<size_t>(n));
}

} // namespace

void TH_RecupVideo::DemandeImageJpeg(const char* Chemin) {
    PriseVerrouCamera verrou(IndiceCamera);
    if (!verrou.Tenu()) {
        // Only a JPEG stream's frame store takes a waiting request: on
        // another stream it would never be taken nor cleared, and would keep
        // the stream needed, connected for good.
        if (Codec != CodecJpeg) return;
        // The path belongs to whoever holds the lock (the frame store may be
        // reading it): the request waits beside it for the next block.
        plat::MutexLock attente(VerrouPhotoAttente);
        plat::FormatInto(CheminPhotoAttente, "%.400s", Chemin);
        PhotoAttente = 1;
        return;
    }
    {
        // A request made under the lock is later than any left waiting.
        plat::MutexLock attente(VerrouPhotoAttente);
        PhotoAttente = 0;
    }
    plat::FormatInto(CheminPhoto, "%.400s", Chemin);
    NumeroPhoto = NumeroPhoto.load() + 1;
    PhotoEnCours = 0;
    DemandePhotoJpeg = 1;
}

TH_RecupVideo::DemandeLue TH_RecupVideo::LitDemandePhoto() {
    DemandeLue lue;
    PriseVerrouCamera verrou(IndiceCamera);
    // Without the lock the path cannot be read: the request waits for the
    // next block.
    if (!verrou.Tenu()) return lue;
    lue.lue = true;
    if (PhotoAttente.load()) {
        plat::MutexLock attente(VerrouPhotoAttente);
        if (PhotoAttente.load()) {
            std::memcpy(CheminPhoto, CheminPhotoAttente, sizeof CheminPhoto);
            NumeroPhoto = NumeroPhoto.load() + 1;
            PhotoEnCours = 0;
            DemandePhotoJpeg = 1;
            PhotoAttente = 0;
        }
    }
    lue.demande = DemandePhotoJpeg.load() != 0;
    lue.numero = NumeroPhoto.load();
    lue.echelle = EchellePhoto.load();
    if (lue.demande) std::memcpy(lue.chemin, CheminPhoto, sizeof lue.chemin);
    lue.chemin[sizeof lue.chemin - 1] = 0;
    return lue;
}

bool TH_RecupVideo::CommencePhoto(const DemandeLue& Lue) {
    std::unique_ptr<plat::File> fichier;
    switch (OuvrePhoto(Lue.chemin, fichier)) {
    case OuverturePhoto::Ouverte:
        break;
    case OuverturePhoto::Refusee:
        // A path that leaves its folder is never written: the request is
        // dropped so its requester stops waiting.
        AbandonnePhoto(Lue.numero);
        return false;
    case OuverturePhoto::Echec:
        return false; // retried with the next block
    }
    const int64_t taille = fichier->Size();
    PhotoOuverte.fichier = std::move(fichier);
    PhotoOuverte.debut = taille > 0 ? taille : 0;
    PhotoOuverte.numero = Lue.numero;
    PhotoOuverte.echelle = Lue.echelle;
    PhotoOuverte.finie = false;
    PhotoOuverte.reduite = false;
    std::memcpy(PhotoOuverte.chemin, Lue.chemin, sizeof PhotoOuverte.chemin);
    return true;
}

bool TH_RecupVideo::ReglePhoto() {
    enum class Suite { Continuer, Fermer, Rendre } suite = Suite::Continuer;
    {
        PriseVerrouCamera verrou(IndiceCamera);
        if (!verrou.Tenu()) return false;
        const bool meme = NumeroPhoto.load() == PhotoOuverte.numero;
        const bool demande = DemandePhotoJpeg.load() != 0;
        if (meme && demande) {
            if (PhotoOuverte.finie) {
                PhotoEnCours = 0;
                DemandePhotoJpeg = 0;
                suite = Suite::Fermer;
            } else {
                PhotoEnCours = 1;
            }
        } else if (meme) {
            // Dropped (a reader starting a new connection): the picture
            // stops where it is.
            suite = Suite::Fermer;
        } else if (demande && std::strncmp(CheminPhoto, PhotoOuverte.chemin, sizeof CheminPhoto) == 0) {
            // The same file asked for again: the later request takes it.
            suite = Suite::Rendre;
        } else if (PhotoOuverte.finie) {
            // Another file asked for meanwhile: this picture is whole in its
            // own, and the other request waits for the next start marker.
            suite = Suite::Fermer;
        }
    }
    if (suite == Suite::Continuer) return false;
    if (suite == Suite::Rendre) {
        if (PhotoOuverte.reduite)
            plat::DeleteNoFollow(PhotoOuverte.chemin);
        else
            PhotoOuverte.fichier->Truncate(PhotoOuverte.debut);
    }
    PhotoOuverte = PhotoEcrite{};
    return true;
}

void TH_RecupVideo::TerminePhoto() {
    PhotoOuverte.finie = true;
    // The reduction ends before the request is cleared: a requester that
    // sees it served never reads the full-size picture. A picture that cannot
    // be reduced stays as it came.
    if (PhotoOuverte.echelle > 1) PhotoOuverte.reduite = RetailleJpeg(PhotoOuverte.chemin, PhotoOuverte.echelle) == 0;
    // Without the lock the picture is settled at the next block.
    ReglePhoto();
}

void TH_RecupVideo::AbandonnePhoto(int32_t Numero) {
    PriseVerrouCamera verrou(IndiceCamera);
    if (!verrou.Tenu() || NumeroPhoto.load() != Numero) return;
    PhotoEnCours = 0;
    DemandePhotoJpeg = 0;
}

int32_t TH_RecupVideo::TraiteJpeg(const uint8_t* d, int32_t n) {
    const bool finPrecedente = DernierOctetBloc == 0xFF; // a marker may start in the last block
    DernierOctetBloc = d[n - 1];

    // A picture finished while the lock could not be had is settled first.
    if (PhotoOuverte.fichier && PhotoOuverte.finie) ReglePhoto();
    // Without a request and a picture under way the block is only counted:
    // the camera lock is not taken for it. A request made meanwhile is read
    // at the next block.
    DemandeLue lue;
    if (PhotoOuverte.fichier || DemandePhotoJpeg.load() || PhotoAttente.load()) lue = LitDemandePhoto();

    // A request dropped since the last block (a reader starting a new
    // connection does it, on this thread) takes nothing of this block.
    if (PhotoOuverte.fichier && !PhotoOuverte.finie && lue.lue && !lue.demande && lue.numero == PhotoOuverte.numero)
        ReglePhoto();

    // Bytes of the block before libre belong to the picture under way.
    int32_t libre = 0;
    if (PhotoOuverte.fichier && !PhotoOuverte.finie) {
        // The picture began in an earlier block: finish it at its end
        // marker, in its own file, whatever was asked for since.
        const int32_t numero = PhotoOuverte.numero;
        int32_t jusqua = -1; // bytes up to and including the end marker
        if (finPrecedente && d[0] == 0xD9) {
            jusqua = 1;
        } else {
            const int32_t fin = ChercheFin(d, n, 0);
            if (fin >= 0) jusqua = fin + 2;
        }
        EcritPhoto(PhotoOuverte.fichier, d, jusqua > 0 ? jusqua : n);
        libre = jusqua > 0 ? jusqua : n;
        if (jusqua > 0)
            TerminePhoto();
        else
            ReglePhoto();
        if (numero == lue.numero) lue.demande = false; // the request read is that picture's
    }

    // A request is begun at the first start marker after the picture under
    // way, once per block.
    bool servir = lue.lue && lue.demande && !PhotoOuverte.fichier;
    auto commence = [&](int32_t debut) {
        servir = false;
        if (!CommencePhoto(lue)) return;
        int32_t fin;
        if (debut < 0) {
            // A start marker split across the blocks: its FF ended the last block.
            static const uint8_t ff = 0xFF;
            EcritPhoto(PhotoOuverte.fichier, &ff, 1);
            fin = ChercheFin(d, n, 1);
            EcritPhoto(PhotoOuverte.fichier, d, fin >= 0 ? fin + 2 : n);
        } else {
            fin = ChercheFin(d, n, debut + 2);
            EcritPhoto(PhotoOuverte.fichier, d + debut, (fin >= 0 ? fin + 2 : n) - debut);
        }
        if (fin >= 0)
            TerminePhoto();
        else
            ReglePhoto();
    };

    int32_t images = 0;
    if (finPrecedente && d[0] == 0xD8) {
        ++images;
        if (servir && libre == 0) commence(-1);
    }
    for (int32_t i = 0; i <= n - 2;) {
        if (d[i] == 0xFF && d[i + 1] == 0xD8) {
            ++images;
            if (servir && i >= libre) commence(i);
            i += 3;
        } else {
            ++i;
        }
    }
    return images;
}

void TH_RecupVideo::StockeFlux(const uint8_t* Donnees, int32_t Longueur) {
    if (Donnees == nullptr || Longueur <= 0) return;
    int32_t images = 0;
    switch (Codec) {
    case 0:
        images = CompteImagesMpeg4(Donnees, Longueur);
        break;
    case 2:
        images = CompteImagesH264(Donnees, Longueur);
        break;
    default:
        break;
    }
    StockeFlux(Donnees, Longueur, images);
}

void TH_RecupVideo::StockeFlux(const uint8_t* Donnees, int32_t Longueur, int32_t NbImages) {
    if (Donnees == nullptr || Longueur <= 0) return;
    if (ModeMatchLens.load() && TamponAlterne && ImageAlternee) {
        StockeAlterne(Donnees, Longueur);
        return;
    }
    if (Codec == 1 && RotationJpeg && BufferRotation && BufferTourne) {
        StockeTourne(Donnees, Longueur);
        return;
    }
    // JPEG blocks are looked at here whatever the reader: the snapshot is
    // cut from them on the way.
    const int32_t images = Codec == 1 ? TraiteJpeg(Donnees, Longueur) : NbImages;
    Depose(Donnees, Longueur, images, true);
}

bool TH_RecupVideo::Depose(const uint8_t* Donnees, int32_t Longueur, int32_t NbImages, bool imagesSiPerdu) {
    bool depose = false, perdu = false;
    {
        PriseVerrouCamera verrou(IndiceCamera);
        if (!verrou.Tenu()) {
            // Whoever holds the lock may be using every buffer of the
            // stream: nothing shared is touched, the block is lost.
            perdu = true;
        } else {
            // Whether the minute had no picture before this block.
            AucuneImageMinute = NbImagesMinute == 0 ? 1 : 0;
            // Pictures belong to the bytes they came with: an emptied buffer
            // (whoever emptied it) carries none.
            if (LgRecu <= 0) NbImagesRecu = 0;
            if (LgRecu >= 0 && static_cast<int64_t>(LgRecu) + Longueur < TailleBufferFlux) {
                std::memcpy(BufferRecu + LgRecu, Donnees, static_cast<size_t>(Longueur));
                LgRecu += Longueur;
                NbImagesRecu += NbImages;
                NbImagesMinute += NbImages;
                depose = true;
            } else {
                // The distributor is behind: the block is dropped, its
                // pictures stay counted for the minute.
                if (imagesSiPerdu) NbImagesMinute += NbImages;
                perdu = true;
            }
        }
    }
    // The reader turns itself when a turn is due; the distributor's thread
    // is woken only for what it leaves.
    if (depose && !TH_Distrib::TourDuLecteur(*this)) BlocRecu.Set();
    if (perdu) {
        TH_Distrib::ComptePerte(*this, Longueur);
        TH_Distrib::SignalePertes(*this); // the journal, after the lock
    }
    return depose;
}

int32_t TH_RecupVideo::TourneJpeg(uint8_t Direction, const uint8_t* Image, int32_t Lg, uint8_t* Sortie,
                                  int32_t* LgSortie, int32_t Capacite) {
    return TourneJpegMemoire(Direction, Image, Lg, Sortie, LgSortie, Capacite, TravailImages);
}

int32_t TH_RecupVideo::RetailleJpeg(const char* Chemin, int32_t Facteur) {
    if (Facteur != 2 && Facteur != 4 && Facteur != 8) return -1;
    const auto contenu = plat::ReadWholeFile(Chemin);
    if (!contenu) return -1;
    const uint8_t* reduit = nullptr;
    int32_t lg = 0;
    if (RetailleJpegMemoire(reinterpret_cast<const uint8_t*>(contenu->data()), static_cast<int32_t>(contenu->size()),
                            Facteur, TravailImages, &reduit, &lg) != 0)
        return -1;
    // A temporary file of its own beside the snapshot, renamed over it:
    // cameras reducing at the same time never meet, and the requester sees
    // either picture whole.
    plat::ReplaceOptions options;
    options.mode = 0640;
    return plat::ReplaceFileAtomically(Chemin, std::string_view(reinterpret_cast<const char*>(reduit), lg), options)
               ? 0
               : -1;
}

void TH_RecupVideo::StockeImageTournee(const uint8_t* Image, int32_t Lg) {
    // A picture that cannot be turned (damaged, or larger than the stream's
    // buffers) is left out; the next one goes on.
    if (TourneJpeg(1, Image, Lg, BufferTourne, &LgTourne, TailleBufferFlux) != 0) return;

    // A snapshot of a turned camera is its turned picture, written whole.
    if (PhotoOuverte.fichier) ReglePhoto(); // finished while the lock could not be had
    if ((DemandePhotoJpeg.load() || PhotoAttente.load()) && !PhotoOuverte.fichier) {
        const DemandeLue lue = LitDemandePhoto();
        if (lue.lue && lue.demande && CommencePhoto(lue)) {
            EcritPhoto(PhotoOuverte.fichier, BufferTourne, LgTourne);
            TerminePhoto();
        }
    }
    Depose(BufferTourne, LgTourne, 1, true);
}

void TH_RecupVideo::StockeTourne(const uint8_t* Donnees, int32_t Longueur) {
    if (static_cast<int64_t>(LgRotation) + Longueur >= TailleBufferFlux) {
        // A picture whose end never came would hold the buffer for good:
        // everything held goes, and the next start marker begins again.
        LgRotation = 0;
        RotationVue = 0;
        if (Longueur >= TailleBufferFlux) return;
    }
    std::memcpy(BufferRotation + LgRotation, Donnees, static_cast<size_t>(Longueur));
    LgRotation += Longueur;

    int32_t pos = 0;   // where the next picture is looked for
    int32_t garde = 0; // first byte kept for the next block
    for (;;) {
        int32_t debut = -1;
        for (int32_t i = pos; i + 1 < LgRotation; ++i)
            if (BufferRotation[i] == 0xFF && BufferRotation[i + 1] == 0xD8) {
                debut = i;
                break;
            }
        if (debut < 0) {
            // Bytes between pictures (multipart headers, garbage) go; a last
            // FF may begin the next start marker.
            garde = LgRotation > pos && BufferRotation[LgRotation - 1] == 0xFF ? LgRotation - 1 : LgRotation;
            RotationVue = 0;
            break;
        }
        const int32_t fin = ChercheFin(BufferRotation, LgRotation, std::max(debut + 200, RotationVue));
        if (fin < 0) {
            garde = debut;
            // No end marker starts before the last byte.
            RotationVue = std::max(LgRotation - 1, debut + 200) - garde;
            break;
        }
        RotationVue = 0;
        StockeImageTournee(BufferRotation + debut, fin + 2 - debut);
        pos = fin + 2;
    }
    if (garde > 0) {
        std::memmove(BufferRotation, BufferRotation + garde, static_cast<size_t>(LgRotation - garde));
        LgRotation -= garde;
    }
}

namespace {

uint8_t LitTourMatchLens() {
    // Without the lock the turn is still read: a late turn costs one picture.
    PriseVerrou verrou(VerrouilleGeneral, DeverrouilleGeneral);
    return TourMatchLens.load();
}

void PasseTourMatchLens(uint8_t tour) {
    PriseVerrou verrou(VerrouilleGeneral, DeverrouilleGeneral);
    TourMatchLens = tour;
}

// Last position of a two-byte marker FF m before fin (exclusive), or -1.
int32_t DernierMarqueur(const uint8_t* d, int32_t fin, uint8_t m) {
    for (int32_t i = fin - 2; i >= 0; --i)
        if (d[i] == 0xFF && d[i + 1] == m) return i;
    return -1;
}

} // namespace

void TH_RecupVideo::StockeAlterne(const uint8_t* Donnees, int32_t Longueur) {
    // The sibling viewer takes no snapshot requests.
    if (PhotoAttente.load()) {
        plat::MutexLock attente(VerrouPhotoAttente);
        PhotoAttente = 0;
    }
    if (DemandePhotoJpeg.load()) AbandonnePhoto(NumeroPhoto.load());

    if (static_cast<int64_t>(LgTamponAlterne) + Longueur > TailleBufferReception) {
        LgTamponAlterne = 0;
        if (Longueur > TailleBufferReception) return;
    }
    std::memcpy(TamponAlterne + LgTamponAlterne, Donnees, static_cast<size_t>(Longueur));
    LgTamponAlterne += Longueur;

    // Only the latest whole picture matters: older ones and what follows it go.
    const int32_t fin = DernierMarqueur(TamponAlterne, LgTamponAlterne, 0xD9);
    const int32_t debut = fin >= 0 ? DernierMarqueur(TamponAlterne, fin, 0xD8) : -1;
    if (debut >= 0) {
        LgImageAlternee = fin + 2 - debut;
        std::memcpy(ImageAlternee, TamponAlterne + debut, static_cast<size_t>(LgImageAlternee));
        LgTamponAlterne = 0;
    }
    if (LgImageAlternee == 0) return;

    // Stream 0 sets the pace; the others store one picture each between two
    // of its pictures. The latest picture is stored again on its next turn
    // when no newer one has come.
    const bool premier = IndiceCamera == 0;
    const int64_t maintenant = plat::NowMs();
    if (premier && maintenant >= HeureImageAlternee && maintenant - HeureImageAlternee <= IntervalleImages) return;
    if (LitTourMatchLens() != (premier ? 0 : 1)) return;
    if (!Depose(ImageAlternee, LgImageAlternee, 1, false)) return;
    if (premier) HeureImageAlternee = maintenant;
    PasseTourMatchLens(premier ? 1 : 0);
}

bool TH_RecupVideo::FluxInutile() {
    if (!CameraUtilisable) return true;
    // A camera in fault is still tried, so that the fault can clear.
    if (CameraEnDefaut || DemandePhotoJpeg || PhotoAttente || (ForceConnexion && Codec == 2)) return false;
    for (int i = 0; i < NbSlotsClients; ++i)
        if (!SlotClientLibre[i]) return false;
    return !(EnregPlanifie || EnregForce || MouvementActif || PlaquesActif || ObjetsActif || ComptageActif ||
             Planning6Actif || AlarmeEntreeActif || AlarmeTcpActif);
}

namespace {
void EnvoieAlarme(const char* texte) {
    // A datagram that cannot leave is not retried.
    plat::SendUdpText(AdresseAlarmes, PortAlarmes, texte);
}
} // namespace

void TH_RecupVideo::SignaleEtat(uint8_t Force) {
    if (SansCamera) return;
    if (plat::GetClock().EpochSeconds() - HeureDebutAcquisition.load() < 5) return;

    char texte[64];
    const uint8_t enDefaut = CameraEnDefaut.load();
    if (enDefaut != DefautSignale.load() || (Force == 1 && enDefaut)) {
        DefautSignale = enDefaut;
        plat::FormatInto(texte, "ALARME;DEF;%d;%s;", NumeroCamera, enDefaut ? "OUI" : "NON");
        EnvoieAlarme(texte);
        std::this_thread::yield();
        char detail[64];
        if (enDefaut)
            plat::FormatInto(detail, "en défaut (%d,%d,%d)"_cp, RoleFlux, CodeDefaut.load(), LgReception);
        else
            plat::FormatInto(detail, "%s", "retour à la normale"_cp);
        EcritHistorique("Etat Caméra"_cp, 'E', "", 1, NomCamera, detail);
    }

    const uint8_t exterieure = AlarmeExterieure.load();
    if (exterieure != AlarmeExterieureSignalee.load()) {
        AlarmeExterieureSignalee = exterieure;
        plat::FormatInto(texte, "ALARME;ALEXT;%d;%s;", NumeroCamera, exterieure ? "OUI" : "NON");
        EnvoieAlarme(texte);
        if (HistoriserAlarmes)
            EcritHistorique("Alarme extérieure"_cp, 'E', "", 1, NomCamera, exterieure ? "Début"_cp : "Fin");
    }

    const uint8_t temperature = AlarmeTemperature.load();
    if (temperature != AlarmeTemperatureSignalee.load()) {
        AlarmeTemperatureSignalee = temperature;
        plat::FormatInto(texte, "ALARME;ALEXT;%d;%s;", NumeroCamera, temperature ? "OUI" : "NON");
        EnvoieAlarme(texte);
        if (HistoriserAlarmes)
            EcritHistorique("Alarme température"_cp, 'E', "", 1, NomCamera, temperature ? "Début"_cp : "Fin");
    }

    if (AlarmeTcpFtp.exchange(0)) {
        plat::FormatInto(texte, "ALARME;ALEXT;%d;OUI;", NumeroCamera);
        EnvoieAlarme(texte);
        if (HistoriserAlarmes) EcritHistorique("Alarme Tcp/Ftp Caméra"_cp, 'E', "", 1, NomCamera, "");
    }
}

int32_t TH_RecupVideo::AdressesVisualiseurs(char (&Adresses)[NbSlotsClients][21]) {
    PriseVerrouCamera verrou(IndiceCamera);
    if (!verrou.Tenu()) return 0; // the slot table cannot be read
    int32_t n = 0;
    for (int i = 0; i < NbSlotsClients; ++i) {
        if (SlotClientLibre[i]) continue;
        const int32_t index = IndexSlotClient[i];
        if (index < 0 || index >= NbSlotsClients) continue;
        std::memcpy(Adresses[n], AdresseSlotClient[index], sizeof Adresses[n]);
        Adresses[n][sizeof Adresses[n] - 1] = 0;
        ++n;
    }
    return n;
}

void TH_RecupVideo::EnvoieVisualiseurs(const char* Texte) {
    char adresses[NbSlotsClients][21];
    const int32_t n = AdressesVisualiseurs(adresses);
    // A viewer that cannot be reached does not keep the notice from the others.
    for (int32_t i = 0; i < n; ++i) plat::SendUdpText(adresses[i], PortNotification, Texte);
}

void TH_RecupVideo::GardeLeReste(bool Garde) {
    GardeReste = Garde;
    if (Garde || !ResteGarde) return;
    ResteGarde = false;
    BlocRecu.Set();
}

int64_t TH_RecupVideo::AttenteLecture(int64_t Ms) const {
    const int64_t reste = TH_Distrib::AttenteReste(*this);
    return reste >= 0 && reste < Ms ? reste : Ms;
}

void TH_RecupVideo::TourDuReste() {
    if (ResteGarde && TH_Distrib::AttenteReste(*this) == 0 && !TH_Distrib::TourDuLecteur(*this)) {
        ResteGarde = false;
        BlocRecu.Set();
    }
}
