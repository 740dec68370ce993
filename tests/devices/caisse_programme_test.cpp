// The recorder program recording GStreamer's RTSP camera (tools/rtsp_camera.py)
// while a till, an OMC monitoring client (tools/client_omc.py) and a Strator
// terminal talk to it: the side records land beside the current minute.
#include "../core/AideProgramme.h"
#include "platform/MessageBus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using testsupport::WaitUntil;

namespace {

constexpr int PortCaissesTest = 9000, PortOmcTest = 9002, PortStratorTest = 9100;

// "dd-mm-yyyy-hh-mm" of a minute's file name as "yyyymmddhhmm", which sorts
// in time.
std::string CleMinute(const std::filesystem::path& chemin) {
    const std::string m = chemin.stem().string();
    return m.size() == 16 ? m.substr(6, 4) + m.substr(3, 2) + m.substr(0, 2) + m.substr(11, 2) + m.substr(14, 2) : m;
}

// Every file of that extension under the tree, each with the content it
// has, in the order of their minutes: a test that crosses a minute change
// has its records in two files, which the folder lists in any order.
std::vector<std::pair<std::string, std::string>> Fichiers(const std::string& racine, const std::string& extension) {
    std::vector<std::pair<std::string, std::string>> r;
    if (!plat::FolderExists(racine)) return r;
    std::vector<std::filesystem::path> chemins;
    for (const auto& e : std::filesystem::recursive_directory_iterator(racine))
        if (e.is_regular_file() && e.path().extension() == "." + extension) chemins.push_back(e.path());
    std::sort(chemins.begin(), chemins.end(), [](const auto& a, const auto& b) { return CleMinute(a) < CleMinute(b); });
    for (const auto& c : chemins) r.emplace_back(c.string(), plat::ReadWholeFile(c.string()).value_or(""));
    return r;
}

std::string Tout(const std::string& racine, const std::string& extension) {
    std::string t;
    for (const auto& [chemin, contenu] : Fichiers(racine, extension)) t += contenu;
    return t;
}

// The records of a side file of "%06d%06d" + payload records.
std::vector<std::string> Enregistrements(const std::string& contenu) {
    std::vector<std::string> r;
    for (size_t p = 0; p + 12 <= contenu.size();) {
        const size_t l = std::stoul(contenu.substr(p + 6, 6));
        EXPECT_LT(std::stoul(contenu.substr(p, 6)), 61000u) << "milliseconds inside the minute";
        r.push_back(contenu.substr(p + 12, l));
        p += 12 + l;
    }
    return r;
}

std::string Trame(int n, char k, const std::string& texte) {
    char tete[7];
    std::snprintf(tete, sizeof tete, "%06d", n);
    return std::string(tete) + "2612141000001" + k + texte;
}

void Installe(aideio::EnregistreurTest& enr, int portCamera) {
    const std::string prog = enr.Prog();
    ASSERT_TRUE(enr.Pret());
    ASSERT_TRUE(plat::ReplaceFileAtomically(prog + "strator.ini", "2\n3\n"));
    ReglagesEnregistreur& r = enr.Reglages();
    auto& inst = enr.inst;
    r.NbCamerasEnregistreur(1);
    r.CamerasEnregistreur(0, 1);
    r.PortCaisses(PortCaissesTest);
    r.PortOmc(PortOmcTest);
    r.PortStrator(PortStratorTest);
    FicheCamera& c = testsupport::AjouteCamera(inst.fiches, 1, "Caisses");
    c.Codec(2);
    c.IndexModele(0);
    c.NomHote("127.0.0.1");
    c.PortRtsp(portCamera);
    c.Utilisateur("admin");
    c.MotDePasse("secret");
    c.DossierCamera(prog + "rec");
    std::fill(std::begin(c.PlanningsCamera(GrilleEnregistrement).Plages),
              std::end(c.PlanningsCamera(GrilleEnregistrement).Plages), uint8_t{10});
    // Till 3, OMC register 4 and Strator register 5, all on camera 1.
    for (auto [numero, adresse, type] : {std::tuple{3, "", 0}, {4, "127.0.0.2", 1}, {5, "127.0.0.2", 2}}) {
        FicheCaisse& k = inst.fiches.Ajoute<FicheCaisse>();
        k.NumeroCaisse(numero);
        k.AdresseCaisse(adresse);
        k.TypeCaisse(type);
        k.NbCamerasCaisse(1);
        k.CamerasCaisse(0, 1);
    }
    testsupport::AjouteUtilisateur(inst.fiches, "caisse", "Secret1");
}

} // namespace

TEST(CaissesProgramme, KamstorKeepsTillOmcAndStratorRecordsBesideItsMinute) {
    ASSERT_TRUE(testsupport::OnPath("socat"));
    ASSERT_TRUE(plat::FileExists("/usr/bin/python3"));
    ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
    aideio::EnregistreurTest enr("Generique", "generique.txt", testsupport::ModeleH264Generique);
    const std::string prog = enr.Prog(), rec = prog + "rec";
    const int portCamera = testsupport::FreeTcpPort();
    ASSERT_NO_FATAL_FAILURE(Installe(enr, portCamera));
    ASSERT_TRUE(enr.Garde(plat::Process::Start("/usr/bin/python3", {testsupport::SourceFolder() + "/tools/rtsp_camera.py",
                                                                    std::to_string(portCamera), "--fps", "10"})));
    ASSERT_TRUE(enr.Demarre());
    // Recording: the minute the side records go beside is open. Its index
    // is created once the minute's path is published to the till listeners;
    // the picture file exists a moment before, and a till record sent in
    // that moment has no minute to go beside.
    ASSERT_TRUE(WaitUntil([&] { return !Fichiers(rec, "ndx").empty(); }, 20000)) << "no minute recorded";

    // What a failure shows: the recorder's journal and the files it wrote.
    const auto etat = [&] {
        std::string t = plat::ReadWholeFile(enr.Donnees() + "/historique.txt").value_or("");
        for (const auto& e : std::filesystem::recursive_directory_iterator(rec))
            t += e.path().string() + " " + (e.is_regular_file() ? std::to_string(e.file_size()) : "") + "\n";
        return t;
    };
    // The waits below take the default 20 s: on a loaded machine the
    // recorder under the sanitizers takes seconds to pass a frame to its file.
    // The till: two frames in one send, then one over two sends.
    plat::TcpConnection till;
    ASSERT_TRUE(WaitUntil([&] { return till.Connect("127.0.0.1", PortCaissesTest, 1000); }));
    const std::string eot(1, '\x04');
    const std::string a = Trame(3, '1', "Caisse 3"), b = Trame(3, '2', "Ana"), c = Trame(3, '4', "1 CAFE 1,20\r\n");
    ASSERT_TRUE(till.WriteAll(a + eot + b + eot + c.substr(0, 10)));
    ASSERT_TRUE(WaitUntil([&] { return Enregistrements(Tout(rec, "cai")).size() == 2; })) << etat();
    ASSERT_TRUE(till.WriteAll(c.substr(10) + eot));
    ASSERT_TRUE(WaitUntil([&] { return Enregistrements(Tout(rec, "cai")).size() == 3; })) << etat();
    EXPECT_EQ(Enregistrements(Tout(rec, "cai")), (std::vector<std::string>{a, b, c}));
    till.Close();

    // OMC from this host: lines only after an accepted sign-in; from the
    // monitoring system of the records without one.
    const std::string client = "/usr/bin/python3 " + testsupport::SourceFolder() + "/tools/client_omc.py ";
    const std::string omc = " 127.0.0.1 " + std::to_string(PortOmcTest) + " ";
    const std::string ligne = "O|1|20261214100030|4|Vente 12|3|";
    std::string sortie;
    ASSERT_EQ(testsupport::RunCommand(client + omc + "'L|caisse|faux' '" + ligne + "REFUSE' T "
                                      "'L|caisse|Secret1' '" + ligne + "1 CAFE' V",
                                      &sortie), 0);
    ASSERT_EQ(sortie.size(), 90u) << sortie;
    EXPECT_EQ(sortie.substr(0, 39), "|RL|0|Identification Incorrecte\n|RT|1||");
    EXPECT_EQ(sortie.substr(39, 17).find_first_not_of("0123456789"), std::string::npos)
        << "14 digits of date and time, 3 of milliseconds";
    EXPECT_EQ(sortie.substr(56), "\n|RL|1|Identification OK\n|RV|1||1\n");
    ASSERT_EQ(testsupport::RunCommand(client + "--bind 127.0.0.2" + omc + "'" + ligne + "2 THE' V", &sortie), 0);
    ASSERT_TRUE(WaitUntil([&] { return Tout(rec, "omc").size() == 2 * 959u; })) << etat();
    const std::string fiches = Tout(rec, "omc");
    EXPECT_EQ(fiches.substr(0, 13), ";OMC_TOLMARE;");
    EXPECT_EQ(fiches.substr(145, 7), std::string("1 CAFE\0", 7));
    EXPECT_EQ(fiches.substr(959 + 145, 6), std::string("2 THE\0", 6));

    // A Strator terminal: UTF-8 folded, lines 3 to 7 of 10 kept.
    std::string evenement = "<?xml version=\"1.0\"?><PosEvent><PosUser>Jos\xC3\xA9</PosUser>"
                            "<EventLabel>Vente \xE2\x82\xAC \xF0\x9F\x98\x80</EventLabel>";
    for (int i = 1; i <= 10; ++i) evenement += "<Line>L" + std::to_string(i) + "</Line>";
    evenement += "</PosEvent>\r\n";
    ASSERT_TRUE(plat::ReplaceFileAtomically(prog + "evenement.xml", evenement));
    ASSERT_EQ(testsupport::RunCommand("socat -u OPEN:" + prog + "evenement.xml TCP:127.0.0.1:" +
                                      std::to_string(PortStratorTest) + ",bind=127.0.0.2"),
              0);
    ASSERT_TRUE(WaitUntil([&] { return Enregistrements(Tout(rec, "str")).size() == 1; })) << etat();
    EXPECT_EQ(Enregistrements(Tout(rec, "str")),
              std::vector<std::string>{"Caisse N\xB0" "5;Jos\xE9;Vente    ;L3\r\nL4\r\nL5\r\nL6\r\nL7\r\n;"});

    EXPECT_TRUE(enr.Arrete());
    // Every side file sits beside a minute of the camera.
    for (const char* extension : {"cai", "omc", "str"})
        for (const auto& [chemin, contenu] : Fichiers(rec, extension))
            EXPECT_TRUE(plat::FileExists(chemin.substr(0, chemin.size() - 3) + "264")) << chemin;
}
