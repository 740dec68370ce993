#pragma once
// Power-supply monitor: one thread watches every backed-up power supply of
// the device file (at most 50) over SNMP, one unit after the other, about
// once a second. Each unit has ten on/off states (unreachable, two battery
// thresholds, seven faults); each change is journalled, broadcast and sent
// to the alarm dispatcher as "IOAXIS;id;state;1|0;". The battery charge goes
// once an hour into a text log named after the unit.
#include "platform/Socket.h"
#include "platform/Thread.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr int32_t NbMaxAlimentations = 50;
inline constexpr int32_t NbEtatsAlimentation = 10;
// The reply sizes that count, and the places of what a unit reports there.
inline constexpr size_t TailleMinReponseSnmp = 180;
inline constexpr size_t TailleMaxReponseSnmp = 400;

struct Alimentation {
    int32_t IdPeripherique = 0;
    char Nom[21] = {};
    char Adresse[21] = {};
    int32_t SeuilBas = 0;
    int32_t SeuilHaut = 0;
    // States 1 to 10 at indexes 0 to 9: 1 on, 0 off.
    uint8_t Etats[NbEtatsAlimentation] = {};
    int64_t DernierLogCharge = 0;
    uint8_t LogCharge = 0;
};

// The text of a state (1 to 10, CP1252), "%d" standing for the charge in
// states 2 and 3; nullptr outside 1..10.
const char* TexteEtatAlimentation(int32_t Etat);
// "DEBUT %.50s" or "FIN %.50s" with the state's text.
std::string EvenementAlimentation(int32_t Etat, bool Actif, int32_t Charge);
// The battery charge (percent) of a reply of TailleMinReponseSnmp bytes or
// more, and states 2 to 10 of the unit set from it.
int32_t LitReponseAlimentation(const uint8_t* Octets, Alimentation& Unite);

// True when a datagram is the reply of the unit polled: from its address and
// port, of a size that counts, and a Response to our request.
bool ReponseRetenue(const uint8_t* Octets, size_t Taille, const std::string& Source, int PortSource,
                    const char* AdresseUnite, int PortUnite, const std::string& Communaute);

struct ChangementAlimentation {
    int32_t Etat;
    uint8_t Actif;
    bool operator==(const ChangementAlimentation&) const = default;
};
// The end of one poll: state 1 from Repondu, then the changes against the
// states before the poll, in state order. States 2 to 10 are compared only
// when the unit answered (they keep their values while it is silent).
std::vector<ChangementAlimentation> BilanSondage(const uint8_t (&Avant)[NbEtatsAlimentation], Alimentation& Unite,
                                                 bool Repondu);

// The units of the device file: its power-supply records in file order, at
// most NbMaxAlimentations.
std::vector<Alimentation> LitAlimentations();

class TH_Slat : public plat::Thread {
public:
    explicit TH_Slat(bool CreeSuspendu);
    ~TH_Slat() override;

    // Fixed by the units; tests move them.
    int32_t PortUnite = 161;
    int32_t PortLocal = 17777;
    int64_t AttenteDemarrage = 15000;

protected:
    void Execute() override;

private:
    // Sends the request to the unit and waits for its reply until the
    // second after next; true with the reply in reponse_ when one came.
    bool Sonde(const Alimentation& Unite);
    void SignaleEvenementSlat(const Alimentation& Unite, int32_t Etat, uint8_t Actif);
    void EcritLogSlat(const Alimentation& Unite, const char* Texte);

    plat::UdpSocket socket_;
    std::string communaute_;
    uint8_t reponse_[TailleMaxReponseSnmp + 1] = {};
    size_t tailleReponse_ = 0;
    int32_t charge_ = 0;
};
