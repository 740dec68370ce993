// PTZ request texts of every head family, byte for byte, and the head state
// the builder keeps between commands.
#include "U_TH_RecupVideo.h"

#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "EspaceReseau.h"
#include "TestPaths.h"
#include "platform/Files.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using testsupport::TempDir;

namespace {

// Encodes the same login that SetUp copies into Utilisateur and MotDePasse. The three must change
// together, or the expected texts with an Authorization line no longer match.
#define B64 "YWUkaM59x0YpbvG0" // admin:secret
// The macros below join string literals at compile time, so their arguments must be literals too,
// and a whole expected request becomes one constant. G10("") is not the same as "": it expects a
// request that was really built around an empty path, with two spaces after GET, while "" expects
// no text.
#define G10(chemin) "GET " chemin " HTTP/1.0\r\nAuthorization: Basic " B64 "\r\n\r\n"
// The HTTP/1.1 form, used by family 25. Its Host line carries no port although the fixture sets
// PortHttp to 8080; of these macros, DIGITUS alone expects the port there.
#define G11(chemin) "GET " chemin " HTTP/1.1\r\nHost: 127.0.0.2\r\nAuthorization: Basic " B64 "\r\n\r\n"
// A POST whose parameters are all in the path: there is no body and no Content-Length line.
// Families 14 and 23 use it.
#define P10(chemin) "POST " chemin " HTTP/1.0\r\nAuthorization: Basic " B64 "\r\n\r\n"
// Here lg is the body length written by hand as text, so it must be recounted whenever corps
// changes. For "addpos=2&stream=1" the two halves of 8 bytes and the "&" make 17.
#define P10B(chemin, lg, corps)                                                                                        \
    "POST " chemin " HTTP/1.0\r\nAuthorization: Basic " B64 "\r\nContent-Length: " lg "\r\n\r\n" corps
// The cookie line is the last header and comes from LigneCookie, which SetUp fills; the test
// expects the stored line as it stands, with its "Cookie: " prefix included.
#define SANYO(chemin)                                                                                                  \
    "GET " chemin " HTTP/1.1\r\nConnection: Close\r\nHost: 127.0.0.2\r\nAuthorization: Basic " B64                     \
    "\r\nCookie: id=42\r\n\r\n"
// Family 11 posts a form. The length counts the body alone:
// "action=set&info=coordinates&PointX=10&PointY=20&Resolution=640x480" is 66 bytes. A point with
// more digits lengthens the body, so its row needs another number.
#define DIGITUS(chemin, lg, corps)                                                                                     \
    "POST " chemin " HTTP/1.1\r\nAccept: */*\r\nUser-Agent: QORAtelier\r\nHost: 127.0.0.2:8080\r\nContent-Length: " lg \
    "\r\nContent-Type: application/x-www-form-urlencoded\r\nConnection: Keep-Alive\r\nAuthorization: Basic " B64       \
    "\r\n\r\n" corps
// The first line of the XML bodies. With its line break it takes 40 bytes, which count in the
// Content-Length given to ENTETE_K.
#define XML "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
// Starts with the space and the HTTP version because it is glued straight after a path, and ends
// with the blank line so that the body can follow at once. The expected order and spelling of the
// headers are exactly what the builder must produce.
#define ENTETE_K(lg)                                                                                                   \
    " HTTP/1.1\r\nAccept: */*\r\nAccept-Langage: fr\r\nReferer: http://127.0.0.2/doc/en/config.asp\r\n"               \
    "Authorization: Basic " B64 "\r\nIf-Modified-Since: 0\r\nContent-Type: text/xml; charset=utf-8\r\n"               \
    "User-Agent: Mozilla/4.0\r\nHost: 127.0.0.2\r\nContent-Length: " lg "\r\nConnection: Keep-Alive\r\n\r\n"
// The XML around the three values takes 98 bytes with the declaration and the last line break, so
// lg is 98 plus the characters of pan, tilt and zoom: "0", "0", "0" gives 101, and "20", "-20",
// "0" gives 104.
#define K_CONTINU(lg, pan, tilt, zoom)                                                                                 \
    "PUT /PTZCtrl/channels/1/continuous" ENTETE_K(lg) XML "<PTZData><pan>" pan "</pan><tilt>" tilt "</tilt><zoom>" zoom \
    "</zoom></PTZData>\r\n"
// Family 22 sends its command as a POST body. For "ptzid=1&cpantiltmove=100,2" lg is 26; a minus
// sign counts as one more byte.
#define IVS(lg, corps)                                                                                                 \
    "POST /nvc-cgi/ptz/ptz2.fcgi HTTP/1.1\r\nAccept: text/*\r\nUser-Agent: QORAtelier\r\nHost: 127.0.0.2\r\n"          \
    "Content-Length: " lg "\r\nCache-Control: no-cache\r\nAuthorization: Basic " B64 "\r\n\r\n" corps

// Going to a preset has no body, so family 13 drops to this short HTTP/1.0 form instead of the
// long header block it uses for moves and for storing presets.
#define K_GOTO(p) "PUT /PTZCtrl/channels/1/presets/" p "/goto HTTP/1.0\r\nAuthorization: Basic " B64 "\r\n\r\n"
// The preset number appears three times: in the path, in the id and in the name. The last two
// count in the length, so a one-digit preset gives 131 and a two-digit one would need 133.
#define K_PRESET(lg, p)                                                                                                \
    "PUT /PTZCtrl/channels/1/presets/" p ENTETE_K(lg) XML "<PTZPreset><enabled>true</enabled><id>" p                   \
    "</id><presetName>Preset " p "</presetName></PTZPreset>\r\n"
// The login travels in the query as plain text, so there is no Authorization line. SetUp's login
// has no character that needs escaping; LoginInTheQueryIsPercentEncoded covers those that do.
#define PROXY(cmd) "GET /cgi-bin/CGIProxy.fcgi?cmd=" cmd "&usr=admin&pwd=secret HTTP/1.0\r\n\r\n"

// One command for the builder and the exact text it must give. The numbers are passed to Construit
// in the order they are declared, so a row reads like the call it makes.
struct Ligne {
    // Becomes TypePtz, which selects the request dialect. Neighbouring numbers may share a dialect
    // and differ in one detail: 2 multiplies the move speeds of 1 by ten, and 17 to 20 differ by
    // the CH number, which is the family less 17.
    int32_t Famille;
    // As the rows show: 0 aims at a point of the picture, 1 moves along a vector, 2 and 7 stop a
    // move, 3 and 4 zoom in and out, 5 recalls a preset, 6 stores one, 8 stops a zoom and 10
    // deletes a preset. Many families answer only some of them.
    uint32_t Type;
    // X and Y are a pixel for type 0 and a signed speed for type 1; L and H are the picture's
    // width and height. Zero sizes matter: family 1 builds no move when the width is 0, and family
    // 3 builds nothing for a point, which it would have to scale by that width.
    int32_t X, Y, L, H, P;
    const char* Attendu; // "" when nothing is built
};

// x, y, w, h, p of the common cases: a point on the left half of a
// 640 x 480 picture, a move vector, a preset.
constexpr int32_t Gx = 100, Gy = 240, W = 640, Hh = 480;

// Picks the edges of each family's rules. Family 3 scales a point to 640 x 480, so (160, 120) in
// 320 x 240 gives 320,240. Family 10 still moves left at x = 255 but not at 256. Family 12 recalls
// preset p with command 29 + 2p, stores it with 28 + 2p, and builds nothing for preset 17. Family
// 14 counts presets from zero, so 3 becomes p2 and 0 builds nothing. Family 22 turns a point into
// percentages cut at 100: x = 700 of 640 gives 100, y = 10 of 480 gives 2.
const Ligne kTable[] = {
    // Family A (1, 2).
    {1, 0, 100, 50, 640, 480, 0, G10("/axis-cgi/com/ptz.cgi?camera=1&center=100,50&imagewidth=640&imageheight=480")},
    {1, 0, 100, 50, 0, 0, 0, G10("/axis-cgi/com/ptz.cgi?camera=1&center=100,50&imagewidth=0&imageheight=0")},
    {1, 1, 3, -2, W, Hh, 0, G10("/axis-cgi/com/ptz.cgi?camera=1&continuouspantiltmove=3,-2")},
    {2, 1, 3, -2, W, Hh, 0, G10("/axis-cgi/com/ptz.cgi?camera=1&continuouspantiltmove=30,-20")},
    {1, 1, 3, -2, 0, Hh, 0, ""},
    {1, 2, 0, 0, 0, 0, 0, G10("/axis-cgi/com/ptz.cgi?camera=1&continuouspantiltmove=0,0")},
    {1, 3, 0, 0, 0, 0, 0, G10("/axis-cgi/com/ptz.cgi?camera=1&rzoom=100")},
    {1, 4, 0, 0, 0, 0, 0, G10("/axis-cgi/com/ptz.cgi?camera=1&rzoom=-100")},
    {1, 5, 0, 0, 0, 0, 14, G10("/axis-cgi/com/ptz.cgi?camera=1&gotoserverpresetno=14")},
    {1, 5, 0, 0, 0, 0, 13, G10("/preset/pelco13")},
    {1, 6, 0, 0, 0, 0, 4, G10("/axis-cgi/com/ptz.cgi?camera=1&setserverpresetno=4")},
    {1, 8, 0, 0, 0, 0, 0, G10("/axis-cgi/com/ptz.cgi?camera=1&continuouszoommove=0")},
    {1, 7, 0, 0, 0, 0, 0, ""},
    {1, 9, 0, 0, 0, 0, 0, ""},
    {1, 10, 0, 0, 0, 0, 2, ""},
    // Family B (3, 4).
    {3, 1, -50, 10, 0, 0, 0, G10("/command/ptzf.cgi?directPT=270,290")},
    {3, 0, 160, 120, 320, 240, 0, G10("/command/ptzf.cgi?directPT=320,240")},
    {3, 0, 160, 120, 0, 240, 0, ""},
    {3, 3, 0, 0, 0, 0, 0, G10("/command/ptzf.cgi?RelativeZoom=0200")},
    {4, 3, 0, 0, 0, 0, 0, G10("/command/ptzf.cgi?relative=1107")},
    {3, 4, 0, 0, 0, 0, 0, G10("/command/ptzf.cgi?RelativeZoom=FE00")},
    {4, 4, 0, 0, 0, 0, 0, G10("/command/ptzf.cgi?relative=1007")},
    {3, 5, 0, 0, 0, 0, 3, G10("/command/presetposition.cgi?PresetCall=3,24")},
    {4, 5, 0, 0, 0, 0, 12, G10("/command/ptzf.cgi?VISCA=8101043F020cFF")},
    {4, 5, 0, 0, 0, 0, 16, G10("/command/ptzf.cgi?VISCA=8101043F0210FF")},
    {3, 6, 0, 0, 0, 0, 3, G10("/command/presetposition.cgi?PresetSet=3,3")},
    {4, 6, 0, 0, 0, 0, 12, G10("/command/ptzf.cgi?VISCA=8101043F010cFF")},
    {3, 2, 0, 0, 0, 0, 0, ""},
    {3, 7, 0, 0, 0, 0, 0, ""},
    // Family C (5): codec 1 is JPEG.
    {5, 0, 400, 300, 640, 480, 0, G10("/command/ptzf.cgi?AreaZoom=80,60,0,0,jpeg")},
    {5, 1, 370, 270, 640, 480, 0, G10("/command/ptzf.cgi?AreaZoom=80,60,0,0,jpeg")},
    {5, 3, 0, 0, 0, 0, 0, G10("/command/ptzf.cgi?RelativeZoom=0200")},
    {5, 6, 0, 0, 0, 0, 2, G10("/command/presetposition.cgi?PresetSet=2,2")},
    {5, 8, 0, 0, 0, 0, 0, ""},
    // Family D (6).
    {6, 0, 10, 10, W, Hh, 0, G10("/api/param?camera.motion.pan=+10.00&camera.motion.tilt=-10.00")},
    {6, 0, 600, 240, W, Hh, 0, G10("/api/param?camera.motion.pan=-10.00")},
    {6, 0, 320, 470, W, Hh, 0, G10("/api/param?camera.motion.tilt=+10.00")},
    {6, 0, 320, 240, W, Hh, 0, G10("")},
    {6, 3, 0, 0, 0, 0, 0, G10("/api/param?camera.motion.zoom=+5.00")},
    {6, 5, 0, 0, 0, 0, 7, G10("/api/param?camera.position(7).status=goto")},
    {6, 6, 0, 0, 0, 0, 7, G10("/api/param?camera.position(7).status=save")},
    // Family E (7), with the cookie line.
    {7, 0, 10, 10, W, Hh, 0, SANYO("/cgi-bin/opecmd.cgi?ope=51&cmd=1")},
    {7, 0, 630, 470, W, Hh, 0, SANYO("/cgi-bin/opecmd.cgi?ope=51&cmd=8")},
    {7, 0, 320, 240, W, Hh, 0, SANYO("")},
    {7, 3, 0, 0, 0, 0, 0, SANYO("/cgi-bin/opecmd.cgi?ope=51&cmd=9")},
    {7, 4, 0, 0, 0, 0, 0, SANYO("/cgi-bin/opecmd.cgi?ope=51&cmd=10")},
    {7, 5, 0, 0, 0, 0, 2, SANYO("/cgi-bin/opecmd.cgi?ope=11&execution=2")},
    {7, 6, 0, 0, 0, 0, 2, SANYO("/cgi-bin/opecmd.cgi?ope=8&registration=2")},
    {7, 7, 0, 0, 0, 0, 0, SANYO("/cgi-bin/opecmd.cgi?ope=51&cmd=12")},
    {7, 8, 0, 0, 0, 0, 0, SANYO("/cgi-bin/opecmd.cgi?ope=51&cmd=11")},
    {7, 2, 0, 0, 0, 0, 0, ""},
    // Family F (8).
    {8, 3, 0, 0, 0, 0, 0, G10("/cgi-bin/camctrl?times=up")},
    {8, 4, 0, 0, 0, 0, 0, G10("/cgi-bin/camctrl?times=down")},
    {8, 5, 0, 0, 0, 0, 1, ""},
    // Family G (9): a diagonal sends the tilt alone.
    {9, 0, 10, 10, W, Hh, 0, G10("/nphControlCamera?Direction=TiltUp")},
    {9, 0, Gx, Gy, W, Hh, 0, G10("/nphControlCamera?Direction=PanLeft")},
    {9, 5, 0, 0, 0, 0, 4, G10("/nphControlCamera?Direction=Preset&PresetOperation=Move&Data=4")},
    {9, 6, 0, 0, 0, 0, 4, G10("/Set?Func=PresetName&Kind=4&Data=Preset=4")},
    // Family H (10): unknown types go as an empty path.
    {10, 0, 10, 10, W, Hh, 0, G10("/cgi-bin/camctrl.cgi?move=left")},
    {10, 0, 256, 240, W, Hh, 0, G10("")},
    {10, 0, 255, 240, W, Hh, 0, G10("/cgi-bin/camctrl.cgi?move=left")},
    {10, 3, 0, 0, 0, 0, 0, G10("/cgi-bin/camctrl.cgi?zoom=tele")},
    {10, 5, 0, 0, 0, 0, 9, G10("/cgi-bin/recall.cgi?recall=9")},
    {10, 6, 0, 0, 0, 0, 9, G10("")},
    {10, 9, 0, 0, 0, 0, 0, G10("")},
    // Family I (11): a serial frame with its check byte.
    {11, 0, 10, 20, 640, 480, 0,
     DIGITUS("/cgi-bin/user/PTZ.cgi", "66", "action=set&info=coordinates&PointX=10&PointY=20&Resolution=640x480")},
    {11, 3, 0, 0, 0, 0, 0,
     DIGITUS("/cgi-bin/user/Serial.cgi", "61", "action=write&device=MASTER&data=07 D0 00 55 4B FE FF 6D 00 23")},
    {11, 5, 0, 0, 0, 0, 3,
     DIGITUS("/cgi-bin/user/Serial.cgi", "61", "action=write&device=MASTER&data=07 D0 00 55 50 02 00 77 00 23")},
    {11, 6, 0, 0, 0, 0, 3,
     DIGITUS("/cgi-bin/user/Serial.cgi", "55", "action=write&device=MASTER&data=07 D0 00 3C 51 02 00 5f")},
    {11, 2, 0, 0, 0, 0, 0, ""},
    // Family J (12).
    {12, 0, Gx, Gy, W, Hh, 0, G10("/decoder_control.cgi?command=6")},
    {12, 1, 0, 5, W, Hh, 0, G10("/decoder_control.cgi?command=0")},
    {12, 5, 0, 0, 0, 0, 1, G10("/decoder_control.cgi?command=31")},
    {12, 6, 0, 0, 0, 0, 16, G10("/decoder_control.cgi?command=60")},
    {12, 5, 0, 0, 0, 0, 17, ""},
    {12, 3, 0, 0, 0, 0, 0, ""},
    // Family K (13).
    {13, 1, 10, -10, W, Hh, 0, K_CONTINU("104", "20", "-20", "0")},
    {13, 1, 40, 0, W, Hh, 0, K_CONTINU("102", "50", "0", "0")},
    {13, 0, Gx, 470, W, Hh, 0, K_CONTINU("106", "100", "-100", "0")},
    {13, 3, 0, 0, 0, 0, 0, K_CONTINU("102", "0", "0", "50")},
    {13, 2, 0, 0, 0, 0, 0, K_CONTINU("101", "0", "0", "0")},
    {13, 5, 0, 0, 0, 0, 4, "PUT /PTZCtrl/channels/1/presets/4/goto HTTP/1.0\r\nAuthorization: Basic " B64 "\r\n\r\n"},
    {13, 6, 0, 0, 0, 0, 4,
     "PUT /PTZCtrl/channels/1/presets/4" ENTETE_K("131") XML
     "<PTZPreset><enabled>true</enabled><id>4</id><presetName>Preset 4</presetName></PTZPreset>\r\n"},
    {13, 9, 0, 0, 0, 0, 0, ""},
    // Family L (14).
    {14, 0, Gx, Gy, W, Hh, 0, P10("/admin/ptctl.cgi?move=left")},
    {14, 1, 0, 0, W, Hh, 0, P10("/admin/ptctl.cgi?move=down")},
    {14, 5, 0, 0, 0, 0, 3, P10("/admin/ptctl.cgi?move=p2")},
    {14, 6, 0, 0, 0, 0, 3, P10("/admin/ptctl.cgi?position=2&positionname=")},
    {14, 6, 0, 0, 0, 0, 0, ""},
    // Family M (15).
    {15, 1, 5, 0, W, Hh, 0, G10("/cgi-bin/camctrl/camctrl.cgi?move=right")},
    {15, 4, 0, 0, 0, 0, 0, G10("/cgi-bin/camctrl/camctrl.cgi?zoom=wide")},
    {15, 5, 0, 0, 0, 0, 4, P10B("/cgi-bin/camctrl/recall.cgi", "33", "presetname=preset4&recall=preset4")},
    {15, 6, 0, 0, 0, 0, 4, P10B("/cgi-bin/operator/preset.cgi", "29", "addpos=preset4&addpos=preset4")},
    {15, 10, 0, 0, 0, 0, 4, P10B("/cgi-bin/operator/preset.cgi", "29", "delpos=preset4&delpos=preset4")},
    // Family N (16): stream 1 for JPEG.
    {16, 0, 320, 10, W, Hh, 0, G10("/cgi-bin/camctrl/eCamCtrl.cgi?stream=1&move=up")},
    {16, 3, 0, 0, 0, 0, 0, G10("/cgi-bin/camctrl/eCamCtrl.cgi?stream=1&zoom=tele")},
    {16, 5, 0, 0, 0, 0, 2, G10("/cgi-bin/camctrl/eRecall.cgi?stream=1&recall=2")},
    {16, 6, 0, 0, 0, 0, 2, P10B("/cgi-bin/operator/ePreset.cgi", "17", "addpos=2&stream=1")},
    // Family O (17..20).
    {19, 1, -3, 0, W, Hh, 0, G10("/SetPTZ.cgi?Dir=Left&CH=2")},
    {17, 4, 0, 0, 0, 0, 0, G10("/SetPTZ.cgi?Dir=ZoomOut&CH=0")},
    {20, 5, 0, 0, 0, 0, 5, G10("/SetPTZ.cgi?Dir=Point5&CH=3")},
    {18, 6, 0, 0, 0, 0, 5, G10("/SetPTZ.cgi?PointName=5:&Dir=Preset5&CH=1")},
    {18, 6, 0, 0, 0, 0, 17, ""},
    // Family P (21).
    {21, 0, 320, 240, 640, 480, 0, G10("/httpapi/SendPTZ?action=sendptz&PTZ_RELATIVEPOSITION=0,0,0,0")},
    {21, 1, -1, 1, W, Hh, 0, G10("/httpapi/SendPTZ?action=sendptz&PTZ_MOVE=leftup,1,1")},
    {21, 1, 0, 0, W, Hh, 0, G10("")},
    {21, 2, 0, 0, 0, 0, 0, G10("/httpapi/SendPTZ?action=sendptz&PTZ_MOVE=stop")},
    {21, 5, 0, 0, 0, 0, 16, G10("/httpapi/SendPTZ?action=sendptz&PTZ_PRESETGOTO=16")},
    {21, 8, 0, 0, 0, 0, 0, ""},
    // Family Q (22).
    {22, 0, 700, 10, 640, 480, 0, IVS("26", "ptzid=1&cpantiltmove=100,2")},
    {22, 1, -5, 7, W, Hh, 0, IVS("25", "ptzid=1&cpantiltmove=-5,7")},
    {22, 8, 0, 0, 0, 0, 0, IVS("19", "ptzid=1&czoommove=0")},
    {22, 6, 0, 0, 0, 0, 3, IVS("27", "ptzid=1&storedevicepreset=3")},
    // Family R (23): its preset texts as the head takes them.
    {23, 1, Gx, Gy, W, Hh, 0, G10("/cgi-bin/camctrl.cgi?move=left")},
    {23, 0, 320, 240, W, Hh, 0, ""},
    {23, 5, 0, 0, 0, 0, 2, G10("/cgi-bin/camctrl.cg?recall=2")},
    {23, 5, 0, 0, 0, 0, 20, ""},
    {23, 6, 0, 0, 0, 0, 20, P10("/cgi-bin/camctrl.cg?addpos=20")},
    {23, 3, 0, 0, 0, 0, 0, ""},
    // Family S over HTTP (25); the SDK kind (24) never builds a request.
    {25, 1, 0, 40, W, Hh, 0, G11("/cgi-bin/ptz.cgi?action=start&channel=2&code=Up&arg1=0&arg2=5&arg3=0")},
    {25, 1, -3, -3, W, Hh, 0, G11("/cgi-bin/ptz.cgi?action=start&channel=2&code=LeftUp&arg1=1&arg2=1&arg3=0")},
    {25, 3, 0, 0, 0, 0, 0, G11("/cgi-bin/ptz.cgi?action=start&channel=2&code=ZoomTele&arg1=0&arg2=0&arg3=0")},
    {25, 8, 0, 0, 0, 0, 0, G11("/cgi-bin/ptz.cgi?action=stop&channel=2&code=ZoomWide&arg1=0&arg2=0&arg3=0")},
    {25, 5, 0, 0, 0, 0, 6, G11("/cgi-bin/ptz.cgi?action=start&channel=2&code=GotoPreset&arg1=0&arg2=6&arg3=0")},
    {25, 9, 0, 0, 0, 0, 0, G11("")},
    {24, 5, 0, 0, 0, 0, 6, ""},
    // Family T (26), the path with its leading slash.
    {26, 5, 0, 0, 0, 0, 2, G10("/cgi-bin/action.fcgi?action=set_setup&menu=video.af&af_cmd=zoom&af_value=250")},
    {26, 5, 0, 0, 0, 0, 4, ""},
    // Family U (27): the login in the query, no Authorization line.
    {27, 1, 5, 5, W, Hh, 0, "GET /cgi-bin/CGIProxy.fcgi?cmd=ptzMoveTopRight&usr=admin&pwd=secret HTTP/1.0\r\n\r\n"},
    {27, 7, 0, 0, 0, 0, 0, "GET /cgi-bin/CGIProxy.fcgi?cmd=ptzStopRun&usr=admin&pwd=secret HTTP/1.0\r\n\r\n"},
    {27, 1, 0, 0, W, Hh, 0, "GET  HTTP/1.0\r\n\r\n"},
    {27, 3, 0, 0, 0, 0, 0, ""},
    // Family W (29).
    {29, 3, 0, 0, 0, 0, 0, G10("/SetPTZ.cgi?Dir=ZoomInStart")},
    {29, 8, 0, 0, 0, 0, 0, G10("/SetPTZ.cgi?Dir=Stop")},
    {29, 5, 0, 0, 0, 0, 1, ""},
    // No PTZ.
    {0, 5, 0, 0, 0, 0, 1, ""},
    {30, 5, 0, 0, 0, 0, 1, ""},
};

// Every family against every command type with the same numbers: types 0
// and 1 a point (10, 10) and a vector (-5, -5) in a 640 x 480 picture,
// types 5, 6 and 10 preset 3, the others zeros; each from a fresh head
// state. Family 24 (SDK calls) and family 28 (relay lines) send no request
// text: their rows are shown with their peers.
struct Colonne {
    // Held in the row because the position in the table is not the family number: family 28 has no
    // row, so 29 follows 27 directly.
    int32_t Famille;
    // The index is the command type, 0 to 10, so the order of the texts matters and a silent type
    // needs its "". An entry left out at the end would become a null pointer, which the test must
    // not compare with a std::string.
    const char* Attendus[11];
};

// Traced examples of the arithmetic. Family 21 takes the distance from the centre times 3.75,
// rounded: (10 - 320) x 3.75 = -1162.5 gives -1163. Family 5 also measures from the centre and
// adds 30 to a vector: 10 - 320 = -310 for the point, -5 - 320 + 30 = -295 for the vector. Family
// 11 adds the same 30, so -5 becomes 25. Family 13 maps speeds to steps, so -5 becomes -20.
const Colonne kMatrice[] = {
    {0, {
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
    }},
    {1, {
        G10("/axis-cgi/com/ptz.cgi?camera=1&center=10,10&imagewidth=640&imageheight=480"),
        G10("/axis-cgi/com/ptz.cgi?camera=1&continuouspantiltmove=-5,-5"),
        G10("/axis-cgi/com/ptz.cgi?camera=1&continuouspantiltmove=0,0"),
        G10("/axis-cgi/com/ptz.cgi?camera=1&rzoom=100"),
        G10("/axis-cgi/com/ptz.cgi?camera=1&rzoom=-100"),
        G10("/axis-cgi/com/ptz.cgi?camera=1&gotoserverpresetno=3"),
        G10("/axis-cgi/com/ptz.cgi?camera=1&setserverpresetno=3"),
        "",
        G10("/axis-cgi/com/ptz.cgi?camera=1&continuouszoommove=0"),
        "",
        "",
    }},
    {2, {
        G10("/axis-cgi/com/ptz.cgi?camera=1&center=10,10&imagewidth=640&imageheight=480"),
        G10("/axis-cgi/com/ptz.cgi?camera=1&continuouspantiltmove=-50,-50"),
        G10("/axis-cgi/com/ptz.cgi?camera=1&continuouspantiltmove=0,0"),
        G10("/axis-cgi/com/ptz.cgi?camera=1&rzoom=100"),
        G10("/axis-cgi/com/ptz.cgi?camera=1&rzoom=-100"),
        G10("/axis-cgi/com/ptz.cgi?camera=1&gotoserverpresetno=3"),
        G10("/axis-cgi/com/ptz.cgi?camera=1&setserverpresetno=3"),
        "",
        G10("/axis-cgi/com/ptz.cgi?camera=1&continuouszoommove=0"),
        "",
        "",
    }},
    {3, {
        G10("/command/ptzf.cgi?directPT=10,10"),
        G10("/command/ptzf.cgi?directPT=315,235"),
        "",
        G10("/command/ptzf.cgi?RelativeZoom=0200"),
        G10("/command/ptzf.cgi?RelativeZoom=FE00"),
        G10("/command/presetposition.cgi?PresetCall=3,24"),
        G10("/command/presetposition.cgi?PresetSet=3,3"),
        "",
        "",
        "",
        "",
    }},
    {4, {
        G10("/command/ptzf.cgi?directPT=10,10"),
        G10("/command/ptzf.cgi?directPT=315,235"),
        "",
        G10("/command/ptzf.cgi?relative=1107"),
        G10("/command/ptzf.cgi?relative=1007"),
        G10("/command/ptzf.cgi?VISCA=8101043F0203FF"),
        G10("/command/ptzf.cgi?VISCA=8101043F0103FF"),
        "",
        "",
        "",
        "",
    }},
    {5, {
        G10("/command/ptzf.cgi?AreaZoom=-310,-230,0,0,jpeg"),
        G10("/command/ptzf.cgi?AreaZoom=-295,-215,0,0,jpeg"),
        "",
        G10("/command/ptzf.cgi?RelativeZoom=0200"),
        G10("/command/ptzf.cgi?RelativeZoom=FE00"),
        G10("/command/presetposition.cgi?PresetCall=3,24"),
        G10("/command/presetposition.cgi?PresetSet=3,3"),
        "",
        "",
        "",
        "",
    }},
    {6, {
        G10("/api/param?camera.motion.pan=+10.00&camera.motion.tilt=-10.00"),
        G10("/api/param?camera.motion.pan=+10.00&camera.motion.tilt=-10.00"),
        "",
        G10("/api/param?camera.motion.zoom=+5.00"),
        G10("/api/param?camera.motion.zoom=-5.00"),
        G10("/api/param?camera.position(3).status=goto"),
        G10("/api/param?camera.position(3).status=save"),
        "",
        "",
        "",
        "",
    }},
    {7, {
        SANYO("/cgi-bin/opecmd.cgi?ope=51&cmd=1"),
        SANYO("/cgi-bin/opecmd.cgi?ope=51&cmd=1"),
        "",
        SANYO("/cgi-bin/opecmd.cgi?ope=51&cmd=9"),
        SANYO("/cgi-bin/opecmd.cgi?ope=51&cmd=10"),
        SANYO("/cgi-bin/opecmd.cgi?ope=11&execution=3"),
        SANYO("/cgi-bin/opecmd.cgi?ope=8&registration=3"),
        SANYO("/cgi-bin/opecmd.cgi?ope=51&cmd=12"),
        SANYO("/cgi-bin/opecmd.cgi?ope=51&cmd=11"),
        "",
        "",
    }},
    {8, {
        "",
        "",
        "",
        G10("/cgi-bin/camctrl?times=up"),
        G10("/cgi-bin/camctrl?times=down"),
        "",
        "",
        "",
        "",
        "",
        "",
    }},
    {9, {
        G10("/nphControlCamera?Direction=TiltUp"),
        G10("/nphControlCamera?Direction=TiltUp"),
        "",
        G10("/nphControlCamera?Direction=ZoomTele"),
        G10("/nphControlCamera?Direction=ZoomWide"),
        G10("/nphControlCamera?Direction=Preset&PresetOperation=Move&Data=3"),
        G10("/Set?Func=PresetName&Kind=3&Data=Preset=3"),
        "",
        "",
        "",
        "",
    }},
    {10, {
        G10("/cgi-bin/camctrl.cgi?move=left"),
        G10("/cgi-bin/camctrl.cgi?move=left"),
        G10(""),
        G10("/cgi-bin/camctrl.cgi?zoom=tele"),
        G10("/cgi-bin/camctrl.cgi?zoom=wide"),
        G10("/cgi-bin/recall.cgi?recall=3"),
        G10(""),
        G10(""),
        G10(""),
        G10(""),
        G10(""),
    }},
    {11, {
        DIGITUS("/cgi-bin/user/PTZ.cgi", "66", "action=set&info=coordinates&PointX=10&PointY=10&Resolution=640x480"),
        DIGITUS("/cgi-bin/user/PTZ.cgi", "66", "action=set&info=coordinates&PointX=25&PointY=25&Resolution=640x480"),
        "",
        DIGITUS("/cgi-bin/user/Serial.cgi", "61", "action=write&device=MASTER&data=07 D0 00 55 4B FE FF 6D 00 23"),
        DIGITUS("/cgi-bin/user/Serial.cgi", "61", "action=write&device=MASTER&data=07 D0 00 55 4B FD FF 6C 00 23"),
        DIGITUS("/cgi-bin/user/Serial.cgi", "61", "action=write&device=MASTER&data=07 D0 00 55 50 02 00 77 00 23"),
        DIGITUS("/cgi-bin/user/Serial.cgi", "55", "action=write&device=MASTER&data=07 D0 00 3C 51 02 00 5f"),
        "",
        "",
        "",
        "",
    }},
    {12, {
        G10("/decoder_control.cgi?command=6"),
        G10("/decoder_control.cgi?command=6"),
        G10("/decoder_control.cgi?command=0"),
        "",
        "",
        G10("/decoder_control.cgi?command=35"),
        G10("/decoder_control.cgi?command=34"),
        G10("/decoder_control.cgi?command=0"),
        "",
        "",
        "",
    }},
    {13, {
        K_CONTINU("105", "100", "100", "0"),
        K_CONTINU("105", "-20", "-20", "0"),
        K_CONTINU("101", "0", "0", "0"),
        K_CONTINU("102", "0", "0", "50"),
        K_CONTINU("103", "0", "0", "-50"),
        K_GOTO("3"),
        K_PRESET("131", "3"),
        K_CONTINU("101", "0", "0", "0"),
        K_CONTINU("101", "0", "0", "0"),
        "",
        "",
    }},
    {14, {
        P10("/admin/ptctl.cgi?move=left"),
        P10("/admin/ptctl.cgi?move=left"),
        "",
        "",
        "",
        P10("/admin/ptctl.cgi?move=p2"),
        P10("/admin/ptctl.cgi?position=2&positionname="),
        "",
        "",
        "",
        "",
    }},
    {15, {
        G10("/cgi-bin/camctrl/camctrl.cgi?move=left"),
        G10("/cgi-bin/camctrl/camctrl.cgi?move=left"),
        "",
        G10("/cgi-bin/camctrl/camctrl.cgi?zoom=tele"),
        G10("/cgi-bin/camctrl/camctrl.cgi?zoom=wide"),
        P10B("/cgi-bin/camctrl/recall.cgi", "33", "presetname=preset3&recall=preset3"),
        P10B("/cgi-bin/operator/preset.cgi", "29", "addpos=preset3&addpos=preset3"),
        "",
        "",
        "",
        P10B("/cgi-bin/operator/preset.cgi", "29", "delpos=preset3&delpos=preset3"),
    }},
    {16, {
        G10("/cgi-bin/camctrl/eCamCtrl.cgi?stream=1&move=left"),
        G10("/cgi-bin/camctrl/eCamCtrl.cgi?stream=1&move=left"),
        "",
        G10("/cgi-bin/camctrl/eCamCtrl.cgi?stream=1&zoom=tele"),
        G10("/cgi-bin/camctrl/eCamCtrl.cgi?stream=1&zoom=wide"),
        G10("/cgi-bin/camctrl/eRecall.cgi?stream=1&recall=3"),
        P10B("/cgi-bin/operator/ePreset.cgi", "17", "addpos=3&stream=1"),
        "",
        "",
        "",
        "",
    }},
    {17, {
        G10("/SetPTZ.cgi?Dir=Left&CH=0"),
        G10("/SetPTZ.cgi?Dir=Left&CH=0"),
        "",
        G10("/SetPTZ.cgi?Dir=ZoomIn&CH=0"),
        G10("/SetPTZ.cgi?Dir=ZoomOut&CH=0"),
        G10("/SetPTZ.cgi?Dir=Point3&CH=0"),
        G10("/SetPTZ.cgi?PointName=3:&Dir=Preset3&CH=0"),
        "",
        "",
        "",
        "",
    }},
    {18, {
        G10("/SetPTZ.cgi?Dir=Left&CH=1"),
        G10("/SetPTZ.cgi?Dir=Left&CH=1"),
        "",
        G10("/SetPTZ.cgi?Dir=ZoomIn&CH=1"),
        G10("/SetPTZ.cgi?Dir=ZoomOut&CH=1"),
        G10("/SetPTZ.cgi?Dir=Point3&CH=1"),
        G10("/SetPTZ.cgi?PointName=3:&Dir=Preset3&CH=1"),
        "",
        "",
        "",
        "",
    }},
    {19, {
        G10("/SetPTZ.cgi?Dir=Left&CH=2"),
        G10("/SetPTZ.cgi?Dir=Left&CH=2"),
        "",
        G10("/SetPTZ.cgi?Dir=ZoomIn&CH=2"),
        G10("/SetPTZ.cgi?Dir=ZoomOut&CH=2"),
        G10("/SetPTZ.cgi?Dir=Point3&CH=2"),
        G10("/SetPTZ.cgi?PointName=3:&Dir=Preset3&CH=2"),
        "",
        "",
        "",
        "",
    }},
    {20, {
        G10("/SetPTZ.cgi?Dir=Left&CH=3"),
        G10("/SetPTZ.cgi?Dir=Left&CH=3"),
        "",
        G10("/SetPTZ.cgi?Dir=ZoomIn&CH=3"),
        G10("/SetPTZ.cgi?Dir=ZoomOut&CH=3"),
        G10("/SetPTZ.cgi?Dir=Point3&CH=3"),
        G10("/SetPTZ.cgi?PointName=3:&Dir=Preset3&CH=3"),
        "",
        "",
        "",
        "",
    }},
    {21, {
        G10("/httpapi/SendPTZ?action=sendptz&PTZ_RELATIVEPOSITION=-1163,-863,0,0"),
        G10("/httpapi/SendPTZ?action=sendptz&PTZ_MOVE=leftdown,1,1"),
        G10("/httpapi/SendPTZ?action=sendptz&PTZ_MOVE=stop"),
        G10("/httpapi/SendPTZ?action=sendptz&PTZ_MOVE=zoomin"),
        G10("/httpapi/SendPTZ?action=sendptz&PTZ_MOVE=zoomout"),
        G10("/httpapi/SendPTZ?action=sendptz&PTZ_PRESETGOTO=3"),
        G10("/httpapi/SendPTZ?action=sendptz&PTZ_PRESETSET=3"),
        G10("/httpapi/SendPTZ?action=sendptz&PTZ_MOVE=stop"),
        "",
        "",
        "",
    }},
    {22, {
        IVS("24", "ptzid=1&cpantiltmove=1,2"),
        IVS("26", "ptzid=1&cpantiltmove=-5,-5"),
        IVS("24", "ptzid=1&cpantiltmove=0,0"),
        IVS("21", "ptzid=1&czoommove=100"),
        IVS("22", "ptzid=1&czoommove=-100"),
        IVS("26", "ptzid=1&gotodevicepreset=3"),
        IVS("27", "ptzid=1&storedevicepreset=3"),
        IVS("24", "ptzid=1&cpantiltmove=0,0"),
        IVS("19", "ptzid=1&czoommove=0"),
        "",
        "",
    }},
    {23, {
        G10("/cgi-bin/camctrl.cgi?move=left"),
        G10("/cgi-bin/camctrl.cgi?move=left"),
        "",
        "",
        "",
        G10("/cgi-bin/camctrl.cg?recall=3"),
        P10("/cgi-bin/camctrl.cg?addpos=3"),
        "",
        "",
        "",
        "",
    }},
    {24, {
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
    }},
    {25, {
        G11("/cgi-bin/ptz.cgi?action=start&channel=2&code=LeftUp&arg1=1&arg2=1&arg3=0"),
        G11("/cgi-bin/ptz.cgi?action=start&channel=2&code=LeftUp&arg1=1&arg2=1&arg3=0"),
        G11("/cgi-bin/ptz.cgi?action=stop&channel=2&code=Up&arg1=0&arg2=2&arg3=0"),
        G11("/cgi-bin/ptz.cgi?action=start&channel=2&code=ZoomTele&arg1=0&arg2=0&arg3=0"),
        G11("/cgi-bin/ptz.cgi?action=start&channel=2&code=ZoomWide&arg1=0&arg2=0&arg3=0"),
        G11("/cgi-bin/ptz.cgi?action=start&channel=2&code=GotoPreset&arg1=0&arg2=3&arg3=0"),
        G11("/cgi-bin/ptz.cgi?action=start&channel=2&code=SetPreset&arg1=0&arg2=3&arg3=0"),
        G11("/cgi-bin/ptz.cgi?action=stop&channel=2&code=Up&arg1=0&arg2=2&arg3=0"),
        G11("/cgi-bin/ptz.cgi?action=stop&channel=2&code=ZoomWide&arg1=0&arg2=0&arg3=0"),
        G11(""),
        G11(""),
    }},
    {26, {
        "",
        "",
        "",
        G10("/cgi-bin/action.fcgi?action=set_setup&menu=video.af&af_cmd=zoom&af_value=50"),
        G10("/cgi-bin/action.fcgi?action=set_setup&menu=video.af&af_cmd=zoom&af_value=0"),
        G10("/cgi-bin/action.fcgi?action=set_setup&menu=video.af&af_cmd=zoom&af_value=500"),
        "",
        "",
        "",
        "",
        "",
    }},
    {27, {
        PROXY("ptzMoveTopLeft"),
        PROXY("ptzMoveBottomLeft"),
        PROXY("ptzStopRun"),
        "",
        "",
        "",
        "",
        PROXY("ptzStopRun"),
        "",
        "",
        "",
    }},
    {29, {
        "",
        "",
        "",
        G10("/SetPTZ.cgi?Dir=ZoomInStart"),
        G10("/SetPTZ.cgi?Dir=ZoomOutStart"),
        "",
        "",
        "",
        G10("/SetPTZ.cgi?Dir=Stop"),
        "",
        "",
    }},
    {30, {
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
    }},
};

// Gives each test its own stream object, set up with known values and asked for texts directly.
// Google Test builds a new fixture for every test, so what one leaves in flux cannot reach the
// next; values outside the fixture, such as PasZoomAxis, do carry over.
class TetePtz : public ::testing::Test {
protected:
    // The values chosen here reappear inside the expected texts, so changing one means changing
    // the macros or rows that quote it. The order matters too: the configuration is completed
    // first, then the stream is built from it, then the stream's own fields are filled.
    void SetUp() override {
        // Done before the stream is built, so that the program folder is already the temporary one
        // when the constructor runs.
        FixeDossierProgramme(dir.Path().c_str());
        // The config member has no initialiser, so its fields hold indeterminate values until this
        // line. It must stay ahead of the assignments below, which it would otherwise wipe.
        std::memset(&config, 0, sizeof config);
        config.IndiceCamera = 3;
        config.Canal = 1;
        config.RoleFlux = 1;
        // This codec is what makes family 5 end its area zoom with "jpeg" and family 16 ask for
        // stream=1.
        config.Codec = 1;
        plat::CopyText(config.NomHote, "127.0.0.2");
        plat::CopyText(config.DossierCamera, dir / "cam");
        // Built only now because the constructor receives the configuration; a field of config
        // changed after this line is not part of what was handed over here.
        flux = std::make_unique<TH_RecupVideo>(true, 4, config);
        plat::CopyText(flux->Utilisateur, "admin");
        plat::CopyText(flux->MotDePasse, "secret");
        plat::CopyText(flux->AdresseIP, "127.0.0.2");
        flux->PortHttp = 8080;
        // Appears as channel=2 in the requests of family 25. It differs from Canal, set to 1
        // above, so a mix-up of the two would show in the text.
        flux->CanalPtz = 2;
        plat::CopyText(flux->LigneCookie, "Cookie: id=42");
        // Replaces the whole path when family 1 recalls preset 13. Pelco14 is not filled here, so
        // the table expects preset 14 to go out by number like the others.
        plat::CopyText(flux->Pelco13, "/preset/pelco13");
    }
    // Runs one command through the builder and returns the text it wrote, empty when nothing was
    // built. It resets nothing except the family, so successive calls in a test see the pending
    // stops, zoom position and flags left by the earlier ones; tests that need a clean state clear
    // those fields themselves. A non-zero secondaire selects the second controller.
    std::string Construit(int32_t famille, uint32_t type, int32_t x, int32_t y, int32_t l, int32_t h, int32_t p,
                          uint8_t secondaire = 0) {
        flux->TypePtz = famille;
        // Sized by the builder's own constant, so the buffer follows if the largest request grows.
        char sortie[TH_RecupVideo::TailleCommandePtz];
        // No text has a length of -1, so a builder that returned without setting the length would
        // fail the check below, even for a command that builds nothing.
        int32_t lg = -1;
        flux->ConstruitCommandePTZ(secondaire, type, x, y, l, h, p, sortie, lg);
        // Ties the two results together: the reported length must stop exactly at the terminating
        // zero, also for an empty text, where both must give 0. An EXPECT is needed because the
        // ASSERT macros return without a value and cannot be used in a function that returns a
        // string.
        EXPECT_EQ(lg, static_cast<int32_t>(std::strlen(sortie)));
        return std::string(sortie, lg);
    }
    // Declared before flux, and members are destroyed in reverse order, so the stream is gone
    // before the temporary folder is released.
    TempDir dir;
    ConfigCamera config;
    // A pointer because the stream cannot be built until SetUp has filled config.
    std::unique_ptr<TH_RecupVideo> flux;
};

} // namespace

// Runs the rows of kTable one after the other on the same stream. EXPECT rather than ASSERT lets
// the remaining rows run after a mismatch, and the message names the family, type and numbers so
// that the failing row can be found.
TEST_F(TetePtz, EveryFamilyBuildsItsRequestTexts) {
    for (const Ligne& l : kTable) {
        // These three fields are the memory of earlier commands that can change a later text:
        // continuous instead of stepped zoom, the code a stop must send, and the lens position.
        // Clearing them makes each row independent of its place in the table.
        flux->ZoomContinu = 0;
        flux->CodeArretPtz = 0;
        flux->ValeurZoomAf = 0;
        // The left side is a std::string, so this compares characters and not pointers.
        EXPECT_EQ(Construit(l.Famille, l.Type, l.X, l.Y, l.L, l.H, l.P), l.Attendu)
            << "family " << l.Famille << " type " << l.Type << " (" << l.X << ", " << l.Y << ", " << l.L << "x" << l.H
            << ", preset " << l.P << ")";
    }
}

// Shows the two ways family 1 zooms: a relative step while ZoomContinu is 0, and a speed that
// lasts until a stop when it is 1.
TEST_F(TetePtz, AxisZoomFollowsTheSettingsStepAndTheContinuousFlag) {
    // Added to the basic step of 100, hence rzoom=150; the rows with rzoom=100 and rzoom=-100 rely
    // on this setting being 0.
    PasZoomAxis = 50;
    EXPECT_EQ(Construit(1, 3, 0, 0, 0, 0, 0), G10("/axis-cgi/com/ptz.cgi?camera=1&rzoom=150"));
    // This setting is not a member of the fixture, so it must be put back here, or later tests in
    // the same process would expect one step and get another.
    PasZoomAxis = 0;
    // With the flag up, zooming out sends the speed -1 where the table expects rzoom=-100.
    flux->ZoomContinu = 1;
    EXPECT_EQ(Construit(1, 4, 0, 0, 0, 0, 0), G10("/axis-cgi/com/ptz.cgi?camera=1&continuouszoommove=-1"));
    EXPECT_EQ(Construit(1, 8, 0, 0, 0, 0, 0), G10("/axis-cgi/com/ptz.cgi?camera=1&continuouszoommove=0"));
    // The stop has a second effect beyond its text: it lowers the flag, so the next zoom is
    // stepped again unless someone raises it.
    EXPECT_EQ(flux->ZoomContinu.load(), 0);
}

// A non-zero secondaire makes the builder use the dialect of family 1 and the second login,
// whatever TypePtz says.
TEST_F(TetePtz, SecondControllerSpeaksTheFirstFamilyWithItsOwnLogin) {
    plat::CopyText(flux->UserPtzSecondaire, "op");
    plat::CopyText(flux->MdpPtzSecondaire, "pw");
    // op:pw; the x10 rule still looks at the camera's own family.
    EXPECT_EQ(Construit(2, 1, 3, -2, W, Hh, 0, 1),
              "GET /axis-cgi/com/ptz.cgi?camera=1&continuouspantiltmove=30,-20 HTTP/1.0\r\n"
              "Authorization: Basic b3A6cHc=\r\n\r\n");
    // Family 13 alone would answer with its PUT to presets/2/goto. The request expected here shows
    // that the second controller's dialect replaces it entirely, and that the preset number passes
    // through unchanged.
    EXPECT_EQ(Construit(13, 5, 0, 0, 0, 0, 2, 1),
              "GET /axis-cgi/com/ptz.cgi?camera=1&gotoserverpresetno=2 HTTP/1.0\r\n"
              "Authorization: Basic b3A6cHc=\r\n\r\n");
}

// Checks what a command leaves behind in the stream, which later stop commands read. The order of
// the calls is therefore part of the test: each stop is meaningful only after the move or zoom
// before it.
TEST_F(TetePtz, OneShotMovesAndSteppedZoomsLeaveTheirStopsPending) {
    Construit(12, 0, 630, 240, W, Hh, 0); // right: command 4, stopped by 5
    // A type 0 command is a single click with no release to end it, so the builder records that a
    // stop is still owed.
    EXPECT_EQ(flux->ArretPtzAttendu.load(), 1);
    // The stop depends on the last move: after command 4 it is 5, whereas the matrix, from a
    // cleared state, expects command 0 for the same type.
    EXPECT_EQ(Construit(12, 7, 0, 0, 0, 0, 0), G10("/decoder_control.cgi?command=5"));

    // The speed in arg2 is scaled down from the vector: 40 gives 5, and the table has -3 giving 1.
    EXPECT_EQ(Construit(25, 1, 0, 40, W, Hh, 0), G11("/cgi-bin/ptz.cgi?action=start&channel=2&code=Up&arg1=0&arg2=5&arg3=0"));
    // Remembered by the move for the stop that follows; 0 is the cleared value.
    EXPECT_EQ(flux->CodeArretPtz, 1);
    // Keeps the path alone, without the method, the HTTP version or the headers.
    EXPECT_STREQ(flux->DernierCheminPtz, "/cgi-bin/ptz.cgi?action=start&channel=2&code=Up&arg1=0&arg2=5&arg3=0");
    // The remembered code 1 selects code=Down in the stop. From a cleared state the same command
    // gives code=Up, as the matrix shows, so this text proves that the stored code was used.
    EXPECT_EQ(Construit(25, 2, 0, 0, 0, 0, 0), G11("/cgi-bin/ptz.cgi?action=stop&channel=2&code=Down&arg1=0&arg2=2&arg3=0"));

    Construit(22, 3, 0, 0, 0, 0, 0);
    // With ZoomContinu at 0 a zoom counts as a step, and this family sends it as a speed, so a
    // stop has to follow. The type 8 command below is that stop and clears the mark.
    EXPECT_EQ(flux->ArretZoomAttendu.load(), 1);
    Construit(22, 8, 0, 0, 0, 0, 0);
    EXPECT_EQ(flux->ArretZoomAttendu.load(), 0);
    // A continuous zoom is not a step, so the builder must leave no stop pending. The mark was
    // seen at 0 just above, so finding it at 0 again shows that this zoom did not raise it.
    flux->ZoomContinu = 1;
    Construit(13, 3, 0, 0, 0, 0, 0);
    EXPECT_EQ(flux->ArretZoomAttendu.load(), 0);
}

// Family 26 has no relative zoom: each request carries an absolute position that the builder keeps
// in ValeurZoomAf and moves by 50, within 0 to 500.
TEST_F(TetePtz, LensZoomStepsStayBetweenTheEnds) {
    const std::string debut = "GET /cgi-bin/action.fcgi?action=set_setup&menu=video.af&af_cmd=zoom&af_value=";
    // No reset between the calls, since the growth from 50 to 150 is the point. The text must
    // begin with the expected path, and the space after the number keeps 50 from matching 500.
    for (int v : {50, 100, 150})
        EXPECT_EQ(Construit(26, 3, 0, 0, 0, 0, 0).find(debut + std::to_string(v) + " "), 0u);
    // 460 + 50 would be 510, past the end, so the position is cut to 500.
    flux->ValeurZoomAf = 460;
    Construit(26, 3, 0, 0, 0, 0, 0);
    EXPECT_EQ(flux->ValeurZoomAf, 500);
    // 30 - 50 would be -20, so the position is raised to 0; the field is signed here only in the
    // arithmetic, not in what is kept.
    flux->ValeurZoomAf = 30;
    Construit(26, 4, 0, 0, 0, 0, 0);
    EXPECT_EQ(flux->ValeurZoomAf, 0);
}

// In a query "&" ends a value and "#" ends the query, so a login holding them must be escaped or
// the head would read another one. The percent sign itself becomes %25, once, so the codes
// produced for the other characters are not escaped a second time.
TEST_F(TetePtz, LoginInTheQueryIsPercentEncoded) {
    plat::CopyText(flux->Utilisateur, "a&b=c");
    plat::CopyText(flux->MotDePasse, "p w#%");
    EXPECT_EQ(Construit(27, 2, 0, 0, 0, 0, 0),
              "GET /cgi-bin/CGIProxy.fcgi?cmd=ptzStopRun&usr=a%26b%3Dc&pwd=p%20w%23%25 HTTP/1.0\r\n\r\n");
}

// A line break inside a stored value would end a header or the request line early, so the builder
// returns an empty text instead. Each check uses a command that depends on the value just changed,
// because the earlier bad values stay in place.
TEST_F(TetePtz, LineBreaksInValuesBuildNothing) {
    plat::CopyText(flux->Pelco14, "/p\r\nX-Injected: 1");
    // Preset 14 takes its path from Pelco14 once that is filled, which is how the line break
    // reaches the request line.
    EXPECT_EQ(Construit(1, 5, 0, 0, 0, 0, 14), "");
    plat::CopyText(flux->LigneCookie, "Cookie: a\r\nX: b");
    // Family 7 is the one here that sends the cookie line.
    EXPECT_EQ(Construit(7, 5, 0, 0, 0, 0, 1), "");
    plat::CopyText(flux->Utilisateur, "ad\nmin");
    // The login is refused although Base64 would hide the line break in the finished text, so the
    // rule applies to the value itself. A lone line feed is enough, without a carriage return.
    EXPECT_EQ(Construit(1, 2, 0, 0, 0, 0, 0), "");
}

// Family 28 writes short fields ended by semicolons to a local TCP relay instead of building a
// request, so the texts are read from the socket. The test plays the relay: it listens, reads what
// arrives, closes, and listens again.
TEST_F(TetePtz, RelayFamilyWritesLinesAndReconnects) {
    // The relay's port is fixed by the camera number.
    ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
    // Held by pointer so that it can be closed in the middle of the test and replaced by another
    // on the same port.
    auto ecoute = std::make_unique<plat::TcpListener>();
    // Must listen before the first command, since the builder opens the connection itself when it
    // has something to write.
    ASSERT_TRUE(ecoute->Listen(BasePortPivoral + flux->NumeroCamera, "127.0.0.1"));
    // The three commands run before Accept on the same thread. This works because the system
    // completes the connection in the listener's queue and holds the bytes until they are read.
    Construit(28, 1, 20, 0, W, Hh, 0);
    Construit(28, 1, 50, -60, W, Hh, 0);
    Construit(28, 0, Gx, Gy, W, Hh, 0);
    auto relais = ecoute->Accept(5000);
    ASSERT_TRUE(relais);
    std::string recu;
    char b[64];
    // TCP keeps no message limits: the three commands may arrive in one read or in several, so
    // reading goes on until the 12 expected bytes are there. A silent relay ends the test after 5
    // seconds instead of hanging it.
    while (recu.size() < 12) {
        const int n = relais->ReadWithTimeout(b, sizeof b, 5000);
        ASSERT_GT(n, 0);
        recu.append(b, n);
    }
    // Two fields for each command: "6;2;", "7;8;" and "3;5;". The second grows with the vector, 2
    // for 20 and 8 for (50, -60), and is 5 for a point.
    EXPECT_EQ(recu, "6;2;7;8;3;5;");
    // The relay goes away and comes back: the next command reconnects.
    relais.reset();
    // The listener must go as well as the connection, to free the port for the new one.
    ecoute.reset();
    // Waits until the stream's own socket has something to report, here the closing by the peer.
    // Without the wait, the next command could be written to the old connection before the end is
    // noticed, and be lost.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return flux->SocketPivoral.WaitData(0) != 0; }, 5000));
    ecoute = std::make_unique<plat::TcpListener>();
    ASSERT_TRUE(ecoute->Listen(BasePortPivoral + flux->NumeroCamera, "127.0.0.1"));
    // This single command must both open a new connection and deliver its line, since nothing else
    // prompts the stream to reconnect.
    Construit(28, 5, 0, 0, 0, 0, 3);
    relais = ecoute->Accept(5000);
    ASSERT_TRUE(relais);
    const int n = relais->ReadWithTimeout(b, sizeof b, 5000);
    ASSERT_GT(n, 0);
    // Preset commands take three fields, the last being the preset number; storing one starts with
    // 11 instead of 12, as the longer text below shows.
    EXPECT_EQ(std::string(b, n), "12;5;3;");

    // Every type with the numbers of the request matrix: 9 and 10 write nothing.
    for (uint32_t type = 0; type <= 10; ++type) {
        const int32_t v = type == 0 ? 10 : -5;
        const bool point = type <= 1;
        Construit(28, type, point ? v : 0, point ? v : 0, point ? W : 0, point ? Hh : 0,
                  type == 5 || type == 6 || type == 10 ? 3 : 0);
    }
    // By type: "4;5;" for 0, "4;2;" for 1, "0;2;" for 2, "1;2;" for 3, "2;2;" for 4, "12;5;3;" for
    // 5, "11;5;3;" for 6, then "0;2;" for both 7 and 8.
    const std::string attendu = "4;5;4;2;0;2;1;2;2;2;12;5;3;11;5;3;0;2;0;2;";
    recu.clear();
    // Stops at the expected length, so a missing field shows as a failed read after the timeout
    // and a wrong one in the comparison below.
    while (recu.size() < attendu.size()) {
        const int m = relais->ReadWithTimeout(b, sizeof b, 5000);
        ASSERT_GT(m, 0);
        recu.append(b, m);
    }
    EXPECT_EQ(recu, attendu);
}


// Fills the gaps that kTable leaves: every listed family is asked for all eleven types, so a type
// that starts or stops being answered is noticed even where no edge case is known.
TEST_F(TetePtz, EveryFamilyAnswersEveryTypeWithItsExactText) {
    for (const Colonne& c : kMatrice) {
        // The bound must match the eleven texts of Attendus, which this index reads.
        for (uint32_t type = 0; type <= 10; ++type) {
            // Cleared for each type and not only for each family: a move of type 1 would otherwise
            // set the stop code that type 2 sends next, and family 25 would answer with another
            // code.
            flux->ZoomContinu = 0;
            flux->CodeArretPtz = 0;
            flux->ValeurZoomAf = 0;
            const bool point = type <= 1;
            // Two different values let the table tell a point from a vector: 10 lies near the top
            // left corner, while -5 is a speed towards the left and cannot be a pixel.
            const int32_t v = type == 0 ? 10 : -5;
            // Other types get 0 as preset, so a family that wrongly used the number there would
            // show it.
            const int32_t p = type == 5 || type == 6 || type == 10 ? 3 : 0;
            EXPECT_EQ(Construit(c.Famille, type, point ? v : 0, point ? v : 0, point ? W : 0, point ? Hh : 0, p),
                      c.Attendus[type])
                << "family " << c.Famille << " type " << type;
        }
    }
}
