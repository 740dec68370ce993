// The recorder program's FTP drop box when a camera cuts an upload off: in
// each session the camera stores a 100 kB picture, then the same name
// again, which it cuts in one of the ways of tests/support/envoi_ftp_coupe.py:
// after 5 MB (ABOR, plain or behind the Telnet IP and Synch; killed; its
// control connection closed, then its data connection; its data connection
// reset), or before the transfer began (ABOR in one send with the STOR, or
// while the server waits for the data connection). The name keeps the whole
// picture for the session's end to take: the camera's minutes hold that
// picture once a session, whole, and no byte of a cut upload.
#include "AideDepotFtp.h"
#include "AideIntegration.h"
#include "TestPaths.h"
#include "U_ArborescenceEnregistrement.h"
#include "platform/Clock.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(DepotFtpProgramme, AnUploadCutOffInAnyWayReachesNoMinuteAndTheEarlierPictureDoesOnce) {
    const Delai delai;
    DepotFtp depot;
    ASSERT_NO_FATAL_FAILURE(depot.Demarre());
    const std::string& prog = depot.prog;
    // The camera client's picture "a.jpg:100000".
    std::string photo = "\xFF\xD8";
    for (int i = 0; i < 100000 - 2; ++i) photo += static_cast<char>(i % 251);
    const std::pair<const char*, const char*> coupes[] = {
        {"abor", "226 426 226 200 221"},     {"abor_urgent", "226 426 226 200 221"},
        {"abor_bsd", "226 426 226 200 221"}, {"abor_ftplib", "226 426 226 200 221"},
        {"tue", "226 -"},                    {"controle", "226 -"},
        {"rompu", "226 426 200 221"},        {"abor_joint", "226 426 226 200 221"},
        {"abor_attente", "226 426 226 200 221"}};
    // Early in a minute: the sessions are most likely over within it.
    ASSERT_TRUE(testsupport::WaitUntil([] { return plat::GetClock().Now().second <= 20; }, delai.Au(70000)));
    const int64_t minute = MinuteCourante();
    std::string attendu;
    for (const auto& [coupe, codes] : coupes) {
        SCOPED_TRACE(coupe);
        std::string sortie;
        // exec: the client killed, no shell is left to say so on its output.
        testsupport::RunCommand("exec /usr/bin/python3 " + testsupport::SourceFolder() +
                                    "/tests/support/envoi_ftp_coupe.py 21 " + coupe + " 127.0.0.4 cam pw 2>&1",
                                &sortie);
        EXPECT_EQ(sortie, std::string(codes) + "\n");
        // The session's end took the picture.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return plat::FolderEntries(prog + "FTP").empty(); }, delai.Au(30000)))
            << Contenu(prog + "FTP");
        attendu += photo;
        EXPECT_TRUE(testsupport::WaitUntil([&] { return OctetsDesEnvoisLus(prog + "rec") == attendu; }, delai.Au(20000)))
            << OctetsDesEnvoisLus(prog + "rec").size() << " bytes of uploads, " << attendu.size() << " expected";
    }
    // All in one minute: at its close the minute is the pictures, one a
    // session, and nothing else.
    if (MinuteCourante() == minute) {
        const std::vector<Envoi> envois(std::size(coupes), Envoi{int64_t(photo.size()), true});
        EXPECT_TRUE(testsupport::WaitUntil([&] { return MinuteDesEnvoisEst(prog + "rec", minute, envois); },
                                           delai.Au(100000)))
            << "the minute is not the sessions' pictures, whole and once each";
    }
    depot.Arrete();
}

} // namespace
