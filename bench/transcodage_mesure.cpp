// The JPEG-minute transcoder on one core beside ffmpeg: one minute of a
// 1280x720 camera at 10 pictures a second (made by ffmpeg), transcoded to
// MPEG-4 at 1 Mbit/s with a re-initialisation every 20 pictures, then the
// same minute through "ffmpeg -threads 1 -f mjpeg -i ... -c:v mpeg4 -b:v 1M
// -g 20", both measured in CPU time. Prints the pictures per second of both, their ratio, and how many
// 10-picture-a-second cameras one core keeps up with.
//
//   transcodage_mesure [SECONDS]    (seconds of video, 60 by default)
#include "U_ArborescenceEnregistrement.h"
#include "U_ConfigCamera.h"
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_TH_EncodageMP4.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

namespace {

// CPU time of the children that ended so far (ffmpeg).
double CpuEnfants() {
    rusage u {};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double CpuSecondes() {
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int Commande(const std::string& ligne) { return std::system(ligne.c_str()); }

} // namespace

int main(int argc, char** argv) {
    const int secondes = argc > 1 ? std::atoi(argv[1]) : 60;
    char modele[] = "/tmp/kamstor_transcodage_XXXXXX";
    if (!mkdtemp(modele)) return 1;
    const std::string dossier = modele;
    const std::string images = dossier + "/images.mjpeg", minute = dossier + "/minute.mjp";
    if (Commande("ffmpeg -v error -f lavfi -i testsrc2=size=1280x720:rate=10 -t " + std::to_string(secondes) +
                 " -q:v 4 -f mjpeg '" + images + "'") != 0)
        return 1;
    std::string corps = plat::ReadWholeFile(images).value_or("");
    const uint32_t nbImages = static_cast<uint32_t>(secondes * 10);
    std::string fichier(TailleEnteteMinute, '\0');
    EcritEntier32(reinterpret_cast<uint8_t*>(fichier.data()), nbImages);
    EcritEntier32(reinterpret_cast<uint8_t*>(fichier.data()) + 4, static_cast<uint32_t>(secondes * 1000));
    plat::ReplaceFileAtomically(minute, fichier + corps);

    CreeVerrous();
    FixeDossierProgramme(dossier.c_str());
    ConfigCamera c;
    std::memset(&c, 0, sizeof c);
    plat::CopyText(c.NomCamera, "Banc");
    plat::CopyText(c.DossierCamera, dossier);
    c.Codec = 1;
    c.RoleFlux = 1;
    auto flux = std::make_unique<TH_RecupVideo>(true, 1, c);
    // Room for a 1280x720 picture.
    flux->TailleImageBmp = 54 + 1280 * 720 * 3;
    TableCameras[0] = flux.get();
    NbCameras = 1;
    TH_EncodageMP4 transcodeur(true, nullptr, 3, 0, 0);

    const double cpu0 = CpuSecondes();
    const auto issue = transcodeur.TranscodeMinute(minute.c_str(), (dossier + "/minute.mp4").c_str());
    const double notre = CpuSecondes() - cpu0;
    EnteteMinute e;
    LitEnteteMinute((dossier + "/minute.mp4").c_str(), e);

    const double enfants0 = CpuEnfants();
    Commande("ffmpeg -v error -y -threads 1 -f mjpeg -i '" + images +
             "' -c:v mpeg4 -b:v 1M -g 20 -f m4v '" + dossier + "/ffmpeg.m4v'");
    const double ffmpeg = CpuEnfants() - enfants0;

    const double nous = e.NbImages / notre, eux = nbImages / ffmpeg;
    std::printf("transcoder: %u pictures in %.2f s of CPU: %.1f pictures/s%s\n", e.NbImages, notre, nous,
                issue == TH_EncodageMP4::Issue::Converti ? "" : " (NOT converted)");
    std::printf("ffmpeg -threads 1: %u pictures in %.2f s of CPU: %.1f pictures/s\n", nbImages, ffmpeg, eux);
    std::printf("ratio: %.0f %% of ffmpeg's rate; one core keeps up with %.1f cameras at 10 pictures/s\n",
                100.0 * nous / eux, nous / 10.0);
    TableCameras[0] = nullptr;
    NbCameras = 0;
    plat::RemoveTree(dossier);
    return 0;
}
