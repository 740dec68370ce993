#pragma once
// Listener of the Strator point-of-sale feed on PortStrator: XML events of
// the terminals, each known by its address in caisses_v1.dat, rebuilt as the
// register's ticket, written beside the minutes of the cameras that show it
// and relayed to the viewing stations.
#include "U_PointDeVente.h"

#include <cstdint>
#include <string>

class TH_RecupStrator : public EcoutePointDeVente {
public:
    explicit TH_RecupStrator(bool CreeSuspendu);
    ~TH_RecupStrator() override;

protected:
    void Sert(plat::TcpConnection& Connexion) override;
};

// The register of a Strator terminal: the first record of TypeCaisse 2 with
// that address; 0 when there is none or caisses_v1.dat cannot be read.
int32_t CaisseStrator(const std::string& Adresse);
