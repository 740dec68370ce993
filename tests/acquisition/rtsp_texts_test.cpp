// Request texts of every camera variant, byte for byte, and what the client
// reads from the camera's answers.
#include "U_Configuration.h"
#include "U_Dossiers.h"
#include "U_TH_RecupVideo.h"
#include "U_TableRtsp.h"
#include "U_Verrous.h"
#include "TestPaths.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

using testsupport::TempDir;

namespace {

// Values every row is built with.
#define A "10.1.2.3"
// Has to match the pair that SetUp formats into t.Identite from Utilisateur and MotDePasse.
// Changing either credential there without changing this text breaks the rows that expect Basic.
#define B "YWUkaM59x0YpbvG0" /* admin:secret */
// Header name and value together, as TexteSession stores them, so a request text inserts the field
// as it stands and adds no "Session: " of its own.
#define S "Session: ABCDEF"
// Repeats the Realm, Nonce, Uri and Reponse that SetUp stores in the turn. The response is a fixed
// text and not a real hash, so the rows prove that a request prints the stored values in the right
// place; the hashing has its own test further down.
#define D                                                                                                              \
    "Authorization: Digest username=\"admin\", realm=\"RL\", nonce=\"NC\", uri=\"rtsp://10.1.2.3:554/cam\", "          \
    "response=\"0123456789abcdef0123456789abcdef\""
// The tail of a request for the kinds that present themselves this way. It ends with the empty
// line that closes the request, so nothing may be appended after it in a row.
#define AXIS "User-Agent: Axis AMC\r\nAccept: application/sdp\r\nAuthorization: Basic " B "\r\n\r\n"
#define QORA "User-Agent: QORAtelier\r\nAccept: application/sdp\r\nAuthorization: Basic " B "\r\n\r\n"

// Fixture holding one stream object and one turn. The tests set their fields directly, then call
// the text builder or the answer readers; the stream is never started, so no camera is needed.
// GoogleTest builds a new fixture for each test, so changes don't pass from one test to the next,
// but inside one test they stay until they are overwritten.
class RtspTexts : public ::testing::Test {
protected:
    // Order matters here: the locks and the program folder come first, then the model files under
    // DossierDevices, then the stream built from a configuration that refers to them. A failed
    // ASSERT leaves SetUp at once, and GoogleTest then skips the test body, so no test runs with a
    // null stream.
    void SetUp() override {
        CreeVerrous();
        FixeDossierProgramme(dir.Path().c_str());
        ASSERT_TRUE(plat::MakeTree(DossierDevices));
        // The list has one model, at index 0. The zeroed configuration below leaves IndexModele at
        // 0 and so selects it.
        ASSERT_TRUE(plat::ReplaceFileAtomically(std::string(DossierDevices) + "/modeles.lst", "Cam;cam.txt\n"));
        ASSERT_TRUE(plat::ReplaceFileAtomically(std::string(DossierDevices) + "/cam.txt", "#H264:H264_DAHUA\n"));
        ConfigCamera c;
        // Fields not set below, IndexModele among them, are zero instead of indeterminate.
        // Clearing by bytes is only valid while ConfigCamera stays a plain structure without
        // strings or other objects that manage memory.
        std::memset(&c, 0, sizeof c);
        plat::CopyText(c.NomCamera, "Textes");
        plat::CopyText(c.NomHote, "127.0.0.1");
        c.IndiceCamera = 9;
        c.RoleFlux = 1;
        c.Codec = 2;
        s = std::make_unique<TH_RecupVideo>(true, 14, c);
        plat::CopyText(s->AdresseIP, A);
        s->PortRtsp = 554;
        // Base of the client ports in the UDP texts. The rows expect client_port=6018-6019, that
        // is 18 above this base for the first port (twice the IndiceCamera of 9) and the next
        // number for the second.
        s->PortRtp = 6000;
        s->NumeroCamera = 14;
        // Different from the 3 given to the per-codec channels and to t.Canal, so a text that took
        // the wrong one would show it in its bytes, for instance in "channel3" or "stream3".
        s->Canal = 2;
        s->CanalMp4 = s->CanalMjpeg = s->CanalH264 = 3;
        plat::CopyText(s->Utilisateur, "admin");
        plat::CopyText(s->MotDePasse, "secret");
        plat::CopyText(s->CmdRtsp, "/cam/realmonitor");
        plat::CopyText(s->CmdParam, "?channel=1");
        // Recording path and parameters, deliberately unlike CmdRtsp and CmdParam. With RoleFlux 1
        // the rows expect /cam/realmonitor and ?channel=1; the test of the recording paths
        // switches to RoleFlux 3 and expects /cam/record.
        plat::CopyText(s->RmdRtsp, "/cam/record");
        plat::CopyText(s->RmdParam, "?channel=2");
        // SETUP inserts the track between path and parameters: "/cam/realmonitor" + "/trackID=0" +
        // "?channel=1". The leading slash belongs to this field.
        plat::CopyText(s->CmdTrack, "/trackID=0");
        plat::CopyText(s->CmdReinit, "/cgi-bin/reinit.cgi");
        // User and password joined by a colon, each limited to 20 characters. This is the clear
        // form of what the Basic header carries encoded.
        plat::FormatInto(t.Identite, "%.20s:%.20s", s->Utilisateur, s->MotDePasse);
        t.Canal = 3;
        plat::CopyText(t.Realm, "RL");
        plat::CopyText(t.Nonce, "NC");
        plat::CopyText(t.Uri, "rtsp://10.1.2.3:554/cam");
        // 32 characters like a real digest response, but arbitrary. A text builder that recomputed
        // the response itself would no longer produce the expected header.
        plat::CopyText(t.Reponse, "0123456789abcdef0123456789abcdef");
    }
    // Declared before the stream, so it is destroyed after it: members go in reverse order, and
    // the stream never outlives the directory object that its model files were written under.
    TempDir dir;
    std::unique_ptr<TH_RecupVideo> s;
    TourRtsp t;
};

// One expected request: the stream kind, the request asked for, the state of the turn and the
// exact bytes. Rows are filled by position; a row that stops after the text gets false for the
// three flags, and one that needs a later flag has to spell out those before it.
struct Ligne {
    // Codec 0 is MPEG-4, 1 is MJPEG and 2 is H.264. The other three select the camera kind, and
    // the mp4 number also serves MJPEG streams: {1, 5, 0, 0} expects /live/mjpeg while {0, 5, 0,
    // 0} expects /live/mpeg4.
    int32_t codec, mp4, mjpeg, h264;
    // With login at 1 the request carries no Authorization header. With udp at 1 the configurable
    // kind asks for client ports in SETUP; some kinds, such as mp4 9 and 3, ask for them in their
    // rows even with udp at 0.
    uint8_t login, udp;
    RequeteRtsp sorte;
    // Step 1 means a second DESCRIBE is still to come, step 2 that it is not. So the rows of mp4
    // 14 expect 1 although their first request is already a DESCRIBE: like the kinds that open
    // with OPTIONS, they have rows for DescribeApresOptions.
    int32_t etape;          // EtapeRtsp the first request sets (0: not checked)
    const char* attendu;
    bool digest = false;    // after the camera asked for Digest in this turn
    // Empties realm and nonce before the text is built. The second DESCRIBE of the configurable
    // kind then falls back to Basic, since a digest can't be answered without them.
    bool sansDefi = false;  // the camera's challenge gave no realm nor nonce
    bool options = false;   // the camera refused GET_PARAMETER as a keep-alive
};

// Short names for the requests that fill most of the table; the less frequent ones are written in
// full in their rows.
const RequeteRtsp Premiere = RequeteRtsp::Premiere, Apres = RequeteRtsp::DescribeApresOptions,
                  Dahua = RequeteRtsp::DescribeDahua, Setup = RequeteRtsp::Setup, Play = RequeteRtsp::Play,
                  Garde = RequeteRtsp::EntretienSession;
// Ends right after the address so that a row can go on with a port or directly with a path. It
// doesn't suit mp4 1, whose request line holds the path alone without a host.
#define GP "GET_PARAMETER rtsp://" A
// Same as the AXIS tail but without the Accept header, which a keep-alive doesn't send.
#define AXIS_GARDE "User-Agent: Axis AMC\r\nAuthorization: Basic " B "\r\n\r\n"
#define QORA_GARDE "User-Agent: QORAtelier\r\nAuthorization: Basic " B "\r\n\r\n"

// Three tests read this table: the byte comparison, the check that no text of the camera table
// lacks a row, and the comparison of keep-alives with PLAY, which takes its kinds from the Play
// rows. The comparison loads CSeq 7 before each row, so a 7 is a number left alone, while a 5 or a
// 1 was set by the request itself: 5 for a first DESCRIBE on the MPEG-4/MJPEG path, 1 for an
// opening OPTIONS.
const Ligne kLignes[] = {
    // First request, H.264 path.
    {2, 0, 0, 2, 0, 0, Premiere, 1,
     "OPTIONS rtsp://" A ":554/Session=00000000/channel3 RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: QORATE QN7\r\n\r\n"},
    {2, 0, 0, 5, 0, 0, Premiere, 2, "DESCRIBE rtsp://" A ":554/rtpvideo1.sdp RTSP/1.0\r\nCSeq: 7\r\n" QORA},
    {2, 0, 0, 6, 1, 0, Premiere, 2,
     "DESCRIBE rtsp://" A ":554/cam/realmonitor?channel=1 RTSP/1.0\r\nCSeq: 7\r\nUser-Agent: QORAtelier\r\n\r\n"},
    {2, 0, 0, 6, 0, 0, Premiere, 2,
     "DESCRIBE rtsp://" A ":554/cam/realmonitor?channel=1 RTSP/1.0\r\nCSeq: 7\r\nUser-Agent: "
     "QORAtelier\r\nAuthorization: Basic " B "\r\n\r\n"},
    {2, 0, 0, 3, 0, 0, Premiere, 2, "DESCRIBE rtsp://" A ":554/video1 RTSP/1.0\r\nCSeq: 7\r\n" AXIS},
    // First request, MPEG-4/MJPEG path.
    {0, 4, 0, 0, 0, 0, Premiere, 1,
     "OPTIONS rtsp://" A ":554/Session=00000000/channel3 RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: QORATE QN7\r\n\r\n"},
    {0, 9, 0, 0, 0, 0, Premiere, 1, "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: QORATE QN7\r\n\r\n"},
    {1, 0, 8, 0, 0, 0, Premiere, 2, "DESCRIBE rtsp://" A ":554/media/video3 RTSP/1.0\r\nCSeq: 5\r\n" QORA},
    {1, 14, 0, 0, 0, 0, Premiere, 1, "DESCRIBE rtsp://" A ":554/profile1/media.smp RTSP/1.0\r\nCSeq: 5\r\n" QORA},
    {0, 14, 0, 0, 0, 0, Premiere, 1, "DESCRIBE rtsp://" A ":554/profile3/media.smp RTSP/1.0\r\nCSeq: 5\r\n" QORA},
    {1, 11, 0, 0, 0, 0, Premiere, 2, "DESCRIBE rtsp://" A ":554/stream3 RTSP/1.0\r\nCSeq: 5\r\n" QORA},
    {0, 11, 0, 0, 0, 0, Premiere, 2, "DESCRIBE rtsp://" A ":554/rtpvideo1.sdp RTSP/1.0\r\nCSeq: 5\r\n" QORA},
    {0, 3, 0, 0, 0, 0, Premiere, 2, "DESCRIBE rtsp://" A "/video.mp4 RTSP/1.0\r\nCSeq: 5\r\n" AXIS},
    {0, 2, 0, 0, 0, 0, Premiere, 2,
     "DESCRIBE rtsp://" A ":554/mpeg4/media.amp?resolution=vga/trackID=1 RTSP/1.0\r\nCSeq: 5\r\nTransport: "
     "RTP/AVP/TCP;unicast\r\n" AXIS},
    {1, 2, 0, 0, 0, 0, Premiere, 2,
     "DESCRIBE rtsp://" A ":554/mpjg/video.mjpg?resolution=vga/trackID=1 RTSP/1.0\r\nCSeq: 5\r\nTransport: "
     "RTP/AVP/TCP;unicast\r\nUser-Agent: amtk\r\n\r\n"},
    {1, 5, 0, 0, 0, 0, Premiere, 2, "DESCRIBE rtsp://" A "/live/mjpeg RTSP/1.0\r\nCSeq: 5\r\n" AXIS},
    {0, 5, 0, 0, 0, 0, Premiere, 2, "DESCRIBE rtsp://" A "/live/mpeg4 RTSP/1.0\r\nCSeq: 5\r\n" AXIS},
    {0, 6, 0, 0, 0, 0, Premiere, 2, "DESCRIBE rtsp://" A ":554/live.sdp RTSP/1.0\r\nCSeq: 5\r\n" AXIS},
    {1, 6, 0, 0, 0, 0, Premiere, 2, "DESCRIBE rtsp://" A ":554/live.sdp RTSP/1.0\r\nCSeq: 5\r\n" AXIS},
    {0, 7, 0, 0, 0, 0, Premiere, 2, "DESCRIBE rtsp://" A ":554/video RTSP/1.0\r\nCSeq: 5\r\n" AXIS},
    {1, 8, 0, 0, 0, 0, Premiere, 2, "DESCRIBE rtsp://" A ":554/sub RTSP/1.0\r\nCSeq: 5\r\n" AXIS},
    {0, 8, 0, 0, 0, 0, Premiere, 2, "DESCRIBE rtsp://" A ":554/1/stream1 RTSP/1.0\r\nCSeq: 5\r\n" AXIS},
    {1, 10, 0, 0, 0, 0, Premiere, 2,
     "DESCRIBE rtsp://" A ":554/ch0_unicast_secondstream RTSP/1.0\r\nCSeq: 5\r\n" AXIS},
    {0, 10, 0, 0, 0, 0, Premiere, 2, "DESCRIBE rtsp://" A ":554/ch0_unicast_firststream RTSP/1.0\r\nCSeq: 5\r\n" AXIS},
    {0, 1, 0, 0, 0, 0, Premiere, 2, "DESCRIBE /mpeg4/2/media.amp?fps=15 RTSP/1.0\r\nCSeq: 5\r\n" AXIS},
    // DESCRIBE after the OPTIONS, and the second DESCRIBE of the configurable variant.
    {0, 4, 0, 0, 0, 0, Apres, 0,
     "DESCRIBE rtsp://" A ":554/Session=00000000/channel3 RTSP/1.0\r\nCSeq: 7\r\nAccept: application/sdp\r\nUser-Agent: "
     "QORATE QN7\r\n\r\n"},
    {2, 0, 0, 2, 0, 0, Apres, 0,
     "DESCRIBE rtsp://" A ":554/Session=00000000/channel3 RTSP/1.0\r\nCSeq: 7\r\nAccept: application/sdp\r\nUser-Agent: "
     "QORATE QN7\r\n\r\n"},
    {0, 9, 0, 0, 0, 0, Apres, 0,
     "DESCRIBE rtsp://" A " RTSP/1.0\r\nCSeq: 7\r\nAccept: application/sdp\r\nUser-Agent: QORATE QN7\r\n\r\n"},
    {1, 14, 0, 0, 0, 0, Apres, 0,
     "DESCRIBE rtsp://" A ":554/profile1/media.smp RTSP/1.0\r\nCSeq: 7\r\nUser-Agent: QORAtelier\r\nAccept: "
     "application/sdp\r\n" D "\r\n\r\n"},
    {0, 14, 0, 0, 0, 0, Apres, 0,
     "DESCRIBE rtsp://" A ":554/profile3/media.smp RTSP/1.0\r\nCSeq: 7\r\nUser-Agent: QORAtelier\r\nAccept: "
     "application/sdp\r\n" D "\r\n\r\n"},
    {2, 0, 0, 6, 0, 0, Dahua, 0,
     "DESCRIBE rtsp://" A ":554/cam/realmonitor?channel=1 RTSP/1.0\r\nCSeq: 7\r\nUser-Agent: QORAtelier\r\n" D
     "\r\n\r\n"},
    {2, 0, 0, 6, 0, 0, Dahua, 0,
     "DESCRIBE rtsp://" A ":554/cam/realmonitor?channel=1 RTSP/1.0\r\nCSeq: 7\r\nUser-Agent: QORAtelier\r\n"
     "Authorization: Basic " B "\r\n\r\n",
     false, true},
    // SETUP, H.264 path.
    {2, 0, 0, 2, 0, 0, Setup, 0,
     "SETUP rtsp://" A "/channel3/track1 RTSP/1.0\r\nCSeq: 7\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"
     "User-Agent: QORATE QN7\r\n\r\n"},
    {2, 0, 0, 5, 0, 0, Setup, 0,
     "SETUP rtsp://" A "/rtpvideo1.sdp/track1 RTSP/1.0\r\nCSeq: 7\r\nTransport: RTP/AVP/TCP;unicast\r\n" QORA},
    {2, 0, 0, 6, 0, 1, Setup, 0,
     "SETUP rtsp://" A ":554/cam/realmonitor/trackID=0?channel=1 RTSP/1.0\r\nCSeq: 7\r\nTransport: "
     "RTP/AVP;unicast;client_port=6018-6019\r\nUser-Agent: QORAtelier\r\nAuthorization: Basic " B "\r\n\r\n"},
    {2, 0, 0, 6, 0, 0, Setup, 0,
     "SETUP rtsp://" A ":554/cam/realmonitor/trackID=0?channel=1 RTSP/1.0\r\nCSeq: 7\r\nTransport: "
     "RTP/AVP/TCP;unicast\r\nUser-Agent: QORAtelier\r\nAuthorization: Basic " B "\r\n\r\n"},
    {2, 0, 0, 6, 0, 0, Setup, 0,
     "SETUP rtsp://" A ":554/cam/realmonitor/trackID=0?channel=1 RTSP/1.0\r\nCSeq: 7\r\nTransport: "
     "RTP/AVP/TCP;unicast\r\nUser-Agent: QORAtelier\r\n" D "\r\n\r\n",
     true},
    {2, 0, 0, 3, 0, 0, Setup, 0,
     "SETUP rtsp://" A ":554/video1/trackID=0 RTSP/1.0\r\nCSeq: 7\r\nTransport: RTP/AVP/TCP;unicast\r\n" AXIS},
    // SETUP, MPEG-4/MJPEG path.
    {1, 0, 8, 0, 0, 0, Setup, 0,
     "SETUP rtsp://" A "/media/video3 RTSP/1.0\r\nCSeq: 7\r\nTransport: RTP/AVP/TCP;unicast\r\n" QORA},
    {1, 14, 0, 0, 0, 0, Setup, 0,
     "SETUP rtsp://" A ":554/profile1/media.smp/trackID=v RTSP/1.0\r\nCSeq: 7\r\nUser-Agent: QORAtelier\r\nAccept: "
     "application/sdp\r\n" D "\r\nTransport: RTP/AVP/TCP;unicast\r\n\r\n"},
    {0, 14, 0, 0, 0, 0, Setup, 0,
     "SETUP rtsp://" A ":554/profile3/media.smp/trackID=v RTSP/1.0\r\nCSeq: 7\r\nUser-Agent: QORAtelier\r\nAccept: "
     "application/sdp\r\n" D "\r\nTransport: RTP/AVP/TCP;unicast\r\n\r\n"},
    {1, 11, 0, 0, 0, 0, Setup, 0,
     "SETUP rtsp://" A "/stream3/media/video3/video RTSP/1.0\r\nCSeq: 7\r\nTransport: RTP/AVP/TCP;unicast\r\n" QORA},
    {0, 11, 0, 0, 0, 0, Setup, 0,
     "SETUP rtsp://" A "/rtpvideo1.sdp/track1 RTSP/1.0\r\nCSeq: 7\r\nTransport: RTP/AVP/TCP;unicast\r\n" QORA},
    {0, 9, 0, 0, 0, 0, Setup, 0,
     "SETUP rtsp://" A "/sid=96 RTSP/1.0\r\nCSeq: 7\r\nTransport: RTP/AVP;unicast;client_port=6018-6019\r\n\r\n"},
    {0, 3, 0, 0, 0, 0, Setup, 0,
     "SETUP rtsp://" A "/video.mp4/streamid=0 RTSP/1.0\r\nCSeq: 7\r\nTransport: RTP/AVP;unicast;client_port=6018-6019\r\n" AXIS},
    {0, 2, 0, 0, 0, 0, Setup, 0,
     "SETUP rtsp://" A ":554/mpeg4/media.amp?resolution=vga/trackID=1 RTSP/1.0\r\nCSeq: 7\r\nTransport: "
     "RTP/AVP/TCP;unicast\r\n" AXIS},
    {1, 2, 0, 0, 0, 0, Setup, 0,
     "SETUP rtsp://" A ":554/mpjg/video.mjpg?resolution=vga/trackID=1 RTSP/1.0\r\nCSeq: 7\r\nTransport: "
     "RTP/AVP/TCP;unicast\r\nUser-Agent: amtk\r\n\r\n"},
    {0, 4, 0, 0, 0, 0, Setup, 0,
     "SETUP rtsp://" A "/channel3/track1 RTSP/1.0\r\nCSeq: 7\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"
     "User-Agent: QORATE QN7\r\n\r\n"},
    {1, 5, 0, 0, 0, 0, Setup, 0,
     "SETUP rtsp://" A "/live/mjpeg/track3 RTSP/1.0\r\nCSeq: 7\r\nTransport: RTP/AVP/TCP;unicast\r\n" AXIS},
    {0, 5, 0, 0, 0, 0, Setup, 0,
     "SETUP rtsp://" A "/live/mpeg4/track0 RTSP/1.0\r\nCSeq: 7\r\nTransport: RTP/AVP/TCP;unicast\r\n" AXIS},
    {1, 6, 0, 0, 0, 0, Setup, 0,
     "SETUP rtsp://" A ":554/live.sdp/trackID=3 RTSP/1.0\r\nCSeq: 7\r\nTransport: RTP/AVP/TCP;unicast\r\n" AXIS},
    {0, 6, 0, 0, 0, 0, Setup, 0,
     "SETUP rtsp://" A ":554/live.sdp/trackID=1 RTSP/1.0\r\nCSeq: 7\r\nTransport: RTP/AVP/TCP;unicast\r\n" AXIS},
    {0, 7, 0, 0, 0, 0, Setup, 0,
     "SETUP rtsp://" A ":554/video RTSP/1.0\r\nCSeq: 7\r\nTransport: RTP/AVP/TCP;unicast\r\n" AXIS},
    {1, 8, 0, 0, 0, 0, Setup, 0,
     "SETUP rtsp://" A ":554/sub/track1 RTSP/1.0\r\nCSeq: 7\r\nTransport: RTP/AVP/TCP;unicast\r\n" AXIS},
    // An H.264 stream of the Eneo v2 kind takes its MPEG-4 texts.
    {2, 8, 0, 0, 0, 0, Setup, 0,
     "SETUP rtsp://" A ":554/1/stream1/video RTSP/1.0\r\nCSeq: 7\r\nTransport: RTP/AVP/TCP;unicast\r\n" AXIS},
    {0, 8, 0, 0, 0, 0, Setup, 0,
     "SETUP rtsp://" A ":554/1/stream1/video RTSP/1.0\r\nCSeq: 7\r\nTransport: RTP/AVP/TCP;unicast\r\n" AXIS},
    {1, 10, 0, 0, 0, 0, Setup, 0,
     "SETUP rtsp://" A ":554/ch0_unicast_secondstream/track1 RTSP/1.0\r\nCSeq: 7\r\nTransport: "
     "RTP/AVP/TCP;unicast;interleaved=0-1\r\n" AXIS},
    {0, 10, 0, 0, 0, 0, Setup, 0,
     "SETUP rtsp://" A ":554/ch0_unicast_firststream/track1 RTSP/1.0\r\nCSeq: 7\r\nTransport: "
     "RTP/AVP/TCP;unicast;interleaved=0-1\r\n" AXIS},
    {0, 1, 0, 0, 0, 0, Setup, 0,
     "SETUP /mpeg4/2/media.amp/trackID=1?fps=15 RTSP/1.0\r\nCSeq: 7\r\nUser-Agent: Axis AMC\r\nTransport: "
     "RTP/AVP/TCP;unicast\r\nAuthorization: Basic " B "\r\n\r\n"},
    // PLAY, H.264 path.
    {2, 0, 0, 2, 0, 0, Play, 0,
     "PLAY rtsp://" A "/channel3 RTSP/1.0\r\nCSeq: 7\r\nRange: npt=0.000-\r\nUser-Agent: QORATE QN7\r\n\r\n"},
    {2, 0, 0, 5, 0, 0, Play, 0, "PLAY rtsp://" A ":554/rtpvideo1.sdp RTSP/1.0\r\nCSeq: 7\r\n" S "\r\n" QORA},
    {2, 0, 0, 6, 0, 0, Play, 0,
     "PLAY rtsp://" A ":554/cam/realmonitor?channel=1 RTSP/1.0\r\nCSeq: 7\r\n" S "\r\nUser-Agent: "
     "QORAtelier\r\nAuthorization: Basic " B "\r\n\r\n"},
    {2, 0, 0, 6, 0, 0, Play, 0,
     "PLAY rtsp://" A ":554/cam/realmonitor?channel=1 RTSP/1.0\r\nCSeq: 7\r\n" S "\r\nUser-Agent: QORAtelier\r\n" D
     "\r\n\r\n",
     true},
    {2, 0, 0, 3, 0, 0, Play, 0, "PLAY rtsp://" A ":554/video1 RTSP/1.0\r\nCSeq: 7\r\n" S "\r\n" AXIS},
    // PLAY, MPEG-4/MJPEG path.
    {1, 0, 8, 0, 0, 0, Play, 0, "PLAY rtsp://" A ":554/media/video3/video RTSP/1.0\r\nCSeq: 7\r\n" S "\r\n" QORA},
    {0, 2, 0, 0, 0, 0, Play, 0,
     "PLAY rtsp://" A ":554/mpeg4/media.amp?resolution=vga/trackID=1 RTSP/1.0\r\nCSeq: 7\r\n" S "\r\n" AXIS},
    {1, 2, 0, 0, 0, 0, Play, 0,
     "PLAY rtsp://" A ":554/mpjg/video.mjpg?resolution=vga/trackID=1 RTSP/1.0\r\nCSeq: 7\r\n" S
     "\r\nUser-Agent: amtk\r\n\r\n"},
    {0, 3, 0, 0, 0, 0, Play, 0, "PLAY rtsp://" A "/video.mp4 RTSP/1.0\r\nCSeq: 7\r\n" S "\r\n" AXIS},
    {0, 4, 0, 0, 0, 0, Play, 0,
     "PLAY rtsp://" A "/channel3 RTSP/1.0\r\nCSeq: 7\r\nRange: npt=0.000-\r\nUser-Agent: QORATE QN7\r\n\r\n"},
    {1, 5, 0, 0, 0, 0, Play, 0, "PLAY rtsp://" A "/live/mjpeg RTSP/1.0\r\nCSeq: 7\r\n" S "\r\n" AXIS},
    {0, 5, 0, 0, 0, 0, Play, 0, "PLAY rtsp://" A "/live/mpeg4 RTSP/1.0\r\nCSeq: 7\r\n" S "\r\n" AXIS},
    {1, 6, 0, 0, 0, 0, Play, 0, "PLAY rtsp://" A ":554/live.sdp RTSP/1.0\r\nCSeq: 7\r\n" S "\r\n" AXIS},
    {0, 6, 0, 0, 0, 0, Play, 0, "PLAY rtsp://" A ":554/live.sdp RTSP/1.0\r\nCSeq: 7\r\n" S "\r\n" AXIS},
    {0, 7, 0, 0, 0, 0, Play, 0, "PLAY rtsp://" A ":554/video RTSP/1.0\r\nCSeq: 7\r\n" S "\r\n" AXIS},
    {1, 8, 0, 0, 0, 0, Play, 0, "PLAY rtsp://" A ":554/sub RTSP/1.0\r\nCSeq: 7\r\n" S "\r\n" AXIS},
    {0, 8, 0, 0, 0, 0, Play, 0, "PLAY rtsp://" A ":554/1/stream1 RTSP/1.0\r\nCSeq: 7\r\n" S "\r\n" AXIS},
    {0, 9, 0, 0, 0, 0, Play, 0,
     "PLAY rtsp://" A "/sid=96 RTSP/1.0\r\nCSeq: 7\r\n" S "\r\nUser-Agent: QORATE QN7\r\n\r\n"},
    {1, 10, 0, 0, 0, 0, Play, 0,
     "PLAY rtsp://" A ":554/ch0_unicast_secondstream RTSP/1.0\r\nCSeq: 7\r\n" S "\r\nRange: npt=0.00-\r\n" AXIS},
    {0, 10, 0, 0, 0, 0, Play, 0,
     "PLAY rtsp://" A ":554/ch0_unicast_firststream RTSP/1.0\r\nCSeq: 7\r\n" S "\r\nRange: npt=0.00-\r\n" AXIS},
    {1, 11, 0, 0, 0, 0, Play, 0, "PLAY rtsp://" A ":554/stream3 RTSP/1.0\r\nCSeq: 7\r\n" S "\r\n" QORA},
    {0, 11, 0, 0, 0, 0, Play, 0, "PLAY rtsp://" A ":554/rtpvideo1.sdp RTSP/1.0\r\nCSeq: 7\r\n" S "\r\n" QORA},
    {1, 14, 0, 0, 0, 0, Play, 0,
     "PLAY rtsp://" A ":554/profile1/media.smp RTSP/1.0\r\nCSeq: 7\r\nUser-Agent: QORAtelier\r\nAccept: "
     "application/sdp\r\n" D "\r\n\r\n"},
    {0, 14, 0, 0, 0, 0, Play, 0,
     "PLAY rtsp://" A ":554/profile3/media.smp RTSP/1.0\r\nCSeq: 7\r\nUser-Agent: QORAtelier\r\nAccept: "
     "application/sdp\r\n" D "\r\n\r\n"},
    {0, 1, 0, 0, 0, 0, Play, 0,
     "PLAY /mpeg4/2/media.amp?fps=15 RTSP/1.0\r\nCSeq: 7\r\nUser-Agent: Axis AMC\r\n" S
     "\r\nAccept: application/sdp\r\nAuthorization: Basic " B "\r\n\r\n"},
    // Keep-alives and the end request.
    {2, 0, 0, 6, 0, 0, RequeteRtsp::GetParameterDahua, 0,
     "GET_PARAMETER rtsp://" A ":554/cam/realmonitor/ RTSP/1.0\r\nCSeq: 7\r\nAuthorization: Basic " B "\r\n" S
     "\r\n\r\n"},
    {2, 0, 0, 6, 0, 0, RequeteRtsp::GetParameterDahua, 0,
     "GET_PARAMETER rtsp://" A ":554/cam/realmonitor/ RTSP/1.0\r\nCSeq: 7\r\n" D "\r\n" S "\r\n\r\n", true},
    {1, 14, 0, 0, 0, 0, RequeteRtsp::GetParameterSamsung, 0,
     "GET_PARAMETER rtsp://" A ":554/profile1/media.smp RTSP/1.0\r\nCSeq: 7\r\n" D "\r\n\r\n"},
    {0, 14, 0, 0, 0, 0, RequeteRtsp::GetParameterSamsung, 0,
     "GET_PARAMETER rtsp://" A ":554/profile3/media.smp RTSP/1.0\r\nCSeq: 7\r\n" D "\r\n\r\n"},
    {2, 0, 0, 6, 0, 0, RequeteRtsp::ReinitHttp, 0,
     "GET /cgi-bin/reinit.cgi HTTP/1.1\r\nHost: " A "\r\nAuthorization: Basic " B "\r\n\r\n"},
    {2, 0, 0, 6, 1, 0, RequeteRtsp::Teardown, 0,
     "TEARDOWN rtsp://" A ":554/cam/realmonitor RTSP/1.0\r\nCSeq: 7\r\nUser-Agent: QORAtelier\r\n\r\n"},
    {2, 0, 0, 6, 0, 0, RequeteRtsp::Teardown, 0,
     "TEARDOWN rtsp://" A ":554/cam/realmonitor RTSP/1.0\r\nCSeq: 7\r\nUser-Agent: QORAtelier\r\nAuthorization: Basic " B
     "\r\n\r\n"},
    {2, 0, 0, 6, 0, 0, RequeteRtsp::Teardown, 0,
     "TEARDOWN rtsp://" A ":554/cam/realmonitor RTSP/1.0\r\nCSeq: 7\r\nUser-Agent: QORAtelier\r\n" D "\r\n\r\n", true},
    // Session keep-alives (a server that announced its timeout, a model
    // without a keep-alive of its own): PLAY's URL, the session, PLAY's
    // user agent and authorization.
    {2, 0, 0, 2, 0, 0, Garde, 0, GP "/channel3 RTSP/1.0\r\nCSeq: 7\r\n" S "\r\nUser-Agent: QORATE QN7\r\n\r\n"},
    {2, 0, 0, 5, 0, 0, Garde, 0, GP ":554/rtpvideo1.sdp RTSP/1.0\r\nCSeq: 7\r\n" S "\r\n" QORA_GARDE},
    {2, 0, 0, 6, 0, 0, Garde, 0, GP ":554/cam/realmonitor?channel=1 RTSP/1.0\r\nCSeq: 7\r\n" S "\r\n" QORA_GARDE},
    {2, 0, 0, 6, 0, 0, Garde, 0,
     "OPTIONS rtsp://" A ":554/cam/realmonitor?channel=1 RTSP/1.0\r\nCSeq: 7\r\n" S "\r\nUser-Agent: QORAtelier\r\n" D
     "\r\n\r\n",
     true, false, true},
    {2, 0, 0, 3, 0, 0, Garde, 0, GP ":554/video1 RTSP/1.0\r\nCSeq: 7\r\n" S "\r\n" AXIS_GARDE},
    {1, 0, 8, 0, 0, 0, Garde, 0, GP ":554/media/video3/video RTSP/1.0\r\nCSeq: 7\r\n" S "\r\n" QORA_GARDE},
    {0, 4, 0, 0, 0, 0, Garde, 0,
     "OPTIONS rtsp://" A "/channel3 RTSP/1.0\r\nCSeq: 7\r\n" S "\r\nUser-Agent: QORATE QN7\r\n\r\n", false, false,
     true},
    {1, 11, 0, 0, 0, 0, Garde, 0, GP ":554/stream3 RTSP/1.0\r\nCSeq: 7\r\n" S "\r\n" QORA_GARDE},
    {0, 11, 0, 0, 0, 0, Garde, 0, GP ":554/rtpvideo1.sdp RTSP/1.0\r\nCSeq: 7\r\n" S "\r\n" QORA_GARDE},
    {0, 3, 0, 0, 0, 0, Garde, 0, GP "/video.mp4 RTSP/1.0\r\nCSeq: 7\r\n" S "\r\n" AXIS_GARDE},
    {1, 2, 0, 0, 0, 0, Garde, 0,
     GP ":554/mpjg/video.mjpg?resolution=vga/trackID=1 RTSP/1.0\r\nCSeq: 7\r\n" S "\r\nUser-Agent: amtk\r\n\r\n"},
    {0, 2, 0, 0, 0, 0, Garde, 0,
     GP ":554/mpeg4/media.amp?resolution=vga/trackID=1 RTSP/1.0\r\nCSeq: 7\r\n" S "\r\n" AXIS_GARDE},
    {1, 5, 0, 0, 0, 0, Garde, 0, GP "/live/mjpeg RTSP/1.0\r\nCSeq: 7\r\n" S "\r\n" AXIS_GARDE},
    {0, 5, 0, 0, 0, 0, Garde, 0, GP "/live/mpeg4 RTSP/1.0\r\nCSeq: 7\r\n" S "\r\n" AXIS_GARDE},
    {1, 6, 0, 0, 0, 0, Garde, 0, GP ":554/live.sdp RTSP/1.0\r\nCSeq: 7\r\n" S "\r\n" AXIS_GARDE},
    {0, 6, 0, 0, 0, 0, Garde, 0, GP ":554/live.sdp RTSP/1.0\r\nCSeq: 7\r\n" S "\r\n" AXIS_GARDE},
    {0, 7, 0, 0, 0, 0, Garde, 0, GP ":554/video RTSP/1.0\r\nCSeq: 7\r\n" S "\r\n" AXIS_GARDE},
    {1, 8, 0, 0, 0, 0, Garde, 0, GP ":554/sub RTSP/1.0\r\nCSeq: 7\r\n" S "\r\n" AXIS_GARDE},
    {0, 8, 0, 0, 0, 0, Garde, 0, GP ":554/1/stream1 RTSP/1.0\r\nCSeq: 7\r\n" S "\r\n" AXIS_GARDE},
    {1, 10, 0, 0, 0, 0, Garde, 0, GP ":554/ch0_unicast_secondstream RTSP/1.0\r\nCSeq: 7\r\n" S "\r\n" AXIS_GARDE},
    {0, 10, 0, 0, 0, 0, Garde, 0, GP ":554/ch0_unicast_firststream RTSP/1.0\r\nCSeq: 7\r\n" S "\r\n" AXIS_GARDE},
    {0, 1, 0, 0, 0, 0, Garde, 0,
     "GET_PARAMETER /mpeg4/2/media.amp?fps=15 RTSP/1.0\r\nCSeq: 7\r\nUser-Agent: Axis AMC\r\n" S
     "\r\nAuthorization: Basic " B "\r\n\r\n"},
    // A model that logs in by other means sends no credentials, even after a challenge.
    {2, 0, 0, 6, 1, 0, RequeteRtsp::Teardown, 0,
     "TEARDOWN rtsp://" A ":554/cam/realmonitor RTSP/1.0\r\nCSeq: 7\r\nUser-Agent: QORAtelier\r\n\r\n", true},
};

GenreFlux GenreDe(const Ligne& l) {
    return {l.codec == CodecH264 && l.mp4 != Mp4EneoV2, l.codec, l.mp4, l.mjpeg, l.h264};
}

} // namespace

// Builds each row's request on the same stream and turn and compares the whole text. Because both
// are shared, the loop sets again each field that rows vary; a new field that influences the texts
// must be set here too, or a row would depend on the one before it.
TEST_F(RtspTexts, EveryVariantByteForByte) {
    int rang = 0;
    for (const Ligne& l : kLignes) {
        SCOPED_TRACE("row " + std::to_string(rang++) + ": codec " + std::to_string(l.codec) + " mp4 " +
                     std::to_string(l.mp4) + " mjpeg " + std::to_string(l.mjpeg) + " h264 " + std::to_string(l.h264));
        // These four fields choose the request text. They are set together, since a number left
        // over from the previous row could select another kind.
        s->Codec = l.codec;
        s->TypeFluxMp4 = l.mp4;
        s->TypeFluxMjpeg = l.mjpeg;
        s->TypeFluxH264 = l.h264;
        s->LoginRtsp = l.login;
        s->TransportRtspUdp = l.udp;
        s->CSeqRtsp = 7;
        // Cleared so that a step of 1 or 2 found after the call can only have been set by this
        // call.
        s->EtapeRtsp = 0;
        plat::CopyText(s->TexteSession, S);
        // The Samsung rows after their camera's challenge (they answer Basic without one).
        t.DigestDemande = (l.mp4 == 14 && l.codec != 2) || l.digest;
        // Restored on the rows with a complete challenge as well, because an earlier row may have
        // emptied both. Uri and Reponse aren't touched by the loop and keep the values from SetUp.
        plat::CopyText(t.Realm, l.sansDefi ? "" : "RL");
        plat::CopyText(t.Nonce, l.sansDefi ? "" : "NC");
        t.EntretienOptions = l.options;
        s->TexteRequeteRtsp(l.sorte, t);
        // Compared as std::string, so the contents are compared and not two addresses, and a
        // failure prints both texts.
        EXPECT_EQ(std::string(t.Requete), std::string(l.attendu));
        if (l.etape) {
            EXPECT_EQ(s->EtapeRtsp, l.etape);
        }
        // On the MPEG-4/MJPEG path the first request of a turn drops the old session id. On the
        // H.264 path it depends on the kind, which FirstRequestSetsSequenceAndSession checks, so
        // those rows are left out here.
        if (l.sorte == RequeteRtsp::Premiere && l.codec != 2) {
            EXPECT_STREQ(s->TexteSession, "");
        }
    }
}

// Every text of every kind in the table is checked byte for byte above: a
// new kind's row comes with its expected requests.
TEST(TableRtsp, EveryTextOfEveryKindHasItsExpectedBytes) {
    // The key is the address of the table row and the address of its text, not the text's
    // contents. This works because LigneDeRequete returns a reference into the same table that
    // TableRtsp() walks; a copy of a row would never be found again. Two kinds with the same
    // wording still need a row each.
    std::set<std::pair<const LigneCamera*, const char*>> verifies;
    for (const Ligne& l : kLignes) {
        const LigneCamera& ligne = LigneDeRequete(l.sorte, GenreDe(l));
        // May insert a null text when the kind has no such request; that does no harm, as null
        // texts are skipped in the search below.
        verifies.insert({&ligne, TexteDeLigne(ligne, l.sorte)});
    }
    // The requests looked up for each kind. A new RequeteRtsp value has to be added here,
    // otherwise its texts would go unchecked without a failure.
    const RequeteRtsp sortes[] = {RequeteRtsp::Premiere,          RequeteRtsp::DescribeApresOptions,
                                  RequeteRtsp::DescribeDahua,     RequeteRtsp::Setup,
                                  RequeteRtsp::Play,              RequeteRtsp::GetParameterDahua,
                                  RequeteRtsp::GetParameterSamsung, RequeteRtsp::ReinitHttp,
                                  RequeteRtsp::Teardown,          RequeteRtsp::EntretienSession};
    for (const LigneCamera& ligne : TableRtsp()) {
        // First request, SETUP and PLAY are required of each kind; the other texts are optional
        // and may be null.
        EXPECT_NE(ligne.Premiere, nullptr) << ligne.Nom;
        EXPECT_NE(ligne.Setup, nullptr) << ligne.Nom;
        EXPECT_NE(ligne.Play, nullptr) << ligne.Nom;
        for (RequeteRtsp sorte : sortes) {
            const char* texte = TexteDeLigne(ligne, sorte);
            if (texte) {
                // Fails when no row of kLignes leads to this text; the message names the kind and
                // the number of the request that needs a row.
                EXPECT_TRUE(verifies.count({&ligne, texte})) << ligne.Nom << ", request " << static_cast<int>(sorte);
            }
        }
    }
}

// A session id is echoed whole, never cut (a cut id can never play); the
// viewing-stream role takes the recording paths.
TEST_F(RtspTexts, LongSessionIdAndRecordingPaths) {
    // 9 characters of header name plus 120 of id make 129, so TexteSession must hold at least 130
    // bytes with its terminator.
    const std::string id = "Session: " + std::string(120, '7');
    plat::CopyText(s->TexteSession, id);
    s->Codec = 0;
    s->TypeFluxMp4 = 6;
    s->CSeqRtsp = 7;
    s->TexteRequeteRtsp(RequeteRtsp::Play, t);
    // Looks for the id between two line ends. An id cut at its end would lose the match with the
    // second one.
    EXPECT_NE(std::string(t.Requete).find("\r\n" + id + "\r\n"), std::string::npos) << t.Requete;

    s->Codec = 2;
    s->TypeFluxMp4 = 0;
    s->TypeFluxH264 = 6;
    // Only the role changes here; the paths were both set in SetUp. The keep-alive then names
    // /cam/record/ where the table, with role 1, expects /cam/realmonitor/.
    s->RoleFlux = 3;
    s->TexteRequeteRtsp(RequeteRtsp::GetParameterDahua, t);
    // A search backwards from position 0 can only match at the start, so this tests the beginning
    // of the text and ignores the headers behind it.
    EXPECT_EQ(std::string(t.Requete).rfind("GET_PARAMETER rtsp://" A ":554/cam/record/ RTSP/1.0\r\n", 0), 0u)
        << t.Requete;
}

// Once the camera asked for Digest, the requests of the turn answer it for
// their own method instead of sending the password in the clear.
TEST_F(RtspTexts, DigestAnsweredByEveryLaterRequest) {
    s->Codec = 2;
    s->TypeFluxH264 = 6;
    s->CSeqRtsp = 7;
    plat::CopyText(s->TexteSession, S);
    // Set by hand, in place of a challenge received from a camera. From here on the texts take the
    // Digest header instead of Basic.
    t.DigestDemande = true;
    for (RequeteRtsp r : {RequeteRtsp::Setup, RequeteRtsp::Play, RequeteRtsp::GetParameterDahua, RequeteRtsp::Teardown}) {
        s->TexteRequeteRtsp(r, t);
        const std::string texte = t.Requete;
        // The header shows the response stored by SetUp for all four requests: building a text
        // doesn't compute the hash, so the one for the request's method must already be in the
        // turn.
        EXPECT_NE(texte.find(D "\r\n"), std::string::npos) << texte;
        // A Basic header beside the Digest one would still give the password away, so the word
        // must not occur at all.
        EXPECT_EQ(texte.find("Basic"), std::string::npos) << texte;
    }
    // The Samsung kind without a challenge: Basic where its texts put the digest.
    s->Codec = 0;
    s->TypeFluxMp4 = 14;
    s->TypeFluxH264 = 0;
    t.DigestDemande = false;
    // DigestDemande is false although Realm and Nonce are still filled, which shows that the flag
    // decides and not the presence of these values.
    for (RequeteRtsp r : {RequeteRtsp::Setup, RequeteRtsp::Play, RequeteRtsp::GetParameterSamsung}) {
        s->TexteRequeteRtsp(r, t);
        const std::string texte = t.Requete;
        EXPECT_NE(texte.find("\r\nAuthorization: Basic " B "\r\n"), std::string::npos) << texte;
        EXPECT_EQ(texte.find("Digest"), std::string::npos) << texte;
    }
}

// Checks the hash against known results, then its use in a header, then the reading of a
// challenge. Without qop the response depends only on user, password, realm, nonce, method and
// URI, so the expected digits stay valid as long as SetUp keeps its credentials and these values
// are unchanged.
TEST_F(RtspTexts, DigestResponseWithoutQopOverWholeValues) {
    plat::CopyText(t.Realm, "GStreamer RTSP Server");
    plat::CopyText(t.Nonce, "abc");
    plat::CopyText(t.Uri, "rtsp://127.0.0.1:554/live.sdp");
    // The method is part of the hash, so a response computed for DESCRIBE doesn't fit a SETUP with
    // the same URI. The result replaces t.Reponse.
    s->ReponseDigest(t, "DESCRIBE");
    EXPECT_STREQ(t.Reponse, "2053a7e0b8f0e435f6b8468deb2afd09");
    // Long realms and nonces enter the hash whole, as the camera sent them.
    plat::CopyText(t.Realm, std::string(50, 'R'));
    // A realm of 50 and a nonce of 80 characters need fields of at least 51 and 81 bytes. A
    // shortened value would give another hash, and the server would refuse it.
    plat::CopyText(t.Nonce, std::string(80, 'n'));
    plat::CopyText(t.Uri, "rtsp://10.1.2.3:554/x");
    s->ReponseDigest(t, "SETUP");
    EXPECT_STREQ(t.Reponse, "1d5a3bdb83c005a39ed0666b6ad5885b");
    // The header carries them whole too.
    s->Codec = 2;
    s->TypeFluxH264 = 6;
    t.DigestDemande = true;
    s->TexteRequeteRtsp(RequeteRtsp::Setup, t);
    // The quotes on both sides make this fail if the nonce is cut on its way into the request.
    EXPECT_NE(std::string(t.Requete).find("nonce=\"" + std::string(80, 'n') + "\""), std::string::npos);

    // A separate turn, so the values read below can't be confused with those that SetUp and the
    // lines above put into t.
    TourRtsp defi;
    TH_RecupVideo::LitDefiDigest(defi, "RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"Cam\", "
                                       "nonce=\"0a1b\"\r\n\r\n");
    EXPECT_STREQ(defi.Realm, "Cam");
    EXPECT_STREQ(defi.Nonce, "0a1b");
    // The realm is read from a Basic challenge too, and a value missing from the answer leaves the
    // stored one alone. Both calls use the same turn to show this.
    TH_RecupVideo::LitDefiDigest(defi, "RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Autre\"\r\n\r\n");
    EXPECT_STREQ(defi.Realm, "Autre");
    EXPECT_STREQ(defi.Nonce, "0a1b"); // not in this answer: kept
}

// Reads SETUP answers and checks the two things kept from them, the session line and the camera's
// RTCP port. The id stops at the ';' before its parameters and also at a bare line feed: the line
// is echoed in later requests, where the rest would become a header of its own. An answer without
// a Session header keeps the previous id.
TEST_F(RtspTexts, SetupAnswerSessionAndServerPort) {
    struct Cas {
        const char* reponse;
        const char* avant;
        const char* session;
        // Second port of the server_port pair, 6971 for 6970-6971, or 0 when the answer names
        // none.
        int32_t port;
    };
    const std::string longue = "Session: " + std::string(150, 'a');
    const Cas table[] = {
        {"RTSP/1.0 200 OK\r\nSession: 4F2A;timeout=60\r\nTransport: RTP/AVP;server_port=6970-6971\r\n\r\n", "x",
         "Session: 4F2A", 6971},
        {"RTSP/1.0 200 OK\r\nSession: 4F2A\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n", "x",
         "Session: 4F2A", 0},
        {"RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n", "Session: ancien", "Session: ancien", 0},
        {"RTSP/1.0 200 OK\r\nSession: 4F2A\nX-Injecte: 1\r\n\r\n", "", "Session: 4F2A", 0},
    };
    for (const Cas& c : table) {
        plat::CopyText(s->TexteSession, c.avant);
        // A value that no case expects, so a 0 afterwards proves that the call reset the port and
        // didn't just leave it.
        s->PortRtcpCamera = 99;
        s->LitReponseSetup(c.reponse);
        EXPECT_STREQ(s->TexteSession, c.session) << c.reponse;
        EXPECT_EQ(s->PortRtcpCamera, c.port) << c.reponse;
    }
    // The session line is 9 + 150 = 159 characters, longer than the one in the PLAY test above,
    // and has to be stored whole.
    const std::string r = "RTSP/1.0 200 OK\r\n" + longue + "\r\n\r\n";
    s->LitReponseSetup(r.c_str());
    EXPECT_EQ(std::string(s->TexteSession), longue);
}

// Reads session descriptions and checks the stored parameter sets and the track. The two sets are
// Base64 separated by a comma, and the second ends at the ';' in front of the next parameter.
TEST_F(RtspTexts, SdpParameterSetsAndTrack) {
    // GStreamer writes the profile behind the picture parameter set.
    s->CmdTrack[0] = 0;
    s->LitSdp("RTSP/1.0 200 OK\r\n\r\nv=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
              "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0LAHtoFB+hAAAADAEAAAA8jxYuS,aM4yyA==;"
              "profile-level-id=42c01e\r\na=control:trackID=1\r\n");
    // Start code followed by the decoded set: 28 Base64 characters give 21 bytes, and with the 4
    // of the start code the block has 25.
    const uint8_t sps[] = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x05, 0x07, 0xE8, 0x40, 0x00, 0x00,
                           0x03, 0x00, 0x40, 0x00, 0x00, 0x0F, 0x23, 0xC5, 0x8B, 0x92};
    // Longer than the set itself: 4 bytes of start code, 4 decoded bytes, then another start code
    // and 0x65, the header byte of an IDR slice in H.264. That makes 4 + 4 + 4 + 1 = 13 bytes.
    const uint8_t pps[] = {0, 0, 0, 1, 0x68, 0xCE, 0x32, 0xC8, 0, 0, 0, 1, 0x65};
    // An ASSERT, so that the bytes are compared only once the length is known to be right.
    ASSERT_EQ(s->LgBlocSps, static_cast<int32_t>(sizeof sps));
    EXPECT_EQ(std::memcmp(s->BlocSps, sps, sizeof sps), 0);
    ASSERT_EQ(s->LgBlocPps, static_cast<int32_t>(sizeof pps));
    EXPECT_EQ(std::memcmp(s->BlocPps, pps, sizeof pps), 0);
    // The control value has no slash; the stored track gets one, because SETUP puts it directly
    // behind the path.
    EXPECT_STREQ(s->CmdTrack, "/trackID=1");

    // A whole URL under the stream's path (VLC's server writes them so)
    // gives the part behind the path; under another path, nothing usable.
    plat::CopyText(s->CmdRtsp, "/film");
    // The scheme may be in capitals and the host may differ, since only the path is compared. It
    // must match up to a slash: /filmx begins with /film but is another path, and so gives an
    // empty track.
    for (const auto& [controle, piste] : {std::pair<const char*, const char*>{"rtsp://127.0.0.1:8554/film/trackID=0", "/trackID=0"},
                                          {"RTSP://cam.local/film/trackID=2", "/trackID=2"},
                                          {"rtsp://127.0.0.1:8554/autre/trackID=0", ""},
                                          {"rtsp://127.0.0.1:8554/filmx/trackID=0", ""}}) {
        // Without this, an empty result could not be told from a failure to replace the track of
        // the previous pass.
        s->CmdTrack[0] = 0;
        const std::string sdp = std::string("m=video 0 RTP/AVP 96\r\na=control:") + controle + "\r\n";
        s->LitSdp(sdp.c_str());
        EXPECT_STREQ(s->CmdTrack, piste) << controle;
    }

    // A control value without "track" gives nothing; a missing ',' stores nothing.
    s->CmdTrack[0] = 0;
    // The first part of the test left 25 and 13 here; zero shows that the next call stores
    // nothing.
    s->LgBlocSps = s->LgBlocPps = 0;
    s->LitSdp("m=video 0 RTP/AVP 96\r\na=fmtp:96 sprop-parameter-sets=Z0LAHtoFB+hA\r\na=control:*\r\n");
    EXPECT_STREQ(s->CmdTrack, "");
    EXPECT_EQ(s->LgBlocSps, 0);
    EXPECT_EQ(s->LgBlocPps, 0);
}

// Checks how the first request of a turn treats the sequence number and the session id on the
// H.264 path, where kinds differ: kind 6 opens with DESCRIBE and keeps both, kind 2 opens with
// OPTIONS and resets both.
TEST_F(RtspTexts, FirstRequestSetsSequenceAndSession) {
    // A fresh object's first request carries CSeq 5; OPTIONS variants start at 1 on every turn.
    EXPECT_EQ(s->CSeqRtsp, 5);
    s->Codec = 2;
    s->TypeFluxH264 = 6;
    plat::CopyText(s->TexteSession, S);
    s->TexteRequeteRtsp(RequeteRtsp::Premiere, t);
    EXPECT_NE(std::string(t.Requete).find("CSeq: 5\r\n"), std::string::npos);
    EXPECT_STREQ(s->TexteSession, S); // this variant keeps it
    s->TypeFluxH264 = 2;
    // Stands for a stream that has already sent many requests. The opening OPTIONS goes back to 1
    // all the same.
    s->CSeqRtsp = 40;
    s->TexteRequeteRtsp(RequeteRtsp::Premiere, t);
    // Still 1 after the text was built with CSeq 1, so building a request doesn't advance the
    // number.
    EXPECT_EQ(s->CSeqRtsp, 1);
    EXPECT_STREQ(s->TexteSession, "");
}

// A session keep-alive names what PLAY named: its URL (the server knows the
// session by it), and the same kind of authorization (a server that checks
// every request refuses one without), whatever the kind.
TEST_F(RtspTexts, SessionKeepAliveTakesThePlayUrlAndAuthorization) {
    const auto url = [](const std::string& r) {
        const size_t debut = r.find(' ') + 1;
        return r.substr(debut, r.find(" RTSP/1.0") - debut);
    };
    // Returns the header up to its scheme, such as "Authorization: Basic", and leaves out the
    // credentials; 17 is the length of the searched text, line end included. A request without the
    // header gives an empty string, so a PLAY without authorization demands a keep-alive without
    // it.
    const auto autorisation = [](const std::string& r) {
        const size_t p = r.find("\r\nAuthorization: ");
        return p == std::string::npos ? std::string() : r.substr(p, r.find(' ', p + 17) - p);
    };
    // Counts the keep-alives checked, because both continue statements below could otherwise skip
    // all rows and let the test pass.
    int gardes = 0;
    for (const Ligne& l : kLignes) {
        if (l.sorte != Play) continue;
        SCOPED_TRACE(l.attendu);
        // Kinds without this text are left out, as there is nothing to compare. The table has no
        // Garde row for mp4 9 and 14.
        if (!LigneDuFlux(GenreDe(l)).EntretienSession) continue;
        s->Codec = l.codec;
        s->TypeFluxMp4 = l.mp4;
        s->TypeFluxMjpeg = l.mjpeg;
        s->TypeFluxH264 = l.h264;
        s->CSeqRtsp = 7;
        plat::CopyText(s->TexteSession, S);
        // Follows the row, so the configurable kind is compared once with Basic and once with
        // Digest.
        t.DigestDemande = l.digest;
        s->TexteRequeteRtsp(Play, t);
        // Copied before the keep-alive is built, which overwrites t.Requete.
        const std::string play = t.Requete;
        // Both forms: GET_PARAMETER first, then the OPTIONS used after a refusal. Only the method
        // may differ between them here.
        for (bool options : {false, true}) {
            t.EntretienOptions = options;
            s->TexteRequeteRtsp(Garde, t);
            const std::string garde = t.Requete;
            EXPECT_EQ(garde.rfind(options ? "OPTIONS " : "GET_PARAMETER ", 0), 0u) << garde;
            EXPECT_EQ(url(garde), url(play)) << garde;
            EXPECT_EQ(autorisation(garde), autorisation(play)) << garde;
            // Required even of kinds whose PLAY names no session, such as mp4 4: the keep-alive
            // must tell the server which session to prolong.
            EXPECT_NE(garde.find("\r\n" S "\r\n"), std::string::npos) << garde;
            // Some PLAY texts have a Range header, mp4 10 for one; it concerns playing and must
            // not be carried over into the keep-alive.
            EXPECT_EQ(garde.find("Range:"), std::string::npos) << garde;
            ++gardes;
        }
        // The inner loop ends with true; the next row's texts must start from a camera that has
        // refused nothing.
        t.EntretienOptions = false;
    }
    // The table has 25 Play rows, of which 3 (mp4 9 once, mp4 14 twice) are skipped. The other 22
    // give 44 keep-alives, so the bound of 40 leaves room for two rows less.
    EXPECT_GE(gardes, 2 * 20);
}

// The timeout a SETUP answer announces: only a well-formed "timeout=n" of
// its Session header counts, bounded; anything else is no announcement.
TEST(RtspSession, TimeoutOfTheSetupAnswer) {
    struct Cas {
        const char* reponse;
        // In seconds; 0 means that the answer announces no usable timeout.
        int32_t delai;
    };
    // The cases fix the reader's tolerance: header and parameter names in any case, blanks around
    // '=' and bare line feeds are accepted, while a sign, trailing letters or a second number make
    // the value worthless. The number with 26 digits would overflow an integer, so it must end at
    // the maximum and not wrap round to something small.
    const Cas table[] = {
        {"RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 4F2A;timeout=60\r\nTransport: RTP/AVP/TCP\r\n\r\n", 60},
        {"RTSP/1.0 200 OK\r\nSession: 4F2A;timeout=6\r\n\r\n", 6},
        {"RTSP/1.0 200 OK\r\nsession:4F2A ; TimeOut = 10 \r\n\r\n", 10},
        {"RTSP/1.0 200 OK\nSession: 4F2A;mode=x;timeout=8\n\n", 8},
        {"RTSP/1.0 200 OK\r\nSession: 4F2A;timeout=1\r\n\r\n", 1},
        {"RTSP/1.0 200 OK\r\nSession: 4F2A;timeout=3600\r\n\r\n", 3600},
        // Huge: bounded.
        {"RTSP/1.0 200 OK\r\nSession: 4F2A;timeout=3601\r\n\r\n", DelaiSessionMax},
        {"RTSP/1.0 200 OK\r\nSession: 4F2A;timeout=99999999999999999999999999\r\n\r\n", DelaiSessionMax},
        // Absent: the model's own rules hold.
        {"RTSP/1.0 200 OK\r\nSession: 4F2A\r\n\r\n", 0},
        {"RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n", 0},
        {"", 0},
        // Zero and garbage.
        {"RTSP/1.0 200 OK\r\nSession: 4F2A;timeout=0\r\n\r\n", 0},
        {"RTSP/1.0 200 OK\r\nSession: 4F2A;timeout=\r\n\r\n", 0},
        {"RTSP/1.0 200 OK\r\nSession: 4F2A;timeout=abc\r\n\r\n", 0},
        {"RTSP/1.0 200 OK\r\nSession: 4F2A;timeout=6x\r\n\r\n", 0},
        {"RTSP/1.0 200 OK\r\nSession: 4F2A;timeout=-5\r\n\r\n", 0},
        {"RTSP/1.0 200 OK\r\nSession: 4F2A;timeout=1 2\r\n\r\n", 0},
        {"RTSP/1.0 200 OK\r\nSession: 4F2A;timeouts=5\r\n\r\n", 0},
        {"RTSP/1.0 200 OK\r\nSession: 4F2A;x=timeout=5\r\n\r\n", 0},
        {"RTSP/1.0 200 OK\r\nSession: timeout=5\r\n\r\n", 0}, // the id, not a parameter
        // Elsewhere than in the Session header, or behind the head.
        {"RTSP/1.0 200 OK\r\nX-Session: 4F2A;timeout=5\r\n\r\n", 0},
        {"RTSP/1.0 200 OK\r\nTransport: RTP/AVP;timeout=5\r\nSession: 4F2A\r\n\r\n", 0},
        {"RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\nSession: 4F2A;timeout=5\r\n", 0},
        // The first Session header decides.
        {"RTSP/1.0 200 OK\r\nSession: 4F2A\r\nSession: 4F2A;timeout=5\r\n\r\n", 0},
    };
    for (const Cas& c : table) EXPECT_EQ(DelaiSessionAnnonce(c.reponse), c.delai) << c.reponse;

    // Half the timeout between two keep-alives.
    EXPECT_EQ(IntervalleEntretienMs(60), 30000);
    // 6 s * 1000 / 2 = 3000 ms, the interval that the test with the real server counts on.
    EXPECT_EQ(IntervalleEntretienMs(6), 3000);
    // Half a second, which shows that the conversion to milliseconds comes before the halving: 1 /
    // 2 in whole seconds would give 0 and a keep-alive without pause.
    EXPECT_EQ(IntervalleEntretienMs(1), 500);
    // 1800000 ms is half of 3600 s, the largest timeout accepted, so the product stays far inside
    // 32 bits.
    EXPECT_EQ(IntervalleEntretienMs(DelaiSessionMax), 1800000);

    // The answers that turn GET_PARAMETER to OPTIONS.
    for (int32_t statut : {405, 451, 454, 455, 501, 551}) EXPECT_TRUE(RefusMethode(statut)) << statut;
    // Here GET_PARAMETER remains in use. A 401, for example, asks for authorization and a 503
    // reports a server that is unavailable for now; neither says that the method is unknown.
    for (int32_t statut : {0, 200, 400, 401, 404, 500, 503}) EXPECT_FALSE(RefusMethode(statut)) << statut;
}
