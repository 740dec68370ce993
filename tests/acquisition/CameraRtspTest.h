#pragma once
// The RTSP camera of the tests (GStreamer's RTSP server, tools/rtsp_camera.py),
// a drain standing in for the distributor, and picture counts of the streams
// that reach the frame store (counted independently of the recorder's own).
#include "TestPaths.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "platform/Process.h"
#include "platform/Socket.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

int PortLibre() { return testsupport::FreeTcpPort(); }

// One run of the camera script; ended (SIGKILL) when the object goes.
class Camera {
public:
    Camera(int port, std::vector<std::string> options, const std::string& journal) {
        std::vector<std::string> args = {testsupport::SourceFolder() + "/tools/rtsp_camera.py", std::to_string(port),
                                         "--log", journal};
        args.insert(args.end(), options.begin(), options.end());
        p_ = plat::Process::Start("/usr/bin/python3", args);
        if (!p_) return;
        // Ready once it accepts connections.
        prete_ = testsupport::WaitUntil(
            [&] {
                plat::TcpConnection c;
                return c.Connect("127.0.0.1", port, 200) || !p_->Running();
            },
            30000) &&
                 p_->Running();
    }
    ~Camera() { Arrete(); }
    bool Prete() const { return prete_; }
    void Arrete() {
        if (p_) {
            p_->Kill();
            p_->WaitFor(5000);
            p_.reset();
        }
    }
    plat::Process* Processus() { return p_.get(); }

private:
    std::unique_ptr<plat::Process> p_;
    bool prete_ = false;
};

// Stands in for the distributor: every 40 ms it takes what the frame store holds.
class Vidange {
public:
    explicit Vidange(TH_RecupVideo& s) : s_(s), t_([this] { Boucle(); }) {}
    ~Vidange() {
        fin_ = true;
        t_.join();
    }
    std::string Octets() {
        std::lock_guard<std::mutex> l(m_);
        return pris_;
    }
    size_t Taille() {
        std::lock_guard<std::mutex> l(m_);
        return pris_.size();
    }

private:
    void Boucle() {
        while (!fin_) {
            {
                PriseVerrouCamera verrou(s_.IndiceCamera);
                std::lock_guard<std::mutex> l(m_);
                pris_.append(reinterpret_cast<const char*>(s_.BufferRecu), static_cast<size_t>(s_.LgRecu));
                s_.LgRecu = 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    }
    TH_RecupVideo& s_;
    std::mutex m_;
    std::string pris_;
    std::atomic<bool> fin_{false};
    std::thread t_;
};

// Pictures of an Annex B H.264 stream: slices that begin a picture.
[[maybe_unused]] int ImagesH264(const std::string& d) {
    int n = 0;
    for (size_t i = 0; i + 4 < d.size(); ++i) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            const int type = d[i + 3] & 0x1F;
            if ((type == 1 || type == 5) && (static_cast<uint8_t>(d[i + 4]) & 0x80)) ++n;
            i += 3;
        }
    }
    return n;
}

// Pictures of an MPEG-4 Visual stream: video object planes.
[[maybe_unused]] int ImagesMpeg4(const std::string& d) {
    int n = 0;
    for (size_t i = 0; i + 3 < d.size(); ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && static_cast<uint8_t>(d[i + 3]) == 0xB6) ++n;
    return n;
}


} // namespace
