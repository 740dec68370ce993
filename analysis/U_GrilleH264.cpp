// The simplified analysis' link with its camera's grid helper: start, one
// request and its reply per picture, the end frame, the stop.
#include "U_Th_ana_simplifiee.h"

#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_Fiches.h"
#include "U_Journal.h"
#include "platform/Clock.h"
#include "platform/Process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr int ChampsReponse = 257;
// The helper is given a quarter of a second to listen, before and after its start.
constexpr int AttenteDemarrage = 250;

// One field: its first 10 characters at most, up to the TAB at fin.
uint32_t LitChamp(const char* debut, const char* fin) {
    char champ[11];
    const size_t n = std::min<size_t>(size_t(fin - debut), 10);
    std::memcpy(champ, debut, n);
    champ[n] = 0;
    return static_cast<uint32_t>(std::strtoll(champ, nullptr, 10));
}

int CompteTab(const uint8_t* d, int32_t n) {
    int t = 0;
    for (int32_t k = 0; k < n; ++k) t += d[k] == '\t';
    return t;
}

} // namespace

void LitReponseGrille(const char* texte, uint32_t (&grille)[16][16], int32_t* nombre) {
    const char* tab = std::strchr(texte, '\t');
    if (!tab) return;
    if (nombre) *nombre = static_cast<int32_t>(LitChamp(texte, tab));
    for (int c = 0; c < 256; ++c) {
        const char* debut = tab + 1;
        tab = std::strchr(debut, '\t');
        if (!tab) return;
        grille[c / 16][c % 16] = LitChamp(debut, tab);
    }
}

int32_t Th_ana_simplifiee::PortGrille() {
    const int32_t base = ReglagesCharges.BasePortGrilleH264();
    if (base >= BaseGrilleMin && base <= BaseGrilleMax) {
        PortSignale = false;
        return base + IndiceCamera;
    }
    if (!PortSignale) {
        PortSignale = true;
        char detail[80];
        std::snprintf(detail, sizeof detail, "BasePortGrilleH264 %d hors %d..%d", base, BaseGrilleMin, BaseGrilleMax);
        const TH_RecupVideo* flux = IndiceCamera >= 0 && IndiceCamera < NbMaxFlux ? TableCameras[IndiceCamera] : nullptr;
        EcritHistorique("Erreur configuration", 'E', "", 1, flux ? flux->NomCamera : "", detail);
    }
    return -1;
}

void Th_ana_simplifiee::FermeLienGrille() { SocketGrille.Close(); }

void Th_ana_simplifiee::AttendEcartRequetes() {
    std::this_thread::sleep_until(FinEchangeGrille + std::chrono::milliseconds(EcartRequetesGrilleMs));
}

int Th_ana_simplifiee::RequeteGrilleH264(const uint8_t* requete, int32_t longueur, int32_t* nombre) {
    std::memset(GrilleCourante, 0, sizeof GrilleCourante);
    if (nombre) *nombre = 0;
    if (!BufferReponse) BufferReponse = std::make_unique<uint8_t[]>(TailleReponseGrille);
    LgReponse = 0;
    BufferReponse[0] = 0;
    const int32_t port = PortGrille();
    if (port < 0 || !requete || longueur <= 0) return -1;

    bool demarre = false;
    if (!ProcessusGrille) {
        plat::Sleep(AttenteDemarrage);
        // Our id goes with the port: the helper then sees, whenever it
        // starts, whether the recorder it serves is still there.
        ProcessusGrille = plat::Process::StartEndingWithCaller(
            std::string(DossierProgramme) + "QORMV264",
            {std::to_string(port), std::to_string(plat::CurrentProcessId())});
        LancementGrille = plat::NowMs();
        plat::Sleep(AttenteDemarrage);
        demarre = ProcessusGrille != nullptr;
    }
    if (!SocketGrille.Connected() && !SocketGrille.Connect("127.0.0.1", port, AttenteEchangeGrille)) {
        // A helper just started on a loaded machine may not listen yet: it
        // gets up to a second more, unless it ends meanwhile.
        bool connecte = false;
        for (int essai = 0; demarre && !connecte && essai < 20; ++essai)
            connecte = !ProcessusGrille->WaitFor(50) && SocketGrille.Connect("127.0.0.1", port, AttenteEchangeGrille);
        if (!connecte) return -1;
    }

    AttendEcartRequetes();
    // What is still waiting belongs to an earlier exchange (a reply that came
    // late or too long): read as this one's start it would shift every grid.
    while (SocketGrille.WaitData(0) == 1) {
        const int lus = SocketGrille.Read(BufferReponse.get(), TailleReponseGrille - 1);
        if (lus <= 0) {
            FermeLienGrille();
            if (!SocketGrille.Connect("127.0.0.1", port, AttenteEchangeGrille)) return -1;
        }
    }
    // However the exchange ends, the next request keeps its distance from this one.
    struct FinEchange {
        std::chrono::steady_clock::time_point& fin;
        ~FinEchange() { fin = std::chrono::steady_clock::now(); }
    } finEchange{FinEchangeGrille};
    // A helper that stops reading must not hold the recorder: the write is bounded.
    if (!SocketGrille.WriteAll(requete, size_t(longueur), AttenteEchangeGrille)) {
        FermeLienGrille();
        return -1;
    }
    const int64_t limite = plat::NowMs() + AttenteEchangeGrille;
    int tabs = 0;
    while (SocketGrille.Connected() && !Terminated() && tabs < ChampsReponse) {
        const int64_t reste = limite - plat::NowMs();
        if (reste <= 0 || SocketGrille.WaitData(int(reste)) != 1) {
            // A long enough text is read as it stands, as a helper that
            // answers in its own format; a short one is no answer.
            if (LgReponse > 256) break;
            FermeLienGrille();
            return -1;
        }
        const int lus = SocketGrille.Read(BufferReponse.get() + LgReponse, size_t(TailleReponseGrille - 1 - LgReponse));
        if (lus < 0) {
            FermeLienGrille();
            return -1;
        }
        if (lus == 0) {
            // The helper closed: what it sent is read, the next exchange reconnects.
            FermeLienGrille();
            break;
        }
        tabs += CompteTab(BufferReponse.get() + LgReponse, lus);
        LgReponse += lus;
        BufferReponse[LgReponse] = 0;
        if (LgReponse >= TailleReponseGrille - 1) break;
    }
    LitReponseGrille(reinterpret_cast<const char*>(BufferReponse.get()), GrilleCourante, nombre);
    return 0;
}

int Th_ana_simplifiee::EnvoieTrameFin() {
    plat::Sleep(IndiceCamera * 10 + 50);
    if (!SocketGrille.Connected()) return -1;
    static const char fin[] = "#####FIN#####";
    SocketGrille.WriteAll(fin, sizeof fin - 1, AttenteEchangeGrille);
    plat::Sleep(50);
    FermeLienGrille();
    return 0;
}

void Th_ana_simplifiee::ArreteProcessusGrille() {
    if (!ProcessusGrille) return;
    ProcessusGrille->Kill();
    ProcessusGrille->WaitFor(2000);
    ProcessusGrille.reset();
}
