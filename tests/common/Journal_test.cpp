// Event journal: record format, excerpt, trim, lock rules, and appends from
// two threads and two processes.
#include "ConstructeurFiches.h"
#include "FakeClock.h"
#include "common/U_Journal.h"
#include "common/U_JournalEcoute.h"
#include "common/U_Verrous.h"
#include "platform/Files.h"
#include "platform/Lock.h"
#include "platform/Process.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

class Journal : public ::testing::Test {
protected:
    void SetUp() override { TailleHistorique = TailleHistoriqueDefaut; }
    void TearDown() override { TailleHistorique = TailleHistoriqueDefaut; }

    std::string CheminJournal() const { return inst.Donnees() + "/historique.txt"; }
    std::string CheminExtrait() const { return inst.Web() + "/histo.txt"; }
    std::string LitJournal() const { return plat::ReadWholeFile(CheminJournal()).value_or(""); }
    std::string LitExtrait() const { return plat::ReadWholeFile(CheminExtrait()).value_or(""); }

    testsupport::InstallationTest inst;
    testsupport::FakeClock horloge{plat::LocalTime{2019, 4, 3, 14, 5, 9, 0, 3}};
};

std::vector<std::string> Lignes(const std::string& journal) {
    std::vector<std::string> lignes;
    size_t debut = 0;
    for (size_t fin; (fin = journal.find("\r\n", debut)) != std::string::npos; debut = fin + 2)
        lignes.push_back(journal.substr(debut, fin - debut + 2));
    EXPECT_EQ(debut, journal.size()) << "the journal ends inside a record";
    return lignes;
}

// date, title, origin, text, kind, name, detail, each followed by a TAB.
const std::regex kEnregistrement(
    R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\t[^\t\r\n]*\t[ET]\t[^\t\r\n]*\t[CP]?\t[^\t\r\n]*\t[^\t\r\n]*\t\r\n)");

} // namespace

TEST_F(Journal, ExempleErreurTcpip) {
    EcritHistorique("Erreur TCPIP", 'E', "", 0, "", "Erreur init Winsock-5");
    EXPECT_EQ(LitJournal(), "03/04/2019 14:05:09\tErreur TCPIP\tE\t\t\t\tErreur init Winsock-5\t\r\n");
    EXPECT_EQ(LitExtrait(), "03/04/2019 14:05:09 Erreur TCPIP   Erreur init Winsock-5</br>");
}

TEST_F(Journal, GenreEtAccentsReplies) {
    EcritHistorique("Mouvement détecté"_cp, 'E', "", 1, "Entrée"_cp, "");
    EcritHistorique("Défaut"_cp, 'T', "texte", 2, "Module", "détail"_cp);
    EcritHistorique("Autre", 'E', "", 7, "", "");
    EXPECT_EQ(LitJournal(), std::string("03/04/2019 14:05:09\tMouvement détecté\tE\t\tC\tEntrée\t\t\r\n"_cp) +
                                "03/04/2019 14:05:09\tD\xE9" "faut\tT\ttexte\tP\tModule\td\xE9tail\t\r\n" +
                                "03/04/2019 14:05:09\tAutre\tE\t\t\t\t\t\r\n");
    // Newest first; à â é è ê ù û ô î lose their accent, other letters keep it.
    EXPECT_EQ(LitExtrait(), "03/04/2019 14:05:09 Autre   </br>"
                            "03/04/2019 14:05:09 Defaut texte Module detail</br>"
                            "03/04/2019 14:05:09 Mouvement detecte  Entree </br>");
    EcritHistorique("àâéèêùûôî ÀÉçëïü"_cp, 'E', "", 0, "", "");
    EXPECT_EQ(LitExtrait().substr(0, 44), std::string("03/04/2019 14:05:09 aaeeeuuoi ") + "ÀÉçëïü"_cp + "   </br>");
}

TEST_F(Journal, TextesCoupesA100) {
    const std::string titre(150, 'T'), texte(120, 'x'), nom(101, 'n'), detail(100, 'd');
    EcritHistorique(titre.c_str(), 'E', texte.c_str(), 1, nom.c_str(), detail.c_str());
    EXPECT_EQ(LitJournal(), "03/04/2019 14:05:09\t" + std::string(100, 'T') + "\tE\t" + std::string(100, 'x') +
                                "\tC\t" + std::string(100, 'n') + "\t" + detail + "\t\r\n");
    // The excerpt cuts the text to 20.
    EXPECT_EQ(LitExtrait(), "03/04/2019 14:05:09 " + std::string(100, 'T') + " " + std::string(20, 'x') + " " +
                                std::string(100, 'n') + " " + detail + "</br>");
}

// A text can neither forge a journal record nor put markup into the page
// that shows the excerpt.
TEST_F(Journal, ControlesEtBalises) {
    EcritHistorique("a\tb\r\nc", 'E', "<script>", 1, "x\"y'z", "1 & 2 > 0");
    EXPECT_EQ(LitJournal(), "03/04/2019 14:05:09\ta b  c\tE\t<script>\tC\tx\"y'z\t1 & 2 > 0\t\r\n");
    EXPECT_EQ(LitExtrait(),
              "03/04/2019 14:05:09 a b  c &lt;script&gt; x&quot;y&#39;z 1 &amp; 2 &gt; 0</br>");
    EcritHistorique("t", '\n', nullptr, 0, nullptr, nullptr);
    EXPECT_EQ(Lignes(LitJournal()).back(), "03/04/2019 14:05:09\tt\t \t\t\t\t\t\r\n");
}

TEST_F(Journal, ExtraitGardeDixMilleOctets) {
    ASSERT_TRUE(plat::ReplaceFileAtomically(CheminExtrait(), std::string(15000, 'v')));
    EcritHistorique("Titre", 'E', "", 0, "", "");
    EXPECT_EQ(LitExtrait(), "03/04/2019 14:05:09 Titre   </br>" + std::string(10000, 'v'));
    EXPECT_FALSE(plat::FileExists(inst.Web() + "/journal.tmp"));
}

TEST_F(Journal, SansDossierWeb) {
    ASSERT_TRUE(plat::RemoveTree(inst.Web()));
    EcritHistorique("Titre", 'E', "", 0, "", "");
    EXPECT_EQ(LitJournal(), "03/04/2019 14:05:09\tTitre\tE\t\t\t\t\t\r\n");
    EXPECT_FALSE(plat::FolderExists(inst.Web()));
}

// A record costs one append: the journal file is never copied or replaced
// below the limit.
TEST_F(Journal, AjoutSansCopie) {
    EcritHistorique("Premier", 'E', "", 0, "", "");
    struct stat avant {};
    ASSERT_EQ(stat(CheminJournal().c_str(), &avant), 0);
    for (int i = 0; i < 50; ++i) EcritHistorique("Suivant", 'E', "", 0, "", "");
    struct stat apres {};
    ASSERT_EQ(stat(CheminJournal().c_str(), &apres), 0);
    EXPECT_EQ(apres.st_ino, avant.st_ino);
    EXPECT_EQ(apres.st_size, avant.st_size + 50 * 36);
}

// At the default limit, a journal of 500,040 bytes after the append is read
// from byte 50,040, cut just after the next CR LF, and the rest is kept.
TEST_F(Journal, CoupeA500000) {
    const std::string enregistrement = "03/04/2019 14:05:09\tTitre\tE\t\t\t\t\t\r\n";
    std::string ancien;
    const std::string ligne = std::string(98, 'L') + "\r\n";
    while (ancien.size() + ligne.size() <= 500040 - enregistrement.size()) ancien += ligne;
    ancien += std::string(500040 - enregistrement.size() - ancien.size() - 2, 'Z') + "\r\n";
    ASSERT_TRUE(plat::ReplaceFileAtomically(CheminJournal(), ancien));
    EcritHistorique("Titre", 'E', "", 0, "", "");

    const std::string tout = ancien + enregistrement;
    ASSERT_EQ(tout.size(), 500040u);
    const size_t cr = tout.find('\r', 50040);
    const std::string attendu = tout.substr(cr + 2);
    const std::string journal = LitJournal();
    EXPECT_EQ(journal.size(), attendu.size());
    EXPECT_TRUE(journal == attendu);
    EXPECT_LE(journal.size(), 450000u);
    EXPECT_GT(journal.size(), 449800u);
    EXPECT_FALSE(plat::FileExists(inst.Donnees() + "/journal.tmp"));
}

// A CR that ends one copy block and its LF beginning the next.
TEST_F(Journal, CoupeEntreDeuxBlocs) {
    TailleHistorique = 100000;
    // The trim reads from L - 50,000; put a CR at the last byte of its first
    // 10,000-byte block.
    const std::string enregistrement = "03/04/2019 14:05:09\tTitre\tE\t\t\t\t\t\r\n";
    const size_t total = 100100, debut = total - 50000;
    std::string ancien(total - enregistrement.size(), 'a');
    ancien[debut + 9999] = '\r';
    ancien[debut + 10000] = '\n';
    ancien[ancien.size() - 2] = '\r';
    ancien[ancien.size() - 1] = '\n';
    ASSERT_TRUE(plat::ReplaceFileAtomically(CheminJournal(), ancien));
    EcritHistorique("Titre", 'E', "", 0, "", "");
    const std::string tout = ancien + enregistrement;
    EXPECT_TRUE(LitJournal() == tout.substr(debut + 10001));
}

// With a limit of 50,000 bytes or less the journal keeps its newest whole
// lines within 90 % of the limit instead of being emptied.
TEST_F(Journal, PetiteLimite) {
    TailleHistorique = TailleHistoriqueDepuisReglage(10);
    ASSERT_EQ(TailleHistorique, 10000);
    for (int i = 0; i < 1000; ++i) {
        const std::string texte = std::to_string(i);
        EcritHistorique("Titre", 'E', texte.c_str(), 0, "", "");
    }
    const std::string journal = LitJournal();
    EXPECT_GT(journal.size(), 8000u);
    EXPECT_LE(journal.size(), 10000u);
    auto lignes = Lignes(journal);
    for (const auto& l : lignes) ASSERT_TRUE(std::regex_match(l, kEnregistrement)) << l;
    EXPECT_EQ(lignes.back(), "03/04/2019 14:05:09\tTitre\tE\t999\t\t\t\t\r\n");
}

TEST(JournalReglage, LimiteDepuisLesReglages) {
    const std::pair<int32_t, int32_t> cas[] = {{0, 500000},     {-5, 500000},     {1, 1000},
                                               {450, 450000},   {10000, 10000000}, {10001, 10000000},
                                               {2000000000, 10000000}};
    for (auto [ko, octets] : cas) EXPECT_EQ(TailleHistoriqueDepuisReglage(ko), octets) << ko;
}

// Without the lock the record is still appended whole, but neither trimmed
// nor copied to the excerpt.
TEST_F(Journal, VerrouNonObtenu) {
    TailleHistorique = 1000;
    ASSERT_TRUE(plat::ReplaceFileAtomically(CheminJournal(), std::string(1998, 'a') + "\r\n"));
    FermeVerrous();
    EcritHistorique("Sans verrou", 'E', "", 0, "", "");
    CreeVerrous();
    EXPECT_EQ(LitJournal(), std::string(1998, 'a') + "\r\n03/04/2019 14:05:09\tSans verrou\tE\t\t\t\t\t\r\n");
    EXPECT_FALSE(plat::FileExists(CheminExtrait()));
}

TEST_F(Journal, JournalImpossibleAOuvrir) {
    ASSERT_TRUE(plat::MakeTree(CheminJournal())); // a folder in its place
    EcritHistorique("Titre", 'E', "", 0, "", "");
    EXPECT_FALSE(plat::FileExists(CheminExtrait()));
}

// A refusal's line that could not be written (here a folder stands where
// the journal goes) is tried once in its minute, not at each refusal, which
// a flood makes thousands a second: once the journal can be written again,
// the host's line comes in the next minute in which it is refused, once.
// The want of descriptors' line, due at each failed accept a rest apart, is
// written at the next one.
TEST_F(Journal, UneLigneDeRefusNonEcriteEstRetenteeALaMinuteSuivante) {
    JournalEcoute journal(9900);
    ASSERT_TRUE(plat::MakeTree(CheminJournal()));
    journal.Refus("192.0.2.9", {"192.0.2.9", 64});
    journal.Epuises();
    ASSERT_TRUE(plat::RemoveTree(CheminJournal()));
    for (int i = 0; i < 2; ++i) {
        journal.Refus("192.0.2.9", {"192.0.2.9", 64});
        journal.Epuises();
    }
    EXPECT_EQ(LitJournal(), "03/04/2019 14:05:09\tDescripteurs épuisés\tE\tPort 9900\t\t\t\t\r\n"_cp);
    horloge.AdvanceMs(60000);
    for (int i = 0; i < 2; ++i) journal.Refus("192.0.2.9", {"192.0.2.9", 64});
    EXPECT_EQ(LitJournal(), "03/04/2019 14:05:09\tDescripteurs épuisés\tE\tPort 9900\t\t\t\t\r\n"
                            "03/04/2019 14:06:09\tConnexion refusée\tE\tPort 9900 ; 192.0.2.9 tient 64 places\t\t\t"
                            "192.0.2.9\t\r\n"_cp);
}

TEST_F(Journal, DeuxThreads) {
    TailleHistorique = 20000; // trims run while the other thread appends
    auto ecrit = [](const char* titre) {
        for (int i = 0; i < 300; ++i) {
            const std::string texte = std::to_string(i);
            EcritHistorique(titre, 'E', texte.c_str(), 1, "cam", "detail");
        }
    };
    std::thread a(ecrit, "A"), b(ecrit, "B");
    a.join();
    b.join();
    std::map<std::string, int> dernier{{"A", -1}, {"B", -1}};
    for (const auto& l : Lignes(LitJournal())) {
        ASSERT_TRUE(std::regex_match(l, kEnregistrement)) << l;
        const std::string titre = l.substr(20, 1);
        const int n = std::stoi(l.substr(24));
        EXPECT_GT(n, dernier[titre]) << "records of one thread out of order or doubled";
        dernier[titre] = n;
    }
    EXPECT_TRUE(dernier["A"] == 299 || dernier["B"] == 299);
}

namespace {

// Runs the second writer while this process appends the same number of
// records.
void DeuxProcessus(const testsupport::InstallationTest& inst, int nombre, int limite) {
    TailleHistorique = limite;
    auto second = plat::Process::Start(testsupport::TestBinFolder() + "/journalwriter",
                                       {inst.Programme(), plat::InstallationScope(), std::to_string(nombre), "Second",
                                        std::to_string(limite)});
    ASSERT_TRUE(second) << "tests/journalwriter missing";
    for (int i = 0; i < nombre; ++i) {
        const std::string texte = std::to_string(i);
        EcritHistorique("Premier", 'E', texte.c_str(), 0, "processus", "premier");
    }
    ASSERT_TRUE(second->WaitFor(60000));
    EXPECT_EQ(second->ExitCode(), 0);
}

// Title and text of a record.
std::pair<std::string, int> TitreEtNumero(const std::string& ligne) {
    const size_t t1 = ligne.find('\t') + 1, t2 = ligne.find('\t', t1);
    const size_t t3 = ligne.find('\t', t2 + 1);
    return {ligne.substr(t1, t2 - t1), std::stoi(ligne.substr(t3 + 1))};
}

} // namespace

// The recorder and a second program append to one journal under the named
// lock: every record whole, none lost, each program's records in order.
TEST_F(Journal, DeuxProcessusSansPerte) {
    DeuxProcessus(inst, 400, TailleHistoriqueDefaut);
    std::map<std::string, std::vector<int>> vus;
    for (const auto& l : Lignes(LitJournal())) {
        ASSERT_TRUE(std::regex_match(l, kEnregistrement)) << l;
        auto [titre, n] = TitreEtNumero(l);
        vus[titre].push_back(n);
        EXPECT_NE(l.find(titre == "Premier" ? "\tE\t" : "\tT\t"), std::string::npos);
    }
    ASSERT_EQ(vus.size(), 2u);
    for (auto& [titre, numeros] : vus) {
        ASSERT_EQ(numeros.size(), 400u) << titre;
        for (int i = 0; i < 400; ++i) EXPECT_EQ(numeros[i], i) << titre;
    }
    EXPECT_NE(LitExtrait().find("</br>"), std::string::npos);
}

// The same with trims running in both programs: whatever is kept is whole
// records, in order.
TEST_F(Journal, DeuxProcessusAvecCoupes) {
    DeuxProcessus(inst, 600, 20000);
    std::map<std::string, int> dernier{{"Premier", -1}, {"Second", -1}};
    const auto lignes = Lignes(LitJournal());
    EXPECT_GT(lignes.size(), 50u);
    for (const auto& l : lignes) {
        ASSERT_TRUE(std::regex_match(l, kEnregistrement)) << l;
        auto [titre, n] = TitreEtNumero(l);
        EXPECT_GT(n, dernier[titre]) << titre;
        dernier[titre] = n;
    }
    const std::string extrait = LitExtrait();
    EXPECT_TRUE(std::regex_search(extrait, std::regex(R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d [^<]*</br>)")))
        << "the excerpt begins with a whole line";
}
