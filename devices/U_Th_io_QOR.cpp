/*
 * Polls a camera's inputs and relays its output orders over HTTP from one thread. Execute looks up
 * the peripheral record once, then wakes for an order or a new second. Each wake first tries to
 * send a pending order; a change of second also triggers an input poll. Replies are parsed into
 * input/value pairs, which feed the event queue, the alarm messages and the camera triggers.
 */
#include "U_Th_io_QOR.h"

#include "U_EtatEnregistreur.h"
#include "U_TH_RecupVideo.h"
#include "platform/Clock.h"
#include "platform/Text.h"

#include <cstring>

namespace {

// Leading decimal digits (none gives 0), at most nine of them.
int32_t NombreEnTete(const char* p) {
    int32_t v = 0;
    // Nine digits at most keep v within int32_t: 999999999 still fits.
    for (int i = 0; i < 9 && p[i] >= '0' && p[i] <= '9'; ++i) v = v * 10 + (p[i] - '0');
    return v;
}

} // namespace

std::vector<ValeurGpio> LitValeursGpio(const char* Reponse, int32_t Point) {
    std::vector<ValeurGpio> valeurs;
    if (!Reponse) return valeurs;
    char cle[40];
    for (int32_t j = 1; j <= 4; ++j) {
        int lg = plat::FormatInto(cle, "<br>Input%dTrig=", j);
        if (const char* p = std::strstr(Reponse, cle)) {
            valeurs.push_back({j, NombreEnTete(p + lg)});
            continue;
        }
        lg = plat::FormatInto(cle, "Input%d_Value=", Point);
        if (const char* p = std::strstr(Reponse, cle)) {
            // Values already found stay in the list: with Point 2, "<br>Input1Trig=1" followed by
            // "Input2_Value=0" gives {1,1} then {2,0}.
            valeurs.push_back({Point, NombreEnTete(p + lg)});
            break;
        }
    }
    return valeurs;
}

Th_io_QOR::~Th_io_QOR() {
    Terminate();
    WaitFor(5000);
}

void Th_io_QOR::TraiteSortieQor() {
    int32_t numero = 0, etat = 0;
    TH_RecupVideo* flux = PrendOrdreCamera(NumeroCamera, [&](TH_RecupVideo& f) {
        if (!f.DemandeSortieQor) return false;
        // Cleared before the send, whose result is ignored: a failed order is not retried here.
        f.DemandeSortieQor = 0;
        numero = f.NumSortieQor;
        etat = f.EtatSortieQor;
        return true;
    }, &TH_RecupVideo::DemandeSortieQor);
    if (!flux) return;
    char chemin[48];
    plat::FormatInto(chemin, etat ? "/SetGPIO.cgi?Out%dSTA=1" : "/SetGPIO.cgi?Out%dSTA=0", numero);
    EnvoieOrdreIO(flux->AdresseIP, flux->PortHttp, RequeteIO(chemin, Hote, Login, MotDePasse), 50);
}

void Th_io_QOR::LitEntreesQor() {
    TH_RecupVideo* flux = PremierFluxCamera(NumeroCamera);
    if (!flux) return;
    plat::TcpConnection c;
    if (!OuvreEtEcritIO(c, flux->AdresseIP, flux->PortHttp, RequeteIO("/GetGPIO.cgi", Hote, Login, MotDePasse)))
        return;
    const int lus = LitReponseIO(c, reponse_);
    c.Close();
    if (lus == -1) AttendOuArret(*this, 250);
    if (lus <= 0) return;
    // Without a record the id is 0 and no event is queued, but alarms and camera triggers still go
    // out.
    const int32_t id = place_.Trouvee ? place_.Fiche->IdPeripherique() : 0;
    for (const ValeurGpio& v : LitValeursGpio(reponse_, Point)) {
        if (place_.Trouvee)
            AjouteEvenementIO(id, v.Entree, NiveauActif ? v.Valeur : (v.Valeur == 0 ? 1 : 0),
                              place_.IndexEntree(v.Entree), v.Valeur != 0);
        EnvoieAlarmeIO(plat::Format("IOQOR;%d;%d;%d;", id, v.Entree, v.Valeur));
        DeclencheCameras(v.Entree, v.Valeur, flux->AdresseIP);
    }
}

void Th_io_QOR::Execute() {
    if (AttendDelaiOuArret(*this, 1000)) return;
    InscriptionOrdres inscription(*this);
    place_ = TrouvePeripherique([&](const FichePeripherique& f) { return f.IdCameraLiee() == NumeroCamera; });
    int64_t t0 = plat::GetClock().EpochSeconds();
    while (!Terminated()) {
        // An order wakes the thread at once; the inputs are read at each new second.
        const int64_t attente = 1000 - plat::GetClock().Now().millisecond;
        if (AttendOuArret(*this, attente > 0 ? attente : 1)) break;
        TraiteSortieQor();
        const int64_t t = plat::GetClock().EpochSeconds();
        // Tests for a difference, not an increase, so a clock set back still leads to a read.
        if (t != t0) {
            t0 = t;
            LitEntreesQor();
        }
    }
}
