// docs/changements.md names, beside each change, the tests that show it. A
// name no test carries (a test renamed, or never written) leaves a row that
// nothing checks, so every name the page gives must be a test of tests/:
// `Suite.Name` for TEST and TEST_F, `Prefix/Suite.Name` for TEST_P with the
// prefix of one of its instantiations, `Prefix/Suite.Name/Case` with a case
// name that instantiation gives, and `*` for any run of characters (a
// family of tests). Only definitions in the code count: a name in a comment
// or a string defines no test. A test named by another path of the page
// stands in the same way.
#include "TestPaths.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool CaractereDeNom(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// An entry of tests/: its folder (under tests/) and the text of a source
// file, or only the name of any other file (a case name may come from it).
struct Source {
    std::string dossier;
    std::string texte;
    bool nomSeul = false;
};

// A source as the compiler reads it: the code with every comment and the
// inside of every literal blanked (same length, line ends kept), so that a
// test named in a comment or a string is no test; and the string literals,
// with their place, since a case name is often one of them.
struct Litteral {
    size_t debut;
    std::string texte;
};
struct SourceLue {
    std::string code;
    std::vector<Litteral> litteraux;
};

SourceLue LitSource(std::string_view t) {
    SourceLue r;
    r.code.assign(t.size(), ' ');
    const size_t n = t.size();
    // Blanks [a, b) but its line ends.
    const auto blanc = [&](size_t a, size_t b) {
        for (size_t k = a; k < b && k < n; ++k)
            if (t[k] == '\n') r.code[k] = '\n';
    };
    for (size_t i = 0; i < n;) {
        const char c = t[i];
        const char suivant = i + 1 < n ? t[i + 1] : '\0';
        if (c == '/' && suivant == '/') {
            const size_t f = std::min(t.find('\n', i), n);
            i = f;
        } else if (c == '/' && suivant == '*') {
            const size_t f = t.find("*/", i + 2);
            const size_t fin = f == std::string_view::npos ? n : f + 2;
            blanc(i, fin);
            i = fin;
        } else if (c == '"') {
            // The identifier right before: a raw string's prefix.
            size_t p = i;
            while (p > 0 && CaractereDeNom(t[p - 1])) --p;
            const std::string_view prefixe = t.substr(p, i - p);
            size_t fin = n;
            std::string_view contenu;
            if (prefixe == "R" || prefixe == "u8R" || prefixe == "uR" || prefixe == "UR" || prefixe == "LR") {
                const size_t ouvre = t.find('(', i + 1);
                if (ouvre != std::string_view::npos) {
                    const std::string ferme = ")" + std::string(t.substr(i + 1, ouvre - i - 1)) + "\"";
                    const size_t f = t.find(ferme, ouvre + 1);
                    contenu = t.substr(ouvre + 1, (f == std::string_view::npos ? n : f) - ouvre - 1);
                    if (f != std::string_view::npos) fin = f + ferme.size();
                }
            } else {
                size_t j = i + 1;
                while (j < n && t[j] != '"' && t[j] != '\n') j += t[j] == '\\' ? 2 : 1;
                contenu = t.substr(i + 1, std::min(j, n) - i - 1);
                fin = std::min(j + 1, n);
            }
            blanc(i, fin);
            r.code[i] = '"';
            r.code[fin - 1] = '"';
            r.litteraux.push_back({i, std::string(contenu)});
            i = fin;
        } else if (c == '\'') {
            // A digit separator (21'000) stands inside a number.
            size_t p = i;
            while (p > 0 && CaractereDeNom(t[p - 1])) --p;
            if (p < i && std::isdigit(static_cast<unsigned char>(t[p]))) {
                r.code[i++] = c;
                continue;
            }
            size_t j = i + 1;
            while (j < n && t[j] != '\'' && t[j] != '\n') j += t[j] == '\\' ? 2 : 1;
            const size_t fin = std::min(j + 1, n);
            r.code[i] = '\'';
            r.code[fin - 1] = '\'';
            i = fin;
        } else {
            r.code[i++] = c;
        }
    }
    return r;
}

// An instantiation of a parameterised suite: its prefix and suite, where
// its cases' names can come from, and its folder.
struct Instanciation {
    std::string prefixe, suite, dossier;
    // A name generator was given; without one the cases are named 0, 1, ...
    bool generateur = false;
    // The values of a Values(...) generator, -1 for another generator.
    int valeurs = -1;
    std::vector<std::string> litteraux; // the strings of the call
};

// The arguments of a call whose '(' is at ouvre in code, split at the
// commas of its own level; the position of its ')' in fin.
std::vector<std::string> Arguments(std::string_view code, size_t ouvre, size_t& fin) {
    std::vector<std::string> r(1);
    int niveau = 0;
    for (size_t i = ouvre + 1; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '(' || c == '[' || c == '{') ++niveau;
        if (c == ')' || c == ']' || c == '}') {
            if (niveau == 0 && c == ')') {
                fin = i;
                return r;
            }
            --niveau;
        }
        if (c == ',' && niveau == 0) r.emplace_back();
        else r.back() += c;
    }
    fin = code.size();
    return r;
}

std::string Rogne(std::string s);

std::vector<Instanciation> Instanciations(const SourceLue& s, const std::string& dossier) {
    std::vector<Instanciation> r;
    static constexpr std::string_view macro = "INSTANTIATE_TEST_SUITE_P";
    const std::string_view code = s.code;
    for (size_t p = code.find(macro); p != std::string_view::npos; p = code.find(macro, p + 1)) {
        if (p > 0 && CaractereDeNom(code[p - 1])) continue;
        size_t ouvre = p + macro.size();
        while (ouvre < code.size() && std::isspace(static_cast<unsigned char>(code[ouvre]))) ++ouvre;
        if (ouvre >= code.size() || code[ouvre] != '(') continue;
        size_t fin = 0;
        const auto args = Arguments(code, ouvre, fin);
        if (args.size() < 3) continue;
        Instanciation i{Rogne(args[0]), Rogne(args[1]), dossier, args.size() >= 4, -1, {}};
        const std::string generateur = Rogne(args[2]);
        for (const std::string_view valeurs : {"::testing::Values(", "testing::Values(", "Values("})
            if (generateur.rfind(valeurs, 0) == 0) {
                size_t f = 0;
                const auto v = Arguments(generateur, valeurs.size() - 1, f);
                i.valeurs = static_cast<int>(v.size());
                break;
            }
        for (const Litteral& l : s.litteraux)
            if (l.debut > ouvre && l.debut < fin) i.litteraux.push_back(l.texte);
        r.push_back(std::move(i));
    }
    return r;
}

// The tests the sources define, by the names GoogleTest gives them (only
// definitions of the code count), and the instantiations of parameterised
// suites with their parameterised tests.
struct Definis {
    std::set<std::string> noms;
    std::vector<std::pair<std::string, std::string>> parametres; // suite, name
    std::vector<Instanciation> instanciations;
    std::vector<std::pair<std::string, std::string>> fichiers; // folder, name of a file that is no source
};

// The two names right after `macro(` in code, at every use of the macro.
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
    for (const Source& s : sources) {
        if (s.nomSeul) {
            d.fichiers.emplace_back(s.dossier, s.texte);
            continue;
        }
        const SourceLue lue = LitSource(s.texte);
        for (const char* macro : {"TEST", "TEST_F"})
            for (const auto& [suite, nom] : Usages(lue.code, macro)) d.noms.insert(suite + "." + nom);
        for (const auto& u : Usages(lue.code, "TEST_P")) d.parametres.push_back(u);
        for (auto& i : Instanciations(lue, s.dossier)) d.instanciations.push_back(std::move(i));
    }
    for (const auto& [suite, nom] : d.parametres)
        for (const Instanciation& i : d.instanciations)
            if (i.suite == suite) d.noms.insert(i.prefixe + "/" + suite + "." + nom);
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

// Whether an instantiation names one of its cases as motif: with a name
// generator, by a string of its call, or by a file of its folder when its
// values are not listed in the call; without one, by the number of a value.
bool CasDe(const Instanciation& i, const Definis& d, const std::string& motif) {
    if (!i.generateur) {
        if (i.valeurs < 0)
            return !motif.empty() && std::all_of(motif.begin(), motif.end(), [](char c) {
                return std::isdigit(static_cast<unsigned char>(c)) || c == '*';
            });
        for (int k = 0; k < i.valeurs; ++k)
            if (Correspond(motif, std::to_string(k))) return true;
        return false;
    }
    for (const std::string& l : i.litteraux)
        if (Correspond(motif, Mots(l))) return true;
    // Values read at run time (ValuesIn) may be the files of the folder.
    for (const auto& [dossier, nom] : d.fichiers)
        if (i.valeurs < 0 && dossier == i.dossier && Correspond(motif, Mots(nom.substr(0, std::min(nom.rfind('.'), nom.size())))))
            return true;
    return false;
}

// The names of the page that no test carries.
std::vector<std::string> NomsSansTest(std::string_view page, const std::vector<Source>& sources) {
    const Definis d = TestsDefinis(sources);
    std::vector<std::string> manquants;
    for (const std::string& cite : NomsCites(page)) {
        bool existe = false;
        if (FormeDeNomDeTest(cite)) {
            std::string nom = cite, cas;
            const size_t point = cite.find('.'), barre = cite.find('/', point);
            if (barre != std::string::npos) nom = cite.substr(0, barre), cas = cite.substr(barre + 1);
            if (cas.empty()) {
                for (const auto& defini : d.noms) existe = existe || Correspond(nom, defini);
            } else {
                // A case of the very instantiation the prefix names.
                for (const Instanciation& i : d.instanciations)
                    for (const auto& [suite, n] : d.parametres)
                        if (suite == i.suite && Correspond(nom, i.prefixe + "/" + suite + "." + n) && CasDe(i, d, cas))
                            existe = true;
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
            r.push_back({dossier, e.path().filename().string(), true});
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
                 "INSTANTIATE_TEST_SUITE_P(Sonde, Reponses, Values(Cas{\"NotHexadecimal\"}), Nom);\n"},
        {"acquisition", "TEST_P(Dialogue, Golden) {}\nINSTANTIATE_TEST_SUITE_P(Cameras, Dialogue, ValuesIn(F()), Nom);\n"},
        {"acquisition", "http_binaire.txt", true},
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

// Only definitions of the code name tests: a name in a comment or in a
// string (the examples of a test like this one) is none. A case name is one
// its own instantiation gives: a string of the call or a file of its folder
// with a name generator, the number of a value without one.
TEST(PageDesChangements, OnlyRealDefinitionsAndTheirOwnCasesCount) {
    const std::vector<Source> sources = {
        {"core", R"src(// TEST(Commentee, EnLigne) is an example only
/* TEST_F(Commentee, EnBloc) {}
   INSTANTIATE_TEST_SUITE_P(Commentee, Param, Values(Cas{"Fantome"}), Nom); */
const char* exemple = "TEST(Chaine, Simple) {}";
const char* brut = R"x(TEST_F(Chaine, Brute) {} ")x";
const char guillemet = '"'; TEST(Reelle, ApresUnGuillemet) {}
const int grand = 21'000; TEST_F(Reelle, ApresUnSeparateur) {}
TEST_F(Reelle,
       SurDeuxLignes) {}
TEST_P(Param, Lit) {}
INSTANTIATE_TEST_SUITE_P(Tailles, Param, ::testing::Values(Cas{"Petit"}, Cas{"Grand, vraiment"}),
                         [](const auto& i) { return std::string(i.param.nom); }); // Cas{"Moyen"}
INSTANTIATE_TEST_SUITE_P(Index, Param, ::testing::Values(Cas{"Un"}, Cas{"Deux"}));
)src"},
        {"core", "corpus_enorme.bin", true},
        {"web", "TEST_P(Fichiers, Lus) {}\nINSTANTIATE_TEST_SUITE_P(Dossier, Fichiers, ValuesIn(Liste()), Nom);\n"},
        {"web", "page_vide.html", true},
    };
    struct Cas {
        const char* nom;
        bool existe;
    } const cas[] = {
        {"Commentee.EnLigne", false},
        {"Commentee.EnBloc", false},
        {"Commentee/Param.Lit", false},
        {"Chaine.Simple", false},
        {"Chaine.Brute", false},
        {"Reelle.ApresUnGuillemet", true},
        {"Reelle.ApresUnSeparateur", true},
        {"Reelle.SurDeuxLignes", true},
        {"Param.Lit", false}, // without its prefix
        {"Tailles/Param.Lit", true},
        {"Tailles/Param.Lit/Petit", true},
        {"Tailles/Param.Lit/Grand__vraiment", true},
        {"Tailles/Param.Lit/*", true},
        {"Tailles/Param.Lit/Moyen", false},   // only in a comment
        {"Tailles/Param.Lit/Fantome", false}, // a string of a commented instantiation
        {"Tailles/Param.Lit/Reelle", false},  // a word of the folder, no case
        {"Tailles/Param.Lit/corpus_enorme", false}, // a file of the folder, no case of these
        {"Index/Param.Lit/0", true},
        {"Index/Param.Lit/1", true},
        {"Index/Param.Lit/2", false},  // two values
        {"Index/Param.Lit/Un", false}, // no name generator: numbers only
        {"Dossier/Fichiers.Lus/page_vide", true},
        {"Dossier/Fichiers.Lus/corpus_enorme", false}, // a file of another folder
    };
    for (const Cas& c : cas) {
        const std::string page = std::string("| Now | Test |\n|---|---|\n| x | `") + c.nom + "` |\n";
        EXPECT_EQ(NomsSansTest(page, sources).empty(), c.existe) << c.nom;
    }
}
