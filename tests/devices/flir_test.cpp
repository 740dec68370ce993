// The thermal camera link: the frames, the temperature formula, the
// threshold reports and their repetition on the test clock, against a
// scripted camera on 127.0.0.1 (tools/camera_thermique.py).
#include "AideIO.h"
#include "FakeClock.h"
#include "U_Th_Temp_Flir.h"

#include <gtest/gtest.h>

using aideio::Compte;

namespace {

std::string Hex(const std::string& octets) {
    std::string h;
    // Iterating as unsigned char matters: where char is signed, the byte fe would be sign-extended
    // and print as fffffffe.
    for (unsigned char c : octets) h += plat::Format("%02x", c);
    return h;
}

// The eighth byte counts what follows it. In the third frame 0c is 12: the d0 byte, 04 with the
// four letters of root, and 05 with the five of the password. In the fourth, 27 is 39: the 01
// byte, a 37-character name and the closing zero.
TEST(TramesFlir, TheFourFramesOfAPollCarryTheLoginWithItsLengths) {
    EXPECT_EQ(Hex(TrameFlir(1, "root", "5tyrk")), "fe0000000000000" "1c0");
    EXPECT_EQ(Hex(TrameFlir(2, "root", "5tyrk")), "fe0000000000000" "1f0");
    EXPECT_EQ(Hex(TrameFlir(3, "root", "5tyrk")), "fe000000000000" "0cd0" "04" + Hex("root") + "05" + Hex("5tyrk"));
    EXPECT_EQ(Hex(TrameFlir(4, "root", "5tyrk")),
              "fe000000000000" "2701" + Hex("image.sysimg.measureFuncs.mbox.1.maxT") + "00");
    EXPECT_EQ(Hex(TrameFlir(3, "operateur", "x")), "fe000000000000" "0dd0" "09" + Hex("operateur") + "01" + Hex("x"));
    // Of the 60 characters passed in, only 40 are sent; the other 11 bytes are the 8 of the
    // header, the d0 byte and the two lengths.
    EXPECT_EQ(TrameFlir(3, std::string(30, 'u'), std::string(30, 'p')).size(), 8u + 3 + 40);
    // A frame number past the fourth yields an empty string rather than a frame.
    EXPECT_EQ(TrameFlir(5, "root", "5tyrk"), "");
}

TEST(TramesFlir, TheTemperatureComesInTenthsFromTheEighteenByteReplyOnly) {
    struct Cas {
        uint16_t brute;
        // A thousand raw units are 615 tenths, so one unit is less than a tenth and 28999, 29000
        // and 29001 share a result.
        int32_t dixiemes;
    } cas[] = {{29000, 38}, {30000, 653}, {28000, -577}, {0, -17797}, {65535, 22507}, {29001, 38}, {28999, 38}};
    for (const Cas& c : cas) EXPECT_EQ(TemperatureFlir(c.brute), c.dixiemes) << c.brute;
    uint8_t reponse[19] = {};
    // The raw value travels high byte first: 30000 is 0x7530, so 0x75 goes at offset 11 and 0x30
    // at 12.
    reponse[11] = 30000 >> 8;
    reponse[12] = 30000 & 0xFF;
    int32_t t = 0;
    EXPECT_TRUE(LitReponseFlir(reponse, 18, t));
    EXPECT_EQ(t, 653);
    EXPECT_FALSE(LitReponseFlir(reponse, 17, t));
    EXPECT_FALSE(LitReponseFlir(reponse, 19, t));
}

class Flir : public ::testing::Test {
public:
    void SetUp() override {
        aideio::VideEtatIO();
        ASSERT_TRUE(camera.Pret());
        // Port 0 lets the system pick a free port, which then replaces the global notification
        // port until TearDown.
        ASSERT_TRUE(notices.Bind(0, "127.0.0.1"));
        PortNotification = notices.LocalPort();
    }
    void TearDown() override {
        // The links go first, while the port they notify and the shared I/O state are still those
        // of the test.
        fils.clear();
        PortNotification = 6001;
        aideio::VideEtatIO();
    }
    Th_Temp_Flir& Demarre(int32_t entree, int32_t seuil1 = 65, int32_t seuil2 = 30) {
        // The constructor takes the second threshold before the first, the reverse of this
        // helper's parameters. The 41 is the identifier that comes back in each report.
        auto f = std::make_unique<Th_Temp_Flir>(true, seuil2, seuil1, 41, entree, camera.Port(), "127.0.0.1");
        // Set before Start so that the thread finds no start-up delay.
        f->AttenteDemarrage = 0;
        f->Start();
        fils.push_back(std::move(f));
        return *fils.back();
    }
    // Returns an empty string when nothing arrives within ms, so a test can also use it to check
    // for silence.
    std::string Notice(int ms = 20000) {
        char tampon[200];
        const int n = notices.ReceiveFrom(tampon, sizeof tampon, ms);
        return n > 0 ? std::string(tampon, static_cast<size_t>(n)) : std::string();
    }
    size_t Connexions() const { return Compte(camera.Lit("trames"), "connexion"); }
    testsupport::InstallationTest inst;
    aideio::PairScripte camera{"camera_thermique.py", "127.0.0.1", testsupport::FreeTcpPort()};
    aideio::PuitsAlarmes puits;
    plat::UdpSocket notices;
    std::vector<std::unique_ptr<Th_Temp_Flir>> fils;
};

TEST_F(Flir, AnAlarmIsReportedAtOnceRepeatedAfterFiveSecondsAndOddRepliesAreIgnored) {
    testsupport::FakeClock horloge;
    // Declared after the clock, so destroyed before it: the links are stopped while the clock they
    // run on still exists.
    testsupport::ArretAvantHorloge arret([&] { fils.clear(); });
    camera.Ecrit("mesure", "30000");
    Demarre(1);
    EXPECT_EQ(puits.Recoit(), "IOAXIS;41;1;1;");
    EXPECT_EQ(Notice(), "NETIO;41;1;1;");
    EXPECT_EQ(puits.Recoit(), "IOAXIS;41;1;1;");
    EXPECT_EQ(Notice(), "NETIO;41;1;1;");
    // The repetition waits for more than 5 s of readings, one a second.
    const std::string chemin = inst.Programme() + "FLIR.log";
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return Compte(plat::ReadWholeFile(chemin).value_or(""), "NETIO;41;1;1;") >= 2; }));
    const std::string log = plat::ReadWholeFile(chemin).value_or("");
    const size_t premier = log.find("IOAXIS;41;1;1;");
    const size_t second = log.find("IOAXIS;41;1;1;", premier + 1);
    // The fifth reading after the first report falls at 5 s, which is not yet more than 5; the
    // sixth brings the repetition.
    EXPECT_EQ(Compte(log.substr(premier, second - premier), "Temperature 653"), 6u) << log;
    // The frames as the camera saw them, the default login in the third.
    const std::string trames = camera.Lit("trames");
    // Cutting at the second connection shows that all four frames travel over a single one.
    EXPECT_EQ(trames.substr(0, trames.find("\nconnexion", 1)),
              "connexion\nfe00000000000001c0\nfe00000000000001f0\nfe000000000000" "0cd0" "04" + Hex("root") + "05" +
                  Hex("5tyrk") + "\nfe000000000000" "2701" + Hex("image.sysimg.measureFuncs.mbox.1.maxT") + "00");

    for (const char* mesure : {"30000 taille=17", "30000 taille=19"}) {
        camera.Ecrit("mesure", mesure);
        // Reports from the earlier valid readings may still be waiting; the loop ends once both
        // sockets have been quiet for 300 ms in the same pass.
        while (!puits.Recoit(300).empty() || !Notice(300).empty()) {
        }
        const size_t avant = Connexions();
        const int64_t depuis = horloge.SleptMs();
        // More than 7 s is beyond the repetition delay, so silence shows that a reply of the wrong
        // size does not even repeat the standing alarm.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return Connexions() > avant + 3 && horloge.SleptMs() - depuis > 7000; }));
        EXPECT_EQ(puits.Recoit(300), "") << mesure;
    }
    // Back under the threshold: the change goes at the next reading.
    camera.Ecrit("mesure", "29957"); // 650 tenths, not above 65 degrees
    EXPECT_EQ(puits.Recoit(), "IOAXIS;41;1;0;");
    EXPECT_EQ(Notice(), "NETIO;41;1;0;");
}

TEST_F(Flir, TheSecondInputWatchesTheSecondThresholdAndAThirdNeverReports) {
    testsupport::FakeClock horloge;
    testsupport::ArretAvantHorloge arret([&] { fils.clear(); });
    camera.Ecrit("mesure", "30000");
    // 65.3 degrees is above both default thresholds, 65 and 30, so only the input number can keep
    // this link quiet.
    Demarre(3);
    // 65.3 lies between 60 and 70: a link on input 2 that compared with the first threshold would
    // report nothing.
    Demarre(2, 70, 60);
    EXPECT_EQ(puits.Recoit(), "IOAXIS;41;2;1;");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Connexions() >= 6; }));
    // Stopping the links before draining ensures that no new repetition keeps the loop below
    // running.
    fils.clear();
    while (true) {
        const std::string d = puits.Recoit(300);
        if (d.empty()) break;
        EXPECT_EQ(d, "IOAXIS;41;2;1;");
    }
    const std::string log = plat::ReadWholeFile(inst.Programme() + "FLIR.log").value_or("");
    EXPECT_NE(log.find("DEBUT FLIR 3 : 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("Temperature 653\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Alarme T2\r\n"), std::string::npos) << log;
    // The password goes to the camera but must not appear in the log.
    EXPECT_EQ(log.find("5tyrk"), std::string::npos) << log;
}

TEST_F(Flir, ASilentCameraNeverHoldsAPollPastItsTimeOut) {
    testsupport::FakeClock horloge;
    testsupport::ArretAvantHorloge arret([&] { fils.clear(); });
    camera.Ecrit("muette", "1");
    Demarre(1);
    // A second poll comes once the first has waited out its reply.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Compte(camera.Lit("trames"), "fe00000000000001c0") >= 2; }));
    // The time is counted on the fake clock, so the test does not really wait 20 s.
    EXPECT_GE(horloge.SleptMs(), 20000);
    EXPECT_EQ(Compte(camera.Lit("trames"), "fe00000000000001f0"), 0u) << "only the first frame each time";
    EXPECT_EQ(puits.Recoit(300), "");
}

} // namespace
