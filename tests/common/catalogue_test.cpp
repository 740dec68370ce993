/*
 * Checks how a camera model is found through modeles.lst and turned into a ModeleCamera, using
 * real files in a temporary folder. A test first calls Models to write the list and the model
 * files, then Read with a line number counted from 0. Read returns the filled model and leaves the
 * return code in result, which the next Read overwrites. Placeholder replacement and the lookup of
 * a file name are also called directly, without going through a whole model.
 */
#include "U_CatalogueModeles.h"

#include "TestPaths.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <string>

using testsupport::TempDir;

namespace {

class Catalogue : public ::testing::Test {
protected:
    // Writes modeles.lst with one line per model file, then the model files.
    void Models(const std::vector<std::pair<std::string, std::string>>& files) {
        std::string lst;
        for (const auto& [name, content] : files) {
            lst += "Model " + name + ";" + name + "\r\n";
            // An ASSERT in a helper leaves only the helper: the calling test goes on and fails
            // later on the missing files.
            ASSERT_TRUE(plat::ReplaceFileAtomically(dir / name, content));
        }
        ASSERT_TRUE(plat::ReplaceFileAtomically(dir / "modeles.lst", lst));
    }
    // Starts from a fresh ModeleCamera on each call, so no value of a previous model can make a
    // check pass.
    ModeleCamera Read(int n, const ValeursMotsCles& v = {}) {
        ModeleCamera m;
        result = LitModele(dir.Path().c_str(), n, v, m);
        return m;
    }
    TempDir dir;
    // 99 is neither of the codes expected here, 0 and -1, so a check made before a Read can't pass
    // by accident.
    int32_t result = 99;
};

} // namespace

TEST_F(Catalogue, PlaceholdersDependOnRoleCodecAndRate) {
    Models({{"cam.txt", "#CGI_MJPEG:/video.cgi?fps=[v]&ch=[c]&port=[p]&u=[u]&p=[w]\n"
                        "#CMD_RTSP:/live?fps=[v]\n"}});
    ValeursMotsCles v;
    v.Canal = 2;
    v.IndiceCamera = 5;
    v.Utilisateur = "admin";
    v.MotDePasse = "s3cret";
    ModeleCamera m = Read(0, v);
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(m.CgiMjpeg, "/video.cgi?fps=25&ch=2&port=42005&u=admin&p=s3cret");
    // The colon after a colon-less key is part of the value.
    EXPECT_STREQ(m.CmdRtsp, ":/live?fps=25");
    // No rate is set yet, so the default applies: 25 images for the first read, 20 with this role.
    v.RoleFlux = 2;
    m = Read(0, v);
    EXPECT_STREQ(m.CgiMjpeg, "/video.cgi?fps=20&ch=2&port=42005&u=admin&p=s3cret");
    v.RoleFlux = 1;
    v.Codec = 2; // H.264 in RTSP mode takes its own rate, or 20
    m = Read(0, v);
    EXPECT_STREQ(m.CmdRtsp, ":/live?fps=20");
    // Two different rates show which one each key takes: with the same values, CMD_RTSP gets the
    // 12 of H.264 and CGI_MJPEG the 8.
    v.ImagesParSecondeH264 = 12;
    v.ImagesParSeconde = 8;
    m = Read(0, v);
    EXPECT_STREQ(m.CmdRtsp, ":/live?fps=12");
    EXPECT_STREQ(m.CgiMjpeg, "/video.cgi?fps=8&ch=2&port=42005&u=admin&p=s3cret");
}

TEST_F(Catalogue, PlaceholderValuesAreReplacedInTurnAndCut) {
    // Each placeholder is replaced once, [u] before [w]. The text becomes "a[w]b[w]c", then the
    // first [w] turns into "pw", which gives "apwb[w]c".
    char t[101] = "a[u]b[w]c";
    ValeursMotsCles v;
    v.Utilisateur = "[w]";
    v.MotDePasse = "pw";
    RemplaceMotsCles(t, sizeof t, 0, v);
    // The user name "[w]" is itself replaced; the text's own "[w]" stays.
    EXPECT_STREQ(t, "apwb[w]c");
    // 95 characters and "[u]" fit in the 101 bytes. The name then has room for 5 letters only,
    // since the last byte is kept for the terminator.
    std::string longText(95, 'x');
    char u[101];
    plat::CopyText(u, longText + "[u]");
    v.Utilisateur = "abcdefghijklmnopqrstuvwxyz";
    RemplaceMotsCles(u, sizeof u, 0, v);
    EXPECT_EQ(std::string(u), longText + "abcde");
}

TEST_F(Catalogue, BufferSizeClasses) {
    Models({{"m0.txt", "#MEGAPIXEL:0\n"},
            {"m1.txt", "#MEGAPIXEL: 1\n"},
            {"m2.txt", "#MEGAPIXEL:2\n"},
            {"m3.txt", "#MEGAPIXEL:3\n"},
            {"m4.txt", "#MEGAPIXEL:4\n"},
            {"none.txt", "#MJPEG:CGI\n"},
            {"last.txt", "#MJPEG:CGI\n#MEGAPIXEL:3"}});
    // Model 5 has no #MEGAPIXEL and shows the default sizes. Model 1 has a space before its value,
    // and model 6 ends without a newline; both are still read.
    struct {
        int model, flux, bmp;
    } cases[] = {{0, 4194304, 15728694}, {1, 1048576, 3145782}, {2, 1048576, 6291510}, {3, 2097152, 9437238},
                 {4, 4194304, 15728694}, {5, 524288, 1440054},  {6, 2097152, 9437238}};
    for (const auto& c : cases) {
        ModeleCamera m = Read(c.model);
        EXPECT_EQ(m.TailleBufferFlux, c.flux) << c.model;
        EXPECT_EQ(m.TailleBufferReception, c.flux) << c.model;
        EXPECT_EQ(m.TailleImageBmp, c.bmp) << c.model;
    }
}

TEST_F(Catalogue, KeyOrderLineEndsAndKindWords) {
    Models({{"a.txt", "#MJPEG_HTTP #MJPEG:CGI\n"
                      "#ENTETE_AUDIO:1 #PTZ:PTZ_AXIS\n"
                      "#MEGAPIXEL:1 #PTZ:PTZ_JVC\n"
                      "#H264:RTSP_ENEO_V2\n"
                      "#CHANNEL_PTZ:17\n"
                      "#RTSP_2400 #CMD_NOIDENT #TRANSP_RTSP_UDP\n"
                      "#R264:H264_DAHUA\n"
                      "#PHOTO_LENT:1500\n"
                      "#HEIGHT:480 #WIDTH:640\n"
                      "#CHEMIN_RTSP:/axis-media/media.amp\n"
                      "#PTZ:PTZ_UNIVIEW"},
            {"b.txt", "#H264:H264_MOBOTIX\n#MJPEG:CGI_PHOTO\n#MP4:NOT_A_WORD\n#CHANNEL_PTZ:16\n#PTZ:PTZ_QOR\n"
                      "#CHANNEL_H264: 3\n#LOST_REINIT:7\n#MJPEG:RTSP_DIGITUS\n#PROFILE_LIVE:profile_1_h264_and_more\n"}});
    ModeleCamera a = Read(0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(a.TypeFluxMjpeg, 1);
    EXPECT_EQ(a.EnteteAudio, 1);
    EXPECT_EQ(a.TypePtz, 0); // after #ENTETE_AUDIO:, after #MEGAPIXEL:, and on a last line without newline
    EXPECT_EQ(a.TailleBufferFlux, 1048576);
    // RTSP_ENEO_V2 is given under #H264 but sets the MP4 type to 8, leaving the H.264 type at 0.
    EXPECT_EQ(a.TypeFluxH264, 0);
    EXPECT_EQ(a.TypeFluxMp4, 8);
    // 17 is refused and the channel stays 0, whereas model b shows that 16 is accepted.
    EXPECT_EQ(a.CanalPtz, 0);
    EXPECT_EQ(a.Rtsp2400, 1);
    EXPECT_EQ(a.CmdNoIdent, 1);
    EXPECT_EQ(a.TransportRtspUdp, 1);
    EXPECT_EQ(a.TypeFluxR264, 6);
    EXPECT_EQ(a.PhotoLente, 1);
    EXPECT_EQ(a.DelaiPhotoLente, 1500);
    EXPECT_EQ(a.HauteurImage, 480);
    EXPECT_EQ(a.LargeurImage, 640);
    // Here the colon belongs to the key and is not kept, unlike the value of #CMD_RTSP in the
    // first test.
    EXPECT_STREQ(a.CheminRtsp, "/axis-media/media.amp");

    ModeleCamera b = Read(1);
    EXPECT_EQ(b.TypeFluxH264, 4);
    EXPECT_EQ(b.H264Mobotix, 1);
    // The value comes from CGI_PHOTO, which also sets PhotoCgi. The later #MJPEG:RTSP_DIGITUS
    // changes the MP4 type and leaves this one alone.
    EXPECT_EQ(b.TypeFluxMjpeg, 1);
    EXPECT_EQ(b.PhotoCgi, 1);
    EXPECT_EQ(b.TypeFluxMp4, 5); // only through #MJPEG:RTSP_DIGITUS
    EXPECT_EQ(b.CanalPtz, 16);
    EXPECT_EQ(b.TypePtz, 29);
    EXPECT_EQ(b.CanalH264, 3);
    EXPECT_EQ(b.LostReinit, 7);
    // The profile name is cut to its first 20 characters.
    EXPECT_STREQ(b.ProfilLive, "profile_1_h264_and_m");
}

TEST_F(Catalogue, Failures) {
    ModeleCamera m;
    EXPECT_EQ(LitModele(dir.Path().c_str(), 0, {}, m), -1); // no modeles.lst
    Models({{"a.txt", "#MJPEG:CGI\n"}, {"b.txt", "#MJPEG:CGI\n"}, {"c.txt", "#MEGAPIXEL:1\n"}});
    // Three models are listed, numbered 0 to 2, so 3 is the first number past the end.
    m = Read(3);
    EXPECT_EQ(result, -1);
    // After a failure the model holds its default values, so a caller still finds a usable buffer
    // size.
    EXPECT_EQ(m.TailleBufferFlux, 524288);
    EXPECT_EQ(m.TypeFluxMjpeg, 0);
    m = Read(-1);
    EXPECT_EQ(result, -1);
    // No ';', no newline after the name, missing model file.
    ASSERT_TRUE(plat::ReplaceFileAtomically(dir / "modeles.lst", "no separator\nX;gone.txt\nY;c.txt"));
    for (int n : {0, 1, 2}) {
        m = Read(n);
        EXPECT_EQ(result, -1) << n;
        EXPECT_EQ(m.TailleBufferFlux, 524288) << n;
    }
    char name[81];
    // The same kind of list, now with each line ended, is accepted: number 1 gives the second
    // name.
    ASSERT_TRUE(plat::ReplaceFileAtomically(dir / "modeles.lst", "A;a.txt\nB;b.txt\n"));
    EXPECT_EQ(LitFichierModele(dir.Path().c_str(), 1, name, sizeof name), 0);
    EXPECT_STREQ(name, "b.txt");
}
