#pragma once
// Plate reader of one camera: picks the pictures of the watched stream,
// has the engine read them and acts on the plates read in its zone.
#include "platform/Socket.h"
#include "platform/Thread.h"

#include <cstdint>
#include <memory>

inline constexpr int32_t TailleAccumulationPlaque = 3145728;
inline constexpr int32_t TailleBmpPlaque = 15728694;

class TH_Plaque_Unitaire : public plat::Thread {
public:
    TH_Plaque_Unitaire(bool CreeSuspendu, int32_t IndiceLecteur, int32_t NumeroCamera, int32_t IndiceCamera);
    ~TH_Plaque_Unitaire() override;

    const int32_t IndiceLecteur;
    const int32_t NumeroCamera;
    // The watched stream's slot in TableCameras.
    const int32_t IndiceCamera;
    // Channel of the motion engine: plate readers keep a range of their own,
    // away from the analysers' channels.
    const int32_t CanalMouvement;
    std::unique_ptr<uint8_t[]> BufferAccumulation;
    int32_t LgAccumulation = 0;
    std::unique_ptr<uint8_t[]> BufferBmp;
    // Gate release: its time (seconds since the epoch) and whether one is pending.
    int64_t HeureLiberation = 0;
    uint8_t LiberationEnAttente = 0;
    std::unique_ptr<plat::UdpSocket> SocketEnvoi;

protected:
    void Execute() override;

private:
    void Log(const char* texte) const;
};
