#!/usr/bin/python3
"""An RTSP camera on 127.0.0.1 for the recorder's tests, on GStreamer's RTSP server.

    rtsp_camera.py PORT [--address 127.0.0.1] [--codec h264|mpeg4] [--mount /live.sdp] [--control trackID=1]
                        [--auth none|basic|digest] [--user U --password P]
                        [--width 320 --height 240 --fps 10]
                        [--close-after S] [--silence-after S] [--log FILE]
                        [--file FILM.mp4] [--shared] [--ignore-range] [--frames N] [--count FILE]
                        [--mjpeg-mount /path --mjpeg-control trackID=3]
                        [--jpeg-mount /path --jpeg-quality 70]
                        [--session-timeout S [--refuse-get-parameter]]

--address A       listen on that loopback address instead (a camera of its own address).
--close-after S   the process ends S seconds after the first PLAY (connections close).
--silence-after S the process stops itself (SIGSTOP) S seconds after the first PLAY:
                  connections stay open and nothing more is sent.
--log FILE        one line per request received: "<monotonic seconds> <METHOD> <uri>".
--file FILM.mp4   serve the H.264 stream of that file (in real time) instead of a test picture.
--shared          one pipeline for every client (they all get the same pictures).
--frames N        each session's test picture source ends after N pictures (the
                  connection stays open and nothing more is sent).
--count FILE      the number of pictures handed to the packetiser so far, over every
                  session, rewritten whole after each picture: what the camera served.
--ignore-range    a PLAY's Range header is ignored, as a live camera does: on a shared
                  mount of a file, a client that joins late asking for npt=0 would
                  otherwise seek the pipeline every other client is playing.
--mjpeg-mount P   also serve the test picture as motion JPEG over RTP at path P, each
                  picture a whole JPEG file cut into RTP payloads (same
                  size, rate and authentication), with --mjpeg-control as its
                  track: a camera that offers a viewing stream beside its H.264.
--jpeg-mount P    also serve the test picture as motion JPEG over RTP at path P the
                  standard way (RFC 2435: GStreamer's JPEG payloader, the tables
                  in the packets), encoded at --jpeg-quality.
--rtcp-log        also log "<monotonic seconds> RTCP <tool>" for each client RTCP report naming its tool.
--session-timeout S  announce "timeout=S" in SETUP answers and end a session S seconds after the
                  last request the server accepted on it, like the servers that count neither the
                  client's RTCP reports nor its open interleaved connection as a sign of life: its
                  pictures stop and its connection closes. Each end is logged
                  "<monotonic seconds> EXPIRED <session id>".
--refuse-get-parameter  (with --session-timeout) GET_PARAMETER is answered "501 Not Implemented"
                  and keeps nothing alive, as by servers that only know OPTIONS as a keep-alive;
                  each is logged "<monotonic seconds> GET_PARAMETER <uri> REFUSED".
The line "READY" is printed on standard output once the server listens.
"""
import argparse
import os
import threading
import signal
import struct
import subprocess
import sys
import tempfile
import time
import warnings

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("port", type=int)
    ap.add_argument("--address", default="127.0.0.1", help="the loopback address to listen on")
    ap.add_argument("--codec", choices=["h264", "mpeg4"], default="h264")
    ap.add_argument("--mount", default="/live.sdp")
    ap.add_argument("--control", default="trackID=1")
    ap.add_argument("--auth", choices=["none", "basic", "digest"], default="none")
    ap.add_argument("--user", default="admin")
    ap.add_argument("--password", default="secret")
    ap.add_argument("--width", type=int, default=320)
    ap.add_argument("--height", type=int, default=240)
    ap.add_argument("--fps", type=int, default=10)
    ap.add_argument("--close-after", type=float, default=0)
    ap.add_argument("--silence-after", type=float, default=0)
    ap.add_argument("--log", default="")
    ap.add_argument("--file", default="")
    ap.add_argument("--shared", action="store_true")
    ap.add_argument("--frames", type=int, default=0)
    ap.add_argument("--count", default="")
    ap.add_argument("--ignore-range", action="store_true", help="ignore the Range of PLAY requests")
    ap.add_argument("--rtcp-log", action="store_true", help="log the SDES tool of each client's RTCP report")
    ap.add_argument("--mjpeg-mount", default="", help="also serve motion JPEG at this path")
    ap.add_argument("--mjpeg-control", default="trackID=1")
    ap.add_argument("--jpeg-mount", default="", help="also serve RFC 2435 motion JPEG at this path")
    ap.add_argument("--jpeg-quality", type=int, default=70)
    ap.add_argument("--session-timeout", type=int, default=0,
                    help="sessions end this many seconds after their last request")
    ap.add_argument("--refuse-get-parameter", action="store_true",
                    help="with --session-timeout: GET_PARAMETER is answered 501 and keeps nothing alive")
    ap.add_argument("--make-film", action="store_true",
                    help="only make the MPEG-4 camera's film of this size and rate, then end")
    a = ap.parse_args()
    if a.make_film:
        print(mpeg4_film(a.width, a.height, a.fps))
        return 0

    Gst.init(None)
    if a.file:
        launch = (f"( filesrc location={a.file} ! qtdemux ! h264parse "
                  f"! rtph264pay name=pay0 pt=96 mtu=1400 config-interval=-1 )")
    elif a.codec == "h264":
        # Small packets so that pictures come as FU-A fragments as well as single units.
        frames = f" num-buffers={a.frames}" if a.frames > 0 else ""
        launch = (f"( videotestsrc is-live=true pattern=ball{frames} ! video/x-raw,width={a.width},height={a.height},"
                  f"framerate={a.fps}/1,format=I420 ! x264enc tune=zerolatency speed-preset=ultrafast "
                  f"key-int-max={a.fps * 2} ! video/x-h264,profile=baseline "
                  f"! rtph264pay name=pay0 pt=96 mtu=1000 config-interval=-1 )")
    else:
        # GStreamer's MPEG-4 encoder refuses the time stamps the server restarts
        # at PLAY, so the pictures come from a file made once by ffmpeg, with
        # the configuration headers in the stream before every key picture.
        film = mpeg4_film(a.width, a.height, a.fps)
        launch = f"( filesrc location={film} ! avidemux ! rtpmp4vpay name=pay0 pt=96 config-interval=1 )"

    server = GstRtspServer.RTSPServer()
    server.set_address(a.address)
    server.set_service(str(a.port))

    def on_sdes(_session, source):
        sdes = source.get_property("sdes")
        tool = sdes.get_string("tool") if sdes is not None else None
        if log and tool:
            log.write(f"{time.monotonic():.3f} RTCP {tool}\n")

    def on_prepared(media):
        for i in range(media.n_streams()):
            session = media.get_stream(i).get_rtpsession()
            if session is not None:
                session.connect("on-ssrc-sdes", on_sdes)

    served = {"n": 0}
    # Each session's streaming thread counts here: one at a time, or two
    # pictures could count as one and share the temporary file.
    served_lock = threading.Lock()

    def on_picture(_pad, _info):
        with served_lock:
            served["n"] += 1
            tmp = a.count + ".tmp"
            with open(tmp, "w") as f:
                f.write(f"{served['n']}\n")
            os.replace(tmp, a.count)
        return Gst.PadProbeReturn.OK

    permissions = None
    if a.auth != "none":
        auth = GstRtspServer.RTSPAuth()
        token = make_token()
        if a.auth == "basic":
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.BASIC)
            auth.add_basic(GstRtspServer.RTSPAuth.make_basic(a.user, a.password), token)
        else:
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
            auth.add_digest(a.user, a.password, token)
        server.set_auth(auth)
        permissions = GstRtspServer.RTSPPermissions()
        role = Gst.Structure.new_empty("camera")
        role.set_value(GstRtspServer.RTSP_PERM_MEDIA_FACTORY_ACCESS, True)
        role.set_value(GstRtspServer.RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, True)
        permissions.add_role_from_structure(role)

    def mount(path, launch, control, counted):
        factory = GstRtspServer.RTSPMediaFactory()
        factory.set_launch(launch)
        # Every session starts with a key picture of its own, unless one shared
        # pipeline feeds every client.
        factory.set_shared(a.shared)
        factory.set_protocols(GstRtsp.RTSPLowerTrans.TCP | GstRtsp.RTSPLowerTrans.UDP)

        def configure(_factory, media):
            for i in range(media.n_streams()):
                media.get_stream(i).set_control(control)
            if counted and a.count:
                pay = media.get_element().get_by_name("pay0")
                if pay is not None:
                    pay.get_static_pad("sink").add_probe(Gst.PadProbeType.BUFFER, on_picture)
            if a.rtcp_log:
                media.connect("prepared", on_prepared)

        factory.connect("media-configure", configure)
        if permissions is not None:
            factory.set_permissions(permissions)
        server.get_mount_points().add_factory(path, factory)
        return factory

    mount(a.mount, launch, a.control, True)
    if a.mjpeg_mount:
        mjpeg = MjpegSource(a.width, a.height, a.fps)
        mjpeg.watch(mount(a.mjpeg_mount, mjpeg.launch, a.mjpeg_control, False))

    if a.jpeg_mount:
        mount(a.jpeg_mount,
              f"( videotestsrc is-live=true pattern=ball ! video/x-raw,width={a.width},height={a.height},"
              f"framerate={a.fps}/1,format=I420 ! jpegenc quality={a.jpeg_quality} ! rtpjpegpay name=pay0 pt=26 )",
              a.control, False)

    log = open(a.log, "a", buffering=1) if a.log else None
    played = {"done": False}

    def on_play(_client, _ctx):
        if played["done"]:
            return
        played["done"] = True
        if a.close_after > 0:
            GLib.timeout_add(int(a.close_after * 1000), lambda: os._exit(0))
        if a.silence_after > 0:
            GLib.timeout_add(int(a.silence_after * 1000), lambda: os.kill(os.getpid(), signal.SIGSTOP))

    def on_request(name):
        def handler(_client, ctx):
            if log:
                uri = ctx.uri.abspath if ctx.uri is not None else "*"
                extra = ""
                if name == "SETUP" and ctx.request is not None:
                    res, transport = ctx.request.get_header(GstRtsp.RTSPHeaderField.TRANSPORT, 0)
                    if res == GstRtsp.RTSPResult.OK and transport:
                        extra = f" {transport}"
                log.write(f"{time.monotonic():.3f} {name} {uri}{extra}\n")
            if name == "PLAY":
                on_play(_client, ctx)
        return handler

    def client_connected(_server, client):
        for sig, name in (("options-request", "OPTIONS"), ("describe-request", "DESCRIBE"),
                          ("setup-request", "SETUP"), ("play-request", "PLAY"),
                          ("get-parameter-request", "GET_PARAMETER"), ("teardown-request", "TEARDOWN")):
            client.connect(sig, on_request(name))

    server.connect("client-connected", client_connected)
    if a.session_timeout > 0:
        expire_sessions(server, a.session_timeout, log, a.refuse_get_parameter)

    def drop_range(_client, ctx):
        ctx.request.remove_header(GstRtsp.RTSPHeaderField.RANGE, -1)
        return GstRtsp.RTSPStatusCode.OK

    if a.ignore_range:
        server.connect("client-connected", lambda _server, client: client.connect("pre-play-request", drop_range))
    if server.attach(None) == 0:
        print("cannot listen", file=sys.stderr)
        return 1
    print("READY", flush=True)
    GLib.MainLoop().run()
    return 0


def expire_sessions(server, timeout, log, refuse_get_parameter):
    """Sessions announce `timeout` and end that many seconds after the last
    request the server accepted on them: the session is removed (its
    pictures stop) and its client's connection closed. GStreamer's server
    would otherwise keep a session alive while its interleaved connection
    is open, and take the client's RTCP reports as signs of life."""
    pool = server.get_session_pool()
    sessions = {}  # id -> [session, client, monotonic time of the last accepted request]

    def on_new_session(client, session):
        session.set_timeout(timeout)
        session.set_property("extra-timeout", 0)
        sessions[session.get_sessionid()] = [session, client, time.monotonic()]

    def on_request(_client, ctx):
        # The request's own Session header: the server does not give every
        # handler the session it found.
        sessionid = ctx.session.get_sessionid() if ctx.session is not None else None
        if sessionid is None and ctx.request is not None:
            res, value = ctx.request.get_header(GstRtsp.RTSPHeaderField.SESSION, 0)
            if res == GstRtsp.RTSPResult.OK and value:
                sessionid = value.split(";")[0].strip()
        if sessionid in sessions:
            sessions[sessionid][2] = time.monotonic()

    def on_play(client, ctx):
        on_request(client, ctx)
        if ctx.sessmedia is None:
            return
        for i in range(ctx.sessmedia.get_media().n_streams()):
            trans = ctx.sessmedia.get_transport(i)
            if trans is not None:
                trans.set_keepalive(lambda *_args: None)  # reports are no sign of life here

    def on_removed(_pool, session):
        sessions.pop(session.get_sessionid(), None)

    def expire():
        now = time.monotonic()
        for sessionid, (session, client, last) in list(sessions.items()):
            if now - last >= timeout:
                sessions.pop(sessionid, None)
                if log:
                    log.write(f"{now:.3f} EXPIRED {sessionid}\n")
                pool.remove(session)
                client.close()
        return True

    def refuse(_client, ctx):
        if log:
            uri = ctx.uri.abspath if ctx.uri is not None else "*"
            log.write(f"{time.monotonic():.3f} GET_PARAMETER {uri} REFUSED\n")
        return GstRtsp.RTSPStatusCode.NOT_IMPLEMENTED

    def on_client(_server, client):
        client.connect("new-session", on_new_session)
        client.connect("play-request", on_play)
        for sig in ("options-request", "describe-request", "setup-request", "get-parameter-request",
                    "set-parameter-request", "pause-request"):
            client.connect(sig, on_request)
        if refuse_get_parameter:
            client.connect("pre-get-parameter-request", refuse)

    server.connect("client-connected", on_client)
    pool.connect("session-removed", on_removed)
    GLib.timeout_add(100, expire)


def mpeg4_film(width, height, fps):
    path = os.path.join(tempfile.gettempdir(), f"kamstor_rtsp_camera_{width}x{height}_{fps}.avi")
    if not os.path.exists(path):
        tmp = f"{path}.{os.getpid()}.avi"
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"testsrc=size={width}x{height}:rate={fps}",
                        "-t", "600", "-c:v", "mpeg4", "-g", str(fps * 2), "-q:v", "5", tmp], check=True)
        os.replace(tmp, path)
    return path


class MjpegSource:
    """The moving ball as motion JPEG over RTP the way such cameras send it:
    each picture a whole JPEG file (from its start marker to its end marker)
    cut into RTP payloads, the last one marked. GStreamer's own JPEG payloader
    strips the headers (RFC 2435), which these cameras and their readers do
    not. One encoder feeds every session."""

    CAPS = "application/x-rtp,media=(string)video,clock-rate=(int)90000,encoding-name=(string)JPEG,payload=(int)26"

    def __init__(self, width, height, fps):
        # The server asks every payloader its payload type; the packets here
        # carry theirs already.
        warnings.filterwarnings("ignore", message=".*no property named 'pt'")
        # The packets go out without time stamps, sent as they come. Stamped
        # by the source (do-timestamp), the first packet of a session could
        # take the clock's absolute time when it left before the pipeline's
        # base time was set (a loaded machine): the server's sink then waited
        # hours for it, and the session sent control reports and no picture.
        self.launch = f'( appsrc name=pay0 is-live=true do-timestamp=false format=time max-bytes=1000000 leaky-type=downstream caps="{self.CAPS}" )'
        self.step = 90000 // fps
        self.sessions = []  # [appsrc, sequence, timestamp]
        self.encoder = Gst.parse_launch(
            f"videotestsrc is-live=true pattern=ball ! video/x-raw,width={width},height={height},"
            f"framerate={fps}/1,format=I420 ! jpegenc quality=60 ! appsink name=out emit-signals=true sync=false")
        self.encoder.get_by_name("out").connect("new-sample", self.on_picture)
        self.encoder.set_state(Gst.State.PLAYING)

    def watch(self, factory):
        def configure(_factory, media):
            src = media.get_element().get_by_name("pay0")
            entry = [src, 0, 0]
            self.sessions.append(entry)
            media.connect("unprepared", lambda _m: self.sessions.remove(entry) if entry in self.sessions else None)

        factory.connect("media-configure", configure)

    def on_picture(self, sink):
        sample = sink.emit("pull-sample")
        ok, info = sample.get_buffer().map(Gst.MapFlags.READ)
        if not ok:
            return Gst.FlowReturn.OK
        picture = bytes(info.data)
        sample.get_buffer().unmap(info)
        for entry in list(self.sessions):
            src, seq, ts = entry
            for start in range(0, len(picture), 1400):
                chunk = picture[start:start + 1400]
                last = start + 1400 >= len(picture)
                header = struct.pack("!BBHII", 0x80, (0x80 if last else 0) | 26, seq & 0xFFFF, ts & 0xFFFFFFFF,
                                     0x4B414D53)
                src.emit("push-buffer", Gst.Buffer.new_wrapped(header + chunk))
                seq += 1
            entry[1], entry[2] = seq, ts + self.step
        return Gst.FlowReturn.OK


def make_token():
    token = GstRtspServer.RTSPToken()
    token.set_string(GstRtspServer.RTSP_TOKEN_MEDIA_FACTORY_ROLE, "camera")
    return token


if __name__ == "__main__":
    sys.exit(main())
