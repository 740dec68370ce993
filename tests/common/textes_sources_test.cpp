// Every text the suite can write (journal titles and details, log lines,
// pages, datagrams) is code page 1252 bytes. The sources keep their
// literals readable in UTF-8, so a literal with an accent that skips the
// conversion ("..."_cp) goes out as UTF-8: "Connexion WEB (magnéto)" once
// reached the journal so. Rather than wait for each to be met at run time,
// this reads every string literal of the programs' sources.
#include "TestPaths.h"
#include "TexteCp1252.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A literal as the compiler sees it once adjacent pieces are joined: a
// "_cp" suffix on one piece converts the whole.
struct Litteral {
    std::string texte; // source bytes between the quotes, pieces joined
    bool cp = false;
    int ligne = 0;
};

bool CaractereDeNom(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The string literals of a C++ source, comments and character literals
// left out.
std::vector<Litteral> Litteraux(std::string_view s) {
    std::vector<Litteral> r;
    bool groupeOuvert = false; // only blanks and comments since the last piece
    int ligne = 1;
    size_t i = 0;
    auto avance = [&](size_t jusqua) {
        for (; i < jusqua && i < s.size(); ++i) ligne += s[i] == '\n';
    };
    while (i < s.size()) {
        const char c = s[i];
        if (s.compare(i, 2, "//") == 0) {
            const size_t fin = s.find('\n', i);
            avance(fin == std::string_view::npos ? s.size() : fin);
            continue;
        }
        if (s.compare(i, 2, "/*") == 0) {
            const size_t fin = s.find("*/", i + 2);
            avance(fin == std::string_view::npos ? s.size() : fin + 2);
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c))) {
            avance(i + 1);
            continue;
        }
        // The name or number just before a quote: a prefix (u8, L, R...), or
        // the digits of a number whose ' is a separator.
        size_t debutNom = i;
        while (debutNom > 0 && CaractereDeNom(s[debutNom - 1])) --debutNom;
        const std::string_view avant = s.substr(debutNom, i - debutNom);
        if (c == '\'') {
            size_t debutNombre = i;
            while (debutNombre > 0 && (CaractereDeNom(s[debutNombre - 1]) || s[debutNombre - 1] == '\'')) --debutNombre;
            if (debutNombre < i && std::isdigit(static_cast<unsigned char>(s[debutNombre]))) {
                avance(i + 1);
                continue;
            }
            size_t j = i + 1;
            while (j < s.size() && s[j] != '\'' && s[j] != '\n') j += s[j] == '\\' ? 2 : 1;
            avance(j + 1);
            groupeOuvert = false;
            continue;
        }
        if (c != '"') {
            avance(i + 1);
            groupeOuvert = false;
            continue;
        }
        const int ligneDebut = ligne;
        std::string texte;
        size_t j;
        if (avant == "R" || avant == "u8R" || avant == "uR" || avant == "UR" || avant == "LR") {
            const size_t parenthese = s.find('(', i + 1);
            const std::string fin = ")" + std::string(s.substr(i + 1, parenthese - i - 1)) + "\"";
            const size_t f = s.find(fin, parenthese);
            texte = std::string(s.substr(parenthese + 1, f - parenthese - 1));
            j = f + fin.size();
        } else {
            j = i + 1;
            while (j < s.size() && s[j] != '"') {
                const size_t n = s[j] == '\\' ? 2 : 1;
                texte += s.substr(j, n);
                j += n;
            }
            ++j;
        }
        size_t finSuffixe = j;
        while (finSuffixe < s.size() && CaractereDeNom(s[finSuffixe])) ++finSuffixe;
        const bool cp = s.substr(j, finSuffixe - j) == "_cp";
        avance(finSuffixe);
        if (groupeOuvert) {
            r.back().texte += texte;
            r.back().cp = r.back().cp || cp;
        } else {
            r.push_back({texte, cp, ligneDebut});
        }
        groupeOuvert = true;
    }
    return r;
}

// A character beyond ASCII, written as itself or as a universal name.
bool HorsAscii(const std::string& texte) {
    for (size_t i = 0; i < texte.size(); ++i) {
        if (static_cast<unsigned char>(texte[i]) >= 0x80) return true;
        if (texte[i] == '\\' && i + 1 < texte.size() && (texte[++i] == 'u' || texte[i] == 'U')) return true;
    }
    return false;
}

// Texts meant for a terminal (standard error), which reads UTF-8; Humveil's
// log texts, which go to the terminal as they are and to its log through the
// run-time conversion; and its settings page, converted as it is served (an
// empty start takes every text of the file).
struct PourLeTerminal {
    const char* fichier;
    const char* debut;
};
constexpr PourLeTerminal Terminal[] = {
    {"humveil/U_HV_Principale.cpp", "Humveil: adresse de r"},
    {"humveil/U_Th_RecupJpg.cpp", "Connexion impossible "},
    {"humveil/U_Th_RecupJpg.cpp", "Authentification refus"},
    {"humveil/U_HV_Principale.cpp", "Réglages non enregistrés dans "},
    {"humveil/U_HV_Principale.cpp", "Page de la fenêtre "},
    {"humveil/U_HV_Principale.cpp", ") : la détection continue sans elle"},
    {"humveil/U_HV_Principale.cpp", "Pas de page de la fenêtre "},
    {"humveil/U_PageHv.cpp", ""},
    {"humveil/U_ServeurPageHv.cpp", "Mot de passe des réglages refusé "},
    {"humveil/U_ServeurPageHv.cpp", "Descripteurs épuisés"},
};

bool VaAuTerminal(const std::string& fichier, const std::string& texte) {
    return std::any_of(std::begin(Terminal), std::end(Terminal), [&](const PourLeTerminal& t) {
        return fichier == t.fichier && texte.rfind(t.debut, 0) == 0;
    });
}

// The folders of the suite's programs.
constexpr const char* Dossiers[] = {"platform", "common",       "codecs",  "core",     "acquisition",
                                    "recording", "analysis",    "clientserver", "web", "devices",
                                    "alarmes",  "humveil",      "service", "camsonde"};

} // namespace

TEST(TextesSources, TheReaderFindsEachLiteralAsTheCompilerJoinsIt) {
    const std::string source = "// Caméra in a comment\n"
                               "/* Démarrage\n in a block */ int a = 1'000'000 + 0xFF'FF; char c = 'é';\n"
                               "f(\"Arrêt\");\n"
                               "g(\"Le système \" /* joined */\n   \"sécurisé\"_cp, u8\"x\");\n"
                               "h(R\"(Réinit \"quoted\")\", \"\\\"é\\\\\"_cp);\n";
    const auto l = Litteraux(source);
    ASSERT_EQ(l.size(), 5u);
    EXPECT_EQ(l[0].texte, "Arrêt");
    EXPECT_FALSE(l[0].cp);
    EXPECT_EQ(l[0].ligne, 4);
    EXPECT_EQ(l[1].texte, "Le système sécurisé");
    EXPECT_TRUE(l[1].cp) << "the suffix of the last piece converts the whole";
    EXPECT_EQ(l[1].ligne, 5);
    EXPECT_EQ(l[2].texte, "x");
    EXPECT_TRUE(HorsAscii("\\u00e9"));
    EXPECT_FALSE(HorsAscii("\\\\u%04x")) << "an escaped backslash, then a letter";
    EXPECT_EQ(l[3].texte, "Réinit \"quoted\"");
    EXPECT_FALSE(l[3].cp);
    EXPECT_EQ(l[4].texte, "\\\"é\\\\");
    EXPECT_TRUE(l[4].cp);
    EXPECT_EQ(l[4].ligne, 7);
}

TEST(TextesSources, EveryTextWithAnAccentIsConvertedToCodePage1252) {
    const std::filesystem::path racine = testsupport::SourceFolder();
    int fichiers = 0, convertis = 0;
    bool magneto = false;
    for (const char* dossier : Dossiers) {
        ASSERT_TRUE(std::filesystem::is_directory(racine / dossier)) << dossier;
        for (const auto& e : std::filesystem::recursive_directory_iterator(racine / dossier)) {
            const std::string ext = e.path().extension().string();
            if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
            const std::string fichier = e.path().lexically_relative(racine).generic_string();
            const auto source = plat::ReadWholeFile(e.path().string());
            ASSERT_TRUE(source) << fichier;
            ++fichiers;
            for (const Litteral& l : Litteraux(*source)) {
                if (!HorsAscii(l.texte)) continue;
                if (!l.cp) {
                    EXPECT_TRUE(VaAuTerminal(fichier, l.texte))
                        << fichier << ":" << l.ligne << ": \"" << l.texte
                        << "\" goes out in UTF-8: write it \"...\"_cp (or convert it at run time)";
                    continue;
                }
                ++convertis;
                magneto = magneto || l.texte == "Connexion WEB (magnéto)";
                // Every character has its byte in the code page, and no
                // UTF-8 sequence is left.
                const std::string octets = plat::Utf8ToCp1252(l.texte);
                EXPECT_EQ(std::count(octets.begin(), octets.end(), '?'), std::count(l.texte.begin(), l.texte.end(), '?'))
                    << fichier << ":" << l.ligne << ": \"" << l.texte << "\" has a character code page 1252 lacks";
                EXPECT_EQ(testsupport::PremiereSequenceUtf8(octets), std::string::npos)
                    << fichier << ":" << l.ligne << ": \"" << l.texte << "\"";
            }
        }
    }
    // The reader is not blind: it read the sources and met their accents.
    EXPECT_GT(fichiers, 300);
    EXPECT_GT(convertis, 100);
    EXPECT_TRUE(magneto);
}
