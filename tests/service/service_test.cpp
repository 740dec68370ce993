// The service program: the ports its stop reads, the order and independence
// of its two sends, its verbs run as programs against socat sinks and the
// real recorder, and the systemd unit shipped with it.
#include "AideEnregistreur.h"
#include "ConstructeurFiches.h"
#include "EspaceReseau.h"
#include "TestPaths.h"
#include "U_Demarrage.h"
#include "U_Fiches.h"
#include "U_Service1.h"
#include "U_Verrous.h"
#include "platform/Files.h"
#include "platform/Lock.h"
#include "platform/MessageBus.h"
#include "platform/Process.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using testsupport::TempDir;
using testsupport::WaitUntil;

namespace {

// A program folder with a settings record holding these two ports, or none.
struct CasPorts {
    const char* nom;
    std::optional<int32_t> commande, alarmes; // nullopt: no record file at all
    size_t coupe;                             // the file cut to this many bytes (0: whole)
    int attenduCommande, attenduAlarmes;
};

void PrintTo(const CasPorts& c, std::ostream* os) { *os << c.nom; }

class Ports : public ::testing::TestWithParam<CasPorts> {};

TEST_P(Ports, ComeFromTheRecordWithinRangeElseDefault) {
    const CasPorts& c = GetParam();
    TempDir dossier;
    if (c.commande) {
        ConstructeurFiches f;
        ReglagesEnregistreur& r = f.Unique<ReglagesEnregistreur>();
        r.PortCommande(*c.commande);
        r.PortAlarmes(*c.alarmes);
        if (c.coupe) f.Coupe(ReglagesEnregistreur::NomFichier, c.coupe);
        ASSERT_TRUE(f.Ecrit(dossier / "DONNEES"));
    }
    const PortsArret p = LitPortsArret(dossier.Path());
    EXPECT_EQ(p.PortCommande, c.attenduCommande);
    EXPECT_EQ(p.PortAlarmes, c.attenduAlarmes);
}

INSTANTIATE_TEST_SUITE_P(
    Service, Ports,
    ::testing::Values(CasPorts{"NoRecord", std::nullopt, std::nullopt, 0, 8000, 6003},
                      CasPorts{"RecordPorts", 8100, 6100, 0, 8100, 6100},
                      CasPorts{"ZeroIsNoPort", 0, 6100, 0, 8000, 6100},
                      CasPorts{"NegativeAndTooHigh", -8000, 65536, 0, 8000, 6003},
                      CasPorts{"HighestPort", 65535, 1, 0, 65535, 1},
                      // Cut between the alarm port (2795) and the command port (2807).
                      CasPorts{"ShortFile", 8100, 6100, 2800, 8000, 6100}),
    [](const ::testing::TestParamInfo<CasPorts>& i) { return std::string(i.param.nom); });

// The stop's sends, in the order made, with the outcome each one gets.
struct Envois {
    std::vector<std::pair<std::string, int>> faits;
    std::vector<bool> reponses;
    EnvoiUdp Envoi() {
        return [this](const std::string& adresse, int port, const std::string& texte) {
            EXPECT_EQ(texte, "STOP");
            faits.emplace_back(adresse, port);
            return reponses.at(faits.size() - 1);
        };
    }
};

TEST(ServiceStop, SendsToTheRecorderThenTheDispatcherAndAFailureSkipsNothing) {
    TempDir dossier;
    ConstructeurFiches f;
    ReglagesEnregistreur& r = f.Unique<ReglagesEnregistreur>();
    r.PortCommande(8100);
    r.PortAlarmes(6100);
    ASSERT_TRUE(f.Ecrit(dossier / "DONNEES"));
    const std::vector<std::pair<std::string, int>> ordre = {{"127.0.0.1", 8100}, {"127.0.0.1", 6100}};
    for (const auto& reponses : std::vector<std::vector<bool>>{{true, true}, {false, true}, {true, false}}) {
        Envois e;
        e.reponses = reponses;
        TService1 service(dossier.Path() + "/", e.Envoi());
        EXPECT_EQ(service.ServiceStop(), reponses[0] && reponses[1]);
        EXPECT_EQ(e.faits, ordre) << "outcomes " << reponses[0] << reponses[1];
    }
}

// ---------------------------------------------------------------------------
// The program itself, in a network namespace of its own so that the fixed
// ports it sends to are ours alone.

// A socat sink that takes one datagram on a port and writes the kernel's
// receive time ("... hh:mm:ss yyyy, u usecs") then the bytes.
class Puits {
public:
    Puits(const TempDir& dossier, int port) : fichier_(dossier / ("recu" + std::to_string(port))) {
        proc_ = plat::Process::Start(
            "/bin/sh", {"-c", "exec socat -u UDP4-RECVFROM:" + std::to_string(port) +
                                  ",so-timestamp SYSTEM:'echo \"$SOCAT_TIMESTAMP\"; cat' >" + fichier_});
        port_ = port;
    }
    ~Puits() {
        if (proc_ && proc_->Running()) proc_->Kill();
        if (proc_) proc_->WaitFor(5000);
    }
    bool Pret() const { return testsupport::UdpPortBound(port_); }
    // The bytes once the sink has taken its datagram and ended.
    std::string Octets() {
        if (!proc_ || !proc_->WaitFor(10000)) return "(nothing received)";
        const std::string t = plat::ReadWholeFile(fichier_).value_or("");
        const size_t nl = t.find('\n');
        return nl == std::string::npos ? t : t.substr(nl + 1);
    }
    // Microseconds of the day of the receive time (-1 when unreadable).
    long long Instant() const {
        const std::string t = plat::ReadWholeFile(fichier_).value_or("");
        int h = 0, m = 0, s = 0;
        long long us = 0;
        if (std::sscanf(t.c_str(), "%*s %*s %*d %d:%d:%d %*d, %lld usecs", &h, &m, &s, &us) != 4) return -1;
        return ((h * 60LL + m) * 60 + s) * 1000000 + us;
    }

private:
    std::string fichier_;
    int port_ = 0;
    std::unique_ptr<plat::Process> proc_;
};

class Programme : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::OnPath("socat")) << "socat is needed";
        ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
        std::filesystem::copy_file(testsupport::BinFolder() + "/ServiceQN7", inst / "ServiceQN7");
    }
    void Ports(int32_t commande, int32_t alarmes) {
        ConstructeurFiches f;
        ReglagesEnregistreur& r = f.Unique<ReglagesEnregistreur>();
        r.PortCommande(commande);
        r.PortAlarmes(alarmes);
        r.PortHttps(-1);
        // The dispatcher takes the recorder's settings only beside a camera
        // record file: one camera, switched off.
        testsupport::AjouteCamera(f, 1, "cam1", false);
        ASSERT_TRUE(f.Ecrit(inst / "DONNEES"));
    }
    // A recorder that writes the folder it runs in and its arguments, then ends.
    void PlaceTemoin() {
        ASSERT_TRUE(plat::ReplaceFileAtomically(
            inst / "Kamstor", "#!/bin/sh\necho \"$(pwd -P) $*\" > \"$(dirname \"$0\")/lancement.tmp\"\n"
                              "mv \"$(dirname \"$0\")/lancement.tmp\" \"$(dirname \"$0\")/lancement\"\n",
            0755));
    }
    std::string Lancement() { return plat::ReadWholeFile(inst / "lancement").value_or(""); }
    std::string LancementAttendu() {
        return std::filesystem::canonical(inst.Path()).string() + " SERVICE\n";
    }
    // Runs a verb to its end: the exit status, what it wrote in *sortie.
    int Verbe(const std::string& verbe, std::string* erreur = nullptr) {
        return testsupport::RunCommand("'" + (inst / "ServiceQN7") + "' " + verbe, erreur);
    }
    TempDir inst;
};

TEST_F(Programme, StopSendsStopToTheRecordPortsRecorderFirst) {
    ASSERT_NO_FATAL_FAILURE(Ports(8100, 6100));
    Puits enregistreur(inst, 8100), alarmes(inst, 6100);
    ASSERT_TRUE(WaitUntil([&] { return enregistreur.Pret() && alarmes.Pret(); }));
    std::string erreur;
    EXPECT_EQ(Verbe("stop", &erreur), 0) << erreur;
    EXPECT_EQ(enregistreur.Octets(), "STOP");
    EXPECT_EQ(alarmes.Octets(), "STOP");
    ASSERT_GT(enregistreur.Instant(), 0);
    EXPECT_LT(enregistreur.Instant(), alarmes.Instant()) << "the recorder is told first";
}

TEST_F(Programme, StopWithoutRecordUsesTheDefaultPorts) {
    Puits enregistreur(inst, 8000), alarmes(inst, 6003);
    ASSERT_TRUE(WaitUntil([&] { return enregistreur.Pret() && alarmes.Pret(); }));
    EXPECT_EQ(Verbe("stop"), 0);
    EXPECT_EQ(enregistreur.Octets(), "STOP");
    EXPECT_EQ(alarmes.Octets(), "STOP");
}

TEST_F(Programme, StartLaunchesTheRecorderInServiceModeFromTheProgramFolder) {
    PlaceTemoin();
    // Run from elsewhere: the program folder is the service's own.
    EXPECT_EQ(testsupport::RunCommand("cd / && '" + (inst / "ServiceQN7") + "' start"), 0);
    EXPECT_TRUE(WaitUntil([&] { return Lancement() == LancementAttendu(); })) << Lancement();
}

TEST_F(Programme, AFailedStartIsReportedNotTakenForSuccess) {
    std::string erreur;
    EXPECT_EQ(Verbe("start", &erreur), 1) << "no recorder in the folder";
    EXPECT_NE(erreur.find("could not be started"), std::string::npos) << erreur;
    ASSERT_TRUE(plat::ReplaceFileAtomically(inst / "Kamstor", "not a program", 0644));
    EXPECT_EQ(Verbe("start", &erreur), 1) << "a recorder that cannot be run";
    EXPECT_NE(erreur.find("could not be started"), std::string::npos) << erreur;
    // Under the service manager the run ends at once, as a failed unit.
    EXPECT_EQ(Verbe("", &erreur), 1);
    EXPECT_NE(erreur.find("could not be started"), std::string::npos) << erreur;
    EXPECT_EQ(Verbe("restart", &erreur), 2);
}

TEST_F(Programme, UnderTheManagerItStartsThenStopsOnSigterm) {
    ASSERT_NO_FATAL_FAILURE(Ports(8100, 6100));
    PlaceTemoin();
    Puits enregistreur(inst, 8100), alarmes(inst, 6100);
    ASSERT_TRUE(WaitUntil([&] { return enregistreur.Pret() && alarmes.Pret(); }));
    auto service = plat::Process::Start(inst / "ServiceQN7", {}, "/");
    ASSERT_TRUE(service);
    ASSERT_TRUE(WaitUntil([&] { return Lancement() == LancementAttendu(); })) << Lancement();
    EXPECT_TRUE(service->Running()) << "it stays until the manager stops it";
    ASSERT_TRUE(service->Terminate());
    ASSERT_TRUE(service->WaitFor(10000));
    EXPECT_EQ(service->ExitCode(), 0);
    EXPECT_EQ(enregistreur.Octets(), "STOP");
    EXPECT_EQ(alarmes.Octets(), "STOP");
    EXPECT_LT(enregistreur.Instant(), alarmes.Instant());
}

// The recorder of this build in the folder, its command port 8100 and the
// dispatcher's 6100 in the record; what they share between processes is
// removed at the end, whoever made it.
class AvecEnregistreur : public Programme {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Programme::SetUp());
        ASSERT_NO_FATAL_FAILURE(Ports(8100, 6100));
        std::filesystem::copy_file(testsupport::BinFolder() + "/Kamstor", inst / "Kamstor");
        testsupport::PlaceProgrammesEnregistreur(inst.Path());
        plat::SetInstallationScope(inst.Path());
    }
    void TearDown() override {
        for (auto* p : {&kamstor, &dispatcher})
            if (*p && (*p)->Running()) {
                (*p)->Kill();
                (*p)->WaitFor(5000);
            }
        plat::RemoveTree(plat::MessageBus::Folder());
        const std::string prefixe = plat::ScopedName("").substr(1);
        for (const auto& nom : plat::FolderEntries("/dev/shm"))
            if (nom.rfind(prefixe, 0) == 0) shm_unlink(("/" + nom).c_str());
    }
    // Starts a program of the folder and waits until it listens on its port.
    std::unique_ptr<plat::Process> Lance(const std::string& nom, int port) {
        auto p = plat::Process::Start(inst / nom, {}, inst.Path());
        EXPECT_TRUE(p) << nom;
        if (!p) return p;
        EXPECT_TRUE(WaitUntil([&] { return !p->Running() || testsupport::UdpPortBound(port); }))
            << nom << " never listened";
        EXPECT_TRUE(p->Running()) << nom << " ended by itself";
        return p;
    }
    bool FinNormale(plat::Process& p) { return p.WaitFor(15000) && p.ExitCode() == 0; }

    std::unique_ptr<plat::Process> kamstor, dispatcher;
};

TEST_F(AvecEnregistreur, StopEndsTheRealRecorder) {
    Puits alarmes(inst, 6100);
    kamstor = Lance("Kamstor", 8100);
    ASSERT_TRUE(kamstor && kamstor->Running());
    EXPECT_EQ(Verbe("stop"), 0);
    EXPECT_TRUE(FinNormale(*kamstor)) << "exit code " << kamstor->ExitCode();
    EXPECT_EQ(alarmes.Octets(), "STOP");
}

// Both programs of the suite that the service stops, each on its own STOP.
TEST_F(AvecEnregistreur, StopEndsTheRealRecorderAndTheRealDispatcher) {
    if (!plat::FileExists(testsupport::BinFolder() + "/Alarmes")) GTEST_SKIP() << "the dispatcher is not built here";
    std::filesystem::copy_file(testsupport::BinFolder() + "/Alarmes", inst / "Alarmes",
                               std::filesystem::copy_options::overwrite_existing);
    dispatcher = Lance("Alarmes", 6100);
    ASSERT_TRUE(dispatcher && dispatcher->Running());
    kamstor = Lance("Kamstor", 8100);
    ASSERT_TRUE(kamstor && kamstor->Running());
    EXPECT_EQ(Verbe("stop"), 0);
    EXPECT_TRUE(FinNormale(*kamstor)) << "exit code " << kamstor->ExitCode();
    EXPECT_TRUE(FinNormale(*dispatcher)) << "exit code " << dispatcher->ExitCode();
}

// ---------------------------------------------------------------------------
// The unit file.

std::string Unite() { return plat::ReadWholeFile(KAMSTOR_UNITE_SERVICE).value_or(""); }

std::vector<std::string> Valeurs(const std::string& texte, const std::string& cle) {
    std::vector<std::string> v;
    std::istringstream in(texte);
    for (std::string l; std::getline(in, l);)
        if (l.rfind(cle + "=", 0) == 0) v.push_back(l.substr(cle.size() + 1));
    return v;
}

TEST(Unite, RunsAsItsOwnUserWithTwoCapabilitiesAndNoRestart) {
    const std::string u = Unite();
    ASSERT_FALSE(u.empty());
    ASSERT_EQ(Valeurs(u, "User").size(), 1u);
    EXPECT_NE(Valeurs(u, "User")[0], "root");
    EXPECT_NE(Valeurs(u, "User")[0], "0");
    const std::vector<std::string> deux = {"CAP_NET_BIND_SERVICE CAP_SYS_NICE"};
    EXPECT_EQ(Valeurs(u, "AmbientCapabilities"), deux);
    EXPECT_EQ(Valeurs(u, "CapabilityBoundingSet"), deux) << "nothing more can be gained";
    EXPECT_EQ(Valeurs(u, "NoNewPrivileges"), std::vector<std::string>{"yes"});
    EXPECT_EQ(Valeurs(u, "Restart"), std::vector<std::string>{"no"});
    EXPECT_EQ(Valeurs(u, "ExecStart"), std::vector<std::string>{"/opt/kamstor/ServiceQN7"});
}

// The suite's programs raise their soft limit to this one: 60 cameras with
// their files, stations and uploads need more than the common 1,024.
TEST(Unite, LetsTheSuiteOpenDescriptorsForSixtyCamerasAndTheirStations) {
    EXPECT_EQ(Valeurs(Unite(), "LimitNOFILE"), std::vector<std::string>{"65536"});
}

TEST(Unite, SystemdAcceptsItWithoutAWord) {
    if (!testsupport::OnPath("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
    // The unit as installed beside the programs built here.
    TempDir d;
    std::string u = Unite();
    for (size_t i; (i = u.find("/opt/kamstor")) != std::string::npos;)
        u.replace(i, 12, testsupport::BinFolder());
    ASSERT_TRUE(plat::ReplaceFileAtomically(d / "kamstor.service", u));
    std::string sortie;
    EXPECT_EQ(testsupport::RunCommand("systemd-analyze verify '" + (d / "kamstor.service") + "' 2>&1", &sortie), 0)
        << sortie;
    EXPECT_EQ(sortie, "") << "every key known, every program there";
}

} // namespace
