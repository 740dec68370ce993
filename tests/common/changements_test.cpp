// docs/changements.md names, beside each change, the tests that show it. A
// name no test carries (a test renamed, or never written) leaves a row that
// nothing checks, so every name the page gives must be a test of tests/:
// `Suite.Name` for TEST and TEST_F, `Prefix/Suite.Name` for TEST_P with the
// prefix of one of its instantiations, `Prefix/Suite.Name/Case` with a case
// name its folder spells, and `*` for any run of characters (a family of
// tests). A test named by another path of the page stands in the same way.
#include "TestPaths.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool CaractereDeNom(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A source file of tests/: its folder (under tests/) and its text.
struct Source {
    std::string dossier;
    std::string texte;
};

// The tests the sources define, by the names GoogleTest gives them, and
// for each folder the words its case names can be made of.
struct Definis {
    std::set<std::string> noms;
    std::vector<std::pair<std::string, std::string>> motsParDossier; // folder, words joined by '_'
};

// The two names right after `macro(` in a text, at every use of the macro.
std::vector<std::pair<std::string, std::string>> Usages(std::string_view texte, std::string_view macro) {
    std::vector<std::pair<std::string, std::string>> r;
    for (size_t p = texte.find(macro); p != std::string_view::npos; p = texte.find(macro, p + 1)) {
        if (p > 0 && CaractereDeNom(texte[p - 1])) continue;
        size_t i = p + macro.size();
        const auto blancs = [&] {
            while (i < texte.size() && std::isspace(static_cast<unsigned char>(texte[i]))) ++i;
        };
        const auto nom = [&] {
            blancs();
            const size_t debut = i;
            while (i < texte.size() && CaractereDeNom(texte[i])) ++i;
            return std::string(texte.substr(debut, i - debut));
        };
        blancs();
        if (i >= texte.size() || texte[i] != '(') continue;
        ++i;
        const std::string premier = nom();
        blancs();
        if (premier.empty() || i >= texte.size() || texte[i] != ',') continue;
        ++i;
        const std::string second = nom();
        if (!second.empty()) r.emplace_back(premier, second);
    }
    return r;
}

// Any character but a letter or a digit becomes '_', as case-name
// generators turn file names and texts into names.
std::string Mots(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return r;
}

Definis TestsDefinis(const std::vector<Source>& sources) {
    Definis d;
    std::vector<std::pair<std::string, std::string>> parametres; // suite, name
    std::multimap<std::string, std::string> prefixes;           // suite -> prefix
    for (const Source& s : sources) {
        for (const char* macro : {"TEST", "TEST_F"})
            for (const auto& [suite, nom] : Usages(s.texte, macro)) d.noms.insert(suite + "." + nom);
        for (const auto& u : Usages(s.texte, "TEST_P")) parametres.push_back(u);
        for (const auto& [prefixe, suite] : Usages(s.texte, "INSTANTIATE_TEST_SUITE_P"))
            prefixes.emplace(suite, prefixe);
        bool trouve = false;
        for (auto& [dossier, mots] : d.motsParDossier)
            if (dossier == s.dossier) trouve = true, mots += "_" + Mots(s.texte);
        if (!trouve) d.motsParDossier.emplace_back(s.dossier, Mots(s.texte));
    }
    for (const auto& [suite, nom] : parametres) {
        const auto [debut, fin] = prefixes.equal_range(suite);
        for (auto it = debut; it != fin; ++it) d.noms.insert(it->second + "/" + suite + "." + nom);
    }
    return d;
}

// `*` stands for any run of characters.
bool Correspond(std::string_view motif, std::string_view nom) {
    if (motif.empty()) return nom.empty();
    if (motif[0] == '*') {
        for (size_t k = 0; k <= nom.size(); ++k)
            if (Correspond(motif.substr(1), nom.substr(k))) return true;
        return false;
    }
    return !nom.empty() && motif[0] == nom[0] && Correspond(motif.substr(1), nom.substr(1));
}

// `Suite.Name`, `Prefix/Suite.Name`, `Prefix/Suite.Name/Case`, with `*`.
bool FormeDeNomDeTest(std::string_view t) {
    const size_t point = t.find('.');
    if (point == std::string_view::npos || point == 0 || t.find('.', point + 1) != std::string_view::npos) return false;
    int barres = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '/') {
            if (i == 0 || i + 1 == t.size() || t[i - 1] == '/' || t[i - 1] == '.') return false;
            ++barres;
        } else if (!(CaractereDeNom(c) || c == '*' || c == '.')) {
            return false;
        }
    }
    const size_t debutSuite = t.rfind('/', point);
    const char initiale = t[debutSuite == std::string_view::npos ? 0 : debutSuite + 1];
    return barres <= 2 && std::isupper(static_cast<unsigned char>(initiale));
}

// Outside the test column: the form of a test name, a suite with a small
// letter and a name with a capital (or a family).
bool RessembleANomDeTest(const std::string& t) {
    if (!FormeDeNomDeTest(t)) return false;
    const size_t point = t.find('.');
    const size_t barre = t.rfind('/', point);
    const std::string suite = t.substr(barre == std::string::npos ? 0 : barre + 1, point - (barre == std::string::npos ? 0 : barre + 1));
    bool minuscule = false;
    for (char c : suite) minuscule = minuscule || std::islower(static_cast<unsigned char>(c));
    const char initiale = point + 1 < t.size() ? t[point + 1] : 0;
    return minuscule && (std::isupper(static_cast<unsigned char>(initiale)) || initiale == '*');
}

// The texts between backticks of a piece of the page.
std::vector<std::string> EntreAccents(std::string_view s) {
    std::vector<std::string> r;
    for (size_t p = s.find('`'); p != std::string_view::npos;) {
        const size_t q = s.find('`', p + 1);
        if (q == std::string_view::npos) break;
        r.emplace_back(s.substr(p + 1, q - p - 1));
        p = s.find('`', q + 1);
    }
    return r;
}

std::vector<std::string> Cellules(std::string_view ligne) {
    std::vector<std::string> r;
    size_t debut = ligne.find('|') + 1;
    for (size_t p = ligne.find('|', debut); p != std::string_view::npos; p = ligne.find('|', debut)) {
        r.emplace_back(ligne.substr(debut, p - debut));
        debut = p + 1;
    }
    return r;
}

std::string Rogne(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    return s.substr(i);
}

// The test names a page gives. In the column headed "Test" every text in
// backticks is one, whatever its form (a malformed one is then reported);
// elsewhere only a text of the form of a test name whose suite has a small
// letter (`Velkast.ini` and `DONNEES.BAK` are files).
std::vector<std::string> NomsCites(std::string_view page) {
    std::vector<std::string> r;
    bool colonneTest = false, entete = true;
    size_t debut = 0;
    while (debut <= page.size()) {
        size_t fin = page.find('\n', debut);
        if (fin == std::string_view::npos) fin = page.size();
        const std::string ligne(page.substr(debut, fin - debut));
        debut = fin + 1;
        const std::string rognee = Rogne(ligne);
        if (rognee.empty() || rognee[0] != '|') {
            entete = true;
            colonneTest = false;
            for (const auto& t : EntreAccents(ligne))
                if (RessembleANomDeTest(t)) r.push_back(t);
            continue;
        }
        const auto cellules = Cellules(rognee);
        if (entete) {
            entete = false;
            colonneTest = !cellules.empty() && Rogne(cellules.back()) == "Test";
            continue;
        }
        if (rognee.find_first_not_of("|-: ") == std::string::npos) continue;
        for (size_t c = 0; c < cellules.size(); ++c)
            for (const auto& t : EntreAccents(cellules[c]))
                if (colonneTest && c + 1 == cellules.size()) {
                    r.push_back(t);
                } else if (RessembleANomDeTest(t)) {
                    r.push_back(t);
                }
    }
    return r;
}

// The names of the page that no test carries.
std::vector<std::string> NomsSansTest(std::string_view page, const std::vector<Source>& sources) {
    const Definis d = TestsDefinis(sources);
    std::vector<std::string> manquants;
    for (const std::string& cite : NomsCites(page)) {
        bool existe = false;
        if (FormeDeNomDeTest(cite)) {
            // A case name is checked apart: the folder of its test must spell it.
            std::string nom = cite, cas;
            const size_t point = cite.find('.'), barre = cite.find('/', point);
            if (barre != std::string::npos) nom = cite.substr(0, barre), cas = cite.substr(barre + 1);
            for (const auto& defini : d.noms) {
                if (!Correspond(nom, defini)) continue;
                if (cas.empty()) {
                    existe = true;
                    break;
                }
                for (const Source& s : sources) {
                    if (Usages(s.texte, "TEST_P").empty()) continue;
                    const std::string suiteNom = defini.substr(defini.find('/') + 1);
                    bool ici = false;
                    for (const auto& [suite, n] : Usages(s.texte, "TEST_P")) ici = ici || suite + "." + n == suiteNom;
                    if (!ici) continue;
                    for (const auto& [dossier, mots] : d.motsParDossier)
                        if (dossier == s.dossier && (cas == "*" || mots.find(Mots(cas)) != std::string::npos))
                            existe = true;
                }
                if (existe) break;
            }
        }
        if (!existe) manquants.push_back(cite);
    }
    return manquants;
}

std::vector<Source> SourcesDesTests() {
    namespace fs = std::filesystem;
    const fs::path racine = fs::path(testsupport::SourceFolder()) / "tests";
    std::vector<Source> r;
    for (const auto& e : fs::recursive_directory_iterator(racine)) {
        const fs::path relatif = fs::relative(e.path(), racine);
        const std::string dossier = relatif.begin()->string();
        if (e.is_regular_file() && (e.path().extension() == ".cpp" || e.path().extension() == ".h")) {
            r.push_back({dossier, plat::ReadWholeFile(e.path().string()).value_or("")});
        } else {
            // A case name may come from a file's name (a dialogue, a corpus).
            r.push_back({dossier, e.path().filename().string()});
        }
    }
    return r;
}

} // namespace

TEST(PageDesChangements, EveryTestARowNamesIsATestOfTheTree) {
    const auto page = plat::ReadWholeFile(testsupport::SourceFolder() + "/docs/changements.md");
    ASSERT_TRUE(page) << "docs/changements.md is not in the source tree";
    const auto sources = SourcesDesTests();
    ASSERT_FALSE(sources.empty());
    const auto cites = NomsCites(*page);
    // The page names its tests: an extraction that finds none reads the page wrong.
    ASSERT_GT(cites.size(), 100u);
    EXPECT_EQ(NomsSansTest(*page, sources), std::vector<std::string>{});
}

// The reading on small pages and sources: each way a name can be missing
// is found, and what is no test name is left alone.
TEST(PageDesChangements, NamesAreReadAsThePageWritesThem) {
    const std::vector<Source> sources = {
        {"core", "TEST(Logs, Rotation) {}\nTEST_F(Principal,\n    CloseIsRefused) {}\n"
                 "TEST_P(Tranches, ReadWhole) {}\nINSTANTIATE_TEST_SUITE_P(Tailles, Tranches, Values(1));\n"
                 "TEST_P(Reponses, GiveTheirLine) {}\n"
                 "INSTANTIATE_TEST_SUITE_P(Sonde, Reponses, Values(Cas{\"NotHexadecimal\"}));\n"},
        {"acquisition", "TEST_P(Dialogue, Golden) {}\nINSTANTIATE_TEST_SUITE_P(Cameras, Dialogue, ValuesIn(F()));\n"},
        {"acquisition", "http_binaire.txt"},
    };
    const auto page = [](const std::string& test) {
        return "| Now | Why | Test |\n|---|---|---|\n| `Velkast.ini` in `DONNEES.BAK` | x | " + test + " |\n";
    };
    struct Cas {
        const char* quoi;
        std::string page;
        std::vector<std::string> manquants;
    } const cas[] = {
        {"plain and fixture tests, a name across lines", page("`Logs.Rotation`, `Principal.CloseIsRefused`"), {}},
        {"a test no source defines", page("`Logs.Rotation`, `Logs.Rotate`"), {"Logs.Rotate"}},
        {"a parameterised test with and without its prefix", page("`Tailles/Tranches.ReadWhole`, `Tranches.ReadWhole`"),
         {"Tranches.ReadWhole"}},
        {"a prefix of another suite", page("`Sonde/Tranches.ReadWhole`"), {"Sonde/Tranches.ReadWhole"}},
        {"case names its folder spells, or not",
         page("`Sonde/Reponses.GiveTheirLine/NotHexadecimal`, `Cameras/Dialogue.Golden/http_binaire`, "
              "`Sonde/Reponses.GiveTheirLine/Absent`, `Cameras/Dialogue.Golden/NotHexadecimal`"),
         {"Sonde/Reponses.GiveTheirLine/Absent", "Cameras/Dialogue.Golden/NotHexadecimal"}},
        {"families", page("`Logs.*`, `Principal.Close*`, `Logs.*Nothing*`"), {"Logs.*Nothing*"}},
        {"a text of the test column that is no test name", page("`Logs.Rotation`, `caisse.log`"), {"caisse.log"}},
        {"a test named in a paragraph", "Every listener is checked (`Logs.Rotation`, `Logs.Absent`); `tmp.mp4` is a file.\n",
         {"Logs.Absent"}},
        {"a table without a test column",
         "| Bytes | Which way |\n|---|---|\n| `Logs.Absent` of `tmp.mp4` | kept |\n", {"Logs.Absent"}},
    };
    for (const Cas& c : cas) EXPECT_EQ(NomsSansTest(c.page, sources), c.manquants) << c.quoi;
}
