#pragma once
// Motion analysis of a camera's extra H.264 stream through the motion-grid
// helper program: no picture is decoded in the recorder.
#include "U_TH_RecupVideo.h"
#include "platform/Socket.h"
#include "platform/Thread.h"

#include <cstdint>
#include <memory>

inline constexpr int32_t TailleDepotSimplifie = 2097152;
inline constexpr int32_t TailleReponseGrille = 1048576;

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
    // for motion; ProfondeurHistorique past grids vote.
    int32_t SeuilGrille = 0;
    int32_t ProfondeurHistorique = 0;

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
    std::unique_ptr<plat::UdpSocket> SocketClients, SocketAlarmes;

protected:
    void Execute() override;

private:
    void Inscrit(DepotFlux* Depot);
};
