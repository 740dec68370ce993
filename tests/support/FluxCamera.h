#pragma once
// Cutting real camera streams into the blocks a reader hands over.
#include "TestPaths.h"

#include <string>
#include <vector>

namespace testsupport {

// The pictures of a motion-JPEG stream, each from its start to its end marker.
std::vector<std::string> ImagesJpeg(const std::string& flux);
// The access units of an Annex-B stream, each with its start codes, as the
// RTP reader hands them over: the parameter sets go with the picture after them.
std::vector<std::string> UnitesH264(const std::string& flux);

// Real camera data made once by ffmpeg (160x120, 10 pictures a second): an
// H.264 stream of NbH264 pictures encoded with OptionsH264, cut into access
// units as the RTP reader hands them over, and NbJpeg motion-JPEG pictures.
// Erreur says what went wrong, empty when both are there.
struct EchantillonsFfmpeg {
    EchantillonsFfmpeg(int NbH264, int NbJpeg, const std::string& OptionsH264);
    TempDir dir;
    std::vector<std::string> h264, jpeg;
    std::string erreur;
};

} // namespace testsupport
