#include "U_CompteImages.h"

#include <gtest/gtest.h>

#include <string>

namespace {
const uint8_t* O(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
} // namespace

// A stream cut into two blocks at every position counts the same pictures
// as the stream in one block, for each codec.
TEST(CompteurImages, MarkersCutBetweenBlocksCountOnce) {
    const std::string h264 = std::string("\x00\x00\x00\x01\x67\x42\x00\x1e", 8) + std::string("\x00\x00\x00\x01\x68\xce", 6) +
                             std::string("\x00\x00\x01\x65\x88\x84", 6) + std::string("\x00\x00\x01\x41\x9a\x11", 6) +
                             std::string("\x00\x00\x01\x41\x40\x22", 6) + std::string("\x00\x00\x01\x41\x9a", 5);
    const std::string mpeg4 = std::string("\x00\x00\x01\xB0\x01", 5) + std::string("\x00\x00\x01\xB6\x10\x20", 6) +
                              std::string("\x00\x00\x01\xB6\x50", 5) + "xyz";
    const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "abc" + std::string("\xFF\xD9\xFF\xD8", 4) + "d" +
                             std::string("\xFF\xD9", 2);
    struct Cas {
        int32_t codec;
        std::string flux;
        int32_t images;
    } cas[] = {{2, h264, 3}, {0, mpeg4, 2}, {1, jpeg, 2}};
    for (const auto& c : cas) {
        CompteurImages entier;
        entier.Raz(c.codec);
        EXPECT_EQ(entier.Ajoute(O(c.flux), static_cast<int32_t>(c.flux.size())), c.images) << c.codec;
        for (size_t coupe = 0; coupe <= c.flux.size(); ++coupe) {
            CompteurImages k;
            k.Raz(c.codec);
            int32_t n = k.Ajoute(O(c.flux), static_cast<int32_t>(coupe));
            n += k.Ajoute(O(c.flux) + coupe, static_cast<int32_t>(c.flux.size() - coupe));
            EXPECT_EQ(n, c.images) << "codec " << c.codec << " cut at " << coupe;
        }
        // Byte by byte.
        CompteurImages u;
        u.Raz(c.codec);
        int32_t n = 0;
        for (size_t i = 0; i < c.flux.size(); ++i) n += u.Ajoute(O(c.flux) + i, 1);
        EXPECT_EQ(n, c.images) << "codec " << c.codec << " byte by byte";
    }
}
