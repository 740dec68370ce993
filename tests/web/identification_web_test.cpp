// Who a web request acts for, and which camera stream its number designates.
#include "ConstructeurFiches.h"
#include "U_Dossiers.h"
#include "U_IdentificationWeb.h"
#include "U_LecteurHttp.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Signs users in against records written to disk, then turns the requested camera number into a
// stream position. The fixture adds records to inst.fiches, EcritFiches puts them in the users
// file, and IdentifieRequeteWeb then gets a name, a request text and an address. Settings and page
// sign-ins are global state that outlives a test. The FluxWeb tests need neither file nor fixture,
// as they build streams, cameras and identities by hand and pass them in.
class IdentificationWeb : public ::testing::Test {
protected:
    // ReglagesCharges is reset only here, not in TearDown, so a test that turns AccesLibre on
    // leaves it on for code running after it without this fixture.
    void SetUp() override {
        ReglagesCharges = ReglagesEnregistreur{};
        OublieSessionsPage();
    }
    void TearDown() override { OublieSessionsPage(); }

    // Each row of droits is camera number, view, playback and PTZ right, stored in slots from 0
    // upwards. The returned reference lets a test alter the record further, which must happen
    // before EcritFiches.
    FicheUtilisateur& Utilisateur(const char* nom, const char* mdp, bool web,
                                  std::initializer_list<std::array<int32_t, 4>> droits) {
        auto& u = testsupport::AjouteUtilisateur(inst.fiches, nom, mdp);
        u.CompteWebActif(web ? 1 : 0);
        int i = 0;
        for (const auto& d : droits) {
            u.DroitsCameras(i).NumeroCamera(d[0]);
            u.DroitsCameras(i).DroitVisu(static_cast<uint8_t>(d[1]));
            u.DroitsCameras(i).DroitMagneto(static_cast<uint8_t>(d[2]));
            u.DroitsCameras(i).DroitPtz(static_cast<uint8_t>(d[3]));
            ++i;
        }
        return u;
    }

    // The user appears only in the Authorization header, while the path carries a neutral x. The
    // name asked for is passed to IdentifieRequeteWeb separately, so a test can make the two
    // disagree.
    static std::string Requete(const std::string& user, const std::string& mdp) {
        return "GET /CNX_WEB_MJPEG;1;0;x; HTTP/1.1\r\nHost: h\r\nAuthorization: " + AutorisationBasic(user, mdp) +
               "\r\n\r\n";
    }

    testsupport::InstallationTest inst;
};

// EcritFiches is not called, so there is no users file. The empty request proves nothing about
// "qui", which leaves the AccesLibre setting alone to decide.
TEST_F(IdentificationWeb, WithoutUsersFileOnlyFreeAccessGivesEveryRight) {
    for (const uint8_t libre : {0, 1}) {
        ReglagesCharges.AccesLibre(libre);
        const IdentiteWeb id = IdentifieRequeteWeb("qui", "", "127.0.0.9");
        EXPECT_EQ(id.Acceptee, libre != 0);
        EXPECT_EQ(id.SansFichier, libre != 0);
    }
}

TEST_F(IdentificationWeb, WhoMaySignIn) {
    ReglagesCharges.AccesLibre(1); // a users file that exists is obeyed all the same
    Utilisateur("bob", "secret", true, {{5, 1, 0, 0}});
    Utilisateur("sanweb", "pw", false, {{5, 1, 0, 0}});
    Utilisateur("zed", "pw", true, {{5, 1, 1, 1}});
    inst.EcritFiches();
    // Page sign-ins are tied to an address. These two differ only in their end, 60 seconds ahead
    // against one second past, so the "ended" row fails through time alone.
    InscritSessionPage("127.0.0.7", "bob", plat::GetClock().EpochSeconds() + 60);
    InscritSessionPage("127.0.0.8", "bob", plat::GetClock().EpochSeconds() - 1);

    struct Cas {
        const char* Nom;
        std::string Utilisateur;
        std::string Requete;
        const char* Adresse;
        bool Acceptee;
        bool Tous;
        const char* Fiche;
    };
    const Cas cas[] = {
        {"right Basic", "bob", Requete("bob", "secret"), "127.0.0.3", true, false, "bob"},
        {"wrong password", "bob", Requete("bob", "secreT"), "127.0.0.3", false, false, ""},
        {"Basic of another user", "zed", Requete("bob", "secret"), "127.0.0.3", false, false, ""},
        {"no Basic, no page", "bob", "GET / HTTP/1.1\r\n\r\n", "127.0.0.3", false, false, ""},
        {"web account off", "sanweb", Requete("sanweb", "pw"), "127.0.0.3", false, false, ""},
        {"live page sign-in", "bob", "", "127.0.0.7", true, false, "bob"},
        {"page of another user", "zed", "", "127.0.0.7", false, false, ""},
        {"ended page sign-in", "bob", "", "127.0.0.8", false, false, ""},
        {"unknown name, never the last record", "nobody", Requete("nobody", "pw"), "127.0.0.3", false, false, ""},
        {"empty name", "", Requete("", ""), "127.0.0.1", false, false, ""},
        {"every user from this host", UtilisateurUniverselWeb, "", "127.0.0.1", true, true, ""},
        {"every user from outside", UtilisateurUniverselWeb, "", "127.0.0.3", false, false, ""},
        {"every user from a signed-in page keeps its rights", UtilisateurUniverselWeb, "", "127.0.0.7", true, false,
         "bob"},
    };
    for (const Cas& c : cas) {
        const IdentiteWeb id = IdentifieRequeteWeb(c.Utilisateur, c.Requete.c_str(), c.Adresse);
        EXPECT_EQ(id.Acceptee, c.Acceptee) << c.Nom;
        EXPECT_EQ(id.TousUtilisateurs, c.Tous) << c.Nom;
        EXPECT_FALSE(id.SansFichier) << c.Nom;
        // An identity standing for every user has no single record to compare, so Fiche is read
        // only for an accepted, named user.
        if (c.Acceptee && !c.Tous) {
            EXPECT_EQ(id.Fiche.NomUtilisateur(), c.Fiche) << c.Nom;
        }
    }
}

// Name, password and web account are all in order, so the hours alone can cause the refusal.
TEST_F(IdentificationWeb, OutsideItsHoursAUserIsRefused) {
    auto& u = Utilisateur("nuit", "pw", true, {{5, 1, 1, 1}});
    u.HoraireRestreint(1); // an empty grid: never
    inst.EcritFiches();
    EXPECT_FALSE(IdentifieRequeteWeb("nuit", Requete("nuit", "pw").c_str(), "127.0.0.3").Acceptee);
}

TEST(FluxWeb, StreamRuleOfEachUsage) {
    // Camera 7: MJPEG main, display stream, H.264 stream; camera 8: MJPEG
    // main only; camera 9: MPEG-4 main only.
    const std::vector<FormeFluxWeb> flux = {
        {7, 1, 1}, {7, 2, 2}, {7, 3, 2}, {8, 1, 1}, {8, 4, 1}, {9, 1, 3},
    };
    struct Cas {
        int32_t Camera;
        UsageFluxWeb Usage;
        // Counts from 1 within flux, and 0 means that no stream suits.
        int32_t Position;
    };
    // Camera 7 live gives 2, its display stream, although its main stream stands first. Camera 9's
    // sole entry is the sixth: good for playback, so 6, but not for live, so 0. Camera 10 has no
    // entry at all.
    const Cas cas[] = {
        {7, UsageFluxWeb::Live, 2},    {7, UsageFluxWeb::H264, 3},    {7, UsageFluxWeb::Lecture, 1},
        {8, UsageFluxWeb::Live, 5},    {8, UsageFluxWeb::H264, 0},    {9, UsageFluxWeb::Live, 0},
        {9, UsageFluxWeb::Lecture, 6}, {10, UsageFluxWeb::Live, 0},
    };
    for (const Cas& c : cas)
        EXPECT_EQ(ChoisitFluxWeb(flux, c.Camera, c.Usage), c.Position) << c.Camera << " " << int(c.Usage);
}

TEST(FluxWeb, TheNumberCountsTheAllowedCamerasOrEveryRecord) {
    std::vector<FicheCamera> cameras(4);
    const int32_t numeros[] = {3, 5, 6, 9};
    for (size_t i = 0; i < 4; ++i) {
        cameras[i].NumeroCamera(numeros[i]);
        // Camera 3 is the inactive one. The row expecting position 1 for number 1 would fail if
        // unused records were skipped.
        cameras[i].CameraActive(i != 0 ? 1 : 0);
    }
    // One stream per camera, in the order of the camera records, so an expected position also
    // names the camera: 4 is camera 9.
    const std::vector<FormeFluxWeb> flux = {{3, 1, 1}, {5, 1, 1}, {6, 1, 1}, {9, 1, 1}};
    IdentiteWeb bob;
    bob.Acceptee = true;
    // Camera 6 is listed without the view right, so bob's count runs over 5 and 9 only. Number 2
    // is then camera 9, and number 3 is past the end.
    const std::pair<int32_t, uint8_t> droits[] = {{5, 1}, {6, 0}, {9, 1}};
    for (int i = 0; i < 3; ++i) {
        bob.Fiche.DroitsCameras(i).NumeroCamera(droits[i].first);
        bob.Fiche.DroitsCameras(i).DroitVisu(droits[i].second);
    }
    IdentiteWeb tous;
    tous.Acceptee = tous.TousUtilisateurs = true;
    IdentiteWeb libre;
    libre.Acceptee = libre.SansFichier = true;
    IdentiteWeb refuse;
    struct Cas {
        const char* Nom;
        const IdentiteWeb* Id;
        int32_t Numero;
        // Tells whether the cameras file could be read. The cameras vector is passed full in every
        // row, so a false here must change the result by itself.
        bool Lues;
        int32_t Position;
    };
    const Cas cas[] = {
        {"allowed 5 and 9: 2 is camera 9", &bob, 2, true, 4},
        {"beyond the allowed ones", &bob, 3, true, 0},
        {"every record counts, used or not", &tous, 1, true, 1},
        {"every record, beyond the file", &tous, 5, true, 0},
        {"no users file: a position", &libre, 3, true, 3},
        {"no users file, beyond the table", &libre, 5, true, 0},
        {"no cameras file: refused for a user", &bob, 1, false, 0},
        {"no cameras file: a position from this host", &tous, 2, false, 2},
        {"refused identity", &refuse, 1, true, 0},
        {"number 0", &tous, 0, true, 0},
    };
    for (const Cas& c : cas)
        EXPECT_EQ(PositionFluxWeb(*c.Id, c.Numero, cameras, c.Lues, flux, UsageFluxWeb::Live, GenreDroitWeb::Visu),
                  c.Position)
            << c.Nom;
}

} // namespace
