#include "U_TH_RecupOMC.h"

#include "U_EtatEnregistreur.h"
#include "U_Fiches.h"
#include "U_Journal.h"
#include "U_MessagesOmc.h"
#include "U_TH_Write.h"
#include "U_Utilisateurs.h"
#include "U_Verrous.h"
#include "platform/Clock.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstring>
#include <memory>

TH_RecupOMC::TH_RecupOMC(bool CreeSuspendu) : EcoutePointDeVente(CreeSuspendu, PortOmc, true) {
    MaxConnexions = 64;
    MaxParHote = 8;
    // 45 + 10 x 6 s, as the sensors' port: within two minutes.
    KeepAliveInactiviteS = 45;
    KeepAliveIntervalleS = 10;
    KeepAliveEssais = 6;
}

TH_RecupOMC::~TH_RecupOMC() { Arrete(); }

bool IdentifieOmc(std::string_view Utilisateur, std::string_view MotDePasse) {
    LecteurFiches lecteur(CheminDonnees(FicheUtilisateur::NomFichier), FicheUtilisateur::Taille);
    auto f = std::make_unique<FicheUtilisateur>();
    bool aucune = true;
    while (lecteur.Suivante(f->octets)) {
        aucune = false;
        char clair[TailleMotDePasse];
        DemasqueMotDePasse(f->MotDePasseUtilisateur().data(), clair);
        const bool accepte = f->NomUtilisateur() == Utilisateur && std::string_view(clair) == MotDePasse;
        std::memset(clair, 0, sizeof clair);
        if (accepte) return true;
    }
    return aucune && ReglagesCharges.AccesLibre() != 0;
}

std::string HorodatageOmc() {
    const plat::LocalTime t = plat::GetClock().Now();
    const int32_t maintenant = static_cast<int32_t>(static_cast<uint32_t>(plat::NowMs()));
    int32_t derniere = 0;
    {
        PriseVerrou general(VerrouilleGeneral, DeverrouilleGeneral);
        derniere = HorlogeChangementMinute.load();
    }
    const int32_t ecart = static_cast<int32_t>(static_cast<uint32_t>(maintenant) - static_cast<uint32_t>(derniere));
    char texte[40];
    plat::FormatInto(texte, "%04d%02d%02d%02d%02d%02d%03u", t.year, t.month, t.day, t.hour, t.minute, t.second,
                     static_cast<unsigned>(ecart > 0 ? ecart % 1000 : 0));
    return texte;
}

bool TH_RecupOMC::PairNomme(const std::string& Adresse) {
    const int64_t maintenant = plat::NowMs();
    {
        plat::MutexLock g(nommesMutex_);
        if (nommesLus_ >= 0 && maintenant - nommesLus_ < 5000)
            return std::find(nommes_.begin(), nommes_.end(), Adresse) != nommes_.end();
    }
    // The records are read with no lock held.
    std::vector<std::string> nommes;
    for (const FicheCaisse& k : LitFiches<FicheCaisse>())
        if (k.TypeCaisse() == 1) nommes.emplace_back(k.AdresseCaisse());
    const bool nomme = std::find(nommes.begin(), nommes.end(), Adresse) != nommes.end();
    plat::MutexLock g(nommesMutex_);
    nommes_ = std::move(nommes);
    nommesLus_ = maintenant;
    return nomme;
}

void TH_RecupOMC::Sert(plat::TcpConnection& Connexion) {
    // The monitoring systems the records name send lines without a sign-in.
    const std::string pair = Connexion.PeerAddress();
    const bool confiance = PairNomme(pair);
    plat::UdpSocket emetteur;
    // A system that sends lines without an accepted sign-in is told once
    // per connection: its tickets are missing from the recordings.
    const auto refus = [&pair] {
        char nom[21];
        plat::FormatInto(nom, "%.20s", pair.c_str());
        EcritHistorique("Ticket OMC refusé"_cp, 'E', "", 2, nom, "Sans identification");
    };
    SessionOmc session({[&](std::string_view m) { return Connexion.WriteAll(m.data(), m.size(), 5000); },
                        IdentifieOmc, [&](const FicheOmc& f) { TraiteLigneOmc(f, emetteur); }, HorodatageOmc,
                        refus},
                       confiance);
    std::unique_ptr<char[]> recu(new char[SessionOmc::Capacite]);
    int64_t entendu = plat::NowMs();
    while (!FinConnexion(Suivi())) {
        const int n = LitConnexion(Connexion, recu.get(), session.Place());
        if (n < 0) return;
        if (n == 0) {
            // Nothing yet: only the stop and a stranger's silence are looked at.
            // A thread held back past the end of its turn may find the time
            // gone while the peer spoke meanwhile: what waits is read first.
            if (!confiance && plat::NowMs() - entendu >= InactiviteEtrangerMs && Connexion.WaitData(0) == 0)
                return;
            continue;
        }
        entendu = plat::NowMs();
        if (!session.Ajoute(recu.get(), static_cast<size_t>(n))) return;
    }
}
