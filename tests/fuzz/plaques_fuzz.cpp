// Engine answers against the answer rule and the plate text rules: the
// input is split at its first NUL into an answer and a list entry. The
// answer gives at most 20 characters; the repairs keep the text in its
// buffer and never lengthen it; the comparison and the count of common
// characters stay within their rules; a request never carries more than
// 100 characters of its path.
#include "U_Plaques.h"
#include "Verifie.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

using fuzz::Verifie;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
    if (n > 4096) return 0;
    const std::string_view tout(reinterpret_cast<const char*>(d), n);
    const size_t nul = tout.find('\0');
    const std::string_view lecture = tout.substr(0, nul);
    const std::string_view entree = nul == std::string_view::npos ? std::string_view() : tout.substr(nul + 1);

    char plaque[21];
    std::memset(plaque, 'x', sizeof plaque);
    const bool lue = LitReponsePlaque(lecture, plaque);
    Verifie(std::strlen(plaque) <= 20 && (lue || plaque[0] == '\0'));
    Verifie(RequetePlaque(1000, lecture).size() <= 100 + 6);
    // Then the whole reading, as a plate of 20 characters in 21 bytes.
    std::memset(plaque, 0, sizeof plaque);
    std::memcpy(plaque, lecture.data(), lecture.size() < 20 ? lecture.size() : 20);
    const size_t avant = std::strlen(plaque);
    char copie[21];
    std::memcpy(copie, plaque, sizeof copie);
    if (NormalisePlaque(plaque))
        Verifie(std::strlen(plaque) == 7);
    else
        Verifie(std::memcmp(plaque, copie, sizeof copie) == 0);
    CorrigeLecturePlaque(copie);
    Verifie(std::strlen(copie) == avant);

    const int32_t communs = CaracteresCommuns(entree, lecture);
    Verifie(communs >= 0 && static_cast<size_t>(communs) <= entree.size() && static_cast<size_t>(communs) <= lecture.size());
    const bool stricte = ComparePlaques(entree, lecture, 0, 0);
    // The fuzzy flag only adds matches.
    Verifie(!stricte || ComparePlaques(entree, lecture, 1, 1000));
    if (lecture.empty() || entree.empty()) Verifie(stricte);
    return 0;
}
