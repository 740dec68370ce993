// The RTSP request texts of every camera kind. Each camera family expects
// its requests byte for byte as its own clients send them (header order,
// user agent, a port in the URL or not): texts are written whole, never
// assembled from a common order.
#include "U_TableRtsp.h"

#include "U_ConfigCamera.h"
#include "platform/Text.h"

#include <cstring>
#include <string_view>

namespace {

// ---- Texts several kinds share ----

// Clients of the Axis family: a port in the URL.
constexpr const char* DescribeAxis = "DESCRIBE rtsp://{ip}:{port}{url} RTSP/1.0\r\nCSeq: {cseq}\r\n"
                                     "User-Agent: Axis AMC\r\nAccept: application/sdp\r\n{basic}\r\n";
// {transport} is filled from the row's Transport column, so one text serves both TCP and UDP rows.
// {basic} writes its header line with its own line end; the \r\n after it is therefore the blank
// line that closes the request.
constexpr const char* SetupAxis =
    "SETUP rtsp://{ip}:{port}{url_setup} RTSP/1.0\r\nCSeq: {cseq}\r\nTransport: {transport}\r\n"
    "User-Agent: Axis AMC\r\nAccept: application/sdp\r\n{basic}\r\n";
// {session}, unlike {basic}, is written without a line end, so the text adds \r\n after it. A
// Session value that already ended in \r\n would put a blank line there and close the header
// before the authorization.
constexpr const char* PlayAxis = "PLAY rtsp://{ip}:{port}{url_play} RTSP/1.0\r\nCSeq: {cseq}\r\n{session}\r\n"
                                 "User-Agent: Axis AMC\r\nAccept: application/sdp\r\n{basic}\r\n";
// Session keep-alives go on PLAY's URL with its user agent and authorization.
constexpr const char* EntretienAxis = "{methode} rtsp://{ip}:{port}{url_play} RTSP/1.0\r\nCSeq: {cseq}\r\n{session}\r\n"
                                      "User-Agent: Axis AMC\r\n{basic}\r\n";
// The same without a port in the URL.
constexpr const char* DescribeAxisSansPort = "DESCRIBE rtsp://{ip}{url} RTSP/1.0\r\nCSeq: {cseq}\r\n"
                                             "User-Agent: Axis AMC\r\nAccept: application/sdp\r\n{basic}\r\n";
constexpr const char* SetupAxisSansPort =
    "SETUP rtsp://{ip}{url_setup} RTSP/1.0\r\nCSeq: {cseq}\r\nTransport: {transport}\r\n"
    "User-Agent: Axis AMC\r\nAccept: application/sdp\r\n{basic}\r\n";
constexpr const char* PlayAxisSansPort = "PLAY rtsp://{ip}{url_play} RTSP/1.0\r\nCSeq: {cseq}\r\n{session}\r\n"
                                         "User-Agent: Axis AMC\r\nAccept: application/sdp\r\n{basic}\r\n";
// {methode} comes from the request's values and not from the row, so one text can carry whichever
// keep-alive method the caller has settled on.
constexpr const char* EntretienAxisSansPort = "{methode} rtsp://{ip}{url_play} RTSP/1.0\r\nCSeq: {cseq}\r\n{session}\r\n"
                                              "User-Agent: Axis AMC\r\n{basic}\r\n";

// Our own client name; SETUP without a port.
constexpr const char* DescribeQora = "DESCRIBE rtsp://{ip}:{port}{url} RTSP/1.0\r\nCSeq: {cseq}\r\n"
                                     "User-Agent: QORAtelier\r\nAccept: application/sdp\r\n{basic}\r\n";
// The port is left out here only; DESCRIBE, PLAY and the keep-alive of the same group do name it,
// so the four texts can't be aligned with each other.
constexpr const char* SetupQora = "SETUP rtsp://{ip}{url_setup} RTSP/1.0\r\nCSeq: {cseq}\r\nTransport: {transport}\r\n"
                                  "User-Agent: QORAtelier\r\nAccept: application/sdp\r\n{basic}\r\n";
constexpr const char* PlayQora = "PLAY rtsp://{ip}:{port}{url_play} RTSP/1.0\r\nCSeq: {cseq}\r\n{session}\r\n"
                                 "User-Agent: QORAtelier\r\nAccept: application/sdp\r\n{basic}\r\n";
// No Accept line, unlike PLAY: the keep-alive asks for no description.
constexpr const char* EntretienQora = "{methode} rtsp://{ip}:{port}{url_play} RTSP/1.0\r\nCSeq: {cseq}\r\n{session}\r\n"
                                      "User-Agent: QORAtelier\r\n{basic}\r\n";

// Brickcom: OPTIONS on a session URL, the channel of the turn, interleaved TCP.
constexpr const char* OptionsBrickcom = "OPTIONS rtsp://{ip}:{port}{url} RTSP/1.0\r\nCSeq: {cseq}\r\n"
                                        "User-Agent: QORATE QN7\r\n\r\n";
// Sent as the second request, after OPTIONS, on the same {url}. The Brickcom texts have no
// authorization placeholder, so the blank line is written out as \r\n\r\n.
constexpr const char* DescribeBrickcom = "DESCRIBE rtsp://{ip}:{port}{url} RTSP/1.0\r\nCSeq: {cseq}\r\n"
                                         "Accept: application/sdp\r\nUser-Agent: QORATE QN7\r\n\r\n";
// From here on the session part of the path is gone: DESCRIBE goes to /Session=00000000/channel2
// on turn channel 2, SETUP to /channel2/track1 and PLAY to /channel2.
constexpr const char* SetupBrickcom = "SETUP rtsp://{ip}{url_setup} RTSP/1.0\r\nCSeq: {cseq}\r\n"
                                      "Transport: {transport}\r\nUser-Agent: QORATE QN7\r\n\r\n";
// The range is open-ended: play from the start with no stop time.
constexpr const char* PlayBrickcom = "PLAY rtsp://{ip}{url_play} RTSP/1.0\r\nCSeq: {cseq}\r\nRange: npt=0.000-\r\n"
                                     "User-Agent: QORATE QN7\r\n\r\n";
// Its PLAY names no session (the URL does): the keep-alive names the one
// the SETUP answer gave, or the server could not tell which it keeps.
constexpr const char* EntretienBrickcom = "{methode} rtsp://{ip}{url_play} RTSP/1.0\r\nCSeq: {cseq}\r\n{session}\r\n"
                                          "User-Agent: QORATE QN7\r\n\r\n";

// Samsung: Basic first, then the answer to the camera's challenge, the
// authorisation before the transport.
constexpr const char* DescribeDigestSamsung = "DESCRIBE rtsp://{ip}:{port}{url} RTSP/1.0\r\nCSeq: {cseq}\r\n"
                                              "User-Agent: QORAtelier\r\nAccept: application/sdp\r\n{digest}\r\n";
// "Transport:" follows {auth} with no \r\n between them because both forms of {auth} end their own
// line. Adding one would close the header before the transport is given.
constexpr const char* SetupSamsung = "SETUP rtsp://{ip}:{port}{url_setup} RTSP/1.0\r\nCSeq: {cseq}\r\n"
                                     "User-Agent: QORAtelier\r\nAccept: application/sdp\r\n{auth}"
                                     "Transport: {transport}\r\n\r\n";
// {auth} is Basic until the values say Digest is asked for, so the same text works before and
// after the challenge.
constexpr const char* PlaySamsung = "PLAY rtsp://{ip}:{port}{url_play} RTSP/1.0\r\nCSeq: {cseq}\r\n"
                                    "User-Agent: QORAtelier\r\nAccept: application/sdp\r\n{auth}\r\n";
// The method is fixed and the URL is the DESCRIBE one, so this text sits in the Entretien column
// and not in EntretienSession, whose texts take {methode}.
constexpr const char* EntretienSamsung = "GET_PARAMETER rtsp://{ip}:{port}{url} RTSP/1.0\r\nCSeq: {cseq}\r\n{auth}\r\n";

// Planet: DESCRIBE carries the transport too.
constexpr const char* DescribePlanet =
    "DESCRIBE rtsp://{ip}:{port}{url} RTSP/1.0\r\nCSeq: {cseq}\r\nTransport: {transport}\r\n"
    "User-Agent: Axis AMC\r\nAccept: application/sdp\r\n{basic}\r\n";

// Also what {transport_modele} writes when the values don't ask for UDP, so a change here reaches
// the Dahua row too.
constexpr const char* Tcp = "RTP/AVP/TCP;unicast";
// Channels 0 and 1 of the RTSP connection carry RTP and RTCP respectively.
constexpr const char* TcpEntrelace = "RTP/AVP/TCP;unicast;interleaved=0-1";
// Holds a placeholder itself, so it is expanded a second time when {transport} is met: with client
// port 5000 the header reads client_port=5000-5001.
constexpr const char* Udp = "RTP/AVP;unicast;client_port={ports_client}";

// ---- One row per kind ----

constexpr LigneCamera Table[] = {
    // H.264 path.
    {.Nom = "Brickcom H.264", .Famille = FamilleType::H264, .Type = H264Brickcom, .Variante = VarianteCodec::Toutes,
     .OptionsDAbord = true, .CSeqDepart = 1, .EtapeDepart = 1,
     .Url = "/Session=00000000/channel{canal_tour}", .UrlSetup = "/channel{canal_tour}/track1",
     .UrlPlay = "/channel{canal_tour}", .Transport = TcpEntrelace,
     .Premiere = OptionsBrickcom, .ApresOptions = DescribeBrickcom, .Setup = SetupBrickcom, .Play = PlayBrickcom,
     .EntretienSession = EntretienBrickcom},
    {.Nom = "NG H.264", .Famille = FamilleType::H264, .Type = H264Ng, .Variante = VarianteCodec::Toutes,
     .EtapeDepart = 2,
     .Url = "/rtpvideo1.sdp", .UrlSetup = "/rtpvideo1.sdp/track1", .UrlPlay = "/rtpvideo1.sdp", .Transport = Tcp,
     .Premiere = DescribeQora, .Setup = SetupQora, .Play = PlayQora, .EntretienSession = EntretienQora},
    // The configurable variant: path, parameters and track come from the
    // model; Digest once the camera asks for it; keep-alive by GET_PARAMETER
    // or by an HTTP request, and a TEARDOWN when the recorder stops.
    {.Nom = "Dahua H.264", .Famille = FamilleType::H264, .Type = H264Dahua, .Variante = VarianteCodec::Toutes,
     .EtapeDepart = 2, .Transport = "{transport_modele}",
     .Premiere = "DESCRIBE rtsp://{ip}:{port}{chemin}{param} RTSP/1.0\r\nCSeq: {cseq}\r\n"
                 "User-Agent: QORAtelier\r\n{basic_sans_login}\r\n",
     .DescribeDefi = "DESCRIBE rtsp://{ip}:{port}{chemin}{param} RTSP/1.0\r\nCSeq: {cseq}\r\n"
                     "User-Agent: QORAtelier\r\n{auth_defi_recu}\r\n",
     .Setup = "SETUP rtsp://{ip}:{port}{chemin}{piste}{param} RTSP/1.0\r\nCSeq: {cseq}\r\nTransport: {transport}\r\n"
              "User-Agent: QORAtelier\r\n{auth}\r\n",
     .Play = "PLAY rtsp://{ip}:{port}{chemin}{param} RTSP/1.0\r\nCSeq: {cseq}\r\n{session}\r\n"
             "User-Agent: QORAtelier\r\n{auth}\r\n",
     .Entretien = "GET_PARAMETER rtsp://{ip}:{port}{chemin}/ RTSP/1.0\r\nCSeq: {cseq}\r\n{auth}{session}\r\n\r\n",
     .Fin = "TEARDOWN rtsp://{ip}:{port}{chemin} RTSP/1.0\r\nCSeq: {cseq}\r\nUser-Agent: QORAtelier\r\n"
            "{auth_sans_login}\r\n",
     .ReinitHttp = "GET {reinit} HTTP/1.1\r\nHost: {ip}\r\n{basic}\r\n",
     .EntretienSession = "{methode} rtsp://{ip}:{port}{chemin}{param} RTSP/1.0\r\nCSeq: {cseq}\r\n{session}\r\n"
                         "User-Agent: QORAtelier\r\n{auth}\r\n"},
    {.Nom = "H.264 (Axis family)", .Famille = FamilleType::H264, .Type = TypeAutre, .Variante = VarianteCodec::Toutes,
     .EtapeDepart = 2,
     .Url = "/video1", .UrlSetup = "/video1/trackID=0", .UrlPlay = "/video1", .Transport = Tcp,
     .Premiere = DescribeAxis, .Setup = SetupAxis, .Play = PlayAxis, .EntretienSession = EntretienAxis,
     .PlayCoupeSession = true},

    // MPEG-4/MJPEG path: motion JPEG kinds of their own.
    {.Nom = "NG MJPEG", .Famille = FamilleType::Mjpeg, .Type = MjpegNg, .Variante = VarianteCodec::Mjpeg,
     .CSeqDepart = 5, .EtapeDepart = 2,
     .Url = "/media/video3", .UrlSetup = "/media/video3", .UrlPlay = "/media/video3/video", .Transport = Tcp,
     .Premiere = DescribeQora, .Setup = SetupQora, .Play = PlayQora, .EntretienSession = EntretienQora},

    // MPEG-4/MJPEG path, by the MPEG-4 type.
    {.Nom = "Brickcom", .Famille = FamilleType::Mp4, .Type = Mp4Brickcom, .Variante = VarianteCodec::Toutes,
     .OptionsDAbord = true, .CSeqDepart = 1, .EtapeDepart = 1,
     .Url = "/Session=00000000/channel{canal_tour}", .UrlSetup = "/channel{canal_tour}/track1",
     .UrlPlay = "/channel{canal_tour}", .Transport = TcpEntrelace,
     .Premiere = OptionsBrickcom, .ApresOptions = DescribeBrickcom, .Setup = SetupBrickcom, .Play = PlayBrickcom,
     .EntretienSession = EntretienBrickcom},
    // Pictures over UDP; no authentication.
    {.Nom = "Thermovision", .Famille = FamilleType::Mp4, .Type = Mp4Thermovision, .Variante = VarianteCodec::Toutes,
     .OptionsDAbord = true, .CSeqDepart = 1, .EtapeDepart = 1,
     .UrlSetup = "/sid=96", .UrlPlay = "/sid=96", .Transport = Udp,
     .Premiere = "OPTIONS * RTSP/1.0\r\nCSeq: {cseq}\r\nUser-Agent: QORATE QN7\r\n\r\n",
     .ApresOptions = "DESCRIBE rtsp://{ip} RTSP/1.0\r\nCSeq: {cseq}\r\nAccept: application/sdp\r\n"
                     "User-Agent: QORATE QN7\r\n\r\n",
     .Setup = "SETUP rtsp://{ip}{url_setup} RTSP/1.0\r\nCSeq: {cseq}\r\nTransport: {transport}\r\n\r\n",
     .Play = "PLAY rtsp://{ip}{url_play} RTSP/1.0\r\nCSeq: {cseq}\r\n{session}\r\nUser-Agent: QORATE QN7\r\n\r\n"},
    // The first DESCRIBE is answered "Unauthorized" with the challenge that
    // the second one answers; keep-alive by GET_PARAMETER.
    {.Nom = "Samsung MJPEG", .Famille = FamilleType::Mp4, .Type = Mp4Samsung, .Variante = VarianteCodec::Mjpeg,
     .CSeqDepart = 5, .EtapeDepart = 1,
     .Url = "/profile1/media.smp", .UrlSetup = "/profile1/media.smp/trackID=v", .UrlPlay = "/profile1/media.smp",
     .Transport = Tcp,
     .Premiere = DescribeQora, .ApresOptions = DescribeDigestSamsung, .Setup = SetupSamsung, .Play = PlaySamsung,
     .Entretien = EntretienSamsung, .SetupArmeEntretien = true},
    {.Nom = "Samsung MPEG-4", .Famille = FamilleType::Mp4, .Type = Mp4Samsung, .Variante = VarianteCodec::AutreQueMjpeg,
     .CSeqDepart = 5, .EtapeDepart = 1,
     .Url = "/profile3/media.smp", .UrlSetup = "/profile3/media.smp/trackID=v", .UrlPlay = "/profile3/media.smp",
     .Transport = Tcp,
     .Premiere = DescribeQora, .ApresOptions = DescribeDigestSamsung, .Setup = SetupSamsung, .Play = PlaySamsung,
     .Entretien = EntretienSamsung, .SetupArmeEntretien = true},
    {.Nom = "NG MJPEG (stream3)", .Famille = FamilleType::Mp4, .Type = Mp4Ng, .Variante = VarianteCodec::Mjpeg,
     .CSeqDepart = 5, .EtapeDepart = 2,
     .Url = "/stream3", .UrlSetup = "/stream3/media/video3/video", .UrlPlay = "/stream3", .Transport = Tcp,
     .Premiere = DescribeQora, .Setup = SetupQora, .Play = PlayQora, .EntretienSession = EntretienQora},
    {.Nom = "NG MPEG-4", .Famille = FamilleType::Mp4, .Type = Mp4Ng, .Variante = VarianteCodec::AutreQueMjpeg,
     .CSeqDepart = 5, .EtapeDepart = 2,
     .Url = "/rtpvideo1.sdp", .UrlSetup = "/rtpvideo1.sdp/track1", .UrlPlay = "/rtpvideo1.sdp", .Transport = Tcp,
     .Premiere = DescribeQora, .Setup = SetupQora, .Play = PlayQora, .EntretienSession = EntretienQora},
    // Pictures over UDP.
    {.Nom = "TTLink", .Famille = FamilleType::Mp4, .Type = Mp4Ttlink, .Variante = VarianteCodec::Toutes,
     .CSeqDepart = 5, .EtapeDepart = 2,
     .Url = "/video.mp4", .UrlSetup = "/video.mp4/streamid=0", .UrlPlay = "/video.mp4", .Transport = Udp,
     .Premiere = DescribeAxisSansPort, .Setup = SetupAxisSansPort, .Play = PlayAxisSansPort,
     .EntretienSession = EntretienAxisSansPort, .PlayCoupeSession = true},
    {.Nom = "Planet MJPEG", .Famille = FamilleType::Mp4, .Type = Mp4Planet, .Variante = VarianteCodec::Mjpeg,
     .CSeqDepart = 5, .EtapeDepart = 2,
     .Url = "/mpjg/video.mjpg?resolution=vga/trackID=1", .UrlSetup = "/mpjg/video.mjpg?resolution=vga/trackID=1",
     .UrlPlay = "/mpjg/video.mjpg?resolution=vga/trackID=1", .Transport = Tcp,
     .Premiere = "DESCRIBE rtsp://{ip}:{port}{url} RTSP/1.0\r\nCSeq: {cseq}\r\nTransport: {transport}\r\n"
                 "User-Agent: amtk\r\n\r\n",
     .Setup = "SETUP rtsp://{ip}:{port}{url_setup} RTSP/1.0\r\nCSeq: {cseq}\r\nTransport: {transport}\r\n"
              "User-Agent: amtk\r\n\r\n",
     .Play = "PLAY rtsp://{ip}:{port}{url_play} RTSP/1.0\r\nCSeq: {cseq}\r\n{session}\r\nUser-Agent: amtk\r\n\r\n",
     .EntretienSession = "{methode} rtsp://{ip}:{port}{url_play} RTSP/1.0\r\nCSeq: {cseq}\r\n{session}\r\n"
                         "User-Agent: amtk\r\n\r\n"},
    {.Nom = "Planet MPEG-4", .Famille = FamilleType::Mp4, .Type = Mp4Planet, .Variante = VarianteCodec::AutreQueMjpeg,
     .CSeqDepart = 5, .EtapeDepart = 2,
     .Url = "/mpeg4/media.amp?resolution=vga/trackID=1", .UrlSetup = "/mpeg4/media.amp?resolution=vga/trackID=1",
     .UrlPlay = "/mpeg4/media.amp?resolution=vga/trackID=1", .Transport = Tcp,
     .Premiere = DescribePlanet, .Setup = SetupAxis, .Play = PlayAxis, .EntretienSession = EntretienAxis},
    {.Nom = "Digitus MJPEG", .Famille = FamilleType::Mp4, .Type = Mp4Digitus, .Variante = VarianteCodec::Mjpeg,
     .CSeqDepart = 5, .EtapeDepart = 2,
     .Url = "/live/mjpeg", .UrlSetup = "/live/mjpeg/track3", .UrlPlay = "/live/mjpeg", .Transport = Tcp,
     .Premiere = DescribeAxisSansPort, .Setup = SetupAxisSansPort, .Play = PlayAxisSansPort,
     .EntretienSession = EntretienAxisSansPort},
    {.Nom = "Digitus MPEG-4", .Famille = FamilleType::Mp4, .Type = Mp4Digitus, .Variante = VarianteCodec::AutreQueMjpeg,
     .CSeqDepart = 5, .EtapeDepart = 2,
     .Url = "/live/mpeg4", .UrlSetup = "/live/mpeg4/track0", .UrlPlay = "/live/mpeg4", .Transport = Tcp,
     .Premiere = DescribeAxisSansPort, .Setup = SetupAxisSansPort, .Play = PlayAxisSansPort,
     .EntretienSession = EntretienAxisSansPort},
    {.Nom = "Vivotek MJPEG", .Famille = FamilleType::Mp4, .Type = Mp4Vivotek, .Variante = VarianteCodec::Mjpeg,
     .CSeqDepart = 5, .EtapeDepart = 2,
     .Url = "/live.sdp", .UrlSetup = "/live.sdp/trackID=3", .UrlPlay = "/live.sdp", .Transport = Tcp,
     .Premiere = DescribeAxis, .Setup = SetupAxis, .Play = PlayAxis, .EntretienSession = EntretienAxis},
    {.Nom = "Vivotek MPEG-4", .Famille = FamilleType::Mp4, .Type = Mp4Vivotek, .Variante = VarianteCodec::AutreQueMjpeg,
     .CSeqDepart = 5, .EtapeDepart = 2,
     .Url = "/live.sdp", .UrlSetup = "/live.sdp/trackID=1", .UrlPlay = "/live.sdp", .Transport = Tcp,
     .Premiere = DescribeAxis, .Setup = SetupAxis, .Play = PlayAxis, .EntretienSession = EntretienAxis},
    {.Nom = "Eneo", .Famille = FamilleType::Mp4, .Type = Mp4Eneo, .Variante = VarianteCodec::Toutes,
     .CSeqDepart = 5, .EtapeDepart = 2,
     .Url = "/video", .UrlSetup = "/video", .UrlPlay = "/video", .Transport = Tcp,
     .Premiere = DescribeAxis, .Setup = SetupAxis, .Play = PlayAxis, .EntretienSession = EntretienAxis,
     .PlayCoupeSession = true},
    {.Nom = "Eneo v2 MJPEG", .Famille = FamilleType::Mp4, .Type = Mp4EneoV2, .Variante = VarianteCodec::Mjpeg,
     .CSeqDepart = 5, .EtapeDepart = 2,
     .Url = "/sub", .UrlSetup = "/sub/track1", .UrlPlay = "/sub", .Transport = Tcp,
     .Premiere = DescribeAxis, .Setup = SetupAxis, .Play = PlayAxis, .EntretienSession = EntretienAxis,
     .PlayCoupeSession = true},
    {.Nom = "Eneo v2 MPEG-4 and H.264", .Famille = FamilleType::Mp4, .Type = Mp4EneoV2,
     .Variante = VarianteCodec::AutreQueMjpeg, .CSeqDepart = 5, .EtapeDepart = 2,
     .Url = "/1/stream1", .UrlSetup = "/1/stream1/video", .UrlPlay = "/1/stream1", .Transport = Tcp,
     .Premiere = DescribeAxis, .Setup = SetupAxis, .Play = PlayAxis, .EntretienSession = EntretienAxis,
     .PlayCoupeSession = true},
    {.Nom = "IVS MJPEG", .Famille = FamilleType::Mp4, .Type = Mp4Ivs, .Variante = VarianteCodec::Mjpeg,
     .CSeqDepart = 5, .EtapeDepart = 2,
     .Url = "/ch0_unicast_secondstream", .UrlSetup = "/ch0_unicast_secondstream/track1",
     .UrlPlay = "/ch0_unicast_secondstream", .Transport = TcpEntrelace,
     .Premiere = DescribeAxis, .Setup = SetupAxis,
     .Play = "PLAY rtsp://{ip}:{port}{url_play} RTSP/1.0\r\nCSeq: {cseq}\r\n{session}\r\nRange: npt=0.00-\r\n"
             "User-Agent: Axis AMC\r\nAccept: application/sdp\r\n{basic}\r\n",
     .EntretienSession = EntretienAxis, .PlayCoupeSession = true},
    {.Nom = "IVS MPEG-4", .Famille = FamilleType::Mp4, .Type = Mp4Ivs, .Variante = VarianteCodec::AutreQueMjpeg,
     .CSeqDepart = 5, .EtapeDepart = 2,
     .Url = "/ch0_unicast_firststream", .UrlSetup = "/ch0_unicast_firststream/track1",
     .UrlPlay = "/ch0_unicast_firststream", .Transport = TcpEntrelace,
     .Premiere = DescribeAxis, .Setup = SetupAxis,
     .Play = "PLAY rtsp://{ip}:{port}{url_play} RTSP/1.0\r\nCSeq: {cseq}\r\n{session}\r\nRange: npt=0.00-\r\n"
             "User-Agent: Axis AMC\r\nAccept: application/sdp\r\n{basic}\r\n",
     .EntretienSession = EntretienAxis, .PlayCoupeSession = true},
    // Every other type: Axis's own paths, relative URLs on the record's channel.
    {.Nom = "RTSP (Axis)", .Famille = FamilleType::Mp4, .Type = TypeAutre, .Variante = VarianteCodec::Toutes,
     .CSeqDepart = 5, .EtapeDepart = 2,
     .Url = "/mpeg4/{canal}/media.amp?fps=15", .UrlSetup = "/mpeg4/{canal}/media.amp/trackID=1?fps=15",
     .UrlPlay = "/mpeg4/{canal}/media.amp?fps=15", .Transport = Tcp,
     .Premiere = "DESCRIBE {url} RTSP/1.0\r\nCSeq: {cseq}\r\nUser-Agent: Axis AMC\r\nAccept: application/sdp\r\n"
                 "{basic}\r\n",
     .Setup = "SETUP {url_setup} RTSP/1.0\r\nCSeq: {cseq}\r\nUser-Agent: Axis AMC\r\nTransport: {transport}\r\n"
              "{basic}\r\n",
     .Play = "PLAY {url_play} RTSP/1.0\r\nCSeq: {cseq}\r\nUser-Agent: Axis AMC\r\n{session}\r\n"
             "Accept: application/sdp\r\n{basic}\r\n",
     .EntretienSession = "{methode} {url_play} RTSP/1.0\r\nCSeq: {cseq}\r\nUser-Agent: Axis AMC\r\n{session}\r\n"
                         "{basic}\r\n"},
};

// ---- Placeholders ----

enum class Marque {
    // The second line of names stands for columns of the row, which are themselves expanded; the
    // third for authorization lines, which end with their own \r\n. A new value needs its name in
    // Marques and its case in Developpe, or it is refused at compile time or writes nothing.
    Ip, Port, CSeq, CanalTour, Canal, Session, Chemin, Param, Piste, PortsClient, Reinit, TransportModele, Methode,
    Url, UrlSetup, UrlPlay, Transport,
    Basic, Digest, Auth, AuthDefiRecu, BasicSansLogin, AuthSansLogin,
    Inconnue,
};

// Ties a name as spelled in the texts to its enum value.
struct NomMarque {
    // Without the braces, which TexteValide and Developpe strip before they compare.
    std::string_view Nom;
    Marque M;
};

// Order doesn't matter: names are compared whole, so "canal" can't catch "canal_tour". Inconnue
// has no entry, since it is the answer for a name not found here.
constexpr NomMarque Marques[] = {
    {"ip", Marque::Ip},
    {"port", Marque::Port},
    {"cseq", Marque::CSeq},
    {"canal_tour", Marque::CanalTour},
    {"canal", Marque::Canal},
    {"session", Marque::Session},
    {"chemin", Marque::Chemin},
    {"param", Marque::Param},
    {"piste", Marque::Piste},
    {"ports_client", Marque::PortsClient},
    {"reinit", Marque::Reinit},
    {"transport_modele", Marque::TransportModele},
    {"methode", Marque::Methode},
    {"url", Marque::Url},
    {"url_setup", Marque::UrlSetup},
    {"url_play", Marque::UrlPlay},
    {"transport", Marque::Transport},
    {"basic", Marque::Basic},
    {"digest", Marque::Digest},
    {"auth", Marque::Auth},
    {"auth_defi_recu", Marque::AuthDefiRecu},
    {"basic_sans_login", Marque::BasicSansLogin},
    {"auth_sans_login", Marque::AuthSansLogin},
};

// Runs at compile time for TexteValide and at run time for Developpe, so both read a name the same
// way.
constexpr Marque MarqueDe(std::string_view nom) {
    for (const NomMarque& m : Marques)
        if (m.Nom == nom) return m.M;
    // Makes TexteValide fail, so a misspelled placeholder in the table stops the build instead of
    // being sent to a camera.
    return Marque::Inconnue;
}

// The placeholders that make Developpe call itself on another column of the row. Keep this list
// equal to its recursive cases: it is what stops a column from naming itself and recursing without
// end.
constexpr bool PieceDeLigne(Marque m) {
    return m == Marque::Url || m == Marque::UrlSetup || m == Marque::UrlPlay || m == Marque::Transport;
}

// Every placeholder of a text is known, braces pair up, and a row's pieces
// (filled into texts) name no other piece.
constexpr bool TexteValide(const char* texte, bool piece) {
    // A null column is one the row doesn't use, and Developpe writes nothing for it.
    if (!texte) return true;
    const std::string_view t(texte);
    for (size_t i = 0; i < t.size(); ++i) {
        // A closing brace that belongs to a pair is jumped over below, so one met here has no
        // opening brace.
        if (t[i] == '}') return false;
        if (t[i] != '{') continue;
        const size_t fin = t.find('}', i);
        if (fin == std::string_view::npos) return false;
        // For "{cseq}" at i = 0, fin is 5 and the name is the 4 characters from position 1. A
        // brace opened inside another, as in "{a{b}", gives the name "a{b", which is unknown and
        // fails too.
        const Marque m = MarqueDe(t.substr(i + 1, fin - i - 1));
        // Pieces may still hold plain values, such as {canal_tour} in a URL or {ports_client} in a
        // transport; only another piece is refused, which keeps the expansion one level deep.
        if (m == Marque::Inconnue || (piece && PieceDeLigne(m))) return false;
        // Leaves i on the closing brace; the loop's own step then moves past it, so the test for a
        // lone '}' never sees it.
        i = fin;
    }
    return true;
}

// Checks each row by itself, then against the other rows. Evaluated only by the static_assert
// below, so it costs nothing at run time.
constexpr bool TableValide() {
    for (const LigneCamera& l : Table) {
        // The four columns that are filled into texts, checked by the stricter rule. A new column
        // of this sort belongs here and in PieceDeLigne.
        for (const char* p : {l.Url, l.UrlSetup, l.UrlPlay, l.Transport})
            if (!TexteValide(p, true)) return false;
        // The whole request texts, which may name pieces. A text column added to the row must be
        // listed here, or its placeholders go unchecked and Developpe loses the guarantee it
        // counts on.
        for (const char* x : {l.Premiere, l.ApresOptions, l.DescribeDefi, l.Setup, l.Play, l.Entretien, l.Fin,
                              l.ReinitHttp, l.EntretienSession})
            if (!TexteValide(x, false)) return false;
        // A kind is its family, type and codec: two rows may not answer for the same.
        for (const LigneCamera& a : Table) {
            // Rows are told apart by address, so a row isn't compared with itself while an exact
            // copy of it still is.
            if (&a == &l || a.Famille != l.Famille || a.Type != l.Type) continue;
            // Mjpeg and AutreQueMjpeg can stand side by side for one type, as the two Samsung rows
            // do, because no codec fits both. Toutes fits every codec, so it must be the only row
            // of its type in the family.
            if (a.Variante == l.Variante || a.Variante == VarianteCodec::Toutes || l.Variante == VarianteCodec::Toutes)
                return false;
        }
    }
    return true;
}
// Developpe looks for the closing brace without testing the result, and Cherche returns the first
// match without looking for a second. Both rely on this check having passed.
static_assert(TableValide(), "a request text names an unknown placeholder, or two rows answer for one kind");

// ---- Lookup ----

bool ServiCodec(VarianteCodec v, int32_t codec) {
    // Compares two yes/no answers: a Mjpeg row serves CodecJpeg, and an AutreQueMjpeg row any
    // other codec. With CodecJpeg and AutreQueMjpeg it is false == true, so the row is skipped.
    return v == VarianteCodec::Toutes || (v == VarianteCodec::Mjpeg) == (codec == CodecJpeg);
}

// The row of a family's type for the codec; the family's TypeAutre row when
// autre, else nullptr.
const LigneCamera* Cherche(FamilleType famille, int32_t type, int32_t codec, bool autre) {
    // Only remembered, not returned at once, so that an exact row placed after the TypeAutre row
    // still wins.
    const LigneCamera* repli = nullptr;
    for (const LigneCamera& l : Table) {
        // The codec filter comes before the type, so a type whose only row serves the other codec
        // counts as not found and may end in the fallback.
        if (l.Famille != famille || !ServiCodec(l.Variante, codec)) continue;
        // If the type asked for is TypeAutre itself, its row is found here as an exact match, even
        // when autre is false.
        if (l.Type == type) return &l;
        if (l.Type == TypeAutre && autre) repli = &l;
    }
    return repli;
}

// Dereferenced without a test: the Mp4 family must keep a TypeAutre row that serves all codecs,
// which is "RTSP (Axis)" today. Any MPEG-4 type without a row of its own ends there.
const LigneCamera& LigneMp4(const GenreFlux& g) { return *Cherche(FamilleType::Mp4, g.TypeMp4, g.Codec, true); }

// The output buffer, cut at its size.
class Tampon {
public:
    // Borrows the caller's memory, which must outlive this object. The size counts the final zero,
    // so 8 bytes hold at most 7 characters.
    Tampon(char* texte, size_t taille) : texte_(texte), taille_(taille) {}
    ~Tampon() {
        // The zero is written only here, so the buffer isn't a complete string until the object is
        // gone. With size 0 nothing is touched at all.
        if (taille_) texte_[n_] = 0;
    }
    // Copies up to the zero or to largeur characters, whichever comes first, as "%.100s" would. s
    // must not be null.
    void Ajoute(const char* s, size_t largeur = SIZE_MAX) {
        // The width is tested before the character is read, so an array filled to exactly largeur
        // characters needs no final zero.
        for (size_t i = 0; i < largeur && s[i]; ++i) Ajoute(s[i]);
    }
    void Ajoute(char c) {
        // Keeps one place back for the zero. Once full, further characters are dropped without a
        // signal, so a request that is too long comes out cut at its end.
        if (n_ + 1 < taille_) texte_[n_++] = c;
    }
    void Nombre(int32_t v) {
        // Large enough for the longest value, "-2147483648": 11 characters and the zero.
        char n[16];
        plat::FormatInto(n, "%d", v);
        Ajoute(n);
    }

private:
    char* texte_;
    size_t taille_;
    // Characters written so far; stays below taille_ whenever that isn't zero, so the destructor's
    // write falls inside the buffer.
    size_t n_ = 0;
};

// Copies the text character by character, replacing each placeholder with a value from v or with a
// column of l that is expanded by the same function into the same buffer. {url_setup} on a
// Brickcom row with turn channel 3 thus writes /channel3/track1.
void Developpe(const LigneCamera& l, const char* texte, const ValeursRequete& v, Tampon& s) {
    // Reached for a request text or a column the row lacks, and leaves the buffer as it was.
    if (!texte) return;
    // Writes a whole header line with its end. Texts put {basic} directly before their closing
    // \r\n, so a value of "abc" gives "Authorization: Basic abc", a line end, then the blank line.
    auto basic = [&] {
        s.Ajoute("Authorization: Basic ");
        s.Ajoute(v.Basic, 100);
        s.Ajoute("\r\n");
    };
    // Nothing is written in front of the value, unlike Basic, so Digest has to hold the full
    // header line, name included, without its line end. It has no width limit but the buffer's
    // own.
    auto digest = [&] {
        s.Ajoute(v.Digest);
        s.Ajoute("\r\n");
    };
    // The choice is made at each request from the values, not from the row, so one text serves a
    // camera before and after it asks for Digest.
    auto auth = [&] { v.DigestDemande ? digest() : basic(); };
    for (const char* p = texte; *p; ++p) {
        if (*p != '{') {
            s.Ajoute(*p);
            continue;
        }
        // Not tested for null: the static_assert has paired the braces of the table's texts. A
        // text from elsewhere with an unclosed brace would break this.
        const char* fin = std::strchr(p, '}');
        const Marque m = MarqueDe(std::string_view(p + 1, static_cast<size_t>(fin - p - 1)));
        // Moved before the switch, so the loop's step resumes just after the closing brace
        // whichever case runs.
        p = fin;
        switch (m) {
        case Marque::Ip: s.Ajoute(v.Adresse, 20); break;
        case Marque::Port: s.Nombre(v.Port); break;
        case Marque::CSeq: s.Nombre(v.CSeq); break;
        case Marque::CanalTour: s.Nombre(v.CanalTour); break;
        case Marque::Canal: s.Nombre(v.Canal); break;
        case Marque::Session: s.Ajoute(v.Session, 200); break;
        case Marque::Chemin: s.Ajoute(v.Chemin, 100); break;
        case Marque::Param: s.Ajoute(v.Param, 100); break;
        case Marque::Piste: s.Ajoute(v.Piste, 30); break;
        // A pair of neighbouring ports, RTP on the first and RTCP on the next: 5000 gives
        // 5000-5001.
        case Marque::PortsClient:
            s.Nombre(v.PortClient);
            s.Ajoute('-');
            s.Nombre(v.PortClient + 1);
            break;
        case Marque::Reinit: s.Ajoute(v.Reinit, 100); break;
        case Marque::Methode: s.Ajoute(v.Methode, 20); break;
        // For the row whose transport is a setting and not fixed by the camera kind. The UDP form
        // must stay the same as the Udp constant, which is not reused here because it holds a
        // placeholder that would need expanding.
        case Marque::TransportModele:
            if (v.TransportUdp) {
                s.Ajoute("RTP/AVP;unicast;client_port=");
                s.Nombre(v.PortClient);
                s.Ajoute('-');
                s.Nombre(v.PortClient + 1);
            } else {
                s.Ajoute(Tcp);
            }
            break;
        // These four cases call back with another column of the same row. They go no deeper, since
        // TexteValide refuses a column that names one of them.
        case Marque::Url: Developpe(l, l.Url, v, s); break;
        case Marque::UrlSetup: Developpe(l, l.UrlSetup, v, s); break;
        case Marque::UrlPlay: Developpe(l, l.UrlPlay, v, s); break;
        case Marque::Transport: Developpe(l, l.Transport, v, s); break;
        case Marque::Basic: basic(); break;
        case Marque::Digest: digest(); break;
        case Marque::Auth: auth(); break;
        // Depends on whether a challenge has been received, where {auth} depends on whether Digest
        // is asked for; the two flags are separate and the placeholders aren't interchangeable.
        case Marque::AuthDefiRecu: v.DefiRecu ? digest() : basic(); break;
        // With Login set no authorization line is written at all. The text's own \r\n then
        // directly follows the previous header and still closes the request properly.
        case Marque::BasicSansLogin:
            if (!v.Login) basic();
            break;
        case Marque::AuthSansLogin:
            if (!v.Login) auth();
            break;
        case Marque::Inconnue: break; // refused at compile time
        }
    }
}

} // namespace

// A view of the constant table, valid for the whole run of the program; nothing is copied.
std::span<const LigneCamera> TableRtsp() { return Table; }

// Picks the row whose stream is actually set up and played. Always finds one, because both the
// H.264 and the MPEG-4 families end in a TypeAutre row that serves all codecs.
const LigneCamera& LigneDuFlux(const GenreFlux& g) {
    if (g.CheminH264) return *Cherche(FamilleType::H264, g.TypeH264, g.Codec, true);
    // Motion JPEG first tries its own family, without fallback. If TypeMjpeg has no row there, the
    // MPEG-4 type decides, and the codec then picks its Mjpeg row where it has one.
    if (g.Codec == CodecJpeg)
        if (const LigneCamera* l = Cherche(FamilleType::Mjpeg, g.TypeMjpeg, g.Codec, false)) return *l;
    return LigneMp4(g);
}

const LigneCamera& LigneOuverture(const GenreFlux& g) {
    if (!g.CheminH264) {
        // No fallback here: an H.264 type without a row must not bring in the family's general
        // row. The row found counts only if it starts with OPTIONS.
        if (const LigneCamera* h = Cherche(FamilleType::H264, g.TypeH264, g.Codec, false); h && h->OptionsDAbord)
            return *h;
        // Tested before the motion JPEG family gets its say, so a JPEG stream whose MPEG-4 type is
        // Brickcom opens with the Brickcom row even if LigneDuFlux would choose "NG MJPEG".
        if (const LigneCamera& m = LigneMp4(g); m.OptionsDAbord) return m;
    }
    return LigneDuFlux(g);
}

// Gives the row to use for one kind of request; pass the same kind to TexteDeLigne to get the
// text. The first two requests follow the opening row, the later ones the stream's row.
const LigneCamera& LigneDeRequete(RequeteRtsp Sorte, const GenreFlux& g) {
    switch (Sorte) {
    case RequeteRtsp::Premiere:
    case RequeteRtsp::DescribeApresOptions:
        return LigneOuverture(g);
    case RequeteRtsp::Setup:
    case RequeteRtsp::Play:
    case RequeteRtsp::EntretienSession:
        return LigneDuFlux(g);
    case RequeteRtsp::DescribeDahua:
    case RequeteRtsp::GetParameterDahua:
    case RequeteRtsp::ReinitHttp:
    case RequeteRtsp::Teardown:
        // These requests exist only on the Dahua row, so it is taken whatever types g holds. It
        // serves all codecs, so the search can't come back empty; splitting it by codec would have
        // to keep both halves.
        return *Cherche(FamilleType::H264, H264Dahua, g.Codec, false);
    case RequeteRtsp::GetParameterSamsung:
        // The two Samsung rows cover every codec between them, so one is always found. The codec
        // matters because the text uses {url}: /profile1 for motion JPEG, /profile3 otherwise.
        return *Cherche(FamilleType::Mp4, Mp4Samsung, g.Codec, false);
    }
    // Reached only by a value outside the cases above, such as a request kind added to the enum
    // and not handled here yet.
    return LigneDuFlux(g);
}

// May return null when the row has no such request, for instance ApresOptions on a row that opens
// with DESCRIBE. FormateRequete accepts that and produces an empty string.
const char* TexteDeLigne(const LigneCamera& l, RequeteRtsp Sorte) {
    switch (Sorte) {
    case RequeteRtsp::Premiere: return l.Premiere;
    case RequeteRtsp::DescribeApresOptions: return l.ApresOptions;
    case RequeteRtsp::DescribeDahua: return l.DescribeDefi;
    case RequeteRtsp::Setup: return l.Setup;
    case RequeteRtsp::Play: return l.Play;
    // Both share one column, since a row belongs to a single camera kind; LigneDeRequete has
    // already chosen between the Dahua and the Samsung row.
    case RequeteRtsp::GetParameterDahua:
    case RequeteRtsp::GetParameterSamsung: return l.Entretien;
    case RequeteRtsp::ReinitHttp: return l.ReinitHttp;
    case RequeteRtsp::Teardown: return l.Fin;
    case RequeteRtsp::EntretienSession: return l.EntretienSession;
    }
    return nullptr;
}

// Ligne must be the row Texte was taken from: {url}, {url_setup}, {url_play} and {transport} are
// looked up in it, so another row would put the wrong path in the right text. Sortie is a
// zero-terminated string on return unless Taille is 0.
void FormateRequete(const LigneCamera& Ligne, const char* Texte, const ValeursRequete& Valeurs, char* Sortie,
                    size_t Taille) {
    // Its destructor writes the final zero when this function returns, so Sortie must not be read
    // before then.
    Tampon s(Sortie, Taille);
    Developpe(Ligne, Texte, Valeurs, s);
}
