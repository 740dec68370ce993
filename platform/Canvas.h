#pragma once
// A software RGB canvas for the controls that paint (the gradient button):
// rectangles are left, top, right, bottom with right and bottom excluded,
// as the class library draws them. Tests read it pixel by pixel; it saves
// as a 24-bit BMP.
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// A colour value of the class library: red in the low byte, then green,
// then blue.
inline Rgb FromColorRef(uint32_t c) {
    return {static_cast<uint8_t>(c & 0xFF), static_cast<uint8_t>((c >> 8) & 0xFF), static_cast<uint8_t>((c >> 16) & 0xFF)};
}

class Canvas {
public:
    Canvas(int width, int height, Rgb background = {255, 255, 255});

    int Width() const { return width_; }
    int Height() const { return height_; }
    // Outside the canvas: black, and writes are dropped.
    Rgb Pixel(int x, int y) const;
    void SetPixel(int x, int y, Rgb c);

    // A solid fill, clipped to the canvas.
    void FillRect(int left, int top, int right, int bottom, Rgb c);
    // The outline of a rectangle whose corners are rounded by an ellipse of
    // ellipseWidth × ellipseHeight, penWidth pixels thick inside the shape.
    void RoundRect(int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight, int penWidth,
                   Rgb c);
    // Draws another canvas at x, y; its pixels of the colour of its
    // bottom-left pixel are transparent.
    void DrawTransparent(const Canvas& picture, int x, int y);

    // Text in the canvas's own fixed font: cells of 6 × 7 pixels (5 × 7
    // glyphs and a blank column), each pixel scale × scale; the text's
    // background is left as it was. The text is in Latin-1 (one byte a
    // character: printable ASCII and 0xA0 to 0xFF; anything else draws as
    // "?").
    static int TextWidth(const std::string& text, int scale = 1);
    static int TextHeight(const std::string& text, int scale = 1);
    void TextOut(int x, int y, const std::string& text, Rgb c, int scale = 1);

    // The canvas as a 24-bit BMP file, and written to a path.
    std::string Bmp() const;
    bool SaveBmp(const std::string& path) const;

private:
    bool InRoundRect(int x, int y, int left, int top, int right, int bottom, int ew, int eh) const;

    int width_, height_;
    std::vector<Rgb> pixels_;
};

} // namespace plat
