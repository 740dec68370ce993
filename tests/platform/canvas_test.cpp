// The software canvas: its BMP read back by ImageMagick pixel for pixel,
// rounded outlines that stay inside their rectangle, and the transparent
// picture keyed on its bottom-left pixel.
#include "platform/Canvas.h"

#include "TestPaths.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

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

namespace {

// The pixels of one character drawn alone, row after row.
std::string Dessin(unsigned char c) {
    plat::Canvas toile(5, 7);
    toile.TextOut(0, 0, std::string(1, static_cast<char>(c)), {0, 0, 0});
    std::string d;
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 5; ++x) d += toile.Pixel(x, y) == plat::Rgb{0, 0, 0} ? '#' : '.';
    return d;
}

TEST(Canvas, EveryLatin1CharacterHasAGlyphOfItsOwn) {
    EXPECT_EQ(Dessin(0xA0), std::string(35, '.')) << "the no-break space is blank";
    const std::string inconnu = Dessin('?');
    std::map<std::string, int> vus;
    for (int c = 0xA1; c <= 0xFF; ++c) {
        const std::string d = Dessin(static_cast<unsigned char>(c));
        EXPECT_NE(d, std::string(35, '.')) << std::hex << c;
        EXPECT_NE(d, inconnu) << std::hex << c << " draws as an unknown character";
        const auto [deja, nouveau] = vus.emplace(d, c);
        EXPECT_TRUE(nouveau) << std::hex << c << " draws as " << deja->second;
    }
    EXPECT_EQ(Dessin(0x80), inconnu) << "outside Latin-1: \"?\"";
}

// Letters that differ only by their accent share the lower five rows, and
// the accent alone tells them apart.
TEST(Canvas, AccentedLettersShareTheirLetterBelowTheAccent) {
    for (const char* famille : {"\xE0\xE1\xE2\xE3\xE4\xE5", "\xE8\xE9\xEA\xEB", "\xEC\xED\xEE\xEF",
                                "\xF2\xF3\xF4\xF5\xF6", "\xF9\xFA\xFB\xFC", "\xC0\xC1\xC2\xC3\xC4\xC5",
                                "\xC8\xC9\xCA\xCB", "\xCC\xCD\xCE\xCF", "\xD2\xD3\xD4\xD5\xD6", "\xD9\xDA\xDB\xDC"}) {
        const std::string premier = Dessin(static_cast<unsigned char>(famille[0]));
        for (const char* p = famille + 1; *p; ++p) {
            const std::string d = Dessin(static_cast<unsigned char>(*p));
            EXPECT_EQ(d.substr(10), premier.substr(10)) << std::hex << (*p & 0xFF);
            EXPECT_NE(d.substr(0, 10), premier.substr(0, 10)) << std::hex << (*p & 0xFF);
        }
    }
}

TEST(Canvas, Latin1GlyphsPixelByPixel) {
    struct Cas {
        const char* texte;
        int scale;
        std::vector<std::pair<int, int>> encre, vide;
    };
    const std::vector<Cas> cas = {
        // Acute leans right, grave left, both above the letter.
        {"\xE9", 1, {{3, 0}, {2, 1}, {0, 4}, {4, 4}}, {{1, 0}, {0, 0}, {4, 0}}},
        {"\xE8", 1, {{1, 0}, {2, 1}, {0, 4}}, {{3, 0}, {4, 0}}},
        {"\xE0", 1, {{1, 0}, {2, 1}, {4, 6}}, {{3, 0}}},
        {"\xEA", 1, {{2, 0}, {1, 1}, {3, 1}}, {{2, 1}}},
        {"\xEB", 1, {{1, 0}, {3, 0}}, {{2, 0}, {1, 1}, {3, 1}}},
        // The cedilla hangs under the c.
        {"\xE7", 1, {{1, 1}, {0, 2}, {2, 5}, {1, 6}, {2, 6}}, {{0, 6}, {3, 6}, {0, 5}}},
        {"\xC7", 1, {{1, 0}, {0, 2}, {2, 5}, {1, 6}}, {{0, 6}, {3, 6}}},
        // The degree sign is a small ring at the top, nothing under it.
        {"\xB0", 1, {{1, 0}, {2, 0}, {0, 1}, {3, 1}, {1, 3}}, {{1, 1}, {2, 2}, {0, 4}, {1, 5}, {2, 6}, {3, 6}}},
        // A capital keeps its accent inside the cell: É's bar under it.
        {"\xC9", 1, {{3, 0}, {0, 2}, {4, 2}, {0, 6}, {4, 6}}, {{0, 0}, {1, 0}}},
        // In a text: "°C" after "12", each glyph six pixels further.
        {"12\xB0" "C", 1, {{13, 0}, {12, 1}, {19, 0}}, {{13, 5}}},
        // Scaled: each pixel of the acute becomes a 2 x 2 square.
        {"\xE9", 2, {{6, 0}, {7, 1}, {4, 2}, {5, 3}}, {{2, 0}, {3, 1}}},
    };
    for (const Cas& c : cas) {
        plat::Canvas toile(40, 16);
        toile.TextOut(0, 0, c.texte, {0, 0, 0}, c.scale);
        for (auto [x, y] : c.encre) EXPECT_EQ(toile.Pixel(x, y), (plat::Rgb{0, 0, 0})) << c.texte << " " << x << "," << y;
        for (auto [x, y] : c.vide)
            EXPECT_EQ(toile.Pixel(x, y), (plat::Rgb{255, 255, 255})) << c.texte << " " << x << "," << y;
    }
}

} // namespace
