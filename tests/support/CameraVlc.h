#pragma once
// A camera that plays H.264 over UDP only: VLC's video-on-demand RTSP
// server (tools/vlc_camera.sh) serving rtsp://127.0.0.1:port/film. Each
// session gets the film from its first picture at PLAY, so what the camera
// sent is known picture by picture. VLC listens on every address: run it in
// a network namespace of its own.
#include "TestPaths.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Socket.h"

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// The fingerprints of the decoded pictures of a file, in order ("": ffmpeg
// finds the format itself).
inline std::vector<std::string> Empreintes(const std::string& fichier, const std::string& format) {
    std::string sortie;
    RunCommand("ffmpeg -v quiet " + (format.empty() ? "" : "-f " + format) + " -i " + fichier +
                   " -map 0:v:0 -f framemd5 - | grep -v '^#' | awk -F, '{print $6}'",
               &sortie);
    std::vector<std::string> e;
    std::istringstream lignes(sortie);
    for (std::string l; std::getline(lignes, l);)
        if (!l.empty()) e.push_back(l);
    return e;
}

// A film of the tree's tests/acquisition/films, looped 63 times into
// dossier, which is opened to VLC (it reads the film as nobody when run as
// root); "" when it could not be made.
inline std::string FilmEnBoucle(const std::string& dossier, const std::string& nom) {
    std::error_code ec;
    std::filesystem::permissions(dossier, std::filesystem::perms(0755), ec);
    if (ec) return "";
    const std::string boucle = dossier + "/boucle.mp4";
    if (RunCommand("ffmpeg -nostdin -v error -y -stream_loop 62 -i " + SourceFolder() + "/tests/acquisition/films/" +
                   nom + " -c copy " + boucle) != 0)
        return "";
    return boucle;
}

// VLC serving a film on `port`, started by the script the bench uses too;
// the film's path is the line "film PATH" it writes on its log.
class CameraVlc {
public:
    // delaiSession: the seconds VLC keeps a session that sends no request.
    // film: the film to serve (readable by nobody when run as root), or
    // empty for the script's own drawn film.
    CameraVlc(int port, const std::string& dossier, int delaiSession, const std::string& film)
        : journal_(dossier + "/vlc.log") {
        std::vector<std::string> args = {SourceFolder() + "/tools/vlc_camera.sh", std::to_string(port), "20",
                                         journal_, std::to_string(delaiSession)};
        if (!film.empty()) args.push_back(film);
        p_ = plat::Process::Start("/bin/sh", args);
        if (!p_) return;
        prete_ = WaitUntil(
                     [&] {
                         plat::TcpConnection c;
                         return c.Connect("127.0.0.1", port, 200) || !p_->Running();
                     },
                     120000) &&
                 p_->Running();
    }
    ~CameraVlc() {
        if (p_) {
            p_->Kill();
            p_->WaitFor(5000);
        }
    }
    CameraVlc(const CameraVlc&) = delete;
    CameraVlc& operator=(const CameraVlc&) = delete;
    bool Prete() const { return prete_; }
    std::string Film() const {
        const std::string j = plat::ReadWholeFile(journal_).value_or("");
        const size_t p = j.find("film ");
        return p == std::string::npos ? "" : j.substr(p + 5, j.find('\n', p) - p - 5);
    }
    std::string Journal() const { return plat::ReadWholeFile(journal_).value_or(""); }

private:
    std::string journal_;
    std::unique_ptr<plat::Process> p_;
    bool prete_ = false;
};

} // namespace testsupport
