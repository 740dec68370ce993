#pragma once
// Listener of the OMC monitoring feed on PortOmc (tried again every 250 ms
// until it gets its port): sign-in, time and version replies, and ticket
// lines kept as OMC ticket texts, recorded beside the minute of the camera
// linked to the register and relayed to the viewers of that camera.
//
// The port is open to any host, so its connections are bounded: 64 at once,
// 8 from one address, and a connection silent for InactiviteEtrangerMs is
// closed. The monitoring systems the till records name (kind 1, their
// AdresseCaisse) escape the share, take a stranger's place when all are
// taken and are never closed for silence; keep-alive frees the place of one
// that vanished.
#include "U_PointDeVente.h"

#include "platform/Mutex.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TH_RecupOMC : public EcoutePointDeVente {
public:
    explicit TH_RecupOMC(bool CreeSuspendu);
    ~TH_RecupOMC() override;

    int InactiviteEtrangerMs = 120000;

protected:
    void Sert(plat::TcpConnection& Connexion) override;
    bool PairNomme(const std::string& Adresse) override;

private:
    // The named systems' addresses, read again at most every 5 s: a flood's
    // accepts cost no read of the records each (nor a descriptor when none
    // is left).
    plat::Mutex nommesMutex_;
    std::vector<std::string> nommes_ GUARDED_BY(nommesMutex_);
    int64_t nommesLus_ GUARDED_BY(nommesMutex_) = -1;
};

// Whether a name and password sign in to the monitoring feed: a user of
// utilisateurs_v1.dat with that password; a users file missing or without a
// record signs anyone in only when AccesLibre is set.
bool IdentifieOmc(std::string_view Utilisateur, std::string_view MotDePasse);
// The time reply's text: the local date and time "yyyymmddhhnnss", then the
// milliseconds since the recorder's last minute change, modulo 1,000.
std::string HorodatageOmc();
