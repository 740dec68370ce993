// The recorder program taking the command port's requests from socat: a
// raw export of minutes already recorded, decoded by ffprobe, with its
// journal line; a recording trigger; a request from an untrusted peer
// refused.
#include "AideEnregistreur.h"
#include "AideIntegration.h"
#include "ConstructeurFiches.h"
#include "EspaceReseau.h"
#include "FluxCamera.h"
#include "TestPaths.h"
#include "U_ArborescenceEnregistrement.h"
#include "U_Fiches.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace {

int Socat(const std::string& Texte, const std::string& De) {
    return testsupport::RunCommand("printf '%s' '" + Texte + "' | socat - UDP:127.0.0.1:8000,bind=" + De);
}

TEST(CommandesProgramme, KamstorExportsRecordedMinutesTriggersAndRefusesStrangers) {
    if (!testsupport::OnPath("ffmpeg") || !testsupport::OnPath("ffprobe") || !testsupport::OnPath("socat"))
        GTEST_SKIP() << "ffmpeg and socat are needed";
    ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
    NettoyageEnregistreur nettoyage;
    testsupport::InstallationTest inst;
    const std::string prog = inst.Programme();
    // A camera where nobody answers: the minutes below are the recording.
    ASSERT_NO_FATAL_FAILURE(InstalleEnregistreur(inst, testsupport::FreeTcpPort()));
    inst.fiches.Unique<ReglagesEnregistreur>().DossierVideos((prog + "videos").c_str());
    inst.EcritFiches();

    // Yesterday's 10:00 to 10:02, as the writer left them.
    static testsupport::EchantillonsFfmpeg echantillons(60, 0, "-g 10 -keyint_min 10 -sc_threshold 0 -bf 0");
    ASSERT_EQ(echantillons.erreur, "");
    const std::time_t hier = std::time(nullptr) - 86400;
    std::tm t {};
    localtime_r(&hier, &t);
    std::string flux;
    for (int m = 0; m < 3; ++m) {
        std::string minute(TailleEnteteMinute, '\0');
        EcritEntier32(reinterpret_cast<uint8_t*>(minute.data()), 20);
        EcritEntier32(reinterpret_cast<uint8_t*>(minute.data()) + 4, 2000);
        for (int i = 0; i < 20; ++i) minute += echantillons.h264.at(static_cast<size_t>(m * 20 + i));
        flux += minute.substr(TailleEnteteMinute);
        const DateMinuteEnreg date = {static_cast<uint16_t>(t.tm_year + 1900), static_cast<uint16_t>(t.tm_mon + 1),
                                      static_cast<uint16_t>(t.tm_mday), 10, static_cast<uint16_t>(m)};
        char chemin[TailleCheminMinute];
        CheminMinute(chemin, sizeof chemin, (prog + "rec").c_str(), date, "264");
        ASSERT_TRUE(plat::MakeTree(std::filesystem::path(chemin).parent_path()));
        ASSERT_TRUE(plat::ReplaceFileAtomically(chemin, minute));
    }
    char jour[16];
    plat::FormatInto(jour, "%02d/%02d/%04d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900);

    auto kamstor = plat::Process::Start(prog + "Kamstor", {}, prog);
    ASSERT_TRUE(kamstor);
    ASSERT_TRUE(testsupport::WaitUntil([] {
        const auto p = testsupport::PortsEcoutes();
        return std::find(p.begin(), p.end(), "udp 8000") != p.end();
    }));

    EXPECT_EQ(Socat(std::string("VIDEO;1;clip;1;QN7;") + jour + ";10:00;10:02;", "127.0.0.1"), 0);
    EXPECT_EQ(Socat("TRIGGER;1;START;", "127.0.0.1"), 0);
    EXPECT_EQ(Socat("TRIGGER;1;STOP;", "127.0.0.7"), 0);

    const std::string clip = prog + "videos/Entree/VIDEO/clip.264";
    std::string entete(TailleEnteteMinute, '\0');
    EcritEntier32(reinterpret_cast<uint8_t*>(entete.data()), 60);
    EcritEntier32(reinterpret_cast<uint8_t*>(entete.data()) + 4, 6000);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return plat::ReadWholeFile(clip).value_or("") == entete + flux; }));
    std::string sortie;
    EXPECT_EQ(testsupport::RunCommand("tail -c +9 '" + clip +
                                          "' | ffprobe -v error -f h264 -count_frames -select_streams v:0 "
                                          "-show_entries stream=nb_read_frames -of csv=p=0 -",
                                      &sortie),
              0);
    EXPECT_EQ(sortie, "60\n");

    const auto enregistrements = [&] { return testsupport::Enregistrements(prog + "DONNEES"); };
    const std::string exportation = std::string("Exportation Video du ") + jour + " de 10:00 \xE0 10:02";
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        bool exporte = false, declenche = false, refuse = false;
        for (const auto& e : enregistrements()) {
            exporte = exporte || e[1] == exportation;
            declenche = declenche || (e[1] == "Trigger record" && e.size() > 6 && e[6] == "START");
            refuse = refuse || e[1] == "Acc\xE8s refus\xE9";
        }
        return exporte && declenche && refuse;
    }));
    for (const auto& e : enregistrements()) EXPECT_FALSE(e[1] == "Trigger record" && e.size() > 6 && e[6] == "STOP");

    ASSERT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "STOP"));
    EXPECT_TRUE(kamstor->WaitFor(15000));
    EXPECT_EQ(kamstor->ExitCode(), 0);
}

} // namespace
