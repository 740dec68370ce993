#include "U_TH_RecupCaisse.h"

#include "U_Confiance.h"
#include "U_EtatEnregistreur.h"
#include "U_Fiches.h"
#include "U_Logs.h"
#include "U_TramesCaisse.h"

#include "platform/Clock.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

TH_RecupCaisse::TH_RecupCaisse(bool CreeSuspendu) : EcoutePointDeVente(CreeSuspendu, PortCaisses, false) {
    // The tills the record file names are peers of this port.
    for (const FicheCaisse& k : LitFiches<FicheCaisse>())
        if (k.TypeCaisse() == 0) AutoriseAdresse(RolePair::Caisse, std::string(k.AdresseCaisse()).c_str());
}

TH_RecupCaisse::~TH_RecupCaisse() { Arrete(); }

void TH_RecupCaisse::Reveille() { prets_.Wake(); }

namespace {

// One till connection, the bytes of its frame under way and its trace.
struct Caisse {
    std::unique_ptr<plat::TcpConnection> connexion;
    DecoupeurTramesCaisse decoupeur;
    TraceCaisse trace;
};

// The listening socket's key among the ready ones; a till's is its place.
constexpr uint64_t CleEcoute = 0;

} // namespace

void TH_RecupCaisse::Execute() {
    if (!Ecoute()) return;
    SetPriority(plat::Priority::Lowest);
    plat::UdpSocket emetteur;
    SortiesPointDeVente sorties(emetteur);
    // By key - 1; a closed till leaves an empty place, taken by the next.
    std::vector<std::unique_ptr<Caisse>> caisses;
    char recu[DecoupeurTramesCaisse::Capacite];
    std::vector<size_t> tailles; // the frames of a receive, for the trace
    constexpr int MaxPrets = 64;
    uint64_t prets[MaxPrets];
    const auto ferme = [&](size_t i) {
        prets_.Remove(caisses[i]->connexion->Fd());
        caisses[i]->connexion->Close();
        caisses[i].reset();
    };
    // While the process has no descriptor left, the listener is not
    // watched (its queue would wake the thread at once, for ever) until
    // this time of the clock.
    int64_t reprise = -1;
    const auto accepte = [&] {
        // Every connection waiting, without waiting for more.
        while (auto c = SocketEcoute->Accept(0)) {
            Journal().Accepte();
            // A till heard while the recorder stops, or a peer that may not
            // send, is closed at once.
            if (FinConnexion(Suivi()) || !PairAutorise(RolePair::Caisse, c->PeerAddress())) continue;
            size_t i = 0;
            while (i < caisses.size() && caisses[i]) ++i;
            if (i == caisses.size()) caisses.emplace_back();
            const int fd = c->Fd();
            caisses[i] = std::make_unique<Caisse>();
            caisses[i]->connexion = std::move(c);
            if (!prets_.Add(fd, i + 1)) caisses[i].reset();
        }
        if (Journal().SansDescripteur(SocketEcoute->LastAcceptError())) {
            prets_.Remove(SocketEcoute->Fd());
            reprise = plat::NowMs() + JournalEcoute::PauseSansDescripteurMs;
        }
    };
    if (!prets_.Add(SocketEcoute->Fd(), CleEcoute)) return;
    while (!Terminated()) {
        // Nothing to do but the tills' bytes: the thread sleeps until they
        // come; the bound only keeps the recorder's stop seen in time.
        int attente = TourConnexionLongMs;
        if (reprise >= 0) attente = static_cast<int>(std::clamp<int64_t>(reprise - plat::NowMs(), 0, attente));
        const int n = prets_.Wait(prets, MaxPrets, attente);
        if (Terminated()) break;
        if (reprise >= 0 && plat::NowMs() >= reprise) {
            reprise = -1;
            if (!prets_.Add(SocketEcoute->Fd(), CleEcoute))
                reprise = plat::NowMs() + JournalEcoute::PauseSansDescripteurMs;
        }
        if (FinConnexion(Suivi()))
            for (size_t i = 0; i < caisses.size(); ++i)
                if (caisses[i]) ferme(i);
        for (int p = 0; p < n; ++p) {
            if (prets[p] == CleEcoute) {
                accepte();
                continue;
            }
            const size_t i = static_cast<size_t>(prets[p] - 1);
            if (i >= caisses.size() || !caisses[i]) continue;
            Caisse& k = *caisses[i];
            // What this till has sent, once per turn, so a till that sends
            // much takes its turn with the others.
            const int lus = LitConnexion(*k.connexion, recu, k.decoupeur.Place(), 0);
            if (lus < 0) {
                k.trace.Evenement("Fin de connexion");
                ferme(i);
                continue;
            }
            if (lus == 0) continue;
            k.trace.Octets(recu, static_cast<size_t>(lus));
            const size_t avant = k.decoupeur.Tenus() + static_cast<size_t>(lus);
            const bool trace = LogCaisseActif.load() != 0;
            tailles.clear();
            try {
                k.decoupeur.Ajoute(recu, static_cast<size_t>(lus), [&](std::string_view trame) {
                    if (trace) tailles.push_back(trame.size());
                    PrendTrameCaisse(trame, sorties);
                });
                k.trace.Decoupe(avant, tailles, k.decoupeur.Tenus());
            } catch (...) {
                // A fault in one connection ends it, never the feed.
                ferme(i);
            }
        }
        try {
            TraiteTourCaisses(sorties);
        } catch (...) {
            // The turn is lost, not the feed.
            sorties.Oublie();
        }
    }
    for (size_t i = 0; i < caisses.size(); ++i)
        if (caisses[i]) ferme(i);
    SocketEcoute->Close();
}
