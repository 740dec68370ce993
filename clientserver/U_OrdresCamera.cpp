/*
 * Carries out the one-shot orders of a station: outputs, floodlights, camera movement, presets,
 * forced recording and display mode. TraiteRequetePonctuelle looks for the keys of
 * RequetesPonctuelles in the request and calls the matching handler, which parses its fields and,
 * for a camera order, finds the stream and writes through Ecrit. Ecrit only fills fields and a
 * request flag under the camera's lock, then signals the stream, so the order itself is carried
 * out elsewhere. Handlers parse before they write, because a false result passes the request on to
 * the next matching row. Streams are 0-based indexes here, with -1 for none.
 */
#include "U_OrdresCamera.h"

#include "U_EtatEnregistreur.h"
#include "U_EvenementsIO.h"
#include "U_Fiches.h"
#include "U_Identification.h"
#include "U_InfosClients.h"
#include "U_Journal.h"
#include "U_Requetes.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "platform/Clock.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <atomic>
#include <cstring>
#include <memory>

int32_t PortCommandeModulesNetio = PortModulesNetio;

namespace {

// The count is clamped to 0..NbMaxFlux, so an index below it stays inside TableCameras whatever
// NbCameras holds.
int32_t NbFlux() {
    const int32_t n = NbCameras.load();
    return n < 0 ? 0 : n > NbMaxFlux ? NbMaxFlux : n;
}

// Calls the criterion in table order, once for each stream present, and stops at the first one
// accepted. FluxPrincipalOrdinal depends on this, since its criterion counts as it is called.
template <class Critere>
int32_t PremierFlux(Critere&& critere) {
    for (int32_t i = 0; i < NbFlux(); ++i)
        if (TableCameras[i] && critere(*TableCameras[i])) return i;
    return -1;
}

// The command stream among the streams the criterion says are the camera's.
template <class MemeCamera>
int32_t CommandeParmi(MemeCamera&& memeCamera) {
    return PremierFlux([&](const TH_RecupVideo& f) {
        // The wanted role is read from each stream's own flags: 3 with AvecFluxH264, else 2 with
        // AvecFluxVisu, else 1. A camera whose streams carry AvecFluxH264 is thus commanded
        // through its stream of role 3, and the result is -1 when no stream has the wanted role.
        const int32_t voulu = f.AvecFluxH264 ? 3 : f.AvecFluxVisu ? 2 : 1;
        return memeCamera(f) && f.RoleFlux == voulu;
    });
}

int32_t FluxParNom(const char* nom) {
    if (PremierFlux([&](const TH_RecupVideo& f) { return std::strcmp(f.NomCamera, nom) == 0; }) < 0) return -1;
    return CommandeParmi([&](const TH_RecupVideo& f) { return std::strcmp(f.NomCamera, nom) == 0; });
}

int32_t FluxParNumero(int32_t numero) {
    const int32_t premier = PremierFlux([&](const TH_RecupVideo& f) { return f.NumeroCamera == numero; });
    return premier < 0 ? -1 : FluxDeCommande(premier);
}

// Writes an order into stream i under its camera lock. A lock not had in
// time drops the order: writing without it would race the thread that
// takes and clears the fields. Served either way.
template <class Ecriture>
bool Ecrit(int32_t i, Ecriture&& ecriture) {
    {
        // The inner block frees the lock before SignaleDemande, so a thread woken by the signal
        // does not find it still held here. The index must come from a lookup that found a stream,
        // as the pointer is used directly.
        PriseVerrouCamera verrou(i);
        if (verrou.Tenu()) ecriture(*TableCameras[i]);
    }
    TableCameras[i]->SignaleDemande();
    return true;
}

// ---- Outputs of the cameras' own I/O ports, by camera number ----

struct ChampsSortie {
    // Pointers to members let one handler serve the four kinds of port: each constant below names
    // the request flag, the output number and the state of one kind.
    Drapeau TH_RecupVideo::*Demande;
    Entier TH_RecupVideo::*Numero;
    Entier TH_RecupVideo::*Etat;
};

template <const char* Cle, const ChampsSortie& C>
bool OrdreSortieCamera(SessionClient&, ConnexionClient&, const char* t, const char*) {
    LecteurChamps l(t, Cle);
    int32_t numero = 0, sortie = 0, etat = 0;
    // The fields are read and the stream is found before anything is written, so a malformed order
    // changes nothing. Number, state and flag are then set under one lock, so the flag is not seen
    // with the values of an earlier order.
    if (!l.Nombre(numero, 30)) return false;
    const int32_t i = FluxParNumero(numero);
    if (i < 0 || !l.Nombre(sortie) || !l.Nombre(etat)) return false;
    Ecrit(i, [&](TH_RecupVideo& f) {
        f.*C.Numero = sortie;
        f.*C.Etat = etat;
        f.*C.Demande = 1;
    });
    SignaleOrdreSortie();
    return true;
}

// These are named arrays because a string literal cannot be a template argument. The same array is
// the key in the table and the prefix the handler gives its reader, so the two cannot differ.
constexpr char CleQor[] = "CMD_QOR_IO;", CleIsin[] = "CMD_ISIN_IO;", CleParkit[] = "CMD_PARKIT_IO;",
               CleIo[] = "CMD_IO;";
constexpr ChampsSortie SortieQor{&TH_RecupVideo::DemandeSortieQor, &TH_RecupVideo::NumSortieQor,
                                 &TH_RecupVideo::EtatSortieQor};
constexpr ChampsSortie SortieIsin{&TH_RecupVideo::DemandeSortieIsin, &TH_RecupVideo::NumSortieIsin,
                                  &TH_RecupVideo::EtatSortieIsin};
constexpr ChampsSortie SortieParkit{&TH_RecupVideo::DemandeSortieParkit, &TH_RecupVideo::NumSortieParkit,
                                    &TH_RecupVideo::EtatSortieParkit};
constexpr ChampsSortie SortieAxis{&TH_RecupVideo::DemandeSortieAxis, &TH_RecupVideo::NumSortieAxis,
                                  &TH_RecupVideo::EtatSortieAxis};

// The floodlight order goes to the camera's first stream in table order,
// its main stream.
bool OrdreProjecteur(SessionClient&, ConnexionClient&, const char* t, const char*) {
    LecteurChamps l(t, "CMD_PROJO;");
    // The middle number must be present for the order to be accepted, though its value is not
    // used: reading it moves the reader on to the state.
    int32_t numero = 0, inutilise = 0, etat = 0;
    if (!l.Nombre(numero, 30)) return false;
    const int32_t i = PremierFlux([&](const TH_RecupVideo& f) { return f.NumeroCamera == numero; });
    if (i < 0 || !l.Nombre(inutilise) || !l.Nombre(etat)) return false;
    Ecrit(i, [&](TH_RecupVideo& f) {
        f.EtatProjecteur = etat;
        f.DemandeProjecteur = 1;
    });
    SignaleOrdreSortie();
    return true;
}

// ---- Stand-alone boxes and network modules, by device address ----

// Every device record until Trouve accepts one; false when none did (or
// the file is missing).
template <class Critere>
bool ChercheModule(FichePeripherique& fiche, Critere&& trouve) {
    LecteurFiches l(CheminDonnees(FichePeripherique::NomFichier), FichePeripherique::Taille);
    while (l.Suivante(fiche.octets))
        if (trouve(fiche)) return true;
    return false;
}

bool OrdreBoitier(SessionClient&, ConnexionClient&, const char* t, const char*) {
    LecteurChamps l(t, "CMD_BAXIS;");
    char adresse[21];
    int32_t sortie = 0, etat = 0;
    if (!l.Texte(adresse) || !l.Nombre(sortie) || !l.Nombre(etat)) return false;
    auto fiche = std::make_unique<FichePeripherique>();
    if (ChercheModule(*fiche, [&](const FichePeripherique& f) { return f.AdressePeripherique() == adresse; }))
        PoseOrdreBoitier(adresse, fiche->PortPeripherique(), sortie, etat);
    return true;
}

// The output table's entry of a module's output: entries follow the device
// records in file order, NbSorties each, as the output names were loaded.
int32_t IndexSortie(int32_t idPeripherique, int32_t sortie) {
    LecteurFiches l(CheminDonnees(FichePeripherique::NomFichier), FichePeripherique::Taille);
    auto f = std::make_unique<FichePeripherique>();
    // With a first device of 8 outputs and a second of 4, output 3 of the second is entry 8 + 3 -
    // 1 = 10. A negative count is taken as 0, so it cannot shift the entries of the devices after
    // it.
    int32_t index = 0;
    while (l.Suivante(f->octets) && index < NbMaxEtatsIO) {
        const int32_t nb = f->NbSorties() < 0 ? 0 : f->NbSorties();
        if (f->IdPeripherique() == idPeripherique && sortie >= 1 && sortie <= nb)
            return index + sortie - 1 < NbMaxEtatsIO ? index + sortie - 1 : -1;
        index += nb;
    }
    return -1;
}

// The module command goes only to addresses the device records give a
// network module: the recorder must not relay datagrams to any host a
// station names. Such a request is journalled at most once a minute.
void JournaliseModuleInconnu(const char* adresse) {
    static std::atomic<int64_t> derniere{INT64_MIN};
    const int64_t maintenant = plat::NowMs();
    int64_t avant = derniere.load();
    // INT64_MIN stands for "nothing journalled yet" and is tested first, because subtracting it
    // from the time would overflow.
    if (avant != INT64_MIN && maintenant - avant < 60000) return;
    // Two sessions can get past the interval test together. The exchange succeeds for one of them,
    // and the other returns without a second entry.
    if (!derniere.compare_exchange_strong(avant, maintenant)) return;
    EcritHistorique("Commande module refusée"_cp, 'E', adresse, 2, "CMD_NETIO", "adresse inconnue");
}

bool OrdreModuleNetio(SessionClient&, ConnexionClient&, const char* t, const char*) {
    LecteurChamps l(t, "CMD_NETIO;");
    char adresse[21];
    int32_t sortie = 0, inutilise = 0, etat = 0;
    if (!l.Texte(adresse) || !l.Nombre(sortie) || !l.Nombre(inutilise) || !l.Nombre(etat)) return false;
    auto fiche = std::make_unique<FichePeripherique>();
    // The type is tested along with the address, so a device of another kind recorded at that
    // address is not sent the frame.
    if (!ChercheModule(*fiche, [&](const FichePeripherique& f) {
            return EstModuleNetio(f.TypePeripherique()) && f.AdressePeripherique() == adresse;
        })) {
        JournaliseModuleInconnu(adresse);
        return true;
    }
    const uint8_t trame[5] = {'#', static_cast<uint8_t>(sortie), static_cast<uint8_t>(etat), 0, '%'};
    {
        // sendto on one socket is safe from several sessions at once: no
        // lock is held over the send.
        static plat::UdpSocket emetteur;
        emetteur.SendTo(adresse, PortCommandeModulesNetio, trame, sizeof trame);
    }
    // Only the states the module is known to take are recorded.
    if (etat != 1 && etat > 0) return true;
    // The datagram has already gone out at this point. An output with no entry in the table, or a
    // lock not had in time, costs only the recorded state, which keeps its former value.
    const int32_t index = IndexSortie(fiche->IdPeripherique(), sortie);
    if (index < 0) return true;
    PriseVerrou verrou(VerrouilleGeneral, DeverrouilleGeneral);
    if (verrou.Tenu()) EtatsSorties[index] = etat == 1 ? 1 : 0;
    return true;
}

// ---- Pan-tilt-zoom and camera orders by name ----

// The camera name, and its command stream; -1 when the name is unknown or
// its ";" is missing.
int32_t LitNom(LecteurChamps& l) {
    char nom[31];
    return l.Texte(nom) ? FluxParNom(nom) : -1;
}

// A first-character code field; 0 when missing or empty.
char LitCode(LecteurChamps& l) {
    char code[21];
    return l.Texte(code) ? code[0] : 0;
}

bool OrdreRonde(SessionClient&, ConnexionClient&, const char* t, const char*) {
    LecteurChamps l(t, "RND;");
    int32_t valeur = 0;
    const int32_t i = LitNom(l);
    if (i < 0 || !l.Nombre(valeur)) return false;
    // The flag is the reverse of the number sent: 0 suspends the rounds and another value lets
    // them run.
    return Ecrit(i, [&](TH_RecupVideo& f) { f.RondesSuspendues = valeur == 0 ? 1 : 0; });
}

// "MVT;" and "PTZ;": the point and the picture size, each number behind a
// two-character tag.
template <const char* Cle, Drapeau TH_RecupVideo::*Demande>
bool OrdrePoint(SessionClient&, ConnexionClient&, const char* t, const char*) {
    LecteurChamps l(t, Cle);
    const int32_t i = LitNom(l);
    int32_t v[4] = {};
    if (i < 0) return false;
    for (int32_t& n : v)
        if (!l.Saute(2) || !l.Nombre(n)) return false;
    return Ecrit(i, [&](TH_RecupVideo& f) {
        f.PtzX = v[0];
        f.PtzY = v[1];
        f.PtzLargeur = v[2];
        f.PtzHauteur = v[3];
        f.*Demande = 1;
    });
}
constexpr char CleMvt[] = "MVT;", ClePtz[] = "PTZ;";

// Orders by name without a value of their own.
template <const char* Cle, Drapeau TH_RecupVideo::*Demande>
bool OrdreSimple(SessionClient&, ConnexionClient&, const char* t, const char*) {
    LecteurChamps l(t, Cle);
    const int32_t i = LitNom(l);
    if (i < 0) return false;
    return Ecrit(i, [](TH_RecupVideo& f) { f.*Demande = 1; });
}
constexpr char CleStp[] = "STP;", CleRef[] = "REF;";

Drapeau TH_RecupVideo::*DemandeZoom(char code, const char* codes) {
    // The place of a code in codes picks the entry: in "PMpms" the 'p' is at 2 and gives
    // DemandeZoomPlusContinu. A shorter string such as "PM" limits the caller to the first
    // entries, and a string must not be longer than this table.
    static constexpr Drapeau TH_RecupVideo::*Demandes[] = {
        &TH_RecupVideo::DemandeZoomPlus, &TH_RecupVideo::DemandeZoomMoins, &TH_RecupVideo::DemandeZoomPlusContinu,
        &TH_RecupVideo::DemandeZoomMoinsContinu, &TH_RecupVideo::DemandeArretZoom};
    // Code 0 has to be ruled out first: strchr would find the string's terminator, which in
    // "PMpms" is at index 5, past the last entry.
    const char* p = code ? std::strchr(codes, code) : nullptr;
    return p ? Demandes[p - codes] : nullptr;
}

bool OrdreZoom(SessionClient&, ConnexionClient&, const char* t, const char*) {
    LecteurChamps l(t, "ZOO;");
    const int32_t i = LitNom(l);
    if (i < 0) return false;
    const auto demande = DemandeZoom(LitCode(l), "PMpms");
    if (!demande) return false;
    return Ecrit(i, [&](TH_RecupVideo& f) { f.*demande = 1; });
}

// "SPR;" stores the preset, "GPR;" goes to it.
template <const char* Cle, Drapeau TH_RecupVideo::*Demande>
bool OrdrePreset(SessionClient&, ConnexionClient&, const char* t, const char*) {
    LecteurChamps l(t, Cle);
    int32_t preset = 0;
    const int32_t i = LitNom(l);
    if (i < 0 || !l.Nombre(preset)) return false;
    return Ecrit(i, [&](TH_RecupVideo& f) {
        f.NumeroPreset = preset;
        // Demande is a template argument, so this test tells "GPR;" from "SPR;": going to a preset
        // resets DureePreset, storing one leaves it alone.
        if (Demande == &TH_RecupVideo::DemandeAllerPreset) f.DureePreset = 0;
        f.*Demande = 1;
    });
}
constexpr char CleSpr[] = "SPR;", CleGpr[] = "GPR;";

void ForceEnregistrement(TH_RecupVideo& f, bool force) {
    f.EnregForce = force ? 1 : 0;
    if (force) f.EnregForceMinute = 1;
}

bool OrdreEnregistrement(SessionClient&, ConnexionClient&, const char* t, const char*) {
    LecteurChamps l(t, "ENR;");
    char valeur[21];
    const int32_t i = LitNom(l);
    if (i < 0 || !l.Texte(valeur)) return false;
    // Only the exact text "OUI" forces recording; another value releases it.
    return Ecrit(i, [&](TH_RecupVideo& f) { ForceEnregistrement(f, std::strcmp(valeur, "OUI") == 0); });
}

bool OrdreAffichage(SessionClient&, ConnexionClient&, const char* t, const char*) {
    LecteurChamps l(t, "VISU;");
    char nom[31], mode[21];
    if (!l.Texte(nom) || PremierFlux([&](const TH_RecupVideo& f) { return std::strcmp(f.NomCamera, nom) == 0; }) < 0 ||
        !l.Texte(mode))
        return false;
    static constexpr const char* Modes[] = {"NORMAL", "MASQUER", "MONTRER"};
    // The camera name only has to exist, since the mode is one global value: 0, 1 or 2 by its
    // place in Modes. An unknown mode leaves the value unchanged, and the order still counts as
    // served.
    for (int32_t m = 0; m < 3; ++m)
        if (std::strcmp(mode, Modes[m]) == 0) ModeAffichage = m;
    return true;
}

// ---- Orders of the viewer control, by ordinal of the main streams ----

int32_t LitOrdinal(LecteurChamps& l) {
    int32_t n = 0;
    return l.Nombre(n, 30) ? FluxPrincipalOrdinal(n) : -1;
}

// The optional user and password behind some viewer-control orders: when a
// user is given, it must sign in and hold the PTZ right on the camera.
bool IdentifiantsAcceptes(SessionClient& s, LecteurChamps& l, int32_t i, const char* adresse) {
    // The credentials come after the order's own fields, so callers must first read those with the
    // same reader. The sign-in runs before the right is tested, so that the right is that of the
    // user just verified.
    char utilisateur[21], motDePasse[21];
    if (!l.Texte(utilisateur) || !utilisateur[0]) return true;
    l.Texte(motDePasse);
    const int32_t numero = TableCameras[i]->NumeroCamera;
    const bool accepte =
        VerifieUtilisateur(s, numero, utilisateur, motDePasse) && s.DroitCamera(numero, GenreDroit::Ptz);
    std::memset(motDePasse, 0, sizeof motDePasse);
    if (!accepte) JournaliseRefusIdentification(utilisateur, adresse);
    return accepte;
}

bool OrdreOcxZoom(SessionClient& s, ConnexionClient&, const char* t, const char* adresse) {
    LecteurChamps l(t, "OCX_Z;");
    const int32_t i = LitOrdinal(l);
    if (i < 0) return false;
    const auto demande = DemandeZoom(LitCode(l), "PM");
    // A wrong code ends the order before the credentials are read, so it causes no sign-in. Only
    // 'P' and 'M' pass here; the continuous zooms and the stop exist only in "ZOO;".
    if (!demande || !IdentifiantsAcceptes(s, l, i, adresse)) return false;
    return Ecrit(i, [&](TH_RecupVideo& f) { f.*demande = 1; });
}

bool OrdreOcxPreset(SessionClient& s, ConnexionClient&, const char* t, const char* adresse) {
    LecteurChamps l(t, "OCX_P;");
    int32_t preset = 0;
    const int32_t i = LitOrdinal(l);
    if (i < 0 || !l.Nombre(preset)) return false;
    const char action = LitCode(l);
    if ((action != 'S' && action != 'G') || !IdentifiantsAcceptes(s, l, i, adresse)) return false;
    return Ecrit(i, [&](TH_RecupVideo& f) {
        f.NumeroPreset = preset;
        if (action == 'G') f.DureePreset = 0;
        (action == 'S' ? f.DemandeMemoPreset : f.DemandeAllerPreset) = 1;
    });
}

// "OCX_M;" moves towards a point of a 640 x 480 picture, "OCX_C;" centres
// on a point of a 100 x 100 one, whatever the camera's resolution.
template <const char* Cle, Drapeau TH_RecupVideo::*Demande, int32_t Largeur, int32_t Hauteur, bool Signee>
bool OrdreOcxPoint(SessionClient& s, ConnexionClient&, const char* t, const char* adresse) {
    // The picture size is stored with the point because it gives the point its scale: (320, 240)
    // in 640 x 480 and (50, 50) in 100 x 100 are both the centre.
    LecteurChamps l(t, Cle);
    int32_t x = 0, y = 0;
    const int32_t i = LitOrdinal(l);
    if (i < 0 || !l.Nombre(x) || !l.Nombre(y)) return false;
    if (Signee && !IdentifiantsAcceptes(s, l, i, adresse)) return false;
    return Ecrit(i, [&](TH_RecupVideo& f) {
        f.PtzX = x;
        f.PtzY = y;
        f.PtzLargeur = Largeur;
        f.PtzHauteur = Hauteur;
        f.*Demande = 1;
    });
}
constexpr char CleOcxM[] = "OCX_M;", CleOcxC[] = "OCX_C;";

bool OrdreOcxStop(SessionClient&, ConnexionClient&, const char* t, const char*) {
    LecteurChamps l(t, "OCX_S;");
    const int32_t i = LitOrdinal(l);
    if (i < 0) return false;
    return Ecrit(i, [](TH_RecupVideo& f) { f.DemandeStopPtz = 1; });
}

bool OrdreOcxEnregistrement(SessionClient&, ConnexionClient&, const char* t, const char*) {
    LecteurChamps l(t, "OCX_E;");
    int32_t valeur = 0;
    const int32_t i = LitOrdinal(l);
    if (i < 0 || !l.Nombre(valeur, 30)) return false;
    return Ecrit(i, [&](TH_RecupVideo& f) { ForceEnregistrement(f, valeur != 0); });
}

} // namespace

int32_t FluxDeCommande(int32_t Premier) {
    if (Premier < 0 || Premier >= NbFlux() || !TableCameras[Premier]) return -1;
    const int32_t numero = TableCameras[Premier]->NumeroCamera;
    return CommandeParmi([&](const TH_RecupVideo& f) { return f.NumeroCamera == numero; });
}

int32_t FluxPrincipalOrdinal(int32_t Ordinal) {
    int32_t compte = 0;
    // The && keeps ++compte from running on streams of other roles. With roles 1, 2, 1 in the
    // table, ordinal 2 gives index 2, while NiemeFluxPrincipal, which counts positions from 1,
    // would give 3 when no right is asked.
    return Ordinal < 1 ? -1 : PremierFlux([&](const TH_RecupVideo& f) { return f.RoleFlux == 1 && ++compte == Ordinal; });
}

// Rows are tried from the top, so their order decides when a request contains several keys. In a
// templated row the key and the template argument must be the same array, because the handler
// parses behind the key it was built with.
const RequetePonctuelle RequetesPonctuelles[] = {
    {CleQor, OrdreSortieCamera<CleQor, SortieQor>},
    {CleIsin, OrdreSortieCamera<CleIsin, SortieIsin>},
    {CleParkit, OrdreSortieCamera<CleParkit, SortieParkit>},
    {CleIo, OrdreSortieCamera<CleIo, SortieAxis>},
    {"CMD_PROJO;", OrdreProjecteur},
    {"CMD_BAXIS;", OrdreBoitier},
    {"CMD_NETIO;", OrdreModuleNetio},
    {"APPLELIVE;", TraiteAppleLive},
    {"OCX_TICKET;", TraiteTicket},
    {"NB_CAMS;", TraiteNbCams},
    {"RND;", OrdreRonde},
    {CleMvt, OrdrePoint<CleMvt, &TH_RecupVideo::DemandeDeplacement>},
    {CleStp, OrdreSimple<CleStp, &TH_RecupVideo::DemandeStopPtz>},
    {ClePtz, OrdrePoint<ClePtz, &TH_RecupVideo::DemandeCentrage>},
    {"ZOO;", OrdreZoom},
    {"OCX_Z;", OrdreOcxZoom},
    {"CANPLAY?;", TraiteCanPlay},
    {"CANPTZ?;", TraiteCanPtz},
    {"OCX_P;", OrdreOcxPreset},
    {CleOcxM, OrdreOcxPoint<CleOcxM, &TH_RecupVideo::DemandeDeplacement, 640, 480, false>},
    {CleOcxC, OrdreOcxPoint<CleOcxC, &TH_RecupVideo::DemandeCentrage, 100, 100, true>},
    {"OCX_I;", TraiteListeCameras},
    {"OCX_S;", OrdreOcxStop},
    {"OCX_E;", OrdreOcxEnregistrement},
    {CleSpr, OrdrePreset<CleSpr, &TH_RecupVideo::DemandeMemoPreset>},
    {CleGpr, OrdrePreset<CleGpr, &TH_RecupVideo::DemandeAllerPreset>},
    {CleRef, OrdreSimple<CleRef, &TH_RecupVideo::DemandeReference>},
    {"ENR;", OrdreEnregistrement},
    {"VISU;", OrdreAffichage},
};
const size_t NbRequetesPonctuelles = sizeof RequetesPonctuelles / sizeof RequetesPonctuelles[0];

bool TraiteRequetePonctuelle(SessionClient& Session, ConnexionClient& Connexion, const char* Requete,
                             const char* Adresse) {
    // A key may stand anywhere in the text, not only at its start. A handler that returns false,
    // as for a missing field, an unknown camera or a refused sign-in, lets the search go on, and
    // the result is false when no row has served the request.
    const std::string_view texte(Requete);
    for (const RequetePonctuelle& r : RequetesPonctuelles)
        if (texte.find(r.Cle) != std::string_view::npos && r.Traite(Session, Connexion, Requete, Adresse)) return true;
    return false;
}
