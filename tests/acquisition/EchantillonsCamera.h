#pragma once
// Real camera data made once per test program by ffmpeg: 12 JPEG pictures,
// the same scene in H.264 (Annex B, libx264, no SEI) and one second of
// 8 kHz mu-law audio.
#include "TestPaths.h"
#include "platform/Files.h"

#include <string>

namespace {

struct EchantillonsCamera {
    testsupport::TempDir dir;
    std::string mjpeg, h264, ulaw;
    std::string erreur; // empty when the samples are there
    EchantillonsCamera() {
        if (!testsupport::OnPath("ffmpeg")) {
            erreur = "ffmpeg is missing";
            return;
        }
        const std::string source = "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=10 -frames:v 12 ";
        if (testsupport::RunCommand(source + "-q:v 5 -f mjpeg " + (dir / "flux.mjpeg")) != 0 ||
            testsupport::RunCommand(source + "-c:v libx264 -threads 1 -pix_fmt yuv420p -bsf:v filter_units=remove_types=6 "
                                             "-f h264 " +
                                    (dir / "flux.h264")) != 0 ||
            testsupport::RunCommand("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=8000 -t 1 "
                                    "-ac 1 -f mulaw " +
                                    (dir / "son.ul")) != 0) {
            erreur = "ffmpeg could not make the samples";
            return;
        }
        mjpeg = plat::ReadWholeFile(dir / "flux.mjpeg").value_or("");
        h264 = plat::ReadWholeFile(dir / "flux.h264").value_or("");
        ulaw = plat::ReadWholeFile(dir / "son.ul").value_or("");
    }
};

[[maybe_unused]] const EchantillonsCamera& Echantillons() {
    static EchantillonsCamera e;
    return e;
}

} // namespace
