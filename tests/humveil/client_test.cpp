// The picture client against a protected snapshot source (lighttpd with its
// authentication module) and against a source that falls silent.
#include "../core/EspaceReseau.h"
#include "CameraLighttpd.h"
#include "FakeClock.h"
#include "TestPaths.h"
#include "U_Th_RecupJpg.h"
#include "common/U_DecodageJpeg.h"
#include "common/U_ImageBmp.h"
#include "platform/Files.h"
#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using testsupport::TempDir;
using testsupport::WaitUntil;

namespace {

constexpr int PortCamera = 8081;

std::vector<uint8_t> JpegGris(int32_t largeur, int32_t hauteur) {
    std::vector<uint8_t> bmp(TailleEnteteBmp + static_cast<size_t>(LongueurLigneBmp(largeur)) * hauteur, 90);
    PrepareEnteteBmp(bmp.data(), hauteur, largeur);
    std::vector<uint8_t> j(1 << 20);
    int32_t lg = 0;
    EncodeJpegBmp(bmp.data(), static_cast<int32_t>(bmp.size()), 80, j.data(), &lg, static_cast<int32_t>(j.size()));
    j.resize(static_cast<size_t>(lg));
    return j;
}

struct Client {
    BoiteImages boite;
    Th_RecupJpg client{boite};
    std::atomic<int> images{0};
    Client() {
        client.SurNouvelleImage = [this] { ++images; };
        client.Start();
    }
};

class CameraProtegee : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
        camera.Image(JpegGris(130, 70));
        ASSERT_TRUE(camera.Demarre());
    }
    SourceImages Source(const std::string& motDePasse) {
        return SourceImages{"127.0.0.1", PortCamera, "admin", motDePasse, "/cgi-bin/snapshot.cgi?channel=1&subtype=1",
                            true};
    }
    std::vector<std::string> Statuts() { return camera.Statuts(); }

    TempDir dossier;
    testsupport::CameraLighttpd camera{dossier.Path(), PortCamera, GetParam(), "s3cret"};
};

// The first request carries no credentials; the challenge is answered in its
// own scheme and kept, so later snapshots go through without a new refusal.
TEST_P(CameraProtegee, ReponseAuDefiGardeePourLesInstantanesSuivants) {
    Client c;
    c.client.Connecte(Source("s3cret"));
    ASSERT_TRUE(WaitUntil([&] { return c.images >= 4; })) << "no snapshot";
    std::vector<uint8_t> image;
    int32_t largeur = 0, hauteur = 0;
    ASSERT_TRUE(c.boite.Prend(image, largeur, hauteur));
    EXPECT_EQ(largeur, 130);
    EXPECT_EQ(hauteur, 70);
    EXPECT_EQ(image.size(), static_cast<size_t>(TailleEnteteBmp + LongueurLigneBmp(130) * 70));
    EXPECT_TRUE(c.client.EstConnecte());
    c.client.Deconnecte();
    const auto s = Statuts();
    ASSERT_GE(s.size(), 5u);
    EXPECT_EQ(s[0], "401");
    int refus = 0;
    for (const auto& x : s) refus += x == "401";
    EXPECT_EQ(refus, 1) << "the answer was not kept";
}

TEST_P(CameraProtegee, MauvaisMotDePasseAbandonne) {
    Client c;
    c.client.Connecte(Source("faux"));
    ASSERT_TRUE(WaitUntil([&] { return !c.client.EstConnecte(); }));
    EXPECT_EQ(c.images, 0);
    EXPECT_EQ(Statuts(), (std::vector<std::string>{"401", "401"}));
}

INSTANTIATE_TEST_SUITE_P(Methodes, CameraProtegee, ::testing::Values("digest", "basic"));

// A stream that stops sending: after five silent seconds (on the test's
// clock) the client gives up and stays disconnected.
TEST(Silence, CinqSecondesSansDonneesDeconnecte) {
    testsupport::FakeClock horloge;
    plat::TcpListener ecoute;
    ASSERT_TRUE(ecoute.Listen(0, "127.0.0.1"));
    Client c;
    c.client.Connecte(SourceImages{"127.0.0.1", ecoute.LocalPort(), "", "", "/video", false});
    // The client's thread first clears its picture buffers (12 MB) and only
    // then connects: on a loaded machine that thread may take far longer
    // than 10 s to come, so its connection is awaited with a generous bound.
    auto cnx = ecoute.Accept(120000);
    ASSERT_TRUE(cnx);
    ASSERT_TRUE(cnx->WriteAll(std::string("HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\n\r\n")));
    EXPECT_TRUE(c.client.EstConnecte());
    EXPECT_TRUE(WaitUntil([&] {
        horloge.AdvanceMs(1000);
        return !c.client.EstConnecte();
    }));
}

// The recorder's streaming server reads Basic credentials and never
// challenges: they go with the first request.
TEST(ServeurEnregistreur, BasicDesLaPremiereDemande) {
    plat::TcpListener ecoute;
    ASSERT_TRUE(ecoute.Listen(0, "127.0.0.1"));
    Client c;
    SourceImages s{"127.0.0.1", ecoute.LocalPort(), "bob", "pw", "/CNX_WEB_MJPEG;1;0;bob;", false};
    s.BasicDEmblee = true;
    c.client.Connecte(s);
    auto cnx = ecoute.Accept(10000);
    ASSERT_TRUE(cnx);
    std::string requete;
    char b[1024];
    while (requete.find("\r\n\r\n") == std::string::npos) {
        const int r = cnx->ReadWithTimeout(b, sizeof b, 10000);
        ASSERT_GT(r, 0) << requete;
        requete.append(b, static_cast<size_t>(r));
    }
    EXPECT_EQ(requete.rfind("GET /CNX_WEB_MJPEG;1;0;bob; HTTP/1.0\r\n", 0), 0u) << requete;
    EXPECT_NE(requete.find("\r\nAuthorization: Basic Ym9iOnB3\r\n"), std::string::npos) << requete;
    c.client.Deconnecte();
}

} // namespace
