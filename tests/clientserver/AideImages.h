#pragma once
// What the whole-program playback tests share: pictures cut out of what a
// station reads, checked with djpeg, and the recorded minute to ask for.
#include "TestPaths.h"
#include "platform/Files.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace aideimages {

// The whole JPEG pictures of a stream, in order.
inline std::vector<std::string> Jpegs(const std::string& d) {
    std::vector<std::string> r;
    for (size_t debut = d.find("\xFF\xD8"); debut != std::string::npos; debut = d.find("\xFF\xD8", debut + 2)) {
        const size_t fin = d.find("\xFF\xD9", debut + 2);
        if (fin == std::string::npos) break;
        r.push_back(d.substr(debut, fin + 2 - debut));
        debut = fin;
    }
    return r;
}

// The pictures djpeg decodes without a word, one by one; `fichier` holds
// each in turn.
inline size_t Decodables(const std::vector<std::string>& images, const std::string& fichier) {
    size_t n = 0;
    for (const auto& i : images) {
        std::string dit;
        n += plat::ReplaceFileAtomically(fichier, i) &&
             testsupport::RunCommand("{ djpeg -outfile /dev/null '" + fichier + "' 2>&1 >/dev/null; }", &dit) == 0 &&
             dit.empty();
    }
    return n;
}

// The H.264 minute of a camera folder that holds the most bytes, with its
// day and time: {path, "dd/mm/yyyy", "hh:mm"}.
inline std::array<std::string, 3> PlusGrandeMinute(const std::string& dossier) {
    std::array<std::string, 3> r;
    uintmax_t taille = 0;
    std::error_code e;
    for (const auto& f : std::filesystem::recursive_directory_iterator(dossier, e)) {
        const std::string nom = f.path().filename().string();
        if (nom.size() != 20 || f.path().extension() != ".264" || f.file_size(e) <= taille) continue;
        taille = f.file_size(e);
        r = {f.path().string(), nom.substr(0, 2) + "/" + nom.substr(3, 2) + "/" + nom.substr(6, 4),
             nom.substr(11, 2) + ":" + nom.substr(14, 2)};
    }
    return r;
}

} // namespace aideimages
