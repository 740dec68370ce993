// The HTML server's connection: one request over loopback, answered with
// the exact bytes a browser gets: 304, the sign-in page, pages, ranges,
// the text wrap, raw refusals, the token in place of the password and a
// web.log without credentials; the fake clock for the conversion wait.
#include "ConstructeurFiches.h"
#include "FakeClock.h"
#include "SansDescripteurs.h"
#include "StationTest.h"
#include "TestPaths.h"
#include "U_ConfigCamera.h"
#include "U_EtatEnregistreur.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "U_IdentificationWeb.h"
#include "U_JetonsPage.h"
#include "U_LecteurHttp.h"
#include "U_TH_Web.h"
#include "U_TH_WebMjpeg.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>

namespace {

class ServeurPages : public ::testing::Test {
protected:
    void SetUp() override {
        ReglagesCharges = ReglagesEnregistreur{};
        // The partial replies in ExactReplies carry the ETag "8889-8889", one above this starting
        // value, so the counter has to be set again before each test.
        CompteurETag = 8888;
        PortWeb = 8080;
        OublieSessionsPage();
        OublieJetonsPage();
        const std::string web = inst.Web() + "/";
        // The three markers become, in this order, the user's name, the page token and PortWeb:
        // for bob the page reads "<p>bob|", twenty characters of token, then "|8080</p>".
        ASSERT_TRUE(plat::ReplaceFileAtomically(web + "index.html", "<p><!--I08-->|<!--I09-->|<!--I07--></p>"));
        // The sign-in page is stored as a complete reply, status line and headers included. The
        // 401 cases expect these same bytes back, with no Server line and no Content-Length added.
        ASSERT_TRUE(plat::ReplaceFileAtomically(web + "pass.html", "HTTP/1.1 401 Unauthorized\r\n"
                                                                   "WWW-Authenticate: Basic realm=\"x\"\r\n\r\nnon"));
        ASSERT_TRUE(plat::ReplaceFileAtomically(web + "video.mp4", std::string("0123456789")));
        ASSERT_TRUE(plat::ReplaceFileAtomically(web + "dix.txt", std::string("abcdefghij")));
        ASSERT_TRUE(plat::ReplaceFileAtomically(web + "un.gif", std::string("G")));
        ASSERT_TRUE(plat::MakeTree(web + "Images"));
        // Asked for later as images/logo.gif?2: the folder and the file are found whatever the
        // case of their letters, and what follows the question mark is not part of the name.
        ASSERT_TRUE(plat::ReplaceFileAtomically(web + "Images/Logo.GIF", std::string("GIF89a")));
        auto& bob = testsupport::AjouteUtilisateur(inst.fiches, "bob", "pw");
        bob.CompteWebActif(1);
        // eve's password is right but her web account is off, so her 401 shows that the account
        // flag counts and not only the password.
        auto& sansweb = testsupport::AjouteUtilisateur(inst.fiches, "eve", "pw");
        sansweb.CompteWebActif(0);
        inst.EcritFiches();
        // Port 0 lets the system choose a free port, which the clients then read with LocalPort,
        // so runs side by side do not collide.
        ASSERT_TRUE(ecoute.Listen(0, "127.0.0.1"));
    }
    // All of this is process-wide: a fake clock, a conversion marked as running or a session left
    // by one test would change the replies seen by the next.
    void TearDown() override {
        plat::SetClock(nullptr);
        PortWeb = 80;
        ConversionWebEnCours = 0;
        OublieSessionsPage();
        OublieJetonsPage();
    }

    // The raw reply to one request, the connection run to its end.
    std::string Reponse(const std::string& requete) {
        plat::TcpConnection client;
        EXPECT_TRUE(client.Connect("127.0.0.1", ecoute.LocalPort(), 5000));
        EXPECT_TRUE(client.WriteAll(requete));
        // Connecting and writing before the accept works on one thread because the kernel
        // completes the connection in the listening queue and keeps the short request in the
        // socket's buffer.
        auto c = ecoute.Accept(5000);
        EXPECT_TRUE(c);
        if (!c) return "";
        // The connection runs on its own thread so that the reply is read while it is being sent;
        // a reply larger than the socket buffers would otherwise block Traite with nobody reading.
        std::thread serveur([&] {
            TH_WebCnx cnx(std::move(c));
            cnx.Traite();
        });
        std::string recu;
        char t[4096];
        // Ends when a read gives zero or less, that is at the server's close, on an error or after
        // 20 seconds without data. The join comes after it, once the reply has been drained.
        for (int r; (r = client.ReadWithTimeout(t, sizeof t, 20000)) > 0;) recu.append(t, static_cast<size_t>(r));
        serveur.join();
        return recu;
    }

    // The reply to curl run from another host (127.0.0.2) with these options.
    std::string ReponseCurl(const std::string& options, const std::string& chemin) {
        std::string sortie;
        // Here curl has the helper thread and the server runs on the test's own. The URL is in
        // single quotes because the commands hold & and ;, which the shell would take for itself,
        // while the options go in unquoted and must bring their own quotes. --path-as-is stops
        // curl from tidying the path, and -i puts the status line and headers in the output.
        std::thread client([&] {
            testsupport::RunCommand("curl -s -i --max-time 20 --path-as-is --interface 127.0.0.2 " + options +
                                        " 'http://127.0.0.1:" + std::to_string(ecoute.LocalPort()) + "/" + chemin +
                                        "'",
                                    &sortie);
        });
        // The connection lives only inside this block, so it is gone before the join. The sign-in
        // reply has no Content-Length and curl reads it until the socket closes: joining with the
        // socket still open would wait for curl's 20 second limit. That limit also ends curl if
        // the accept fails.
        if (auto c = ecoute.Accept(20000)) {
            TH_WebCnx cnx(std::move(c));
            cnx.Traite();
        }
        client.join();
        return sortie;
    }

    // Extra headers must be whole lines, each with its own CR LF, as in "Range: bytes=0-1\r\n";
    // the last CR LF added here closes the header block.
    static std::string Get(const std::string& chemin, const std::string& entetes = "") {
        return "GET /" + chemin + " HTTP/1.1\r\nHost: h\r\nAuthorization: " + AutorisationBasic("bob", "pw") +
               "\r\n" + entetes + "\r\n";
    }

    testsupport::InstallationTest inst;
    plat::TcpListener ecoute;
};

struct CasReponse {
    std::string requete;
    std::string reponse;
};

TEST_F(ServeurPages, ExactReplies) {
    const std::string serveur = "Server: vuestoreQN7\r\n";
    // A part of the ten-byte film: the range it covers and its bytes.
    const auto partie = [&](const std::string& plage, const std::string& octets) {
        return "HTTP/1.1 206 Partial Content\r\n" + serveur + "Content-Type: video/mp4\r\nContent-Length: " +
               std::to_string(octets.size()) +
               "\r\nConnection: keep-alive\r\nETag: \"8889-8889\"\r\nAccept-Ranges: bytes\r\nContent-Range: bytes " +
               plage + "/10\r\n\r\n" + octets;
    };
    const std::string filmAbsent = "HTTP/1.1 404 Not Found\r\n" + serveur +
                                   "Content-Type: text/html\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    const std::string horsFilm =
        "HTTP/1.1 416 Range Not Satisfiable\r\n" + serveur + "Content-Range: bytes */10\r\nContent-Length: 0\r\n\r\n";
    // The first case has no credentials and names a missing file, yet gets 304: that answer comes
    // before both checks. With ten bytes, numbered 0 to 9, "4-100" is cut to 4-9, "-3" starts at
    // 10 - 3 = 7, "10-20" starts past the end and "-0" asks for nothing, hence 416, while the
    // reversed "9-3" is ignored and the whole film goes under 200. Refused paths get a bare text
    // without a status line.
    const CasReponse cas[] = {
        {"GET /absent.html HTTP/1.1\r\nIf-Modified-Since: Sat, 1 Jan 2000\r\n\r\n",
         "HTTP/1.1 304 Not Modified\r\nETag: \"123456789\"\r\n" + serveur + "\r\n"},
        {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\nnon"},
        {"GET / HTTP/1.1\r\nAuthorization: " + AutorisationBasic("bob", "non") + "\r\n\r\n",
         "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\nnon"},
        {"GET / HTTP/1.1\r\nAuthorization: " + AutorisationBasic("eve", "pw") + "\r\n\r\n",
         "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\nnon"},
        {"GET / HTTP/1.1\r\nAUTHORIZATION: " + AutorisationBasic("bob", "pw") + "\r\n\r\n",
         "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\nnon"},
        {Get("dix.txt"), "HTTP/1.1 200 OK\r\n" + serveur + "Content-Length: 17\r\nContent:\r\n\r\n<p>abcdefghij</p>"},
        {Get("un.gif"), "HTTP/1.1 200 OK\r\n" + serveur + "Content-Type: image/gif\r\nContent-Length: 1\r\nContent:\r\n\r\n"},
        {Get("images/logo.gif?2"),
         "HTTP/1.1 200 OK\r\n" + serveur + "Content-Type: image/gif\r\nContent-Length: 6\r\nContent:\r\n\r\nGIF89a"},
        {Get("video.mp4", "Range: bytes=0-1\r\n"), partie("0-1", "01")},
        {Get("video.mp4", "Range: bytes=4-100\r\n"), partie("4-9", "456789")},
        {Get("video.mp4", "Range: bytes=10-20\r\n"), horsFilm},
        {Get("video.mp4", "Range: bytes=3-\r\n"), partie("3-9", "3456789")},
        {Get("video.mp4", "Range: bytes=-3\r\n"), partie("7-9", "789")},
        {Get("video.mp4", "Range: bytes=-0\r\n"), horsFilm},
        {Get("video.mp4", "Range: bytes=9-3\r\n"),
         "HTTP/1.1 200 OK\r\n" + serveur + "Content-Type: video/mp4\r\nContent-Length: 10\r\nContent:\r\n\r\n0123456789"},
        {Get("C:/windows/win.ini"), "Illegal path"},
        {Get("a/../../DONNEES/utilisateurs_v1.dat"), "Illegal path"},
        {Get("../DONNEES/utilisateurs_v1.dat"), "Internal ERROR"},
        {Get("absent.html"), "Internal ERROR"},
        // A film that is not there (none converted yet): a status a player understands.
        {Get("tmp.mp4"), filmAbsent},
        {Get("absent.mp4", "Range: bytes=0-1\r\n"), filmAbsent},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.requete);
        EXPECT_EQ(Reponse(c.requete), c.reponse);
    }
}

TEST_F(ServeurPages, PagesCarryATokenNeverThePasswordAndTheLogNoCredentials) {
    const std::string r = Reponse(Get("INDEX.HTML"));
    const std::string entete = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: ";
    ASSERT_EQ(r.compare(0, entete.size(), entete), 0)
        << r << plat::ReadWholeFile(inst.Donnees() + "/web.log").value_or("");
    const std::string page = r.substr(r.find("\r\n\r\n") + 4);
    // stoul starts right after "Content-Length: " and stops at the CR, so the announced length is
    // checked against the page as it stands after the markers are filled in.
    EXPECT_EQ(std::stoul(r.substr(entete.size())), page.size());
    ASSERT_EQ(page.compare(0, 7, "<p>bob|"), 0) << page;
    // "<p>bob|" is 7 characters and the token 20, so the rest of the page starts at 27; a token of
    // another length would make the next comparison fail.
    const std::string jeton = page.substr(7, 20);
    EXPECT_EQ(page.substr(27), "|8080</p>");
    // (The random token itself may hold those two letters now and then.)
    EXPECT_EQ((page.substr(0, 7) + page.substr(27)).find("pw"), std::string::npos);
    EXPECT_NE(jeton, "pw");
    // The streaming server takes the token from this address for bob only.
    EXPECT_TRUE(JetonPageValide("127.0.0.1", "bob", jeton));
    EXPECT_FALSE(JetonPageValide("127.0.0.2", "bob", jeton));
    EXPECT_FALSE(JetonPageValide("127.0.0.1", "eve", jeton));
    // The sign-in module takes it for the password, without the page sign-in too.
    OublieSessionsPage();
    const std::string flux = "GET /CNX_WEB_MJPEG;1;0;bob; HTTP/1.1\r\nAuthorization: " +
                             AutorisationBasic("bob", jeton) + "\r\n\r\n";
    EXPECT_TRUE(IdentifieRequeteWeb("bob", flux.c_str(), "127.0.0.1").Acceptee);
    EXPECT_FALSE(IdentifieRequeteWeb("bob", flux.c_str(), "127.0.0.2").Acceptee);
    const std::string log = plat::ReadWholeFile(inst.Donnees() + "/web.log").value_or("");
    EXPECT_NE(log.find("GET /INDEX.HTML HTTP/1.1"), std::string::npos);
    EXPECT_NE(log.find("Authorization: ***"), std::string::npos);
    // substr(6) drops "Basic " and leaves the encoded name and password, which must appear nowhere
    // in the log, even under another header.
    EXPECT_EQ(log.find(AutorisationBasic("bob", "pw").substr(6)), std::string::npos);
}

// web.log holds one entry per request, and one more for a page the
// browser no longer takes, saying why with what the send gave and the
// page's length; a reply that fails otherwise adds nothing.
TEST_F(ServeurPages, TheLogHoldsEachRequestAndEachFailedPageSendWithItsErrorCode) {
    const std::string chemin = inst.Donnees() + "/web.log";
    EXPECT_EQ(Reponse(Get("absente.html")), "Internal ERROR");
    const std::string entrees = plat::ReadWholeFile(chemin).value_or("");
    // An entry opens with CR LF, a date as dd/mm/yyyy, a time and a space. Counting these openings
    // counts the entries, however many header lines each one holds.
    const std::regex entree("\r\n\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d ");
    EXPECT_EQ(std::distance(std::sregex_iterator(entrees.begin(), entrees.end(), entree), std::sregex_iterator()), 1)
        << entrees;
    // Starts the log afresh, so that what is read at the end comes from the failed send alone.
    plat::DeleteNoFollow(chemin);

    // More than the socket buffers hold.
    const std::string page(8 << 20, 'x');
    ASSERT_TRUE(plat::ReplaceFileAtomically(inst.Web() + "/grande.html", page));
    plat::TcpConnection client;
    ASSERT_TRUE(client.Connect("127.0.0.1", ecoute.LocalPort(), 5000));
    ASSERT_TRUE(client.WriteAll(Get("grande.html")));
    // Gone before the reply: the first bytes it gets are answered with a reset.
    client.Close();
    auto c = ecoute.Accept(5000);
    ASSERT_TRUE(c);
    {
        TH_WebCnx cnx(std::move(c));
        cnx.Traite();
    }
    const std::string log = plat::ReadWholeFile(chemin).value_or("");
    // The log is in a single-byte encoding, where \xE9 is the accented e. The -1 is what the send
    // returned, followed by the page's full length.
    const std::string fin = " : -1 / " + std::to_string(page.size()) + " octets \xE9mis\r\n";
    // On Linux 32 is EPIPE and 104 is ECONNRESET. Which one the send meets depends on when the
    // client's reset arrives, so either is accepted.
    EXPECT_TRUE(log.find("Erreur 32" + fin) != std::string::npos || log.find("Erreur 104" + fin) != std::string::npos)
        << log.substr(log.size() > 300 ? log.size() - 300 : 0);
}

TEST_F(ServeurPages, WithoutUsersFileOnlyFreeAccessServes) {
    plat::DeleteNoFollow(inst.Donnees() + "/utilisateurs_v1.dat");
    EXPECT_EQ(Reponse("GET / HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 401", 0), 0u);
    ReglagesCharges.AccesLibre(1);
    // With free access the page is served without credentials under the name _____ALL_USERS_____,
    // and the token's place between the two bars stays empty.
    const std::string r = Reponse("GET / HTTP/1.1\r\n\r\n");
    EXPECT_NE(r.find("<p>_____ALL_USERS_____||8080</p>"), std::string::npos) << r;
}

TEST_F(ServeurPages, ClockCommandsAnswerWithTheDefaultPage) {
    FixeHorlogePages({"14/12/2026", "23:59"});
    EXPECT_EQ(Reponse(Get("cgi?SUIVANT&DATE")).find("HTTP/1.1 200 OK"), 0u);
    EXPECT_EQ(HorlogePages().Heure, "00:00");
    EXPECT_EQ(HorlogePages().Date, "14/12/2026");
    // The fields may come without leading zeros and with H between hour and minute: 5/3/2021 and
    // 9H5 are kept as 05/03/2021 and 09:05.
    Reponse(Get("cgi?MODIF&DATE&5/3/2021;9H5;"));
    EXPECT_EQ(HorlogePages().Date, "05/03/2021");
    EXPECT_EQ(HorlogePages().Heure, "09:05");
}

// The playback clock and the camera parameter are shared by every browser:
// an outside host without valid credentials gets the sign-in page and
// changes neither (the fixed 304 included); a signed-in browser still does.
TEST_F(ServeurPages, OnlyASignedInBrowserMovesTheSharedClockOrParameter) {
    ASSERT_TRUE(testsupport::OnPath("curl"));
    const HorlogeLecture avant{"14/12/2026", "10:30"};
    struct Cas {
        const char* options;
        const char* chemin;
        const char* statut;
    };
    const Cas cas[] = {
        {"", "cgi?MODIF&DATE&01/01/1999;00:00;", "HTTP/1.1 401"},
        {"", "cgi?SUIVANT&DATE", "HTTP/1.1 401"},
        {"-u bob:non", "cgi?MODIF&DATE&01/01/1999;00:00;", "HTTP/1.1 401"},
        {"-u eve:pw", "cgi?SUIVANT&DATE", "HTTP/1.1 401"},
        {"", "index.html?7", "HTTP/1.1 401"},
        {"-H 'If-Modified-Since: Sat, 1 Jan 2000 00:00:00 GMT'", "cgi?MODIF&DATE&01/01/1999;00:00;", "HTTP/1.1 304"},
        {"-H 'If-Modified-Since: Sat, 1 Jan 2000 00:00:00 GMT'", "un.gif?7", "HTTP/1.1 304"},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(std::string(c.options) + " " + c.chemin);
        // The clock is set again for each case, so that one order wrongly obeyed does not make the
        // following cases fail as well.
        FixeHorlogePages(avant);
        const std::string parametre = ParametrePages();
        EXPECT_EQ(ReponseCurl(c.options, c.chemin).rfind(c.statut, 0), 0u);
        EXPECT_EQ(HorlogePages().Date, avant.Date);
        EXPECT_EQ(HorlogePages().Heure, avant.Heure);
        EXPECT_EQ(ParametrePages(), parametre);
    }
    // The same orders with bob's credentials act, from that host as well.
    FixeHorlogePages(avant);
    EXPECT_NE(ReponseCurl("-u bob:pw", "cgi?MODIF&DATE&01/01/1999;08:15;").find("HTTP/1.1 200 OK"), std::string::npos);
    EXPECT_EQ(HorlogePages().Date, "01/01/1999");
    EXPECT_EQ(HorlogePages().Heure, "08:15");
    ReponseCurl("-u bob:pw", "cgi?SUIVANT&DATE");
    EXPECT_EQ(HorlogePages().Heure, "08:16");
    ReponseCurl("-u bob:pw", "un.gif?3");
    EXPECT_EQ(ParametrePages(), "3");
    // The same conditional header brought a 304 and no change without credentials; with bob's, the
    // number after the question mark is still taken, from 3 to 4.
    ReponseCurl("-u bob:pw -H 'If-Modified-Since: Sat, 1 Jan 2000 00:00:00 GMT'", "un.gif?4");
    EXPECT_EQ(ParametrePages(), "4");
}

// What a video player asks (curl's --range, the forms a browser sends when
// the user seeks): the right bytes under 206 and their Content-Range, 416
// past the end, the whole file for a range HTTP does not allow.
// A browser that connects while the process has no descriptor left waits in
// the queue: the page server rests rather than spin on it, says so once in
// the journal, and serves the browser once descriptors are free.
TEST_F(ServeurPages, OutOfDescriptorsTheServerRestsAndServesTheWaitingBrowserAfter) {
    // The port has to be set before the thread is created, as the server opens the one it finds in
    // PortWeb.
    PortWeb = testsupport::FreeTcpPort();
    std::unique_ptr<TH_Web> serveur(plat::Thread::Create<TH_Web>(false));
    // The server must already be listening when the descriptors run out, since opening its own
    // socket needs one.
    ASSERT_TRUE(testsupport::WaitUntil([] { return testsupport::TcpPortListening(PortWeb); }, 5000));
    std::unique_ptr<testsupport::StationTest> navigateur;
    const int64_t cpu =
        testsupport::CpuSansDescripteurs([&] { navigateur = std::make_unique<testsupport::StationTest>(PortWeb); });
    ASSERT_TRUE(navigateur->Connectee());
    EXPECT_LT(cpu, 1000) << "the server spins on its queue";
    ASSERT_TRUE(navigateur->Envoie("GET /dix.txt HTTP/1.0\r\n\r\n"));
    // The request has no credentials and only the start of the status line is compared: being
    // answered is what counts here, not with which status.
    EXPECT_EQ(navigateur->Lit().substr(0, 7), "HTTP/1.");
    serveur.reset();
    const std::string journal = plat::ReadWholeFile(inst.Donnees() + "/historique.txt").value_or("");
    size_t lignes = 0;
    for (size_t p = 0; (p = journal.find("Descripteurs \xE9puis\xE9s", p)) != std::string::npos; ++p) ++lignes;
    // Once a minute: the rest may straddle the turn of a minute.
    EXPECT_GE(lignes, 1u) << journal;
    EXPECT_LE(lignes, 2u) << journal;
}

TEST_F(ServeurPages, CurlGetsTheBytesOfEveryRangeForm) {
    ASSERT_TRUE(testsupport::OnPath("curl"));
    std::string film;
    // 7 and 26 have no common factor, so the letters (A, H, O, V, C...) repeat only every 26
    // bytes, and a reply shifted by a few bytes cannot match.
    for (int i = 0; i < 1000; ++i) film += static_cast<char>('A' + (i * 7) % 26);
    ASSERT_TRUE(plat::ReplaceFileAtomically(inst.Web() + "/film.mp4", film));
    struct Cas {
        const char* plage;
        const char* statut;
        int64_t debut, fin; // the bytes expected; Content-Range "*/1000" when debut < 0
    };
    // A suffix counts back from the end: "-100" gives 1000 - 100 = 900 to 999, and "-5000", longer
    // than the film, gives all of it. The long numbers sit around the 64-bit limits:
    // 9223372036854775808 is 2^63 and 18446744073709551615 is 2^64 - 1, which would turn negative
    // if wrapped into a signed 64-bit integer.
    const Cas cas[] = {
        {"0-1", "206", 0, 1},        {"0-99", "206", 0, 99},      {"100-", "206", 100, 999},
        {"999-", "206", 999, 999},   {"1000-", "416", -1, -1},    {"-100", "206", 900, 999},
        {"-1", "206", 999, 999},     {"-5000", "206", 0, 999},    {"990-5000", "206", 990, 999},
        {"0-", "206", 0, 999},       {"500-500", "206", 500, 500}, {"1000-2000", "416", -1, -1},
        {"5-1", "200", 0, 999},
        // Numbers read whole: zeros in front count for nothing; a first
        // position beyond 63 bits names no byte, a last one beyond them is
        // past the end, and so is a suffix that long.
        {"00000000000000000000000100-", "206", 100, 999},
        {"0000000000000000000000000-0000000000000000000000099", "206", 0, 99},
        {"1234567890123456789012345-", "416", -1, -1},
        {"0-18446744073709551615", "206", 0, 999},
        {"0-99999999999999999999", "206", 0, 999},
        {"-99999999999999999999", "206", 0, 999},
        {"990-9223372036854775808", "206", 990, 999},
        {"1000-99999999999999999999", "416", -1, -1},
        {"99999999999999999999-99999999999999999999", "416", -1, -1},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.plage);
        const std::string r = ReponseCurl(std::string("-u bob:pw -r ") + c.plage, "film.mp4");
        ASSERT_EQ(r.rfind(std::string("HTTP/1.1 ") + c.statut, 0), 0u) << r.substr(0, 200);
        const size_t fin = r.find("\r\n\r\n");
        ASSERT_NE(fin, std::string::npos);
        // The header part keeps the CR LF of its last line (fin + 2), so a search ending in CR LF
        // also finds the last header; the body starts after the blank line, at fin + 4.
        const std::string entete = r.substr(0, fin + 2), corps = r.substr(fin + 4);
        if (c.debut < 0) {
            EXPECT_NE(entete.find("Content-Range: bytes */1000\r\n"), std::string::npos) << entete;
            EXPECT_EQ(corps, "");
            continue;
        }
        // Both ends are included: 900 to 999 is 999 - 900 + 1 = 100 bytes.
        const auto n = static_cast<size_t>(c.fin - c.debut + 1);
        EXPECT_NE(entete.find("Content-Length: " + std::to_string(n) + "\r\n"), std::string::npos) << entete;
        if (std::string(c.statut) == "206")
            EXPECT_NE(entete.find(plat::Format("Content-Range: bytes %lld-%lld/1000\r\n",
                                               static_cast<long long>(c.debut), static_cast<long long>(c.fin))),
                      std::string::npos)
                << entete;
        // Compared inside EXPECT_TRUE so that a failure prints a size and not two whole bodies.
        EXPECT_TRUE(corps == film.substr(static_cast<size_t>(c.debut), n)) << corps.size() << " bytes";
    }
}

TEST_F(ServeurPages, AVideoWaitsForAConversionAtMostTenSeconds) {
    testsupport::FakeClock horloge;
    plat::SetClock(&horloge);
    // Nothing clears this flag during the first request, so only the time limit can end the wait,
    // and the film is then sent all the same. The time is read on the fake clock, so the test
    // itself does not last ten seconds.
    ConversionWebEnCours = 1;
    const int64_t avant = horloge.MonotonicMs();
    const std::string r = Reponse(Get("video.mp4"));
    EXPECT_EQ(r.rfind("HTTP/1.1 200 OK", 0), 0u);
    EXPECT_GE(horloge.MonotonicMs() - avant, 10000);
    EXPECT_LT(horloge.MonotonicMs() - avant, 10500);
    // Once the conversion is done the file goes at once.
    ConversionWebEnCours = 0;
    const int64_t ensuite = horloge.MonotonicMs();
    Reponse(Get("video.mp4"));
    EXPECT_LT(horloge.MonotonicMs() - ensuite, 500);
}

// Live snapshots into the web folder, from a stream of the camera table.
class InstantanePages : public ServeurPages {
protected:
    void SetUp() override {
        // The base must run first: it resets the settings and writes the users file, so free
        // access set or the file deleted before it would be undone.
        ServeurPages::SetUp();
        plat::DeleteNoFollow(inst.Donnees() + "/utilisateurs_v1.dat");
        ReglagesCharges.AccesLibre(1);
        ConfigCamera c;
        std::memset(&c, 0, sizeof c);
        plat::CopyText(c.NomCamera, "Quai");
        plat::CopyText(c.NomHote, "127.0.0.1");
        c.Codec = 1;
        c.RoleFlux = 1;
        c.CaisseOmc = -1;
        flux = std::make_unique<TH_RecupVideo>(true, 1, c, true);
        flux->NumeroCamera = 1;
        // Camera number 1 sits at index 0 of the table. The table holds a plain pointer, and the
        // fixture keeps the ownership.
        TableCameras[0] = flux.get();
        NbCameras = 1;
    }
    void TearDown() override {
        // The table entry and the count are cleared before the stream is freed, so the table never
        // points at a destroyed object.
        TableCameras[0] = nullptr;
        NbCameras = 0;
        flux.reset();
        ServeurPages::TearDown();
    }
    // The camera hands out a whole picture.
    void Image(const std::string& jpeg) {
        // Bytes, length and counter change together under the lock of table index 0. The counter
        // is what marks the picture as new, and the picture must fit in BufferImage.
        PriseVerrouCamera verrou(0);
        std::memcpy(flux->BufferImage, jpeg.data(), jpeg.size());
        flux->LgImage = static_cast<int32_t>(jpeg.size());
        flux->CompteurImage = flux->CompteurImage.load() + 1;
    }
    bool SlotsLibres() const {
        // A snapshot takes one of the stream's client slots while it waits; a slot still taken
        // after the reply would be lost to later viewers.
        for (const auto& s : flux->SlotClientLibre)
            if (!s.load()) return false;
        return true;
    }
    std::unique_ptr<TH_RecupVideo> flux;
};

TEST_F(InstantanePages, TheNextPictureIsWrittenThenSent) {
    const std::string jpeg = "\xFF\xD8 picture \xFF\xD9";
    // The bytes around the picture must disappear: both the reply and the file written hold only
    // what runs from FF D8 to FF D9.
    Image("junk" + jpeg + "tail");
    const std::string r = Reponse("GET /DEBUTSNAP_1.jpg;x;_____ALL_USERS_____; HTTP/1.1\r\n\r\n");
    EXPECT_EQ(r, "HTTP/1.1 200 OK\r\nServer: vuestoreQN7\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                     std::to_string(jpeg.size()) + "\r\nContent:\r\n\r\n" + jpeg);
    EXPECT_EQ(plat::ReadWholeFile(inst.Web() + "/DEBUTSNAP_1.jpg").value_or(""), jpeg);
    EXPECT_TRUE(SlotsLibres());
}

TEST_F(InstantanePages, ASnapshotNeverWritesOutsideItsOwnPictures) {
    const std::string secret = inst.Programme() + "secret.txt";
    ASSERT_TRUE(plat::ReplaceFileAtomically(secret, "secret"));
    std::filesystem::create_symlink(secret, inst.Web() + "/lien_DEBUTSNAP_1.jpg");
    const std::string jpeg = "\xFF\xD8 p \xFF\xD9";
    // Each request puts a snapshot's name in a later field while the first field names another
    // file, outside the web folder or an ordinary page.
    for (const char* demande : {"GET /x/../../secret.txt;DEBUTSNAP_1.jpg;a;u; HTTP/1.1\r\n\r\n",
                                "GET /../secret.txt;DEBUTSNAP_1.jpg;a;u; HTTP/1.1\r\n\r\n",
                                "GET /index.html;DEBUTSNAP_1.jpg;a;_____ALL_USERS_____; HTTP/1.1\r\n\r\n"}) {
        SCOPED_TRACE(demande);
        // A new picture is ready for every request, so a snapshot wrongly accepted would have
        // bytes to write and the checks below would see them.
        Image(jpeg);
        const std::string r = Reponse(demande);
        EXPECT_TRUE(r.empty() || r == "Illegal path") << r;
    }
    EXPECT_EQ(plat::ReadWholeFile(secret).value_or(""), "secret");
    EXPECT_NE(plat::ReadWholeFile(inst.Web() + "/index.html").value_or(""), jpeg);
    // A link planted under a snapshot's name is replaced, never followed.
    Image(jpeg);
    EXPECT_NE(Reponse("GET /lien_DEBUTSNAP_1.jpg;x;_____ALL_USERS_____; HTTP/1.1\r\n\r\n").find(jpeg), std::string::npos);
    EXPECT_EQ(plat::ReadWholeFile(secret).value_or(""), "secret");
    EXPECT_FALSE(plat::IsLink(inst.Web() + "/lien_DEBUTSNAP_1.jpg"));
}

TEST_F(InstantanePages, WithoutANewPictureTheSnapshotGivesUpAfterTenSeconds) {
    Image("\xFF\xD8 p \xFF\xD9");
    Reponse("GET /DEBUTSNAP_1.jpg;x;_____ALL_USERS_____; HTTP/1.1\r\n\r\n"); // takes that picture
    testsupport::FakeClock horloge;
    // Installed after the first request, so only the wait for a picture that never comes is
    // measured. The reply is then empty, and the slot must be given back on this path too.
    plat::SetClock(&horloge);
    const int64_t avant = horloge.MonotonicMs();
    EXPECT_EQ(Reponse("GET /DEBUTSNAP_1.jpg;x;_____ALL_USERS_____; HTTP/1.1\r\n\r\n"), "");
    EXPECT_GE(horloge.MonotonicMs() - avant, 10000);
    EXPECT_LT(horloge.MonotonicMs() - avant, 11000);
    EXPECT_TRUE(SlotsLibres());
}

} // namespace
