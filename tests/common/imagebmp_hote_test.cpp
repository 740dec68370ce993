#include "U_Hote.h"
#include "U_ImageBmp.h"

#include "TestPaths.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

using testsupport::TempDir;

namespace {
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
} // namespace

TEST(ImageBmp, HeaderFields) {
    uint8_t h[60];
    std::memset(h, 0xAA, sizeof h);
    PrepareEnteteBmp(h, 480, 640);
    EXPECT_EQ(h[0], 'B');
    EXPECT_EQ(h[1], 'M');
    // The file size counts the rows (640 x 3 bytes need no padding).
    EXPECT_EQ(Le32(h + 2), 54u + 921600u);
    EXPECT_EQ(Le32(h + 6), 0u);
    EXPECT_EQ(Le32(h + 10), 54u);
    EXPECT_EQ(Le32(h + 14), 40u);
    EXPECT_EQ(h[18], 0x80);
    EXPECT_EQ(h[19], 0x02);
    EXPECT_EQ(h[22], 0xE0);
    EXPECT_EQ(h[23], 0x01);
    EXPECT_EQ(h[26], 1);
    EXPECT_EQ(h[28], 24);
    EXPECT_EQ(Le32(h + 30), 0u);
    const uint8_t size[] = {0x00, 0x10, 0x0E, 0x00};
    EXPECT_EQ(std::memcmp(h + 34, size, 4), 0);
    EXPECT_EQ(Le32(h + 38), 2835u);
    EXPECT_EQ(Le32(h + 42), 2835u);
    EXPECT_EQ(Le32(h + 46), 0u);
    EXPECT_EQ(Le32(h + 50), 0u);
    // Nothing behind the header is touched (rows written before the header stay).
    for (int i = 54; i < 60; ++i) EXPECT_EQ(h[i], 0xAA);
    // Padded rows: 5 pixels take 16 bytes a row; the image-size field stays unpadded.
    PrepareEnteteBmp(h, 3, 5);
    EXPECT_EQ(Le32(h + 2), 54u + 48u);
    EXPECT_EQ(Le32(h + 34), 45u);
    // Widths beyond 16 bits keep their low 16 bits.
    PrepareEnteteBmp(h, 2, 70000);
    EXPECT_EQ(Le32(h + 18), 4464u);
}

// A picture in our layout, with rows padded to 4 bytes, read back by ImageMagick.
TEST(ImageBmp, ImageMagickReadsOurPictures) {
    ASSERT_TRUE(testsupport::OnPath("convert")) << "ImageMagick is needed for this test";
    TempDir dir;
    for (int width : {4, 5, 7}) {
        const int height = 3;
        const int row = LongueurLigneBmp(width);
        std::vector<uint8_t> img(54 + static_cast<size_t>(row * height), 0);
        // Pixel (x, y), y from the top: red = 40x, green = 80y, blue = 200.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t* p = img.data() + 54 + (height - 1 - y) * row + x * 3;
                p[0] = 200;
                p[1] = static_cast<uint8_t>(80 * y);
                p[2] = static_cast<uint8_t>(40 * x);
            }
        PrepareEnteteBmp(img.data(), height, width);
        std::string path = dir / ("p" + std::to_string(width) + ".bmp");
        ASSERT_TRUE(plat::ReplaceFileAtomically(path, std::string(img.begin(), img.end())));
        std::string out;
        ASSERT_EQ(testsupport::RunCommand("convert " + path + " -depth 8 rgb:-", &out), 0) << out;
        ASSERT_EQ(out.size(), static_cast<size_t>(width * height * 3)) << width;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const auto* p = reinterpret_cast<const uint8_t*>(out.data()) + (y * width + x) * 3;
                EXPECT_EQ(p[0], 40 * x) << width << " " << x << "," << y;
                EXPECT_EQ(p[1], 80 * y) << width << " " << x << "," << y;
                EXPECT_EQ(p[2], 200) << width << " " << x << "," << y;
            }
    }
}

TEST(Hote, DottedNamesAndFailures) {
    char out[41];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(LitAdresseHote("192.168.1.20", out), 1);
    EXPECT_STREQ(out, "192.168.1.20");
    EXPECT_EQ(LitAdresseHote("10.0.200.255", out), 1);
    EXPECT_STREQ(out, "10.0.200.255");
    EXPECT_EQ(LitAdresseHote("localhost", out), 1);
    EXPECT_STREQ(out, "127.0.0.1");
    EXPECT_EQ(LitAdresseHote("no-such-camera.invalid", out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(LitAdresseHote("", out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(WinsockDemarre.load(), 1);
}
