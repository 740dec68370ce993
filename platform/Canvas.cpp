/*
 * Paints into a row-by-row array of RGB pixels, top row first, and serialises it as a BMP. The
 * shape and picture methods write through SetPixel, whose bounds check drops what falls outside.
 * RoundRect gets its outline from two InRoundRect tests per pixel, and SaveBmp writes what Bmp
 * builds in memory.
 */
#include "Canvas.h"

#include "Files.h"

#include <algorithm>

namespace plat {

// Negative sizes become 0. pixels_ is sized from the clamped members, which works because they are
// declared before it.
Canvas::Canvas(int width, int height, Rgb background)
    : width_(std::max(width, 0)), height_(std::max(height, 0)),
      pixels_(static_cast<size_t>(width_) * static_cast<size_t>(height_), background) {}

Rgb Canvas::Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return {};
    return pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
}

void Canvas::SetPixel(int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)] = c;
}

void Canvas::FillRect(int left, int top, int right, int bottom, Rgb c) {
    for (int y = std::max(top, 0); y < std::min(bottom, height_); ++y)
        for (int x = std::max(left, 0); x < std::min(right, width_); ++x) SetPixel(x, y, c);
}

bool Canvas::InRoundRect(int x, int y, int left, int top, int right, int bottom, int ew, int eh) const {
    if (x < left || x >= right || y < top || y >= bottom) return false;
    // Corner ellipse radii, never more than half the shape.
    const double rx = std::min(ew, right - left) / 2.0, ry = std::min(eh, bottom - top) / 2.0;
    if (rx <= 0 || ry <= 0) return true;
    // Pixel centres against the corner ellipses' centres.
    const double px = x + 0.5, py = y + 0.5;
    // The centre is pulled to the nearest corner ellipse's centre; between the corners the
    // difference is 0 and the pixel is inside. For a 10 × 10 shape at 0, 0 with 4 × 4 ellipses,
    // pixel 0, 0 gives 0.75² + 0.75² = 1.125, outside, while pixel 1, 0 gives 0.625, inside.
    const double cx = px < left + rx ? left + rx : (px > right - rx ? right - rx : px);
    const double cy = py < top + ry ? top + ry : (py > bottom - ry ? bottom - ry : py);
    const double dx = (px - cx) / rx, dy = (py - cy) / ry;
    return dx * dx + dy * dy <= 1.0;
}

// A pixel is drawn when it lies in the outer shape but not in the same shape shrunk by the pen on
// each side. The ellipse loses two pen widths: 10 with a pen of 2 leaves 6. A pen that uses up the
// shape leaves no inside, so it is filled.
void Canvas::RoundRect(int left, int top, int right, int bottom, int ew, int eh, int penWidth, Rgb c) {
    const int w = std::max(penWidth, 1);
    for (int y = std::max(top, 0); y < std::min(bottom, height_); ++y)
        for (int x = std::max(left, 0); x < std::min(right, width_); ++x)
            if (InRoundRect(x, y, left, top, right, bottom, ew, eh) &&
                !InRoundRect(x, y, left + w, top + w, right - w, bottom - w, std::max(ew - 2 * w, 0),
                             std::max(eh - 2 * w, 0)))
                SetPixel(x, y, c);
}

void Canvas::DrawTransparent(const Canvas& picture, int x, int y) {
    if (picture.width_ == 0 || picture.height_ == 0) return;
    const Rgb cle = picture.Pixel(0, picture.height_ - 1);
    for (int j = 0; j < picture.height_; ++j)
        for (int i = 0; i < picture.width_; ++i) {
            const Rgb p = picture.Pixel(i, j);
            if (!(p == cle)) SetPixel(x + i, y + j, p);
        }
}

std::string Canvas::Bmp() const {
    // BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15 and takes 16.
    const uint32_t ligne = (static_cast<uint32_t>(width_) * 3u + 3u) & ~3u;
    const uint32_t taille = 54u + ligne * static_cast<uint32_t>(height_);
    std::string b(taille, '\0');
    // Writes little-endian, lowest byte first. Header fields not written keep the zeros the string
    // was filled with.
    auto ecrit = [&b](size_t at, uint32_t v, int octets) {
        for (int i = 0; i < octets; ++i) b[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    b[0] = 'B';
    b[1] = 'M';
    ecrit(2, taille, 4);
    ecrit(10, 54, 4);
    ecrit(14, 40, 4);
    ecrit(18, static_cast<uint32_t>(width_), 4);
    ecrit(22, static_cast<uint32_t>(height_), 4);
    ecrit(26, 1, 2);
    ecrit(28, 24, 2);
    ecrit(34, ligne * static_cast<uint32_t>(height_), 4);
    // Rows bottom-up, blue, green, red.
    for (int y = 0; y < height_; ++y) {
        // In a height of 3, canvas row 0 lands in file row 2, matching the positive height in the
        // header.
        const size_t debut = 54u + static_cast<size_t>(height_ - 1 - y) * ligne;
        for (int x = 0; x < width_; ++x) {
            const Rgb p = Pixel(x, y);
            b[debut + static_cast<size_t>(x) * 3] = static_cast<char>(p.b);
            b[debut + static_cast<size_t>(x) * 3 + 1] = static_cast<char>(p.g);
            b[debut + static_cast<size_t>(x) * 3 + 2] = static_cast<char>(p.r);
        }
    }
    return b;
}

bool Canvas::SaveBmp(const std::string& path) const { return ReplaceFileAtomically(path, Bmp()); }

} // namespace plat
