// The till listener on a port of its own, fed by real peers: this host's
// socket, and socat playing tills from 127.0.0.x.
#include "caisse_aide.h"

#include "AideEnregistreur.h"
#include "ConstructeurFiches.h"
#include "U_Confiance.h"
#include "U_Fiches.h"
#include "U_Logs.h"
#include "U_TH_RecupCaisse.h"
#include "U_TramesCaisse.h"

#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

std::string Trame(int n, char k, const std::string& texte) {
    char tete[7];
    std::snprintf(tete, sizeof tete, "%06d", n);
    return std::string(tete) + "2612141000001" + k + texte;
}
const std::string Eot(1, FinTrameCaisse);

// The payloads of a side file of "%06d%06d" + payload records.
std::vector<std::string> Enregistrements(const std::string& contenu) {
    std::vector<std::string> r;
    for (size_t p = 0; p + 12 <= contenu.size();) {
        const size_t l = std::stoul(contenu.substr(p + 6, 6));
        r.push_back(contenu.substr(p + 12, l));
        p += 12 + l;
    }
    return r;
}

// The frames of each till in the order they came, told by their text "t.i".
std::vector<std::vector<int>> ParCaisse(const std::vector<std::string>& trames, size_t decalage, int nbCaisses) {
    std::vector<std::vector<int>> r(static_cast<size_t>(nbCaisses));
    for (const auto& t : trames) {
        const std::string texte = t.substr(decalage + EnteteTrameCaisse);
        const size_t point = texte.find('.');
        r.at(std::stoul(texte.substr(0, point))).push_back(std::stoi(texte.substr(point + 1)));
    }
    return r;
}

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

// While the point-of-sale trace is on, a till connection logs what it
// receives and how it cuts it into frames, under a trace number of its own;
// while it is off, nothing is written.
TEST_F(PointDeVente, WhileTheTraceIsOnATillsConnectionLogsWhatItReceives) {
    Flux(0, {3});
    const int32_t portAvant = PortCaisses;
    PortCaisses = testsupport::FreeTcpPort();
    std::unique_ptr<TH_RecupCaisse> ecoute(plat::Thread::Create<TH_RecupCaisse>(false));
    const std::string a = Trame(3, '1', "Caisse 3"), c = Trame(3, '4', "1 CAFE\r\n");
    // (This till stays connected: its end is no part of the trace.)
    plat::TcpConnection muette;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return muette.Connect("127.0.0.1", PortCaisses, 1000); }, 5000));
    ASSERT_TRUE(muette.WriteAll(a + Eot));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Annexe(0, "cai").size() == 12 + a.size(); }));
    EXPECT_FALSE(plat::FileExists(std::string(DossierDonnees) + "/caisse.log")) << "the trace is off";

    LogCaisseActif = 1;
    plat::TcpConnection till;
    ASSERT_TRUE(till.Connect("127.0.0.1", PortCaisses, 1000));
    // Each send once the one before is traced, so each is one receive: a
    // start too short to look at, the rest of a frame with the start of
    // the next, its end, then the close.
    const std::vector<std::string> envois = {a.substr(0, 10), a.substr(10) + Eot + c.substr(0, 9), c.substr(9) + Eot};
    const size_t apres[] = {2, 5, 7};
    for (size_t i = 0; i < envois.size(); ++i) {
        ASSERT_TRUE(till.WriteAll(envois[i]));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return TraceCaisseLue().size() >= apres[i]; })) << i;
    }
    till.Close();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return TraceCaisseLue().size() >= 8; }));
    ecoute.reset();
    LogCaisseActif = 0;
    PortCaisses = portAvant;

    const auto trace = TraceCaisseLue();
    std::vector<std::string> lignes;
    for (const auto& [numero, texte] : trace) {
        EXPECT_EQ(numero, trace[0].first) << "one connection, one trace number";
        lignes.push_back(texte);
    }
    EXPECT_GE(trace[0].first, 0);
    EXPECT_LT(trace[0].first, 50000);
    EXPECT_EQ(lignes, (std::vector<std::string>{
                          envois[0], LigneTrace("Trame trop courte"),
                          envois[1], LigneTrace(plat::Format("Trame Compl\xE8te : %zu octets", a.size())),
                          LigneTrace("Trame incompl\xE8te"),
                          envois[2], LigneTrace(plat::Format("Trame Compl\xE8te : %zu octets", c.size())),
                          LigneTrace("Fin de connexion"),
                      }));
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

// Tills that send together: every frame of each is recorded beside both
// streams and relayed to each viewer, each till's frames in the order it
// sent them, whichever turns the listener gathered them in.
TEST_F(PointDeVente, TillsSendingTogetherKeepEachTillsOrderAndLoseNothing) {
    constexpr int NbCaisses = 8, NbTrames = 40;
    TH_RecupVideo& a = Flux(0, {1, 2, 3, 4, 5});
    TH_RecupVideo& b = Flux(1, {1, 2, 3, 4, 5});
    Visualiseur(a, 0, "127.0.0.2");
    Visualiseur(b, 1, "127.0.0.3");
    auto puitsA = Puits("127.0.0.2"), puitsB = Puits("127.0.0.3");
    for (auto* p : {puitsA.get(), puitsB.get()}) p->SetReceiveBuffer(1 << 20);
    const int32_t portAvant = PortCaisses;
    PortCaisses = testsupport::FreeTcpPort();
    std::unique_ptr<TH_RecupCaisse> ecoute(plat::Thread::Create<TH_RecupCaisse>(false));
    std::vector<std::unique_ptr<plat::TcpConnection>> tills;
    for (int c = 0; c < NbCaisses; ++c) {
        tills.push_back(std::make_unique<plat::TcpConnection>());
        ASSERT_TRUE(testsupport::WaitUntil([&] { return tills.back()->Connect("127.0.0.1", PortCaisses, 1000); }, 5000));
    }
    // Each till its frames in bursts of five, some cut across two sends:
    // the listener's turns hold frames of several tills, and parts.
    std::vector<std::thread> envois;
    for (int c = 0; c < NbCaisses; ++c)
        envois.emplace_back([&, c] {
            std::string octets;
            for (int i = 0; i < NbTrames; ++i) {
                octets += Trame(1 + c % 5, '4', std::to_string(c) + "." + std::to_string(i)) + Eot;
                if (i % 5 != 4) continue;
                const size_t coupe = c % 2 ? octets.size() / 2 : octets.size();
                tills[static_cast<size_t>(c)]->WriteAll(octets.substr(0, coupe));
                tills[static_cast<size_t>(c)]->WriteAll(octets.substr(coupe));
                octets.clear();
            }
        });
    for (auto& t : envois) t.join();
    const size_t total = NbCaisses * NbTrames;
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        return Enregistrements(Annexe(0, "cai")).size() >= total && Enregistrements(Annexe(1, "cai")).size() >= total;
    }));
    std::vector<int> ordre(NbTrames);
    for (int i = 0; i < NbTrames; ++i) ordre[static_cast<size_t>(i)] = i;
    const std::vector<std::vector<int>> attendu(NbCaisses, ordre);
    for (int s = 0; s < 2; ++s) {
        SCOPED_TRACE(s);
        const auto records = Enregistrements(Annexe(s, "cai"));
        EXPECT_EQ(records.size(), total);
        EXPECT_EQ(ParCaisse(records, 0, NbCaisses), attendu);
    }
    for (auto* p : {puitsA.get(), puitsB.get()}) {
        const auto recus = RecusAuMoins(*p, total);
        EXPECT_EQ(recus.size(), total);
        for (const auto& r : recus) ASSERT_EQ(r.substr(0, 7), "CAISSE;");
        EXPECT_EQ(ParCaisse(recus, 7, NbCaisses), attendu);
    }
    // The last frame of each register wrote its text.
    PriseVerrou v(VerrouilleAnnexes, DeverrouilleAnnexes);
    for (int n = 1; n <= 5; ++n) EXPECT_EQ(std::string(TexteCaisse[n - 1].LignesTicket).substr(1), "." + std::to_string(NbTrames - 1)) << n;
    ecoute.reset();
    PortCaisses = portAvant;
}

// A till that stops in the middle of a frame keeps its bytes and holds no
// other till back: theirs go out meanwhile, and its frame goes whole once
// its end comes.
TEST_F(PointDeVente, ATillStalledInTheMiddleOfAFrameHoldsNoOtherBack) {
    TH_RecupVideo& f = Flux(0, {3, 4});
    Visualiseur(f, 0, "127.0.0.2");
    auto puits = Puits("127.0.0.2");
    const int32_t portAvant = PortCaisses;
    PortCaisses = testsupport::FreeTcpPort();
    std::unique_ptr<TH_RecupCaisse> ecoute(plat::Thread::Create<TH_RecupCaisse>(false));
    plat::TcpConnection lente, vive;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return lente.Connect("127.0.0.1", PortCaisses, 1000); }, 5000));
    ASSERT_TRUE(vive.Connect("127.0.0.1", PortCaisses, 5000));
    const std::string a = Trame(3, '4', "1 CAFE 1,20\r\n"), b = Trame(4, '1', "Caisse 4"), c = Trame(4, '2', "Ana");
    // Its header and half of its text, then nothing.
    ASSERT_TRUE(lente.WriteAll(a.substr(0, 25)));
    ASSERT_TRUE(vive.WriteAll(b + Eot));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Enregistrements(Annexe(0, "cai")).size() == 1; }));
    ASSERT_TRUE(vive.WriteAll(c + Eot));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Enregistrements(Annexe(0, "cai")).size() == 2; }));
    ASSERT_TRUE(lente.WriteAll(a.substr(25) + Eot));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Enregistrements(Annexe(0, "cai")).size() == 3; }));
    EXPECT_EQ(Enregistrements(Annexe(0, "cai")), (std::vector<std::string>{b, c, a}));
    EXPECT_EQ(RecusAuMoins(*puits, 3), (std::vector<std::string>{"CAISSE;" + b, "CAISSE;" + c, "CAISSE;" + a}));
    ecoute.reset();
    PortCaisses = portAvant;
}
