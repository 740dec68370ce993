// The descriptor limit the suite's programs run under, in a network
// namespace of their own: each is started as a system starts a service,
// under a soft limit of 1,024 and a hard limit of 4,096 (prlimit), and
// raises its soft limit to the hard one as it starts; /proc shows the
// limits in force while the program runs.
#include "AideEnregistreur.h"
#include "AideProgramme.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using testsupport::WaitUntil;

// The recorder in its test installation, the alarm dispatcher and the human
// detector each in a folder of their own: once the program shows it runs
// (its first port bound), both of its limits read 4,096.
TEST(LimiteDescripteursProgramme, EachProgramRaisesItsSoftLimitToItsHardLimitAtItsStart) {
    ASSERT_TRUE(testsupport::OnPath("prlimit")) << "prlimit is needed";
    ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
    aideio::EnregistreurTest enr;
    ASSERT_TRUE(enr.Pret());
    enr.inst.EcritFiches();
    testsupport::TempDir alarmes, humveil;
    std::filesystem::copy_file(testsupport::BinFolder() + "/Alarmes", alarmes / "Alarmes");
    std::filesystem::copy_file(testsupport::BinFolder() + "/Humveil", humveil / "Humveil");

    struct Cas {
        const char* Nom;
        std::string Dossier;
        std::vector<std::string> Arguments;
        std::function<bool()> Demarre; // a sign that the program's own code runs
    };
    const Cas cas[] = {
        // The command port of the test installation's settings.
        {"Kamstor", enr.Prog(), {}, [] { return testsupport::UdpPortBound(8000); }},
        // The alarm port, by default.
        {"Alarmes", alarmes.Path() + "/", {"2"}, [] { return testsupport::UdpPortBound(6003); }},
        // Instance 3's settings page, on 9190 + 3.
        {"Humveil", humveil.Path() + "/", {"3"}, [] { return testsupport::TcpPortListening(9193); }},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.Nom);
        std::vector<std::string> ligne = {"--nofile=1024:4096", "--", c.Dossier + c.Nom};
        ligne.insert(ligne.end(), c.Arguments.begin(), c.Arguments.end());
        plat::Process* p = enr.Garde(plat::Process::Start(plat::FindOnPath("prlimit"), ligne, c.Dossier));
        ASSERT_TRUE(p);
        ASSERT_TRUE(WaitUntil([&] { return !p->Running() || c.Demarre(); }, 30000)) << "the program did not start";
        ASSERT_TRUE(p->Running()) << "the program ended by itself";
        EXPECT_EQ(testsupport::LimiteFichiersOuverts(p->Pid()), "4096 4096");
        p->Kill();
        p->WaitFor(5000);
    }
    testsupport::RetireObjetsPartages(alarmes.Path());
    testsupport::RetireObjetsPartages(humveil.Path());
}
