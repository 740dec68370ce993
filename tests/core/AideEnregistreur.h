#pragma once
// Shared pieces of the main-window tests: the stand-in programs beside the
// recorder, the journal read back, and the recorder's ports in use.
#include "TestPaths.h"
#include "platform/Files.h"
#include "platform/Lock.h"
#include "platform/Process.h"
#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// Puts a stand-in under an outside program's name in the program folder.
inline void PlaceProgramme(const std::string& dossier, const std::string& nom, const std::string& stub) {
    std::filesystem::copy_file(TestBinFolder() + "/" + stub, dossier + "/" + nom,
                               std::filesystem::copy_options::overwrite_existing);
}

// The outside programs of a full start: kept children, detached instances,
// the launcher.
inline void PlaceProgrammesEnregistreur(const std::string& dossier) {
    for (const char* nom : {"Visualisateur", "Velkast", "Alarmes", "qn7_dis"})
        PlaceProgramme(dossier, nom, "stub_programme");
    PlaceProgramme(dossier, "Humveil", "stub_detache");
    PlaceProgramme(dossier, "Lanceur", "stub_lanceur");
}

// An H.264 camera model that asks for "live.sdp" and keeps its session with
// GET_PARAMETER, as the test cameras of tools/ serve it.
inline constexpr const char* ModeleH264Generique = "#H264:H264_DAHUA\n#CMD_RTSP/live.sdp\n#CMD_REINIT/GET_PARAMETER\n";

// The recorder alone in the program folder `prog` (ending in '/'): the
// launcher a stand-in, the installation's named objects scoped to it, and
// one camera model, the only one listed (none when `fichier` is empty: the
// caller writes its own). False when a file could not be made.
inline bool PlaceEnregistreurSeul(const std::string& prog, const std::string& modele, const std::string& fichier,
                                  const std::string& texte) {
    std::filesystem::copy_file(BinFolder() + "/Kamstor", prog + "Kamstor");
    PlaceProgramme(prog, "Lanceur", "stub_lanceur");
    plat::SetInstallationScope(prog.substr(0, prog.size() - 1));
    if (!plat::MakeTree(prog + "DEVICES")) return false;
    if (fichier.empty()) return true;
    return plat::ReplaceFileAtomically(prog + "DEVICES/modeles.lst", modele + ";" + fichier + "\n") &&
           plat::ReplaceFileAtomically(prog + "DEVICES/" + fichier, texte);
}

inline std::string Appels(const std::string& dossier, const std::string& nom) {
    return plat::ReadWholeFile(dossier + "/" + nom + ".appels").value_or("");
}

// The journal's records, each split into its TAB-separated fields
// (date, title, origin, text, kind, name, detail).
inline std::vector<std::vector<std::string>> Enregistrements(const std::string& donnees) {
    std::vector<std::vector<std::string>> r;
    std::istringstream in(plat::ReadWholeFile(donnees + "/historique.txt").value_or(""));
    for (std::string ligne; std::getline(in, ligne);) {
        if (!ligne.empty() && ligne.back() == '\r') ligne.pop_back();
        std::vector<std::string> champs;
        std::istringstream l(ligne);
        for (std::string c; std::getline(l, c, '\t');) champs.push_back(c);
        if (champs.size() >= 2) r.push_back(champs);
    }
    return r;
}

inline std::vector<std::string> Titres(const std::string& donnees) {
    std::vector<std::string> t;
    for (const auto& e : Enregistrements(donnees)) t.push_back(e[1]);
    return t;
}

// "soft hard" of a running process's limit of open descriptors, as its
// /proc/<pid>/limits shows them ("" when it cannot be read).
inline std::string LimiteFichiersOuverts(int pid) {
    const std::string limites = plat::ReadWholeFile("/proc/" + std::to_string(pid) + "/limits").value_or("");
    const size_t i = limites.find("Max open files");
    if (i == std::string::npos) return "";
    std::istringstream l(limites.substr(i + 14));
    std::string souple, dure;
    l >> souple >> dure;
    return souple + " " + dure;
}

// "udp 50", "tcp 7001"... for every listening socket on all addresses, as
// ss sees them in the current network namespace.
inline std::vector<std::string> PortsEcoutes() {
    std::string sortie;
    RunCommand("ss -lntuH", &sortie);
    std::vector<std::string> ports;
    std::istringstream in(sortie);
    for (std::string ligne; std::getline(in, ligne);) {
        std::istringstream l(ligne);
        std::string proto, etat, rq, sq, local;
        l >> proto >> etat >> rq >> sq >> local;
        const size_t deuxPoints = local.rfind(':');
        if (deuxPoints == std::string::npos) continue;
        const std::string adresse = local.substr(0, deuxPoints);
        if (adresse != "0.0.0.0" && adresse != "*") continue;
        ports.push_back(proto + " " + local.substr(deuxPoints + 1));
    }
    return ports;
}

// GStreamer's camera of tools/rtsp_camera.py as the recorder's whole-program
// tests play it: H.264 at /h264.sdp (the extra H.264 stream too), motion JPEG
// cut whole into RTP payloads at /live.sdp track 3, ten pictures a second.
// It serves as many sessions as come, so a recorder that gives a slow
// handshake up and tries again is answered again.
inline constexpr const char* ModeleCameraGst = "#H264:H264_DAHUA\n#CMD_RTSP/h264.sdp\n#RMD_RTSP/h264.sdp\n"
                                               "#CMD_REINIT/GET_PARAMETER\n#MJPEG:RTSP_VIVOTEK\n#MP4:RTSP_VIVOTEK\n";

// tools/rtsp_camera.py on port with `arguments` after the port, back once
// it listens (nullptr when it did not start or does not listen within 30 s:
// its start is slow on a loaded machine).
inline std::unique_ptr<plat::Process> LanceCameraRtsp(int port, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {SourceFolder() + "/tools/rtsp_camera.py", std::to_string(port)});
    auto camera = plat::Process::Start("/usr/bin/python3", arguments);
    if (!camera) return nullptr;
    if (!WaitUntil([&] { return !camera->Running() || plat::TcpConnection().Connect("127.0.0.1", port, 500); },
                   30000) ||
        !camera->Running()) {
        camera->Kill();
        camera->WaitFor(5000);
        return nullptr;
    }
    return camera;
}

inline std::unique_ptr<plat::Process> LanceCameraGst(int port, const std::string& journal) {
    return LanceCameraRtsp(port, {"--fps", "10", "--mount", "/h264.sdp", "--mjpeg-mount", "/live.sdp",
                                  "--mjpeg-control", "trackID=3", "--log", journal});
}

// The sessions the camera of LanceCameraGst has started to play.
inline size_t LecturesCameraGst(const std::string& journal) {
    const std::string j = plat::ReadWholeFile(journal).value_or("");
    size_t n = 0;
    for (size_t p = j.find(" PLAY "); p != std::string::npos; p = j.find(" PLAY ", p + 1)) ++n;
    return n;
}

// The recorder with every outside program a stand-in, in the program folder
// `prog` (ending in '/'), and the model of the camera of LanceCameraGst (or
// the one given), the only one listed. False when a file could not be made.
inline bool PlaceEnregistreurCameraGst(const std::string& prog, const std::string& modele = ModeleCameraGst) {
    std::filesystem::copy_file(BinFolder() + "/Kamstor", prog + "Kamstor");
    PlaceProgrammesEnregistreur(prog);
    return plat::MakeTree(prog + "DEVICES") &&
           plat::ReplaceFileAtomically(prog + "DEVICES/modeles.lst", "Generique;generique.txt\n") &&
           plat::ReplaceFileAtomically(prog + "DEVICES/generique.txt", modele);
}

} // namespace testsupport

// One text from a camera's address, as a camera sends it: a connection,
// one write, the close.
inline void EnvoieAlarme(const std::string& texte, const std::string& source) {
    ASSERT_EQ(testsupport::RunCommand("printf '%s' '" + texte + "' | socat -u - TCP:127.0.0.1:7001,bind=" + source), 0)
        << texte;
}
