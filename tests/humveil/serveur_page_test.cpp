// The settings page's HTTP side: the reading of one request and its bounds,
// the form fields, the texts put into answers, and the server itself over
// real sockets with a window that answers at once: refused requests, the
// loopback-only listener, the settings password, its tries and their log,
// and the pictures.
#include "FakeClock.h"
#include "SansDescripteurs.h"
#include "TestPaths.h"
#include "U_PageHv.h"
#include "U_RequeteHv.h"
#include "U_ServeurPageHv.h"
#include "common/U_DecodageJpeg.h"
#include "common/U_ImageBmp.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// One request

struct LuHv {
    LectureRequeteHv::Etat Etat;
    int Code;
    RequeteHv Requete;
};

// The bytes given in pieces of pas bytes, then the client's close when fin.
LuHv LitRequeteHv(const std::string& octets, size_t pas, bool fin = false) {
    LectureRequeteHv l;
    auto e = LectureRequeteHv::Etat::Continue;
    for (size_t i = 0; i < octets.size() && e == LectureRequeteHv::Etat::Continue; i += pas) {
        const std::string bloc = octets.substr(i, pas);
        e = l.Ajoute(reinterpret_cast<const uint8_t*>(bloc.data()), bloc.size());
    }
    if (fin && e == LectureRequeteHv::Etat::Continue) e = l.FinFlux();
    return {e, l.CodeErreur(), e == LectureRequeteHv::Etat::Complete ? l.Requete() : RequeteHv{}};
}

TEST(RequeteHv, LueEntiereEnMorceauxDeToutesTailles) {
    const std::string r = "POST /commande?x=1 HTTP/1.1\r\nHost: 127.0.0.1:9192\r\nOrigin: http://127.0.0.1:9192\r\n"
                          "Cookie: a=1; Humveil9192=abc\r\nX-Humveil: 1\r\nContent-Length: 9\r\n\r\nc=Button4"
                          "GET / HTTP/1.1\r\n\r\n";
    for (size_t pas : {size_t{1}, size_t{7}, size_t{600}, r.size()}) {
        const LuHv lu = LitRequeteHv(r, pas);
        ASSERT_EQ(lu.Etat, LectureRequeteHv::Etat::Complete) << pas;
        EXPECT_EQ(lu.Requete.Methode, "POST");
        EXPECT_EQ(lu.Requete.Chemin, "/commande");
        EXPECT_EQ(lu.Requete.Parametres, "x=1");
        EXPECT_EQ(lu.Requete.Hote, "127.0.0.1:9192");
        EXPECT_EQ(lu.Requete.Origine, "http://127.0.0.1:9192");
        EXPECT_EQ(CookieHv(lu.Requete.Cookies, "Humveil9192"), "abc");
        EXPECT_TRUE(lu.Requete.EnteteHumveil);
        EXPECT_EQ(lu.Requete.Corps, "c=Button4"); // and nothing of the next request
    }
}

TEST(RequeteHv, HorsDesBornesOuMalFormee) {
    const std::string hote = "Host: 127.0.0.1\r\n";
    std::string nombreuses = "GET / HTTP/1.1\r\n" + hote;
    for (size_t i = 0; i < NombreMaxEntetesHv; ++i) nombreuses += "X-" + std::to_string(i) + ": a\r\n";
    struct Cas {
        std::string Octets;
        int Code; // 0: whole and accepted
    };
    const Cas cas[] = {
        {"GET / HTTP/1.1\r\n" + hote + "X-Long: " + std::string(TailleMaxEntetesHv, 'a') + "\r\n\r\n", 431},
        {"GET / HTTP/1.1\r\n" + hote + "X-Long: " + std::string(TailleMaxEntetesHv - 200, 'a') + "\r\n\r\n", 0},
        {nombreuses + "\r\n", 431},
        {"POST /commande HTTP/1.1\r\n" + hote + "Content-Length: 4097\r\n\r\n", 413},
        {"POST /commande HTTP/1.1\r\n" + hote + "Content-Length: 4096\r\n\r\n" + std::string(4096, 'a'), 0},
        {"POST /commande HTTP/1.1\r\n" + hote + "Transfer-Encoding: chunked\r\n\r\n5\r\nc=a&b\r\n0\r\n\r\n", 411},
        {"POST /commande HTTP/1.1\r\n" + hote + "Content-Length: 12x\r\n\r\n", 400},
        {"\x01\x02 n'importe quoi\r\n\r\n", 400},
        {"GET http://ailleurs/ HTTP/1.1\r\n" + hote + "\r\n", 400},
        {"GET / HTTP/2.0\r\n" + hote + "\r\n", 400},
        {"GET / HTTP/1.1\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\n" + hote + hote + "\r\n", 400},
        {"GET / HTTP/1.1\r\n" + hote, 400}, // cut short by the close
    };
    for (const Cas& c : cas)
        for (size_t pas : {size_t{1}, size_t{1000}, c.Octets.size()}) {
            const LuHv lu = LitRequeteHv(c.Octets, pas, true);
            if (c.Code == 0) {
                EXPECT_EQ(lu.Etat, LectureRequeteHv::Etat::Complete) << c.Octets.substr(0, 60);
            } else {
                EXPECT_EQ(lu.Etat, LectureRequeteHv::Etat::Erreur) << c.Octets.substr(0, 60);
                EXPECT_EQ(lu.Code, c.Code) << c.Octets.substr(0, 60);
            }
        }
}

TEST(RequeteHv, ChampsDeFormulaire) {
    ChampsHv c;
    ASSERT_TRUE(LitChampsHv("c=UserCamera&v=op%C3%A9rateur+%E2%82%AC&vide=&seul", c));
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(*ChampHv(c, "v"), "op\xE9rateur \x80"); // UTF-8 in, code page 1252 out
    EXPECT_EQ(*ChampHv(c, "vide"), "");
    EXPECT_EQ(*ChampHv(c, "seul"), "");
    EXPECT_EQ(ChampHv(c, "absent"), nullptr);
    ASSERT_TRUE(LitChampsHv("v=%F0%9F%98%80%0D%0A", c));
    EXPECT_EQ(*ChampHv(c, "v"), "?\r\n"); // what the code page lacks
    std::string trop;
    for (size_t i = 0; i <= NombreMaxChampsHv; ++i) trop += "n" + std::to_string(i) + "=1&";
    for (const char* mauvais : {"v=%", "v=%4", "v=%G0", "a=1&a=2"}) EXPECT_FALSE(LitChampsHv(mauvais, c)) << mauvais;
    EXPECT_FALSE(LitChampsHv(trop, c));
    EXPECT_EQ(CookieHv(" a = 1 ;b=2;;Humveil9192= x ", "Humveil9192"), "x");
    EXPECT_EQ(CookieHv("Humveil91920=x", "Humveil9192"), "");
}

TEST(PageHv, TextesDesReponses) {
    // ASCII only, and inert in markup.
    EXPECT_EQ(TexteJson("a\"b\\c<d>&'\r\n\xE9\x80"),
              R"("a\u0022b\u005cc\u003cd\u003e\u0026\u0027\u000d\u000a\u00e9\u20ac")");
    EXPECT_EQ(TexteChamp("192.168.1.10\r\n12\tx\x7F", 20), "192.168.1.1012x");
    EXPECT_EQ(TexteChamp("123456", 5), "12345");
    // The whole typed value: what follows a zero byte, or the stored
    // password's length, is part of it.
    EXPECT_TRUE(MotDePasseEgal("clef", "clef"));
    EXPECT_TRUE(MotDePasseEgal(std::string(20, 'a'), std::string(20, 'a')));
    const std::string faux[] = {"", "cle", "clef ", "Clef", "clef2", std::string("clef\0junk", 9),
                                std::string("clef\0", 5)};
    for (const std::string& f : faux) EXPECT_FALSE(MotDePasseEgal(f, "clef")) << f;
    EXPECT_FALSE(MotDePasseEgal(std::string(25, 'a'), std::string(20, 'a')));
    EXPECT_FALSE(MotDePasseEgal("x", ""));
    // 640 x 480: cells of 10 x 7 pixels; a picture below the grid counts 1.
    const std::vector<RectangleHv> g = {{214, 308, 120, 40}, {24, 28, 10, 10}, {0, 0, 6, 9}};
    EXPECT_EQ(TexteTailles(g, 640, 480), "68 1 0 ");
    EXPECT_EQ(TexteTailles(g, 0, 0), "1 1 1 ");
    EXPECT_EQ(TexteTailles({}, 640, 480), "");
    EXPECT_EQ(PortPageHv(0), 9190);
    EXPECT_EQ(PortPageHv(2), 9192);
    EXPECT_EQ(PortPageHv(-1), 0);
    EXPECT_EQ(PortPageHv(65535), 0);
    // Every control of the window, and its panel only in the panel.
    std::string page, type;
    ASSERT_TRUE(RessourcePageHv("/", page, type));
    for (const char* id : {"Image2", "Shape1", "Shape10", "ShapeDetect1", "ShapeDetect10", "ShapeZone", "ImageAlarme",
                           "FlagReglages", "FlagVisu", "FlagDebug", "Button6", "MdpReglages", "MessageBox",
                           "MessageBoxTitre", "MessageBoxTexte"})
        EXPECT_NE(page.find(std::string("id=\"") + id + "\""), std::string::npos) << id;
    for (const char* id : {"PanelReglages", "Mdp", "FlagVoirMdp", "AdresseCamera", "PortCamera", "UserCamera",
                           "MdpCamera", "FlagMdpVisible", "Modele", "FlagConnecte", "GroupeDetection",
                           "FlagMontrerShapes", "Button1", "Button2", "Button3", "Button4", "FlagDetection",
                           "FreqAnalyse", "Seuil", "LabelSeuil", "Bruit", "LabelBruit", "FlagMontrerZone", "Button5"}) {
        EXPECT_NE(PanneauHv().find(std::string("id=\"") + id + "\""), std::string::npos) << id;
        EXPECT_EQ(page.find(std::string("id=\"") + id + "\""), std::string::npos) << id;
    }
    EXPECT_NE(PanneauHv().find("Connect\xE9"), std::string::npos); // code page 1252, as declared
}

// ---------------------------------------------------------------------------
// The server

class FenetreImmediate : public FenetrePageHv {
public:
    std::string EtatPage(bool reglages) override {
        return reglages ? R"({"verrou":false,"alarme":false,"gabarits":"zone-secrete"})"
                        : R"({"verrou":true,"alarme":false})";
    }
    std::string ValeursPage() override { return R"({"MdpCamera":"Zq7-secret"})"; }
    std::string CommandePage(const ChampsHv& champs) override {
        ++Commandes;
        const std::string* c = ChampHv(champs, "c");
        return c && *c == "Button6" ? "{}" : "";
    }
    int Commandes = 0;
};

struct ReponseHv {
    int Code = 0;
    std::string Entetes, Corps;
};

class ServeurHv : public ::testing::Test {
protected:
    void Demarre(const std::string& motDePasse, bool fenetreMuette = false, int64_t periodeJournalMs = 60000) {
        ServeurPageHv::Reglages r;
        r.PeriodeJournalMs = periodeJournalMs;
        r.MotDePasse = motDePasse;
        r.AttenteRequeteMs = 300;
        r.AttenteFenetreMs = 300;
        r.AttenteImageMs = 200;
        r.MaxConnexions = 4;
        r.EssaisLibres = 5;
        r.EssaisLibresTous = 10;
        r.DelaiEssaiMs = 100;
        r.DelaiEssaiMaxMs = 400;
        r.AttenteEssaiMaxMs = 600;
        // Each line is written to the log's file when the test names one,
        // as the program's log is: with no descriptor left it cannot be
        // opened. The first lignesRefusees lines are refused, as by a full disk.
        r.Journal = [this](const std::string& t) {
            bool ecrite = true;
            if (lignesRefusees > 0) {
                --lignesRefusees;
                ecrite = false;
            } else if (!fichierJournal.empty()) {
                ecrite = plat::AppendToFile(fichierJournal, t + "\n");
            }
            std::lock_guard<std::mutex> g(mJournal);
            (ecrite ? journal : perdues).push_back(t);
            return ecrite;
        };
        // The window answers at once on the connection's thread, or never.
        auto poste = [fenetreMuette](std::function<void()> f) {
            if (!fenetreMuette) f();
        };
        serveur = std::make_unique<ServeurPageHv>(fenetre, vitrine, poste, r);
        std::string erreur;
        ASSERT_TRUE(serveur->Demarre(erreur)) << erreur;
        hote = "127.0.0.1:" + std::to_string(serveur->Port());
    }
    ReponseHv Echange(const std::string& octets) {
        plat::TcpConnection c;
        EXPECT_TRUE(c.Connect("127.0.0.1", serveur->Port(), 2000));
        EXPECT_TRUE(c.WriteAll(octets, 2000));
        std::string recu;
        char tampon[65536];
        const int64_t fin = plat::NowMs() + 3000;
        for (int n; plat::NowMs() < fin && (n = c.ReadWithTimeout(tampon, sizeof tampon, 100)) != 0 && n != -1;)
            if (n > 0) recu.append(tampon, static_cast<size_t>(n));
        ReponseHv r;
        const size_t fin_entetes = recu.find("\r\n\r\n");
        if (recu.compare(0, 9, "HTTP/1.1 ") != 0 || fin_entetes == std::string::npos) return r;
        r.Code = std::atoi(recu.c_str() + 9);
        r.Entetes = recu.substr(0, fin_entetes + 2);
        r.Corps = recu.substr(fin_entetes + 4);
        return r;
    }
    ReponseHv Get(const std::string& chemin, const std::string& enPlus = "") {
        return Echange("GET " + chemin + " HTTP/1.1\r\nHost: " + hote + "\r\n" + enPlus + "\r\n");
    }
    ReponseHv Post(const std::string& chemin, const std::string& corps,
                   const std::string& enPlus = "X-Humveil: 1\r\n") {
        return Echange("POST " + chemin + " HTTP/1.1\r\nHost: " + hote + "\r\nContent-Length: " +
                       std::to_string(corps.size()) + "\r\n" + enPlus + "\r\n" + corps);
    }

    // A password try from the browser the page named `navigateur`.
    ReponseHv Essai(const std::string& navigateur, const std::string& corps) {
        return Post("/mdp", corps,
                    "X-Humveil: 1\r\nCookie: Humveil" + std::to_string(serveur->Port()) + "v=" + navigateur + "\r\n");
    }
    static std::string Navigateur(char c) { return std::string(32, c); }
    // The name the page hands a new browser.
    std::string NavigateurDeLaPage() {
        const std::string cle = "Set-Cookie: Humveil" + std::to_string(serveur->Port()) + "v=";
        const ReponseHv page = Get("/");
        const size_t p = page.Entetes.find(cle);
        return p == std::string::npos ? "" : page.Entetes.substr(p + cle.size(), 32);
    }
    // The lines written, and those that could not be.
    std::vector<std::string> Journal() {
        std::lock_guard<std::mutex> g(mJournal);
        return journal;
    }
    std::vector<std::string> Perdues() {
        std::lock_guard<std::mutex> g(mJournal);
        return perdues;
    }

    FenetreImmediate fenetre;
    VitrineHv vitrine;
    // Before the server, which writes its last line as it ends.
    std::mutex mJournal;
    std::vector<std::string> journal, perdues;
    std::string fichierJournal;
    std::atomic<int> lignesRefusees{0};
    std::unique_ptr<ServeurPageHv> serveur;
    std::string hote;
};

TEST_F(ServeurHv, RequetesRefusees) {
    Demarre("");
    struct Cas {
        std::string Octets;
        int Code;
    };
    const std::string h = "Host: " + hote + "\r\n";
    const Cas cas[] = {
        {"GET / HTTP/1.1\r\n" + h + "X-Long: " + std::string(20000, 'a') + "\r\n\r\n", 431},
        {"POST /commande HTTP/1.1\r\n" + h + "X-Humveil: 1\r\nContent-Length: 100000\r\n\r\n" + std::string(5000, 'a'),
         413},
        {"POST /commande HTTP/1.1\r\n" + h + "X-Humveil: 1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 411},
        {std::string("\0\xFF\r\n\r\n", 6), 400},
        {"GET / HTTP/1.1\r\nHost: ailleurs.example:9192\r\n\r\n", 403}, // a site under a name of its own
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1:9192x\r\n\r\n", 403},
        {"PUT / HTTP/1.1\r\n" + h + "Content-Length: 0\r\n\r\n", 405},
        {"POST /commande HTTP/1.1\r\n" + h + "Content-Length: 9\r\n\r\nc=Button6", 403}, // not the page's script
        {"POST /commande HTTP/1.1\r\n" + h +
             "X-Humveil: 1\r\nOrigin: http://ailleurs.example\r\nContent-Length: 9\r\n\r\nc=Button6",
         403},
        {"POST /commande HTTP/1.1\r\n" + h + "X-Humveil: 1\r\nContent-Length: 5\r\n\r\nv=%ZZ", 400},
        {"POST /commande HTTP/1.1\r\n" + h + "X-Humveil: 1\r\nContent-Length: 9\r\n\r\nc=inconnu", 400},
        {"GET /../../etc/passwd HTTP/1.1\r\n" + h + "\r\n", 404},
        {"GET /image?apres=x HTTP/1.1\r\n" + h + "\r\n", 400},
        {"GET / HTTP/1.1\r\n" + h, 408}, // never whole
    };
    for (const Cas& c : cas) {
        const ReponseHv r = Echange(c.Octets);
        EXPECT_EQ(r.Code, c.Code) << c.Octets.substr(0, 80);
        EXPECT_NE(r.Entetes.find("Connection: close\r\n"), std::string::npos);
    }
    EXPECT_EQ(fenetre.Commandes, 1); // only the understood-or-not command that passed every check
    // The same page under the loopback names, whatever the port a tunnel forwards.
    for (const char* nom : {"127.0.0.1", "localhost:8000", "LOCALHOST"})
        EXPECT_EQ(Echange(std::string("GET / HTTP/1.1\r\nHost: ") + nom + "\r\n\r\n").Code, 200) << nom;
}

TEST_F(ServeurHv, EcouteSurLaBoucleLocaleSeulementEtEnNombreBorne) {
    Demarre("");
    // Another address of this host (as a remote one would) finds nothing.
    plat::TcpConnection ailleurs;
    EXPECT_FALSE(ailleurs.Connect("127.0.0.2", serveur->Port(), 1000));
    // Clients that say nothing hold at most MaxConnexions places, each only
    // until its request's time is over (then 408); the next client waits
    // for a place and gets its page, not a refusal.
    std::vector<std::unique_ptr<plat::TcpConnection>> muets;
    for (int i = 0; i < 4; ++i) {
        muets.push_back(std::make_unique<plat::TcpConnection>());
        ASSERT_TRUE(muets.back()->Connect("127.0.0.1", serveur->Port(), 1000));
    }
    EXPECT_EQ(Get("/").Code, 200);
    for (auto& m : muets) {
        char tampon[512];
        const int n = m->ReadWithTimeout(tampon, sizeof tampon, 2000);
        ASSERT_GT(n, 12);
        EXPECT_EQ(std::string(tampon, 12), "HTTP/1.1 408");
    }
}

TEST_F(ServeurHv, RienSansLeMotDePasse) {
    Demarre("clef");
    const auto verrouille = [&](const std::string& cookie) {
        const ReponseHv etat = Get("/etat", cookie);
        EXPECT_EQ(etat.Code, 200);
        EXPECT_EQ(etat.Corps, R"({"verrou":true,"alarme":false})");
        for (const char* chemin : {"/reglages", "/image?apres=0"}) {
            const ReponseHv r = Get(chemin, cookie);
            EXPECT_EQ(r.Code, 403) << chemin;
            EXPECT_EQ(r.Corps, "") << chemin;
        }
        EXPECT_EQ(Post("/commande", "c=Button6", "X-Humveil: 1\r\n" + cookie).Code, 403);
    };
    verrouille("");
    // The page names its browser.
    EXPECT_NE(Get("/").Entetes.find("Set-Cookie: Humveil" + std::to_string(serveur->Port()) + "v="),
              std::string::npos);
    for (const char* faux : {"mdp=", "mdp=cle", "mdp=clef2", "mdp=Clef", "autre=clef", "mdp=clef%00junk", "mdp=clef%00"}) {
        const ReponseHv r = Post("/mdp", faux);
        EXPECT_NE(r.Code, 200) << faux;
        EXPECT_EQ(r.Entetes.find("Set-Cookie"), std::string::npos) << faux;
        EXPECT_EQ(r.Corps, "") << faux;
    }
    // A session of the right length that the server never gave.
    const std::string nom = "Humveil" + std::to_string(serveur->Port());
    verrouille("Cookie: " + nom + "=" + std::string(32, '0') + "\r\n");
    EXPECT_EQ(fenetre.Commandes, 0);

    const ReponseHv ouvert = Post("/mdp", "mdp=clef");
    ASSERT_EQ(ouvert.Code, 200);
    const size_t p = ouvert.Entetes.find("Set-Cookie: " + nom + "=");
    ASSERT_NE(p, std::string::npos);
    const std::string jeton = ouvert.Entetes.substr(p + 12 + nom.size() + 1, 32);
    EXPECT_NE(ouvert.Entetes.find("; Path=/; HttpOnly; SameSite=Strict\r\n", p), std::string::npos);
    const std::string cookie = "Cookie: autre=1; " + nom + "=" + jeton + "\r\n";
    const ReponseHv reglages = Get("/reglages", cookie);
    EXPECT_EQ(reglages.Code, 200);
    EXPECT_NE(reglages.Corps.find("Zq7-secret"), std::string::npos);
    EXPECT_NE(reglages.Corps.find("PanelReglages"), std::string::npos);
    EXPECT_NE(Get("/etat", cookie).Corps.find("zone-secrete"), std::string::npos);
    EXPECT_EQ(Post("/commande", "c=Button6", "X-Humveil: 1\r\n" + cookie).Code, 200);
    // Another browser still has nothing.
    verrouille("");
}

TEST_F(ServeurHv, ImagesEtFenetreQuiNeRepondPas) {
    Demarre("");
    // No picture yet: told after the wait; the page's question starts the copies.
    EXPECT_EQ(Get("/image?apres=0").Code, 204);
    std::vector<uint8_t> bmp(TailleEnteteBmp + static_cast<size_t>(LongueurLigneBmp(66)) * 50, 200);
    PrepareEnteteBmp(bmp.data(), 50, 66);
    vitrine.Depose(bmp, 66, 50);
    const ReponseHv image = Get("/image?apres=0");
    ASSERT_EQ(image.Code, 200);
    EXPECT_NE(image.Entetes.find("Content-Type: image/jpeg\r\n"), std::string::npos);
    EXPECT_NE(image.Entetes.find("X-Image: 1\r\n"), std::string::npos);
    std::vector<uint8_t> decodee(1 << 20);
    int32_t taille = 0, largeur = 0, hauteur = 0;
    ASSERT_EQ(DecodeJpegBmp(reinterpret_cast<const uint8_t*>(image.Corps.data()),
                            static_cast<int32_t>(image.Corps.size()), 1, decodee.data(),
                            static_cast<int32_t>(decodee.size()), &taille, &largeur, &hauteur),
              0);
    EXPECT_EQ(largeur, 66);
    EXPECT_EQ(hauteur, 50);
    EXPECT_EQ(Get("/image?apres=1").Code, 204); // nothing newer
    EXPECT_EQ(Get("/image?apres=99").Code, 200); // a number from an earlier run

    serveur.reset();
    Demarre("", true);
    EXPECT_EQ(Get("/etat").Code, 503);
}

TEST_F(ServeurHv, LaFinNAttendNiLaFenetreNiUneImage) {
    // Questions that would wait far longer than the test: a window that never
    // answers and a picture that never comes. The server's end wakes them.
    ServeurPageHv::Reglages r;
    r.AttenteRequeteMs = 20000;
    r.AttenteFenetreMs = 20000;
    r.AttenteImageMs = 20000;
    std::atomic<int> postees{0};
    serveur = std::make_unique<ServeurPageHv>(
        fenetre, vitrine, [&postees](std::function<void()>) { ++postees; }, r);
    std::string erreur;
    ASSERT_TRUE(serveur->Demarre(erreur)) << erreur;
    hote = "127.0.0.1:" + std::to_string(serveur->Port());
    plat::TcpConnection etat, image;
    ASSERT_TRUE(etat.Connect("127.0.0.1", serveur->Port(), 2000));
    ASSERT_TRUE(image.Connect("127.0.0.1", serveur->Port(), 2000));
    ASSERT_TRUE(image.WriteAll("GET /image?apres=0 HTTP/1.1\r\nHost: " + hote + "\r\n\r\n", 2000));
    ASSERT_TRUE(etat.WriteAll("GET /etat HTTP/1.1\r\nHost: " + hote + "\r\n\r\n", 2000));
    // The question is with the window: its connection waits for the answer.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return postees.load() == 1; }, 2000));
    const int64_t debut = plat::NowMs();
    serveur.reset();
    EXPECT_LT(plat::NowMs() - debut, 2000);
}

// Failed tries of one browser take their turns after the first few, each
// longer than the one before, whether sent one after the other or together;
// so do the tries of all browsers together once they failed often enough.
// The right password still unlocks, in its turn.
TEST_F(ServeurHv, EssaisDuMotDePasseRalentisParNavigateurEtPourTous) {
    Demarre("clef");
    // Measured on the page's own clock, whole milliseconds from the same
    // monotonic source: read in finer units, a turn the page counted from
    // its clock's whole millisecond can end up to 1 ms short of the sum.
    const auto ms = [](int64_t depuis) { return plat::NowMs() - depuis; };
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Essai(Navigateur('a'), "mdp=faux" + std::to_string(i)).Code, 403);
    // From the fifth failure on, each try waits 100, 200, then 400 ms after
    // the one before: counted from the fifth try, the later ones end no
    // sooner than the sum of the waits before them.
    const int64_t debut = plat::NowMs();
    EXPECT_EQ(Essai(Navigateur('a'), "mdp=faux").Code, 403);
    int64_t attendu = 0;
    for (const int delai : {100, 200, 400}) {
        attendu += delai;
        EXPECT_EQ(Essai(Navigateur('a'), "mdp=faux").Code, 403);
        EXPECT_GE(ms(debut), attendu) << "a try did not wait its turn";
    }
    // 8 failures in all: browser b's first two are free, then browsers
    // that never failed wait for the turns of all.
    EXPECT_EQ(Essai(Navigateur('b'), "mdp=faux").Code, 403);
    const int64_t tous = plat::NowMs();
    EXPECT_EQ(Essai(Navigateur('c'), "mdp=faux").Code, 403);
    EXPECT_EQ(Essai(Navigateur('d'), "mdp=faux").Code, 403);
    EXPECT_EQ(Essai(Navigateur('e'), "mdp=faux").Code, 403);
    EXPECT_GE(ms(tous), 100 + 200);
    // Tries sent together are no faster: one waits its turn, the next
    // would wait beyond the bound and is refused at once.
    std::vector<int> codes(2);
    {
        std::vector<std::thread> fils;
        for (int i = 0; i < 2; ++i)
            fils.emplace_back([&, i] { codes[static_cast<size_t>(i)] = Essai(Navigateur('f'), "mdp=faux").Code; });
        for (auto& f : fils) f.join();
    }
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (std::vector<int>{403, 429}));
    const ReponseHv ouvert = Essai(Navigateur('g'), "mdp=clef");
    EXPECT_EQ(ouvert.Code, 200);
    EXPECT_NE(ouvert.Entetes.find("Set-Cookie: Humveil"), std::string::npos);
    // The success clears the count: the next failures are free again.
    const ReponseHv apres = Essai(Navigateur('a'), "mdp=faux");
    EXPECT_EQ(apres.Code, 403);
}

// The failures reach the log as a count, at most once a minute, and at the
// end for the last minute; never what was typed.
TEST_F(ServeurHv, EchecsAuJournalUneFoisParMinuteSansCeQuiEtaitTape) {
    testsupport::FakeClock horloge;
    Demarre("clef");
    for (const char* faux : {"mdp=tentative-1", "mdp=tentative-2", "mdp=tentative-3"})
        EXPECT_EQ(Essai(Navigateur('a'), faux).Code, 403);
    EXPECT_EQ(Journal(), (std::vector<std::string>{"Mot de passe des réglages refusé 1 fois"}));
    horloge.AdvanceMs(61000);
    for (const char* faux : {"mdp=tentative-4", "mdp=tentative-5"}) EXPECT_EQ(Essai(Navigateur('b'), faux).Code, 403);
    EXPECT_EQ(Essai(Navigateur('b'), "mdp=clef").Code, 200);
    EXPECT_EQ(Essai(Navigateur('c'), "mdp=tentative-6").Code, 403);
    serveur.reset();
    // The second minute's count goes when its first failure comes, or (the
    // log's thread looked at the clock only once it had moved on, as on a
    // loaded machine) the moment the minute ends: three lines either way,
    // six failures counted once each.
    const std::vector<std::string> journal = Journal();
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[0], "Mot de passe des réglages refusé 1 fois");
    int total = 0;
    for (const std::string& ligne : journal) {
        int n = 0;
        ASSERT_EQ(std::sscanf(ligne.c_str(), "Mot de passe des réglages refusé %d fois", &n), 1) << ligne;
        EXPECT_TRUE(ligne == "Mot de passe des réglages refusé " + std::to_string(n) + " fois") << ligne;
        total += n;
    }
    EXPECT_EQ(total, 6);
}

// Two local programs guess without pause, one naming no browser and one
// always the same: they keep meeting the limit (429 at once), yet a new
// browser, named by the page as a browser is, gets in with the right
// password within a few seconds, each time one comes; the tries of all only
// delay it.
TEST_F(ServeurHv, SousDeuxDevineursSansPauseUnNavigateurNeufEntre) {
    Demarre("clef");
    std::atomic<bool> fin{false};
    std::atomic<int> refuses{0};
    std::vector<std::thread> devineurs;
    for (const std::string& cookie :
         {std::string(), "Cookie: Humveil" + std::to_string(serveur->Port()) + "v=" + Navigateur('z') + "\r\n"})
        devineurs.emplace_back([&, cookie] {
            for (int i = 0; !fin; ++i)
                if (Post("/mdp", "mdp=essai" + std::to_string(i), "X-Humveil: 1\r\n" + cookie).Code == 429) ++refuses;
        });
    for (int navigateur = 0; navigateur < 3; ++navigateur) {
        // The guessers have filled the turns of all browsers.
        // A failure ends the loop, never the test: the guessers must still
        // be stopped and joined.
        refuses = 0;
        if (!testsupport::WaitUntil([&] { return refuses.load() > 0; }, 10000)) {
            ADD_FAILURE() << "the guessers meet no limit";
            break;
        }
        const std::string nom = NavigateurDeLaPage();
        if (nom.size() != 32u) {
            ADD_FAILURE() << "no browser name in the page: " << nom;
            break;
        }
        const int64_t debut = plat::NowMs();
        const ReponseHv r =
            Post("/mdp", "mdp=clef", "X-Humveil: 1\r\nCookie: Humveil" + std::to_string(serveur->Port()) + "v=" + nom + "\r\n");
        EXPECT_EQ(r.Code, 200) << "browser " << navigateur;
        EXPECT_NE(r.Entetes.find("Set-Cookie: Humveil" + std::to_string(serveur->Port()) + "="), std::string::npos);
        EXPECT_LT(plat::NowMs() - debut, 5000);
    }
    fin = true;
    for (auto& d : devineurs) d.join();
}

// Two local programs guess without pause, naming a new browser at each try,
// so they fill the turns of new browsers as well as those of all: a brand-new
// browser may then be refused, but the browser that unlocked the page before
// gets in with the right password each time it comes back while they go on.
// Its own failures still slow it as any browser's do.
TEST_F(ServeurHv, SousDesDevineursQuiSeRenommentLeNavigateurDejaOuvertEntre) {
    Demarre("clef");
    const std::string proprietaire = NavigateurDeLaPage();
    ASSERT_EQ(proprietaire.size(), 32u);
    ASSERT_EQ(Essai(proprietaire, "mdp=clef").Code, 200);
    std::atomic<bool> fin{false};
    std::atomic<int> refuses{0};
    std::vector<std::thread> devineurs;
    for (const char* prefixe : {"a", "b"})
        devineurs.emplace_back([&, prefixe] {
            for (int i = 0; !fin; ++i) {
                std::string nom = prefixe + std::to_string(i);
                nom.insert(0, 32 - nom.size(), '0'); // a name of the page's length, new at each try
                if (Essai(nom, "mdp=essai" + std::to_string(i)).Code == 429) ++refuses;
            }
        });
    for (int retour = 0; retour < 3; ++retour) {
        // The guessers have filled the turns of new browsers.
        refuses = 0;
        if (!testsupport::WaitUntil([&] { return refuses.load() > 0; }, 10000)) {
            ADD_FAILURE() << "the guessers meet no limit";
            break;
        }
        const ReponseHv r = Essai(proprietaire, "mdp=clef");
        EXPECT_EQ(r.Code, 200) << "return " << retour;
        EXPECT_NE(r.Entetes.find("Set-Cookie: Humveil" + std::to_string(serveur->Port()) + "="), std::string::npos);
    }
    fin = true;
    for (auto& d : devineurs) d.join();
    // Its own limit holds: after its free failures and the turns they earn,
    // of two tries sent together one waits its turn and the other is refused.
    // On the machine's clock that holds only if the pair comes within 200 ms
    // of the last turn (the first would then wait 400 ms, the second 800 ms,
    // beyond the 600 ms bound); a loaded machine sends it later. From here
    // the page's clock is the test's, moved to each turn: the pair is judged
    // at the last turn however late it comes. The browser that unlocked the
    // page waits for its own turns only, which its success cleared.
    testsupport::FakeClock horloge;
    testsupport::ArretAvantHorloge arret([&] { serveur.reset(); });
    // Five free failures, then three whose turns come 100, 200 and 400 ms
    // after the one before.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Essai(proprietaire, "mdp=faux").Code, 403);
    for (const int delai : {100, 200, 400}) {
        horloge.AdvanceMs(delai);
        EXPECT_EQ(Essai(proprietaire, "mdp=faux").Code, 403);
    }
    std::array<std::atomic<int>, 2> recus{};
    {
        std::vector<std::thread> fils;
        for (size_t i = 0; i < 2; ++i) fils.emplace_back([&, i] { recus[i] = Essai(proprietaire, "mdp=faux").Code; });
        // The clock reaches the waiting try's turn once the other try was
        // answered: moved earlier, it would leave the second try a shorter
        // wait. Moved far enough for both, so that neither is left waiting
        // when the page refuses none.
        testsupport::WaitUntil([&] { return recus[0] != 0 || recus[1] != 0; }, 60000);
        horloge.AdvanceMs(800);
        for (auto& f : fils) f.join();
    }
    std::vector<int> codes = {recus[0], recus[1]};
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (std::vector<int>{403, 429}));
}

// With no descriptor left, a failed accept is logged ("Descripteurs
// épuisés") through the descriptor the page keeps for it, once a minute;
// when the line could not be written (refused here), the minute's slot
// stays for the next failed accept. The browser that waited in the queue
// gets its page once descriptors are back.
TEST_F(ServeurHv, SansDescripteurLaLigneEstEcriteUneFoisParMinute) {
    for (const int refusees : {0, 1}) {
        SCOPED_TRACE(refusees);
        testsupport::FakeClock horloge; // the minute does not turn meanwhile
        testsupport::ArretAvantHorloge arret([&] { serveur.reset(); });
        testsupport::TempDir dossier;
        fichierJournal = dossier / "Humveil0.log";
        lignesRefusees = refusees;
        journal.clear();
        perdues.clear();
        Demarre("");
        plat::TcpConnection navigateur;
        bool connecte = false, ecrite = false;
        {
            testsupport::SansDescripteurs plus;
            plus.Libere(1);
            connecte = navigateur.Connect("127.0.0.1", serveur->Port(), 2000);
            ecrite = connecte && testsupport::WaitUntil([&] { return !Journal().empty(); }, 10000);
            // A few more failed accepts: still one line this minute.
            if (ecrite) std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        }
        ASSERT_TRUE(connecte);
        EXPECT_TRUE(ecrite) << Perdues().size() << " lines lost";
        EXPECT_EQ(Journal(), (std::vector<std::string>{"Descripteurs épuisés"}));
        EXPECT_EQ(Perdues().size(), static_cast<size_t>(refusees));
        EXPECT_EQ(plat::ReadWholeFile(fichierJournal).value_or(""), "Descripteurs épuisés\n");
        ASSERT_TRUE(navigateur.WriteAll("GET / HTTP/1.1\r\nHost: " + hote + "\r\n\r\n", 2000));
        char tampon[32];
        EXPECT_EQ(navigateur.ReadWithTimeout(tampon, 12, 5000), 12);
        EXPECT_EQ(std::string(tampon, 12), "HTTP/1.1 200");
        serveur.reset();
    }
}

// A burst of failures that stops is logged whole once its period is over,
// with no later try to bring the line; nothing is logged twice.
TEST_F(ServeurHv, SalveArreteeJournaliseeEntiereALaFinDeSaPeriode) {
    Demarre("clef", false, 3000);
    for (const char* faux : {"mdp=tentative-1", "mdp=tentative-2", "mdp=tentative-3"})
        EXPECT_EQ(Essai(Navigateur('a'), faux).Code, 403);
    EXPECT_EQ(Journal(), (std::vector<std::string>{"Mot de passe des réglages refusé 1 fois"}));
    const std::vector<std::string> lignes = {"Mot de passe des réglages refusé 1 fois",
                                             "Mot de passe des réglages refusé 2 fois"};
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Journal() == lignes; }, 15000)) << Journal().size() << " lines";
    serveur.reset();
    EXPECT_EQ(Journal(), lignes);
}

} // namespace
