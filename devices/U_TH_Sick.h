#pragma once
// Laser sensor link, one thread per sensor record: the thread asks the
// sensor for its output states (CoLa-A telegrams over TCP), treats each
// configured output as an input of the device, and reports every change
// against the shared input states: queue entry, "IOSICK;id;output;flag;" to
// the alarm dispatcher and the camera triggers. Three failed connections
// in a cycle journal "Erreur Capteur Sick" once; the next reply journals
// "Capteur Sick OK".
#include "U_CommunIO.h"
#include "platform/Socket.h"
#include "platform/Thread.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The request telegram, and the prefix of the reply that counts.
inline constexpr char RequeteSick[] = "\x02sRN LIDoutputstate\x03";
inline constexpr char PrefixeReponseSick[] = "\x02sRA LIDoutputstate ";
inline constexpr int32_t TailleReponseSick = 400;

struct SortieSick {
    int32_t Numero; // output 1, 2, ...
    int32_t Valeur; // A of its pair
    bool operator==(const SortieSick&) const = default;
};
// The outputs 1 to NbSorties a reply carries: after the prefix, tokens by
// pairs (A, B), pair 0 skipped; a pair counts only when a blank follows its
// B, and only with a decimal A. Empty without the prefix.
std::vector<SortieSick> LitSortiesSick(const char* Reponse, size_t Taille, int32_t NbSorties);

class TH_Sick : public plat::Thread {
public:
    TH_Sick(bool CreeSuspendu, int32_t IdPeripherique_, int32_t Port_, const char* Adresse_);
    ~TH_Sick() override;

    const int32_t IdPeripherique;
    const int32_t Port;
    char Adresse[21] = {};

protected:
    void Execute() override;

private:
    // One connection: requests while the sensor answers; three misses end it.
    void Dialogue(plat::TcpConnection& Connexion);
    void TraiteSorties(const std::vector<SortieSick>& Sorties);

    PlacePeripherique place_;
    bool erreurSignalee_ = false;
    char reponse_[TailleReponseSick + 1] = {};
};
