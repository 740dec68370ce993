#pragma once
// The RTSP camera of the tests (GStreamer's RTSP server, tools/rtsp_camera.py),
// a drain standing in for the distributor, and picture counts of the streams
// that reach the frame store (counted independently of the recorder's own).
#include "TestPaths.h"
#include "U_Arret.h"
#include "U_Configuration.h"
#include "U_Dossiers.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

[[maybe_unused]] int PortLibre() { return testsupport::FreeTcpPort(); }

// What ffmpeg and ffprobe make of a stored stream.
struct Sonde {
    std::string erreurs; // what the decoder complained about
    int largeur = 0, hauteur = 0, images = 0;
};

[[maybe_unused]] Sonde SondeFlux(const std::string& fichier, const std::string& format) {
    Sonde s;
    EXPECT_TRUE(testsupport::OnPath("ffprobe")) << "ffprobe is needed";
    EXPECT_TRUE(testsupport::OnPath("ffmpeg")) << "ffmpeg is needed";
    std::string sortie;
    testsupport::RunCommand("ffmpeg -v error -f " + format + " -i " + fichier + " -f null - 2>&1", &sortie);
    s.erreurs = sortie;
    sortie.clear();
    testsupport::RunCommand("ffprobe -v error -f " + format + " -count_frames -select_streams v:0 -show_entries "
                            "stream=width,height,nb_read_frames -of csv=p=0 " + fichier,
                            &sortie);
    std::sscanf(sortie.c_str(), "%d,%d,%d", &s.largeur, &s.hauteur, &s.images);
    return s;
}

// The base of a free pair of UDP ports on 127.0.0.1 (best effort: the
// system's choice of one free port, the next ones being free as a rule).
[[maybe_unused]] int BaseUdpLibre() {
    plat::UdpSocket s;
    if (!s.Bind(0, "127.0.0.1")) return 0;
    const int p = s.LocalPort();
    return p < 60000 ? p : p - 5000;
}

// A camera record for one stream of a camera on 127.0.0.1, model 0 of the catalogue.
[[maybe_unused]] ConfigCamera ConfigEssai(const char* nom, int32_t indice, int32_t codec,
                                          const char* motDePasse = "Bonjour42") {
    ConfigCamera c;
    std::memset(&c, 0, sizeof c);
    plat::CopyText(c.NomCamera, nom);
    plat::CopyText(c.NomHote, "127.0.0.1");
    plat::CopyText(c.Utilisateur, "admin");
    plat::CopyText(c.MotDePasse, motDePasse);
    c.IndiceCamera = indice;
    c.RoleFlux = 1;
    c.Codec = codec;
    c.IndexModele = 0;
    return c;
}

struct Modele {
    std::string nom, fichier, contenu;
};

// An installation for camera streams in dossier: the lock set, no stop
// pending, no alarm peer, an empty journal and these camera models, in
// catalogue order.
[[maybe_unused, nodiscard]] bool InstalleFlux(const std::string& dossier, const std::vector<Modele>& modeles) {
    CreeVerrous();
    ArretDemande = 0;
    AdresseAlarmes[0] = 0;
    FixeDossierProgramme(dossier.c_str());
    if (!plat::MakeTree(DossierDevices) || !plat::MakeTree(DossierDonnees)) return false;
    std::string catalogue;
    for (const Modele& m : modeles) {
        catalogue += m.nom + ";" + m.fichier + "\n";
        if (!plat::ReplaceFileAtomically(std::string(DossierDevices) + "/" + m.fichier, m.contenu)) return false;
    }
    return plat::ReplaceFileAtomically(std::string(DossierDevices) + "/modeles.lst", catalogue) &&
           plat::ReplaceFileAtomically(std::string(DossierDonnees) + "/historique.txt", "");
}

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
    explicit Vidange(TH_RecupVideo& s) : s_(s) {
        lot_.reserve(static_cast<size_t>(s_.TailleBufferFlux));
        t_ = std::thread([this] { Boucle(); });
    }
    ~Vidange() {
        fin_ = true;
        t_.join();
    }
    // With what the store holds now: every picture it has counted.
    std::string Octets() {
        std::lock_guard<std::mutex> l(m_);
        Prend();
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
                std::lock_guard<std::mutex> l(m_);
                // A lock not had within its bound (a starved machine): the
                // bytes wait for the next turn, as the distributor does.
                if (!Prend()) continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    }
    // Under m_. The camera lock is held only to copy the block out, as the
    // distributor does: the reader waits on it with a bound and loses the
    // block past it, so growing the copy of a minute's bytes under it would
    // cost pictures whenever a loaded machine stops this thread there.
    bool Prend() {
        {
            PriseVerrouCamera verrou(s_.IndiceCamera);
            if (!verrou.Tenu()) return false;
            lot_.assign(reinterpret_cast<const char*>(s_.BufferRecu), static_cast<size_t>(s_.LgRecu));
            s_.LgRecu = 0;
        }
        pris_ += lot_;
        return true;
    }
    TH_RecupVideo& s_;
    std::mutex m_;
    std::string lot_;  // the block being taken, room for the whole buffer
    std::string pris_; // everything taken so far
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

// An MPEG-4 stream taken as its datagrams came: the stop can fall between
// the datagrams of one picture, so the checks end before the last picture
// and the headers sent ahead of it.
[[maybe_unused]] std::string SansDerniereImageMpeg4(const std::string& d) {
    const std::string vop("\0\0\1\xB6", 4);
    const size_t dernier = d.rfind(vop);
    if (dernier == std::string::npos || dernier == 0) return d;
    const size_t avant = d.rfind(vop, dernier - 1);
    if (avant == std::string::npos) return d;
    return d.substr(0, d.find(std::string("\0\0\1", 3), avant + vop.size()));
}

// Pictures of an MPEG-4 Visual stream: video object planes.
[[maybe_unused]] int ImagesMpeg4(const std::string& d) {
    int n = 0;
    for (size_t i = 0; i + 3 < d.size(); ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && static_cast<uint8_t>(d[i + 3]) == 0xB6) ++n;
    return n;
}


} // namespace
