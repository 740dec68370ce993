// The till listener on a port of its own, fed by real peers: this host's
// socket, and socat playing tills from 127.0.0.x.
#include "caisse_aide.h"

#include "AideEnregistreur.h"
#include "ConstructeurFiches.h"
#include "U_Confiance.h"
#include "U_Fiches.h"
#include "U_TH_RecupCaisse.h"
#include "U_TramesCaisse.h"

#include <string>
#include <tuple>

namespace {

std::string Trame(int n, char k, const std::string& texte) {
    char tete[7];
    std::snprintf(tete, sizeof tete, "%06d", n);
    return std::string(tete) + "2612141000001" + k + texte;
}
const std::string Eot(1, FinTrameCaisse);

} // namespace

TEST_F(PointDeVente, TheTillListenerHearsThisHostAndTheTillsOfTheRecords) {
    ASSERT_TRUE(testsupport::OnPath("socat"));
    ConstructeurFiches fiches;
    // Only till records name till peers.
    for (auto [numero, adresse, type] : {std::tuple{6, "127.0.0.3", 0}, {7, "127.0.0.4", 1}, {8, "127.0.0.5", 2}}) {
        FicheCaisse& k = fiches.Ajoute<FicheCaisse>();
        k.NumeroCaisse(numero);
        k.AdresseCaisse(adresse);
        k.TypeCaisse(type);
    }
    ASSERT_TRUE(fiches.Ecrit(DossierDonnees));
    Flux(0, {3});
    const int32_t portAvant = PortCaisses;
    PortCaisses = testsupport::FreeTcpPort();
    std::unique_ptr<TH_RecupCaisse> ecoute(plat::Thread::Create<TH_RecupCaisse>(false));

    plat::TcpConnection till;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return till.Connect("127.0.0.1", PortCaisses, 1000); }, 5000));
    const std::string a = Trame(3, '1', "Caisse 3"), b = Trame(3, '2', "Ana"), c = Trame(3, '4', "1 CAFE\r\n");
    // Two frames in one send, then one over two sends.
    ASSERT_TRUE(till.WriteAll(a + Eot + b + Eot));
    ASSERT_TRUE(till.WriteAll(c.substr(0, 9)));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Annexe(0, "cai").size() == 2 * 12 + a.size() + b.size(); }));
    ASSERT_TRUE(till.WriteAll(c.substr(9) + Eot));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Annexe(0, "cai").size() == 3 * 12 + a.size() + b.size() + c.size(); }));
    const std::string cai = Annexe(0, "cai");
    EXPECT_EQ(cai.substr(12, a.size()), a);
    EXPECT_EQ(cai.substr(cai.size() - c.size()), c);

    // Tills from outside: the one a record names is heard, the others not.
    auto envoie = [&](const std::string& depuis, const std::string& octets) {
        const std::string fichier = dir / "trame";
        plat::ReplaceFileAtomically(fichier, octets);
        return testsupport::RunCommand("socat -u OPEN:" + fichier + " TCP:127.0.0.1:" + std::to_string(PortCaisses) +
                                       ",bind=" + depuis);
    };
    EXPECT_EQ(envoie("127.0.0.6", Trame(5, '1', "Intrus") + Eot), 0);
    EXPECT_EQ(envoie("127.0.0.4", Trame(7, '1', "Moniteur") + Eot), 0);
    EXPECT_EQ(envoie("127.0.0.3", Trame(6, '1', "Caisse 6") + Eot), 0);
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        PriseVerrou v(VerrouilleAnnexes, DeverrouilleAnnexes);
        return std::string(TexteCaisse[5].TitreTicket) == "Caisse 6";
    }));
    EXPECT_STREQ(TexteCaisse[4].TitreTicket, "");
    EXPECT_STREQ(TexteCaisse[6].TitreTicket, "");
    bool refus = false;
    for (const auto& e : testsupport::Enregistrements(DossierDonnees))
        refus = refus || (e.size() > 5 && e[5] == "127.0.0.6");
    EXPECT_TRUE(refus) << "the refused peer is in the journal";
    ecoute.reset();
    PortCaisses = portAvant;
    OublieAdressesAutorisees();
}

// A till connection waits for its frames without a short turn: closing the
// feed ends it at once rather than at its next look, and the listener goes
// with no thread of its still serving.
TEST_F(PointDeVente, ClosingTheTillFeedEndsAnIdleTillsConnection) {
    Flux(0, {3});
    const int32_t portAvant = PortCaisses;
    PortCaisses = testsupport::FreeTcpPort();
    std::unique_ptr<TH_RecupCaisse> ecoute(plat::Thread::Create<TH_RecupCaisse>(false));
    plat::TcpConnection till;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return till.Connect("127.0.0.1", PortCaisses, 1000); }, 5000));
    const std::string a = Trame(3, '1', "Caisse 3");
    ASSERT_TRUE(till.WriteAll(a + Eot));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Annexe(0, "cai").size() == 12 + a.size(); }));
    ecoute.reset();
    EXPECT_EQ(till.WaitPeerClosed(20000), 1);
    char octet;
    EXPECT_EQ(till.ReadWithTimeout(&octet, 1, 1000), 0) << "closed, nothing more";
    PortCaisses = portAvant;
}
