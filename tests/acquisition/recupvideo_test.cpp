/*
 * Builds camera stream objects from a settings record and small model files in a temporary folder,
 * then checks the state their constructor leaves. Each test adjusts the shared settings first and
 * builds afterwards, since the constructor is what turns them into addresses, intervals, buffers,
 * folders and an audio thread. The last test also dirties a few state fields by hand and checks
 * that a reset clears them.
 */
#include "U_TH_RecupVideo.h"

#include "U_Dossiers.h"
#include "TestPaths.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using testsupport::TempDir;

namespace {

// Googletest builds a new fixture for each test, so changes to the settings or the folder in one
// test don't reach the next.
class StreamObject : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come first: the model files below are written under DossierDevices, which has to
        // point into the temporary folder by then.
        FixeDossierProgramme(dir.Path().c_str());
        ASSERT_TRUE(plat::MakeTree(DossierDevices));
        // IndexModele counts these lines from 0: 0 is Generic, 1 is Big, and 2 is Gone, whose file
        // is deliberately never written.
        ASSERT_TRUE(plat::ReplaceFileAtomically(std::string(DossierDevices) + "/modeles.lst",
                                                "Generic;generic.txt\nBig;big.txt\nGone;missing.txt\n"));
        ASSERT_TRUE(plat::ReplaceFileAtomically(std::string(DossierDevices) + "/generic.txt",
                                                "#MJPEG:CGI\n#CGI_MJPEG:/mjpg?fps=[v]&ch=[c]\n#CGI_AUDIO:/audio\n"
                                                "#PTZ:PTZ_AXIS\n"));
        ASSERT_TRUE(plat::ReplaceFileAtomically(std::string(DossierDevices) + "/big.txt", "#MEGAPIXEL:3\n"));
        // Zeroing gives each test its defaults: model 0, no frame rate, no sound, no rotation and
        // no backup copy.
        std::memset(&config, 0, sizeof config);
        plat::CopyText(config.NomCamera, "Parking Nord");
        config.IndiceCamera = 5;
        config.Canal = 2;
        config.RoleFlux = 1;
        config.Codec = 1;
        plat::CopyText(config.NomHote, "127.0.0.1");
        plat::CopyText(config.DossierCamera, dir / "rec/cam5");
        config.MinutesPostAlarme = 2;
        config.ReglageSensibiliteMouvement = 30;
        config.ReglageSensibiliteObjets = 100;
        config.ReglageSensibiliteComptage = 250;
    }
    // Reads the settings as they stand at the call, so a test has to change them before calling.
    std::unique_ptr<TH_RecupVideo> Make(int32_t numero = 7) {
        return std::make_unique<TH_RecupVideo>(true, numero, config);
    }
    TempDir dir;
    ConfigCamera config;
};

} // namespace

TEST_F(StreamObject, ConstructionCopiesSettingsAndReadsTheModel) {
    auto s = Make();
    EXPECT_EQ(s->NumeroCamera, 7);
    EXPECT_EQ(s->IndiceCamera, 5);
    EXPECT_STREQ(s->NomCamera, "Parking Nord");
    EXPECT_EQ(s->CameraUtilisable.load(), 1);
    EXPECT_TRUE(s->ModeleLu());
    EXPECT_EQ(s->TypeFluxMjpeg, 1);
    EXPECT_EQ(s->TypePtz, 1);
    // [c] takes Canal, 2; [v] becomes 25 although the configured frame rate is 0.
    EXPECT_STREQ(s->CgiMjpeg, "/mjpg?fps=25&ch=2");
    EXPECT_STREQ(s->AdresseIP, "127.0.0.1");
    EXPECT_EQ(s->IntervalleImages, 50);
    EXPECT_EQ(s->CSeqRtsp, 5);
    EXPECT_EQ(s->SocketRtpCamera, -1);
    EXPECT_EQ(s->MinutesPostAlarme[0].load(), 3);
    EXPECT_EQ(s->MinutesPostAlarme[1].load(), 2);
    // The setting is inverted: 100 - 30 = 70.
    EXPECT_EQ(s->SensibiliteMouvement, 70);
    EXPECT_EQ(s->SensibiliteObjets, 1); // 100 - 100 raised to 1
    // 100 - 250 = -150, also raised to 1.
    EXPECT_EQ(s->SensibiliteComptage, 1);
    // Nothing in the setup makes this folder, so it has to come from the constructor.
    EXPECT_TRUE(plat::FolderExists(dir / "rec/cam5"));
    for (int i = 0; i < NbSlotsClients; ++i) {
        EXPECT_EQ(s->SlotClientLibre[i].load(), 1);
        EXPECT_EQ(s->IndexSlotClient[i], 0);
    }
    ASSERT_NE(s->BufferRecu, nullptr);
    EXPECT_EQ(s->TailleBufferFlux, 524288);
    EXPECT_EQ(s->BufferAnalyse, nullptr);
    EXPECT_EQ(s->BufferRotation, nullptr);
    // The login as the requests carry it.
    plat::CopyText(s->Utilisateur, "user");
    // Base64: five bytes leave a last group of two, hence the single padding sign.
    EXPECT_STREQ(s->EncodeTexte(1, "user:"), "dXNlcjo=");
}

TEST_F(StreamObject, FrameIntervalSizesAndMissingModel) {
    config.ImagesParSeconde = 8;
    config.IndexModele = 1;
    config.RotationJpeg = 1;
    auto s = Make();
    // 1000 / 8 = 125 milliseconds between images.
    EXPECT_EQ(s->IntervalleImages, 125);
    EXPECT_EQ(s->TailleBufferFlux, 2097152);
    EXPECT_NE(s->BufferRotation, nullptr);
    EXPECT_NE(s->BufferTourne, nullptr);

    config.IndexModele = 2; // model file missing
    auto m = Make();
    EXPECT_EQ(m->CameraUtilisable.load(), 0);
    // An unreadable model falls back to the smaller buffer, yet the buffers still exist.
    EXPECT_EQ(m->TailleBufferFlux, 524288);
    EXPECT_EQ(m->TailleBufferReception, 524288);
    EXPECT_EQ(m->TypePtz, 0);
    EXPECT_NE(m->BufferRecu, nullptr);

    auto none = std::make_unique<TH_RecupVideo>(true, 9, config, true);
    EXPECT_EQ(none->CameraUtilisable.load(), 0);
    EXPECT_EQ(none->TailleImageBmp, 15728694);
}

// Local sound is enough on role 1; camera sound also needs an audio path, which generic.txt has
// and big.txt lacks.
TEST_F(StreamObject, AudioThreadOnlyForAMainStreamWithSound) {
    struct Case {
        int role;
        uint8_t sonLocal, sonCamera;
        int model;
        bool audio;
    } cases[] = {
        {1, 1, 0, 0, true},  {2, 1, 0, 0, false}, {3, 1, 1, 0, false},
        {1, 0, 1, 0, true},  // camera sound and an audio path in the model
        {1, 0, 1, 1, false}, // camera sound but no audio path
        {1, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        config.RoleFlux = c.role;
        config.SonLocal = c.sonLocal;
        config.SonCamera = c.sonCamera;
        config.IndexModele = c.model;
        auto s = Make();
        EXPECT_EQ(s->ThreadAudio != nullptr, c.audio) << c.role << " " << int(c.sonLocal) << int(c.sonCamera);
    }
}

TEST_F(StreamObject, BackupFolderOnlyWhenCopyIsOn) {
    plat::CopyText(config.DossierSecours, dir / "backup");
    // The off case has to run first, because a folder made by the other case would still be on
    // disk.
    config.CopieSecours = 0;
    Make();
    EXPECT_FALSE(plat::FolderExists(dir / "backup"));
    config.CopieSecours = 1;
    Make();
    EXPECT_TRUE(plat::FolderExists(dir / "backup"));
}

TEST_F(StreamObject, UnresolvableHostLeavesNoAddressAndResetClearsState) {
    // The .invalid domain is reserved and never resolves, so the result doesn't depend on the
    // network.
    plat::CopyText(config.NomHote, "no-such-camera.invalid");
    auto s = Make();
    EXPECT_STREQ(s->AdresseIP, "");
    // Set to non-zero values so that the zeros checked below can only come from the reset.
    s->EnregPlanifie = 1;
    s->Planning6Actif = 1;
    s->LgReception = 10;
    s->ResetEtat();
    EXPECT_EQ(s->CameraUtilisable.load(), 0);
    EXPECT_EQ(s->EnregPlanifie.load(), 0);
    EXPECT_EQ(s->Planning6Actif.load(), 0);
    EXPECT_EQ(s->LgReception, 0);
}
