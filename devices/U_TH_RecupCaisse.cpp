#include "U_TH_RecupCaisse.h"

#include "U_Confiance.h"
#include "U_EtatEnregistreur.h"
#include "U_Fiches.h"
#include "U_TramesCaisse.h"

#include <string>

TH_RecupCaisse::TH_RecupCaisse(bool CreeSuspendu) : EcoutePointDeVente(CreeSuspendu, PortCaisses, false) {
    // The tills the record file names are peers of this port.
    for (const FicheCaisse& k : LitFiches<FicheCaisse>())
        if (k.TypeCaisse() == 0) AutoriseAdresse(RolePair::Caisse, std::string(k.AdresseCaisse()).c_str());
}

TH_RecupCaisse::~TH_RecupCaisse() { Arrete(); }

void TH_RecupCaisse::Sert(plat::TcpConnection& Connexion) {
    if (!PairAutorise(RolePair::Caisse, Connexion.PeerAddress())) return;
    plat::UdpSocket emetteur;
    SortiesPointDeVente sorties(emetteur);
    DecoupeurTramesCaisse decoupeur;
    char recu[DecoupeurTramesCaisse::Capacite];
    // A till waits for nothing but its frames: the connection sleeps until
    // they come (or the feed closes).
    while (!FinConnexion(Suivi())) {
        const int n = LitConnexion(Connexion, recu, decoupeur.Place(), TourConnexionLongMs);
        if (n < 0) return;
        if (n == 0) continue; // nothing yet: only the stop is looked at
        decoupeur.Ajoute(recu, static_cast<size_t>(n),
                         [&](std::string_view trame) { TraiteTrameCaisse(trame, sorties); });
    }
}
