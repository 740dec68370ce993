#pragma once
// The scripted camera (tools/camera_scriptee.py): it speaks a maker's
// dialogue byte for byte and writes what it sends as video to a file, so a
// test can compare it with what the recorder stored.
#include "TestPaths.h"
#include "platform/Files.h"
#include "platform/Process.h"

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// The camera on 127.0.0.1:port playing script; films: the folder of the
// media its lines name; attendu: where it writes the video it sends; vars:
// NAME=VALUE replacements of its texts; resultat: its result file (by
// default beside attendu).
class CameraScriptee {
public:
    CameraScriptee(int port, const std::string& script, const std::string& films, const std::string& attendu,
                   const std::vector<std::string>& vars = {}, const std::string& resultat = "")
        : resultat_(resultat.empty() ? attendu + ".resultat" : resultat) {
        std::vector<std::string> args = {SourceFolder() + "/tools/camera_scriptee.py",
                                         std::to_string(port), script, "--medias", films, "--attendu", attendu,
                                         "--resultat", resultat_};
        for (const auto& v : vars) {
            args.push_back("--var");
            args.push_back(v);
        }
        p_ = plat::Process::Start("/usr/bin/python3", args);
        // Ready once it listens (a probing connection would count as the recorder's).
        prete_ = p_ &&
                 WaitUntil([&] { return !p_->Running() || Resultat().find("PRET") != std::string::npos; },
                                        15000) &&
                 p_->Running();
    }
    ~CameraScriptee() {
        if (p_) {
            p_->Kill();
            p_->WaitFor(5000);
        }
    }
    bool Prete() const { return prete_; }
    std::string Resultat() const { return plat::ReadWholeFile(resultat_).value_or(""); }
    bool Fini() const {
        const std::string r = Resultat();
        return r.find("OK\n") != std::string::npos || r.find("ECHEC") != std::string::npos;
    }
    // It has ended its script, or noted that it was hung up on.
    bool Arretee() const { return Fini() || Resultat().find("ARRET") != std::string::npos; }

private:
    std::string resultat_;
    std::unique_ptr<plat::Process> p_;
    bool prete_ = false;
};

// The NG motion-JPEG dialogue up to its PLAY answer (no session time-out,
// so no keep-alive comes).
inline std::string DialogueNg() {
    return R"(connexion
> DESCRIBE rtsp://127.0.0.1:{P}/media/video3 RTSP/1.0\r\nCSeq: 5\r\nUser-Agent: QORAtelier\r\nAccept: application/sdp\r\nAuthorization: Basic YWRtaW46Qm9uam91cjQy\r\n\r\n
< RTSP/1.0 200 OK\r\nCSeq: 5\r\nContent-Base: rtsp://127.0.0.1:{P}/media/video3/\r\nContent-Type: application/sdp\r\nContent-Length: 127\r\n\r\nv=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Live\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 JPEG/90000\r\na=control:video\r\n
> SETUP rtsp://127.0.0.1/media/video3 RTSP/1.0\r\nCSeq: 6\r\nTransport: RTP/AVP/TCP;unicast\r\nUser-Agent: QORAtelier\r\nAccept: application/sdp\r\nAuthorization: Basic YWRtaW46Qm9uam91cjQy\r\n\r\n
< RTSP/1.0 200 OK\r\nCSeq: 6\r\nSession: 55AA0003\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n
> PLAY rtsp://127.0.0.1:{P}/media/video3/video RTSP/1.0\r\nCSeq: 7\r\nSession: 55AA0003\r\nUser-Agent: QORAtelier\r\nAccept: application/sdp\r\nAuthorization: Basic YWRtaW46Qm9uam91cjQy\r\n\r\n
< RTSP/1.0 200 OK\r\nCSeq: 7\r\nSession: 55AA0003\r\n\r\n
pause 100
)";
}

} // namespace testsupport
