// The camera finder: the probe's bytes, the line a reply gives, and the
// program against socat responders that play cameras from 127.0.0.2 and up,
// by multicast in a network namespace of its own and by a unicast override.
#include "EspaceReseau.h"
#include "TestPaths.h"
#include "U_CS_Principale.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using testsupport::TempDir;
using testsupport::WaitUntil;

namespace {

// The probe as a camera expects it, written out from its parts.
std::string SondeAttendue() {
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<SOAP-ENV:Envelope";
    const char* espaces[][2] = {{"SOAP-ENV", "http://www.w3.org/2003/05/soap-envelope"},
                                {"SOAP-ENC", "http://www.w3.org/2003/05/soap-encoding"},
                                {"xsi", "http://www.w3.org/2001/XMLSchema-instance"},
                                {"xsd", "http://www.w3.org/2001/XMLSchema"},
                                {"xop", "http://www.w3.org/2004/08/xop/include"},
                                {"wsa", "http://schemas.xmlsoap.org/ws/2004/08/addressing"},
                                {"tns", "http://schemas.xmlsoap.org/ws/2005/04/discovery"},
                                {"dn", "http://www.onvif.org/ver10/network/wsdl"},
                                {"wsa5", "http://www.w3.org/2005/08/addressing"}};
    for (const auto& e : espaces) s += std::string(" xmlns:") + e[0] + "=\"" + e[1] + "\"";
    s += ">"
         "<SOAP-ENV:Header>"
         "<wsa:MessageID>urn:uuid:79089464-914D-4787-B617-0F61371E2C31</wsa:MessageID>"
         "<wsa:To SOAP-ENV:mustUnderstand=\"true\">urn:schemas-xmlsoap-org:ws:2005:04:discovery</wsa:To>"
         "<wsa:Action SOAP-ENV:mustUnderstand=\"true\">"
         "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</wsa:Action>"
         "</SOAP-ENV:Header>"
         "<SOAP-ENV:Body><tns:UniviewProbe><tns:Types>dn:NetworkVideoTransmitter</tns:Types></tns:UniviewProbe>"
         "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    return s;
}

TEST(Sonde, IsTheWholeProbeByteForByte) {
    EXPECT_EQ(EnveloppeSonde.size(), 993u);
    EXPECT_EQ(std::string(EnveloppeSonde), SondeAttendue());
}

struct CasReponse {
    const char* nom;
    std::string reponse;
    std::string ligne;
};

void PrintTo(const CasReponse& c, std::ostream* os) { *os << c.nom; }

// "Uniview", model, MAC and address, each on 20 characters.
std::string Ligne(const std::string& modele, const std::string& mac, const std::string& ip) {
    auto champ = [](std::string t) { return t.append(20 - t.size(), ' '); };
    return champ("Uniview") + " " + champ(modele) + " " + champ(mac) + " " + champ(ip) + " 80\r\n";
}

class Reponses : public ::testing::TestWithParam<CasReponse> {};

TEST_P(Reponses, GiveTheirLine) {
    const CasReponse& c = GetParam();
    // The reply alone in a block of its size: a read past it is caught.
    const auto bloc = std::make_unique<char[]>(c.reponse.size());
    std::copy(c.reponse.begin(), c.reponse.end(), bloc.get());
    const std::string ligne = LigneReponse(std::string_view(bloc.get(), c.reponse.size()), "192.0.2.17");
    EXPECT_EQ(ligne, c.ligne);
    if (!ligne.empty()) {
        EXPECT_EQ(ligne.size(), TailleLigneSonde);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sonde, Reponses,
    ::testing::Values(
        CasReponse{"FirstModelOfTheListWins", "<a>IPC3614</a><b>IPC2122</b> macaddr/0123456789ab",
                   Ligne("IPC2122", "01-23-45-67-89-ab", "192.0.2.17")},
        CasReponse{"ShortestModelAlone", "hardware/IPC314-IR", Ligne("IPC314", "", "192.0.2.17")},
        CasReponse{"OtherModelsAreDropped", "IPC9999 macaddr/0123456789ab", ""},
        CasReponse{"FirstMarkerOnly", "IPC2124 macaddr/a1b2c3d4e5f6 macaddr/0123456789ab",
                   Ligne("IPC2124", "a1-b2-c3-d4-e5-f6", "192.0.2.17")},
        CasReponse{"MacCutByTheEndOfTheReply", "IPC2324 macaddr/0123456", Ligne("IPC2324", "", "192.0.2.17")},
        CasReponse{"MarkerAtTheVeryEnd", "IPC2324 macaddr/", Ligne("IPC2324", "", "192.0.2.17")},
        CasReponse{"LineEndsInTheMacAddNoLine", "IPC3234 macaddr/01\r\nUniview forged 00-00-00-00-00-00\r\n",
                   Ligne("IPC3234", "", "192.0.2.17")},
        CasReponse{"NotHexadecimal", "IPC3234 macaddr/0123456789ag", Ligne("IPC3234", "", "192.0.2.17")},
        CasReponse{"ModelAfterANulIsNotSeen", std::string("macaddr/0123456789ab\0IPC2122", 28), ""},
        CasReponse{"NothingAtAll", "", ""}),
    [](const ::testing::TestParamInfo<CasReponse>& i) { return std::string(i.param.nom); });

// ---------------------------------------------------------------------------
// The program against cameras played by socat.

// A camera: takes the probe on a socket that listens on the destination
// port (joined to the group when it is a group), keeps it in a file, and
// answers with its canned reply from its own address to the probe's source.
class Camera {
public:
    Camera(const TempDir& dossier, int numero, const std::string& reponse, const std::string& ecoute, int port)
        : sonde_(dossier / ("sonde" + std::to_string(numero))) {
        source_ = "127.0.0." + std::to_string(numero);
        const std::string fichierReponse = dossier / ("reponse" + std::to_string(numero));
        const std::string script = dossier / ("camera" + std::to_string(numero) + ".sh");
        EXPECT_TRUE(plat::ReplaceFileAtomically(fichierReponse, reponse));
        EXPECT_TRUE(plat::ReplaceFileAtomically(
            script, "dd bs=16000 count=1 of='" + sonde_ + "' 2>/dev/null\n"
                    "exec socat -u OPEN:" + fichierReponse + " UDP4:$SOCAT_PEERADDR:$SOCAT_PEERPORT,bind=" + source_ +
                        "\n"));
        const std::string adresse = ecoute == "239.255.255.250"
                                        ? "UDP4-RECVFROM:" + std::to_string(port) +
                                              ",ip-add-membership=239.255.255.250:127.0.0.1,reuseaddr,fork"
                                        : "UDP4-RECVFROM:" + std::to_string(port) + ",bind=" + ecoute + ",fork";
        proc_ = plat::Process::Start("/usr/bin/socat", {"-u", adresse, "SYSTEM:sh " + script});
        EXPECT_TRUE(proc_);
    }
    ~Camera() {
        if (proc_) {
            proc_->Kill();
            proc_->WaitFor(5000);
        }
    }
    std::string Sonde() const { return plat::ReadWholeFile(sonde_).value_or(""); }

private:
    std::string sonde_, source_;
    std::unique_ptr<plat::Process> proc_;
};

// Sockets of this network namespace joined to the discovery group.
int AdhesionsGroupe() {
    std::ifstream f("/proc/thread-self/net/igmp");
    for (std::string mot; f >> mot;)
        if (mot == "FAFFFFEF" && f >> mot) return std::stoi(mot);
    return 0;
}

std::vector<std::string> LignesTriees(const std::string& texte) {
    std::vector<std::string> v;
    for (size_t debut = 0, fin; debut < texte.size(); debut = fin + 1) {
        fin = texte.find('\n', debut);
        if (fin == std::string::npos) fin = texte.size() - 1;
        v.push_back(texte.substr(debut, fin - debut + 1));
    }
    std::sort(v.begin(), v.end());
    return v;
}

class Programme : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(testsupport::OnPath("socat")) << "socat is needed"; }
    // Runs the finder in the test's folder: its exit status, its output in *sortie.
    int Sonde(const std::string& arguments = "", std::string* sortie = nullptr) {
        return testsupport::RunCommand(
            "cd '" + dossier.Path() + "' && '" + testsupport::BinFolder() + "/Camsonde' " + arguments, sortie);
    }
    std::string Fichier() { return dossier / "Camsonde.txt"; }
    TempDir dossier;
};

// In a namespace of its own, where loopback carries multicast: the fixed
// ports and the group, as on a site.
class Multicast : public Programme {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Programme::SetUp());
        ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
        std::string sortie;
        ASSERT_EQ(testsupport::RunCommand("ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo", &sortie), 0)
            << sortie;
        // What an earlier run left.
        ASSERT_TRUE(plat::ReplaceFileAtomically(Fichier(), "Uniview IPC2122 old line\r\n"));
    }
};

TEST_F(Multicast, OneLinePerReplyOfAKeptModelNothingElse) {
    std::vector<std::unique_ptr<Camera>> cameras;
    const std::vector<std::string> reponses = {
        "<d:Scopes>onvif://www.onvif.org/hardware/IPC2122 IPC3614 macaddr/48ea633b10c4</d:Scopes>",
        "<d:Scopes>onvif://www.onvif.org/hardware/IPC314</d:Scopes>",
        "<d:Scopes>onvif://www.onvif.org/hardware/IPC9999 macaddr/48ea633b10c5</d:Scopes>",
        "<d:Scopes>IPC2124 macaddr/48\r\nUniview              forged               00-00-00-00-00-00</d:Scopes>"};
    for (size_t i = 0; i < reponses.size(); ++i)
        cameras.push_back(
            std::make_unique<Camera>(dossier, static_cast<int>(i) + 2, reponses[i], "239.255.255.250", 3702));
    ASSERT_TRUE(WaitUntil([&] { return AdhesionsGroupe() == static_cast<int>(reponses.size()); }))
        << "the cameras never joined the group";

    std::string sortie;
    EXPECT_EQ(Sonde("", &sortie), 0) << sortie;
    for (const auto& c : cameras) EXPECT_EQ(c->Sonde(), SondeAttendue()) << "the probe as it came over the wire";
    EXPECT_EQ(LignesTriees(plat::ReadWholeFile(Fichier()).value_or("")),
              LignesTriees(Ligne("IPC2122", "48-ea-63-3b-10-c4", "127.0.0.2") + Ligne("IPC314", "", "127.0.0.3") +
                           Ligne("IPC2124", "", "127.0.0.5")));
}

TEST_F(Multicast, NoFileWhenNobodyAnswers) {
    std::string sortie;
    EXPECT_EQ(Sonde("", &sortie), 0) << sortie;
    EXPECT_FALSE(plat::PathExists(Fichier()));
}

// Beside the other tests, without a namespace: the probe straight to one
// camera's address and port, from a port the system picks.
TEST_F(Programme, DestinationAndPortsCanBeGiven) {
    plat::UdpSocket libre;
    ASSERT_TRUE(libre.Bind(0, "127.0.0.1"));
    const int port = libre.LocalPort();
    libre.Close();
    Camera camera(dossier, 2, "IPC3234 macaddr/0123456789AB", "127.0.0.1", port);
    ASSERT_TRUE(WaitUntil([&] { return testsupport::UdpPortBound(port); }));
    std::string sortie;
    EXPECT_EQ(Sonde("--destination 127.0.0.1 --port " + std::to_string(port) + " --bind 127.0.0.1 --local-port 0",
                    &sortie),
              0)
        << sortie;
    EXPECT_EQ(camera.Sonde(), SondeAttendue());
    EXPECT_EQ(plat::ReadWholeFile(Fichier()).value_or(""), Ligne("IPC3234", "01-23-45-67-89-AB", "127.0.0.2"));
}

TEST_F(Programme, FailuresAreNotTakenForSuccess) {
    std::string sortie;
    EXPECT_EQ(Sonde("--destination 300.1.1.1 --local-port 0", &sortie), 1);
    EXPECT_NE(sortie.find("could not be sent"), std::string::npos) << sortie;
    // An old file that cannot go would pass for this probe's result.
    ASSERT_TRUE(plat::MakeTree(Fichier() + "/x"));
    EXPECT_EQ(Sonde("--destination 127.0.0.1 --port 9 --local-port 0", &sortie), 1);
    EXPECT_NE(sortie.find("could not be deleted"), std::string::npos) << sortie;
    EXPECT_EQ(Sonde("--port 70000", &sortie), 2);
    EXPECT_EQ(Sonde("--bind", &sortie), 2);
}

} // namespace
