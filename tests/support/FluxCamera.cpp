/*
 * Cuts motion-JPEG and Annex-B H.264 streams into single pictures by searching for their markers,
 * and has ffmpeg produce such streams from a test pattern. The samples are written to a temporary
 * folder, read back through the same cutters and counted. A failure throws nothing here: it leaves
 * its text in erreur, to be looked at before the samples are used.
 */
#include "FluxCamera.h"

#include "platform/Files.h"

namespace testsupport {

std::vector<std::string> ImagesJpeg(const std::string& flux) {
    std::vector<std::string> images;
    size_t debut = flux.find("\xFF\xD8");
    while (debut != std::string::npos) {
        size_t fin = flux.find("\xFF\xD9", debut + 2);
        // A picture without its end marker is dropped, as when the stream stops in the middle of
        // one.
        if (fin == std::string::npos) break;
        images.push_back(flux.substr(debut, fin + 2 - debut));
        debut = flux.find("\xFF\xD8", fin + 2);
    }
    return images;
}

std::vector<std::string> UnitesH264(const std::string& flux) {
    std::vector<size_t> debuts;
    for (size_t i = 0; i + 3 < flux.size(); ++i)
        if (flux[i] == 0 && flux[i + 1] == 0 && flux[i + 2] == 1) debuts.push_back(i > 0 && flux[i - 1] == 0 ? i - 1 : i);
    std::vector<std::string> unites;
    size_t debutUnite = 0;
    for (size_t k = 0; k < debuts.size(); ++k) {
        size_t code = flux[debuts[k] + 2] == 1 ? debuts[k] + 3 : debuts[k] + 4;
        int type = flux[code] & 0x1F;
        size_t fin = k + 1 < debuts.size() ? debuts[k + 1] : flux.size();
        // Types 1 and 5 are picture slices. Other units only wait, because debutUnite stays put:
        // types 7, 8, 5, 1 give two entries, 7+8+5 then 1. Each slice closes an entry, so the
        // count matches the pictures only with one slice per picture.
        if (type == 1 || type == 5) {
            unites.push_back(flux.substr(debutUnite, fin - debutUnite));
            debutUnite = fin;
        }
    }
    return unites;
}

EchantillonsFfmpeg::EchantillonsFfmpeg(int NbH264, int NbJpeg, const std::string& OptionsH264) {
    if (!OnPath("ffmpeg")) {
        erreur = "ffmpeg is needed";
        return;
    }
    const std::string source = "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=10 ";
    if (RunCommand(source + "-frames:v " + std::to_string(NbH264) + " -c:v libx264 -threads 1 -pix_fmt yuv420p " + OptionsH264 +
                   " -f h264 " + (dir / "flux.h264")) != 0 ||
        RunCommand(source + "-frames:v " + std::to_string(NbJpeg) + " -q:v 5 -f mjpeg " + (dir / "flux.mjpeg")) != 0) {
        erreur = "ffmpeg could not make the samples";
        return;
    }
    h264 = UnitesH264(plat::ReadWholeFile(dir / "flux.h264").value_or(""));
    jpeg = ImagesJpeg(plat::ReadWholeFile(dir / "flux.mjpeg").value_or(""));
    if (static_cast<int>(h264.size()) != NbH264 || static_cast<int>(jpeg.size()) != NbJpeg)
        erreur = "unexpected sample sizes";
}

} // namespace testsupport
