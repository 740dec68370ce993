// The recorder started again in the same program folder, with the real
// dispatcher and detection program beside it: whatever way the last run
// ended (a stop that leaves the detection instances running, or a kill that
// leaves the dispatcher too), the next start leaves exactly one dispatcher,
// its own, and one instance of each number, all new.
#include "AideEnregistreur.h"
#include "ConstructeurFiches.h"
#include "EspaceReseau.h"
#include "TestPaths.h"
#include "U_Demarrage.h"
#include "U_Fiches.h"
#include "platform/Files.h"
#include "platform/MessageBus.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using testsupport::WaitUntil;

namespace {

// A process as /proc shows it: its number, its parent's and its arguments.
struct ProcessusLance {
    pid_t pid = 0;
    pid_t parent = 0;
    std::string arguments; // after the program, each followed by a space
};

// The processes whose executable is the file `programme`, read from /proc
// here rather than through the code under test.
std::vector<ProcessusLance> ProcessusDuProgramme(const std::string& programme) {
    std::vector<ProcessusLance> r;
    std::error_code ec;
    const std::string reel = std::filesystem::canonical(programme, ec).string();
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string n = e.path().filename().string();
        if (n.empty() || !std::all_of(n.begin(), n.end(), ::isdigit)) continue;
        std::error_code ec2;
        if (std::filesystem::read_symlink(e.path() / "exe", ec2).string() != reel || ec2) continue;
        ProcessusLance l;
        l.pid = std::stoi(n);
        // A process that ends during the look is not listed: its files then
        // read short, or fail (ESRCH).
        const std::string ligne = plat::ReadWholeFile((e.path() / "stat").string()).value_or("");
        const size_t fin = ligne.rfind(')');
        if (fin == std::string::npos) continue;
        std::istringstream champs(ligne.substr(fin + 2));
        std::string etat;
        champs >> etat >> l.parent;
        if (etat == "Z") continue;
        const auto lu = plat::ReadWholeFile((e.path() / "cmdline").string());
        if (!lu || lu->empty()) continue;
        const std::string& tout = *lu;
        const size_t premier = tout.find('\0');
        if (premier != std::string::npos)
            for (char c : tout.substr(premier + 1)) l.arguments += c ? c : ' ';
        r.push_back(l);
    }
    return r;
}

std::vector<pid_t> NumerosDe(const std::vector<ProcessusLance>& v) {
    std::vector<pid_t> r;
    for (const ProcessusLance& l : v) r.push_back(l.pid);
    std::sort(r.begin(), r.end());
    return r;
}

enum class FinPremier { Stop, Tue };

class ProgrammeRelance : public ::testing::TestWithParam<FinPremier> {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
        const std::string prog = inst.Programme();
        plat::SetInstallationScope(prog.substr(0, prog.size() - 1));
        for (const char* nom : {"Kamstor", "Alarmes", "Humveil"})
            std::filesystem::copy_file(testsupport::BinFolder() + "/" + nom, prog + nom);
        for (const char* nom : {"Visualisateur", "Velkast", "qn7_dis"})
            testsupport::PlaceProgramme(prog, nom, "stub_programme");
        testsupport::PlaceProgramme(prog, "Lanceur", "stub_lanceur");
        auto& r = inst.fiches.Unique<ReglagesEnregistreur>();
        r.IpEnregistreur("127.0.0.1");
        r.AdresseAlarmes("127.0.0.1");
        r.PortAlarmes(6003);
        r.PortCommande(8000);
        r.PortHttps(-1);
        inst.EcritFiches();
    }
    void TearDown() override {
        if (kamstor && kamstor->Running()) kamstor->Kill(), kamstor->WaitFor(5000);
        // Whatever still runs of the folder's programs goes, by process.
        for (const char* nom : {"Humveil", "Alarmes"})
            for (const ProcessusLance& l : ProcessusDuProgramme(Chemin(nom))) kill(l.pid, SIGKILL);
        WaitUntil([&] { return ProcessusDuProgramme(Chemin("Humveil")).empty() && ProcessusDuProgramme(Chemin("Alarmes")).empty(); }, 5000);
        testsupport::RetireObjetsPartages();
    }
    std::string Chemin(const char* nom) const { return inst.Programme() + nom; }

    void Demarre() {
        kamstor = plat::Process::Start(Chemin("Kamstor"), {}, inst.Programme());
        ASSERT_TRUE(kamstor);
    }
    // One dispatcher, the recorder's child, and instances 0 and 1 once
    // each, none of them among `anciens`.
    bool UnDeChaque(const std::vector<pid_t>& anciens) {
        const auto alarmes = ProcessusDuProgramme(Chemin("Alarmes"));
        const auto humveil = ProcessusDuProgramme(Chemin("Humveil"));
        if (alarmes.size() != 1 || alarmes[0].parent != kamstor->Pid() || humveil.size() != 2) return false;
        std::vector<std::string> arguments;
        for (const ProcessusLance& l : humveil) arguments.push_back(l.arguments);
        std::sort(arguments.begin(), arguments.end());
        if (arguments != std::vector<std::string>{"0 ", "1 "}) return false;
        for (const auto& v : {alarmes, humveil})
            for (const ProcessusLance& l : v)
                if (std::find(anciens.begin(), anciens.end(), l.pid) != anciens.end()) return false;
        return true;
    }
    std::string Etat() {
        std::string t;
        for (const char* nom : {"Alarmes", "Humveil"})
            for (const ProcessusLance& l : ProcessusDuProgramme(Chemin(nom)))
                t += std::string(nom) + " " + std::to_string(l.pid) + " parent " + std::to_string(l.parent) + ": " +
                     l.arguments + "\n";
        return t + "recorder " + std::to_string(kamstor->Pid());
    }

    testsupport::InstallationTest inst;
    std::unique_ptr<plat::Process> kamstor;
};

} // namespace

TEST_P(ProgrammeRelance, LaissePuisRetrouveUnSeulDispatcheurEtUneInstanceDeChaqueNumero) {
    Demarre();
    ASSERT_TRUE(WaitUntil([&] { return UnDeChaque({}); }, 30000)) << Etat();
    const auto humveil = NumerosDe(ProcessusDuProgramme(Chemin("Humveil")));
    const auto alarmes = NumerosDe(ProcessusDuProgramme(Chemin("Alarmes")));
    ASSERT_TRUE(WaitUntil([] { return testsupport::UdpPortBound(6003); })) << "the dispatcher does not listen";

    if (GetParam() == FinPremier::Stop) {
        ASSERT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "STOP"));
        ASSERT_TRUE(kamstor->WaitFor(15000));
        EXPECT_EQ(kamstor->ExitCode(), 0);
        // The recorder ends its dispatcher; the instances are left running.
        EXPECT_TRUE(WaitUntil([&] { return ProcessusDuProgramme(Chemin("Alarmes")).empty(); }, 10000)) << Etat();
    } else {
        ASSERT_EQ(kill(kamstor->Pid(), SIGKILL), 0);
        ASSERT_TRUE(kamstor->WaitFor(5000));
        EXPECT_EQ(NumerosDe(ProcessusDuProgramme(Chemin("Alarmes"))), alarmes) << "the dispatcher went with the recorder";
    }
    EXPECT_EQ(NumerosDe(ProcessusDuProgramme(Chemin("Humveil"))), humveil);

    std::vector<pid_t> anciens = humveil;
    anciens.insert(anciens.end(), alarmes.begin(), alarmes.end());
    Demarre();
    ASSERT_TRUE(WaitUntil([&] { return UnDeChaque(anciens); }, 30000)) << Etat();
    // And it stays so: the new dispatcher listens on the alarm port.
    EXPECT_TRUE(WaitUntil([] { return testsupport::UdpPortBound(6003); })) << Etat();
    EXPECT_TRUE(UnDeChaque(anciens)) << Etat();
    std::vector<std::string> arretes;
    for (const auto& e : testsupport::Enregistrements(inst.Donnees()))
        if (e.size() > 6 && e[1] == "Programme resté lancé arrêté"_cp) arretes.push_back(e[6]);
    const std::vector<std::string> attendus =
        GetParam() == FinPremier::Stop ? std::vector<std::string>{"Humveil (2)"}
                                       : std::vector<std::string>{"Humveil (2)", "Alarmes (1)"};
    EXPECT_EQ(arretes, attendus);

    ASSERT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "STOP"));
    EXPECT_TRUE(kamstor->WaitFor(15000));
}

INSTANTIATE_TEST_SUITE_P(FinPrecedente, ProgrammeRelance, ::testing::Values(FinPremier::Stop, FinPremier::Tue),
                         [](const ::testing::TestParamInfo<FinPremier>& i) {
                             return std::string(i.param == FinPremier::Stop ? "ArretParStop" : "EnregistreurTue");
                         });
