// The analyser on a real stream object fed by the real distributor, with
// ffmpeg scenes as the camera and socat as the viewers and the dispatcher.
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_ImageBmp.h"
#include "U_TH_Distrib.h"
#include "U_TH_RecupVideo.h"
#include "U_TH_analyse.h"
#include "U_Verrous.h"
#include "FakeClock.h"
#include "FluxCamera.h"
#include "TestPaths.h"
#include "Puits.h"
#include "U_Messages.h"
#include "platform/EventLoop.h"
#include "platform/File.h"
#include "platform/Files.h"
#include "platform/Lock.h"
#include "platform/MessageBus.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

using testsupport::TempDir;
using testsupport::WaitUntil;

namespace {

// 640 x 360 at 10 pictures a second: a white box on grey moves right by 20
// pixels a picture for 2 s, then stands for 2 s.
struct Scene {
    Scene() {
        if (!testsupport::OnPath("ffmpeg")) {
            erreur = "ffmpeg is needed";
            return;
        }
        const std::string fichier = dir / "scene.mjpeg";
        const int rc = testsupport::RunCommand(
            "ffmpeg -v error -y -f lavfi -i \"color=c=0x404040:s=640x360:r=10:d=4[bg];"
            "color=c=white:s=60x60:r=10[b];[bg][b]overlay=x='min(40+t*200\\,440)':y=150:shortest=1[out0]\" "
            "-q:v 4 -f mjpeg '" + fichier + "'");
        const auto flux = plat::ReadWholeFile(fichier);
        if (rc != 0 || !flux) {
            erreur = "ffmpeg could not make the scene";
            return;
        }
        images = testsupport::ImagesJpeg(*flux);
        if (images.size() < 40) erreur = "short scene";
    }
    TempDir dir;
    std::vector<std::string> images;
    std::string erreur;
};

const Scene& LaScene() {
    static Scene s;
    return s;
}

class Analyse : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::OnPath("socat")) << "socat is needed";
        ArretDemande = 0;
        CreeVerrous();
        FixeDossierProgramme(dir.Path().c_str());
        ASSERT_TRUE(plat::MakeTree(DossierDevices));
        ASSERT_TRUE(plat::MakeTree(DossierDonnees));
        ASSERT_TRUE(plat::MakeTree(dir / "cam"));
        ASSERT_TRUE(plat::ReplaceFileAtomically(std::string(DossierDevices) + "/modeles.lst", "Generic;generic.txt\n"));
        ASSERT_TRUE(plat::ReplaceFileAtomically(std::string(DossierDevices) + "/generic.txt", "#MJPEG:CGI\n"));
        PortNotification = PortUdpLibre();
        PortAlarmes = PortUdpLibre();
        plat::CopyText(AdresseAlarmes, "127.0.0.1");
        HistoriserAlarmes = 1;
        visu2 = std::make_unique<Puits>("127.0.0.2", PortNotification, dir / "visu2");
        visu3 = std::make_unique<Puits>("127.0.0.3", PortNotification, dir / "visu3");
        alarmes = std::make_unique<Puits>("127.0.0.1", PortAlarmes, dir / "alarmes");
        ASSERT_TRUE(visu2->Pret("127.0.0.2", PortNotification));
        ASSERT_TRUE(visu3->Pret("127.0.0.3", PortNotification));
        ASSERT_TRUE(alarmes->Pret("127.0.0.1", PortAlarmes));

        ConfigCamera c;
        std::memset(&c, 0, sizeof c);
        plat::CopyText(c.NomCamera, "Quai 3");
        plat::CopyText(c.NomHote, "127.0.0.1");
        c.IndiceCamera = 0;
        c.Codec = 1;
        c.RoleFlux = 1;
        c.UneImageSurN = 1;
        flux = std::make_unique<TH_RecupVideo>(true, 9, c);
        TableCameras[0] = flux.get();
        NbCameras = 1;
        plat::CopyText(flux->CheminVideo, dir / "cam/14-12-2026-17-05.mjp");
        // Two viewers, each on the other's table entry.
        const char* adresses[] = {"127.0.0.2", "127.0.0.3"};
        for (int i = 0; i < 2; ++i) {
            flux->SlotClientLibre[i] = 0;
            flux->IndexSlotClient[i] = 1 - i;
            plat::CopyText(flux->AdresseSlotClient[1 - i], adresses[i]);
            flux->EchelleSlotClient[1 - i] = 4;
        }
        flux->MouvementActif = 1;
    }

    void TearDown() override {
        ArretDemande = 1;
        analyseur.reset();
        distrib.reset();
        TableCameras[0] = nullptr;
        NbCameras = 0;
        flux.reset();
        ArretDemande = 0;
        HistoriserAlarmes = 0;
        AdresseAlarmes[0] = 0;
        visu2.reset();
        visu3.reset();
        alarmes.reset();
    }

    // Starts the distributor and a configured analyser of the stream.
    void Demarre() {
        distrib = std::make_unique<TH_Distrib>(true, 0);
        distrib->Start();
        analyseur = std::make_unique<TH_analyse>(true, 0, 9, 0, 0);
        analyseur->AnalyseADemande = 0;
        analyseur->Start();
    }

    // Hands three pictures to the stream (a configured analyser decodes the
    // third of three) and waits until the analyser has taken them.
    void Passe(const std::string& a, const std::string& b, const std::string& c, int64_t avanceMs = 300) {
        const std::string bloc = a + b + c;
        flux->StockeFlux(reinterpret_cast<const uint8_t*>(bloc.data()), static_cast<int32_t>(bloc.size()));
        ASSERT_TRUE(WaitUntil([&] {
            PriseVerrouCamera v(0);
            return flux->LgRecu == 0 && flux->LgAnalyse == 0;
        }));
        // The next pictures come later than the engine's pace.
        horloge.AdvanceMs(avanceMs);
    }
    void PasseScene(size_t premiere, size_t derniere, int64_t avanceMs = 300) {
        const auto& im = LaScene().images;
        for (size_t i = premiere; i + 2 <= derniere; i += 3) Passe(im[i], im[i + 1], im[i + 2], avanceMs);
    }

    std::string Lit(const std::string& nom) { return plat::ReadWholeFile(dir / nom).value_or(""); }

    TempDir dir;
    testsupport::FakeClock horloge{plat::LocalTime{2026, 12, 14, 17, 5, 0, 0, 1}};
    std::unique_ptr<Puits> visu2, visu3, alarmes;
    std::unique_ptr<TH_RecupVideo> flux;
    std::unique_ptr<TH_Distrib> distrib;
    std::unique_ptr<TH_analyse> analyseur;
};

} // namespace

TEST_F(Analyse, MovingBoxGivesOneNoticePerMovementAlarmsAndSideFiles) {
    ASSERT_EQ(LaScene().erreur, "");
    Demarre();
    // The box moves; the four analysed pictures of it span more than 2 s.
    PasseScene(0, 20, 700);
    ASSERT_TRUE(WaitUntil([&] { return Occurrences(alarmes->Recu(), "ALARME;MVT;9;OUI;") >= 2; }))
        << alarmes->Recu();
    PasseScene(21, 39); // the box stands
    ASSERT_TRUE(WaitUntil([&] { return flux->MouvementEnCours.load() == 0; }));

    // One notice per movement to each viewer, whatever the alarms.
    for (Puits* p : {visu2.get(), visu3.get()}) {
        ASSERT_TRUE(WaitUntil([&] { return !p->Recu().empty(); }));
        EXPECT_EQ(Occurrences(p->Recu(), "MVT;9;H=360;W=640;N="), 1u) << p->Recu();
    }
    const std::string recu = alarmes->Recu();
    EXPECT_EQ(recu.size() % std::strlen("ALARME;MVT;9;OUI;"), 0u) << recu;
    EXPECT_GT(flux->NbAlarmes.load(), 0);

    // The trace: one line per analysed picture with blobs, centres on the
    // box's row and going right with it.
    std::istringstream crd(Lit("cam/14-12-2026-17-05.crd"));
    std::string ligne;
    int lignes = 0, xPrecedent = -1;
    while (std::getline(crd, ligne)) {
        ASSERT_EQ(ligne.back(), '\r');
        int s, n, h, w, x, y;
        ASSERT_EQ(std::sscanf(ligne.c_str(), "%d;%d;%d;%d;%d;%d;", &s, &n, &h, &w, &x, &y), 6) << ligne;
        EXPECT_EQ(h, 360);
        EXPECT_EQ(w, 640);
        EXPECT_GE(y, 150);
        EXPECT_LE(y, 210);
        EXPECT_GE(x, xPrecedent) << ligne;
        xPrecedent = x;
        ++lignes;
    }
    EXPECT_GE(lignes, 2);
    const std::string dtc = Lit("cam/14-12-2026-17-05.dtc");
    ASSERT_EQ(dtc.size(), 2u);
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(dtc[0])) && std::isdigit(static_cast<unsigned char>(dtc[1])));
    const std::string vignette = Lit("cam/14-12-2026-17-05.jpg");
    ASSERT_GT(vignette.size(), 4u);
    EXPECT_EQ(vignette.substr(0, 2), "\xFF\xD8");
    const std::string bmp = plat::ReadWholeFile(std::string(DossierDonnees) + "/__Quai 3.bmp").value_or("");
    ASSERT_EQ(bmp.size(), static_cast<size_t>(TailleEnteteBmp + LongueurLigneBmp(640) * 360));
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    const std::string journal = plat::ReadWholeFile(std::string(DossierDonnees) + "/historique.txt").value_or("");
    EXPECT_GE(Occurrences(journal, "Mouvement d\xe9tect\xe9"), 1u) << journal;
}

// A first picture too big for the stream's buffers at full size still
// teaches the scale: the next ones are analysed reduced.
TEST_F(Analyse, PictureTooBigAtFullSizeIsAnalysedReduced) {
    ASSERT_EQ(LaScene().erreur, "");
    flux->TailleImageBmp = 500000;
    for (int i = 0; i < 2; ++i) flux->EchelleSlotClient[i] = 2; // halves from 361 pixels wide
    Demarre();
    PasseScene(0, 20);
    ASSERT_TRUE(WaitUntil([&] { return !visu2->Recu().empty(); })) << alarmes->Recu();
    EXPECT_EQ(visu2->Recu().rfind("MVT;9;H=180;W=320;N=", 0), 0u) << visu2->Recu();
    EXPECT_EQ(analyseur->LargeurJpeg.load(), 640);
    EXPECT_EQ(analyseur->HauteurJpeg.load(), 360);
}

TEST_F(Analyse, MaskedPathIsTracedButRaisesNothing) {
    ASSERT_EQ(LaScene().erreur, "");
    // The band the box runs along is excluded.
    flux->MasquesActifs = 1;
    flux->ExclusionMasque = 1;
    flux->PolygoneActif[0] = 1;
    flux->NbPointsMasque[0] = 4;
    const int32_t bande[4][2] = {{0, 30}, {100, 30}, {100, 70}, {0, 70}};
    std::memcpy(flux->PointsMasque[0], bande, sizeof bande);
    Demarre();
    PasseScene(0, 20);
    ASSERT_TRUE(WaitUntil([&] { return Occurrences(Lit("cam/14-12-2026-17-05.crd"), "\r\n") >= 2; }));
    PasseScene(21, 27);
    EXPECT_EQ(alarmes->Recu(), "");
    EXPECT_EQ(visu2->Recu(), "");
    EXPECT_EQ(flux->NbAlarmes.load(), 0);
    EXPECT_FALSE(plat::FileExists(std::string(DossierDonnees) + "/__Quai 3.bmp"));
}

TEST_F(Analyse, BrokenPicturesAreDroppedWithTheFeed) {
    ASSERT_EQ(LaScene().erreur, "");
    Demarre();
    const auto& im = LaScene().images;
    const std::string coupee = im[2].substr(0, im[2].size() / 2) + "\xFF\xD9";
    std::string abimee = im[5];
    for (size_t i = 200; i < abimee.size() - 2; i += 7) abimee[i] = static_cast<char>(0xFF);
    Passe(im[0], im[1], coupee);
    Passe(im[3], im[4], abimee);
    Passe(im[6], im[7], std::string(1500, '\xFF') + "\xD8\xFF\xD9");
    // Nothing decoded: the first good picture is still to be dropped.
    EXPECT_EQ(analyseur->PremiereImage.load(), 1);
    EXPECT_EQ(analyseur->ImagePrete.load(), 0);
    // A picture cut at the feed's end waits for its end.
    const std::string moitie = im[8].substr(0, 1200);
    flux->StockeFlux(reinterpret_cast<const uint8_t*>(moitie.data()), static_cast<int32_t>(moitie.size()));
    ASSERT_TRUE(WaitUntil([&] {
        PriseVerrouCamera v(0);
        return flux->LgRecu == 0;
    }));
    horloge.AdvanceMs(500);
    {
        PriseVerrouCamera v(0);
        EXPECT_EQ(flux->LgAnalyse, 1200);
    }
    EXPECT_EQ(alarmes->Recu(), "");
}

// An instruction goes only with its text, read under the camera's lock:
// while another thread holds that lock past the wait (2.5 s), the request
// stays for the next call instead of being lost.
TEST_F(Analyse, AnInstructionWaitsForTheCameraLockInsteadOfBeingLost) {
    TH_analyse a(true, 0, 9, 0, 0);
    {
        PriseVerrouCamera v(0);
        plat::CopyText(flux->TexteConsigne, "Fermer le quai");
    }
    flux->DemandeConsigne = 1;
    std::atomic<int> tenu{0};
    std::atomic<bool> lache{false};
    std::thread detenteur([&] {
        PriseVerrouCamera v(0);
        tenu = v.Tenu() ? 1 : -1;
        while (!lache) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    ASSERT_TRUE(WaitUntil([&] { return tenu.load() != 0; }));
    a.TraiteDemandesPonctuelles();
    const int detenu = tenu.load();
    const uint8_t demande = flux->DemandeConsigne.load();
    lache = true;
    detenteur.join();
    ASSERT_EQ(detenu, 1);
    EXPECT_EQ(demande, 1) << "the request survives the failed wait";

    a.TraiteDemandesPonctuelles();
    EXPECT_TRUE(WaitUntil([&] {
        return visu2->Recu() == "ALARME;CNS;Fermer le quai;" && visu3->Recu() == "ALARME;CNS;Fermer le quai;";
    })) << visu2->Recu();
    EXPECT_EQ(flux->DemandeConsigne.load(), 0);
}

// Every kind of event and request, as the viewers and the dispatcher get them.
TEST_F(Analyse, EventsAndRequestsTable) {
    TH_analyse a(true, 0, 9, 0, 0);
    flux->ZoomNumerique = 1;
    const int32_t x1[] = {160}, y1[] = {120};
    const int32_t x2[] = {10, 300}, y2[] = {10, 200};
    a.NbObjetsConfirmes = 2;
    a.ObjetsConfirmes[0] = {11, 12, 0};
    a.ObjetsConfirmes[1] = {21, 22, 0};
    struct Pas {
        std::function<void()> action;
        std::string visu, alarme;
    };
    const Pas pas[] = {
        {[&] { a.EmetEvenement(1, 240, 320, 1, x1, y1); },
         "ZO_NUM;9;3276850;MVT;9;H=240;W=320;N=001;X=160;Y=120;", "ALARME;MVT;9;OUI;"},
        // A movement in progress: the dispatcher only.
        {[&] { a.EmetEvenement(1, 240, 320, 2, x2, y2); }, "", "ALARME;MVT;9;OUI;"},
        // Blobs apart: no zoom notice.
        {[&] {
             flux->MouvementEnCours = 0;
             a.EmetEvenement(1, 240, 320, 2, x2, y2);
         },
         "MVT;9;H=240;W=320;N=002;X=010;Y=010;X=300;Y=200;", "ALARME;MVT;9;OUI;"},
        {[&] { a.EmetEvenement(2, 240, 320, 0, nullptr, nullptr); }, "OBJ;9;2;11;12;21;22;320;240;",
         "ALARME;OBJ;9;OUI;"},
        // The same count again: nothing.
        {[&] { a.EmetEvenement(2, 240, 320, 0, nullptr, nullptr); }, "", ""},
        {[&] {
             a.NbObjetsConfirmes = 0;
             a.EmetEvenement(2, 240, 320, 0, nullptr, nullptr);
         },
         "OBJ;9;0;320;240;", "ALARME;OBJ;9;NON;"},
        {[&] { a.EmetEvenement(4, 240, 320, 0, nullptr, nullptr); }, "", "ALARME;SNS;9;OUI;"},
        {[&] {
             a.TotalPassages = 5;
             a.EmetEvenement(3, 240, 320, 0, nullptr, nullptr);
         },
         "CPT;9;5;", "ALARME;SNS;9;OUI;"},
        {[&] {
             flux->OptionSensInterdit = 1;
             a.PointsSignales.Nombre = 1;
             a.PointsSignales.Hauteur = 240;
             a.PointsSignales.Largeur = 320;
             a.PointsSignales.X[0] = 7;
             a.PointsSignales.Y[0] = 8;
             a.EmetEvenement(4, 240, 320, 0, nullptr, nullptr);
         },
         "ISS;9;1;7;8;320;240;", "ALARME;SNS;9;OUI;"},
        // Requests: one per call, in their order.
        {[&] {
             flux->DemandePlan = 1;
             flux->DemandeBip = 1;
             a.TraiteDemandesPonctuelles();
         },
         "ALARME;BIP;", ""},
        {[&] { a.TraiteDemandesPonctuelles(); }, "ALARME;PLAN;Quai 3;", ""},
        {[&] { a.TraiteDemandesPonctuelles(); }, "", ""},
        // The recorder stops: a motion event sends nothing more.
        {[&] {
             flux->MouvementEnCours = 0;
             ArretDemande = 1;
             a.EmetEvenement(1, 240, 320, 1, x1, y1);
             ArretDemande = 0;
         },
         "", ""},
    };
    std::string visuAttendu, alarmeAttendue;
    for (const Pas& p : pas) {
        p.action();
        visuAttendu += p.visu;
        alarmeAttendue += p.alarme;
        // Each datagram has arrived before the next step sends its own.
        ASSERT_TRUE(WaitUntil([&] {
            return visu2->Recu() == visuAttendu && visu3->Recu() == visuAttendu && alarmes->Recu() == alarmeAttendue;
        })) << visuAttendu << "\n" << visu2->Recu() << "\n" << alarmes->Recu();
    }
    EXPECT_EQ(flux->NbObjetsSignales.load(), 0);
    EXPECT_EQ(flux->AlarmeObjet.load(), 1);
}

// The reference file is taken only when it is a whole picture that fits the
// analyser's buffers.
TEST_F(Analyse, ReferenceFileIsCheckedBeforeItIsTaken) {
    const std::string ref = std::string(DossierDonnees) + "/Quai 3.ref";
    auto image = [](int32_t largeur, int32_t hauteur) {
        std::string b(static_cast<size_t>(TailleEnteteBmp + LongueurLigneBmp(largeur) * hauteur), '\x40');
        PrepareEnteteBmp(reinterpret_cast<uint8_t*>(b.data()), hauteur, largeur);
        return b;
    };
    struct {
        const char* quoi;
        std::string contenu;
        int32_t taille;
    } cas[] = {
        {"a whole picture", image(64, 48), static_cast<int32_t>(image(64, 48).size())},
        {"longer than its header says", image(64, 48) + "x", 0},
        {"shorter than its header says", image(64, 48).substr(0, 1000), 0},
        {"not a picture", std::string(5000, 'a'), 0},
        {"empty", "", 0},
        {"larger than the stream's pictures", image(2000, 1000), 0},
    };
    flux->TailleImageBmp = 3000000;
    for (const auto& c : cas) {
        ASSERT_TRUE(plat::ReplaceFileAtomically(ref, c.contenu));
        TH_analyse a(true, 0, 9, 0, 0);
        EXPECT_EQ(a.TailleReference, c.taille) << c.quoi;
    }
    TH_analyse sans(true, 0, 9, 0, 0);
    plat::DeleteNoFollow(ref);
    sans.ChargeReference();
    EXPECT_EQ(sans.TailleReference, 0);
}

// Above half the machine the recorder keeps recording and drops the feed.
TEST_F(Analyse, LoadedRecorderDropsTheFeed) {
    ASSERT_EQ(LaScene().erreur, "");
    ChargeCpu = 60.0;
    Demarre();
    const auto& im = LaScene().images;
    for (int i = 0; i < 4; ++i) Passe(im[3 * i], im[3 * i + 1], im[3 * i + 2]);
    EXPECT_EQ(analyseur->PremiereImage.load(), 1) << "nothing was decoded";
    ChargeCpu = 0.0;
    Passe(im[12], im[13], im[14]);
    ASSERT_TRUE(WaitUntil([&] { return analyseur->PremiereImage.load() == 0; }));
}

// A server copying the published picture under the camera lock, as the
// client and web servers do, while full-HD pictures come: every copy is one
// whole picture, and the encoder channel opens at the second publication.
TEST_F(Analyse, PublishedPictureIsNeverTorn) {
    TempDir films;
    std::string images[2];
    const char* couleurs[2] = {"black", "white"};
    for (int i = 0; i < 2; ++i) {
        const std::string f = films / plat::Format("%d.jpg", i);
        ASSERT_EQ(testsupport::RunCommand(plat::Format("ffmpeg -v error -y -f lavfi -i color=c=%s:s=1920x1080 "
                                                       "-frames:v 1 -q:v 5 -f mjpeg '%s'",
                                                       couleurs[i], f.c_str())),
                  0);
        images[i] = plat::ReadWholeFile(f).value_or("");
        ASSERT_FALSE(images[i].empty());
    }
    OptionDecodage = 1;
    Demarre();
    std::atomic<bool> fin{false};
    int copies = 0, dechirees = 0;
    std::thread lecteur([&] {
        std::vector<uint8_t> copie;
        while (!fin) {
            {
                PriseVerrouCamera v(0);
                if (v.Tenu() && analyseur->ImagePrete.load()) {
                    copie.assign(analyseur->ImagePubliee, analyseur->ImagePubliee + analyseur->TailleImagePubliee);
                    analyseur->ImagePrete = 0;
                } else {
                    copie.clear();
                }
            }
            if (copie.size() > static_cast<size_t>(TailleEnteteBmp)) {
                ++copies;
                const uint8_t premier = copie[TailleEnteteBmp];
                for (size_t i = TailleEnteteBmp; i < copie.size(); ++i)
                    if (std::abs(copie[i] - premier) > 8) {
                        ++dechirees;
                        break;
                    }
            }
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 24; ++i) Passe(images[i % 2], images[(i + 1) % 2], images[i % 2]);
    fin = true;
    lecteur.join();
    OptionDecodage = 0;
    EXPECT_GE(copies, 3);
    EXPECT_EQ(dechirees, 0);
    {
        PriseVerrouCamera v(0);
        EXPECT_EQ(analyseur->LargeurPubliee, 480) << "a quarter of 1920 after the first picture";
    }
    EXPECT_EQ(analyseur->EncodeurOuvert.load(), 1);
}

// The monitoring window hears the camera's state every 2 s while motion
// detection runs: the blobs left after the masks, 0 once the scene is still.
TEST_F(Analyse, StatusGoesToTheMonitoringWindow) {
    ASSERT_EQ(LaScene().erreur, "");
    plat::SetInstallationScope(dir.Path());
    EnregistreMessages();
    plat::EventLoop boucle;
    std::vector<plat::WindowMessage> recus;
    {
        plat::Window monitoring("Monitoring", boucle);
        monitoring.OnMessage = [&](const plat::WindowMessage& m) { recus.push_back(m); };
        // The loop's own bound runs on the test clock: real time bounds the wait.
        auto attend = [&](const std::function<bool()>& condition) {
            return WaitUntil([&] {
                boucle.RunUntil(condition, 20);
                return condition();
            });
        };
        Demarre();
        PasseScene(0, 20, 2100);
        EXPECT_TRUE(attend([&] {
            return std::any_of(recus.begin(), recus.end(), [](const plat::WindowMessage& m) { return m.lParam > 0; });
        }));
        PasseScene(21, 39, 2100);
        EXPECT_TRUE(attend([&] { return !recus.empty() && recus.back().lParam == 0; }));
        ArretDemande = 1;
        analyseur.reset();
    }
    for (const auto& m : recus) {
        EXPECT_EQ(m.msg, MessagesFenetre[Msg::INFO_ALARME]);
        EXPECT_EQ(m.wParam, 9u);
    }
    testsupport::RetireObjetsPartages(dir.Path());
}

// Pictures taken while the camera head moves say nothing: their results are
// dropped until 2 s after the last PTZ command.
TEST_F(Analyse, ResultsAreDroppedWhileTheHeadMoves) {
    ASSERT_EQ(LaScene().erreur, "");
    flux->PtzBouge = 1;
    // Far ahead: the analyser's idle waits move the test clock on quickly.
    flux->HeureDernierPtz = static_cast<int32_t>(horloge.EpochSeconds() + 100000000);
    Demarre();
    PasseScene(0, 20, 700);
    EXPECT_EQ(flux->PtzBouge.load(), 1);
    EXPECT_EQ(Lit("cam/14-12-2026-17-05.crd"), "");
    EXPECT_EQ(flux->NbAlarmes.load(), 0);
    // The command is old now: the flag goes and the motion counts again.
    flux->HeureDernierPtz = static_cast<int32_t>(horloge.EpochSeconds() - 3);
    PasseScene(21, 27, 700);
    const auto& im = LaScene().images;
    Passe(im[30], im[30], im[2], 700); // the box back at the start: a change
    ASSERT_TRUE(WaitUntil([&] { return flux->PtzBouge.load() == 0 && flux->NbAlarmes.load() > 0; }));
    EXPECT_TRUE(WaitUntil([&] { return alarmes->Recu().rfind("ALARME;MVT;9;OUI;", 0) == 0; })) << alarmes->Recu();
}

// The engine takes a picture each 250 ms, each 50 ms while counting, however
// often pictures are decoded; the first picture after the start only
// teaches the scale and the engine's first picture is its reference. Time
// moves only when the test moves it, so every analysis can be counted: one
// trace line each, the box moving on every picture of this film.
TEST_F(Analyse, EngineTakesPicturesAtItsPace) {
    ASSERT_TRUE(testsupport::OnPath("ffmpeg")) << "ffmpeg is needed";
    const std::string film = dir / "glisse.mjpeg";
    ASSERT_EQ(testsupport::RunCommand(
                  "ffmpeg -v error -y -f lavfi -i \"color=c=0x404040:s=640x360:r=10:d=6[bg];"
                  "color=c=white:s=40x40:r=10[b];[bg][b]overlay=x='20+t*90':y=150:shortest=1[out0]\" "
                  "-q:v 4 -f mjpeg '" + film + "'"),
              0);
    const auto images = testsupport::ImagesJpeg(plat::ReadWholeFile(film).value_or(""));
    ASSERT_GE(images.size(), 57u);
    horloge.HoldTime(true);

    struct Cas {
        const char* nom;
        bool comptage;
        int64_t pasMs;   // between two handed triples
        int analyses;    // pictures the engine took
    };
    // 19 triples at 0, pas, 2 pas, ...: the first one is dropped.
    const Cas cas[] = {
        {"motion, a triple each 100 ms", false, 100, 6},  // at 300, 600, ... 1800 ms
        {"motion, a triple each 300 ms", false, 300, 18}, // every one but the first
        {"counting, a triple each 100 ms", true, 100, 18},
        {"counting, a triple each 30 ms", true, 30, 9},   // at 60, 120, ... 540 ms
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        flux->ComptageActif = c.comptage ? 1 : 0;
        Demarre();
        for (size_t i = 0; i + 2 < 57; i += 3) {
            ASSERT_NO_FATAL_FAILURE(Passe(images[i], images[i + 1], images[i + 2], i + 5 < 57 ? c.pasMs : 0));
        }
        // Each turn analyses after it took its triple: one more triple, at
        // the same time as the last, ends the last analysis without being
        // analysed itself.
        ASSERT_NO_FATAL_FAILURE(Passe(images[0], images[1], images[2], 0));
        const std::string crd = Lit("cam/14-12-2026-17-05.crd");
        EXPECT_EQ(static_cast<int>(Occurrences(crd, "\r\n")), c.analyses - 1) << crd;
        ArretDemande = 1;
        analyseur.reset();
        distrib.reset();
        ArretDemande = 0;
        flux->LgRecu = 0;
        flux->LgAnalyse = 0;
        plat::GetFileSystem().RemoveFile(dir / "cam/14-12-2026-17-05.crd");
    }
}

namespace {

// JPEG pictures of an ffmpeg film, 640 x 360 at 10 pictures a second on the
// grey of the scenes; Filtre draws on [bg] and ends in [out0].
std::vector<std::string> Film(const TempDir& dir, const std::string& nom, const std::string& filtre, int secondes) {
    const std::string fichier = dir / nom;
    const int rc = testsupport::RunCommand(plat::Format(
        "ffmpeg -v error -y -f lavfi -i \"color=c=0x404040:s=640x360:r=10:d=%d[bg];%s\" -q:v 4 -f mjpeg '%s'",
        secondes, filtre.c_str(), fichier.c_str()));
    if (rc != 0) return {};
    return testsupport::ImagesJpeg(plat::ReadWholeFile(fichier).value_or(""));
}

// The scene of the door tests: a 60 x 60 box that goes right for 2 s, then
// comes back, and door 1 a vertical line at mid-width with its reference
// point on the right, counted with the analysis clock held.
std::vector<std::string> BoiteEtPorte(const TempDir& dir, testsupport::FakeClock& horloge, TH_RecupVideo& flux) {
    horloge.HoldTime(true);
    flux.MouvementActif = 0;
    flux.ComptageActif = 1;
    flux.PorteActive[0] = 1;
    flux.TypePorte[0] = 3;
    const int32_t porte[3][2] = {{50, 0}, {50, 100}, {75, 50}};
    std::memcpy(flux.PointsPorte[0], porte, sizeof porte);
    flux.TaillePersonne = 60;
    return Film(dir, "porte.mjpeg",
                "testsrc2=s=60x60:r=10[b];[bg][b]overlay=x='if(lt(t\\,2)\\,180+t*100\\,380-(t-2)*100)':y=150:"
                "shortest=1[out0]",
                4);
}

} // namespace

// A 60 x 60 box, textured so that it moves as one blob, crosses door 1, a vertical line at mid-width with its
// reference point on the right, then crosses back: counted towards the
// reference point, subtracted the other way unless counting is one-way; in
// wrong-way mode only the crossing towards the reference point is journalled.
TEST_F(Analyse, BoxCrossingTheDoorBothWays) {
    ASSERT_TRUE(testsupport::OnPath("ffmpeg")) << "ffmpeg is needed";
    const auto images = BoiteEtPorte(dir, horloge, *flux);
    ASSERT_GE(images.size(), 40u);
    const std::string journal = std::string(DossierDonnees) + "/historique.txt";

    struct {
        const char* quoi;
        uint8_t sensUnique, sensInterdit;
        int32_t total;
        const char* notice;
        size_t journalises;
    } cas[] = {
        {"one-way counting", 1, 0, 1, "CPT;9;1;", 0},
        {"counting both ways", 0, 0, 0, "CPT;9;1;", 0},
        {"wrong way", 0, 1, 0, "SNS;9;", 1},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.quoi);
        flux->ComptageSensUnique = c.sensUnique;
        flux->OptionSensInterdit = c.sensInterdit;
        flux->CompteurPassages = 0;
        plat::GetFileSystem().RemoveFile(journal);
        const size_t avant2 = visu2->Recu().size();
        Demarre();
        // The first picture is dropped; door events wait 2 s after the start.
        ASSERT_NO_FATAL_FAILURE(Passe(images[0], "", "", 3000));
        for (size_t i = 1; i < images.size(); ++i) ASSERT_NO_FATAL_FAILURE(Passe(images[i], "", "", 100));
        ASSERT_NO_FATAL_FAILURE(Passe(images.back(), "", "", 0));
        const std::string recu = visu2->Recu().substr(avant2);
        EXPECT_TRUE(WaitUntil([&] { return visu2->Recu().substr(avant2).find(c.notice) != std::string::npos; }))
            << recu;
        EXPECT_EQ(analyseur->TotalPassages, c.total);
        EXPECT_EQ(flux->CompteurPassages.load(), c.total);
        EXPECT_EQ(flux->AlarmeComptage.load(), 1);
        EXPECT_EQ(Occurrences(plat::ReadWholeFile(journal).value_or(""), "Sens interdit porte 1"), c.journalises);
        EXPECT_TRUE(WaitUntil([&] { return alarmes->Recu().find("ALARME;SNS;9;OUI;") != std::string::npos; }));
        ArretDemande = 1;
        analyseur.reset();
        distrib.reset();
        ArretDemande = 0;
        flux->AlarmeComptage = 0;
    }
}

// The viewers change the decoding scale while the box goes and comes back:
// it crosses the door at half size, and back at full size. The door follows
// the analysed size, so both crossings count (in and out: a total of 0); a
// door kept from the half size would sit at a quarter of the full picture,
// where the box never comes back, and leave the total at 1.
TEST_F(Analyse, TheDoorFollowsTheAnalysedSizeWhenTheViewersChangeIt) {
    ASSERT_TRUE(testsupport::OnPath("ffmpeg")) << "ffmpeg is needed";
    const auto images = BoiteEtPorte(dir, horloge, *flux);
    ASSERT_GE(images.size(), 40u);
    for (int i = 0; i < 2; ++i) flux->EchelleSlotClient[i] = 2; // 320 x 180
    Demarre();
    ASSERT_NO_FATAL_FAILURE(Passe(images[0], "", "", 3000));
    // Past the door (mid-width) at 1.1 s; at 1.5 s the viewers want the full size.
    for (size_t i = 1; i < 15; ++i) ASSERT_NO_FATAL_FAILURE(Passe(images[i], "", "", 100));
    ASSERT_TRUE(WaitUntil([&] { return visu2->Recu().find("CPT;9;1;") != std::string::npos; })) << visu2->Recu();
    for (int i = 0; i < 2; ++i) flux->EchelleSlotClient[i] = 4;
    for (size_t i = 15; i < images.size(); ++i) ASSERT_NO_FATAL_FAILURE(Passe(images[i], "", "", 100));
    ASSERT_NO_FATAL_FAILURE(Passe(images.back(), "", "", 0));
    EXPECT_EQ(analyseur->TotalPassages, 0) << visu2->Recu();
    EXPECT_EQ(flux->CompteurPassages.load(), 0);
}

// The empty scene becomes the reference at a request; an analyser made
// after it watches the objects: a box that comes and stays is confirmed
// after the delay and forgotten after the other once it is gone.
TEST_F(Analyse, ObjectLeftInTheSceneIsConfirmedThenForgotten) {
    ASSERT_TRUE(testsupport::OnPath("ffmpeg")) << "ffmpeg is needed";
    ASSERT_TRUE(testsupport::OnPath("identify")) << "ImageMagick is needed";
    const auto vide = Film(dir, "vide.mjpeg", "[bg]null[out0]", 1);
    const auto boite = Film(dir, "boite.mjpeg", "color=c=white:s=60x60:r=10[b];[bg][b]overlay=x=300:y=150:shortest=1[out0]", 1);
    ASSERT_FALSE(vide.empty());
    ASSERT_FALSE(boite.empty());
    horloge.HoldTime(true);
    flux->MouvementActif = 0;
    flux->ObjetsActif = 1;
    flux->DelaiConfirmationObjet = 2;
    flux->DelaiOubliObjet = 2;
    const std::string ref = std::string(DossierDonnees) + "/Quai 3.ref";
    const std::string objets = std::string(DossierDonnees) + "/001.bmp";
    auto passe = [&](const std::string& im) { Passe(im, im, im, 300); };

    Demarre();
    passe(vide[0]);
    flux->DemandeReference = 1;
    passe(vide[0]);
    ASSERT_TRUE(WaitUntil([&] { return plat::FileExists(ref); }));
    EXPECT_EQ(flux->DemandeReference.load(), 0);
    EXPECT_FALSE(plat::FileExists(objets)) << "no reference when this analyser started";
    ArretDemande = 1;
    analyseur.reset();
    distrib.reset();
    ArretDemande = 0;

    Demarre();
    ASSERT_EQ(analyseur->TailleReference, TailleEnteteBmp + LongueurLigneBmp(640) * 360);
    for (int i = 0; i < 3; ++i) passe(vide[0]);
    // More than 2 s of the box on even object pictures.
    for (int i = 0; i < 14; ++i) passe(boite[0]);
    ASSERT_TRUE(WaitUntil([&] { return alarmes->Recu().find("ALARME;OBJ;9;OUI;") != std::string::npos; }))
        << alarmes->Recu();
    ASSERT_EQ(analyseur->NbObjetsConfirmes, 1);
    EXPECT_NEAR(analyseur->ObjetsConfirmes[0].X, 330, 12);
    EXPECT_NEAR(analyseur->ObjetsConfirmes[0].Y, 180, 12);
    EXPECT_TRUE(WaitUntil([&] { return visu2->Recu().find("OBJ;9;1;") != std::string::npos; })) << visu2->Recu();
    std::string taille;
    ASSERT_EQ(testsupport::RunCommand("/usr/bin/identify -format %wx%h '" + objets + "'", &taille), 0);
    EXPECT_EQ(taille, "640x360");
    EXPECT_EQ(flux->AlarmeObjet.load(), 1);

    for (int i = 0; i < 14; ++i) passe(vide[0]);
    ASSERT_TRUE(WaitUntil([&] { return alarmes->Recu().find("ALARME;OBJ;9;NON;") != std::string::npos; }))
        << alarmes->Recu();
    EXPECT_EQ(analyseur->NbObjetsConfirmes, 0);
    const std::string journal = plat::ReadWholeFile(std::string(DossierDonnees) + "/historique.txt").value_or("");
    EXPECT_EQ(Occurrences(journal, "Objet suspect"), 2u) << journal;
    EXPECT_EQ(Occurrences(journal, "Fin"), 1u) << journal;
}

// A reference of another size than the analysed pictures (the decoding
// scale changed since it was taken) is never composed with them.
TEST_F(Analyse, ReferenceOfAnotherSizeIsNeverComposed) {
    ASSERT_EQ(LaScene().erreur, "");
    std::string b(static_cast<size_t>(TailleEnteteBmp + LongueurLigneBmp(320) * 180), '\x40');
    PrepareEnteteBmp(reinterpret_cast<uint8_t*>(b.data()), 180, 320);
    ASSERT_TRUE(plat::ReplaceFileAtomically(std::string(DossierDonnees) + "/Quai 3.ref", b));
    flux->ObjetsActif = 1;
    Demarre();
    ASSERT_EQ(analyseur->TailleReference, static_cast<int32_t>(b.size()));
    // Motion still runs on the same pictures.
    PasseScene(0, 20, 700);
    ASSERT_TRUE(WaitUntil([&] { return alarmes->Recu().find("ALARME;MVT;9;OUI;") != std::string::npos; }));
    EXPECT_FALSE(plat::FileExists(std::string(DossierDonnees) + "/001.bmp"));
    EXPECT_EQ(alarmes->Recu().find("OBJ"), std::string::npos);
}

// Without motion, objects or counting, a picture published and not yet
// taken by a server leaves the pictures after it undecoded, their feed
// emptied all the same: once the server takes it, the next publication is
// the newest picture, never one from the feed of the waiting time.
TEST_F(Analyse, AWaitingPictureLeavesTheFeedUndecodedAndTheNextIsTheNewest) {
    TempDir films;
    std::map<std::string, std::string> images;
    for (const char* couleur : {"black", "white", "gray"}) {
        const std::string f = films / (std::string(couleur) + ".jpg");
        ASSERT_EQ(testsupport::RunCommand(plat::Format("ffmpeg -v error -y -f lavfi -i color=c=%s:s=320x240 "
                                                       "-frames:v 1 -q:v 5 -f mjpeg '%s'",
                                                       couleur, f.c_str())),
                  0);
        images[couleur] = plat::ReadWholeFile(f).value_or("");
        ASSERT_FALSE(images[couleur].empty());
    }
    // Motion off; a viewer asks for decoded pictures.
    flux->MouvementActif = 0;
    flux->SlotClientDecode[0] = 1;
    Demarre();
    const auto publiee = [&]() -> int {
        PriseVerrouCamera v(0);
        if (!v.Tenu() || !analyseur->ImagePrete.load() || analyseur->TailleImagePubliee <= TailleEnteteBmp) return -1;
        return analyseur->ImagePubliee[TailleEnteteBmp];
    };
    const auto passe = [&](const char* couleur) { Passe(images[couleur], images[couleur], images[couleur]); };
    // The first picture only teaches the scale; the next is published.
    passe("black");
    passe("black");
    ASSERT_TRUE(WaitUntil([&] { return publiee() >= 0; }));
    EXPECT_LT(publiee(), 16);
    for (int i = 0; i < 3; ++i) passe("white");
    EXPECT_LT(publiee(), 16) << "the waiting picture stays as it was";
    {
        PriseVerrouCamera v(0);
        ASSERT_TRUE(v.Tenu());
        analyseur->ImagePrete = 0;
    }
    passe("gray");
    ASSERT_TRUE(WaitUntil([&] { return publiee() >= 0; }));
    EXPECT_GT(publiee(), 64);
    EXPECT_LT(publiee(), 192);
}
