#pragma once
// Listener of the cash-register feed on PortCaisses: ticket frames of the
// tills, kept as ticket texts, written beside the minutes of the cameras
// that show them and relayed to the viewing stations. Only trusted peers are
// heard: this host, the tills of caisses_v1.dat and the stations of
// securite.ini.
#include "U_PointDeVente.h"

class TH_RecupCaisse : public EcoutePointDeVente {
public:
    explicit TH_RecupCaisse(bool CreeSuspendu);
    ~TH_RecupCaisse() override;

protected:
    void Sert(plat::TcpConnection& Connexion) override;
};
