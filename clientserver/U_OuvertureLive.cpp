/*
 * Picks the stream of TableCameras that answers a live request and stores it in the session as a
 * 1-based PositionCamera, which the helpers turn back into a table index. The named families
 * choose through FormesTable and ChoisitFlux; the signing-in ones walk the table themselves,
 * because the user's rights decide which streams count. The cheap refusals come first: fields,
 * then stream and user, then exclusive use, and the viewer slot last. The sound family and
 * OuvreOcxTest take no slot.
 */
#include "U_OuvertureLive.h"

#include "U_EtatEnregistreur.h"
#include "U_Identification.h"
#include "U_Journal.h"
#include "U_Requetes.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "platform/Clock.h"
#include "platform/Text.h"

#include <cstring>
#include <string_view>

namespace {

// First filter, applied to each family. With AvecFluxH264 set, "XNC;" and "QN7;" accept only the
// extra stream; for Web, or with AvecFluxVisu set, only JPEG or the viewing stream passes. For
// "YNC;", a main stream with Codec 0 is refused when AvecFluxVisu is set and accepted when it is
// not.
bool Garde(FamilleLive f, const FormeFlux& s) {
    if (f == FamilleLive::Son) return s.RoleFlux == 1;
    if (s.AvecFluxH264 && s.RoleFlux != 3 && f != FamilleLive::Web && f != FamilleLive::Ync) return false;
    if (f == FamilleLive::Web || s.AvecFluxVisu) return s.Codec == 1 || s.RoleFlux == 2;
    return s.RoleFlux != 2;
}

// Second filter, for searches by name only: streams of one camera can share its name, so the role
// settles which of them answers.
bool ConvientAuNom(FamilleLive f, const FormeFlux& s) {
    if (f == FamilleLive::Web) return s.Codec == 1 || s.RoleFlux == 2;
    return s.RoleFlux == 3 || (s.RoleFlux == 2 && s.AvecFluxVisu) || (s.RoleFlux == 1 && !s.AvecFluxVisu);
}

// NomCamera is borrowed, not copied: the result must not outlive the stream object it describes.
FormeFlux FormeDe(const TH_RecupVideo& v) {
    return {v.NomCamera, v.NumeroCamera, v.RoleFlux, v.Codec, v.AvecFluxVisu != 0, v.AvecFluxH264 != 0};
}

// The streams of the table as the choice reads them; a hole reads as a
// stream nobody may take.
std::vector<FormeFlux> FormesTable() {
    // Holes are kept rather than skipped so that an index here equals the index in TableCameras.
    // Role 0 can pass Garde for some families, but neither the name test nor the "QN7;" count
    // accepts it.
    std::vector<FormeFlux> formes;
    const int32_t n = NbCameras;
    for (int32_t i = 0; i < n && i < NbMaxFlux; ++i)
        formes.push_back(TableCameras[i] ? FormeDe(*TableCameras[i]) : FormeFlux{"", 0, 0, 0, false, false});
    return formes;
}

// Takes a viewer slot of the session's stream and fills it; false when the
// lock or a slot is missing.
bool PrendSlot(SessionClient& Session, const char* Adresse, bool Decode, int32_t Echelle) {
    const int32_t i = Session.PositionCamera - 1;
    if (i < 0 || i >= NbMaxFlux || !TableCameras[i]) return false;
    PriseVerrouCamera verrou(i);
    // The lock is tested first, so no slot is reserved without it. ReserveSlotClient returns 0 on
    // success, and SlotClient is read only after that.
    if (!verrou.Tenu() || ReserveSlotClient(Session, i) != 0) return false;
    TH_RecupVideo& f = *TableCameras[i];
    const int32_t s = Session.SlotClient;
    f.IndexSlotClient[s] = s;
    f.SlotClientLocal[s] = AdresseDeCetHote(Adresse) ? 1 : 0;
    plat::FormatInto(f.AdresseSlotClient[s], "%.20s", Adresse);
    f.SlotClientDecode[s] = Decode ? 1 : 0;
    f.EchelleSlotClient[s] = static_cast<uint8_t>(Echelle);
    return true;
}

// Marks the stream as held by a decoded-picture session; false when another
// holds it and sharing is not allowed.
bool PrendUsageExclusif(SessionClient& Session, bool PartageAdmis) {
    const int32_t i = Session.PositionCamera - 1;
    if (i < 0 || i >= NbMaxFlux) return false;
    // The test and the setting of ReservationCamera must happen under one lock, or two sessions
    // could both see 0. A lock not had refuses the request even when sharing is allowed.
    PriseVerrou verrou(VerrouilleClients, DeverrouilleClients);
    if (!verrou.Tenu()) return false;
    if (ReservationCamera[i] == 0) {
        ReservationCamera[i] = 1;
        Session.UsageExclusif = 1;
        return true;
    }
    // A session that shares gets true without UsageExclusif being set, so only the one that made
    // the reservation is marked as its holder.
    return PartageAdmis;
}

} // namespace

int32_t ChoisitFlux(FamilleLive Famille, const std::vector<FormeFlux>& Flux, const char* Camera) {
    // For "QN7;" the camera field is an ordinal over the streams that pass Garde. With a main
    // stream that has AvecFluxH264, its extra stream, then a plain main stream, "2" skips the
    // first, counts the other two and returns position 3.
    const int32_t voulu = Famille == FamilleLive::Qn7 ? NombreChamp(Camera) : 0;
    int32_t compte = 0;
    for (size_t i = 0; i < Flux.size(); ++i) {
        const FormeFlux& s = Flux[i];
        if (!Garde(Famille, s)) continue;
        if (Famille == FamilleLive::Qn7) {
            if (s.RoleFlux == 1 || s.RoleFlux == 3) ++compte;
            // The role is tested again because compte is still 0 before the first counted stream:
            // without it, number 0 would match a hole or another uncounted stream.
            if (compte == voulu && (s.RoleFlux == 1 || s.RoleFlux == 3)) return static_cast<int32_t>(i) + 1;
            continue;
        }
        if (std::strcmp(s.NomCamera, Camera) == 0 && ConvientAuNom(Famille, s)) return static_cast<int32_t>(i) + 1;
    }
    return 0;
}

uint8_t OuvreLiveCourt(SessionClient& Session, FamilleLive Famille, const char* Cle, int32_t Echelle,
                       const char* Requete, const char* Adresse) {
    LecteurChamps champs(Requete, Cle);
    char camera[31] = {}, mode[21] = {}, utilisateur[21] = {};
    if (!champs.Texte(camera)) return 0;
    const bool web = Famille == FamilleLive::Web;
    if (web) {
        Session.FacteurEchelle = Echelle;
        // The user is looked for only when the mode was present, since the fields are read in
        // their order in the request.
        if (champs.Texte(mode)) champs.Texte(utilisateur);
        Session.ModeFlux = NombreChamp(mode);
    }
    if (Famille == FamilleLive::Son) {
        Session.ModeSon = 1;
        plat::Sleep(100);
    }
    // Tested after the pause of the sound family, so that a stop asked for meanwhile is seen
    // before a stream is chosen.
    if (ArretDemande) return 0;
    Session.PositionCamera = ChoisitFlux(Famille, FormesTable(), camera);
    if (Session.PositionCamera <= 0) {
        Session.PositionCamera = -1;
        return 0;
    }
    if (web) {
        bool inscrit = false;
        if (SessionUniqueParUtilisateur && InscritUtilisateur(Session, utilisateur, Adresse, inscrit) > 0)
            plat::Sleep(1500); // the older station leaves first
        // Sharing is allowed only while OptionDecodage is 0; otherwise a second decoded session on
        // the stream is refused.
        if (!PrendUsageExclusif(Session, OptionDecodage == 0)) return 0;
    }
    if (Famille == FamilleLive::Son) {
        Session.SlotClient = -1;
        // The station hears from the block the reader stored last when its
        // request was taken, however late the session's first pass comes.
        const int32_t indice = Session.PositionCamera - 1;
        TH_RecupVideo* f = indice < NbMaxFlux ? TableCameras[indice] : nullptr;
        PriseVerrouCamera verrou(indice);
        // Without the lock, the first pass finds the place itself; a place
        // kept from an earlier request of the connection would be stale.
        Session.DebutSon = f && verrou.Tenu() ? f->DebutDernierBlocSon() : -1;
        return 1;
    }
    // Only Web asks for decoded pictures at the scale of its keyword; the other families get a
    // fixed 16 with decoding off.
    if (!PrendSlot(Session, Adresse, web, web ? Echelle : 16)) return 0;
    if (web) ReserveAnalyse(Session, Session.PositionCamera - 1);
    return 1;
}

uint8_t OuvreGetStream(SessionClient& Session, const char* Adresse) {
    // An empty table is refused here; a hole in the first place is refused by PrendSlot.
    if (NbCameras <= 0) return 0;
    Session.PositionCamera = 1;
    return PrendSlot(Session, Adresse, false, 16) ? 1 : 0;
}

namespace {

// The fields of the signing-in requests: camera, user, password, and the
// pictures per second of the live ones. Only the first is required.
struct ChampsOcx {
    int32_t Camera = 0;
    char Utilisateur[21] = {};
    char MotDePasse[21] = {};
    char Images[21] = {};
    ~ChampsOcx() { std::memset(MotDePasse, 0, sizeof MotDePasse); }
};

bool LitChampsOcx(const char* Requete, const char* Cle, ChampsOcx& c) {
    LecteurChamps l(Requete, Cle);
    if (!l.Nombre(c.Camera)) return false;
    // Reading stops at the first missing field, and those after it keep their empty initial text.
    if (l.Texte(c.Utilisateur) && l.Texte(c.MotDePasse)) l.Texte(c.Images);
    return true;
}

} // namespace

uint8_t OuvreOcxLive(SessionClient& Session, bool Decode, const char* Requete, const char* Adresse) {
    Session.SessionOcx = 1;
    Session.ImagesDecodees = Decode ? 1 : 0;
    ChampsOcx c;
    if (!LitChampsOcx(Requete, Decode ? "OCXLIVE_WEB;" : "OCXLIVE;", c)) return 0;
    if (c.Images[0]) Session.ImagesParSecondeSession = NombreChamp(c.Images);
    int32_t voulu = 0;
    if (!Decode) {
        // Without decoding, the number is a 1-based index into the recorder's camera settings,
        // hence the range check before the lookup. With decoding, it is an ordinal counted in the
        // loop below.
        if (c.Camera < 1 || c.Camera > 119) return 0;
        voulu = ReglagesCharges.CamerasEnregistreur(c.Camera - 1);
    }
    bool signe = false;
    int32_t compte = 0;
    const int32_t n = NbCameras;
    for (int32_t i = 0; i < n && i < NbMaxFlux; ++i) {
        if (!TableCameras[i]) continue;
        const TH_RecupVideo& f = *TableCameras[i];
        // Leaves the viewing streams and the JPEG main streams that have no viewing stream.
        if ((f.RoleFlux == 1 && (f.AvecFluxVisu || f.Codec != 1)) || f.RoleFlux == 3) continue;
        // The users file is read once a request: its answer cannot differ
        // from one stream to the next.
        if (!signe && !VerifieUtilisateur(Session, f.NumeroCamera, c.Utilisateur, c.MotDePasse)) {
            JournaliseRefusIdentification(c.Utilisateur, Adresse);
            return 0;
        }
        signe = true;
        if (!Session.DroitCamera(f.NumeroCamera, GenreDroit::Visu)) continue;
        // Counting comes after the rights test, so a forbidden camera uses up no number: with
        // streams A, B, C and no right on A, a decoded request for 2 gets C. The increment runs
        // only for decoded sessions.
        if (Decode ? ++compte != c.Camera : f.NumeroCamera != voulu) continue;
        Session.PositionCamera = i + 1;
        if (Decode && !PrendUsageExclusif(Session, false)) return 0;
        const int32_t echelle = OptionImageClient1 ? 1 : OptionImageClient4 ? 4 : 16;
        // The outcome goes into the history whether or not a slot was had; analysis is reserved
        // only with a slot.
        const uint8_t resultat = PrendSlot(Session, Adresse, Decode, echelle) ? 1 : 0;
        if (resultat && Decode) ReserveAnalyse(Session, i);
        char titre[40];
        plat::FormatInto(titre, "Connexion OCX (%d)", resultat);
        EcritHistorique(titre, 'E', c.Utilisateur, 0, f.NomCamera, Adresse);
        return resultat;
    }
    return 0;
}

// Signs in and counts as the decoded live request does, but main streams without a viewing stream
// count whatever their codec. It reserves nothing: only the position and ModeSequence are set. A
// missing camera number ends it with no answer.
uint8_t OuvreOcxTest(SessionClient& Session, ConnexionClient& Connexion, const char* Requete, const char* Adresse) {
    ChampsOcx c;
    if (!LitChampsOcx(Requete, "OCXTEST;", c)) return 0;
    bool signe = false;
    int32_t compte = 0;
    const int32_t n = NbCameras;
    for (int32_t i = 0; i < n && i < NbMaxFlux; ++i) {
        if (!TableCameras[i]) continue;
        const TH_RecupVideo& f = *TableCameras[i];
        if ((f.RoleFlux == 1 && f.AvecFluxVisu) || f.RoleFlux == 3) continue;
        if (!signe && !VerifieUtilisateur(Session, f.NumeroCamera, c.Utilisateur, c.MotDePasse)) {
            JournaliseRefusIdentification(c.Utilisateur, Adresse);
            return 0;
        }
        signe = true;
        if (!Session.DroitCamera(f.NumeroCamera, GenreDroit::Visu) || ++compte != c.Camera) continue;
        Session.PositionCamera = i + 1;
        Session.ModeSequence = 1;
        Connexion.Envoie("ACCEPTE");
        plat::Sleep(50);
        return 1;
    }
    Connexion.Envoie("REFUSE: UTILISATEUR INCONNU OU CAMERA INCORRECTE");
    plat::Sleep(50);
    return 0;
}
