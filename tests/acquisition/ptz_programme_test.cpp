// The recorder program driving PTZ heads from their weekly schedule: two
// Axis-family domes on 127.0.0.2 whose pictures come from the GStreamer
// RTSP camera and whose HTTP sides are played by the scripted HTTP device,
// one asked for a preset for the whole week, the other running a tour.
#include "AideEnregistreur.h"
#include "ConstructeurFiches.h"
#include "EspaceReseau.h"
#include "TestPaths.h"
#include "U_Fiches.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using testsupport::WaitUntil;

namespace {

// Ends a peer or the recorder however the test ends.
struct Fin {
    std::unique_ptr<plat::Process>& p;
    ~Fin() {
        if (p && p->Running()) {
            p->Kill();
            p->WaitFor(5000);
        }
    }
};

struct NettoyageEnregistreur {
    ~NettoyageEnregistreur() { testsupport::RetireObjetsPartages(); }
};

// What one head received: each request's line and the moment it came.
struct Requete {
    std::string Ligne;
    double Instant;
};

std::vector<Requete> Recues(const std::string& dossier) {
    const std::string brut = plat::ReadWholeFile(dossier + "/requetes").value_or("");
    std::istringstream instants(plat::ReadWholeFile(dossier + "/instants").value_or(""));
    std::vector<Requete> r;
    size_t debut = 0;
    for (size_t fin = brut.find('\0'); fin != std::string::npos; debut = fin + 1, fin = brut.find('\0', debut)) {
        double t = 0;
        if (!(instants >> t)) break;
        const std::string requete = brut.substr(debut, fin - debut);
        r.push_back({requete.substr(0, requete.find("\r\n")), t});
    }
    return r;
}

std::string Liste(const std::vector<Requete>& r) {
    std::string s;
    for (const auto& q : r) s += plat::Format("%.3f %s\n", q.Instant, q.Ligne.c_str());
    return s;
}

std::string Preset(int n) {
    return plat::Format("GET /axis-cgi/com/ptz.cgi?camera=1&gotoserverpresetno=%d HTTP/1.0", n);
}

} // namespace

TEST(PtzProgramme, KamstorSendsThePlannedPresetOnceAndRunsTheTourAtItsPace) {
    ASSERT_TRUE(plat::FileExists("/usr/bin/python3"));
    ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
    NettoyageEnregistreur nettoyage;
    testsupport::InstallationTest inst;
    const std::string prog = inst.Programme();
    ASSERT_TRUE(testsupport::PlaceEnregistreurSeul(prog, "Axis", "axis.txt",
                                                   std::string(testsupport::ModeleH264Generique) + "#PTZ:PTZ_AXIS\n"));
    auto& r = inst.fiches.Unique<ReglagesEnregistreur>();
    r.NbCamerasEnregistreur(2);
    r.CamerasEnregistreur(0, 1);
    r.CamerasEnregistreur(1, 2);
    r.PortCommande(8000);
    r.PortHttps(-1);
    // Dome 1: preset 5 all week (the schedule's value 5 asks preset number
    // 4, which the head calls 5). Dome 2: tour 1 all week, its step 1 held
    // 1 s and step 2 held 5 s, every other step skipped.
    for (int n : {1, 2}) {
        FicheCamera& c = testsupport::AjouteCamera(inst.fiches, n, n == 1 ? "Dome 1" : "Dome 2");
        c.Codec(2);
        c.IndexModele(0);
        c.NomHote("127.0.0.2");
        c.PortRtsp(8554);
        c.PortHttp(79 + n);
        c.Utilisateur("admin");
        c.MotDePasse("secret");
        c.DossierCamera(prog + "rec" + std::to_string(n));
        // Recording keeps the stream playing, and the PTZ requests leave on
        // its read turns.
        std::fill(std::begin(c.PlanningsCamera(GrilleEnregistrement).Plages),
                  std::end(c.PlanningsCamera(GrilleEnregistrement).Plages), uint8_t{5});
        std::fill(std::begin(c.PlanningPtz().Plages), std::end(c.PlanningPtz().Plages), uint8_t(n == 1 ? 5 : 17));
        if (n == 2) {
            c.DureesRonde(1, 1);
            c.DureesRonde(2, 5);
        }
    }
    inst.EcritFiches();

    std::unique_ptr<plat::Process> tetes[2];
    Fin finTete1{tetes[0]}, finTete2{tetes[1]};
    for (int i = 0; i < 2; ++i) {
        const std::string dossier = prog + "tete" + std::to_string(i + 1);
        ASSERT_TRUE(plat::MakeTree(dossier));
        ASSERT_TRUE(plat::ReplaceFileAtomically(dossier + "/reponse-ptz.cgi", "HTTP/1.0 204 No Content\r\n\r\n"));
        tetes[i] = plat::Process::Start("/usr/bin/python3", {testsupport::SourceFolder() + "/tools/peripherique_http.py",
                                                             "127.0.0.2", std::to_string(80 + i), dossier});
        ASSERT_TRUE(tetes[i]);
        ASSERT_TRUE(WaitUntil([&] { return plat::FileExists(dossier + "/pret"); }, 20000));
    }
    auto camera = plat::Process::Start("/usr/bin/python3", {testsupport::SourceFolder() + "/tools/rtsp_camera.py", "8554",
                                                            "--address", "127.0.0.2", "--fps", "10", "--shared"});
    Fin finCamera{camera};
    ASSERT_TRUE(camera);
    ASSERT_TRUE(WaitUntil([] { return plat::TcpConnection().Connect("127.0.0.2", 8554, 500); }, 30000));

    auto kamstor = plat::Process::Start(prog + "Kamstor", {}, prog);
    Fin finKamstor{kamstor};
    ASSERT_TRUE(kamstor);

    // The tour: step 1 (preset 2 at the head) held 1 s, step 2 (preset 3)
    // held 5 s, then step 1 again; step 0 has no duration and is never
    // asked. A request is one slot of the stream: one made before the stream
    // plays is replaced by the next, so the head may hear the tour from
    // either step.
    const std::string tete1 = prog + "tete1", tete2 = prog + "tete2";
    const auto retour = [](const std::vector<Requete>& r) {
        for (size_t i = 1; i < r.size(); ++i)
            if (r[i - 1].Ligne == Preset(3) && r[i].Ligne == Preset(2)) return i;
        return size_t{0};
    };
    ASSERT_TRUE(WaitUntil([&] { return retour(Recues(tete2)) > 0 && !Recues(tete1).empty(); }, 90000))
        << "dome 1:\n" << Liste(Recues(tete1)) << "dome 2:\n" << Liste(Recues(tete2))
        << plat::ReadWholeFile(inst.Donnees() + "/historique.txt").value_or("");
    ASSERT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "STOP"));
    EXPECT_TRUE(kamstor->WaitFor(20000));

    // The planned preset went once: the schedule's value did not change.
    const auto un = Recues(tete1);
    ASSERT_EQ(un.size(), 1u) << Liste(un);
    EXPECT_EQ(un[0].Ligne, Preset(5));

    const auto deux = Recues(tete2);
    for (const auto& q : deux) EXPECT_TRUE(q.Ligne == Preset(2) || q.Ligne == Preset(3)) << Liste(deux);
    // Step 2 is held 5 s: the ticks are whole seconds and a request leaves
    // on a read turn after its tick, so a little less may show at the head,
    // never the 1 s of step 1.
    const size_t i = retour(deux);
    ASSERT_GT(i, 0u) << Liste(deux);
    EXPECT_GE(deux[i].Instant - deux[i - 1].Instant, 3.0) << Liste(deux);
}
