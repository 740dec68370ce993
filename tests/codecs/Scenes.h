#pragma once
// Test scenes made by ffmpeg, and the ImageBmp pictures the codecs exchange.
#include "TestPaths.h"
#include "common/U_ImageBmp.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace scenes {

using Octets = std::vector<uint8_t>;

inline Octets Lit(const std::string& chemin) {
    auto t = plat::ReadWholeFile(chemin);
    return t ? Octets(t->begin(), t->end()) : Octets();
}

inline bool Ecrit(const std::string& chemin, const Octets& o) {
    return plat::ReplaceFileAtomically(chemin, std::string_view(reinterpret_cast<const char*>(o.data()), o.size()));
}

// Runs ffmpeg (or ffprobe) with arguments; fails the test on an error.
inline std::string Lance(const std::string& programme, const std::string& arguments) {
    std::string texte;
    const std::string options = programme == "ffmpeg" ? " -nostdin -v error " : " -v error ";
    const int rc = testsupport::RunCommand(programme + options + arguments, &texte);
    EXPECT_EQ(rc, 0) << programme << " " << arguments << "\n" << texte;
    return texte;
}

// Frames that ffmpeg makes from its input arguments, as top-down BGR rows
// without padding.
inline std::vector<Octets> ImagesBgr(const testsupport::TempDir& dossier, const std::string& entree, int largeur,
                                     int hauteur) {
    const std::string brut = dossier / "images.bgr";
    Lance("ffmpeg", entree + " -f rawvideo -pix_fmt bgr24 -y '" + brut + "'");
    const Octets tout = Lit(brut);
    const size_t n = size_t(largeur) * hauteur * 3;
    std::vector<Octets> images;
    for (size_t p = 0; p + n <= tout.size(); p += n) images.emplace_back(tout.begin() + long(p), tout.begin() + long(p + n));
    return images;
}

// An ImageBmp (header, bottom-up padded rows) from top-down BGR rows.
inline Octets VersImageBmp(const Octets& bgr, int largeur, int hauteur) {
    const int ligne = LongueurLigneBmp(largeur);
    Octets bmp(size_t(TailleEnteteBmp) + size_t(ligne) * hauteur, 0);
    PrepareEnteteBmp(bmp.data(), hauteur, largeur);
    for (int r = 0; r < hauteur; ++r)
        std::memcpy(&bmp[TailleEnteteBmp + size_t(hauteur - 1 - r) * ligne], &bgr[size_t(r) * largeur * 3],
                    size_t(largeur) * 3);
    return bmp;
}

// Top-down BGR rows from an ImageBmp of that size.
inline Octets DepuisImageBmp(const uint8_t* bmp, int largeur, int hauteur) {
    const int ligne = LongueurLigneBmp(largeur);
    Octets bgr(size_t(largeur) * hauteur * 3);
    for (int r = 0; r < hauteur; ++r)
        std::memcpy(&bgr[size_t(r) * largeur * 3], bmp + TailleEnteteBmp + size_t(hauteur - 1 - r) * ligne,
                    size_t(largeur) * 3);
    return bgr;
}

inline double EcartMoyen(const Octets& a, const Octets& b) {
    if (a.size() != b.size() || a.empty()) return 1e9;
    double s = 0;
    for (size_t i = 0; i < a.size(); ++i) s += std::abs(int(a[i]) - int(b[i]));
    return s / double(a.size());
}

inline bool Contient(const uint8_t* d, size_t n, const Octets& motif) {
    if (n < motif.size()) return false;
    for (size_t i = 0; i + motif.size() <= n; ++i)
        if (std::memcmp(d + i, motif.data(), motif.size()) == 0) return true;
    return false;
}

} // namespace scenes
