#pragma once
// Listener of the OMC monitoring feed on PortOmc (tried again every 250 ms
// until it gets its port): sign-in, time and version replies, and ticket
// lines kept as OMC ticket texts, recorded beside the minute of the camera
// linked to the register and relayed to the viewers of that camera.
#include "U_PointDeVente.h"

#include <string>
#include <string_view>

class TH_RecupOMC : public EcoutePointDeVente {
public:
    explicit TH_RecupOMC(bool CreeSuspendu);
    ~TH_RecupOMC() override;

protected:
    void Sert(plat::TcpConnection& Connexion) override;
};

// Whether a name and password sign in to the monitoring feed: a user of
// utilisateurs_v1.dat with that password; a users file missing or without a
// record signs anyone in only when AccesLibre is set.
bool IdentifieOmc(std::string_view Utilisateur, std::string_view MotDePasse);
// The time reply's text: the local date and time "yyyymmddhhnnss", then the
// milliseconds since the recorder's last minute change, modulo 1,000.
std::string HorodatageOmc();
