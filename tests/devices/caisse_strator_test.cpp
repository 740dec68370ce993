// The Strator feed: events cut from a connection's bytes, UTF-8 folded into
// single bytes, tickets rebuilt in their register's slot, .str records and
// the STRATOR relay; the listener with known and unknown terminals.
#include "caisse_aide.h"

#include "AideEnregistreur.h"
#include "ConstructeurFiches.h"
#include "U_EvenementsStrator.h"
#include "U_Fiches.h"
#include "U_Logs.h"
#include "U_TH_RecupCaisse.h"
#include "U_TH_RecupStrator.h"

#include <string>
#include <vector>

namespace {

// An event with its cashier and label (none when empty) and its lines.
std::string Evenement(const std::string& caissier, const std::string& libelle, const std::vector<std::string>& lignes) {
    // With "Ana", "Vente" and one line this gives the declaration, PosUser, EventLabel and one
    // Line element. An empty cashier or label leaves its whole element out, which is how a test
    // sends an event that lacks them.
    std::string e = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PosEvent>";
    if (!caissier.empty()) e += "<PosUser>" + caissier + "</PosUser>";
    if (!libelle.empty()) e += "<EventLabel>" + libelle + "</EventLabel>";
    e += "<Lines>";
    for (const auto& l : lignes) e += "<Line>" + l + "</Line>";
    return e + "</Lines></PosEvent>";
}

// Numbers from 1, so the bounds given to Garde name the same lines.
std::vector<std::string> Numerotees(int n) {
    std::vector<std::string> l;
    for (int i = 1; i <= n; ++i) l.push_back("Ligne " + std::to_string(i));
    return l;
}

// The ticket text expected when lines de to a, both included, are kept. With 10 lines, 2 dropped
// first and 3 last, it is Garde(3, 7): 2 + 1 = 3 and 10 - 3 = 7.
std::string Garde(int de, int a) {
    std::string t;
    for (int i = de; i <= a; ++i) t += "Ligne " + std::to_string(i) + "\r\n";
    return t;
}

} // namespace

// Each case feeds its receives in order, then checks both the events handed over and the bytes
// still held. Text before a declaration is dropped, but a "<?x" that ends a receive has to
// survive, since the next receive may complete it.
TEST(DecoupeurStrator, EventsRunFromTheirDeclarationToTheirEndTag) {
    const std::string a = Evenement("Ana", "Vente", {"1 CAFE"}), b = Evenement("Luc", "Retour", {"2 THE"});
    struct Cas {
        const char* nom;
        std::vector<std::string> envois;
        std::vector<std::string> evenements;
        // Bytes the cutter still holds after the last receive: 25 when the first 25 bytes of the
        // next event have come, 0 when only a line break follows an end tag.
        size_t tenus;
    } cas[] = {
        {"two events and a line break", {a + "\r\n" + b + "\n"}, {a, b}, 0},
        {"the next event glued to the end tag", {a + b}, {a, b}, 0},
        {"text before the declaration", {"HELLO " + a}, {a}, 0},
        {"an event over three receives", {a.substr(0, 30), a.substr(30, 40), a.substr(70)}, {a}, 0},
        {"an event and the start of the next", {a + "\n" + b.substr(0, 25)}, {a}, 25},
        {"no declaration at all", {std::string(40, 'x')}, {}, 0},
        {"a declaration split over receives", {std::string(40, 'x') + "<?x", a.substr(3)}, {a}, 0},
        {"fewer than 20 bytes", {"<?xml"}, {}, 5},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        DecoupeurStrator d;
        std::vector<std::string> vus;
        // Each view is copied into a string, so the comparison after the loop does not depend on
        // how long the viewed bytes stay valid.
        for (const auto& e : c.envois) d.Ajoute(e.data(), e.size(), [&](std::string_view v) { vus.emplace_back(v); });
        EXPECT_EQ(vus, c.evenements);
        EXPECT_EQ(d.Tenus(), c.tenus);
    }
}

// C3 A9 becomes the single byte E9. A character that does not fit in one byte, such as the
// three-byte euro sign or a four-byte emoji, becomes one space. A sequence cut off by the end of
// the text is dropped, and a lone continuation byte such as B0 is copied unchanged.
TEST(Strator, Utf8IsFoldedIntoSingleBytes) {
    struct Cas {
        std::string texte;
        size_t max;
        std::string attendu;
    } cas[] = {
        {"caf\xC3\xA9", 100, "caf\xE9"},
        {"10 \xE2\x82\xAC net", 100, "10   net"},
        {"a\xF0\x9F\x98\x80" "b", 100, "a b"},
        {"plain ASCII", 5, "plain"},
        {"cut \xC3", 100, "cut "},
        {"cut \xE2\x82", 100, "cut "},
        {"latin \xE9 alone", 100, "latin  lone"}, // a lone E9 starts a three-byte sequence
        {"\xB0 and \x80", 100, "\xB0 and \x80"},
    };
    for (const Cas& c : cas) EXPECT_EQ(ReplieUtf8(c.texte, c.max), c.attendu) << c.texte;
}

// Register 5 writes slot 4 of TexteCaisse. The cases share that slot without clearing it, so each
// one also shows that the previous ticket's lines are replaced: "every line dropped" has to empty
// what the case before it left.
TEST_F(PointDeVente, AnEventRebuildsTheTicketOfItsRegister) {
    struct Cas {
        const char* nom;
        std::vector<std::string> lignes;
        LignesIgnorees ignorees;
        std::string attendu;
    } cas[] = {
        {"10 lines, 2 dropped first and 3 last", Numerotees(10), {2, 3}, Garde(3, 7)},
        {"every line dropped", Numerotees(4), {2, 2}, ""},
        {"every line kept", Numerotees(3), {0, 0}, Garde(1, 3)},
        {"a line of 60 characters", {std::string(60, 'x')}, {0, 0}, std::string(48, 'x') + "\r\n"},
        {"30 lines of 48", std::vector<std::string>(30, std::string(48, 'y')), {0, 0}, [] {
             // A line is cut at 48 characters and a ticket takes 20 lines, so the full ticket is
             // 20 * (48 + 2) = 1000 characters with the line ends.
             std::string t;
             for (int i = 0; i < 20; ++i) t += std::string(48, 'y') + "\r\n";
             return t;
         }()},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        const std::string charge = EcritTicketStrator(Evenement("Ana", "Vente", c.lignes), 5, c.ignorees);
        EXPECT_EQ(std::string(TexteCaisse[4].LignesTicket), c.attendu);
        // The literal is split after \xB0 because a hexadecimal escape takes in every hex digit
        // that follows, and the 5 would become part of it.
        EXPECT_EQ(charge, "Caisse N\xB0" "5;Ana;Vente;" + c.attendu + ";");
    }
    // The cashier and label stay when an event lacks them, even with
    // letters beyond ASCII.
    TexteCaisse[4].NouveauTicket = 0;
    // Fills the slot's cashier and label, which the next event, sent without either, has to find
    // again.
    EcritTicketStrator(Evenement("Jos\xC3\xA9", "Cr\xC3\xA9" "dit", {"1"}), 5, {});
    const std::string charge = EcritTicketStrator(Evenement("", "", {"\xE2\x82\xAC 2"}), 5, {});
    // The two spaces before the 2 are the folded euro sign and the space that followed it.
    EXPECT_EQ(charge, "Caisse N\xB0" "5;Jos\xE9;Cr\xE9" "dit;  2\r\n;");
    EXPECT_EQ(TexteCaisse[4].NouveauTicket, 1);
    // Only registers 1 to 16 have a ticket.
    EXPECT_EQ(EcritTicketStrator(Evenement("Ana", "Vente", {"1"}), 17, {}), "");
}

// Stream 0 shows registers 1 and 5, stream 1 shows none. The record therefore goes beside stream
// 0's minute alone, while the viewer of stream 1 still gets the relay.
TEST_F(PointDeVente, AnEventGoesBesideTheMinuteAndToTheViewers) {
    Flux(0, {1, 5});
    TH_RecupVideo& b = Flux(1, {});
    Visualiseur(b, 2, "127.0.0.2");
    auto puits = Puits("127.0.0.2");
    plat::UdpSocket emetteur;
    EXPECT_EQ(TraiteEvenementStrator(Evenement("Ana", "Vente", {"1 CAFE"}), 5, {}, emetteur), 1);
    const std::string charge = "Caisse N\xB0" "5;Ana;Vente;1 CAFE\r\n;";
    // Six digits of milliseconds, six of length, then the text: "Caisse N\xB0" and "5;" make 11
    // bytes, "Ana;Vente;" 10, "1 CAFE" 6, the line end 2 and the last semicolon 1, so 30.
    EXPECT_EQ(Annexe(0, "str"), "001234000030" + charge);
    EXPECT_FALSE(plat::FileExists(Minute(1, "str")));
    // The relayed header keeps the length but has zeros where the record has its milliseconds.
    EXPECT_EQ(Recus(*puits), std::vector<std::string>{"STRATOR;5;000000000030" + charge});
}

// The first line of the file is the count dropped at the start, the second the count dropped at
// the end. Either one counts as 0 when it is absent or not a number, without affecting the other.
TEST_F(PointDeVente, StratorIniGivesTheLinesDroppedAtBothEnds) {
    const std::string ini = dir / "strator.ini";
    struct Cas {
        const char* texte; // nullptr: no file
        int32_t debut, fin;
    } cas[] = {{nullptr, 0, 0}, {"2\n3\n", 2, 3}, {"2\r\n3\r\n", 2, 3}, {"4\n", 4, 0}, {"", 0, 0}, {"x\n7\n", 0, 7}};
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.texte ? c.texte : "no file");
        // Removes the previous case's file, so that the case without a file really runs without
        // one.
        plat::DeleteNoFollow(ini);
        if (c.texte) {
            ASSERT_TRUE(plat::ReplaceFileAtomically(ini, c.texte));
        }
        const LignesIgnorees l = LitStratorIni();
        EXPECT_EQ(l.Debut, c.debut);
        EXPECT_EQ(l.Fin, c.fin);
    }
}

TEST_F(PointDeVente, TheStratorListenerKnowsItsTerminalsByAddress) {
    ASSERT_TRUE(testsupport::OnPath("socat"));
    ConstructeurFiches fiches;
    for (auto [numero, adresse, type] : {std::tuple{5, "127.0.0.2", 2}, {6, "127.0.0.3", 0}}) {
        FicheCaisse& k = fiches.Ajoute<FicheCaisse>();
        k.NumeroCaisse(numero);
        k.AdresseCaisse(adresse);
        k.TypeCaisse(type);
    }
    ASSERT_TRUE(fiches.Ecrit(DossierDonnees));
    Flux(0, {5, 6});
    const int32_t avantStrator = PortStrator, avantCaisses = PortCaisses;
    // Both feeds on one port: only one gets it, the other says so.
    PortStrator = PortCaisses = testsupport::FreeTcpPort();
    // This listener must hold the port before the till listener starts; started together, either
    // could win it and the checks below would depend on chance.
    std::unique_ptr<TH_RecupStrator> strator(plat::Thread::Create<TH_RecupStrator>(false));
    // Generous bounds: each wait ends as soon as its thread has got there.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return strator->SocketEcoute->Fd() >= 0; }, 30000));
    std::unique_ptr<TH_RecupCaisse> caisses(plat::Thread::Create<TH_RecupCaisse>(false));
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        for (const auto& e : testsupport::Enregistrements(DossierDonnees))
            if (e[1] == "Erreur Affectation Port TCP" && e.size() > 6 && e[6] == "Port " + std::to_string(PortStrator))
                return true;
        return false;
    }, 30000));
    // A till listener that fails to get its port ends its thread.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return caisses->Finished(); }, 30000));

    // Binding the source address lets one host play several terminals. The result is the exit
    // status of socat.
    auto envoie = [&](const std::string& depuis, const std::string& octets) {
        const std::string fichier = dir / "evenement";
        plat::ReplaceFileAtomically(fichier, octets);
        return testsupport::RunCommand("socat -u OPEN:" + fichier + " TCP:127.0.0.1:" + std::to_string(PortStrator) +
                                       ",bind=" + depuis);
    };
    // A terminal of no Strator record: journalled once a minute, never heard.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(envoie("127.0.0.3", Evenement("Intrus", "Vol", {"x"})), 0);
    // The line break ahead of the declaration must not end up in the event.
    EXPECT_EQ(envoie("127.0.0.2", "\n" + Evenement("Ana", "Vente", {"1 CAF\xC3\x89"})), 0);
    const std::string charge = "Caisse N\xB0" "5;Ana;Vente;1 CAF\xC9\r\n;";
    // The 12 bytes are the record's two six-digit numbers; the comparison below skips them and
    // checks the text alone.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Annexe(0, "str").size() == 12 + charge.size(); }));
    EXPECT_EQ(Annexe(0, "str").substr(12), charge);
    int inconnue = 0;
    for (const auto& e : testsupport::Enregistrements(DossierDonnees))
        if (e[1] == "Caisse inconnue : 127.0.0.3") ++inconnue;
    EXPECT_EQ(inconnue, 1);
    // Slot 5 belongs to register 6, whose address sent the refused events: their cashier must not
    // appear there.
    EXPECT_STREQ(TexteCaisse[5].UtilisateurTicket, "");
    // The listeners are destroyed before the port numbers are restored for the tests that follow.
    strator.reset();
    caisses.reset();
    PortStrator = avantStrator;
    PortCaisses = avantCaisses;
}

// While the point-of-sale trace is on, a Strator connection logs what it
// receives and how it cuts it into events, under a trace number of its own;
// a terminal of no record gets one line without the asterisks.
TEST_F(PointDeVente, WhileTheTraceIsOnAStratorConnectionLogsWhatItReceives) {
    ASSERT_TRUE(testsupport::OnPath("socat"));
    ConstructeurFiches fiches;
    FicheCaisse& k = fiches.Ajoute<FicheCaisse>();
    k.NumeroCaisse(5);
    k.AdresseCaisse("127.0.0.1");
    k.TypeCaisse(2);
    ASSERT_TRUE(fiches.Ecrit(DossierDonnees));
    Flux(0, {5});
    const int32_t avant = PortStrator;
    PortStrator = testsupport::FreeTcpPort();
    std::unique_ptr<TH_RecupStrator> strator(plat::Thread::Create<TH_RecupStrator>(false));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return strator->SocketEcoute->Fd() >= 0; }, 5000));
    LogCaisseActif = 1;

    // A terminal no record names.
    const std::string fichier = dir / "evenement";
    ASSERT_TRUE(plat::ReplaceFileAtomically(fichier, Evenement("Intrus", "Vol", {"x"})));
    EXPECT_EQ(testsupport::RunCommand("socat -u OPEN:" + fichier + " TCP:127.0.0.1:" + std::to_string(PortStrator) +
                                      ",bind=127.0.0.3"),
              0);
    // Waiting here puts the unknown terminal's line first in the trace, before the second
    // connection can add its own.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return TraceCaisseLue().size() >= 1; }));
    EXPECT_EQ(TraceCaisseLue()[0].second, "Caisse inconnue");

    // Register 5 at this host: an event and the start of the next, the
    // rest of that one, then the close.
    const std::string a = Evenement("Ana", "Vente", {"1 CAFE"}), b = Evenement("Luc", "Retour", {"2 THE"});
    plat::TcpConnection terminal;
    ASSERT_TRUE(terminal.Connect("127.0.0.1", PortStrator, 1000));
    const std::vector<std::string> envois = {a + "\n" + b.substr(0, 30), b.substr(30)};
    // Trace lines expected after each send. The unknown terminal left 1; the first send adds 3
    // (the bytes, a complete event, an incomplete one), making 4; the second adds 2, making 6. The
    // close brings the seventh.
    const size_t apres[] = {4, 6};
    for (size_t i = 0; i < envois.size(); ++i) {
        ASSERT_TRUE(terminal.WriteAll(envois[i]));
        // Without this wait TCP could deliver both sends in one receive, and the trace would be
        // cut differently.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return TraceCaisseLue().size() >= apres[i]; })) << i;
    }
    terminal.Close();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return TraceCaisseLue().size() >= 7; }));
    strator.reset();
    LogCaisseActif = 0;
    PortStrator = avant;

    auto trace = TraceCaisseLue();
    // The unknown terminal's line goes, so that the lines left all come from one connection and
    // must share its number.
    trace.erase(trace.begin());
    std::vector<std::string> lignes;
    for (const auto& [numero, texte] : trace) {
        EXPECT_EQ(numero, trace[0].first) << "one connection, one trace number";
        lignes.push_back(texte);
    }
    // The sizes count the event alone: the line break sent after the first is left out, and the
    // second counts in full although it came in two parts.
    EXPECT_EQ(lignes, (std::vector<std::string>{
                          envois[0], LigneTrace(plat::Format("Trame Compl\xE8te : %zu octets", a.size())),
                          LigneTrace("Trame incompl\xE8te"),
                          envois[1], LigneTrace(plat::Format("Trame Compl\xE8te : %zu octets", b.size())),
                          LigneTrace("Fin de connexion"),
                      }));
    // Two 12-byte headers and two texts of 30 bytes, 84 in all: the event split over two sends
    // gives one record, like the whole one.
    EXPECT_EQ(Annexe(0, "str").size(), 2 * 12 + 2 * std::string("Caisse N\xB0" "5;").size() +
                                           std::string("Ana;Vente;1 CAFE\r\n;Luc;Retour;2 THE\r\n;").size());
}
