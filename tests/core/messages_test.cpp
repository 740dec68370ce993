/*
 * Tests the window messages by which the recorder and its companion programs talk to each other.
 * The tables of names and default numbers are checked first, then the numbers that registration
 * gives in this process are compared with those of a second process, which also has to receive
 * each message. The last test follows PosteMonitoring as its target window appears, changes and
 * goes away. Registration must come before MessagesFenetre is used, and the installation scope
 * before registration, so that both processes share the same names.
 */
#include "U_Messages.h"

#include "TestPaths.h"
#include "U_Dossiers.h"
#include "platform/EventLoop.h"
#include "platform/Files.h"
#include "platform/Lock.h"
#include "platform/MessageBus.h"
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

using testsupport::TempDir;
using testsupport::WaitUntil;

namespace {


// The scope decides which windows and messages this process shares, and the program folder is
// where the tests put brovel.ini. Both point to the same temporary folder, so nothing passes
// between tests.
class Messages : public ::testing::Test {
protected:
    void SetUp() override {
        plat::SetInstallationScope(inst.Path());
        FixeDossierProgramme(inst.Path().c_str());
    }
    void TearDown() override {
        testsupport::RetireObjetsPartages(inst.Path());
    }
    TempDir inst;
    plat::EventLoop loop;
};

} // namespace

// Names and numbers serve as map keys, so a duplicate would leave a map with fewer than 43
// entries.
TEST(TableMessages, FortyThreeDistinctNamesAndNumbers) {
    std::map<std::string, int> noms;
    std::map<uint32_t, int> numeros;
    for (int i = 0; i < NbMessagesFenetre; ++i) {
        noms[NomsMessagesFenetre[i]]++;
        numeros[DefautsMessagesFenetre[i]]++;
    }
    EXPECT_EQ(noms.size(), 43u);
    EXPECT_EQ(numeros.size(), 43u);
    EXPECT_STREQ(NomsMessagesFenetre[Msg::FIN_DE_VISU], "FIN_DE_VISU");
    EXPECT_EQ(DefautsMessagesFenetre[Msg::FIN_DE_VISU], 0xC21Bu);
    EXPECT_EQ(DefautsMessagesFenetre[Msg::ARRET_URGENT], 0xC400u);
    EXPECT_EQ(DefautsMessagesFenetre[Msg::ALARME_PLAQUE], 0xC23Du);
    // The reverse search goes from a number to its index in the tables and gives -1 for a number
    // that is in none of them.
    EXPECT_EQ(IndiceMessage(0xC216), Msg::FIN_DE_ENREG);
    EXPECT_EQ(IndiceMessage(0x1234), -1);
}

// The recorder's registration (this process) and another program's agree
// on every number, and a message sent by one is understood by the other.
TEST_F(Messages, TwoProgramsGetTheSameNumberForEveryName) {
    EnregistreMessages();
    const std::string rapport = inst / "fenetre.txt";
    auto autre = plat::Process::Start(testsupport::TestBinFolder() + "/fenetre_bus", {inst.Path(), "Témoin", rapport});
    ASSERT_TRUE(autre);
    // PRET has to be in the report before it is read, or the list of numbers could be cut short.
    ASSERT_TRUE(WaitUntil([&] { return plat::ReadWholeFile(rapport).value_or("").find("PRET\n") != std::string::npos; }));

    std::map<std::string, uint32_t> siens;
    std::istringstream lignes(plat::ReadWholeFile(rapport).value_or(""));
    // Reads word by word and skips all until ID, then takes the name and the number that follow;
    // other lines of the report do no harm.
    for (std::string mot, nom; lignes >> mot;) {
        if (mot != "ID") continue;
        uint32_t id = 0;
        lignes >> nom >> id;
        siens[nom] = id;
    }
    ASSERT_EQ(siens.size(), 43u);
    for (int i = 0; i < NbMessagesFenetre; ++i) {
        EXPECT_EQ(siens[NomsMessagesFenetre[i]], MessagesFenetre[i]) << NomsMessagesFenetre[i];
        EXPECT_EQ(MessagesFenetre[i], DefautsMessagesFenetre[i]) << NomsMessagesFenetre[i];
    }

    // The other program's window is the one open in this installation, hence the answer 1. The
    // index travels as the first parameter, so a message that arrives with the wrong number can be
    // told apart.
    for (int i = 0; i < NbMessagesFenetre; ++i)
        EXPECT_EQ(plat::MessageBus::Broadcast(MessagesFenetre[i], static_cast<uint32_t>(i), 0), 1);
    // All the expected lines form a single block that is searched for whole, so a message lost,
    // doubled or out of order makes the search fail.
    std::string attendu;
    for (int i = 0; i < NbMessagesFenetre; ++i)
        attendu += "MSG " + std::string(NomsMessagesFenetre[i]) + " " + std::to_string(MessagesFenetre[i]) + " " +
                   std::to_string(i) + " 0\n";
    EXPECT_TRUE(WaitUntil([&] {
        return plat::ReadWholeFile(rapport).value_or("").find(attendu) != std::string::npos;
    })) << plat::ReadWholeFile(rapport).value_or("");
    autre->Kill();
    autre->WaitFor(5000);
}

// The target is chosen at the moment of each call, so the same process sees its messages go to one
// window, then to another, then nowhere.
TEST_F(Messages, PosteMonitoringGoesToTheMonitoringWindowOfTheMoment) {
    EnregistreMessages();
    const uint32_t info = MessagesFenetre[Msg::INFO_ALARME];

    // No monitoring window: nothing anywhere.
    plat::Window autre("VueStoreQn7QORateVEX", loop);
    int autreRecus = 0;
    autre.OnMessage = [&](const plat::WindowMessage&) { ++autreRecus; };
    PosteMonitoring(info, 1, 2);

    plat::Window monitoring("Monitoring", loop), glimtrak("Glimtrak by Brovel", loop);
    std::vector<plat::WindowMessage> recusM, recusG;
    monitoring.OnMessage = [&](const plat::WindowMessage& m) { recusM.push_back(m); };
    glimtrak.OnMessage = [&](const plat::WindowMessage& m) { recusG.push_back(m); };

    PosteMonitoring(info, 3, 4);
    ASSERT_TRUE(loop.RunUntil([&] { return !recusM.empty(); }, 5000));
    // The condition is never true, so the loop runs for the full 100 ms and would deliver a second
    // copy if one had been posted.
    loop.RunUntil([] { return false; }, 100);
    ASSERT_EQ(recusM.size(), 1u) << "posted more than once";
    EXPECT_EQ(recusM[0].msg, info);
    EXPECT_EQ(recusM[0].wParam, 3u);
    EXPECT_EQ(recusM[0].lParam, 4);
    EXPECT_TRUE(recusG.empty());

    // With brovel.ini the other monitoring program is the one.
    ASSERT_TRUE(plat::ReplaceFileAtomically(inst / "brovel.ini", ""));
    // The file is empty: its presence alone changes the target, and the change takes effect
    // without a new registration.
    PosteMonitoring(info, 5, 6);
    ASSERT_TRUE(loop.RunUntil([&] { return !recusG.empty(); }, 5000));
    loop.RunUntil([] { return false; }, 100);
    ASSERT_EQ(recusG.size(), 1u);
    EXPECT_EQ(recusG[0].wParam, 5u);
    EXPECT_EQ(recusM.size(), 1u);

    // brovel.ini without its window: nothing, not even to "Monitoring".
    glimtrak.SetCaption("Glimtrak fermé");
    // The window still exists, but its caption no longer matches, so the search by title finds
    // nothing and there is no fall-back.
    PosteMonitoring(info, 7, 8);
    loop.RunUntil([] { return false; }, 100);
    EXPECT_EQ(recusM.size(), 1u);
    EXPECT_EQ(recusG.size(), 1u);
    EXPECT_EQ(autreRecus, 0);
}
