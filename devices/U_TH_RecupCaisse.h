#pragma once
// Listener of the cash-register feed on PortCaisses: ticket frames of the
// tills, kept as ticket texts, written beside the minutes of the cameras
// that show them and relayed to the viewing stations. Only trusted peers are
// heard: this host, the tills of caisses_v1.dat and the stations of
// securite.ini.
//
// One thread, at the lowest priority, serves the port and every till
// connection: it sleeps until a till's bytes (or a new till) come, reads what
// each ready till has sent, and handles the frames that came together in one
// turn. A till that stops in the middle of a frame keeps its bytes and holds
// no other back.
#include "U_PointDeVente.h"

class TH_RecupCaisse : public EcoutePointDeVente {
public:
    explicit TH_RecupCaisse(bool CreeSuspendu);
    ~TH_RecupCaisse() override;

protected:
    void Execute() override;
    void Reveille() override;

private:
    plat::ReadySockets prets_;
};
