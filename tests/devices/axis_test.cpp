// The Axis I/O thread: the input.cgi reading, the change reports (journal,
// dispatcher datagram, window message, queue, input states, camera
// triggers), the output orders and the fault state.
#include "AideIO.h"
#include "ConfigurationChargee.h"
#include "FakeClock.h"
#include "U_Base64.h"
#include "U_CommunIO.h"
#include "U_Messages.h"
#include "U_Th_io_axis.h"
#include "U_Verrous.h"
#include "platform/EventLoop.h"
#include "platform/MessageBus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using aideio::Compte;
using aideio::Journal;

namespace {

std::string Basic(const std::string& compte) {
    char tampon[TailleTamponEncodage];
    return EncodeTexte(tampon, 1, compte.c_str());
}

std::string Requete(const std::string& chemin, const std::string& hote, const std::string& compte) {
    return "GET " + chemin + " HTTP/1.1\r\nHost: " + hote + "\r\nAuthorization: Basic " + Basic(compte) + "\r\n\r\n";
}

TEST(LectureAxis, EachOccurrenceOfTheKeyDecidesInTurnAndTheLastDecidingOneCounts) {
    struct Cas {
        const char* reponse;
        int32_t n, niveau, attendu;
    } cas[] = {
        {"input1=1\r\ninput2=0\r\n", 1, 1, 1},
        {"input1=1\r\ninput2=0\r\n", 2, 1, 0},
        {"input1=1\r\ninput2=0\r\n", 2, 0, 1}, // active low
        {"input1=H", 1, 1, 1},
        {"input1=L", 1, 1, 0},
        {"input1=L", 1, 0, 1},
        {"input1=X", 1, 1, -1},
        {"input1=X input1=1", 1, 1, 1},
        {"input1=1 input1=0 input1=X", 1, 1, 0},
        {"input11=1", 1, 1, -1}, // another input's key
        {"", 1, 1, -1},
        {"input1=", 1, 1, -1},
    };
    for (const Cas& c : cas)
        EXPECT_EQ(EtatEntreeAxis(c.reponse, c.n, c.niveau), c.attendu) << c.reponse << " n=" << c.n;
}

TEST(LectureAxis, AThirtyInputDeviceIsAskedForItsFirstTwentySevenInputs) {
    const std::string r = RequeteIO(CheminEntreesAxis(30).c_str(), "10.1.2.3", "root", "pass");
    std::string liste = "1";
    for (int n = 2; n <= 27; ++n) liste += "," + std::to_string(n);
    EXPECT_EQ(r, Requete("/axis-cgi/io/input.cgi?check=" + liste, "10.1.2.3", "root:pass"));
    EXPECT_EQ(RequeteIO(CheminEntreesAxis(2).c_str(), "h", "u", "p").substr(0, 40),
              "GET /axis-cgi/io/input.cgi?check=1,2 HTT");
}

TEST(LectureAxis, ALoginWithAControlCharacterGivesNoRequest) {
    EXPECT_EQ(RequeteIO("/p", "h", "u", "a\r\nX-Secret: b"), "");
    EXPECT_EQ(RequeteIO("/p", "h", "u\n", "p"), "");
    EXPECT_EQ(RequeteIO("/p", "h", "", ""), Requete("/p", "h", ":"));
}

class Axis : public ::testing::Test {
public:
    void SetUp() override { aideio::VideEtatIO(); }
    void TearDown() override {
        for (auto& f : fils) f->Terminate();
        fils.clear();
        aideio::VideEtatIO();
    }
    // Device 12 "Porte" with inputs 1 and 2 on the scripted device, linked
    // to camera 3; the record before it declares 5 inputs.
    FichePeripherique& Appareils(int32_t type, int32_t port, int32_t nbEntrees = 2) {
        auto& avant = testsupport::AjoutePeripherique(inst.fiches, 4, "Avant", TypeModuleNetio, "127.0.0.9");
        avant.NbEntrees(5);
        auto& p = testsupport::AjoutePeripherique(inst.fiches, 12, "Porte", type, "127.0.0.1");
        p.NbEntrees(nbEntrees);
        p.IdCameraLiee(type == TypeBoitierAxis ? 0 : 3);
        p.PortPeripherique(port);
        for (int n = 0; n < nbEntrees && n < 136; ++n) p.PointsES(n).NiveauActif(1);
        return p;
    }
    Th_io_axis& Fil(bool suspendu, uint8_t mode, int32_t camera, int32_t port, const char* login = "admin",
                    const char* mdp = "s3cret") {
        auto f = std::make_unique<Th_io_axis>(true, 12, mode, camera, 1, 1, mdp, login, port, "127.0.0.1");
        f->AttenteDemarrage = 0;
        if (!suspendu) f->Start();
        fils.push_back(std::move(f));
        return *fils.back();
    }
    testsupport::InstallationTest inst;
    std::vector<std::unique_ptr<Th_io_axis>> fils;
};

namespace {

// Whether the device's replies have given `entrees` input events so far.
bool EvenementsRecus(int32_t entrees) {
    return testsupport::WaitUntil([&] {
        PriseVerrou v(VerrouilleGeneral, DeverrouilleGeneral);
        return FileEvenementsIO.Nombre >= entrees;
    });
}

} // namespace

TEST_F(Axis, AnInputGoingActiveIsReportedEverywhereOnceAndQueuedAtEveryPoll) {
    aideio::PeripheriqueScripte appareil;
    ASSERT_TRUE(appareil.Pret());
    aideio::PuitsAlarmes puits;
    puits.NeGardeQue("IOAXIS;"); // not the loaded cameras' reports
    Appareils(TypeEntreesCameraAxis, appareil.Port());
    // A camera whose input alarm follows input 1 of this device all week,
    // and a camera whose extra stream makes a clip when an input 1 goes
    // active: its record names another device, and its alarm hours are off.
    FicheCamera& quai = testsupport::AjouteCameraJpeg(inst, 3, "Quai", "127.0.0.61", 9);
    quai.IpDeclencheur("127.0.0.1");
    quai.EntreeDeclencheur(1);
    quai.EtatDeclencheur(1);
    testsupport::ToujoursActif(quai.PlanningsCamera(GrilleEntreesAlarme));
    testsupport::AjouteCameraClip(inst, 5, "Export", "10.0.0.9", 1, 1);
    testsupport::ConfigurationChargee configuration(inst);
    aideio::FinFils fin(fils); // the thread ends before the streams go
    TH_RecupVideo* camera = testsupport::FluxCharge(3, 1);
    TH_RecupVideo* export_ = testsupport::FluxCharge(5, 3);
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(export_, nullptr);
    EXPECT_STREQ(export_->IpDeclencheur, "") << "the extra stream has no trigger device";

    plat::EventLoop boucle;
    plat::Window fenetre("Test E/S", boucle);
    std::vector<plat::WindowMessage> messages;
    fenetre.OnMessage = [&](const plat::WindowMessage& m) {
        if (m.msg == MessagesFenetre[Msg::DISPATCH_AL]) messages.push_back(m);
    };

    appareil.Reponse("input.cgi", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\ninput1=1\r\ninput2=0\r\n");
    Fil(false, 0, 3, appareil.Port());

    EXPECT_EQ(puits.Recoit(), "IOAXIS;12;1;1;");
    ASSERT_TRUE(boucle.RunUntil([&] { return !messages.empty(); }, 20000));
    EXPECT_EQ(messages[0].wParam, (12u << 16) + 14u);
    EXPECT_EQ(messages[0].lParam, (1 << 16) + 1);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Journal().find("Activation Porte:1") != std::string::npos; }));
    EXPECT_EQ(Journal().find("Activation Porte:2"), std::string::npos) << "an inactive input is no change";
    EXPECT_NE(Journal().find("Porte Prêt"), std::string::npos);
    EXPECT_EQ(appareil.Requetes()[0],
              Requete("/axis-cgi/io/input.cgi?check=1,2", "127.0.0.1", "admin:s3cret"));

    // Two entries per poll, the states as read (NiveauActif 1), and the
    // input bytes after the five inputs of the record before.
    ASSERT_TRUE(EvenementsRecus(4));
    {
        PriseVerrou v(VerrouilleGeneral, DeverrouilleGeneral);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(FileEvenementsIO.Evenements[i].IdPeripherique, 12);
            EXPECT_EQ(FileEvenementsIO.Evenements[i].Point, 1 + i % 2);
            EXPECT_EQ(FileEvenementsIO.Evenements[i].Etat, i % 2 == 0 ? 1 : 0);
        }
        EXPECT_EQ(EtatsEntrees[5], 1);
        EXPECT_EQ(EtatsEntrees[6], 0);
        EXPECT_EQ(EtatsEntrees[0], 0);
    }
    // Raised again at every poll: the camera's minute writer, which clears
    // them at its minute changes, cannot hide them for long.
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        return camera->AlarmeExterieure.load() == 1 && camera->AlarmeEntree.load() == 1 && camera->NbAlarmes.load() == 1;
    }));
    EXPECT_EQ(export_->DemandeExport.load(), 1);
    EXPECT_EQ(export_->AlarmeExterieure.load(), 0) << "its input-alarm grid is off";
    EXPECT_EQ(testsupport::FluxCharge(5, 1)->AlarmeExterieure.load(), 0) << "another device's input";

    // The input goes back: one deactivation, the alarm flag falls.
    appareil.Reponse("input.cgi", "HTTP/1.1 200 OK\r\n\r\ninput1=0\r\ninput2=0\r\n");
    std::string d;
    while ((d = puits.Recoit()) == "IOAXIS;12;1;1;") {
    }
    EXPECT_EQ(d, "IOAXIS;12;1;0;");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Journal().find("Désactivation Porte:1") != std::string::npos; }));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return camera->AlarmeExterieure.load() == 0; }));
    EXPECT_EQ(Compte(Journal(), "Activation Porte:1"), 1u) << "one activation, reported once";
    EXPECT_EQ(appareil.Refusees().size(), 0u);
    fils.clear(); // before the streams and the sink go
}

// The lines of a poll reach the log whole and in their order, each dated
// and led by the device's address, however they are gathered before the write.
TEST_F(Axis, EachPollIsTracedLineByLineInItsOrder) {
    aideio::PeripheriqueScripte appareil;
    ASSERT_TRUE(appareil.Pret());
    aideio::PuitsAlarmes puits;
    Appareils(TypeBoitierAxis, appareil.Port());
    inst.EcritFiches();
    appareil.Reponse("input.cgi", "HTTP/1.1 200 OK\r\n\r\ninput1=1\r\ninput2=0\r\n");
    Fil(false, 0, 0, appareil.Port());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return appareil.NbRequetes() >= 4; }));
    fils.clear();
    const std::string log = plat::ReadWholeFile(inst.Programme() + "ioAxis12_1.log").value_or("");
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
    std::vector<std::string> textes;
    for (size_t debut = 0, fin; (fin = log.find("\r\n", debut)) != std::string::npos; debut = fin + 2) {
        const std::string ligne = log.substr(debut, fin - debut);
        // "127.0.0.1  dd/mm/yyyy hh:nn:ss text"
        ASSERT_EQ(ligne.rfind("127.0.0.1  ", 0), 0u) << ligne;
        ASSERT_GT(ligne.size(), 31u) << ligne;
        EXPECT_EQ(ligne[13], '/') << ligne;
        EXPECT_EQ(ligne[30], ' ') << ligne;
        textes.push_back(ligne.substr(31));
    }
    // A closing device: asked, read, and asked again to find it closed.
    const std::vector<std::string> cycle = {"Demande 2 entrées..."_cp, "etat = 1", "etat = 0", "Demande 2 entrées..."_cp};
    ASSERT_GE(textes.size(), 1 + 3 * cycle.size()) << log;
    EXPECT_EQ(textes[0], "127.0.0.1");
    for (size_t i = 1; i < textes.size(); ++i) EXPECT_EQ(textes[i], cycle[(i - 1) % cycle.size()]) << "line " << i;
}

TEST_F(Axis, AFullQueueStillReportsTheChangeButWritesNoInputState) {
    aideio::PeripheriqueScripte appareil;
    ASSERT_TRUE(appareil.Pret());
    aideio::PuitsAlarmes puits;
    Appareils(TypeBoitierAxis, appareil.Port());
    inst.EcritFiches();
    FileEvenementsIO.Nombre = NbMaxEvenementsIO;
    appareil.Reponse("input.cgi", "input1=1 input2=1");
    Fil(false, 0, 0, appareil.Port());
    EXPECT_EQ(puits.Recoit(), "IOAXIS;12;1;1;");
    EXPECT_EQ(puits.Recoit(), "IOAXIS;12;2;1;");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return appareil.NbRequetes() >= 2; }));
    fils.clear(); // before the sink goes
    PriseVerrou v(VerrouilleGeneral, DeverrouilleGeneral);
    EXPECT_EQ(FileEvenementsIO.Nombre, NbMaxEvenementsIO);
    EXPECT_EQ(EtatsEntrees[5], 0);
}

// Orders are sent by calls of the taking thread itself, one order per call.
TEST_F(Axis, ABoxOrderGoesWithItsTargetsLoginAndTheCameraOrdersWaitForTheNextCall) {
    aideio::PeripheriqueScripte camera("127.0.0.1"), boite("127.0.0.2");
    ASSERT_TRUE(camera.Pret());
    ASSERT_TRUE(boite.Pret());
    Appareils(TypeEntreesCameraAxis, camera.Port());
    auto& b = testsupport::AjoutePeripherique(inst.fiches, 20, "Boite", TypeBoitierAxis, "127.0.0.2");
    b.PortPeripherique(boite.Port());
    b.UserPeripherique("boite");
    b.MdpPeripherique("mdpboite");
    inst.EcritFiches();
    auto flux = aideio::FluxCamera(3, 0, 1);
    auto visu = aideio::FluxCamera(3, 1, camera.Port(), 2); // a second stream of the same camera
    Th_io_axis& fil = Fil(true, 1, 3, camera.Port());

    PoseOrdreBoitier("127.0.0.2", boite.Port(), 2, 1);
    visu->EtatProjecteur = 1;
    visu->DemandeProjecteur = 1;
    fil.TraiteSortiesAxis();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return boite.NbRequetes() == 1; }));
    EXPECT_EQ(boite.Requetes()[0], Requete("/axis-cgi/io/output.cgi?action=2:/", "127.0.0.2", "boite:mdpboite"));
    EXPECT_EQ(visu->DemandeProjecteur.load(), 1);
    EXPECT_EQ(DemandeSortieBoitier.load(), 0);

    visu->NumSortieAxis = 1;
    visu->EtatSortieAxis = 0;
    visu->DemandeSortieAxis = 1;
    fil.TraiteSortiesAxis();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return camera.NbRequetes() == 2; }));
    // Two connections one after the other: the device may log them in either order.
    std::vector<std::string> recues = camera.Requetes();
    std::sort(recues.begin(), recues.end());
    EXPECT_EQ(recues, (std::vector<std::string>{
                          Requete("/axis-cgi/io/lightcontrol.cgi?action=L1:-100", "127.0.0.1", "admin:s3cret"),
                          Requete("/axis-cgi/io/output.cgi?action=1:\\", "127.0.0.1", "admin:s3cret")}));
    EXPECT_EQ(visu->DemandeSortieAxis.load(), 0);
    EXPECT_EQ(visu->DemandeProjecteur.load(), 0);

    // An order for a camera's I/O port goes with that camera's login.
    auto& cam = testsupport::AjouteCamera(inst.fiches, 3, "Porte");
    cam.NomHote("127.0.0.1");
    cam.Utilisateur("camera");
    cam.MotDePasse("mdpcamera");
    inst.EcritFiches();
    PoseOrdreBoitier("127.0.0.1", camera.Port(), 4, 0);
    fil.TraiteSortiesAxis();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return camera.NbRequetes() == 3; }));
    EXPECT_EQ(camera.Requetes()[2], Requete("/axis-cgi/io/output.cgi?action=4:\\", "127.0.0.1", "camera:mdpcamera"));

    // An order for an address no record holds goes nowhere.
    PoseOrdreBoitier("127.0.0.2", boite.Port() + 1, 1, 1);
    fil.TraiteSortiesAxis();
    EXPECT_EQ(DemandeSortieBoitier.load(), 0);
    EXPECT_NE(Journal().find("Ordre sortie 1 sans équipement 127.0.0.2:" + std::to_string(boite.Port() + 1)),
              std::string::npos);
    EXPECT_EQ(boite.NbRequetes(), 1u);
    EXPECT_EQ(Journal().find("s3cret"), std::string::npos);
    EXPECT_EQ(Journal().find("mdpboite"), std::string::npos);
}

// An input thread whose device cannot be reached only pauses between its
// attempts: an order signalled meanwhile still goes out, from that pause.
TEST_F(Axis, AnOrderSignalledWhileTheInputThreadPausesGoesOut) {
    aideio::PeripheriqueScripte camera;
    ASSERT_TRUE(camera.Pret());
    const int injoignable = testsupport::FreeTcpPort();
    Appareils(TypeEntreesCameraAxis, injoignable);
    inst.EcritFiches();
    auto flux = aideio::FluxCamera(3, 0, camera.Port());
    Fil(false, 0, 3, injoignable);
    flux->NumSortieAxis = 2;
    flux->EtatSortieAxis = 1;
    flux->DemandeSortieAxis = 1;
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        SignaleOrdreSortie();
        return camera.NbRequetes() == 1;
    }));
    EXPECT_EQ(camera.Requetes()[0], Requete("/axis-cgi/io/output.cgi?action=2:/", "127.0.0.1", "admin:s3cret"));
    EXPECT_EQ(flux->DemandeSortieAxis.load(), 0);
}

// A clock that raises the recorder's stop once its time passes a bound:
// the thread then ends at a known moment of its own time.
class HorlogeArret final : public plat::Clock {
public:
    explicit HorlogeArret(int64_t limiteMs) : limite_(limiteMs) { plat::SetClock(this); }
    ~HorlogeArret() override { plat::SetClock(nullptr); }
    plat::LocalTime Now() override { return plat::ToLocal(EpochSeconds(), 0); }
    int64_t EpochSeconds() override { return 1780000000 + ms_ / 1000; }
    int64_t MonotonicMs() override { return ms_; }
    void SleepMs(int64_t ms) override {
        if ((ms_ += ms) >= limite_) ArretDemande = 1;
    }
    // Waits for the thread to reach its bound and end. It lives its seconds
    // at the pace the machine gives it: the wait lasts while its time moves
    // on, and gives up only once its time has stood still for calmeMs.
    bool AttendFin(plat::Thread& fil, int calmeMs) const {
        int64_t vu = ms_.load();
        auto depuis = std::chrono::steady_clock::now();
        while (!fil.WaitFor(100)) {
            const auto maintenant = std::chrono::steady_clock::now();
            if (const int64_t t = ms_.load(); t != vu) {
                vu = t;
                depuis = maintenant;
            } else if (maintenant - depuis > std::chrono::milliseconds(calmeMs)) {
                return false;
            }
        }
        return true;
    }

private:
    std::atomic<int64_t> ms_{0};
    int64_t limite_;
};

TEST_F(Axis, AThirtyInputDeviceHandlesTheInputsItAsksForWithoutFault) {
    aideio::PeripheriqueScripte appareil;
    ASSERT_TRUE(appareil.Pret());
    Appareils(TypeBoitierAxis, appareil.Port(), 30);
    inst.EcritFiches();
    std::string reponse;
    for (int n = 1; n <= 27; ++n) reponse += "input" + std::to_string(n) + "=1\r\n";
    appareil.Reponse("input.cgi", reponse);
    {
        HorlogeArret horloge(30000);
        ASSERT_TRUE(horloge.AttendFin(Fil(false, 0, 0, appareil.Port()), 30000));
    }
    const std::string journal = Journal();
    EXPECT_EQ(Compte(journal, "Activation Porte:"), 27u);
    EXPECT_EQ(Compte(journal, "Activation Porte:28"), 0u);
    EXPECT_EQ(Compte(journal, "Défaut"), 0u) << "input 28 is missing from every reply, right after a good reading";
    EXPECT_GE(appareil.NbRequetes(), 2u);
    PriseVerrou v(VerrouilleGeneral, DeverrouilleGeneral);
    EXPECT_EQ(EtatsEntrees[5 + 26], 1);
    EXPECT_EQ(EtatsEntrees[5 + 27], 0);
}

// Seconds of the day of a log line "<address>  dd/mm/yyyy hh:nn:ss ...".
int Secondes(const std::string& ligne) {
    const size_t p = ligne.find("  ") + 2 + 11;
    return std::stoi(ligne.substr(p, 2)) * 3600 + std::stoi(ligne.substr(p + 3, 2)) * 60 +
           std::stoi(ligne.substr(p + 6, 2));
}

// An unreachable box (SignaleDefaut as given) polled until its own clock
// reaches limiteMs: the DEFAUT_IO_AXIS messages a window of this test got,
// each with its wParam.
std::vector<uint32_t> DefautsDiffuses(Axis& t, uint8_t signaleDefaut, int64_t limiteMs) {
    auto& p = t.Appareils(TypeBoitierAxis, testsupport::FreeTcpPort());
    p.SignaleDefaut(signaleDefaut);
    t.inst.EcritFiches();
    plat::EventLoop boucle;
    plat::Window fenetre("Test défaut", boucle);
    std::vector<uint32_t> defauts;
    bool repere = false;
    fenetre.OnMessage = [&](const plat::WindowMessage& m) {
        if (m.msg == MessagesFenetre[Msg::DEFAUT_IO_AXIS]) defauts.push_back(m.wParam);
        repere = repere || m.msg == 0xC001;
    };
    {
        HorlogeArret horloge(limiteMs);
        EXPECT_TRUE(horloge.AttendFin(t.Fil(false, 0, 0, p.PortPeripherique()), 20000));
    }
    // Messages arrive in order: once this one is in, every earlier one is.
    EXPECT_TRUE(plat::MessageBus::PostMessage(fenetre.Handle(), 0xC001, 0, 0));
    EXPECT_TRUE(boucle.RunUntil([&] { return repere; }, 10000));
    return defauts;
}

TEST_F(Axis, AnUnreachableDeviceFaultsOnceAfterTenSecondsAndTheMessageIsPaced) {
    const std::vector<uint32_t> defauts = DefautsDiffuses(*this, 1, 60000);
    // About 49 s in fault, a message at most every 3 s.
    EXPECT_GE(defauts.size(), 12u);
    EXPECT_LE(defauts.size(), 17u);
    EXPECT_EQ(std::count(defauts.begin(), defauts.end(), 1u), static_cast<long>(defauts.size()));
    // The first failed connection more than 10 s after polling began
    // (the log's first line is written at creation).
    const std::string log = plat::ReadWholeFile(inst.Programme() + "ioAxis12_1.log").value_or("");
    const size_t defaut = log.find("defaut 1");
    ASSERT_NE(defaut, std::string::npos);
    const size_t ligne = log.rfind("\r\n", defaut) + 2;
    EXPECT_GE(Secondes(log.substr(ligne)) - Secondes(log), 11);
    EXPECT_EQ(log.rfind("127.0.0.1  ", 0), 0u) << "every line begins with the device's address";
    EXPECT_EQ(Compte(Journal(), "Défaut Périphérique"), 1u);
}

TEST_F(Axis, WithoutSignaleDefautTheFaultIsJournalledButNotBroadcast) {
    EXPECT_EQ(DefautsDiffuses(*this, 0, 30000).size(), 0u);
    EXPECT_EQ(Compte(Journal(), "Défaut Périphérique"), 1u);
}

// A clock that only moves when the test moves it.
class HorlogeManuelle final : public plat::Clock {
public:
    HorlogeManuelle() { plat::SetClock(this); }
    ~HorlogeManuelle() override { plat::SetClock(nullptr); }
    plat::LocalTime Now() override { return plat::ToLocal(EpochSeconds(), 0); }
    int64_t EpochSeconds() override { return 1780000000 + ms_ / 1000; }
    int64_t MonotonicMs() override { return ms_; }
    void SleepMs(int64_t) override {}
    void Avance(int64_t secondes) { ms_ += secondes * 1000; }

private:
    std::atomic<int64_t> ms_{0};
};

// A box played by the test on its own listener, under the test's clock:
// the thread has connected and sent its first request.
struct BoiteManuelle {
    plat::TcpListener ecoute;
    std::unique_ptr<plat::TcpConnection> premiere;
    Th_io_axis* fil = nullptr;
    char requete[400];
};

void OuvreBoiteManuelle(Axis& t, BoiteManuelle& b) {
    ASSERT_TRUE(b.ecoute.Listen(0, "127.0.0.1"));
    t.Appareils(TypeBoitierAxis, b.ecoute.LocalPort());
    t.inst.EcritFiches();
    b.fil = &t.Fil(false, 0, 0, b.ecoute.LocalPort());
    b.premiere = b.ecoute.Accept(20000);
    ASSERT_TRUE(b.premiere);
    ASSERT_GT(b.premiere->ReadWithTimeout(b.requete, sizeof b.requete, 20000), 0);
}

TEST_F(Axis, ADeviceKeepingItsConnectionIsAskedAgainOnANewOneAfterTenMinutes) {
    HorlogeManuelle horloge;
    BoiteManuelle b;
    ASSERT_NO_FATAL_FAILURE(OuvreBoiteManuelle(*this, b));
    // Each reply is handled on the same connection while it is younger than 600 s.
    auto repond = [&](int32_t entrees) {
        ASSERT_TRUE(b.premiere->WriteAll("input1=1\r\ninput2=0\r\n"));
        ASSERT_TRUE(EvenementsRecus(entrees));
    };
    repond(2);
    horloge.Avance(599);
    repond(4);
    horloge.Avance(2);
    repond(6);
    auto seconde = b.ecoute.Accept(20000);
    ASSERT_TRUE(seconde) << "no new connection after 601 s";
    EXPECT_GT(seconde->ReadWithTimeout(b.requete, sizeof b.requete, 20000), 0);
    char octet;
    EXPECT_EQ(b.premiere->ReadWithTimeout(&octet, 1, 20000), 0) << "the old connection is closed";
    b.fil->Terminate();
    seconde->Close();
    ASSERT_TRUE(b.fil->WaitFor(20000)) << "the clock must outlive the thread";
    EXPECT_EQ(Compte(Journal(), "Défaut"), 0u);
}

// The waiting point is held up past the device's whole time to answer while
// the device waits its 100 ms before reading (here the clock jumps 10 s): the
// late turn finds nothing yet, and the device still has its 5 s to answer on
// the same connection, without a fault.
TEST_F(Axis, ATurnTakenLongAfterItsTimeStillLeavesTheDeviceItsTimeToAnswer) {
    HorlogeManuelle horloge;
    BoiteManuelle b;
    ASSERT_NO_FATAL_FAILURE(OuvreBoiteManuelle(*this, b));
    horloge.Avance(10);
    // The clock stands still from here: the late turn is taken at once, the
    // answer's wait would last 5 s of real time.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_TRUE(b.premiere->WriteAll("input1=1\r\ninput2=0\r\n"));
    EXPECT_TRUE(EvenementsRecus(2)) << "the reply was not read on the connection that asked for it";
    EXPECT_FALSE(b.ecoute.Accept(200)) << "the device was renewed without being given its time";
    b.fil->Terminate();
    ASSERT_TRUE(b.fil->WaitFor(20000)) << "the clock must outlive the thread";
    EXPECT_EQ(Compte(Journal(), "Défaut"), 0u);
}

} // namespace

namespace {

TEST_F(Axis, ABoxBehindBasicAuthenticationIsReadWithItsLogin) {
    testsupport::TempDir dossier;
    aideio::BoiteLighttpd boite(dossier.Path());
    ASSERT_TRUE(boite.Prete());
    aideio::PuitsAlarmes puits;
    Appareils(TypeBoitierAxis, boite.Port());
    inst.EcritFiches();
    Fil(false, 0, 0, boite.Port(), "root", "Pa:ss w0rd");
    EXPECT_EQ(puits.Recoit(), "IOAXIS;12;1;1;");
    fils.clear();
    const std::string acces = boite.Acces();
    EXPECT_NE(acces.find("200 root"), std::string::npos) << acces;
    EXPECT_EQ(acces.find("401"), std::string::npos) << acces;
}

TEST_F(Axis, AnErrorPageGivesNoReadingAndAFaultAfterTenSeconds) {
    aideio::PeripheriqueScripte boite;
    ASSERT_TRUE(boite.Pret());
    // An error page that echoes what it was sent.
    boite.Reponse("input.cgi", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"axis\"\r\n\r\n"
                               "Authorization: Basic " + Basic("root:faux") + " (faux)");
    Appareils(TypeBoitierAxis, boite.Port());
    inst.EcritFiches();
    {
        HorlogeArret horloge(15000);
        ASSERT_TRUE(horloge.AttendFin(Fil(false, 0, 0, boite.Port(), "root", "faux"), 30000));
    }
    EXPECT_EQ(Compte(Journal(), "Défaut Périphérique"), 1u);
    EXPECT_EQ(Compte(Journal(), "Activation"), 0u);
    const std::string log = plat::ReadWholeFile(inst.Programme() + "ioAxis12_1.log").value_or("");
    EXPECT_NE(log.find("defaut 3"), std::string::npos) << "the error page is no input reply";
    EXPECT_NE(log.find("401 Unauthorized"), std::string::npos) << "the reply is logged";
    EXPECT_NE(log.find("Authorization: Basic *** (***)"), std::string::npos) << log;
    EXPECT_EQ(log.find("faux"), std::string::npos);
    EXPECT_EQ(log.find(Basic("root:faux")), std::string::npos);
    EXPECT_EQ(Journal().find("faux"), std::string::npos);
}

} // namespace

namespace {

// The reply comes in pieces, a level cut from its key: the turn reads it
// after its 100 ms, whole. (Should a loaded machine hold the device back
// past them, that poll fails and a later one reads it.)
TEST_F(Axis, AReplyInPiecesIsReadWhole) {
    plat::TcpListener ecoute;
    ASSERT_TRUE(ecoute.Listen(0, "127.0.0.1"));
    aideio::PuitsAlarmes puits;
    Appareils(TypeBoitierAxis, ecoute.LocalPort());
    inst.EcritFiches();
    std::thread appareil([&] {
        for (std::unique_ptr<plat::TcpConnection> c; (c = ecoute.Accept(60000));) {
            char requete[400];
            if (c->ReadWithTimeout(requete, sizeof requete, 20000) <= 0) continue;
            for (const char* morceau : {"HTTP/1.1 200 OK\r\n\r\ninput1=", "1\r\ninput2", "=0\r\n"}) {
                c->WriteAll(std::string(morceau), 2000);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    });
    Fil(false, 0, 0, ecoute.LocalPort());
    EXPECT_EQ(puits.Recoit(), "IOAXIS;12;1;1;");
    fils.clear();
    ecoute.Stop();
    appareil.join();
}

// A writer that sets an order without telling the device threads: the
// order still goes out, from the device's next poll.
TEST_F(Axis, AnOrderSetWithoutSignalGoesOutAtThePollsTurn) {
    aideio::PeripheriqueScripte appareil;
    ASSERT_TRUE(appareil.Pret());
    appareil.Reponse("input.cgi", "input1=0\r\ninput2=0\r\n");
    Appareils(TypeEntreesCameraAxis, appareil.Port());
    inst.EcritFiches();
    auto flux = aideio::FluxCamera(3, 0, appareil.Port());
    Fil(false, 0, 3, appareil.Port());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return appareil.NbRequetes() >= 1; }));
    flux->NumSortieAxis = 2;
    flux->EtatSortieAxis = 1;
    flux->DemandeSortieAxis = 1;
    const std::string ordre = Requete("/axis-cgi/io/output.cgi?action=2:/", "127.0.0.1", "admin:s3cret");
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        const auto r = appareil.Requetes();
        return std::find(r.begin(), r.end(), ordre) != r.end();
    }));
    EXPECT_EQ(flux->DemandeSortieAxis.load(), 0);
}

// The recorder's stop ends every device thread, those whose connection is
// waiting for a reply included, and nothing is asked afterwards.
TEST_F(Axis, TheRecorderStopEndsEveryPollingThread) {
    aideio::PeripheriqueScripte appareil;
    ASSERT_TRUE(appareil.Pret());
    appareil.Reponse("input.cgi", "input1=0\r\ninput2=0\r\n");
    appareil.Garde();
    Appareils(TypeBoitierAxis, appareil.Port());
    for (int32_t id : {13, 14}) {
        auto& p = testsupport::AjoutePeripherique(inst.fiches, id, "Autre", TypeBoitierAxis, "127.0.0.1");
        p.NbEntrees(1);
        p.PortPeripherique(appareil.Port());
    }
    inst.EcritFiches();
    for (int32_t id : {12, 13, 14}) {
        fils.push_back(std::make_unique<Th_io_axis>(true, id, 0, 0, 1, 1, "s3cret", "admin", appareil.Port(),
                                                    "127.0.0.1"));
        fils.back()->AttenteDemarrage = 0;
        fils.back()->Start();
    }
    // Each device has been asked, and keeps its connection open.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return appareil.NbRequetes() >= 3; }));
    ArretDemande = 1;
    plat::WakeAllThreads();
    for (auto& f : fils) EXPECT_TRUE(f->WaitFor(20000));
    const size_t requetes = appareil.NbRequetes();
    // A thread started now ends at once: the stop still stands.
    Fil(false, 0, 0, appareil.Port());
    EXPECT_TRUE(fils.back()->WaitFor(20000));
    EXPECT_EQ(appareil.NbRequetes(), requetes);
}

} // namespace
