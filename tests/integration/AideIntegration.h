#pragma once
// The recorder program installed for the whole-program tests.
#include "AideEnregistreur.h"
#include "ConstructeurFiches.h"
#include "TestPaths.h"
#include "U_ArborescenceEnregistrement.h"
#include "U_Fiches.h"
#include "U_Plannings.h"
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>
#include <sys/mount.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Small volumes of their own (tmpfs of `taille`, "8m" say), mounted in a
// mount namespace of the test's. With KAMSTOR_VOLUMES_EXT4=1 in the
// environment each is an ext4 file system of that size instead, on an image
// file under /var/tmp mounted through a loop device: a test then shows its
// figures as a recorder's disk gives them (tmpfs writes at memory speed).
struct Volumes {
    explicit Volumes(const std::vector<std::string>& dossiers, const char* taille = "8m") : points(dossiers) {
        ok = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        const char* ext4 = std::getenv("KAMSTOR_VOLUMES_EXT4");
        const std::string options = std::string("size=") + taille;
        for (const std::string& d : points) {
            ok = ok && plat::MakeTree(d);
            if (ext4 && std::string(ext4) == "1") {
                images.push_back("/var/tmp/kamstor-volume-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(images.size()) + ".img");
                ok = ok && testsupport::RunCommand("truncate -s " + std::string(taille) + " " + images.back() +
                                                   " && mkfs.ext4 -q -F " + images.back() + " && mount -o loop " +
                                                   images.back() + " '" + d + "'") == 0;
            } else {
                ok = ok && mount("tmpfs", d.c_str(), "tmpfs", 0, options.c_str()) == 0;
            }
        }
    }
    ~Volumes() {
        for (const std::string& d : points) umount2(d.c_str(), MNT_DETACH);
        for (const std::string& i : images) std::remove(i.c_str());
    }
    Volumes(const Volumes&) = delete;
    Volumes& operator=(const Volumes&) = delete;
    std::vector<std::string> points;
    std::vector<std::string> images;
    bool ok = false;
};

// One 320 x 240 picture of ffmpeg's test pattern, the same bytes on every
// machine, written at chemin: its bytes, "" when it could not be made.
inline std::string PhotoMire(const std::string& chemin) {
    if (testsupport::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=1 -frames:v 1 '" + chemin +
                                "' 2>&1") != 0)
        return "";
    return plat::ReadWholeFile(chemin).value_or("");
}

// The figures tests/support/flot_tcp.py keeps in its --compte file: held,
// most held, connects made, closed and reset by the server's side.
inline std::array<long, 5> FiguresFlot(const std::string& compte) {
    std::array<long, 5> f{};
    std::istringstream l(plat::ReadWholeFile(compte).value_or(""));
    for (long& x : f) l >> x;
    return f;
}

// What a recorder program leaves outside its installation: the message bus
// folder and its named locks.
struct NettoyageEnregistreur {
    ~NettoyageEnregistreur() { testsupport::RetireObjetsPartages(); }
};

// Ends a program the test started when the test ends before it does: a
// camera left running would keep ctest's output pipe open and hold the whole
// run until its time-out. Reaping a killed recorder under the sanitizers
// takes seconds on a loaded machine.
struct Fin {
    std::unique_ptr<plat::Process>& p;
    ~Fin() {
        if (p && p->Running()) p->Kill(), p->WaitFor(30000);
    }
};

// The pictures tools/rtsp_camera.py says it served (its --count file).
inline int ImagesServies(const std::string& compte) {
    const std::string t = plat::ReadWholeFile(compte).value_or("0");
    return t.empty() ? 0 : std::stoi(t);
}

// The recorder program in the installation's program folder, recording one
// H.264 camera of the generic model (or the models given, the first one its)
// at 127.0.0.1:port into "rec" (or the folder given) all week, its command
// port 8000.
inline void InstalleEnregistreur(testsupport::InstallationTest& inst, int port, const std::string& racine = "",
                                 const std::string& modeles = "") {
    const std::string prog = inst.Programme();
    if (modeles.empty()) {
        ASSERT_TRUE(
            testsupport::PlaceEnregistreurSeul(prog, "Generique", "generique.txt", testsupport::ModeleH264Generique));
    } else {
        ASSERT_TRUE(testsupport::PlaceEnregistreurSeul(prog, "", "", ""));
        ASSERT_TRUE(plat::ReplaceFileAtomically(prog + "DEVICES/modeles.lst", modeles));
    }

    ReglagesEnregistreur& r = inst.fiches.Unique<ReglagesEnregistreur>();
    r.NbCamerasEnregistreur(1);
    r.CamerasEnregistreur(0, 1);
    r.PortCommande(8000);
    r.PortHttps(-1);
    FicheCamera& c = testsupport::AjouteCamera(inst.fiches, 1, "Entree");
    c.Codec(2);
    c.IndexModele(0);
    c.NomHote("127.0.0.1");
    c.PortRtsp(port);
    c.Utilisateur("admin");
    c.MotDePasse("secret");
    c.DossierCamera(racine.empty() ? prog + "rec" : racine);
    std::fill(std::begin(c.PlanningsCamera(GrilleEnregistrement).Plages),
              std::end(c.PlanningsCamera(GrilleEnregistrement).Plages), uint8_t{10});
    inst.EcritFiches();
}

// The minute with pictures the camera's uploads became under a folder (the
// last one in name order), once no upload waits there as a .mjq; "" until
// then.
inline std::string MinuteDesEnvois(const std::string& dossier) {
    if (!FichiersSous(dossier, ".mjq").empty()) return "";
    std::string minute;
    for (const std::string& m : FichiersSous(dossier, ".mjp")) {
        EnteteMinute e;
        if (LitEnteteMinute(m.c_str(), e) && e.NbImages > 0) minute = m;
    }
    return minute;
}

// The streams of the minutes of an extension under a folder, their headers
// left out, back to back in the order they were written.
inline std::string FluxDesMinutes(const std::string& dossier, const std::string& extension) {
    std::vector<std::string> minutes = FichiersSous(dossier, extension);
    std::error_code ec;
    std::stable_sort(minutes.begin(), minutes.end(), [&](const std::string& a, const std::string& b) {
        return std::filesystem::last_write_time(a, ec) < std::filesystem::last_write_time(b, ec);
    });
    std::string flux;
    for (const std::string& m : minutes) {
        const std::string octets = plat::ReadWholeFile(m).value_or("");
        if (octets.size() > static_cast<size_t>(TailleEnteteMinute)) flux += octets.substr(TailleEnteteMinute);
    }
    return flux;
}

// A recorded minute read back: its header, the pictures before its first
// key picture, what ffprobe decodes from that key picture on, and what
// ffprobe said besides.
struct Minute {
    std::string chemin;
    EnteteMinute entete {};
    int imagesAvantCle = 0; // pictures before the minute's first key picture
    int imagesLues = -1;    // what ffprobe decodes from that key picture on
    std::string erreurs;
};

// Pictures of an Annex-B stream: slices that start a picture.
inline int ImagesH264(const std::string& d, size_t fin) {
    int n = 0;
    for (size_t i = 0; i + 4 < fin; ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            const int type = d[i + 3] & 0x1F;
            if ((type == 1 || type == 5) && (static_cast<unsigned char>(d[i + 4]) & 0x80)) ++n;
        }
    return n;
}

// Occurrences of a marker (JPEG start markers, MPEG-4 picture start codes).
inline int Marques(const std::string& d, size_t fin, const std::string& marque) {
    int n = 0;
    for (size_t p = 0; (p = d.find(marque, p)) != std::string::npos && p < fin; p += marque.size()) ++n;
    return n;
}

// How the minutes of a codec are told apart and read back.
struct FormatMinute {
    std::string extension, ffprobe;
    std::string cle; // what a minute may be decoded from on its own
    int (*images)(const std::string&, size_t);
};
inline const FormatMinute MinutesH264{"264", "h264 -framerate 10", std::string("\x00\x00\x00\x01\x67", 5), ImagesH264};
inline const FormatMinute MinutesMjpeg{"mjp", "mjpeg -framerate 10", "\xFF\xD8",
                                [](const std::string& d, size_t fin) { return Marques(d, fin, "\xFF\xD8"); }};
inline const FormatMinute MinutesMpeg4{"mp4", "m4v -framerate 10", std::string("\x00\x00\x01\xB0", 4),
                                [](const std::string& d, size_t fin) {
                                    return Marques(d, fin, std::string("\x00\x00\x01\xB6", 4));
                                }};

// Every minute of the tree. A minute starts where the minute changed,
// usually inside a group of pictures: what comes before its first key picture
// needs the previous minute, so ffprobe reads it from that key picture on.
inline std::vector<Minute> Minutes(const std::string& racine, const FormatMinute& format = MinutesH264) {
    std::vector<Minute> r;
    if (!plat::FolderExists(racine)) return r;
    for (const auto& e : std::filesystem::recursive_directory_iterator(racine)) {
        if (!e.is_regular_file() || e.path().extension() != "." + format.extension) continue;
        Minute m;
        m.chemin = e.path().string();
        EXPECT_TRUE(LitEnteteMinute(m.chemin.c_str(), m.entete)) << m.chemin;
        const std::string flux = plat::ReadWholeFile(m.chemin).value_or("").substr(TailleEnteteMinute);
        const size_t cle = flux.find(format.cle);
        m.imagesAvantCle = format.images(flux, cle == std::string::npos ? flux.size() : cle);
        const std::string brut = m.chemin + ".brut";
        plat::ReplaceFileAtomically(brut, cle == std::string::npos ? std::string() : flux.substr(cle));
        std::string sortie;
        testsupport::RunCommand("ffprobe -v error -f " + format.ffprobe + " -count_frames -select_streams v:0 "
                                "-show_entries stream=nb_read_frames -of csv=p=0 '" + brut + "'",
                                &sortie);
        // The count on a line of its own; any other line is a decoding error.
        std::istringstream lignes(sortie);
        for (std::string l; std::getline(lignes, l);) {
            if (!l.empty() && l.find_first_not_of("0123456789") == std::string::npos) m.imagesLues = std::stoi(l);
            else if (!l.empty()) m.erreurs += l + "\n";
        }
        plat::DeleteNoFollow(brut);
        r.push_back(m);
    }
    return r;
}
