// The streaming server on a real socket of 127.0.0.1, over camera streams of
// the camera table fed by hand: the exact bytes of its replies (stream
// header, JPEG and H.264 parts, fallback pictures, the stop), the slots it
// takes and gives back, and the snapshot's give-up. Its pauses run on a
// test clock.
#include "../core/EspaceReseau.h"
#include "ConstructeurFiches.h"
#include "FakeClock.h"
#include "TestPaths.h"
#include "TexteCp1252.h"
#include "U_Confiance.h"
#include "U_Dossiers.h"
#include "U_ArborescenceEnregistrement.h"
#include "U_DecodageJpeg.h"
#include "U_EtatEnregistreur.h"
#include "U_EvenementsIO.h"
#include "U_ImageBmp.h"
#include "U_SpectateursFlux.h"
#include "U_TexteCaisse.h"
#include "U_TH_RecupVideo.h"
#include "U_TH_WebMjpeg.h"
#include "U_TH_analyse.h"
#include "U_Verrous.h"
#include "platform/Files.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <string>
#include <vector>

namespace {

const std::string Logo = "\xFF\xD8logo\xFF\xD9";
const std::string Defaut = "\xFF\xD8" "defaut\xFF\xD9";
const std::string SansVideo = "\xFF\xD8novideo\xFF\xD9";

class ServeurFlux : public ::testing::Test {
protected:
    void SetUp() override {
        ArretDemande = 0;
        ArretFluxWeb = 0;
        ReglagesCharges = ReglagesEnregistreur{};
        ReglagesCharges.AccesLibre(1);
        NbAnalyses = NbMaxAnalysesConfig; // no analyser starts here
        plat::MakeTree(DossierDevices);
        plat::ReplaceFileAtomically(std::string(DossierDevices) + "/modeles.lst", "Generic;generic.txt\n");
        plat::ReplaceFileAtomically(std::string(DossierDevices) + "/generic.txt", "#MJPEG:CGI\n");
        ChargeConfiance();
        plat::ReplaceFileAtomically(inst.Web() + "/logo.jpg", Logo);
        plat::ReplaceFileAtomically(inst.Web() + "/defaut.jpg", Defaut);
        plat::ReplaceFileAtomically(inst.Web() + "/novideo.jpg", SansVideo);
        // Below the ephemeral range, so no client socket of a test running
        // beside this one takes it.
        std::random_device alea;
        for (int essai = 0; essai < 100 && !port_; ++essai) {
            const int p = 20000 + static_cast<int>(alea() % 10000);
            plat::TcpListener libre;
            if (libre.Listen(p, "127.0.0.1")) port_ = p;
        }
        ASSERT_NE(port_, 0);
        PortWebMjpeg = port_;
        PortWeb = port_ - 1;
    }

    void TearDown() override {
        serveur_.reset();
        for (int i = 0; i < NbMaxFlux; ++i) TableCameras[i] = nullptr;
        NbCameras = 0;
        flux_.clear();
        ArretFluxWeb = 0;
        NbAnalyses = 0;
    }

    void Demarre() {
        serveur_.reset(plat::Thread::Create<TH_WebMjpeg>(false));
        // Once the listener is up (a probe that sends nothing gets nothing).
        for (int i = 0; i < 500; ++i) {
            plat::TcpConnection essai;
            if (essai.Connect("127.0.0.1", port_, 1000)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FAIL() << "the server does not listen";
    }

    TH_RecupVideo& AjouteFlux(const char* nom, int32_t numero, int32_t role, int32_t codec) {
        ConfigCamera c;
        std::memset(&c, 0, sizeof c);
        plat::CopyText(c.NomCamera, nom);
        plat::CopyText(c.NomHote, "127.0.0.1");
        c.IndiceCamera = static_cast<int32_t>(flux_.size());
        c.Codec = codec;
        c.RoleFlux = role;
        c.CaisseOmc = -1;
        auto f = std::make_unique<TH_RecupVideo>(true, numero, c, true);
        f->NumeroCamera = numero;
        TableCameras[flux_.size()] = f.get();
        flux_.push_back(std::move(f));
        NbCameras = static_cast<int32_t>(flux_.size());
        return *flux_.back();
    }

    // A minute recorded at 9:59 on 14/12/2026 under `racine`: `images` test
    // pictures made by ffmpeg at `cadence` a second (H.264 for codec 2, else
    // JPEG), under a header that says they took `ms`.
    void EnregistreMinute(const std::string& racine, int32_t codec, const char* extension, uint32_t images, uint32_t ms,
                          int cadence) {
        const std::string brut = inst.Programme() + "brut." + extension;
        ASSERT_EQ(testsupport::RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=" +
                                          std::to_string(cadence) + " -frames:v " + std::to_string(images) +
                                          (codec == 2 ? " -c:v libx264 -threads 1 -bf 0 -f h264 '" : " -c:v mjpeg -f mjpeg '") +
                                          brut + "'"),
                  0);
        uint8_t entete[8];
        EcritEntier32(entete, images);
        EcritEntier32(entete + 4, ms);
        DateMinuteEnreg quand = {2026, 12, 14, 9, 59};
        char chemin[TailleCheminMinute], dossier[TailleCheminMinute];
        CheminMinute(chemin, sizeof chemin, racine.c_str(), quand, extension);
        DossierHeure(dossier, sizeof dossier, racine.c_str(), quand);
        ASSERT_TRUE(plat::MakeTree(dossier));
        ASSERT_TRUE(plat::ReplaceFileAtomically(
            chemin, std::string(reinterpret_cast<char*>(entete), 8) + plat::ReadWholeFile(brut).value_or("")));
    }

    // The camera hands out a block.
    static void Bloc(TH_RecupVideo& f, const std::string& octets, int32_t indice) {
        {
            PriseVerrouCamera verrou(indice);
            std::memcpy(f.BufferImage, octets.data(), octets.size());
            f.LgImage = static_cast<int32_t>(octets.size());
            f.CompteurImage = f.CompteurImage.load() + 1;
        }
        ReveilleSpectateurs(indice);
    }

    static int SlotsPris(const TH_RecupVideo& f) {
        int n = 0;
        for (const auto& s : f.SlotClientLibre) n += s.load() ? 0 : 1;
        return n;
    }

    // N viewers of stream 1, each asking with a header of its own (the
    // same request twice from one address is dropped as a retry), each once
    // the one before had its stream header (a second stream request from
    // the address stops a stream that has not begun yet); back once they
    // all hold a slot of f.
    std::vector<std::unique_ptr<plat::TcpConnection>> Spectateurs(int N, const TH_RecupVideo& f) {
        std::vector<std::unique_ptr<plat::TcpConnection>> v;
        for (int n = 0; n < N; ++n) {
            auto c = std::make_unique<plat::TcpConnection>();
            EXPECT_TRUE(c->Connect("127.0.0.1", port_, 2000));
            EXPECT_TRUE(c->WriteAll("GET /CNX_WEB_MJPEG;1;0;_____ALL_USERS_____; HTTP/1.1\r\nX-Viewer: " +
                                    std::to_string(n) + "\r\n\r\n"));
            std::string entete;
            char b[82];
            while (entete.size() < sizeof b) {
                const int r = c->ReadWithTimeout(b, sizeof b - entete.size(), 10000);
                if (r <= 0) break;
                entete.append(b, static_cast<size_t>(r));
            }
            EXPECT_EQ(entete, EnteteFluxWeb()) << "viewer " << n;
            v.push_back(std::move(c));
        }
        EXPECT_TRUE(testsupport::WaitUntil([&] { return SlotsPris(f) == N; }, 20000));
        return v;
    }

    // Sends the request; reads until the server closes or Assez bytes came.
    std::string Echange(const std::string& requete, size_t Assez = SIZE_MAX,
                        std::unique_ptr<plat::TcpConnection>* garde = nullptr, int attenteMs = 10000) {
        auto c = std::make_unique<plat::TcpConnection>();
        EXPECT_TRUE(c->Connect("127.0.0.1", port_, 2000));
        EXPECT_TRUE(c->WriteAll(requete));
        std::string recu;
        char tampon[65536];
        while (recu.size() < Assez) {
            const int r = c->ReadWithTimeout(tampon, sizeof tampon, attenteMs);
            if (r <= 0) break;
            recu.append(tampon, static_cast<size_t>(r));
        }
        if (garde) *garde = std::move(c);
        return recu;
    }

    testsupport::InstallationTest inst;
    testsupport::FakeClock horloge;
    int port_ = 0;
    std::unique_ptr<TH_WebMjpeg> serveur_;
    std::vector<std::unique_ptr<TH_RecupVideo>> flux_;
};

TEST_F(ServeurFlux, StopAnswersExactly) {
    Demarre();
    EXPECT_EQ(Echange("GET /CNX_WEB_STOP; HTTP/1.1\r\n\r\n"), "HTTP/1.0 204 No Change\r\n\r\n");
    EXPECT_EQ(ArretFluxWeb.load(), 1);
}

TEST_F(ServeurFlux, UnknownCameraNumberGetsTheRawLogo) {
    AjouteFlux("Hall", 7, 1, 1);
    Demarre();
    EXPECT_EQ(Echange("GET /CNX_WEB_MJPEG;0;0;_____ALL_USERS_____; HTTP/1.1\r\n\r\n"), Logo);
    EXPECT_EQ(Echange("GET /CNX_WAB_MJPEG;Nowhere;0;_____ALL_USERS_____; HTTP/1.1\r\n\r\n"), Logo);
    EXPECT_EQ(Echange("GET /CNX_WEB_MJPEG;1;0 HTTP/1.1\r\n\r\n"), "") << "a field cut short gets nothing";
}

TEST_F(ServeurFlux, MjpegStreamsWholePicturesWithTheirExactHeaders) {
    TH_RecupVideo& f = AjouteFlux("Hall A", 7, 1, 1);
    Demarre();
    const std::string image1 = "\xFF\xD8" + std::string(10000, 'a') + "\xFF\xD9";
    const std::string image2 = "\xFF\xD8" + std::string(300, 'b') + "\xFF\xD9";
    std::unique_ptr<plat::TcpConnection> c;
    // The picture comes with bytes before and after it.
    std::thread camera([&] {
        while (SlotsPris(f) == 0) std::this_thread::yield();
        Bloc(f, "xx" + image1 + "yy", 0);
    });
    const std::string entete = EnteteFluxWeb();
    const std::string partie1 = EntetePartieJpeg(static_cast<int32_t>(image1.size())) + image1;
    std::string recu = Echange("GET /CNX_WAB_MJPEG;Hall%20A;0;_____ALL_USERS_____; HTTP/1.1\r\n\r\n",
                               entete.size() + partie1.size(), &c);
    camera.join();
    EXPECT_EQ(recu.size(), entete.size() + partie1.size());
    EXPECT_TRUE(recu.compare(0, 82, entete) == 0);
    EXPECT_TRUE(recu.compare(82, std::string::npos, partie1) == 0);
    EXPECT_EQ(SlotsPris(f), 1);
    // The next picture goes out on the same stream.
    Bloc(f, image2, 0);
    const std::string partie2 = EntetePartieJpeg(static_cast<int32_t>(image2.size())) + image2;
    std::string suite;
    char tampon[4096];
    while (suite.size() < partie2.size()) {
        const int r = c->ReadWithTimeout(tampon, sizeof tampon, 10000);
        if (r <= 0) break;
        suite.append(tampon, static_cast<size_t>(r));
    }
    EXPECT_EQ(suite, partie2);
    // The viewer leaves: its slot comes back.
    c->Close();
    for (int i = 0; i < 2000 && SlotsPris(f) != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(SlotsPris(f), 0);
}

// Exactly n bytes of c, or what came before a wait of Attente ms in vain.
std::string LitExactement(plat::TcpConnection& c, size_t n, int Attente = 10000) {
    std::string recu;
    std::vector<char> tampon(1 << 16);
    while (recu.size() < n) {
        const int r = c.ReadWithTimeout(tampon.data(), std::min(tampon.size(), n - recu.size()), Attente);
        if (r <= 0) break;
        recu.append(tampon.data(), static_cast<size_t>(r));
    }
    return recu;
}

// Picture i of a given size, all of one letter, and its part as sent.
std::string ImageLettre(int i, size_t Taille) {
    return "\xFF\xD8" + std::string(Taille, static_cast<char>('a' + i % 26)) + "\xFF\xD9";
}
std::string PartieDe(const std::string& Image) { return EntetePartieJpeg(static_cast<int32_t>(Image.size())) + Image; }

TEST_F(ServeurFlux, AStalledViewerNeitherHoldsTheOthersBackNorGetsATornPicture) {
    TH_RecupVideo& f = AjouteFlux("Hall", 7, 1, 1);
    Demarre();
    // Pictures of one byte value each, far more of them than the stalled
    // viewer's socket buffers hold: a torn one would mix two values.
    constexpr int N = 40;
    auto image = [](int i) { return ImageLettre(i, 400000); };
    auto partie = [&](int i) { return PartieDe(image(i)); };
    // The same request twice from one address is dropped as a retry: the
    // two viewers differ by a header.
    auto demande = [&](const char* entete) {
        auto c = std::make_unique<plat::TcpConnection>();
        EXPECT_TRUE(c->Connect("127.0.0.1", port_, 2000));
        EXPECT_TRUE(c->WriteAll(std::string("GET /CNX_WEB_MJPEG;1;0;_____ALL_USERS_____; HTTP/1.1\r\n") + entete +
                                "\r\n\r\n"));
        return c;
    };
    auto bloque = demande("X-Viewer: stalled");
    // Its stream header first: a second stream request from the address
    // stops a stream that has not begun yet.
    ASSERT_EQ(LitExactement(*bloque, 82), EnteteFluxWeb());
    auto lecteur = demande("X-Viewer: reading");
    for (int i = 0; i < 20000 && SlotsPris(f) < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(SlotsPris(f), 2);
    ASSERT_EQ(LitExactement(*lecteur, 82), EnteteFluxWeb());
    // Each picture reaches the reading viewer before the camera hands out
    // the next one, while the other reads nothing.
    for (int i = 0; i < N; ++i) {
        Bloc(f, image(i), 0);
        const std::string attendu = partie(i);
        ASSERT_EQ(LitExactement(*lecteur, attendu.size()) == attendu, true) << "picture " << i;
    }
    // The stalled viewer at last reads: whole pictures only, in order.
    std::string recu = LitExactement(*bloque, SIZE_MAX, 3000);
    size_t p = 0;
    int derniere = -1, parties = 0;
    const size_t lgPartie = partie(0).size();
    while (recu.size() - p >= lgPartie) {
        const char valeur = recu[p + lgPartie - 3];
        const int i = valeur - 'a';
        ASSERT_TRUE(i >= 0 && i < 26) << "part " << parties;
        // The letters come round every 26 pictures.
        int k = derniere + 1;
        while (k % 26 != i) ++k;
        ASSERT_EQ(recu.compare(p, lgPartie, partie(k)), 0) << "part " << parties << " torn";
        derniere = k;
        p += lgPartie;
        ++parties;
    }
    EXPECT_GE(parties, 1);
    EXPECT_LT(parties, N) << "the stalled viewer did stall";
}

// Reads until the server closes: true when it did (false on a time-out).
bool LitJusquALaFin(plat::TcpConnection& c, int Attente = 20000) {
    std::vector<char> tampon(1 << 16);
    for (;;) {
        const int r = c.ReadWithTimeout(tampon.data(), tampon.size(), Attente);
        if (r == 0 || r == -1) return true;
        if (r < 0) return false;
    }
}

TEST_F(ServeurFlux, EachOfManyViewersWaitsAWholePauseThenGetsTheNewestPicture) {
    TH_RecupVideo& f = AjouteFlux("Hall", 7, 1, 1);
    // Time moves only when the test moves it.
    horloge.HoldTime(true);
    Demarre();
    constexpr int N = 12;
    auto image = [](int i) { return ImageLettre(i, 2000 + static_cast<size_t>(i)); };
    auto partie = [&](int i) { return PartieDe(image(i)); };
    auto v = Spectateurs(N, f);
    Bloc(f, image(0), 0);
    for (int n = 0; n < N; ++n) ASSERT_EQ(LitExactement(*v[n], partie(0).size()), partie(0)) << "viewer " << n;
    // Two pictures within every viewer's pause: none goes out before it
    // has passed whole.
    Bloc(f, image(1), 0);
    std::string rien;
    for (int n = 0; n < N; ++n) rien += LitExactement(*v[n], 1, n == 0 ? 500 : 1);
    horloge.AdvanceMs(49);
    Bloc(f, image(2), 0);
    for (int n = 0; n < N; ++n) rien += LitExactement(*v[n], 1, n == 0 ? 500 : 1);
    EXPECT_EQ(rien, "") << "a part went out within a pause";
    // Then each gets the newest, the one before it is dropped.
    horloge.AdvanceMs(1);
    for (int n = 0; n < N; ++n) EXPECT_EQ(LitExactement(*v[n], partie(2).size()), partie(2)) << "viewer " << n;
    // And the next pause holds for each of them again.
    Bloc(f, image(3), 0);
    for (int n = 0; n < N; ++n) rien += LitExactement(*v[n], 1, n == 0 ? 500 : 1);
    EXPECT_EQ(rien, "") << "a part went out within a pause";
    horloge.AdvanceMs(50);
    for (int n = 0; n < N; ++n) EXPECT_EQ(LitExactement(*v[n], partie(3).size()), partie(3)) << "viewer " << n;
    horloge.HoldTime(false);
}

TEST_F(ServeurFlux, AViewerLeavingInTheMiddleOfAPartFreesItsSlotAndTheOthersGoOn) {
    TH_RecupVideo& f = AjouteFlux("Hall", 7, 1, 1);
    Demarre();
    auto image = [](int i) { return ImageLettre(i, 400000); };
    auto partie = [&](int i) { return PartieDe(image(i)); };
    auto v = Spectateurs(2, f);
    // The second viewer reads nothing: its socket fills, a part under way.
    int i = 0;
    for (; i < 20; ++i) {
        Bloc(f, image(i), 0);
        ASSERT_EQ(LitExactement(*v[0], partie(i).size()) == partie(i), true) << "picture " << i;
    }
    v[1]->Close();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return SlotsPris(f) == 1; }, 20000)) << "the slot stays taken";
    for (; i < 30; ++i) {
        Bloc(f, image(i), 0);
        ASSERT_EQ(LitExactement(*v[0], partie(i).size()) == partie(i), true) << "picture " << i;
    }
}

TEST_F(ServeurFlux, TheStopEndsEveryViewerEvenAStalledOneAndFreesEverySlot) {
    TH_RecupVideo& f = AjouteFlux("Hall", 7, 1, 1);
    Demarre();
    constexpr int N = 6;
    auto image = [](int i) { return ImageLettre(i, 300000); };
    auto partie = [&](int i) { return PartieDe(image(i)); };
    auto v = Spectateurs(N, f);
    // The last viewer stalls with a part under way; the others read.
    for (int i = 0; i < 20; ++i) {
        Bloc(f, image(i), 0);
        for (int n = 0; n + 1 < N; ++n)
            ASSERT_EQ(LitExactement(*v[n], partie(i).size()) == partie(i), true) << "viewer " << n << " picture " << i;
    }
    ArretDemande = 1;
    plat::WakeAllThreads();
    for (int n = 0; n < N; ++n) EXPECT_TRUE(LitJusquALaFin(*v[n])) << "viewer " << n << " still open";
    EXPECT_TRUE(testsupport::WaitUntil([&] { return SlotsPris(f) == 0; }, 20000)) << "a slot stays taken";
    serveur_.reset();
    ArretDemande = 0;
}

TEST_F(ServeurFlux, CameraInFaultSendsItsPictureAndEnds) {
    TH_RecupVideo& f = AjouteFlux("Hall", 7, 1, 1);
    f.CameraEnDefaut = 1;
    Demarre();
    EXPECT_EQ(Echange("GET /CNX_WEB_MJPEG;1;0;_____ALL_USERS_____; HTTP/1.1\r\n\r\n"),
              EnteteFluxWeb() + EntetePartieJpeg(static_cast<int32_t>(Defaut.size())) + Defaut);
    EXPECT_EQ(SlotsPris(f), 0);
}

TEST_F(ServeurFlux, RefusedRightsOrNoFreeSlotShowTheLogoOnceASecond) {
    TH_RecupVideo& f = AjouteFlux("Hall", 7, 1, 1);
    Demarre();
    const std::string attendu =
        EnteteFluxWeb() + EntetePartieJpeg(static_cast<int32_t>(Logo.size())) + Logo + EntetePartieJpeg(8) + Logo;
    // No users file and no free access.
    ReglagesCharges.AccesLibre(0);
    EXPECT_EQ(Echange("GET /CNX_WEB_MJPEG;1;0;bob; HTTP/1.1\r\n\r\n", attendu.size()).substr(0, attendu.size()),
              attendu);
    // The 51st viewer.
    ReglagesCharges.AccesLibre(1);
    for (auto& s : f.SlotClientLibre) s = 0;
    EXPECT_EQ(Echange("GET /CNX_WEB_MJPEG;1;0;_____ALL_USERS_____; HTTP/1.1\r\n\r\n", attendu.size())
                  .substr(0, attendu.size()),
              attendu);
    for (auto& s : f.SlotClientLibre) s = 1;
}

TEST_F(ServeurFlux, SnapshotEncodesTheAnalysersPicture) {
    TH_RecupVideo& f = AjouteFlux("Hall", 7, 1, 1);
    auto analyse = std::make_unique<TH_analyse>(true, 0, 7, 0, 0);
    TableAnalyses[0] = analyse.get();
    NbAnalyses = 1;
    // The server waits while the analyser has published nothing yet.
    horloge.HoldTime(true);
    Demarre();
    constexpr int32_t L = 64, H = 48;
    std::vector<uint8_t> bmp(static_cast<size_t>(TailleEnteteBmp + LongueurLigneBmp(L) * H), 0x80);
    PrepareEnteteBmp(bmp.data(), H, L);
    std::atomic<bool> fini{false};
    // The analyser publishes once the server has reset it for its viewer.
    std::thread analyseur([&] {
        while (!fini) {
            {
                PriseVerrouCamera verrou(0);
                if (SlotsPris(f) == 1 && !analyse->ImagePrete) {
                    std::memcpy(analyse->ImagePubliee, bmp.data(), bmp.size());
                    analyse->TailleImagePubliee = static_cast<int32_t>(bmp.size());
                    analyse->ImagePrete = 1;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const std::string recu = Echange("GET /CNX_WEB_SNAP;1;5;_____ALL_USERS_____; HTTP/1.1\r\n\r\n");
    fini = true;
    analyseur.join();
    horloge.HoldTime(false);
    const std::string statut = ReponseInstantane;
    ASSERT_EQ(recu.compare(0, statut.size(), statut), 0) << recu.substr(0, 40);
    const std::string jpeg = recu.substr(statut.size());
    std::vector<uint8_t> decode(1 << 20);
    int32_t taille = 0, l = 0, h = 0;
    ASSERT_EQ(DecodeJpegBmp(reinterpret_cast<const uint8_t*>(jpeg.data()), static_cast<int32_t>(jpeg.size()), 1,
                            decode.data(), static_cast<int32_t>(decode.size()), &taille, &l, &h),
              0);
    EXPECT_EQ(l, L);
    EXPECT_EQ(h, H);
    serveur_.reset();
    TableAnalyses[0] = nullptr;
}

TEST_F(ServeurFlux, H264PartsStartAtTheSps) {
    TH_RecupVideo& f = AjouteFlux("Hall", 7, 3, 2);
    Demarre();
    auto unite = [](uint8_t entete, size_t n) {
        std::string u("\0\0\0\1", 4);
        u += static_cast<char>(entete);
        u += std::string(n, '\x55');
        return u;
    };
    const std::string idr = unite(0x67, 20) + unite(0x68, 4) + unite(0x65, 600);
    const std::string p = unite(0x41, 60);
    std::unique_ptr<plat::TcpConnection> c;
    std::thread camera([&] {
        while (SlotsPris(f) == 0) std::this_thread::yield();
        Bloc(f, p + idr + p + p, 0); // before the SPS: dropped
    });
    const std::string attendu = EnteteFluxWeb() + EntetePartieH264(static_cast<int32_t>(idr.size())) + idr +
                                EntetePartieH264(static_cast<int32_t>(p.size())) + p;
    const std::string recu = Echange("GET /CNX_WEB_H264;1;0;_____ALL_USERS_____; HTTP/1.1\r\n\r\n", attendu.size(), &c);
    camera.join();
    EXPECT_EQ(recu, attendu);
    // A new streaming request from the same address ends it.
    std::thread autre([&] { Echange("GET /CNX_WEB_MJPEG;0;0;x; HTTP/1.1\r\n\r\n"); });
    char tampon[256];
    int r = 1;
    while (r > 0) r = c->ReadWithTimeout(tampon, sizeof tampon, 10000);
    EXPECT_EQ(r, 0) << "closed by the server";
    autre.join();
}

TEST_F(ServeurFlux, SnapshotWithoutPictureGivesUpWithNoVideo) {
    TH_RecupVideo& f = AjouteFlux("Hall", 7, 1, 1);
    Demarre();
    // The give-up comes after ten seconds of the test clock, which the
    // connection's own waits move, 250 ms a turn: forty turns of a thread
    // at the lowest priority, slow on a loaded machine. The real-time bound
    // of the read only ends a test that hangs.
    EXPECT_EQ(Echange("GET /CNX_WEB_SNAP;1;5;_____ALL_USERS_____; HTTP/1.1\r\n\r\n", SIZE_MAX, nullptr, 120000),
              EntetePartieJpeg(static_cast<int32_t>(SansVideo.size())) + SansVideo);
    EXPECT_EQ(SlotsPris(f), 0);
}

} // namespace

namespace {

TEST_F(ServeurFlux, AStreamEndsItsPicturesWhenItsUsersHoursClose) {
    AjouteFlux("Hall", 7, 1, 1);
    testsupport::AjouteCamera(inst.fiches, 7, "Hall");
    auto& bob = testsupport::AjouteUtilisateur(inst.fiches, "bob", "pw");
    bob.CompteWebActif(1);
    bob.DroitsCameras(0).NumeroCamera(7);
    bob.DroitsCameras(0).DroitVisu(1);
    // Only the quarter-hour the test starts in: Monday 10:00.
    bob.HoraireRestreint(1);
    bob.PlanningUtilisateur().Fixe(0, 40, 1);
    inst.EcritFiches();
    Demarre();
    // Without pictures from the camera, the viewer's thread looks at the
    // hours once a second of the test clock, which its own waits move.
    const std::string logo = EntetePartieJpeg(static_cast<int32_t>(Logo.size())) + Logo;
    std::unique_ptr<plat::TcpConnection> c;
    const std::string entete = Echange(
        "GET /CNX_WEB_MJPEG;1;0;bob; HTTP/1.1\r\nAuthorization: Basic Ym9iOnB3\r\n\r\n", 82, &c, 60000);
    ASSERT_EQ(entete, EnteteFluxWeb());
    // Nine hundred of its turns to the quarter-hour's end are far too many
    // for a thread at the lowest priority on a loaded machine: once the
    // stream is under way, the test moves the clock to a second before
    // that end, and the viewer's own turns pass the rest.
    const plat::LocalTime debut = horloge.Now();
    const int64_t depuisMinuit = (debut.hour * 3600 + debut.minute * 60 + debut.second) * 1000LL + debut.millisecond;
    const int64_t avantFin = (10 * 3600 + 14 * 60 + 59) * 1000LL - depuisMinuit;
    ASSERT_GT(avantFin, 0) << "the hours closed before the stream began";
    horloge.AdvanceMs(avantFin);
    EXPECT_EQ(LitExactement(*c, logo.size(), 60000), logo);
    const plat::LocalTime t = horloge.Now();
    EXPECT_GE(t.hour * 60 + t.minute, 10 * 60 + 15) << "the logo came when the hours closed, not before";
}

} // namespace

namespace {

TEST_F(ServeurFlux, PtzOrdersLeaveTheirRequestOnTheStream) {
    struct Cas {
        const char* Requete;
        bool Repondu;
        int32_t ZoomPlus, ZoomMoins, Centrage, X, Y, Preset, NumeroPreset;
    };
    const Cas cas[] = {
        {"OCX_Z;1;P;", true, 1, 0, 0, 0, 0, 0, 0},
        {"OCX_Z;1;M;u;", true, 0, 1, 0, 0, 0, 0, 0},
        {"OCX_C;1;D;", true, 0, 0, 1, 75, 50, 0, 0},
        {"OCX_C;1;H;", true, 0, 0, 1, 50, 25, 0, 0},
        {"OCX_P;0001;12;G;", true, 0, 0, 0, 0, 0, 1, 11},
        {"OCX_C;1;X;", false, 0, 0, 0, 0, 0, 0, 0}, // not a direction
        {"OCX_Z;1;P", false, 0, 0, 0, 0, 0, 0, 0},  // its separator is missing
        {"OCX_Z;2;P;", false, 0, 0, 0, 0, 0, 0, 0}, // no such camera
    };
    TH_RecupVideo& f = AjouteFlux("Hall", 7, 1, 1);
    Demarre();
    for (const Cas& c : cas) {
        f.DemandeZoomPlus = f.DemandeZoomMoins = f.DemandeCentrage = f.DemandeAllerPreset = 0;
        f.PtzX = f.PtzY = f.NumeroPreset = 0;
        const std::string recu = Echange(std::string("GET /") + c.Requete + " HTTP/1.1\r\n\r\n");
        EXPECT_EQ(recu, c.Repondu ? std::string(ReponsePtz) : "") << c.Requete;
        EXPECT_EQ(recu.size(), c.Repondu ? 36u : 0u) << c.Requete;
        EXPECT_EQ(f.DemandeZoomPlus.load(), c.ZoomPlus) << c.Requete;
        EXPECT_EQ(f.DemandeZoomMoins.load(), c.ZoomMoins) << c.Requete;
        EXPECT_EQ(f.DemandeCentrage.load(), c.Centrage) << c.Requete;
        EXPECT_EQ(f.PtzX.load(), c.X) << c.Requete;
        EXPECT_EQ(f.PtzY.load(), c.Y) << c.Requete;
        EXPECT_EQ(f.DemandeAllerPreset.load(), c.Preset) << c.Requete;
        EXPECT_EQ(f.NumeroPreset.load(), c.NumeroPreset) << c.Requete;
    }
}

} // namespace

namespace {

TEST_F(ServeurFlux, OutputTogglesSwitchAModuleByItsFrameAndACameraByItsStream) {
    ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "port 51 needs a network namespace of its own";
    TH_RecupVideo& f = AjouteFlux("Hall", 7, 1, 1);
    // Outputs 1-2: an Axis camera's port of camera 7; 3-6: a Netio module.
    auto& axis = testsupport::AjoutePeripherique(inst.fiches, 11, "Axis", 4, "127.0.0.3");
    axis.NbSorties(2);
    axis.IdCameraLiee(7);
    testsupport::AjoutePeripherique(inst.fiches, 12, "Netio", 0, "127.0.0.2").NbSorties(4);
    inst.EcritFiches();
    std::memset(EtatsSorties, 0, sizeof EtatsSorties);
    plat::UdpSocket module;
    ASSERT_TRUE(module.Bind(51, "127.0.0.2"));
    Demarre();
    for (const char etat : {'\x01', '\x00'}) {
        EXPECT_EQ(Echange("GET /CMD_TOR;x;4; HTTP/1.1\r\n\r\n"), "");
        char trame[16];
        ASSERT_EQ(module.ReceiveFrom(trame, sizeof trame, 5000), 5);
        EXPECT_EQ(std::string(trame, 5), std::string("\x23\x02") + etat + std::string("\x00\x25", 2));
        horloge.AdvanceMs(7000); // the same request again is no repeat
    }
    EXPECT_EQ(Echange("GET /CMD_TOR;x;2; HTTP/1.1\r\n\r\n"), "");
    EXPECT_EQ(f.DemandeSortieAxis.load(), 1);
    EXPECT_EQ(f.NumSortieAxis.load(), 2);
    EXPECT_EQ(f.EtatSortieAxis.load(), 1);
    EXPECT_EQ(EtatsSorties[1], 1);
    // Without the PTZ right nothing moves.
    auto& bob = testsupport::AjouteUtilisateur(inst.fiches, "bob", "pw");
    bob.CompteWebActif(1);
    bob.DroitsCameras(0).NumeroCamera(7);
    bob.DroitsCameras(0).DroitVisu(1);
    inst.EcritFiches();
    EXPECT_EQ(Echange("GET /CMD_TOR;y;4; HTTP/1.1\r\nAuthorization: Basic Ym9iOnB3\r\n\r\n"), "");
    char trame[16];
    EXPECT_EQ(module.ReceiveFrom(trame, sizeof trame, 300), 0);
    EXPECT_EQ(EtatsSorties[3], 0);
}

} // namespace

namespace {

TEST_F(ServeurFlux, APlaybackRequestIsJournalledAndLoggedInCodePage1252) {
    AjouteFlux("Quai", 7, 1, 1);
    Demarre();
    // No minute recorded: the request is journalled, then gives up.
    EXPECT_EQ(Echange("GET /CNX_WEB_MAG;1;14/12/2026;09:59;bob; HTTP/1.1\r\n\r\n"), "");
    const std::string journal = plat::ReadWholeFile(inst.Donnees() + "/historique.txt").value_or("");
    EXPECT_NE(journal.find("\tConnexion WEB (magn\xE9to)\tE\tbob\t\tQuai\t127.0.0.1\t\r\n"), std::string::npos)
        << journal;
    const std::string log = plat::ReadWholeFile(inst.Donnees() + "/webmjpeg.log").value_or("");
    EXPECT_NE(log.find(") : Cam\xE9ra 1\r\n"), std::string::npos) << log;
    for (const std::string* texte : {&journal, &log}) {
        const size_t p = testsupport::PremiereSequenceUtf8(*texte);
        EXPECT_EQ(p, std::string::npos) << testsupport::AutourDe(*texte, p);
    }
}

TEST_F(ServeurFlux, RecordedMinutesBecomeAnMp4OfTheirPictureCount) {
    ASSERT_TRUE(testsupport::OnPath("ffmpeg") && testsupport::OnPath("ffprobe"));
    struct Cas {
        int32_t Codec;
        const char* Format;
        const char* Extension;
    };
    const Cas cas[] = {{2, "h264", "264"}, {1, "mjpeg", "mjp"}};
    int n = 0;
    for (const Cas& c : cas) {
        TH_RecupVideo& f = AjouteFlux(c.Extension, 7 + n, 1, c.Codec);
        const std::string racine = inst.Programme() + "rec" + c.Extension;
        plat::CopyText(f.DossierCamera, racine.c_str());
        ++n;
        // Ten pictures, under a header that says 10 in 2 s.
        ASSERT_NO_FATAL_FAILURE(EnregistreMinute(racine, c.Codec, c.Extension, 10, 2000, 5));
    }
    Demarre();
    for (int i = 1; i <= n; ++i) {
        SCOPED_TRACE(i);
        const std::string mp4 = inst.Web() + "/tmp.mp4";
        plat::DeleteNoFollow(mp4);
        // No reply: the connection ends with the conversion, which takes
        // long on a loaded machine (the next request would find it busy);
        // the film is then awaited whole.
        EXPECT_EQ(Echange("GET /CNX_WEB_MAG;" + std::to_string(i) + ";14/12/2026;09:59;; HTTP/1.1\r\n\r\n",
                          SIZE_MAX, nullptr, 90000),
                  "");
        std::string images;
        EXPECT_TRUE(testsupport::WaitUntil(
            [&] {
                return testsupport::RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                               "stream=nb_read_frames -of csv=p=0 '" + mp4 + "' 2>/dev/null",
                                               &images) == 0 &&
                       std::atoi(images.c_str()) == 10;
            },
            60000))
            << images;
    }
    // A date outside the calendar converts nothing and leaves the last film.
    const std::string dernier = plat::ReadWholeFile(inst.Web() + "/tmp.mp4").value_or("");
    EXPECT_EQ(Echange("GET /CNX_WEB_MAG;1;31/02/2026;09:59;; HTTP/1.1\r\n\r\n"), "");
    EXPECT_TRUE(plat::ReadWholeFile(inst.Web() + "/tmp.mp4").value_or("") == dernier) << "the last film went";
}

// The minute being written has no count nor duration in its header yet,
// and converts to nothing: the film a browser plays stays, byte for byte.
TEST_F(ServeurFlux, TheMinuteBeingWrittenLeavesTheLastFilm) {
    ASSERT_TRUE(testsupport::OnPath("ffmpeg"));
    TH_RecupVideo& f = AjouteFlux("Quai", 7, 1, 2);
    const std::string racine = inst.Programme() + "rec";
    plat::CopyText(f.DossierCamera, racine.c_str());
    ASSERT_NO_FATAL_FAILURE(EnregistreMinute(racine, 2, "264", 10, 2000, 5));
    DateMinuteEnreg quand = {2026, 12, 14, 9, 59};
    char chemin[TailleCheminMinute];
    CheminMinute(chemin, sizeof chemin, racine.c_str(), quand, "264");
    std::string minute = plat::ReadWholeFile(chemin).value_or("");
    ASSERT_GT(minute.size(), 8u);
    minute.replace(0, 8, std::string(8, '\0'));
    ASSERT_TRUE(plat::ReplaceFileAtomically(chemin, minute));
    const std::string mp4 = inst.Web() + "/tmp.mp4";
    const std::string film = "the film a user is watching";
    ASSERT_TRUE(plat::ReplaceFileAtomically(mp4, film));
    Demarre();
    // The page marks its order and the film it then loads alike.
    EXPECT_EQ(Echange("GET /CNX_WEB_MAG;1;14/12/2026;09:59;;?1-111 HTTP/1.1\r\n\r\n", SIZE_MAX, nullptr, 90000), "");
    EXPECT_TRUE(plat::ReadWholeFile(mp4).value_or("") == film) << "the last film was replaced or deleted";
    // The browser that asked is told there is no film for its minute; the
    // others keep the last one.
    EXPECT_TRUE(MagnetoSansFilm("/tmp.mp4?1-111"));
    EXPECT_FALSE(MagnetoSansFilm("/tmp.mp4?1-222"));
    EXPECT_FALSE(MagnetoSansFilm("/tmp.mp4"));
    // Nothing is left beside it.
    for (const std::string& nom : plat::FolderEntries(inst.Web()))
        EXPECT_EQ(nom.find(".conversion"), std::string::npos) << nom;
}

// An order that arrives while another conversion runs converts nothing,
// and so is not journalled as a playback; once the other is over, the same
// order is.
TEST_F(ServeurFlux, AnOrderRefusedForAConversionUnderWayIsNotJournalled) {
    AjouteFlux("Quai", 7, 1, 2);
    Demarre();
    // (The same request twice from one address is dropped as a retry: each has a header of its own.)
    const auto ordre = [](int n) {
        return "GET /CNX_WEB_MAG;1;14/12/2026;09:59;bob; HTTP/1.1\r\nX-Ordre: " + std::to_string(n) + "\r\n\r\n";
    };
    const std::string lecture = "\tConnexion WEB (magn\xE9to)\t";
    ConversionWebEnCours = 1;
    EXPECT_EQ(Echange(ordre(1)), "");
    ConversionWebEnCours = 0;
    EXPECT_EQ(plat::ReadWholeFile(inst.Donnees() + "/historique.txt").value_or("").find(lecture), std::string::npos);
    EXPECT_EQ(Echange(ordre(2)), "");
    EXPECT_NE(plat::ReadWholeFile(inst.Donnees() + "/historique.txt").value_or("").find(lecture), std::string::npos);
}

// A minute plays for as long as it was recorded (within one picture),
// whatever its rate: 25 pictures in 2.6 s (9.6 a second), 15 pictures in
// 9 s (1.67 a second).
TEST_F(ServeurFlux, AFilmLastsWhatItsMinuteLasted) {
    ASSERT_TRUE(testsupport::OnPath("ffmpeg") && testsupport::OnPath("ffprobe"));
    struct Cas {
        uint32_t images, ms;
    };
    const Cas cas[] = {{25, 2600}, {15, 9000}};
    int n = 0;
    for (const Cas& c : cas) {
        TH_RecupVideo& f = AjouteFlux("Quai", 7 + n, 1, 2);
        const std::string racine = inst.Programme() + "rec" + std::to_string(n++);
        plat::CopyText(f.DossierCamera, racine.c_str());
        ASSERT_NO_FATAL_FAILURE(EnregistreMinute(racine, 2, "264", c.images, c.ms, 10));
    }
    Demarre();
    for (int i = 1; i <= n; ++i) {
        SCOPED_TRACE(i);
        const std::string mp4 = inst.Web() + "/tmp.mp4";
        plat::DeleteNoFollow(mp4);
        Echange("GET /CNX_WEB_MAG;" + std::to_string(i) + ";14/12/2026;09:59;; HTTP/1.1\r\n\r\n", SIZE_MAX, nullptr,
                90000);
        std::string duree;
        EXPECT_TRUE(testsupport::WaitUntil(
            [&] {
                return testsupport::RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + mp4 +
                                                   "' 2>/dev/null",
                                               &duree) == 0 &&
                       std::atof(duree.c_str()) > 0;
            },
            60000));
        const Cas& c = cas[i - 1];
        EXPECT_NEAR(std::atof(duree.c_str()), c.ms / 1000.0, 1.01 * c.ms / 1000.0 / c.images) << duree;
    }
}

// The converted film is one file every signed-in browser plays: a request
// from another host without the playback right (no credentials, a user who
// may only watch, a camera named instead of numbered, a bad date) leaves it
// as it is; a ticket asked by name shows nothing to such a host. The user
// with the right converts by name.
TEST_F(ServeurFlux, OnlyAUserWithThePlaybackRightReplacesTheFilm) {
    ASSERT_TRUE(testsupport::OnPath("ffmpeg") && testsupport::OnPath("curl"));
    TH_RecupVideo& f = AjouteFlux("Quai", 7, 1, 2);
    const std::string racine = inst.Programme() + "rec";
    plat::CopyText(f.DossierCamera, racine.c_str());
    ASSERT_NO_FATAL_FAILURE(EnregistreMinute(racine, 2, "264", 10, 2000, 5));
    testsupport::AjouteCamera(inst.fiches, 7, "Quai");
    auto& bob = testsupport::AjouteUtilisateur(inst.fiches, "bob", "pw");
    bob.CompteWebActif(1);
    bob.DroitsCameras(0).NumeroCamera(7);
    bob.DroitsCameras(0).DroitVisu(1);
    bob.DroitsCameras(0).DroitMagneto(1);
    auto& eve = testsupport::AjouteUtilisateur(inst.fiches, "eve", "pw");
    eve.CompteWebActif(1);
    eve.DroitsCameras(0).NumeroCamera(7);
    eve.DroitsCameras(0).DroitVisu(1);
    inst.EcritFiches();
    plat::ReplaceFileAtomically(inst.Web() + "/noticket.gif", "GIF89a-noticket");
    const std::string mp4 = inst.Web() + "/tmp.mp4";
    const std::string film = "the film a user is watching";
    ASSERT_TRUE(plat::ReplaceFileAtomically(mp4, film));
    Demarre();
    auto curl = [&](const std::string& options, const std::string& chemin) {
        std::string sortie;
        testsupport::RunCommand("curl -s --http0.9 --max-time 60 --path-as-is --interface 127.0.0.2 " + options +
                                    " 'http://127.0.0.1:" + std::to_string(port_) + "/" + chemin + "'",
                                &sortie);
        return sortie;
    };
    struct Cas {
        const char* options;
        const char* chemin;
    };
    const Cas cas[] = {
        {"", "CNX_WAB_MAG;Quai;14/12/2026;09:59;;"},
        {"", "CNX_WAB_MAG;Quai;14/12/2026;09:59;bob;"},
        {"", "CNX_WEB_MAG;1;14/12/2026;09:59;bob;"},
        {"", "CNX_WEB_MAG;1;31/02/2026;09:59;bob;"},
        {"-u eve:pw", "CNX_WAB_MAG;Quai;14/12/2026;09:59;eve;"},
        {"-u eve:pw", "CNX_WEB_MAG;1;14/12/2026;09:59;eve;"},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(std::string(c.options) + " " + c.chemin);
        EXPECT_EQ(curl(c.options, c.chemin), "");
        EXPECT_TRUE(plat::ReadWholeFile(mp4).value_or("") == film) << "the film was replaced or deleted";
    }
    EXPECT_EQ(curl("", "CNX_WAB_CAISSE;Quai;;"), "");
    EXPECT_EQ(curl("-u bob:pw", "CNX_WAB_CAISSE;Quai;bob;"), "GIF89a-noticket");
    curl("-u bob:pw", "CNX_WAB_MAG;Quai;14/12/2026;09:59;bob;");
    EXPECT_TRUE(testsupport::WaitUntil([&] { return plat::FileSize(mp4) > 1000; }, 60000));
}

} // namespace

namespace {

// Dark pixels of a JPEG in the rows y0..y1 (from the top); -1 when it does
// not decode.
int PixelsSombres(const std::string& jpeg, int y0, int y1) {
    std::vector<uint8_t> bmp(1 << 20);
    int32_t taille = 0, l = 0, h = 0;
    if (DecodeJpegBmp(reinterpret_cast<const uint8_t*>(jpeg.data()), static_cast<int32_t>(jpeg.size()), 1, bmp.data(),
                      static_cast<int32_t>(bmp.size()), &taille, &l, &h) != 0)
        return -1;
    int n = 0;
    for (int y = y0; y <= y1 && y < h; ++y)
        for (int x = 0; x < l; ++x)
            n += bmp[static_cast<size_t>(TailleEnteteBmp + LongueurLigneBmp(l) * (h - 1 - y) + 3 * x)] < 100;
    return n;
}

TEST_F(ServeurFlux, TicketPicturesShowTheRegistersText) {
    TH_RecupVideo& sans = AjouteFlux("Sans", 6, 1, 1);
    (void)sans;
    TH_RecupVideo& f = AjouteFlux("Caisse", 7, 1, 1);
    f.NbCaissesCamera = 1;
    f.CaissesCamera[0] = 3;
    auto& caisse = inst.fiches.Ajoute<FicheCaisse>();
    caisse.NumeroCaisse(3);
    caisse.NbCamerasCaisse(1);
    caisse.CamerasCaisse(0, 7);
    inst.EcritFiches();
    const std::string gif = "GIF89a-noticket";
    plat::ReplaceFileAtomically(inst.Web() + "/noticket.gif", gif);
    FicheTexteCaisse& t = *SlotCaisse(3);
    std::memset(&t, 0, sizeof t);
    plat::CopyText(t.TitreTicket, "TICKET 42");
    t.NouveauTicket = 1;
    // A viewer watches the camera, so the ticket stream goes on.
    f.SlotClientLibre[0] = 0;
    Demarre();
    EXPECT_EQ(Echange("GET /CNX_WEB_CAISSE;1;u; HTTP/1.1\r\n\r\n"), gif) << "a camera without a register";

    std::unique_ptr<plat::TcpConnection> c;
    std::string recu = Echange("GET /CNX_WEB_CAISSE;2;u; HTTP/1.1\r\n\r\n", 82 + 70, &c);
    ASSERT_EQ(recu.compare(0, 82, EnteteFluxWeb()), 0);
    auto partie = [&](std::string& tampon) {
        // One JPEG part: its header, then Content-Length - 2 bytes.
        while (tampon.find("\r\n\r\n", 2) == std::string::npos) {
            char b[4096];
            const int r = c->ReadWithTimeout(b, sizeof b, 10000);
            if (r <= 0) return std::string();
            tampon.append(b, static_cast<size_t>(r));
        }
        const size_t corps = tampon.find("\r\n\r\n", 2) + 4;
        const size_t lg = std::stoul(tampon.substr(tampon.find("Content-Length: ") + 16)) - 2;
        while (tampon.size() < corps + lg) {
            char b[4096];
            const int r = c->ReadWithTimeout(b, sizeof b, 10000);
            if (r <= 0) return std::string();
            tampon.append(b, static_cast<size_t>(r));
        }
        std::string jpeg = tampon.substr(corps, lg);
        tampon.erase(0, corps + lg);
        return jpeg;
    };
    recu.erase(0, 82);
    const std::string premier = partie(recu);
    EXPECT_GT(PixelsSombres(premier, 5, 15), 20) << "the title's row holds text";
    EXPECT_EQ(PixelsSombres(premier, 35, 45), 0) << "the empty cashier line";
    {
        PriseVerrou annexes(VerrouilleAnnexes, DeverrouilleAnnexes);
        plat::CopyText(t.UtilisateurTicket, "CAISSIER");
        t.NouveauTicket = 1;
    }
    std::string suivant;
    for (int i = 0; i < 50; ++i) {
        suivant = partie(recu);
        if (suivant != premier) break;
    }
    EXPECT_GT(PixelsSombres(suivant, 35, 45), 20) << "the new ticket's cashier line";
    c.reset();
    f.SlotClientLibre[0] = 1;
}

} // namespace
