// The OMC monitoring feed: messages, replies byte for byte, ticket-line
// records, the OMC texts, the sign-in rule and the relay.
#include "caisse_aide.h"

#include "AideEnregistreur.h"
#include "ConstructeurFiches.h"
#include "SansDescripteurs.h"
#include "StationTest.h"
#include "U_Fiches.h"
#include "U_MessagesOmc.h"
#include "U_TH_RecupCaisse.h"
#include "U_TramesCaisse.h"
#include "U_TH_RecupOMC.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string Us(1, SeparateurOmc);

std::string Message(const std::string& corps) { return MessageOmc(corps); }
// An "O" request from its fields.
std::string Ligne(const std::vector<std::string>& champs) {
    std::string corps = Us + "O";
    for (size_t i = 0; i < champs.size(); ++i) corps += Us + champs[i];
    return Message(corps);
}
std::string Champs(const std::vector<std::string>& champs) {
    std::string t;
    for (size_t i = 0; i < champs.size(); ++i) t += (i ? Us : "") + champs[i];
    return t;
}

// A session whose replies and lines the test reads.
struct Session {
    explicit Session(bool confiance = false, bool accepte = true)
        : s({[this](std::string_view m) {
                 reponses.emplace_back(m);
                 return true;
             },
             [this, accepte](std::string_view u, std::string_view p) {
                 identites.push_back(std::string(u) + "/" + std::string(p));
                 return accepte;
             },
             [this](const FicheOmc& f) { lignes.push_back(f); }, [] { return std::string("20261214100030123"); },
             [this] { ++refus; }},
            confiance) {}
    void Envoie(const std::string& octets) { ASSERT_TRUE(s.Ajoute(octets.data(), octets.size())); }
    std::vector<std::string> reponses, identites;
    std::vector<FicheOmc> lignes;
    int refus = 0;
    SessionOmc s;
};

} // namespace

TEST(MessagesOmc, RepliesAreExactMessages) {
    struct Cas {
        const char* nom;
        std::vector<std::string> envois;
        std::vector<std::string> reponses;
    } cas[] = {
        {"version", {Message(Us + "V")}, {std::string("\x02" "00000008" "\x1FRV\x1F" "1\x1F\x1F" "1")}},
        {"time", {Message(Us + "T")},
         {std::string("\x02" "00000024" "\x1FRT\x1F" "1\x1F\x1F" "20261214100030123")}},
        {"command with fields", {Message(Us + "Version" + Us + "x")}, {Message("\x1FRV\x1F" "1\x1F\x1F" "1")}},
        {"two in one receive", {Message(Us + "V") + Message(Us + "T")},
         {Message("\x1FRV\x1F" "1\x1F\x1F" "1"), Message("\x1FRT\x1F" "1\x1F\x1F" "20261214100030123")}},
        {"split over two receives", {Message(Us + "V").substr(0, 5), Message(Us + "V").substr(5)},
         {Message("\x1FRV\x1F" "1\x1F\x1F" "1")}},
        // Each message of a connection may be split once, not only the first.
        {"second split message",
         {Message(Us + "V").substr(0, 10), Message(Us + "V").substr(10), Message(Us + "T").substr(0, 3),
          Message(Us + "T").substr(3)},
         {Message("\x1FRV\x1F" "1\x1F\x1F" "1"), Message("\x1FRT\x1F" "1\x1F\x1F" "20261214100030123")}},
        {"split over three receives",
         {Message(Us + "V").substr(0, 3), Message(Us + "V").substr(3, 4), Message(Us + "V").substr(7),
          Message(Us + "V")},
         {Message("\x1FRV\x1F" "1\x1F\x1F" "1")}},
        {"not starting with STX", {"x" + Message(Us + "V"), Message(Us + "V")}, {Message("\x1FRV\x1F" "1\x1F\x1F" "1")}},
        {"negative length", {std::string("\x02-0000009\x1FV"), Message(Us + "V")}, {Message("\x1FRV\x1F" "1\x1F\x1F" "1")}},
        {"length beyond the buffer", {std::string("\x02" "99999999\x1FV"), Message(Us + "V")},
         {Message("\x1FRV\x1F" "1\x1F\x1F" "1")}},
        {"unknown command", {Message(Us + "Z" + Us + "a") + Message(Us + "V")}, {Message("\x1FRV\x1F" "1\x1F\x1F" "1")}},
        {"no command", {Message(Us + "X") + Message(Us + "V")}, {Message("\x1FRV\x1F" "1\x1F\x1F" "1")}},
        {"empty body", {Message("") + Message(Us + "V")}, {Message("\x1FRV\x1F" "1\x1F\x1F" "1")}},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        Session s;
        for (const auto& e : c.envois) s.Envoie(e);
        EXPECT_EQ(s.reponses, c.reponses);
        EXPECT_EQ(s.s.Tenus(), 0u);
    }
}

TEST(MessagesOmc, LinesAreTakenOnlyAfterAnAcceptedSignInOrFromATrustedPeer) {
    const std::string ligne = Ligne({"1", "20261214100030", "4", "Seq", "3", "CAFE", ""});
    const std::string ok = Message("\x1FRL\x1F" "1\x1FIdentification OK");
    const std::string non = Message("\x1FRL\x1F" "0\x1FIdentification Incorrecte");
    {
        Session refuse(false, false);
        refuse.Envoie(ligne + Message(Us + "L" + Us + "caisse" + Us + "faux") + ligne);
        EXPECT_EQ(refuse.identites, std::vector<std::string>{"caisse/faux"});
        EXPECT_EQ(refuse.reponses, std::vector<std::string>{non});
        EXPECT_TRUE(refuse.lignes.empty());
        refuse.Envoie(ligne);
        EXPECT_EQ(refuse.refus, 1) << "the refusal is told once per connection";
    }
    {
        Session accepte;
        accepte.Envoie(Message(Us + "L" + Us + "caisse" + Us + "secret" + Us + "reste") + ligne);
        EXPECT_EQ(accepte.identites, std::vector<std::string>{"caisse/secret"});
        EXPECT_EQ(accepte.reponses, std::vector<std::string>{ok});
        ASSERT_EQ(accepte.lignes.size(), 1u);
        EXPECT_EQ(accepte.lignes[0].TexteLigne(), "CAFE");
        EXPECT_EQ(accepte.refus, 0);
    }
    {
        Session confiance(true);
        confiance.Envoie(ligne);
        EXPECT_EQ(confiance.lignes.size(), 1u);
        EXPECT_EQ(confiance.refus, 0);
        // Without a separator both the name and the password are empty.
        confiance.Envoie(Message(Us + "L" + Us + "seul"));
        EXPECT_EQ(confiance.identites, std::vector<std::string>{"/"});
    }
}

TEST(MessagesOmc, TicketLineRecords) {
    struct Cas {
        const char* nom;
        std::vector<std::string> champs;
        bool pris;
        std::vector<std::pair<size_t, std::string>> octets; // offset, expected bytes
    } cas[] = {
        {"every field",
         {"7", "20261214100030", "4", "Vente 12", "3", "1 CAFE", "550", "1", "0", "2", "99", "255,128,0"},
         true,
         {{0, std::string(";OMC_TOLMARE;\0\0\0\0\0\0\0\0", 21)},
          {21, std::string("\x07\0\0\0", 4)},
          {25, std::string("20261214100030\0", 15)},
          {56, std::string("\x04\0\0\0", 4)},
          {60, std::string("Vente 12\0", 9)},
          {141, std::string("\x03\0\0\0", 4)},
          {145, std::string("1 CAFE\0", 7)},
          {946, std::string("\x01\x01\x00\x01", 4)},
          {950, std::string("\x63\0\0\0", 4)},
          {954, std::string("\x01\xFF\x80\x00\x00", 5)}}},
        {"empty text", {"1", "t", "4", "s", "3", ""}, true, {{145, std::string("   \0", 4)}, {946, std::string(13, '\0')}}},
        {"549 is under the threshold", {"1", "t", "4", "s", "3", "x", "549", ""}, true, {{946, std::string(1, '\0')}}},
        {"field 7 without its separator", {"1", "t", "4", "s", "3", "x", "550"}, true, {{946, std::string(1, '\0')}}},
        {"two colour values", {"1", "t", "4", "s", "3", "x", "", "", "", "", "", "255,128"}, true,
         {{954, std::string(5, '\0')}}},
        {"signed register", {"1", "t", "-4", "s", "3", "x"}, true, {{56, std::string("\xFC\xFF\xFF\xFF", 4)}}},
        {"long texts cut", {"1", std::string(40, 'h'), "4", std::string(90, 's'), "3", std::string(900, 'l')}, true,
         {{25, std::string(30, 'h') + '\0'}, {60, std::string(80, 's') + '\0'}, {145, std::string(800, 'l') + '\0'}}},
        {"line type without its separator", {"1", "t", "4", "s", "3"}, false, {}},
        {"register missing", {"1", "t"}, false, {}},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        FicheOmc f;
        ASSERT_EQ(ConstruitFicheOmc(Champs(c.champs), f), c.pris);
        for (const auto& [offset, attendu] : c.octets)
            EXPECT_EQ(std::string(f.Octets().substr(offset, attendu.size())), attendu) << offset;
    }
}

TEST_F(PointDeVente, OmcLinesBuildTheTicketOfTheirRegister) {
    const auto ligne = [](int caisse, int type, const std::string& texte) {
        FicheOmc f;
        EXPECT_TRUE(ConstruitFicheOmc(Champs({"1", "t", std::to_string(caisse), "s", std::to_string(type), texte}), f));
        return f;
    };
    FicheTexteCaisse& s = TexteCaisse[3];
    ASSERT_TRUE(AppliqueLigneOmc(ligne(4, 2, "TICKET 12:30")));
    ASSERT_TRUE(AppliqueLigneOmc(ligne(4, 4, "MERCI")));
    ASSERT_TRUE(AppliqueLigneOmc(ligne(4, 3, std::string(40, 'a'))));
    EXPECT_EQ(std::string(s.LignesTicketOmc), std::string(40, 'a')) << "no line break before the first line";
    // The lines grow to 780 characters or more, then stop until a clear.
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(AppliqueLigneOmc(ligne(4, 3, std::string(40, 'b'))));
    const std::string plein = s.LignesTicketOmc;
    EXPECT_GE(plein.size(), 780u);
    EXPECT_LE(plein.size(), 800u);
    EXPECT_EQ(plein.substr(40, 44), "\r\n" + std::string(40, 'b') + "\r\n");
    s.NouveauTicket = 0;
    ASSERT_TRUE(AppliqueLigneOmc(ligne(4, 3, "encore")));
    EXPECT_EQ(std::string(s.LignesTicketOmc), plein);
    EXPECT_EQ(s.NouveauTicket, 1) << "the slot is flagged even when nothing was added";
    EXPECT_STREQ(s.TitreTicketOmc, "TICKET 12:30");
    EXPECT_STREQ(s.PiedTicketOmc, "MERCI");
    ASSERT_TRUE(AppliqueLigneOmc(ligne(4, 0, "")));
    EXPECT_STREQ(s.TitreTicketOmc, "");
    EXPECT_STREQ(s.PiedTicketOmc, "");
    EXPECT_STREQ(s.LignesTicketOmc, "");
    ASSERT_TRUE(AppliqueLigneOmc(ligne(4, 3, "neuf")));
    EXPECT_STREQ(s.LignesTicketOmc, "neuf");
    // Other types and registers without a slot change nothing.
    const FicheTexteCaisse avant = s;
    ASSERT_TRUE(AppliqueLigneOmc(ligne(4, 5, "cinq")));
    ASSERT_TRUE(AppliqueLigneOmc(ligne(17, 2, "dix-sept")));
    ASSERT_TRUE(AppliqueLigneOmc(ligne(0, 2, "zero")));
    EXPECT_EQ(std::memcmp(&avant, &s, sizeof s), 0);
    EXPECT_STREQ(TexteCaisse[0].TitreTicketOmc, "");
}

TEST_F(PointDeVente, AnOmcLineIsRecordedOnceAndRelayedToTheViewersOfItsCamera) {
    // Camera 1 (main stream, then its viewing stream) shows register 4;
    // camera 2 shows register 5 and register 4 again; camera 3 nothing.
    TH_RecupVideo& principal = Flux(0, {}, 4, 1, 1);
    TH_RecupVideo& visu = Flux(1, {}, 0, 2, 1);
    Flux(2, {}, 17, 1, 2);
    TH_RecupVideo& autre = Flux(3, {}, 4, 1, 3);
    TH_RecupVideo& sans = Flux(4, {}, -1, 1, 4);
    EXPECT_EQ(CaisseOmcDuFlux(1), 4);
    Visualiseur(principal, 0, "127.0.0.2");
    Visualiseur(visu, 3, "127.0.0.2");
    Visualiseur(visu, 4, "127.0.0.3");
    Visualiseur(autre, 0, "127.0.0.4");
    Visualiseur(sans, 0, "127.0.0.5");
    auto p2 = Puits("127.0.0.2"), p3 = Puits("127.0.0.3"), p4 = Puits("127.0.0.4"), p5 = Puits("127.0.0.5");
    FicheOmc f;
    ASSERT_TRUE(ConstruitFicheOmc(Champs({"1", "20261214100030", "4", "s", "3", "1 CAFE"}), f));
    plat::UdpSocket emetteur;
    TraiteLigneOmc(f, emetteur);
    const std::string fiche(f.Octets());
    EXPECT_EQ(Annexe(0, "omc"), fiche) << "bare records, in the first stream of the register only";
    EXPECT_FALSE(plat::FileExists(Minute(3, "omc")));
    EXPECT_EQ(Recus(*p2), std::vector<std::string>{fiche}) << "once for the two streams of its camera";
    EXPECT_EQ(Recus(*p3), std::vector<std::string>{fiche});
    EXPECT_EQ(Recus(*p4), std::vector<std::string>{fiche});
    EXPECT_EQ(Recus(*p5, 200), std::vector<std::string>{});
    // A register beyond the slots is still recorded and relayed.
    FicheOmc g;
    ASSERT_TRUE(ConstruitFicheOmc(Champs({"1", "t", "17", "s", "2", "DIX-SEPT"}), g));
    TraiteLigneOmc(g, emetteur);
    EXPECT_EQ(Annexe(2, "omc"), std::string(g.Octets()));
}

TEST_F(PointDeVente, OmcSignInAgainstTheUsersFile) {
    // No users file: only an installation open to all signs anyone in.
    ReglagesCharges.AccesLibre(0);
    EXPECT_FALSE(IdentifieOmc("", ""));
    ReglagesCharges.AccesLibre(1);
    EXPECT_TRUE(IdentifieOmc("qui", "que"));
    ConstructeurFiches fiches;
    testsupport::AjouteUtilisateur(fiches, "caisse", "Secret1");
    testsupport::AjouteUtilisateur(fiches, "admin", "Admin");
    ASSERT_TRUE(fiches.Ecrit(DossierDonnees));
    EXPECT_TRUE(IdentifieOmc("caisse", "Secret1"));
    EXPECT_TRUE(IdentifieOmc("admin", "Admin"));
    EXPECT_FALSE(IdentifieOmc("caisse", "secret1"));
    EXPECT_FALSE(IdentifieOmc("Caisse", "Secret1"));
    EXPECT_FALSE(IdentifieOmc("caisse", "Admin"));
    ReglagesCharges = ReglagesEnregistreur{};
}

TEST_F(PointDeVente, TheOmcListenerWaitsForTheRestOfAMessageAcrossIdleTurns) {
    Flux(0, {}, 4);
    const int32_t avant = PortOmc;
    PortOmc = testsupport::FreeTcpPort();
    std::unique_ptr<TH_RecupOMC> ecoute(plat::Thread::Create<TH_RecupOMC>(false));
    plat::TcpConnection omc;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return omc.Connect("127.0.0.1", PortOmc, 1000); }, 5000));
    const std::string v = Message(Us + "V");
    ASSERT_TRUE(omc.WriteAll(v.substr(0, 4)));
    // The peer pauses longer than two turns of the connection before the rest.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * EcoutePointDeVente::TourConnexionMs));
    ASSERT_TRUE(omc.WriteAll(v.substr(4)));
    char r[64];
    const int n = omc.ReadWithTimeout(r, sizeof r, 5000);
    EXPECT_EQ(std::string(r, n > 0 ? n : 0), Message("\x1FRV\x1F" "1\x1F\x1F" "1"));
    ecoute.reset();
    PortOmc = avant;
}

// A monitoring system that sends ticket lines without an accepted sign-in
// loses them, and the journal says so once per connection: tools/client_omc.py
// plays the system from two addresses.
TEST_F(PointDeVente, LinesRefusedForWantOfASignInAreJournalledOncePerConnection) {
    Flux(0, {}, 4);
    ConstructeurFiches fiches;
    testsupport::AjouteUtilisateur(fiches, "caisse", "Secret1");
    ASSERT_TRUE(fiches.Ecrit(DossierDonnees));
    const int32_t avant = PortOmc;
    PortOmc = testsupport::FreeTcpPort();
    std::unique_ptr<TH_RecupOMC> ecoute(plat::Thread::Create<TH_RecupOMC>(false));
    const std::string ligne = "O|1|20261214100030|4|Seq|3|1 CAFE";
    // Each connection ends with a request whose reply says every line
    // before it was handled.
    auto client = [&](const std::string& depuis, const std::vector<std::string>& requetes) {
        std::string commande = "/usr/bin/python3 '" + testsupport::SourceFolder() + "/tools/client_omc.py' 127.0.0.1 " +
                               std::to_string(PortOmc) + " --bind " + depuis;
        for (const auto& r : requetes) commande += " '" + r + "'";
        std::string sortie;
        EXPECT_EQ(testsupport::RunCommand(commande, &sortie), 0) << sortie;
        return sortie;
    };
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        plat::TcpConnection c;
        return c.Connect("127.0.0.1", PortOmc, 1000);
    }, 5000));
    EXPECT_EQ(client("127.0.0.2", {"L|caisse|faux", ligne, ligne, "V"}),
              "|RL|0|Identification Incorrecte\n|RV|1||1\n");
    EXPECT_EQ(client("127.0.0.3", {ligne, "T"}).substr(0, 7), "|RT|1||");
    EXPECT_EQ(client("127.0.0.2", {"L|caisse|Secret1", ligne, "V"}), "|RL|1|Identification OK\n|RV|1||1\n");
    ecoute.reset();
    PortOmc = avant;

    std::vector<std::string> refus;
    for (const auto& e : testsupport::Enregistrements(DossierDonnees))
        if (e.size() > 6 && e[1] == "Ticket OMC refus\xE9") refus.push_back(e[5] + " " + e[6]);
    EXPECT_EQ(refus, (std::vector<std::string>{"127.0.0.2 Sans identification", "127.0.0.3 Sans identification"}));
    FicheOmc f;
    ASSERT_TRUE(ConstruitFicheOmc(Champs({"1", "20261214100030", "4", "Seq", "3", "1 CAFE"}), f));
    EXPECT_EQ(Annexe(0, "omc"), std::string(f.Octets())) << "only the line after the accepted sign-in";
}

namespace {

// The journal's details (the address) of the lines of a title.
std::vector<std::string> Details(const std::string& titre) {
    std::vector<std::string> d;
    for (const auto& e : testsupport::Enregistrements(DossierDonnees))
        if (e.size() >= 7 && e[1] == titre) d.push_back(e[6]);
    std::sort(d.begin(), d.end());
    return d;
}

// Whether the recorder closed a connection of a test peer (nothing waited for).
bool Fermee(testsupport::StationTest& pair) {
    pair.Lit(1, 0);
    return pair.Fermee();
}

// The version request answered on that connection. The connections' threads
// run at the lowest priority: on a busy machine the answer may take seconds.
bool Repond(testsupport::StationTest& pair) {
    const std::string version = MessageOmc("\x1FRV\x1F" "1\x1F\x1F" "1");
    return pair.Envoie(MessageOmc(Us + "V")) && pair.Lit(version.size(), 20000) == version;
}

// The monitoring system a till record of kind 1 names, at 127.0.0.50.
void NommeSysteme() {
    ConstructeurFiches fiches;
    FicheCaisse& k = fiches.Ajoute<FicheCaisse>();
    k.NumeroCaisse(4);
    k.TypeCaisse(1);
    k.AdresseCaisse("127.0.0.50");
    ASSERT_TRUE(fiches.Ecrit(DossierDonnees));
}

// The OMC listener on a port of its own for one test; Prepare() sets what
// it needs before it starts.
struct EcouteOmc {
    explicit EcouteOmc(const std::function<void(TH_RecupOMC&)>& Prepare = {}) : avant(PortOmc) {
        PortOmc = testsupport::FreeTcpPort();
        ecoute.reset(plat::Thread::Create<TH_RecupOMC>(true));
        if (Prepare) Prepare(*ecoute);
        ecoute->Start();
        testsupport::WaitUntil([] {
            plat::TcpConnection c;
            return c.Connect("127.0.0.1", PortOmc, 1000);
        }, 5000);
    }
    ~EcouteOmc() {
        ecoute.reset();
        PortOmc = avant;
    }
    const int32_t avant;
    std::unique_ptr<TH_RecupOMC> ecoute;
};

// The system clock for one test: silence and rests are real time there,
// which the fixture's clock would pass in no time.
struct HorlogeSysteme {
    explicit HorlogeSysteme(plat::Clock& Fixture) : fixture(Fixture) { plat::SetClock(nullptr); }
    ~HorlogeSysteme() { plat::SetClock(&fixture); }
    plat::Clock& fixture;
};

} // namespace

// The monitoring port is open to any host: eight connections of one
// address are kept and a ninth is closed at once; 64 in all, then a new
// host is closed too; the system a record names escapes the share and, the
// port full, takes the place of a stranger's oldest connection. Each
// refused host is journalled once for the minute.
TEST_F(PointDeVente, TheOmcPortKeepsEightConnectionsAHostSixtyFourInAllAndAPlaceForTheNamedSystem) {
    Flux(0, {}, 4);
    ASSERT_NO_FATAL_FAILURE(NommeSysteme());
    EcouteOmc omc;
    std::vector<std::unique_ptr<testsupport::StationTest>> gardees;
    for (int hote = 2; hote <= 9; ++hote) {
        const std::string adresse = "127.0.0." + std::to_string(hote);
        for (int i = 0; i < 9; ++i) {
            auto c = std::make_unique<testsupport::StationTest>(PortOmc, adresse);
            ASSERT_TRUE(c->Connectee()) << adresse << " " << i;
            if (i < 8) {
                gardees.push_back(std::move(c));
                continue;
            }
            EXPECT_TRUE(testsupport::WaitUntil([&] { return Fermee(*c); }, 5000)) << adresse << ": a ninth connection";
        }
    }
    ASSERT_EQ(gardees.size(), 64u);
    testsupport::StationTest autre(PortOmc, "127.0.0.10");
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Fermee(autre); }, 5000)) << "a new host while the port is full";
    for (size_t i = 0; i < gardees.size(); ++i) ASSERT_FALSE(Fermee(*gardees[i])) << i;
    EXPECT_TRUE(Repond(*gardees[63]));

    // Twice the system the records name: each time the oldest stranger goes.
    testsupport::StationTest systeme(PortOmc, "127.0.0.50"), second(PortOmc, "127.0.0.50");
    EXPECT_TRUE(Repond(systeme));
    EXPECT_TRUE(Repond(second));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Fermee(*gardees[0]) && Fermee(*gardees[1]); }, 5000));
    for (size_t i = 2; i < gardees.size(); ++i) EXPECT_FALSE(Fermee(*gardees[i])) << i;

    std::vector<std::string> attendus;
    for (int hote = 2; hote <= 10; ++hote) attendus.push_back("127.0.0." + std::to_string(hote));
    std::sort(attendus.begin(), attendus.end());
    EXPECT_EQ(Details("Connexion refusée"_cp), attendus);
}

// A stranger's connection that says nothing for InactiviteEtrangerMs is
// closed, one that speaks stays, and the named system's is never closed for
// its silence.
TEST_F(PointDeVente, AStrangersSilentOmcConnectionIsClosedAndTheNamedSystemsIsKept) {
    Flux(0, {}, 4);
    ASSERT_NO_FATAL_FAILURE(NommeSysteme());
    HorlogeSysteme systemeReel(horloge);
    EcouteOmc omc([](TH_RecupOMC& e) { e.InactiviteEtrangerMs = 1500; });
    testsupport::StationTest muet(PortOmc, "127.0.0.2"), bavard(PortOmc, "127.0.0.3"), systeme(PortOmc, "127.0.0.50");
    const auto debut = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - debut < std::chrono::milliseconds(4 * 1500)) {
        ASSERT_TRUE(Repond(bavard));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // Its thread may come to it late; it closes it all the same.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Fermee(muet); }, 20000));
    EXPECT_FALSE(Fermee(bavard));
    EXPECT_FALSE(Fermee(systeme));
    EXPECT_TRUE(Repond(systeme));
}

namespace {

// The fixture's clock, but once armed, the next reading by a thread other
// than the test's (a connection's, after a turn that found nothing) first
// has the peer speak, then finds a minute gone: a thread held back past the
// end of its turn finds both at once.
class HorlogeEnRetard final : public plat::Clock {
public:
    HorlogeEnRetard(plat::Clock& Fixture, std::function<void()> Parle)
        : fixture_(Fixture), parle_(std::move(Parle)) {
        plat::SetClock(this);
    }
    ~HorlogeEnRetard() override { plat::SetClock(&fixture_); }
    void Arme() {
        test_ = std::this_thread::get_id();
        arme_ = true;
    }
    bool Passee() const { return passee_; }
    plat::LocalTime Now() override { return fixture_.Now(); }
    int64_t EpochSeconds() override { return fixture_.EpochSeconds(); }
    void SleepMs(int64_t ms) override { fixture_.SleepMs(ms); }
    int64_t MonotonicMs() override {
        if (arme_ && std::this_thread::get_id() != test_ && arme_.exchange(false)) {
            parle_();
            saut_ += 60000;
            passee_ = true;
        }
        return fixture_.MonotonicMs() + saut_;
    }

private:
    plat::Clock& fixture_;
    const std::function<void()> parle_;
    std::thread::id test_; // written before arme_ is raised
    std::atomic<bool> arme_{false}, passee_{false};
    std::atomic<int64_t> saut_{0};
};

} // namespace

// A stranger that speaks as the connection's turn ends empty, its thread
// held back until its silence has run out, is answered, not closed: the
// bytes waiting count as its word.
TEST_F(PointDeVente, AStrangerWhoSpokeWhileItsThreadWasHeldBackIsAnsweredNotClosed) {
    Flux(0, {}, 4);
    testsupport::StationTest* parleur = nullptr;
    HorlogeEnRetard retard(horloge, [&] { parleur->Envoie(MessageOmc(Us + "V")); });
    EcouteOmc omc([](TH_RecupOMC& e) { e.InactiviteEtrangerMs = 1500; });
    testsupport::StationTest bavard(PortOmc, "127.0.0.3");
    parleur = &bavard;
    ASSERT_TRUE(Repond(bavard));
    retard.Arme();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return retard.Passee(); }, 20000));
    const std::string version = MessageOmc("\x1FRV\x1F" "1\x1F\x1F" "1");
    EXPECT_EQ(bavard.Lit(version.size(), 20000), version) << "closed for a silence it had broken";
    EXPECT_FALSE(Fermee(bavard));
}

// A point-of-sale listener whose accept fails for want of descriptors
// leaves the connection waiting in the queue and rests (it does not spin
// on it), says so once in the journal (the descriptor it holds in reserve
// lets it), then takes and serves the connection once descriptors are free.
TEST_F(PointDeVente, AFeedOutOfDescriptorsRestsJournalsItAndServesTheWaitingPeerAfter) {
    Flux(0, {3}, 4);
    HorlogeSysteme systemeReel(horloge);
    struct Cas {
        const char* nom;
        int32_t& port;
        std::function<plat::Thread*()> cree;
        std::string envoi;
        std::function<bool(testsupport::StationTest&)> servi;
    };
    const Cas cas[] = {
        {"OMC", PortOmc, [] { return plat::Thread::Create<TH_RecupOMC>(false); }, MessageOmc(Us + "V"),
         [](testsupport::StationTest& c) { return c.Lit(17, 0) == MessageOmc("\x1FRV\x1F" "1\x1F\x1F" "1"); }},
        {"till", PortCaisses, [] { return plat::Thread::Create<TH_RecupCaisse>(false); },
         "0000032612141000001" "1" "Caisse 3" + std::string(1, FinTrameCaisse),
         [](testsupport::StationTest&) {
             PriseVerrou v(VerrouilleAnnexes, DeverrouilleAnnexes);
             return std::string(TexteCaisse[2].TitreTicket) == "Caisse 3";
         }},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        const size_t lignesAvant = Details("Descripteurs épuisés"_cp).size();
        const int32_t avant = c.port;
        c.port = testsupport::FreeTcpPort();
        std::unique_ptr<plat::Thread> ecoute(c.cree());
        ASSERT_TRUE(testsupport::WaitUntil([&] { return testsupport::TcpPortListening(c.port); }, 5000));
        std::unique_ptr<testsupport::StationTest> pair;
        const int64_t cpu =
            testsupport::CpuSansDescripteurs([&] { pair = std::make_unique<testsupport::StationTest>(c.port); });
        ASSERT_TRUE(pair->Connectee());
        EXPECT_LT(cpu, 1000) << "the listener spins on its queue";
        ASSERT_TRUE(pair->Envoie(c.envoi));
        EXPECT_TRUE(testsupport::WaitUntil([&] { return c.servi(*pair); }, 5000)) << "the waiting peer was never served";
        // Once a minute: the rest may straddle the turn of a minute.
        const size_t lignes = Details("Descripteurs épuisés"_cp).size() - lignesAvant;
        EXPECT_GE(lignes, 1u);
        EXPECT_LE(lignes, 2u);
        ecoute.reset();
        c.port = avant;
    }
}
