#pragma once
// An HTTP motion-JPEG camera for the whole-program tests: ffmpeg's test
// pattern behind socat on 127.0.0.1, a fresh film for each connection, so
// a recorder that gives up on a slow start and comes back is served again.
#include "platform/Files.h"
#include "platform/Process.h"

#include <memory>
#include <string>

namespace testsupport {

// Pictures of 320x240 at `images` a second, on any path of `port`; the
// shell script it runs is written into `dossier`.
inline std::unique_ptr<plat::Process> LanceCameraMjpegHttp(int port, const std::string& dossier, int images = 5) {
    const std::string script = dossier + "/camera_mjpeg_http.sh";
    if (!plat::ReplaceFileAtomically(script, "printf 'HTTP/1.0 200 OK\\r\\nContent-Type: "
                                             "multipart/x-mixed-replace;boundary=ffmpeg\\r\\n\\r\\n'\n"
                                             "exec ffmpeg -nostdin -v error -re -f lavfi -i testsrc=size=320x240:rate=" +
                                                 std::to_string(images) + " -c:v mjpeg -q:v 5 -f mpjpeg -\n"))
        return nullptr;
    return plat::Process::Start("/usr/bin/socat", {"TCP-LISTEN:" + std::to_string(port) + ",fork,reuseaddr,bind=127.0.0.1",
                                                   "EXEC:/bin/sh " + script});
}

} // namespace testsupport
