#pragma once
// Door intercom: the intercom announces a call by connecting to the recorder
// and sending a frame holding "trame appel". One listener per intercom
// record turns such a call from the intercom's address into input 1 of the
// device going active (queue entry, "IOAXIS;id;1;1;" to the alarm
// dispatcher, camera triggers and a fresh alarm picture of the cameras it
// triggers); the end, "IOAXIS;id;1;0;", follows 10 s later.
#include "platform/Socket.h"
#include "platform/Thread.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

inline constexpr int32_t TailleTrameAppel = 800;
inline constexpr int64_t DureeAppelMs = 10000;

// True when the first TailleTrameAppel bytes of the frame announce a call.
bool EstTrameAppel(const char* Trame, size_t Taille);

// The camera side of a call from the intercom at Adresse: clip exports of
// every stream that waits for input 1 in state 1, and on the streams that
// input 1 of this intercom triggers (during their input-alarm schedule) the
// alarm flags and, for JPEG streams, the alarm picture taken again from the
// next frame.
void DeclencheCamerasPortier(const char* Adresse);

// Sends the end of one call DureeAppelMs after its start.
class TH_IO_Portier_Fin : public plat::Thread {
public:
    TH_IO_Portier_Fin(bool CreeSuspendu, int32_t Port_, const char* Adresse_, int32_t IdPeripherique_);
    ~TH_IO_Portier_Fin() override;

    const int32_t Port;
    char Adresse[21] = {};
    const int32_t IdPeripherique;

protected:
    void Execute() override;
};

class TH_IO_Portier : public plat::Thread {
public:
    TH_IO_Portier(bool CreeSuspendu, int32_t Port_, const char* Adresse_, int32_t IdPeripherique_);
    ~TH_IO_Portier() override;

    const int32_t Port;
    char Adresse[21] = {};
    const int32_t IdPeripherique;

protected:
    void Execute() override;

private:
    void TraiteConnexion(const std::string& Pair, plat::TcpConnection& Connexion);
    void TraiteAppel(const std::string& Pair);
    // Connections from elsewhere are journalled once per address and minute.
    bool JournaliseEtranger(const std::string& Pair);

    std::vector<std::unique_ptr<TH_IO_Portier_Fin>> fins_;
    std::map<std::string, int64_t> etrangers_;
};
