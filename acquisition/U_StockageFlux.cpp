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

void FermePhoto(std::unique_ptr<plat::File>& fichier) { fichier.reset(); }

void EcritPhoto(std::unique_ptr<plat::File>& fichier, const uint8_t* d, int32_t n) {
    if (fichier && n > 0) fichier->Append(d, static_cast<size_t>(n));
}

} // namespace

void TH_RecupVideo::TerminePhoto() {
    PriseVerrouCamera verrou(IndiceCamera);
    PhotoEnCours = 0;
    DemandePhotoJpeg = 0;
    // A reduced snapshot (EchellePhoto 2, 4 or 8) comes with the JPEG
    // rescaler; until then the picture is kept at full size.
}

void TH_RecupVideo::AbandonnePhoto() {
    PriseVerrouCamera verrou(IndiceCamera);
    PhotoEnCours = 0;
    DemandePhotoJpeg = 0;
}

int32_t TH_RecupVideo::TraiteJpeg(const uint8_t* d, int32_t n) {
    const bool finPrecedente = DernierOctetBloc == 0xFF; // a marker may start in the last block
    DernierOctetBloc = d[n - 1];

    uint8_t demande = 0, enCours = 0;
    char chemin[sizeof CheminPhoto];
    chemin[0] = 0;
    {
        PriseVerrouCamera verrou(IndiceCamera);
        // Without the lock the path cannot be read: the request waits for
        // the next block.
        if (verrou.Tenu()) {
            demande = DemandePhotoJpeg.load();
            enCours = PhotoEnCours.load();
            if (demande) std::memcpy(chemin, CheminPhoto, sizeof chemin);
        }
    }
    chemin[sizeof chemin - 1] = 0;

    std::unique_ptr<plat::File> fichier;
    if (demande) {
        switch (OuvrePhoto(chemin, fichier)) {
        case OuverturePhoto::Ouverte:
            break;
        case OuverturePhoto::Refusee:
            // A path that leaves its folder is never written: the request is
            // dropped so its requester stops waiting.
            AbandonnePhoto();
            demande = 0;
            break;
        case OuverturePhoto::Echec:
            // Retried with the next block.
            break;
        }
    }

    if (fichier && enCours) {
        // The picture began in an earlier block: finish it at its end marker.
        int32_t jusqua = -1; // bytes up to and including the end marker
        if (finPrecedente && d[0] == 0xD9) {
            jusqua = 1;
        } else {
            int32_t fin = ChercheFin(d, n, 0);
            if (fin >= 0) jusqua = fin + 2;
        }
        EcritPhoto(fichier, d, jusqua > 0 ? jusqua : n);
        FermePhoto(fichier);
        if (jusqua > 0) TerminePhoto();
    }

    int32_t images = 0;
    // A start marker split across the blocks: its FF ended the last block.
    if (finPrecedente && d[0] == 0xD8) {
        ++images;
        if (fichier) {
            static const uint8_t ff = 0xFF;
            EcritPhoto(fichier, &ff, 1);
            int32_t fin = ChercheFin(d, n, 1);
            if (fin >= 0) {
                EcritPhoto(fichier, d, fin + 2);
                FermePhoto(fichier);
                TerminePhoto();
            } else {
                EcritPhoto(fichier, d, n);
                FermePhoto(fichier);
                PriseVerrouCamera verrou(IndiceCamera);
                PhotoEnCours = 1;
            }
        }
    }
    for (int32_t i = 0; i <= n - 2;) {
        if (d[i] == 0xFF && d[i + 1] == 0xD8) {
            ++images;
            if (fichier) {
                int32_t fin = ChercheFin(d, n, i + 2);
                if (fin >= 0) {
                    EcritPhoto(fichier, d + i, fin + 2 - i);
                    FermePhoto(fichier);
                    TerminePhoto();
                } else {
                    EcritPhoto(fichier, d + i, n - i);
                    FermePhoto(fichier);
                    PriseVerrouCamera verrou(IndiceCamera);
                    PhotoEnCours = 1;
                }
            }
            i += 3;
        } else {
            ++i;
        }
    }
    FermePhoto(fichier); // no start marker in the block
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
    // JPEG blocks are looked at here whatever the reader: the snapshot is
    // cut from them on the way.
    const int32_t images = Codec == 1 ? TraiteJpeg(Donnees, Longueur) : NbImages;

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
            NbImagesMinute += images;
            // Pictures belong to the bytes they came with: an emptied buffer
            // (whoever emptied it) carries none.
            if (LgRecu <= 0) NbImagesRecu = 0;
            if (LgRecu >= 0 && static_cast<int64_t>(LgRecu) + Longueur < TailleBufferFlux) {
                std::memcpy(BufferRecu + LgRecu, Donnees, static_cast<size_t>(Longueur));
                LgRecu += Longueur;
                NbImagesRecu += images;
                depose = true;
            } else {
                // The distributor is behind: the block is dropped, its
                // pictures stay counted for the minute.
                perdu = true;
            }
        }
    }
    if (depose) BlocRecu.Set();
    if (perdu) {
        TH_Distrib::ComptePerte(*this, Longueur);
        TH_Distrib::SignalePertes(*this); // the journal, after the lock
    }
}

bool TH_RecupVideo::FluxInutile() {
    if (!CameraUtilisable) return true;
    // A camera in fault is still tried, so that the fault can clear.
    if (CameraEnDefaut || DemandePhotoJpeg || (ForceConnexion && Codec == 2)) return false;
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
