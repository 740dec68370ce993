// The camera-alarm listener inside the real recorder, in a network namespace
// of its own: two GStreamer RTSP cameras of their own addresses (127.0.0.7
// and 127.0.0.8, channel 1 each) recorded only around their input alarms;
// alarm texts sent by socat from those addresses and from elsewhere.
#include "AideProgramme.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using testsupport::WaitUntil;

namespace {

using aideio::Fichiers;

// One text from that address, as a camera sends it: a connection, one
// write, the close.
void EnvoieAlarme(const std::string& texte, const std::string& source) {
    ASSERT_EQ(testsupport::RunCommand("printf '%s' '" + texte + "' | socat -u - TCP:127.0.0.1:7001,bind=" + source), 0)
        << texte;
}

// The pictures ffprobe decodes in a minute file (behind its 8-byte header).
int ImagesDecodees(const std::string& minute) {
    std::string sortie;
    testsupport::RunCommand("tail -c +9 '" + minute + "' | ffprobe -v quiet -f h264 -count_frames -select_streams v:0 "
                            "-show_entries stream=nb_read_frames -of csv=p=0 -",
                            &sortie);
    try {
        return std::stoi(sortie);
    } catch (...) {
        return 0;
    }
}

} // namespace

TEST(EcoutesProgramme, ACameraAlarmKeepsTheMinutesOfTheCameraOfItsAddressAndChannel) {
    for (const char* outil : {"socat", "ffprobe"}) ASSERT_TRUE(testsupport::OnPath(outil)) << outil;
    ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
    aideio::EnregistreurTest enr("Generique", "generique.txt", testsupport::ModeleH264Generique);
    ASSERT_TRUE(enr.Pret());
    const std::string prog = enr.Prog();
    enr.Enregistre({1, 2});
    enr.Reglages().PortAlarmesExt(7001);
    // No recording schedule: only the input-alarm hours, all week.
    for (auto [numero, adresse] : {std::pair{1, "127.0.0.7"}, {2, "127.0.0.8"}}) {
        FicheCamera& c = testsupport::AjouteCamera(enr.Fiches(), numero, numero == 1 ? "Porche" : "Cour");
        c.Codec(2);
        c.IndexModele(0);
        c.NomHote(adresse);
        c.PortRtsp(8554);
        c.Utilisateur("admin");
        c.MotDePasse("secret");
        c.Canal(0); // the stream's channel 1: the record counts from 0
        c.DossierCamera(prog + "rec" + std::to_string(numero));
        for (int j = 0; j < 7; ++j)
            for (int q = 0; q < 96; ++q) c.PlanningsCamera(GrilleEntreesAlarme).Fixe(j, q, 1);
        ASSERT_TRUE(enr.Garde(plat::Process::Start(
            "/usr/bin/python3", {testsupport::SourceFolder() + "/tools/rtsp_camera.py", "8554", "--address", adresse,
                                 "--fps", "10"})));
    }
    const std::string alarmes = enr.Puits(6003, "alarmes");
    ASSERT_TRUE(enr.Demarre());
    // Both cameras are being written.
    ASSERT_TRUE(WaitUntil([&] { return !Fichiers(prog + "rec1", ".264").empty() && !Fichiers(prog + "rec2", ".264").empty(); },
                          60000))
        << "no minute recorded";
    ASSERT_TRUE(WaitUntil([] { return plat::TcpConnection().Connect("127.0.0.1", 7001, 500); }, 30000));

    // The first channel's text and a text from no camera raise nothing;
    // the second channel's text from the first camera's address raises it.
    ASSERT_NO_FATAL_FAILURE(EnvoieAlarme("ALARME1", "127.0.0.7"));
    ASSERT_NO_FATAL_FAILURE(EnvoieAlarme("ALARME2", "127.0.0.2"));
    ASSERT_NO_FATAL_FAILURE(EnvoieAlarme("ALARME2", "127.0.0.7"));
    EXPECT_TRUE(WaitUntil([&] { return enr.Lu(alarmes).find("ALARME;ALEXT;1;OUI;") != std::string::npos; }, 30000))
        << enr.Lu(alarmes) << plat::Cp1252ToUtf8(enr.Lu(enr.inst.Donnees() + "/historique.txt"));
    ASSERT_TRUE(enr.Arrete());
    EXPECT_EQ(enr.Lu(alarmes).find("ALARME;ALEXT;2;"), std::string::npos) << enr.Lu(alarmes);

    // The first camera's minute of the alarm is kept, marked with the one
    // alarm it took, and decodes.
    const auto marques = Fichiers(prog + "rec1", ".mvt");
    ASSERT_EQ(marques.size(), 1u) << testing::PrintToString(Fichiers(prog + "rec1", ""))
                                  << plat::Cp1252ToUtf8(enr.Lu(enr.inst.Donnees() + "/historique.txt"));
    EXPECT_EQ(enr.Lu(marques[0]), std::string("\x01\0\0\0", 4));
    const std::string minute = marques[0].substr(0, marques[0].size() - 3) + "264";
    ASSERT_TRUE(plat::FileExists(minute));
    EXPECT_GT(ImagesDecodees(minute), 0);
    // The other camera took no alarm. (Its first minute closed after the
    // start is kept all the same: its count of minutes since the last alarm
    // starts at 0, as if an alarm had just ended.)
    EXPECT_TRUE(Fichiers(prog + "rec2", ".mvt").empty());
}
