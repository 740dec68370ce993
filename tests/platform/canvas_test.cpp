// The software canvas: its BMP read back by ImageMagick pixel for pixel,
// rounded outlines that stay inside their rectangle, and the transparent
// picture keyed on its bottom-left pixel.
#include "platform/Canvas.h"

#include "TestPaths.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Canvas, BmpReadsBackPixelForPixel) {
    plat::Canvas c(3, 2, {10, 20, 30});
    c.SetPixel(0, 0, {255, 0, 0});
    c.SetPixel(2, 1, {0, 0, 255});
    c.FillRect(1, 0, 2, 2, {0, 255, 0});
    testsupport::TempDir tmp;
    ASSERT_TRUE(c.SaveBmp(tmp / "c.bmp"));
    std::string sortie;
    ASSERT_EQ(testsupport::RunCommand("convert " + (tmp / "c.bmp") + " -depth 8 txt:-", &sortie), 0);
    for (const char* attendu : {"0,0: (255,0,0)", "1,0: (0,255,0)", "1,1: (0,255,0)", "2,0: (10,20,30)",
                                "0,1: (10,20,30)", "2,1: (0,0,255)"})
        EXPECT_NE(sortie.find(attendu), std::string::npos) << attendu << "\n" << sortie;
}

TEST(Canvas, RoundedOutlineAndTransparentPicture) {
    plat::Canvas c(40, 30);
    const plat::Rgb noir{0, 0, 0}, blanc{255, 255, 255};
    c.RoundRect(0, 0, 40, 30, 10, 10, 2, noir);
    EXPECT_EQ(c.Pixel(20, 0), noir);
    EXPECT_EQ(c.Pixel(20, 1), noir);
    EXPECT_EQ(c.Pixel(20, 2), blanc);
    EXPECT_EQ(c.Pixel(39, 15), noir);
    EXPECT_EQ(c.Pixel(0, 0), blanc) << "the corner is rounded off";
    EXPECT_EQ(c.Pixel(20, 29), noir);

    plat::Canvas image(3, 3, {1, 2, 3});
    image.SetPixel(1, 1, {200, 0, 0});
    image.SetPixel(2, 0, {1, 2, 4});
    c.DrawTransparent(image, 10, 10);
    EXPECT_EQ(c.Pixel(11, 11), (plat::Rgb{200, 0, 0}));
    EXPECT_EQ(c.Pixel(12, 10), (plat::Rgb{1, 2, 4}));
    EXPECT_EQ(c.Pixel(10, 12), blanc);
    EXPECT_EQ(c.Pixel(99, 99), noir) << "outside: black";
}

} // namespace
