/*
 * Serves the Strator tills: the peer's address gives the till number through the records of kind
 * 2, then the received bytes are cut into events, each handled with that number and the lines to
 * ignore. Each connection has its own splitter and sending socket; the table that limits refusal
 * entries in the journal is shared between connections, under its own mutex.
 */
#include "U_TH_RecupStrator.h"

#include "U_EtatEnregistreur.h"
#include "U_EvenementsStrator.h"
#include "U_Fiches.h"
#include "U_Journal.h"
#include "U_Logs.h"
#include "U_PointDeVente.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Mutex.h"
#include "platform/Text.h"

#include <map>
#include <vector>

TH_RecupStrator::TH_RecupStrator(bool CreeSuspendu) : EcoutePointDeVente(CreeSuspendu, PortStrator, false) {}

TH_RecupStrator::~TH_RecupStrator() { Arrete(); }

// The first matching record wins. 0 means no match, which Sert refuses like any number outside 1
// to 16.
int32_t CaisseStrator(const std::string& Adresse) {
    for (const FicheCaisse& k : LitFiches<FicheCaisse>())
        if (k.TypeCaisse() == 2 && k.AdresseCaisse() == Adresse) return k.NumeroCaisse();
    return 0;
}

namespace {

// An unknown terminal that keeps calling is journalled once per minute.
bool PremierRefusDeLaMinute(const std::string& adresse) {
    static plat::Mutex m;
    static std::map<std::string, int64_t> derniers GUARDED_BY(m);
    const int64_t minute = plat::GetClock().EpochSeconds() / 60;
    plat::MutexLock g(m);
    // Keeps the table bounded; after the clearing, an address already journalled this minute can
    // be journalled once more.
    if (derniers.size() > 4096) derniers.clear();
    auto [it, nouveau] = derniers.try_emplace(adresse, minute);
    // Minutes are those of the clock, not 60 s since the last entry: calls at 125 s and 170 s both
    // fall in minute 2, so the second is refused, while one at 180 s opens minute 3 and is
    // journalled.
    if (!nouveau && it->second == minute) return false;
    it->second = minute;
    return true;
}

} // namespace

void TH_RecupStrator::Sert(plat::TcpConnection& Connexion) {
    const TraceCaisse trace;
    // Taken once, so the lines to ignore stay the same for the whole connection.
    const LignesIgnorees ignorees = LitStratorIni();
    const std::string pair = Connexion.PeerAddress();
    const int32_t numero = CaisseStrator(pair);
    if (numero < 1 || numero > 16) {
        if (PremierRefusDeLaMinute(pair)) {
            char titre[60];
            plat::FormatInto(titre, "Caisse inconnue : %.20s", pair.c_str());
            EcritHistorique(titre, 'E', "", 2, "", "");
        }
        trace.Ligne(plat::FileExists(CheminDonnees(FicheCaisse::NomFichier)) ? "Caisse inconnue"
                                                                             : "Pas de fichier Caisse");
        return; // the connection closes with the thread
    }
    plat::UdpSocket emetteur;
    DecoupeurStrator decoupeur;
    char recu[DecoupeurStrator::Capacite];
    std::vector<size_t> tailles; // the events of a receive, for the trace
    while (!FinConnexion(Suivi())) {
        // The read is limited to the room left beside the bytes of an unfinished event, which wait
        // in the splitter for the rest.
        const int n = LitConnexion(Connexion, recu, decoupeur.Place());
        if (n < 0) {
            trace.Evenement("Fin de connexion");
            return;
        }
        if (n == 0) continue; // nothing yet: only the stop is looked at
        trace.Octets(recu, static_cast<size_t>(n));
        // Counted before Ajoute changes what is held: 10 bytes kept and 30 received give 40 for
        // the trace.
        const size_t avant = decoupeur.Tenus() + static_cast<size_t>(n);
        const bool traceActive = LogCaisseActif.load() != 0;
        tailles.clear();
        decoupeur.Ajoute(recu, static_cast<size_t>(n), [&](std::string_view evenement) {
            if (traceActive) tailles.push_back(evenement.size());
            TraiteEvenementStrator(evenement, numero, ignorees, emetteur);
        });
        trace.Decoupe(avant, tailles, decoupeur.Tenus());
    }
}
