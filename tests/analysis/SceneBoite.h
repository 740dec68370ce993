#pragma once
// H.264 scenes that libx264 makes for the simplified analysis: a box in the
// left column of a grey 320 x 240 picture, 25 pictures a second, four slices
// a picture, no B pictures, in Annex-B form.
#include "TestPaths.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// boite: the lavfi source of the 40 x 40 box up to its size ("testsrc="); y: its top as an expression of
// t (commas escaped); gop: pictures between IDR pictures.
std::vector<uint8_t> SceneBoite(const testsupport::TempDir& dossier, int secondes, const std::string& boite,
                                const std::string& y, int gop) {
    const std::string chemin = dossier / "boite.264";
    const std::string g = std::to_string(gop);
    const int rc = testsupport::RunCommand(
        "ffmpeg -nostdin -v error -f lavfi -i \"color=c=gray:s=320x240:r=25:d=" + std::to_string(secondes) + "[bg];" +
        boite + "s=40x40:r=25[b];[bg][b]overlay=x=10:y='" + y + "':shortest=1\" -c:v libx264 -threads 1 -preset veryfast -bf 0 -g " +
        g + " -keyint_min " + g + " -sc_threshold 0 -pix_fmt yuv420p -x264-params log-level=error:slices=4 -f h264 -y '" +
        chemin + "'");
    const auto t = plat::ReadWholeFile(chemin);
    EXPECT_EQ(rc, 0);
    return t ? std::vector<uint8_t>(t->begin(), t->end()) : std::vector<uint8_t>();
}

} // namespace
