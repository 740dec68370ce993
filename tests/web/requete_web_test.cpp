// The HTML server's request reader: the request line, the pages' clock
// commands, ranges, credentials and the confined, case-blind path resolver.
#include "TestPaths.h"
#include "U_LecteurHttp.h"
#include "U_RequeteWeb.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

struct CasChemin {
    const char* requete;
    const char* chemin;
    const char* parametre; // nullptr: none
};

// The path loses its leading slash and its backslashes turn round; the parameter is cut to 20
// characters, here from 24. "POST /magneto" is recognised anywhere in the text, even in a Referer
// header, and then outranks the path of the request line.
TEST(RequeteWeb, RequestLineGivesPathAndParameter) {
    const CasChemin cas[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", "", nullptr},
        {"GET /index.html HTTP/1.1\r\n\r\n", "index.html", nullptr},
        {"GET /images/logo.gif?3 HTTP/1.1\r\n\r\n", "images/logo.gif", "3"},
        {"GET /a\\b.htm HTTP/1.0\r\n\r\n", "a/b.htm", nullptr},
        {"GET /p?123456789012345678901234 HTTP/1.1\r\n", "p", "12345678901234567890"},
        {"/x.html", "x.html", nullptr}, // no blank: the whole line
        {"POST /magneto HTTP/1.1\r\n\r\n", "magnetoM.html", nullptr},
        {"GET /x HTTP/1.1\r\nReferer: POST /magneto HTTP\r\n\r\n", "magnetoM.html", nullptr},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.requete);
        const RequeteWebLue r = AnalyseRequeteWeb(c.requete);
        EXPECT_EQ(r.Horloge, CommandeHorloge::Aucune);
        EXPECT_EQ(r.Chemin, c.chemin);
        // Stops the test on a mismatch, so that the parameter is never read from an empty optional
        // below.
        ASSERT_EQ(r.Parametre.has_value(), c.parametre != nullptr);
        if (c.parametre) {
            EXPECT_EQ(*r.Parametre, c.parametre);
        }
    }
}

// The filler alone is as long as the limit, which pushes If-Modified-Since past it: the text is
// cut and the header goes unseen. The short request shows that the same header does count within
// the limit.
TEST(RequeteWeb, OnlyTheFirstEightThousandBytesCount) {
    std::string longue = "GET /x.html HTTP/1.1\r\n" + std::string(TailleRequeteWeb, 'a') + "\r\nIf-Modified-Since: x\r\n";
    const RequeteWebLue r = AnalyseRequeteWeb(longue);
    EXPECT_EQ(r.Texte.size(), TailleRequeteWeb);
    EXPECT_FALSE(r.Conditionnelle);
    EXPECT_TRUE(AnalyseRequeteWeb("GET / HTTP/1.1\r\nIf-Modified-Since: Sat\r\n\r\n").Conditionnelle);
}

// `a` and `b` are the first and last positions, `n` the length of a suffix. Only those that mean
// something for the kind are compared, so the other zeros are filler.
struct CasPlage {
    const char* entete;
    GenrePlage genre;
    int64_t a, b, n;
};

// The two ends overflow differently. A first position above 9223372036854775807 lies beyond any
// file, so the range is HorsLimites; a last position or a suffix that large is brought down to
// that value and the range stays usable. Size is judged by value, not by digit count, as leading
// zeros show. A reversed range such as 9-3, or a header name in lower case, counts as no range at
// all.
TEST(RequeteWeb, RangesAreReadAsHttpWritesThem) {
    using G = GenrePlage;
    const CasPlage cas[] = {
        {"Range: bytes=0-1", G::Bornee, 0, 1, 0},
        {"Range: bytes=100-2000", G::Bornee, 100, 2000, 0},
        {"Range: bytes=5-5", G::Bornee, 5, 5, 0},
        {"Range: bytes=0-1,5-6", G::Bornee, 0, 1, 0}, // the first range of a list
        {"Range: bytes=0-", G::Ouverte, 0, 0, 0},
        {"Range: bytes=100-", G::Ouverte, 100, 0, 0},
        {"Range: bytes=-100", G::Suffixe, 0, 0, 100},
        {"Range: bytes=-0", G::Suffixe, 0, 0, 0},
        {"Range: bytes=12345678901234-", G::Ouverte, 12345678901234, 0, 0},
        {"Range: bytes=00000000000000000000000100-", G::Ouverte, 100, 0, 0}, // zeros count for nothing
        {"Range: bytes=000000000000000000000001-0000000000000000000000002", G::Bornee, 1, 2, 0},
        {"Range: bytes=9223372036854775807-", G::Ouverte, 9223372036854775807, 0, 0},
        {"Range: bytes=9223372036854775808-", G::HorsLimites, 0, 0, 0},
        {"Range: bytes=1234567890123456789012345-", G::HorsLimites, 0, 0, 0},
        // A last position or a suffix beyond 63 bits: past the end of any file.
        {"Range: bytes=0-1234567890123456789012345", G::Bornee, 0, 9223372036854775807, 0},
        {"Range: bytes=0-18446744073709551615", G::Bornee, 0, 9223372036854775807, 0},
        {"Range: bytes=7-9223372036854775808", G::Bornee, 7, 9223372036854775807, 0},
        {"Range: bytes=-1234567890123456789012345", G::Suffixe, 0, 0, 9223372036854775807},
        {"Range: bytes=1234567890123456789012345-1234567890123456789012346", G::HorsLimites, 0, 0, 0},
        {"Range: bytes=12345678901234-2", G::Aucune, 0, 0, 0},
        {"Range: bytes=9-3", G::Aucune, 0, 0, 0},
        {"Range: bytes=-", G::Aucune, 0, 0, 0},
        {"Range: bytes=1-x", G::Aucune, 0, 0, 0},
        {"Range: bytes=x", G::Aucune, 0, 0, 0},
        {"range: bytes=0-1", G::Aucune, 0, 0, 0},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.entete);
        const RequeteWebLue r = AnalyseRequeteWeb(std::string("GET /v.mp4 HTTP/1.1\r\n") + c.entete + "\r\n\r\n");
        EXPECT_EQ(r.Plage, c.genre);
        if (c.genre == G::Bornee || c.genre == G::Ouverte) EXPECT_EQ(r.DebutPlage, c.a);
        if (c.genre == G::Bornee) EXPECT_EQ(r.FinPlage, c.b);
        if (c.genre == G::Suffixe) EXPECT_EQ(r.SuffixePlage, c.n);
    }
}

// The date and time the clock must show afterwards, from a start at 14/12/2026 10:30.
struct CasHorloge {
    const char* requete;
    const char* date;
    const char* heure;
};

// Date and time are applied one after the other, each only when its ";" is there. "5/3/2021;9H5"
// without the second one moves the date and leaves 10:30. An unreadable date stops everything, so
// "hier;9H5;" changes nothing, while an unreadable time still lets the date through. The command
// is also found in a Referer line.
TEST(RequeteWeb, ClockCommandsMoveTheSharedClock) {
    const CasHorloge cas[] = {
        {"GET /cgi?SUIVANT&DATE HTTP/1.1", "14/12/2026", "10:31"},
        {"GET /cgi?MODIF&DATE&5/3/2021;9H5; HTTP/1.1", "05/03/2021", "09:05"},
        {"GET /cgi?MODIF&DATE&5/3/2021;09:05; HTTP/1.1", "05/03/2021", "09:05"},
        {"GET /cgi?MODIF&DATE&5/3/2021;9H5 HTTP/1.1", "05/03/2021", "10:30"}, // no second ";"
        {"GET /cgi?MODIF&DATE&5/3/2021 HTTP/1.1", "14/12/2026", "10:30"},    // no ";"
        {"GET /cgi?MODIF&DATE&hier;9H5; HTTP/1.1", "14/12/2026", "10:30"},
        {"GET /cgi?MODIF&DATE&1/1/12345;xx; HTTP/1.1", "01/01/12345", "10:30"},
        {"GET /x HTTP/1.1\r\nReferer: /cgi?SUIVANT&DATE\r\n", "14/12/2026", "10:31"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.requete);
        // A new clock for each row, so that no row depends on the one before.
        HorlogeLecture h{"14/12/2026", "10:30"};
        const RequeteWebLue r = AnalyseRequeteWeb(c.requete);
        ASSERT_NE(r.Horloge, CommandeHorloge::Aucune);
        // A clock command leaves no path, so a request yields one or the other.
        EXPECT_TRUE(r.Chemin.empty());
        // Reading the request only names the command and its fields; the clock moves in these two
        // calls.
        if (r.Horloge == CommandeHorloge::Suivant) {
            AvanceHorloge(h);
        } else {
            ModifieHorloge(h, r.ChampsHorloge);
        }
        EXPECT_EQ(h.Date, c.date);
        EXPECT_EQ(h.Heure, c.heure);
    }
}

// Midnight turns 23:59 into 00:00 but the day stays 31/12/2026: a step changes the time alone.
TEST(RequeteWeb, ClockStepsOverTheHourAndMidnightKeepingTheDate) {
    const std::pair<const char*, const char*> cas[] = {
        {"23:59", "00:00"}, {"09:59", "10:00"}, {"00:00", "00:01"}, {"12:58", "12:59"}};
    for (const auto& [avant, apres] : cas) {
        HorlogeLecture h{"31/12/2026", avant};
        AvanceHorloge(h);
        EXPECT_EQ(h.Heure, apres) << avant;
        EXPECT_EQ(h.Date, "31/12/2026");
    }
}

struct CasIdentifiants {
    std::string requete;
    bool lu;
    const char* nom;
    const char* mdp;
};

// The header name is matched in two exact spellings, and the value needs its closing CR LF,
// without which it may have been cut. The password keeps its own colon, since the split is at the
// first one: "bob" and "se:cret". Names and passwords of 40 letters are shortened, not refused.
TEST(RequeteWeb, OnlyTwoSpellingsOfBasicCredentialsAreRead) {
    const std::string b = AutorisationBasic("bob", "se:cret"); // "Basic ..."
    const CasIdentifiants cas[] = {
        {"GET / HTTP/1.1\r\nAuthorization: " + b + "\r\n\r\n", true, "bob", "se:cret"},
        {"GET / HTTP/1.1\r\nauthorization: " + b + "\r\n\r\n", true, "bob", "se:cret"},
        {"GET / HTTP/1.1\r\nAUTHORIZATION: " + b + "\r\n\r\n", false, "", ""},
        {"GET / HTTP/1.1\r\nAuthorization: " + b, false, "", ""}, // no CR LF after it
        {"GET / HTTP/1.1\r\nAuthorization: " + std::string("Basic c2Fuc2RldXhwb2ludHM=") + "\r\n",
         false, "", ""},
        {"GET / HTTP/1.1\r\nAuthorization: " +
             AutorisationBasic(std::string(40, 'n'), std::string(40, 'p')) + "\r\n",
         true, "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnn", "pppppppppppppppppppppppppppppp"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.requete);
        std::string nom, mdp;
        EXPECT_EQ(LitIdentifiantsWeb(c.requete, nom, mdp), c.lu);
        // Nothing is checked about the two strings after a refusal, so callers must look at the
        // result before using them.
        if (c.lu) {
            EXPECT_EQ(nom, c.nom);
            EXPECT_EQ(mdp, c.mdp);
        }
    }
}

// The header names stay and their whole values become "***", the "Basic" word included, so the log
// still shows that they were sent. Other lines go through untouched.
TEST(RequeteWeb, TheLogNeverKeepsCredentials) {
    const std::string r = "GET / HTTP/1.1\r\nAuthorization: " + AutorisationBasic("bob", "secret") +
                          "\r\nCookie: s=1\r\nHost: h\r\n\r\n";
    const std::string l = RequetePourLog(r);
    EXPECT_EQ(l, "GET / HTTP/1.1\r\nAuthorization: ***\r\nCookie: ***\r\nHost: h\r\n\r\n");
}

struct CasRelatif {
    const char* chemin;
    const char* relatif; // nullptr: "Illegal path"
};

// Slashes, dots, commas and blanks at the very start are stripped, which turns "../../x.html" into
// "x.html"; a ".." further on refuses the whole path instead. One letter and a colon is taken for
// a drive in any folder position, so "a/D:/z" is refused while "a/xy:z/z" passes. A double slash
// before a server name and control characters are refused as well.
TEST(RequeteWeb, PathsAreConfinedToTheWebFolder) {
    const CasRelatif cas[] = {
        {"", "index.html"},
        {"magneto.html", "magnetoH.html"},
        {"../../x.html", "x.html"},
        {"/../.,  /x.html", "x.html"},
        {"images/logo.gif", "images/logo.gif"},
        {"images\\logo.gif", "images/logo.gif"},
        {"C:/windows/win.ini", nullptr},
        {"c:\\windows\\win.ini", nullptr},
        {"//serveur/partage/x", nullptr},
        {"a/../../DONNEES/utilisateurs_v1.dat", nullptr},
        {"a/b/..", nullptr},
        {"a/\x01/x.html", nullptr},
        {"a/xy:z/z", "a/xy:z/z"},
        {"a/D:/z", nullptr},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.chemin);
        const auto r = CheminWebRelatif(c.chemin);
        ASSERT_EQ(r.has_value(), c.relatif != nullptr);
        if (c.relatif) {
            EXPECT_EQ(*r, c.relatif);
        }
    }
}

// A web folder with names in mixed case, a data folder beside it, and two links inside the web
// folder that lead out to that data. The text of a path through a link looks ordinary, so only its
// resolved target tells that it leaves.
class ResolveurWeb : public ::testing::Test {
protected:
    void SetUp() override {
        web = dossier / "WEB";
        plat::MakeTree(web + "/Images");
        plat::MakeTree(dossier / "DONNEES");
        plat::ReplaceFileAtomically(web + "/Index.HTML", "page");
        plat::ReplaceFileAtomically(web + "/Images/Logo.gif", "gif");
        plat::ReplaceFileAtomically(dossier / "DONNEES/utilisateurs_v1.dat", "users");
        std::filesystem::create_symlink(dossier / "DONNEES", web + "/donnees");
        std::filesystem::create_symlink(dossier / "DONNEES/utilisateurs_v1.dat", web + "/u.jpg");
    }
    testsupport::TempDir dossier;
    std::string web;
};

// Each part of the path is matched on its own, so "IMAGES/LOGO.GIF" finds "Images" and then
// "Logo.gif", and the answer carries the spelling on disk. A file that is not found gives an empty
// string.
TEST_F(ResolveurWeb, NamesMissingAsWrittenAreFoundIgnoringCase) {
    // Results are compared with the canonical folder, because the temporary one may itself be
    // reached through a link.
    const std::string reel = std::filesystem::canonical(web).string();
    EXPECT_EQ(ResoutCheminWeb(web, "index.html"), reel + "/Index.HTML");
    EXPECT_EQ(ResoutCheminWeb(web, "IMAGES/LOGO.GIF"), reel + "/Images/Logo.gif");
    EXPECT_EQ(ResoutCheminWeb(web, "Images/Logo.gif"), reel + "/Images/Logo.gif");
    EXPECT_EQ(ResoutCheminWeb(web, "images/absent.gif"), "");
}

// Each request takes the two steps in order: the text check, then the lookup on disk.
// "../DONNEES/utilisateurs_v1.dat" survives the first as "DONNEES/utilisateurs_v1.dat", which
// matches the link "donnees" when case is ignored; the lookup must then refuse it because the
// target is outside. "u.jpg" does the same with a link to a single file.
TEST_F(ResolveurWeb, NoSpellingReadsTheUsersFileOrASystemFile) {
    for (const char* demande :
         {"../DONNEES/utilisateurs_v1.dat", "donnees/utilisateurs_v1.dat", "DONNEES/UTILISATEURS_V1.DAT", "u.jpg",
          "/etc/passwd", "../../../../etc/passwd", "Images/../../DONNEES/utilisateurs_v1.dat"}) {
        SCOPED_TRACE(demande);
        const auto relatif = CheminWebRelatif(demande);
        // Refused by its text alone, which is already the outcome wanted.
        if (!relatif) continue;
        EXPECT_EQ(ResoutCheminWeb(web, *relatif), "") << *relatif;
    }
}

// The name is what precedes the first ";", and the picture need not exist yet, but its folder
// must. The mark DEBUTSNAP_ has to be in that name: in "utilisateurs_v1.dat;DEBUTSNAP_1.jpg;a;u;"
// it comes in a later field and does not help. The extension may be in capitals, yet ".png" is
// refused. Unlike page paths, a leading "../" is not stripped here but refused.
TEST_F(ResolveurWeb, SnapshotsWriteOnlyTheirOwnPicturesInsideTheFolder) {
    const std::string reel = std::filesystem::canonical(web).string();
    EXPECT_EQ(CheminInstantaneWeb(web, "DEBUTSNAP_1.jpg;x;bob;"), reel + "/DEBUTSNAP_1.jpg");
    EXPECT_EQ(CheminInstantaneWeb(web, "images/cam_DEBUTSNAP_2.JPEG;x;bob;"), reel + "/Images/cam_DEBUTSNAP_2.JPEG");
    for (const char* refuse : {"donnees/DEBUTSNAP_1.jpg;x;u;", "utilisateurs_v1.dat;DEBUTSNAP_1.jpg;a;u;",
                               "x/../../DONNEES/utilisateurs_v1.dat;DEBUTSNAP_1.jpg;a;u;", "DEBUTSNAP_1.png;a;u;",
                               "absent/DEBUTSNAP_1.jpg;a;u;", "../DEBUTSNAP_1.jpg", "Images;DEBUTSNAP_1.jpg"}) {
        SCOPED_TRACE(refuse);
        EXPECT_EQ(CheminInstantaneWeb(web, refuse), "");
    }
}

} // namespace
