// The power-supply monitor: the request bytes, the reply check, the ten
// states of a unit, and the thread against a scripted unit answering SNMP
// on 127.0.0.1 (tools/alimentation_snmp.py).
#include "AideIO.h"
#include "FakeClock.h"
#include "U_TH_Slat.h"
#include "U_Messages.h"
#include "U_TramesSnmp.h"
#include "platform/EventLoop.h"
#include "platform/MessageBus.h"

#include <gtest/gtest.h>

#include <initializer_list>

using aideio::Compte;
using aideio::Journal;

namespace {

// Takes int so that a list can mix characters and numbers above 127 without a narrowing error;
// only the low eight bits of each are kept.
std::vector<uint8_t> Octets(std::initializer_list<int> l) {
    std::vector<uint8_t> v;
    for (int o : l) v.push_back(static_cast<uint8_t>(o));
    return v;
}

// One BER element: type, length, contents. Under 128 bytes the length is a single byte; up to 255
// it is 0x81 and one byte; from 256 it is 0x82 and two bytes, high first. So 150 bytes give 81 96
// and 300 give 82 01 2C. Two length bytes are the most it writes, which limits the contents to
// 65535 bytes.
std::vector<uint8_t> Tlv(uint8_t type, const std::vector<uint8_t>& contenu) {
    std::vector<uint8_t> v{type};
    if (contenu.size() >= 0x100) v.push_back(0x82), v.push_back(static_cast<uint8_t>(contenu.size() >> 8));
    else if (contenu.size() >= 0x80) v.push_back(0x81);
    // The low byte of the length, shared by the three forms.
    v.push_back(static_cast<uint8_t>(contenu.size()));
    v.insert(v.end(), contenu.begin(), contenu.end());
    return v;
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A Response of the unit as the scripted one builds it, with the fields a
// case spoils.
struct Reponse {
    // On the wire 1 means SNMPv2c; SNMPv1 is sent as 0.
    int version = 1;
    std::string communaute = "kobalt";
    uint8_t typePdu = 0xA2;
    // The same four bytes as the request-id in the GetBulk expected below; a reply is matched to
    // its request by them.
    std::vector<uint8_t> id = Octets({0x0A, 0xB0, 0x8D, 0x08});
    int erreur = 0;
    std::vector<uint8_t> valeur = std::vector<uint8_t>(150);
    // Builds from the inside out, since each length depends on what it encloses. With the default
    // 150-byte value the binding takes 168 bytes, the binding list 171, the PDU 186 and the
    // message 200.
    std::vector<uint8_t> Construit() const {
        const auto liaison = Tlv(0x30, Tlv(0x06, Octets({0x2B, 6, 1, 4, 1, 0x81, 0x89, 0x20, 1, 0})) + Tlv(0x04, valeur));
        const auto pdu = Tlv(typePdu, Tlv(0x02, id) + Tlv(0x02, Octets({erreur})) + Tlv(0x02, Octets({0})) +
                                          Tlv(0x30, liaison));
        return Tlv(0x30, Tlv(0x02, Octets({version})) + Tlv(0x04, {communaute.begin(), communaute.end()}) + pdu);
    }
};

// A Response of that many bytes, its value filling what the rest leaves.
std::vector<uint8_t> ReponseDe(size_t taille) {
    Reponse r;
    // Starts with a value as long as the whole message, hence too long, and shortens it until the
    // message fits. A length that gains a byte makes the total jump: a 127-byte value gives 176
    // bytes and a 128-byte one 178, so asking for 177 would give 176.
    for (r.valeur.resize(taille); r.Construit().size() > taille;) r.valeur.pop_back();
    return r.Construit();
}

bool Conforme(const std::vector<uint8_t>& v) { return ReponseSnmpConforme(v.data(), v.size(), "kobalt"); }

TEST(RequeteSnmp, TheDefaultCommunityGivesTheFortyThreeBytesOfTheGetBulk) {
    uint8_t tampon[TailleMaxRequeteSnmp];
    const size_t n = ConstruitGetBulk(tampon, "kobalt");
    // 0x29 announces the 41 bytes after the first two, and 0x1C the 28 bytes of the GetBulk PDU,
    // whose type 0xA5 stands at index 13, right after the community. The request-id comes first in
    // the PDU, then 0 non-repeaters and 10 max-repetitions.
    const auto attendu = Octets({0x30, 0x29, 0x02, 0x01, 0x01, 0x04, 0x06, 'k', 'o', 'b', 'a', 'l', 't', 0xA5, 0x1C,
                                 0x02, 0x04, 0x0A, 0xB0, 0x8D, 0x08, 0x02, 0x01, 0x00, 0x02, 0x01, 0x0A, 0x30, 0x0E,
                                 0x30, 0x0C, 0x06, 0x08, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0x89, 0x20, 0x05, 0x00});
    EXPECT_EQ(std::vector<uint8_t>(tampon, tampon + n), attendu);
}

TEST(RequeteSnmp, AnotherCommunityMovesTheLengthsAndALongOneIsCut) {
    uint8_t tampon[TailleMaxRequeteSnmp];
    const size_t n = ConstruitGetBulk(tampon, "site-nord");
    // Nine characters instead of six: 43 + 3 = 46 bytes, of which 44 follow the first two, and the
    // PDU type moves from index 13 to 16.
    ASSERT_EQ(n, 46u);
    EXPECT_EQ(tampon[1], 44);
    EXPECT_EQ(tampon[6], 9);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(tampon) + 7, 9), "site-nord");
    EXPECT_EQ(tampon[16], 0xA5);
    const size_t m = ConstruitGetBulk(tampon, std::string(300, 'c'));
    // 37 is the fixed part, the 43 bytes of the default request less its six-letter community.
    EXPECT_EQ(m, 37u + TailleMaxCommunaute);
    // The outer length is expected in its one-byte form, which BER allows only up to 127, so the
    // community limit must keep the request within that.
    EXPECT_EQ(tampon[1], m - 2);
}

TEST(ReponseSnmp, OnlyAWellFormedResponseToOurRequestCounts) {
    EXPECT_TRUE(Conforme(Reponse{}.Construit()));
    struct Cas {
        const char* nom;
        std::function<void(Reponse&)> gate;
    } cas[] = {
        {"version 1", [](Reponse& r) { r.version = 0; }},
        {"community", [](Reponse& r) { r.communaute = "public"; }},
        {"GetRequest", [](Reponse& r) { r.typePdu = 0xA0; }},
        {"Report", [](Reponse& r) { r.typePdu = 0xA8; }},
        {"request-id", [](Reponse& r) { r.id = Octets({0x0A, 0xB0, 0x8D, 0x09}); }},
        {"negative request-id", [](Reponse& r) { r.id = Octets({0x8A, 0xB0, 0x8D, 0x08}); }},
        {"error status", [](Reponse& r) { r.erreur = 5; }},
    };
    // Each case spoils one field of a reply that passed just above, so a refusal can only come
    // from that field. The wrong community has as many letters as the right one, which leaves the
    // lengths unchanged, and the negative request-id differs by its top bit alone.
    for (const Cas& c : cas) {
        Reponse r;
        c.gate(r);
        EXPECT_FALSE(Conforme(r.Construit())) << c.nom;
    }
    const auto bonne = Reponse{}.Construit();
    auto longue = bonne;
    longue.push_back(0);
    EXPECT_FALSE(Conforme(longue)) << "a byte after the message";
    // Cuts the message at every length from 0 to one byte short, while its length fields still
    // announce the whole.
    for (size_t n = 0; n < bonne.size(); ++n)
        EXPECT_FALSE(Conforme(std::vector<uint8_t>(bonne.begin(), bonne.begin() + static_cast<long>(n)))) << n;
    auto indefinie = bonne;
    // The byte replaced is the 0x81 that opens the outer length; 0x80 in its place is BER's
    // indefinite form.
    indefinie[1] = 0x80;
    EXPECT_FALSE(Conforme(indefinie)) << "indefinite length";
    auto grande = bonne;
    // 0x84 says that four length bytes follow, so C5 02 01 01 is read as a length of over three
    // billion.
    grande[1] = 0x84;
    EXPECT_FALSE(Conforme(grande)) << "length past the bytes";
}

TEST(ReponseSnmp, OnlyTheReplyOfThePolledUnitFromItsPortAndOfACountingSizeIsKept) {
    const auto de = ReponseDe;
    // Checks that the helper reached each size exactly, since it can fall short of the one asked
    // for; otherwise the bounds below would be tested with the wrong lengths.
    for (size_t n : {179u, 180u, 200u, 400u, 401u}) ASSERT_EQ(de(n).size(), n);
    struct Cas {
        std::vector<uint8_t> octets;
        const char* source;
        int port;
        bool retenue;
    } cas[] = {
        {de(200), "127.0.0.2", 161, true},
        {de(180), "127.0.0.2", 161, true},
        {de(400), "127.0.0.2", 161, true},
        {de(179), "127.0.0.2", 161, false},
        {de(401), "127.0.0.2", 161, false},
        {de(200), "127.0.0.3", 161, false},
        {de(200), "127.0.0.2", 162, false},
        {std::vector<uint8_t>(200, 0x30), "127.0.0.2", 161, false},
    };
    for (const Cas& c : cas)
        EXPECT_EQ(ReponseRetenue(c.octets.data(), c.octets.size(), c.source, c.port, "127.0.0.2", 161, "kobalt"),
                  c.retenue)
            << c.octets.size() << " " << c.source << ":" << c.port;
}

// A reply of 200 bytes holding the charge and the fault bytes.
std::vector<uint8_t> ReponseUnite(uint8_t charge, uint8_t o156, uint8_t o157) {
    std::vector<uint8_t> v(200);
    // The three values are read at fixed offsets from the start of the datagram, not by walking
    // its elements. The highest, 178, lies within the smallest reply that is kept, 180 bytes.
    v[178] = charge;
    v[156] = o156;
    v[157] = o157;
    return v;
}

Alimentation Unite(int32_t bas = 50, int32_t haut = 80) {
    Alimentation u;
    u.IdPeripherique = 21;
    u.SeuilBas = bas;
    u.SeuilHaut = haut;
    return u;
}

// One poll as the thread would account for it, a null reply standing for a silent unit. The states
// are copied first because reading a reply overwrites them in place, and the changes are found by
// comparing the two.
std::vector<ChangementAlimentation> Sondage(Alimentation& u, const std::vector<uint8_t>* reponse) {
    uint8_t avant[NbEtatsAlimentation];
    std::memcpy(avant, u.Etats, sizeof avant);
    if (reponse) LitReponseAlimentation(reponse->data(), u);
    return BilanSondage(avant, u, reponse != nullptr);
}

TEST(EtatsAlimentation, EachReplyBitAndThresholdSetsItsOwnStateInOrder) {
    struct Cas {
        uint8_t charge, o156, o157;
        std::vector<ChangementAlimentation> attendus;
    } cas[] = {
        {128, 0, 0, {{3, 1}}}, // 50 %: not below 50, below 80
        {127, 0, 0, {{2, 1}, {3, 1}}},
        {204, 0, 0, {}}, // 80 %
        {255, 0x08, 0, {{4, 1}}},
        {255, 0x04, 0, {{5, 1}}},
        {255, 0x02, 0, {{6, 1}}},
        {255, 0, 0x80, {{7, 1}}},
        {255, 0, 0x30, {{8, 1}, {9, 1}}},
        {255, 0, 0x04, {{10, 1}}},
        {255, 0x01 | 0x10 | 0x40 | 0x80, 0x01 | 0x02 | 0x08 | 0x40, {}}, // bits of no state
    };
    // The charge byte is scaled on 255: 128 is just over 50 %, 127 is 49.8 % and so under both
    // thresholds, and 204 is exactly 80 %, which is no longer under the high one. In the second
    // fault byte 0x10 is state 8 and 0x20 state 9.
    for (const Cas& c : cas) {
        // A new unit for each case, with no state set, so the list expected holds beginnings only.
        Alimentation u = Unite();
        const auto r = ReponseUnite(c.charge, c.o156, c.o157);
        EXPECT_EQ(Sondage(u, &r), c.attendus) << int(c.charge) << " " << int(c.o156) << " " << int(c.o157);
    }
    Alimentation u = Unite();
    const auto r = ReponseUnite(128, 0, 0);
    EXPECT_EQ(LitReponseAlimentation(r.data(), u), 50);
}

TEST(EtatsAlimentation, ASilentUnitChangesOnlyItsUnreachableStateAndCatchesUpWhenBack) {
    Alimentation u = Unite();
    EXPECT_EQ(Sondage(u, nullptr), (std::vector<ChangementAlimentation>{{1, 1}}));
    EXPECT_EQ(Sondage(u, nullptr), std::vector<ChangementAlimentation>{});
    const auto faible = ReponseUnite(100, 0, 0x20);
    // 100 out of 255 is 39 %, under both thresholds. The end of the unreachable state comes first,
    // then the faults found by the same reply, in order of state number.
    EXPECT_EQ(Sondage(u, &faible), (std::vector<ChangementAlimentation>{{1, 0}, {2, 1}, {3, 1}, {9, 1}}));
    // Silent again: the faults keep their values and give no event.
    EXPECT_EQ(Sondage(u, nullptr), (std::vector<ChangementAlimentation>{{1, 1}}));
    // States are numbered from 1 and stored from 0, so index 8 is state 9.
    EXPECT_EQ(u.Etats[8], 1);
    const auto pleine = ReponseUnite(255, 0, 0);
    EXPECT_EQ(Sondage(u, &pleine), (std::vector<ChangementAlimentation>{{1, 0}, {2, 0}, {3, 0}, {9, 0}}));
}

TEST(EtatsAlimentation, TheEventTextsCarryTheChargeAndKeepFiftyCharacters) {
    EXPECT_EQ(EvenementAlimentation(3, true, 50), "DEBUT Charge Batterie Sous Seuil Haut (50 %)");
    EXPECT_EQ(EvenementAlimentation(2, false, 7), "FIN Charge Batterie Sous Seuil Bas (7 %)");
    EXPECT_EQ(EvenementAlimentation(1, true, 0), "DEBUT Périphérique injoignable"_cp);
    EXPECT_EQ(EvenementAlimentation(6, true, 0), std::string("DEBUT ") + "Pack énergie présente signe usure"_cp);
    // Only 1 to 10 are states; a number on either side gives an empty text.
    EXPECT_EQ(EvenementAlimentation(0, true, 0), "");
    EXPECT_EQ(EvenementAlimentation(11, true, 0), "");
}

// Binding to port 0 lets the system pick a free port. The socket closes on return, which leaves
// the port for the scripted unit to bind.
int PortUdpLibre() {
    plat::UdpSocket libre;
    EXPECT_TRUE(libre.Bind(0, "127.0.0.1"));
    return libre.LocalPort();
}

class Slat : public ::testing::Test {
public:
    void SetUp() override {
        aideio::VideEtatIO();
        ASSERT_TRUE(unite.Pret());
        auto& a = testsupport::AjoutePeripherique(inst.fiches, 21, "Onduleur", TypeAlimentationSlat, "127.0.0.1");
        a.Seuil1(50);
        a.Seuil2(80);
        inst.EcritFiches();
    }
    // Ends the polling thread before the state it reports into is emptied.
    void TearDown() override {
        fil.reset();
        aideio::VideEtatIO();
    }
    // The fields are set between construction and Start, before the thread can read them. Local
    // port 0 lets the system choose, and the start-up wait is dropped. The unit's address and
    // thresholds are not passed here: they come from the record written in SetUp.
    void Demarre() {
        fil = std::make_unique<TH_Slat>(true);
        fil->PortUnite = unite.Port();
        fil->PortLocal = 0;
        fil->AttenteDemarrage = 0;
        fil->Start();
    }
    testsupport::InstallationTest inst;
    aideio::PairScripte unite{"alimentation_snmp.py", "127.0.0.1", PortUdpLibre()};
    aideio::PuitsAlarmes puits;
    std::unique_ptr<TH_Slat> fil;
};

TEST_F(Slat, ThresholdFaultsAndSilenceOfAUnitAreReportedAsTheyChange) {
    testsupport::FakeClock horloge;
    // Declared after the clock, so it runs before the clock goes. The thread belongs to the
    // fixture and would otherwise last until TearDown, beyond the clock it sleeps on.
    testsupport::ArretAvantHorloge arret([&] { fil.reset(); });
    plat::EventLoop boucle;
    plat::Window fenetre("Test alimentations", boucle);
    std::vector<plat::WindowMessage> messages;
    fenetre.OnMessage = [&](const plat::WindowMessage& m) {
        if (m.msg == MessagesFenetre[Msg::DISPATCH_AL]) messages.push_back(m);
    };
    // While the unit answers, the test's clock is held: a poll then waits for
    // its reply however slow a loaded machine makes the scripted unit, where a
    // second or two would have the unit unreachable. It runs again where
    // silence is to be seen.
    horloge.HoldTime(true);
    unite.Ecrit("etat", "128 0 0");
    Demarre();
    EXPECT_EQ(puits.Recoit(), "IOAXIS;21;3;1;");
    // The loop's own bound would run on the test's clock, which the polling
    // thread moves a second or two a poll: the bound here is in real time.
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        boucle.ProcessMessages();
        return !messages.empty();
    }));
    // Device in the high word of wParam; in lParam the new state is the high word and the state
    // number, here 3, the low one.
    EXPECT_EQ(messages[0].wParam, (21u << 16) + 14u);
    EXPECT_EQ(messages[0].lParam, (1 << 16) + 3);
    unite.Ecrit("etat", "128 0 0x30");
    EXPECT_EQ(puits.Recoit(), "IOAXIS;21;8;1;");
    EXPECT_EQ(puits.Recoit(), "IOAXIS;21;9;1;");
    unite.Ecrit("etat", "");
    horloge.HoldTime(false);
    EXPECT_EQ(puits.Recoit(), "IOAXIS;21;1;1;");
    // The charge is unchanged and 0x10 keeps state 8, so only the return of the unit and the end
    // of state 9 are reported.
    unite.Ecrit("etat", "128 0 0x10");
    EXPECT_EQ(puits.Recoit(), "IOAXIS;21;1;0;");
    EXPECT_EQ(puits.Recoit(), "IOAXIS;21;9;0;");
    // Stops the thread before the journal is read, so that the counts below are final.
    fil.reset();
    const std::string journal = Journal();
    EXPECT_EQ(Compte(journal, "DEBUT Charge Batterie Sous Seuil Haut (50 %)"), 1u) << journal;
    EXPECT_EQ(Compte(journal, "DEBUT Fusible N°1 en défaut"), 1u) << journal;
    EXPECT_EQ(Compte(journal, "FIN Fusible N°2 en défaut"), 1u) << journal;
    EXPECT_EQ(Compte(journal, "DEBUT Périphérique injoignable"), 1u) << journal;
    EXPECT_EQ(Compte(journal, "FIN Périphérique injoignable"), 1u) << journal;
    // One line for each of the six reports above: states 3, 8, 9 and 1 beginning, then 1 and 9
    // ending.
    EXPECT_EQ(Compte(journal, "Onduleur"), 6u) << journal;
    // Every request is the GetBulk of the default community.
    const std::string requetes = unite.Lit("requetes");
    // 43 bytes make 86 hexadecimal digits, and the line end makes 87.
    EXPECT_EQ(requetes.substr(0, 87), "302902010104066b6f62616c74a51c02040ab08d0802010002010a300e300c06082b060104018189200500\n");
    EXPECT_EQ(Compte(requetes, "\n"), Compte(requetes, "302902010104066b6f62616c74a51c02040ab08d0802010002010a300e"));
}

TEST_F(Slat, AStopDuringAPollIsNotTakenForASilentUnit) {
    // The test plays the unit itself, so it knows which poll the thread is in.
    plat::UdpSocket unite;
    // This socket hides the fixture's scripted unit of the same name, which is not polled in this
    // test.
    ASSERT_TRUE(unite.Bind(0, "127.0.0.1"));
    // The test's clock held, a poll's time limit never comes: the thread
    // stays in a poll left unanswered until it is stopped there.
    testsupport::FakeClock horloge;
    testsupport::ArretAvantHorloge arret([&] { fil.reset(); });
    horloge.HoldTime(true);
    fil = std::make_unique<TH_Slat>(true);
    fil->PortUnite = unite.LocalPort();
    fil->PortLocal = 0;
    fil->AttenteDemarrage = 0;
    fil->Start();
    char requete[2000];
    std::string de;
    int port = 0;
    ASSERT_GT(unite.ReceiveFrom(requete, sizeof requete, 20000, &de, &port), 0);
    // The value of this reply is all zeros and covers the charge byte, so the charge reads as 0 %,
    // under both thresholds, with no fault bit set.
    const auto reponse = ReponseDe(200);
    ASSERT_TRUE(unite.SendTo(de, port, reponse.data(), reponse.size()));
    EXPECT_EQ(puits.Recoit(), "IOAXIS;21;2;1;");
    EXPECT_EQ(puits.Recoit(), "IOAXIS;21;3;1;");
    // The arrival of the second request shows that the thread is inside a new poll. It is left
    // unanswered, and the reset that follows stops the thread there.
    ASSERT_GT(unite.ReceiveFrom(requete, sizeof requete, 20000), 0);
    fil.reset();
    EXPECT_EQ(Compte(Journal(), "injoignable"), 0u) << Journal();
    // Nothing may be left in the sink: a stop taken for silence would have reported state 1.
    EXPECT_EQ(puits.Recoit(0), "");
}

TEST_F(Slat, TheSnmpAgentOfDebianAnswersTheRequestAndItsReplyCounts) {
    const int port = PortUdpLibre();
    aideio::AgentSnmp agent("127.0.0.1", port);
    ASSERT_TRUE(agent.Pret());
    agent.Valeur(128, 0, 0);
    // Held while the agent answers (it starts a shell for every request,
    // slow on a loaded machine), running once it is stopped.
    testsupport::FakeClock horloge;
    testsupport::ArretAvantHorloge arret([&] { fil.reset(); });
    horloge.HoldTime(true);
    // Started by hand because Demarre would point the thread at the scripted unit.
    fil = std::make_unique<TH_Slat>(true);
    fil->PortUnite = port;
    fil->PortLocal = 0;
    fil->AttenteDemarrage = 0;
    fil->Start();
    // This report shows that the agent's own encoding passes the checks on size, source and form,
    // as the unit's does.
    EXPECT_EQ(puits.Recoit(), "IOAXIS;21;3;1;");
    agent.Valeur(128, 0, 0x30);
    EXPECT_EQ(puits.Recoit(), "IOAXIS;21;8;1;");
    EXPECT_EQ(puits.Recoit(), "IOAXIS;21;9;1;");
    // The agent stops before time runs again, so the poll that expires is one that nobody answers.
    agent.Arrete();
    horloge.HoldTime(false);
    EXPECT_EQ(puits.Recoit(), "IOAXIS;21;1;1;");
}

TEST_F(Slat, AReplyFromAnotherPortLeavesTheUnitUnreachable) {
    testsupport::FakeClock horloge;
    testsupport::ArretAvantHorloge arret([&] { fil.reset(); });
    // The last word makes the unit answer from another port. The charge of 128 would set state 3,
    // so its absence until the normal reply returns shows that nothing was read from the refused
    // one.
    unite.Ecrit("etat", "128 0 0 port");
    Demarre();
    EXPECT_EQ(puits.Recoit(), "IOAXIS;21;1;1;");
    unite.Ecrit("etat", "128 0 0");
    EXPECT_EQ(puits.Recoit(), "IOAXIS;21;1;0;");
    EXPECT_EQ(puits.Recoit(), "IOAXIS;21;3;1;");
}

TEST_F(Slat, TheChargeIsLoggedAtTheFirstPollThenOnceAnHour) {
    // Held until the first poll is answered, however slowly; the round's
    // second of waiting then passes no time, so the clock starts a second on.
    testsupport::FakeClock horloge(plat::LocalTime{2026, 3, 2, 10, 0, 1});
    testsupport::ArretAvantHorloge arret([&] { fil.reset(); });
    horloge.HoldTime(true);
    unite.Ecrit("etat", "204 0 0");
    Demarre();
    const std::string log = inst.Programme() + "Onduleur.txt";
    ASSERT_TRUE(testsupport::WaitUntil([&] { return plat::FileExists(log); }));
    // 204 out of 255 is 80 %. The time is that of the held clock, which is why the line can be
    // compared whole.
    EXPECT_EQ(plat::ReadWholeFile(log).value_or(""), "02/03/2026 10:00:01;80\r\n");
    horloge.HoldTime(false);
    // Rounds of a second each pass on the test clock; not before an hour has gone.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return horloge.SleptMs() > 20000; }));
    EXPECT_EQ(Compte(plat::ReadWholeFile(log).value_or(""), "\r\n"), 1u);
    // Set before the hour is passed, so that the next line can carry the new charge: 102 out of
    // 255 is 40 %.
    unite.Ecrit("etat", "102 0 0");
    horloge.AdvanceMs(3600 * 1000);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Compte(plat::ReadWholeFile(log).value_or(""), "\r\n") == 2; }));
    EXPECT_NE(plat::ReadWholeFile(log).value_or("").find(";40\r\n"), std::string::npos);
}

} // namespace
