// The start states of the network I/O modules.
#include "AideIO.h"
#include "U_Th_InitNetio.h"
#include "U_Verrous.h"

#include <gtest/gtest.h>

namespace {

// Outputs are numbered from 1 and only the active ones are returned. When the reply opens with
// HTTP headers, counting starts after the blank line that ends them.
TEST(LectureNetio, EachCrlfEndedLineIsAnOutputAndItsLeadingNumberItsState) {
    struct Cas {
        std::string reponse;
        std::vector<int32_t> attendu;
    } cas[] = {
        {"0\r\n1\r\n0\r\n", {2}},
        {"1\r\n1", {1}},                            // text after the last CR LF is not used
        {"12abc\r\nabc\r\n 1\r\n00\r\n", {1}},      // 12 counts, letters and blanks give 0
        {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n0\r\n1\r\n", {2}},
        {"HTTP/1.1 200 OK\r\nServer: x\r\n", {}},   // headers without their end
        {"00000000000000000000001\r\n", {}},        // only the first 20 characters count
        {"", {}},
    };
    for (const Cas& c : cas) EXPECT_EQ(SortiesActivesNetio(c.reponse.c_str()), c.attendu) << c.reponse;

    std::string deuxCents;
    for (int i = 0; i < 200; ++i) deuxCents += "1\r\n";
    const auto actives = SortiesActivesNetio(deuxCents.c_str());
    // Lines past the 135th are dropped, so 200 active lines still give 135 outputs.
    ASSERT_EQ(actives.size(), 135u);
    EXPECT_EQ(actives.back(), 135);
}

TEST(EtatsNetio, AModuleRefusingTheConnectionDoesNotStopThePass) {
    testsupport::InstallationTest inst;
    aideio::VideEtatIO();
    aideio::PeripheriqueScripte module("127.0.0.2");
    ASSERT_TRUE(module.Pret());
    auto& mort = testsupport::AjoutePeripherique(inst.fiches, 3, "Mort", TypeModuleNetio, "127.0.0.1");
    // Nothing listens on this free port, so the connection is refused; the module comes first in
    // the list so that its failure precedes the working one.
    mort.PortPeripherique(testsupport::FreeTcpPort());
    mort.NbSorties(4);
    auto& camera = testsupport::AjoutePeripherique(inst.fiches, 5, "Cam", TypeEntreesCameraAxis, "127.0.0.1");
    camera.NbSorties(1);
    auto& vif = testsupport::AjoutePeripherique(inst.fiches, 7, "Vif", 2, "127.0.0.2");
    vif.PortPeripherique(module.Port());
    // Output entries follow the order of the devices: four for the first, one for the camera, then
    // 5 and 6 for this module. Its reply 0, 1, 1 sets entry 6; the third state would land on entry
    // 7, past its two declared outputs, and must be left out.
    vif.NbSorties(2); // the module reports three outputs
    inst.EcritFiches();
    module.Reponse("cgi", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n0\r\n1\r\n1\r\n");

    std::unique_ptr<Th_InitNetio> fil(plat::Thread::Create<Th_InitNetio>(false));
    ASSERT_TRUE(fil->WaitFor(20000));
    // The exact list also proves that the module is asked once in the pass.
    EXPECT_EQ(module.Requetes(), std::vector<std::string>{"GET /cgi?TS HTTP/1.1\r\nHost: 127.0.0.2\r\n\r\n"});
    // The output states are shared between threads, so they are read under the general lock.
    PriseVerrou v(VerrouilleGeneral, DeverrouilleGeneral);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(EtatsSorties[i], i == 6 ? 1 : 0) << "output list entry " << i;
    aideio::VideEtatIO();
}

} // namespace
