#pragma once
// Motion analysis of a camera's extra H.264 stream through the motion-grid
// helper program: no picture is decoded in the recorder.
#include "U_TH_RecupVideo.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/Thread.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

inline constexpr int32_t TailleDepotSimplifie = 2097152;
inline constexpr int32_t TailleReponseGrille = 1048576;
// The grid helper's ports: the record's base plus the stream index, so the
// base leaves room for every stream above the privileged ports.
inline constexpr int32_t BaseGrilleMin = 1024;
inline constexpr int32_t BaseGrilleMax = 65535 - 119;
// A grid exchange waits at most this long for the helper to take the
// request, then for its whole reply.
inline constexpr int AttenteEchangeGrille = 1000;
// A helper this young that fails an exchange is still loading its decoder
// (on a busy machine that takes longer than an exchange's wait): it is kept,
// and the next exchange drops its late reply. Restarting it would only start
// the loading again.
inline constexpr int64_t JeunesseGrilleMs = 10000;
// The helper answers a request at its first bytes and takes it to end where
// its data pauses for 2 ms; a request that comes within that pause is only
// answered at its end. So the next request on the connection leaves this
// long after the end of an exchange, in real time whatever the clock in
// force: it is the helper's own reading that needs it.
inline constexpr int EcartRequetesGrilleMs = 5;

// Reads a grid reply (a NUL-ended text): up to 257 fields each ended by a
// TAB, the count then the cells with the first index outer. A field counts
// by its first 10 characters, read as a signed decimal (white space and sign
// allowed, no digit reads 0) and stored unsigned. Cells without their field
// stay as they are.
void LitReponseGrille(const char* Texte, uint32_t (&Grille)[16][16], int32_t* Nombre);

// Order numbers handed to the simplified analysers (never lowered); past
// 63 an analyser ends at its first active turn.
extern std::atomic<int32_t> CompteurAnalysesSimplifiees;

class Th_ana_simplifiee : public plat::Thread, public DepotFlux {
public:
    // Drapeau: reserved (the loader passes 0). The analyser registers its
    // deposit with the stream of IndiceCamera when that stream is the camera
    // NumeroCamera, and withdraws it when it is destroyed.
    Th_ana_simplifiee(bool CreeSuspendu, uint8_t Drapeau, int32_t NumeroCamera, int32_t IndiceCamera);
    ~Th_ana_simplifiee() override;

    const uint8_t Drapeau;
    const int32_t NumeroCamera;
    const int32_t IndiceCamera;
    // Set by the loader before the start: a grid cell above SeuilGrille votes
    // for motion; ProfondeurHistorique past grids vote (at most 20).
    uint32_t SeuilGrille = 0;
    int32_t ProfondeurHistorique = 0;
    uint32_t HistoriqueGrilles[20][16][16] = {};
    uint8_t CellulesMouvement[16][16] = {};
    // Order number among the simplified analysers, taken at the first active turn.
    int32_t NumeroAnalyseSimplifiee = -1;

    // Bytes deposited by the stream's distributor, under the stream's lock;
    // made by the first deposit.
    std::unique_ptr<uint8_t[]> BufferDepot;
    int32_t LgDepot = 0;
    // The distributor's hand-over: appends one block of the analysed stream
    // to the deposit. The caller holds the camera lock of IndiceCamera.
    // False when the block does not fit (it is dropped).
    bool DeposeBloc(const uint8_t* Donnees, int32_t Longueur) override;
    // Buffers of the grid exchanges, made when those exchanges start.
    std::unique_ptr<uint8_t[]> BufferTravail;
    int32_t LgTravail = 0;
    std::unique_ptr<uint8_t[]> BufferReponse;
    int32_t LgReponse = 0;
    plat::TcpConnection SocketGrille;
    std::unique_ptr<plat::Process> ProcessusGrille;
    // When the helper was started (ms of the clock).
    int64_t LancementGrille = 0;
    uint32_t GrilleCourante[16][16] = {};

    // One exchange with the camera's grid helper, started when none runs:
    // the picture goes out, the grid comes back into GrilleCourante (zeros
    // where the reply says nothing) and its count into *Nombre. 0 when the
    // exchange took place, -1 when it failed (the connection is then closed).
    // The request leaves EcartRequetesGrilleMs after the end of the last
    // exchange at the soonest; the analysis loop waits for that
    // (AttendEcartRequetes) before it takes the lock every camera's exchanges
    // share, so the gap is not spent holding it.
    int RequeteGrilleH264(const uint8_t* Requete, int32_t Longueur, int32_t* Nombre);
    // What is left of the gap between two requests to the helper, waited.
    void AttendEcartRequetes();
    // The end frame on a connection still open, then the close. -1 when no
    // connection was open.
    int EnvoieTrameFin();
    // Ends the grid helper, if one runs, and reaps it.
    void ArreteProcessusGrille();

    // The cutter. ChercheImageReference: offset of the first parameter set
    // of a sequence that is complete (another start code 400 bytes or more
    // after it), -1 when none. CommenceParSps: the bytes start with one.
    // ChercheImageSuivante: offset of the first complete unit, -1 when none.
    static int32_t ChercheImageReference(const uint8_t* Octets, int32_t Longueur);
    static bool CommenceParSps(const uint8_t* Octets);
    static int32_t ChercheImageSuivante(const uint8_t* Octets, int32_t Longueur);
    // Length of the picture at the start of held bytes (everything before
    // the next complete unit past the first 100 bytes after a sequence's
    // parameter set, past 10 otherwise); -1 while more data is needed.
    static int32_t LongueurImage(const uint8_t* Octets, int32_t Longueur);

    // The vote of every cell on GrilleCourante and the past grids, which
    // then take GrilleCourante in. A cell moves when at least half of the
    // grids that vote (and at least one) are above the threshold.
    void VoteCellules();
    // Moving cells among the neighbours of (i, j): the columns on each side,
    // and on the first column the cells above and below too.
    int32_t CompteVoisins(int32_t i, int32_t j) const;
    // The retained cells: moving, with a moving neighbour, and analysed under
    // the stream's masks. Their centres go to X, Y (256 each); the centre of
    // the last cell that passed the first two tests goes to *DernierX,
    // *DernierY. Their count.
    int32_t CellulesRetenues(int32_t* X, int32_t* Y, int32_t* DernierX, int32_t* DernierY) const;
    // The notices of a motion event: "MVT;" to the viewers at its start,
    // "ALARME;MVT;" to the dispatcher, the journal at most every 6 s.
    void SignaleMouvementSimplifie(int32_t X, int32_t Y, int32_t Largeur, int32_t Hauteur);
    // One turn of the analysis: false when it has nothing to do until the
    // next deposit (or a change of its switches), true when it may go on.
    bool Tour();
    // Set when the analyser has ended for good (its order number is too high).
    bool Fini = false;

    // The helper's port from the loaded record, -1 when the record's base is
    // outside BaseGrilleMin..BaseGrilleMax (journalled once per analyser).
    int32_t PortGrille();
    std::unique_ptr<plat::UdpSocket> SocketClients, SocketAlarmes;

protected:
    void Execute() override;

private:
    void Inscrit(DepotFlux* Depot);
    void FermeLienGrille();
    void EchecEchange();
    void ProduitSorties(int32_t N, const int32_t* X, const int32_t* Y, int32_t DernierX, int32_t DernierY);
    int32_t IndiceFluxVisu() const;
    int32_t IndiceFluxPrincipal() const;
    bool PortSignale = false;
    bool ReferenceTrouvee = false;
    std::chrono::steady_clock::time_point FinEchangeGrille{};
    int64_t HeureDernierEvenement = 0;
};
