/*
 * Carries out the four camera requests of the command port. TraiteCommandeEnregistreur sorts a
 * datagram by kind, checks the sender and hands the text to one handler, which parses it, finds
 * the stream and sets fields on it or starts an export thread. Trigger, snapshot and video
 * requests name a stream by its rank among those the handler accepts, while an alarm names its
 * camera. Fields of a stream are changed under its camera lock or the general lock where a handler
 * takes one, and network sends happen with neither held.
 */
#include "U_CommandesEnregistreur.h"

#include "U_Confiance.h"
#include "U_Demarrage.h"
#include "U_EtatEnregistreur.h"
#include "U_Journal.h"
#include "U_TH_ExportVideo.h"
#include "U_TH_RecupVideo.h"
#include "U_TramesCommandes.h"
#include "U_Verrous.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// Addresses the alarm relay reaches at most, in table then slot order.
constexpr size_t MaxRelaisAlarme = 20;

// The n-th stream (from 1) among those Retenu keeps, in table order.
TH_RecupVideo* FluxOrdinal(int32_t n, const std::function<bool(const TH_RecupVideo&)>& Retenu) {
    // Only kept streams count down n. With kept streams at indexes 1 and 4 and n = 2, index 1
    // brings n to 1 and index 4 brings it to 0 and is returned. An n of zero or less, or beyond
    // the last kept stream, gives nullptr.
    const int32_t nb = std::min<int32_t>(NbCameras.load(), NbMaxFlux);
    for (int32_t i = 0; i < nb && n > 0; ++i) {
        TH_RecupVideo* f = TableCameras[i];
        if (f && Retenu(*f) && --n == 0) return f;
    }
    return nullptr;
}

void JournalCamera(const char* Titre, const TH_RecupVideo& Flux, const char* Detail) {
    char nom[32];
    plat::FormatInto(nom, "%.30s", Flux.NomCamera);
    EcritHistorique(Titre, 'E', "", 1, nom, Detail);
}

void JournalRefus(const TH_RecupVideo& Flux, const char* Commande) {
    JournalCamera("Commande refusée"_cp, Flux, Commande);
}

bool FinitPar(const std::string& Chemin, const char* Extension) {
    const size_t n = std::strlen(Extension);
    // The length is compared before the pointer is moved back, which would otherwise land before
    // the text. Case is ignored, so a name ending in ".JPG" gets no second ".jpg".
    return Chemin.size() > 4 && Chemin.size() >= n && strncasecmp(Chemin.c_str() + Chemin.size() - n, Extension, n) == 0;
}

// Dossier/camera/Sous-dossier/Nom, the two folders made when missing, and
// the extension added unless the name already ends with it. Empty when the
// result would leave Dossier.
std::string CheminDemande(const char* Dossier, const TH_RecupVideo& Flux, const char* SousDossier,
                          const std::string& Nom, const char* Extension) {
    char camera[240];
    plat::FormatInto(camera, "%.200s/%.30s", Dossier, Flux.NomCamera);
    plat::MakeFolder(camera);
    std::string chemin = std::string(camera) + "/" + SousDossier;
    plat::MakeFolder(chemin);
    chemin += "/" + Nom;
    // An empty extension, as for a raw export of an unlisted codec, leaves the name as it was
    // given.
    if (Extension[0] && !FinitPar(chemin, Extension)) chemin += Extension;
    if (!Dossier[0] || !CheminConfine(Dossier, chemin)) return {};
    return chemin;
}

} // namespace

void DeclencheEnregistrementUdp(std::string_view Texte) {
    const CommandeDeclenche c = LitDeclenche(Texte);
    if (!c.Valide) return;
    // The rank counts only the streams this filter keeps, and each request has its own filter: the
    // same number can mean another camera in a snapshot or video request.
    TH_RecupVideo* f = FluxOrdinal(c.Ordinal, [](const TH_RecupVideo& s) {
        return s.RoleFlux == 1 || (s.RoleFlux == 3 && s.EnregistreFluxH264 == 1);
    });
    if (!f) return;
    {
        // A lock that cannot be had does not stop the order.
        PriseVerrouCamera verrou(f->IndiceCamera);
        f->EnregForce = c.Valeur;
        f->EnregForceMinute = c.Valeur;
    }
    // Journalled once in force (and not under the camera lock): whoever
    // reads the line may rely on the order being taken.
    JournalCamera("Trigger record", *f, c.Valeur ? "START" : "STOP");
}

void PrendSnapshotUdp(std::string_view Texte) {
    const CommandeSnapshot c = LitSnapshot(Texte);
    if (!c.Valide) return;
    TH_RecupVideo* f = FluxOrdinal(c.Ordinal, [](const TH_RecupVideo& s) { return s.Codec == 1; });
    if (!f) return;
    f->EchellePhoto = c.Echelle;
    if (!c.Sur) return JournalRefus(*f, "SNAPSHOT");
    JournalCamera("Snapshot", *f, "");
    // The folders, the check and the removal of an older picture are done
    // before the lock: the frame store waits on it for every block.
    const std::string chemin = CheminDemande(f->DossierPhotos, *f, "SNAPSHOT", c.Nom, ".jpg");
    // A path exactly as long as the field is refused as well, since its terminator would not fit.
    if (chemin.empty() || chemin.size() >= sizeof f->CheminPhoto) return JournalRefus(*f, "SNAPSHOT");
    plat::DeleteNoFollow(chemin);
    f->DemandeImageJpeg(chemin.c_str());
}

void ExporteVideoUdp(std::string_view Texte) {
    const CommandeVideo c = LitVideo(Texte);
    if (!c.Valide) return;
    TH_RecupVideo* f = FluxOrdinal(c.Ordinal, [](const TH_RecupVideo& s) { return s.RoleFlux == 1; });
    if (!f) return;
    if (!c.Sur) return JournalRefus(*f, "VIDEO");
    const char* extension = ".avi";
    // Only a raw export takes its extension from the stream's codec; the others are ".avi".
    if (c.Brut) extension = f->Codec == 0 ? ".mp4" : f->Codec == 1 ? ".mjp" : f->Codec == 2 ? ".264" : "";
    const std::string chemin = CheminDemande(f->DossierVideos, *f, "VIDEO", c.Nom, extension);
    if (chemin.empty() || chemin.size() > 400) return JournalRefus(*f, "VIDEO");
    plat::DeleteNoFollow(chemin);
    char texte[120];
    // Each value is cut at 20 characters, so the line has at most 21 + 20 + 4 + 20 + 3 + 20 = 88
    // characters and fits the 120 bytes.
    plat::FormatInto(texte, "Exportation Video du %.20s de %.20s \xE0 %.20s", c.Date.c_str(), c.Debut.c_str(),
                     c.Fin.c_str());
    EcritHistorique(texte, 'E', "", 0, "", "");

    // The request is filled in completely before Resume lets the thread run. As the thread frees
    // itself at its end, e must not be used after Resume.
    auto* e = new Th_export_video(true);
    e->ExportBrut = c.Brut ? 1 : 0;
    plat::CopyText(e->CheminCible, chemin.c_str());
    plat::CopyText(e->DateExport, c.Date.c_str());
    plat::CopyText(e->HeureDebut, c.Debut.c_str());
    plat::CopyText(e->HeureFin, c.Fin.c_str());
    e->PasExport = c.Pas;
    e->IndiceCamera = f->IndiceCamera;
    e->SetFreeOnTerminate(true);
    e->Resume();
}

void TraiteAlarmeUdp(plat::UdpSocket& Emetteur, std::string_view Texte) {
    const CommandeAlarme c = LitAlarme(Texte);
    if (!c.Valide) return;

    // The viewers in use, read under each stream's lock; the sends follow
    // without any lock held.
    const std::string locale(AdresseLocale, strnlen(AdresseLocale, sizeof AdresseLocale));
    std::vector<std::string> adresses;
    TH_RecupVideo* cible = nullptr;
    const int32_t nb = std::min<int32_t>(NbCameras.load(), NbMaxFlux);
    for (int32_t i = 0; i < nb; ++i) {
        TH_RecupVideo* f = TableCameras[i];
        if (!f) continue;
        // The first stream with this name wins. The name is compared before the lock is tried, so
        // a camera whose lock can't be had still gets its alarm flags, though its viewers are left
        // out of the relay.
        if (!cible && strncmp(f->NomCamera, c.Camera.c_str(), sizeof f->NomCamera) == 0) cible = f;
        PriseVerrouCamera verrou(f->IndiceCamera);
        if (!verrou.Tenu()) continue;
        // A full address list ends this loop but not the outer one, which must go on looking for
        // the named camera.
        for (int s = 0; s < NbSlotsClients && adresses.size() < MaxRelaisAlarme; ++s) {
            if (f->SlotClientLibre[s]) continue;
            // A used slot holds an index into the address table, not the address itself, so the
            // index is checked before use.
            const int32_t entree = f->IndexSlotClient[s];
            if (entree < 0 || entree >= NbSlotsClients) continue;
            std::string a(f->AdresseSlotClient[entree], strnlen(f->AdresseSlotClient[entree], sizeof f->AdresseSlotClient[0]));
            // A station watching three cameras is listed once and gets one datagram; the local
            // address gets none.
            if (a.empty() || a == locale || std::find(adresses.begin(), adresses.end(), a) != adresses.end()) continue;
            adresses.push_back(std::move(a));
        }
    }
    for (const std::string& a : adresses) {
        // A failed send is dropped so that the remaining stations and the camera's own flags are
        // still served.
        try {
            Emetteur.SendTo(a, PortNotification, Texte.data(), Texte.size());
        } catch (...) {
        }
    }
    // The relay has already gone out here: an alarm naming an unknown camera still reaches the
    // stations.
    if (!cible) return;

    // The text is stored before DemandeConsigne is raised below. The block also ends the camera
    // lock before the general lock is asked for, so the two are never held together here.
    if (c.Consigne) {
        PriseVerrouCamera verrou(cible->IndiceCamera);
        plat::CopyText(cible->TexteConsigne, c.TexteConsigne.c_str());
    }
    PriseVerrou general(VerrouilleGeneral, DeverrouilleGeneral);
    if (c.Bip) cible->DemandeBip = 1;
    if (c.Consigne) cible->DemandeConsigne = 1;
    if (c.Plan) cible->DemandePlan = 1;
    if (c.Ecran) cible->DemandeEcran = 1;
    if (c.Photo) cible->DemandePhoto = 1;
    if (c.Preset) {
        cible->DureePreset = c.DureePreset;
        cible->DemandeAllerPreset = 1;
        cible->NumeroPreset = c.NumeroPreset;
    }
}

bool TraiteCommandeEnregistreur(plat::UdpSocket& Emetteur, const char* Donnees, int Longueur,
                                const std::string& Adresse) {
    if (Longueur <= 0 || Longueur > TailleMaxCommande) return false;
    const std::string texte(TexteCommande(Donnees, Longueur));
    const GenreCommande genre = GenreDeCommande(texte);
    if (genre != GenreCommande::Declenche && genre != GenreCommande::Snapshot && genre != GenreCommande::Video &&
        genre != GenreCommande::Alarme)
        return false;
    // A refused sender still gives true: the request counts as taken and isn't left to the
    // listener.
    if (!PairAutorise(RolePair::Commande, Adresse)) return true;
    // An exception from a handler ends that request only, and the datagram still counts as taken.
    try {
        switch (genre) {
        case GenreCommande::Declenche: DeclencheEnregistrementUdp(texte); break;
        case GenreCommande::Snapshot: PrendSnapshotUdp(texte); break;
        case GenreCommande::Video: ExporteVideoUdp(texte); break;
        default: TraiteAlarmeUdp(Emetteur, texte); break;
        }
    } catch (...) {
    }
    return true;
}
