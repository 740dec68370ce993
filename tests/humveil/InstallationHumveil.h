#pragma once
// The detection program installed as a user runs it: its binary in a
// folder of its own, in a network namespace of its own, with the recorder's
// records it reads, and ffmpeg's MJPEG stream as its camera.
#include "../core/EspaceReseau.h"
#include "ConstructeurFiches.h"
#include "TestPaths.h"
#include "common/U_Messages.h"
#include "platform/Files.h"
#include "platform/Lock.h"
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace testsupport {

// Copies the program into `inst` and writes the records it reads: the
// recorder at 127.0.0.1 taking results on `portResultats` and alarms on
// `portAlarmes`, cameras 4, 5 and 7.
inline void InstalleHumveil(const TempDir& inst, ConstructeurFiches& fiches, int portResultats, int portAlarmes) {
    ASSERT_TRUE(EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
    EnregistreMessages();
    plat::SetInstallationScope(inst.Path());
    std::filesystem::copy_file(BinFolder() + "/Humveil", inst / "Humveil");
    auto& r = fiches.Unique<ReglagesEnregistreur>();
    r.IpEnregistreur("127.0.0.1");
    r.PortRecoFace(portResultats);
    r.PortAlarmes(portAlarmes);
    for (int n : {4, 5, 7}) AjouteCamera(fiches, n, "cam");
    std::string erreur;
    ASSERT_TRUE(fiches.Ecrit(inst / "DONNEES", &erreur)) << erreur;
}

// A grey 640 x 480 scene at 10 pictures a second, with a white box laid on
// it ("40x120:x='mod(t*40,560)':y=200": size, then where). drawbox reads no
// time in its position (its "t" is the line thickness), so the box is a
// picture of its own moved by overlay.
inline std::string Scene(const std::string& boite) {
    const std::string fond = "color=c=gray:s=640x480:r=10";
    if (boite.empty()) return fond;
    const size_t deux = boite.find(':');
    return fond + "[fond];color=c=white:r=10:s=" + boite.substr(0, deux) + "[boite];[fond][boite]overlay=shortest=1:" +
           boite.substr(deux + 1) + "[out0]";
}

// ffmpeg serves the scene as MJPEG on 127.0.0.1:`port` for `secondes` to
// the first client, then ends.
inline std::unique_ptr<plat::Process> DiffuseScene(const std::string& boite, int secondes, int port) {
    return plat::Process::Start("/usr/bin/ffmpeg",
                                {"-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i", Scene(boite), "-t",
                                 std::to_string(secondes), "-q:v", "5", "-f", "mpjpeg", "-listen", "1",
                                 "http://127.0.0.1:" + std::to_string(port) + "/"});
}

} // namespace testsupport
