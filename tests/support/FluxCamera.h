#pragma once
// Cutting real camera streams into the blocks a reader hands over.
#include <string>
#include <vector>

namespace testsupport {

// The pictures of a motion-JPEG stream, each from its start to its end marker.
std::vector<std::string> ImagesJpeg(const std::string& flux);
// The access units of an Annex-B stream, each with its start codes, as the
// RTP reader hands them over: the parameter sets go with the picture after them.
std::vector<std::string> UnitesH264(const std::string& flux);

} // namespace testsupport
