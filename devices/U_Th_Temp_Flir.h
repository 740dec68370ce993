#pragma once
// Thermal camera link, one thread per input of the device: about once a
// second the thread asks the camera (its own binary protocol over TCP) for
// the highest temperature of its measurement box, compares it with the
// input's threshold, and reports the state as "IOAXIS;id;input;state;" to
// the alarm dispatcher and "NETIO;id;input;state;" to the viewing stations'
// port, at once on a change and again after 5 s. Inputs 1 and 2 report;
// others only measure. Every thermal thread traces into FLIR.log.
#include "platform/Socket.h"
#include "platform/Thread.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The four frames of a poll (1 to 4); the login goes into the third.
std::string TrameFlir(int32_t Numero, const std::string& Utilisateur, const std::string& MotDePasse);
// Tenths of a degree from the raw measurement, in 32-bit integers.
int32_t TemperatureFlir(uint16_t Brute);
// True for the one reply to the request that counts (exactly 18 bytes),
// with the temperature it carries.
bool LitReponseFlir(const uint8_t* Octets, size_t Taille, int32_t& Temperature);
// One line in FLIR.log of the program folder, one writer at a time.
void EcritLogFlir(const char* Texte);

class Th_Temp_Flir : public plat::Thread {
public:
    Th_Temp_Flir(bool CreeSuspendu, int32_t Seuil2_, int32_t Seuil1_, int32_t IdPeripherique_, int32_t Entree_,
                 int32_t Port_, const char* Hote_);
    ~Th_Temp_Flir() override;

    const int32_t Seuil2;
    const int32_t Seuil1;
    const int32_t IdPeripherique;
    const int32_t Entree;
    const int32_t Port;
    char Hote[21] = {};
    // Alarm threshold of this input, in tenths of a degree.
    int32_t SeuilAlarme = 0;
    // Before the first poll.
    int64_t AttenteDemarrage = 2000;

protected:
    void Execute() override;

private:
    enum class Attente { Recue, Finie };
    // Waits for the reply to one frame: Recue with its bytes in reponse_.
    Attente AttendReponse(plat::TcpConnection& Connexion);
    void Sonde();
    void TraiteMesure(int32_t Temperature);
    void EmetEtatFlir(int32_t Etat);

    std::string utilisateur_, motDePasse_;
    uint8_t reponse_[20001] = {};
    int32_t lus_ = 0;
    int32_t etat_ = 0;
    int32_t dernierEtatEmis_ = -1;
    int64_t dernierEnvoi_ = 0;
};
